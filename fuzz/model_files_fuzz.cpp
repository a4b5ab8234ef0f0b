// Model files as the inference stand-in reads them: ONNX bytes through its protobuf reader,
// and OpenVINO IR (the XML text, a zero byte, then the weights) through its translation to
// ONNX, whose result must read back. Bad files end in an exception, never in a crash.
#include <exception>
#include <vector>

#include "fuzz_support.h"
#include "ir_reader.hpp"
#include "onnx_proto.hpp"

// Input: IR when it starts with '<', ONNX otherwise.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ov::standin;
  std::vector<onnx::ValueInfo> inputs, outputs;
  if (size == 0 || data[0] != '<') {
    const std::vector<char> exact(data, data + size);  // a heap copy: reads past it are caught
    try {
      onnx::read_io(std::string_view(exact.data(), exact.size()), inputs, outputs);
    } catch (const std::exception&) {
    }
    return 0;
  }
  fuzz::Input in(data, size);
  const std::string xml = in.Until('\0');
  const auto rest = in.Rest();
  const std::vector<uint8_t> weights(rest.begin(), rest.end());
  std::string model;
  try {
    model = ir_to_onnx(xml, weights.data(), weights.size());
  } catch (const std::exception&) {
    return 0;
  }
  try {
    onnx::read_io(model, inputs, outputs);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "translated model does not read back: %s\n", e.what());
    std::abort();
  }
  return 0;
}
