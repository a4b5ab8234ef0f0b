// A small stand-in for the inference runtime's C++ interface, running models on OpenCV's DNN
// module. It offers only what the inference layer calls: a Core that lists devices, reads a
// model from memory, compiles it with properties and imports an exported compiled model; the
// compiled model with its ports, infer requests and export; tensors and element types.
//
// Models: ONNX (any operator OpenCV's ONNX importer supports, with float inputs and outputs;
// Conv nodes must carry kernel_shape)
// and IR XML + BIN, versions 10 and 11, made of these layer types (opset1 semantics):
//   Parameter, Const, Result, Convolution, Add, Subtract, Multiply, Divide, Relu, Sigmoid,
//   MatMul (no transposes), Reshape (constant shape), Concat, Transpose (constant order),
//   MaxPool, AvgPool, SoftMax, ReduceMean (constant axes).
// Every Parameter and Result is f32. A layer of another type, or another element type, makes
// read_model throw ov::Exception naming it.
//
// Devices: "CPU" always; "GPU" only when OpenCV reports a usable OpenCL device (it then runs
// on OpenCV's OpenCL target). set_available_devices_for_testing replaces that list; a listed
// "GPU" without OpenCL runs on the processor. "AUTO" always compiles (OpenCL when there is a
// device, else the processor). Compiling for any other unlisted device throws.
//
// Export writes a self-contained blob (the device, the model and a checksum); import needs
// no source file and refuses a blob that is damaged, truncated or made for another device.
//
// Errors are thrown as ov::Exception. Threading: Core, CompiledModel and Tensor may be used
// from several threads; an InferRequest (and the tensors it hands out) from one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ov {

class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Shape = std::vector<size_t>;

namespace element {

enum class Type_t { undefined = 1, boolean, bf16, f16, f32, f64, i8, i16, i32, i64, u8, u16, u32, u64 };

class Type {
 public:
  constexpr Type() = default;
  constexpr Type(Type_t t) : t_(t) {}  // NOLINT: converts like an enum
  constexpr operator Type_t() const { return t_; }
  size_t size() const;  // bytes per element
  std::string get_type_name() const;

 private:
  Type_t t_ = Type_t::undefined;
};

inline constexpr Type undefined{Type_t::undefined};
inline constexpr Type boolean{Type_t::boolean};
inline constexpr Type bf16{Type_t::bf16};
inline constexpr Type f16{Type_t::f16};
inline constexpr Type f32{Type_t::f32};
inline constexpr Type f64{Type_t::f64};
inline constexpr Type i8{Type_t::i8};
inline constexpr Type i16{Type_t::i16};
inline constexpr Type i32{Type_t::i32};
inline constexpr Type i64{Type_t::i64};
inline constexpr Type u8{Type_t::u8};
inline constexpr Type u16{Type_t::u16};
inline constexpr Type u32{Type_t::u32};
inline constexpr Type u64{Type_t::u64};

}  // namespace element

// A typed n-dimensional buffer, either owning its bytes or viewing the caller's memory
// (which must then outlive it). Copies share the buffer.
class Tensor {
 public:
  Tensor() = default;
  Tensor(const element::Type& type, const Shape& shape);                  // zero-filled
  Tensor(const element::Type& type, const Shape& shape, void* host_ptr);  // views host_ptr

  const element::Type& get_element_type() const;
  const Shape& get_shape() const;
  size_t get_size() const;       // elements
  size_t get_byte_size() const;  // bytes
  void* data() const;
  // Typed access; T must match the element type (uint8_t for u8 and boolean, uint16_t for
  // f16 and bf16) or ov::Exception is thrown.
  template <class T>
  T* data() const;

  explicit operator bool() const { return impl_ != nullptr; }

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

class Node {};

template <class T>
class Output;

// A model input or output port.
template <>
class Output<const Node> {
 public:
  Output(std::string name, element::Type type, Shape shape, size_t index)
      : name_(std::move(name)), type_(type), shape_(std::move(shape)), index_(index) {}
  const std::string& get_any_name() const { return name_; }
  const element::Type& get_element_type() const { return type_; }
  const Shape& get_shape() const { return shape_; }
  size_t get_index() const { return index_; }

 private:
  std::string name_;
  element::Type type_;
  Shape shape_;
  size_t index_;
};

// A property value: properties here are all texts.
using Any = std::string;
using AnyMap = std::map<std::string, Any>;

namespace hint {
enum class PerformanceMode { LATENCY = 1, THROUGHPUT = 2 };
struct PerformanceModeProperty {
  std::pair<std::string, Any> operator()(PerformanceMode mode) const;
};
inline constexpr PerformanceModeProperty performance_mode{};
}  // namespace hint

// A model read from memory, not yet compiled.
class Model {
 public:
  struct Impl;
  explicit Model(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  const std::vector<Output<const Node>>& inputs() const;
  const std::vector<Output<const Node>>& outputs() const;
  const Impl& impl() const { return *impl_; }

 private:
  std::shared_ptr<const Impl> impl_;
};

class InferRequest {
 public:
  InferRequest() = default;
  Tensor get_tensor(const Output<const Node>& port) const;
  Tensor get_input_tensor(size_t index) const;
  Tensor get_output_tensor(size_t index) const;
  void infer();  // synchronous

  explicit operator bool() const { return impl_ != nullptr; }

 private:
  friend class CompiledModel;
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

class CompiledModel {
 public:
  CompiledModel() = default;
  const std::vector<Output<const Node>>& inputs() const;
  const std::vector<Output<const Node>>& outputs() const;
  InferRequest create_infer_request() const;
  void export_model(std::ostream& stream) const;

  explicit operator bool() const { return impl_ != nullptr; }

  struct Impl;  // opaque

 private:
  friend class Core;
  std::shared_ptr<const Impl> impl_;
};

class Core {
 public:
  explicit Core(const std::string& xml_config_file = {});
  std::vector<std::string> get_available_devices() const;
  // model: ONNX bytes or IR XML text; weights: the IR's BIN bytes (unused for ONNX).
  std::shared_ptr<Model> read_model(const std::string& model, const Tensor& weights) const;
  CompiledModel compile_model(const std::shared_ptr<const Model>& model, const std::string& device,
                              const AnyMap& properties = {}) const;
  CompiledModel import_model(std::istream& stream, const std::string& device,
                             const AnyMap& properties = {}) const;
};

// Replaces the device list every Core reports (nullopt: detect again). For tests only.
void set_available_devices_for_testing(std::optional<std::vector<std::string>> devices);

}  // namespace ov
