// The OpenVINO back end: runs IR (.xml + .bin) and ONNX models, plain or encrypted
// (".xml.encrypt" + ".bin.encrypt", ".onnx.encrypt"), on "CPU", "GPU" or "AUTO". Each build
// keeps an encrypted compiled-model cache beside the model,
// "<model path>_<device>.engine.encrypt", and imports it on later builds unless it is older
// than the model or unusable. A cache that cannot be written is logged; the build still
// succeeds. Every build ends with one warm-up inference.
//
// Thread safety: none of its own; NNExecutorWrap serialises the calls.
#pragma once

#include <memory>
#include <string>

#include <openvino/openvino.hpp>

#include "NNExecutor.h"

namespace qvlite {

class OpenVINOExecutor : public NNExecutor {};

class OpenVINOExecutorImpl : public OpenVINOExecutor {
 public:
  // Null when "model_path" or a valid "device" is missing; throws std::runtime_error
  // "create OpenVINO runetime failed" when the build fails.
  static std::unique_ptr<NNExecutor> create(const NNConfig& config);

  // Builds (or imports) the model for device into compiled and request; false on failure.
  static bool buildAndInfer(const std::string& model_path, std::string device, ov::CompiledModel& compiled,
                            ov::InferRequest& request);

  // The cache file of a model built for device.
  static std::string cachePath(const std::string& model_path, const std::string& device);

  ~OpenVINOExecutorImpl() override;
  bool infer(const std::vector<ByteBuffer>& inputs, std::vector<ByteBuffer>& outputs) override;
  void getInputShapes(ShapeList& shapes) override;
  void getOutputShapes(ShapeList& shapes) override;

 private:
  ov::CompiledModel compiled_;
  ov::InferRequest request_;
};

}  // namespace qvlite
