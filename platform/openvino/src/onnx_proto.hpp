// The few ONNX protobuf messages the stand-in reads and writes: enough to describe a
// model's inputs and outputs and to emit a graph that OpenCV's ONNX importer accepts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ov::standin::onnx {

// ONNX TensorProto.DataType codes used here.
enum : int32_t { kFloat = 1, kUint8 = 2, kInt8 = 3, kUint16 = 4, kInt16 = 5, kInt32 = 6, kInt64 = 7,
                 kBool = 9, kFloat16 = 10, kDouble = 11, kUint32 = 12, kUint64 = 13, kBfloat16 = 16 };

struct ValueInfo {
  std::string name;
  int32_t elem_type = 0;
  std::vector<int64_t> dims;  // -1 for a symbolic or unknown dimension
};

struct Attribute {
  enum class Kind { kInt, kInts, kFloat };
  std::string name;
  Kind kind = Kind::kInt;
  int64_t i = 0;
  std::vector<int64_t> ints;
  float f = 0.0f;
};

struct Node {
  std::string op_type;
  std::string name;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::vector<Attribute> attributes;
};

struct Initializer {
  std::string name;
  int32_t data_type = kFloat;
  std::vector<int64_t> dims;
  std::string raw;  // little-endian element bytes
};

struct Graph {
  std::vector<Node> nodes;
  std::vector<Initializer> initializers;
  std::vector<ValueInfo> inputs;
  std::vector<ValueInfo> outputs;
};

// Reads the graph's real inputs (initializers listed as inputs are dropped) and outputs.
// Throws std::runtime_error on bytes that are not a well-formed model.
void read_io(std::string_view model, std::vector<ValueInfo>& inputs, std::vector<ValueInfo>& outputs);

// Serialises a graph as a model at opset 13.
std::string write_model(const Graph& graph);

}  // namespace ov::standin::onnx
