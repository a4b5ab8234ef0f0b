/*
 * Runs models through OpenCV's DNN module behind an OpenVINO-style interface. Model text or bytes
 * are brought to ONNX, whose inputs and outputs are read into a Model; compiling builds a network
 * from that ONNX, and each request runs a network with its own tensors. The ONNX bytes are the
 * common currency: they are kept with the model, parsed again for further requests, and stored in
 * exported blobs. Compiled models and requests share the model's data through shared pointers.
 * Failures reported by OpenCV while loading or running a network are rethrown as ov::Exception.
 */
#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/dnn.hpp>

#include <algorithm>
#include <cstring>
#include <functional>
#include <istream>
#include <iterator>
#include <mutex>
#include <numeric>
#include <ostream>

#include "ir_reader.hpp"
#include "openvino/openvino.hpp"

namespace ov {

// ---- element types -----------------------------------------------------------------------

size_t element::Type::size() const {
  switch (t_) {
    case Type_t::boolean:
    case Type_t::i8:
    case Type_t::u8: return 1;
    case Type_t::bf16:
    case Type_t::f16:
    case Type_t::i16:
    case Type_t::u16: return 2;
    case Type_t::f32:
    case Type_t::i32:
    case Type_t::u32: return 4;
    case Type_t::f64:
    case Type_t::i64:
    case Type_t::u64: return 8;
    case Type_t::undefined: break;
  }
  // An undefined type has size 0, so a tensor created with it has no bytes whatever its shape.
  return 0;
}

std::string element::Type::get_type_name() const {
  switch (t_) {
    case Type_t::boolean: return "boolean";
    case Type_t::bf16: return "bf16";
    case Type_t::f16: return "f16";
    case Type_t::f32: return "f32";
    case Type_t::f64: return "f64";
    case Type_t::i8: return "i8";
    case Type_t::i16: return "i16";
    case Type_t::i32: return "i32";
    case Type_t::i64: return "i64";
    case Type_t::u8: return "u8";
    case Type_t::u16: return "u16";
    case Type_t::u32: return "u32";
    case Type_t::u64: return "u64";
    case Type_t::undefined: break;
  }
  return "undefined";
}

// ---- tensors -----------------------------------------------------------------------------

struct Tensor::Impl {
  element::Type type;
  Shape shape;
  size_t size = 0;
  // Zero-filled storage for tensors that allocate their own memory; it stays empty when the caller
  // supplied a pointer.
  std::vector<uint8_t> own;
  // The address used for access in both cases: either own.data() or the caller's memory.
  void* ptr = nullptr;
};

namespace {

// An empty shape is a scalar with one element, and any zero dimension makes the count 0. The
// division tests for overflow before multiplying: for {2^40, 2^40} on a 64-bit build, 2^40 exceeds
// SIZE_MAX / 2^40 and the shape is refused. Zero is tested first to avoid dividing by it.
size_t element_count(const Shape& shape) {
  size_t n = 1;
  for (size_t d : shape) {
    if (d != 0 && n > SIZE_MAX / d) throw Exception("Tensor shape is too large");
    n *= d;
  }
  return n;
}

}  // namespace

Tensor::Tensor(const element::Type& type, const Shape& shape) : impl_(std::make_shared<Impl>()) {
  impl_->type = type;
  impl_->shape = shape;
  impl_->size = element_count(shape);
  impl_->own.assign(impl_->size * type.size(), 0);
  // Taken after assign(), which may allocate; resizing own later would leave this pointer
  // dangling.
  impl_->ptr = impl_->own.data();
}

// Wraps memory without copying or owning it. The caller must keep get_byte_size() bytes at
// host_ptr alive for as long as the tensor is used.
Tensor::Tensor(const element::Type& type, const Shape& shape, void* host_ptr) : impl_(std::make_shared<Impl>()) {
  impl_->type = type;
  impl_->shape = shape;
  impl_->size = element_count(shape);
  impl_->ptr = host_ptr;
}

const element::Type& Tensor::get_element_type() const { return impl_->type; }
const Shape& Tensor::get_shape() const { return impl_->shape; }
size_t Tensor::get_size() const { return impl_->size; }
size_t Tensor::get_byte_size() const { return impl_->size * impl_->type.size(); }
void* Tensor::data() const { return impl_->ptr; }

namespace {

template <class T>
bool matches(element::Type_t t) {
  using E = element::Type_t;
  if constexpr (std::is_same_v<T, float>) return t == E::f32;
  if constexpr (std::is_same_v<T, double>) return t == E::f64;
  if constexpr (std::is_same_v<T, int8_t>) return t == E::i8;
  if constexpr (std::is_same_v<T, int16_t>) return t == E::i16;
  if constexpr (std::is_same_v<T, int32_t>) return t == E::i32;
  if constexpr (std::is_same_v<T, int64_t>) return t == E::i64;
  // Booleans are stored one byte each and are read as uint8_t.
  if constexpr (std::is_same_v<T, uint8_t>) return t == E::u8 || t == E::boolean;
  // The 16-bit float formats have no C++ type here, so they are handed out as raw 16-bit patterns.
  if constexpr (std::is_same_v<T, uint16_t>) return t == E::u16 || t == E::f16 || t == E::bf16;
  if constexpr (std::is_same_v<T, uint32_t>) return t == E::u32;
  if constexpr (std::is_same_v<T, uint64_t>) return t == E::u64;
  return false;
}

}  // namespace

// Refuses a mismatched type instead of reinterpreting the bytes. The untyped data() has no such
// check.
template <class T>
T* Tensor::data() const {
  if (!matches<T>(impl_->type)) {
    throw Exception("Tensor of type " + impl_->type.get_type_name() + " read with another element type");
  }
  return static_cast<T*>(impl_->ptr);
}

// The template's body is in this source file, so other files can link only to the instantiations
// listed here. A new element type needs a line here as well as one in matches().
template float* Tensor::data<float>() const;
template double* Tensor::data<double>() const;
template int8_t* Tensor::data<int8_t>() const;
template int16_t* Tensor::data<int16_t>() const;
template int32_t* Tensor::data<int32_t>() const;
template int64_t* Tensor::data<int64_t>() const;
template uint8_t* Tensor::data<uint8_t>() const;
template uint16_t* Tensor::data<uint16_t>() const;
template uint32_t* Tensor::data<uint32_t>() const;
template uint64_t* Tensor::data<uint64_t>() const;

// ---- properties --------------------------------------------------------------------------

std::pair<std::string, Any> hint::PerformanceModeProperty::operator()(PerformanceMode mode) const {
  // Yields exactly the strings that check_properties() accepts; the two have to change together.
  return {"PERFORMANCE_HINT", mode == PerformanceMode::LATENCY ? "LATENCY" : "THROUGHPUT"};
}

// ---- models ------------------------------------------------------------------------------

struct Model::Impl {
  // The serialised model, kept after reading because load_net() and export_model() both need it.
  std::string onnx;
  std::vector<Output<const Node>> inputs;
  std::vector<Output<const Node>> outputs;
};

const std::vector<Output<const Node>>& Model::inputs() const { return impl_->inputs; }
const std::vector<Output<const Node>>& Model::outputs() const { return impl_->outputs; }

namespace {

// Turns the parsed descriptions into ports and accepts only f32, which is also what infer()
// assumes when it wraps tensors as CV_32F.
std::vector<Output<const Node>> ports(const std::vector<standin::onnx::ValueInfo>& infos, const char* what) {
  std::vector<Output<const Node>> out;
  for (const auto& info : infos) {
    if (info.elem_type != standin::onnx::kFloat) {
      throw Exception(std::string("model ") + what + " \"" + info.name + "\" is not f32");
    }
    Shape shape;
    // Free dimensions are fixed to 1: the stand-in compiles static shapes only.
    for (int64_t d : info.dims) shape.push_back(d > 0 ? static_cast<size_t>(d) : 1);
    // A declared shape of {-1, 3, 224, 224} arrives here as {1, 3, 224, 224}. The last argument is
    // the port's position, taken before the new element is added.
    out.emplace_back(info.name, element::f32, std::move(shape), out.size());
  }
  return out;
}

std::shared_ptr<Model> model_from_onnx(std::string onnx) {
  auto impl = std::make_shared<Model::Impl>();
  std::vector<standin::onnx::ValueInfo> ins;
  std::vector<standin::onnx::ValueInfo> outs;
  try {
    // The descriptions hold copies of the names, not views into onnx, so the string can still be
    // moved into the model at the end.
    standin::onnx::read_io(onnx, ins, outs);
  } catch (const Exception&) {
    throw;
  } catch (const std::exception& e) {
    // Decoding errors are plain std::runtime_error and are converted here, so callers see one
    // exception type for an unreadable model.
    throw Exception(std::string("cannot read the model: ") + e.what());
  }
  if (ins.empty() || outs.empty()) throw Exception("cannot read the model: no inputs or no outputs");
  impl->inputs = ports(ins, "input");
  impl->outputs = ports(outs, "output");
  impl->onnx = std::move(onnx);
  return std::make_shared<Model>(impl);
}

// Tells IR text from ONNX bytes by the first character that is not whitespace. Blank or empty
// input is not XML and goes on to the ONNX reader, which rejects it.
bool looks_like_xml(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  return first != std::string::npos && text[first] == '<';
}

// ---- devices -----------------------------------------------------------------------------

std::mutex g_devices_mutex;
// When set, this replaces detection completely. An empty list means no devices at all, which
// differs from an empty optional, meaning "detect". Access it only with g_devices_mutex held.
std::optional<std::vector<std::string>> g_devices_override;

bool have_opencl_device() {
  if (!cv::ocl::haveOpenCL()) return false;
  const cv::ocl::Device& device = cv::ocl::Device::getDefault();
  // A processor-type OpenCL device (such as PoCL) is no "GPU": networks stay on the CPU.
  return device.available() && (device.type() & cv::ocl::Device::TYPE_GPU) != 0;
}

std::vector<std::string> available_devices() {
  {
    std::lock_guard lock(g_devices_mutex);
    // Returns a copy made under the lock, so a later change of the override cannot affect the
    // caller's list.
    if (g_devices_override) return *g_devices_override;
  }
  std::vector<std::string> devices{"CPU"};
  if (have_opencl_device()) devices.emplace_back("GPU");
  return devices;
}

// Builds a new, independent network each time it is called. Parsing problems surface as
// ov::Exception, and an empty result counts as a failure too.
cv::dnn::Net load_net(const std::string& onnx, const std::string& device) {
  cv::dnn::Net net;
  try {
    net = cv::dnn::readNetFromONNX(onnx.data(), onnx.size());
  } catch (const cv::Exception& e) {
    throw Exception(std::string("cannot compile the model: ") + e.what());
  }
  if (net.empty()) throw Exception("cannot compile the model: empty network");
  // Fused layers would hide requested outputs and change rounding between devices.
  net.enableFusion(false);
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  // A prefix match, so a name such as "GPU.1" counts as well. The real hardware is checked even if
  // the device list was overridden; without a usable OpenCL GPU the network runs on the CPU.
  const bool gpu = (device.rfind("GPU", 0) == 0 || device == "AUTO") && have_opencl_device();
  net.setPreferableTarget(gpu ? cv::dnn::DNN_TARGET_OPENCL : cv::dnn::DNN_TARGET_CPU);
  return net;
}

}  // namespace

// ---- compiled models and requests --------------------------------------------------------

struct CompiledModel::Impl {
  std::shared_ptr<const Model::Impl> model;
  std::string device;
  // Mutable because create_infer_request() is const yet takes the spare network away.
  mutable std::mutex spare_mutex;
  mutable std::optional<cv::dnn::Net> spare;  // the net built while compiling, for the first request
};

struct InferRequest::Impl {
  std::shared_ptr<const Model::Impl> model;
  // Each request has its own network, since inputs and intermediate results are stored inside it.
  cv::dnn::Net net;
  std::vector<Tensor> inputs;
  std::vector<Tensor> outputs;
  // In the same order as outputs, so that index i of the forward() results belongs to outputs[i].
  std::vector<std::string> output_names;
};

const std::vector<Output<const Node>>& CompiledModel::inputs() const { return impl_->model->inputs; }
const std::vector<Output<const Node>>& CompiledModel::outputs() const { return impl_->model->outputs; }

InferRequest CompiledModel::create_infer_request() const {
  if (!impl_) throw Exception("create_infer_request on an empty compiled model");
  auto req = std::make_shared<InferRequest::Impl>();
  req->model = impl_->model;
  {
    // The lock covers both taking and clearing, so two threads cannot receive the same network.
    std::lock_guard lock(impl_->spare_mutex);
    if (impl_->spare) {
      req->net = std::move(*impl_->spare);
      // cv::dnn::Net is a handle to shared state. Leaving it here would let a second request run
      // on the first one's network.
      impl_->spare.reset();
    }
  }
  // Reached with an empty network on every call after the first, which then pays for parsing the
  // ONNX again. This happens outside the lock, so slow loads do not block one another.
  if (req->net.empty()) req->net = load_net(impl_->model->onnx, impl_->device);
  // Tensors are allocated once per request and reused by each infer(), so an inference overwrites
  // the previous outputs.
  for (const auto& p : impl_->model->inputs) req->inputs.emplace_back(p.get_element_type(), p.get_shape());
  for (const auto& p : impl_->model->outputs) {
    req->outputs.emplace_back(p.get_element_type(), p.get_shape());
    req->output_names.push_back(p.get_any_name());
  }
  InferRequest r;
  r.impl_ = std::move(req);
  return r;
}

// Matches by name, not by index or object identity. Inputs are searched first, so a name used for
// both an input and an output gives the input tensor.
Tensor InferRequest::get_tensor(const Output<const Node>& port) const {
  for (size_t i = 0; i < impl_->model->inputs.size(); ++i) {
    if (impl_->model->inputs[i].get_any_name() == port.get_any_name()) return impl_->inputs[i];
  }
  for (size_t i = 0; i < impl_->model->outputs.size(); ++i) {
    if (impl_->model->outputs[i].get_any_name() == port.get_any_name()) return impl_->outputs[i];
  }
  throw Exception("no tensor for port \"" + port.get_any_name() + "\"");
}

Tensor InferRequest::get_input_tensor(size_t index) const {
  if (index >= impl_->inputs.size()) throw Exception("input index out of range");
  return impl_->inputs[index];
}

Tensor InferRequest::get_output_tensor(size_t index) const {
  if (index >= impl_->outputs.size()) throw Exception("output index out of range");
  return impl_->outputs[index];
}

// Copies every input into the network, runs it, then copies the results into the request's output
// tensors. If an exception is thrown during the output loop, the earlier outputs have already been
// replaced.
void InferRequest::infer() {
  if (!impl_) throw Exception("infer on an empty request");
  try {
    for (size_t i = 0; i < impl_->inputs.size(); ++i) {
      const Tensor& t = impl_->inputs[i];
      std::vector<int> sizes;
      for (size_t d : t.get_shape()) sizes.push_back(static_cast<int>(d));
      // Pads the shape with leading ones to at least two dimensions: {5} becomes {1, 5} and a
      // scalar becomes {1, 1}.
      if (sizes.size() < 2) sizes.insert(sizes.begin(), 2 - sizes.size(), 1);
      const cv::Mat blob(static_cast<int>(sizes.size()), sizes.data(), CV_32F, t.data());
      // The Mat only wraps the tensor's memory; the clone gives the network a copy that later
      // writes to the tensor cannot change.
      impl_->net.setInput(blob.clone(), impl_->model->inputs[i].get_any_name());
    }
    std::vector<cv::Mat> results;
    impl_->net.forward(results, impl_->output_names);
    if (results.size() != impl_->outputs.size()) throw Exception("the network returned too few outputs");
    for (size_t i = 0; i < results.size(); ++i) {
      cv::Mat m = results[i];
      if (m.depth() != CV_32F) m.convertTo(m, CV_32F);
      // The copy below reads one unbroken run of bytes, so a Mat with gaps between rows is
      // compacted first.
      if (!m.isContinuous()) m = m.clone();
      const Tensor& t = impl_->outputs[i];
      // Only the total size is compared, so an output whose layout differs but whose element count
      // matches is accepted. The check must precede memcpy, which trusts the tensor's byte size.
      if (m.total() * m.elemSize() != t.get_byte_size()) {
        throw Exception("output \"" + impl_->output_names[i] + "\" has " + std::to_string(m.total()) +
                        " elements, the model declares " + std::to_string(t.get_size()));
      }
      std::memcpy(t.data(), m.data, t.get_byte_size());
    }
  } catch (const cv::Exception& e) {
    throw Exception(std::string("inference failed: ") + e.what());
  }
}

// ---- core --------------------------------------------------------------------------------

namespace {

// Has no terminating zero, so it must be used with sizeof and never as a C string.
constexpr char kBlobMagic[8] = {'V', 'T', 'O', 'V', 'B', 'L', 'O', 'B'};
constexpr uint32_t kBlobFormat = 1;

// Checksum stored at the end of a blob. Export and import must compute it identically, so changing
// a constant makes existing blobs fail to load.
uint64_t fnv1a(const std::string& bytes) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

// Writes the value's bytes in the host's order, and BlobReader::get() reads them back the same
// way. Callers name T explicitly to fix the field's width.
template <class T>
void put(std::string& out, T v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof(v));
}

// Reads the fields in the order export_model() wrote them. It keeps a reference to the string,
// which must outlive it.
class BlobReader {
 public:
  explicit BlobReader(const std::string& s) : s_(s) {}
  template <class T>
  T get() {
    T v;
    std::memcpy(&v, take(sizeof(T)).data(), sizeof(T));
    return v;
  }
  std::string take(uint64_t n) {
    // Checked before substr() so that a length field larger than the remaining data is reported
    // instead of quietly giving a shorter string.
    if (n > s_.size() - pos_) throw Exception("compiled blob is truncated");
    std::string out = s_.substr(pos_, n);
    pos_ += n;
    return out;
  }
  size_t pos() const { return pos_; }

 private:
  const std::string& s_;
  size_t pos_ = 0;
};

// Returns a raw pointer that the caller must own; both callers pass it straight to impl_.reset().
// Until then a unique_ptr frees the object if loading throws.
CompiledModel::Impl* compile(std::shared_ptr<const Model::Impl> model, const std::string& device) {
  const auto devices = available_devices();
  // "AUTO" is the runtime's own device choice and always compiles.
  if (device != "AUTO" && std::find(devices.begin(), devices.end(), device) == devices.end()) {
    throw Exception("device \"" + device + "\" is not available");
  }
  auto impl = std::make_unique<CompiledModel::Impl>();
  // Loading here makes an unusable model fail at compile time and not at the first request. It has
  // to come before the next line, which moves model away.
  impl->spare = load_net(model->onnx, device);
  impl->model = std::move(model);
  impl->device = device;
  return impl.release();
}

// An empty map passes; any other key or value is an error rather than being ignored.
void check_properties(const AnyMap& properties) {
  for (const auto& [key, value] : properties) {
    if (key != "PERFORMANCE_HINT" || (value != "LATENCY" && value != "THROUGHPUT")) {
      throw Exception("unsupported property " + key + "=" + value);
    }
  }
}

}  // namespace

// Layout: 8 magic bytes, 4-byte format, 4-byte device length, device, 8-byte ONNX length, ONNX,
// 8-byte checksum. For "CPU" and N bytes of ONNX that makes 8 + 4 + 4 + 3 + 8 + N + 8 = N + 35
// bytes.
void CompiledModel::export_model(std::ostream& stream) const {
  if (!impl_) throw Exception("export of an empty compiled model");
  std::string blob(kBlobMagic, sizeof(kBlobMagic));
  put<uint32_t>(blob, kBlobFormat);
  put<uint32_t>(blob, static_cast<uint32_t>(impl_->device.size()));
  blob += impl_->device;
  put<uint64_t>(blob, impl_->model->onnx.size());
  blob += impl_->model->onnx;
  // The argument is computed before put() appends, so the checksum covers everything before
  // itself.
  put<uint64_t>(blob, fnv1a(blob));
  stream.write(blob.data(), static_cast<std::streamsize>(blob.size()));
  if (!stream) throw Exception("export failed: the stream refused the blob");
}

Core::Core(const std::string& xml_config_file) {
  if (!xml_config_file.empty()) throw Exception("configuration files are not supported");
}

std::vector<std::string> Core::get_available_devices() const { return available_devices(); }

std::shared_ptr<Model> Core::read_model(const std::string& model, const Tensor& weights) const {
  if (looks_like_xml(model)) {
    // Without weights the translator gets a size of 0, so a Const that needs bytes is refused by
    // its bounds check. For ONNX input the weights are not consulted.
    const auto* bytes = weights ? static_cast<const uint8_t*>(weights.data()) : nullptr;
    return model_from_onnx(standin::ir_to_onnx(model, bytes, weights ? weights.get_byte_size() : 0));
  }
  return model_from_onnx(model);
}

CompiledModel Core::compile_model(const std::shared_ptr<const Model>& model, const std::string& device,
                                  const AnyMap& properties) const {
  if (!model) throw Exception("compile_model without a model");
  check_properties(properties);
  // The model's impl is shared, never copied: weights are not held twice.
  auto shared = std::shared_ptr<const Model::Impl>(model, &model->impl());
  CompiledModel out;
  // The aliasing pointer made above points to the Impl but shares ownership of the Model, so the
  // caller may drop the model after compiling.
  out.impl_.reset(compile(std::move(shared), device));
  return out;
}

// Undoes export_model() and then compiles again, as the blob holds the ONNX and not a ready
// network. Inputs, outputs and shapes are likewise derived afresh from that ONNX.
CompiledModel Core::import_model(std::istream& stream, const std::string& device, const AnyMap& properties) const {
  check_properties(properties);
  const std::string blob((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  BlobReader r(blob);
  if (r.take(sizeof(kBlobMagic)) != std::string(kBlobMagic, sizeof(kBlobMagic))) {
    throw Exception("not a compiled blob");
  }
  if (r.get<uint32_t>() != kBlobFormat) throw Exception("compiled blob of another format version");
  const std::string blob_device = r.take(r.get<uint32_t>());
  std::string onnx = r.take(r.get<uint64_t>());
  // Marks the end of the checksummed part and must be read before the checksum itself moves the
  // position on.
  const size_t body = r.pos();
  // The second condition rejects extra bytes after the checksum. It is evaluated after get(),
  // because || works from left to right.
  if (r.get<uint64_t>() != fnv1a(blob.substr(0, body)) || r.pos() != blob.size()) {
    throw Exception("compiled blob is damaged");
  }
  // Compared only once the checksum has matched, so damage to the device name is reported as
  // damage and not as a wrong device.
  if (blob_device != device) {
    throw Exception("blob compiled for " + blob_device + " cannot be imported on " + device);
  }
  auto model = model_from_onnx(std::move(onnx));
  CompiledModel out;
  out.impl_.reset(compile(std::shared_ptr<const Model::Impl>(model, &model->impl()), device));
  return out;
}

// Passing an empty optional restores detection. Models already compiled keep the device they were
// given.
void set_available_devices_for_testing(std::optional<std::vector<std::string>> devices) {
  std::lock_guard lock(g_devices_mutex);
  g_devices_override = std::move(devices);
}

}  // namespace ov
