// The configuration a detector hands to the creators.
#pragma once

#include <string>

#include "NNConfig.h"

namespace nn_test {

// "model_path" = model and, unless device is null, "device" = device.
inline qvlite::NNConfig ModelConfig(const std::string& model, const char* device) {
  qvlite::NNConfig c;
  qvlite::setAttr(c, "model_path", model);
  if (device) qvlite::setAttr(c, "device", device);
  return c;
}

}  // namespace nn_test
