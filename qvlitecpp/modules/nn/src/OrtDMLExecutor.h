// The ONNX Runtime back end (C interface, version 15) for the device "ONNXDML": plain ONNX
// files by path, ".encrypt" files decrypted in memory. The DirectML provider is appended
// through its platform table; where it runs nothing, the session runs on ONNX Runtime's CPU
// provider (logged once per process). Graph optimisation is off; "batch_size" is fixed to 1.
//
// Shapes: a leading dimension the runtime reports as free (-1) is taken as 1; a free
// dimension anywhere else refuses the model at construction. Inference uses the first input
// buffer only (32-bit floats of exactly the input's size) and copies each output only when
// its buffer has exactly the tensor's size.
//
// Thread safety: none of its own; NNExecutorWrap serialises the calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "NNExecutor.h"

struct OrtEnv;
struct OrtSession;

namespace qvlite {

class OrtDMLExecutor : public NNExecutor {};

class OrtDMLExecutorImpl : public OrtDMLExecutor {
 public:
  // Null when "model_path" is missing; throws when "device" is missing or the session fails.
  static std::unique_ptr<NNExecutor> create(const NNConfig& config);

  OrtDMLExecutorImpl(const std::string& model_path, const std::string& device);
  ~OrtDMLExecutorImpl() override;
  OrtDMLExecutorImpl(const OrtDMLExecutorImpl&) = delete;
  OrtDMLExecutorImpl& operator=(const OrtDMLExecutorImpl&) = delete;

  bool infer(const std::vector<ByteBuffer>& inputs, std::vector<ByteBuffer>& outputs) override;
  void getInputShapes(ShapeList& shapes) override;
  void getOutputShapes(ShapeList& shapes) override;

 private:
  OrtEnv* env_ = nullptr;
  OrtSession* session_ = nullptr;
  std::vector<std::string> input_names_;
  std::vector<std::string> output_names_;
  std::vector<std::vector<int64_t>> input_shapes_;
  std::vector<std::vector<int64_t>> output_shapes_;
};

}  // namespace qvlite
