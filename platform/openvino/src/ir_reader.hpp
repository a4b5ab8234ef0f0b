// IR XML + BIN to ONNX translation for the layer types the stand-in supports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "onnx_proto.hpp"

namespace ov::standin {

// Returns the ONNX bytes of the IR model; throws ov::Exception naming what it cannot translate.
std::string ir_to_onnx(const std::string& xml, const uint8_t* weights, size_t weights_size);

}  // namespace ov::standin
