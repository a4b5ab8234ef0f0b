/*
 * Loads a model into OpenVINO and runs it on raw byte buffers. create checks the configuration and
 * calls buildAndInfer, which first tries a compiled network cached beside the model and otherwise
 * reads, compiles and caches the model; both ways end with a trial inference. The resulting
 * compiled model and its one request are then shared by infer and the shape queries, which have no
 * lock, so callers must keep them to one thread at a time. Missing or invalid settings give null,
 * while a failed build throws.
 */
#include "OpenVINOExecutor.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "VisionLog.h"
#include "VisionUtils.h"
#include "aes256/aes256.h"

namespace qvlite {
namespace {

namespace fs = std::filesystem;

// The model text and its weights, read by the model path's extension.
struct ModelFiles {
  std::vector<uint8_t> model;
  // Stays empty for ONNX; buildAndInfer then points the weights tensor at model instead.
  std::vector<uint8_t> weights;
  bool weights_are_model = false;  // ONNX: the one file is both
};

// An encrypted path carries two extensions, and the inner one selects the format. For
// "a.xml.encrypt" the stem is "a.xml", its own stem is "a", and the weights come from
// "a.bin.encrypt". Other extensions throw, which buildAndInfer turns into a failed build.
ModelFiles read_model_files(const std::string& model_path) {
  ModelFiles files;
  std::string stem;
  std::string ext;
  splitExtension(model_path, stem, ext);
  if (ext == "xml") {
    readFile(model_path, files.model);
    readFile(stem + ".bin", files.weights);
  } else if (ext == "onnx") {
    readFile(model_path, files.model);
    files.weights_are_model = true;
  } else if (ext == "encrypt") {
    readDecryptFile(model_path, files.model);
    std::string inner_stem;
    std::string inner_ext;
    splitExtension(stem, inner_stem, inner_ext);
    if (inner_ext == "xml") {
      readDecryptFile(inner_stem + ".bin.encrypt", files.weights);
    } else if (inner_ext == "onnx") {
      files.weights_are_model = true;
    } else {
      throw std::runtime_error("not encrypt xml");
    }
  } else {
    throw std::runtime_error("Not supported model extension");
  }
  return files;
}

// The files a model path is made of, without reading them.
std::vector<std::string> model_sources(const std::string& model_path) {
  // This has to follow read_model_files: a companion file read there but not listed here would not
  // make an old cache stale when it changes.
  std::string stem;
  std::string ext;
  splitExtension(model_path, stem, ext);
  std::vector<std::string> sources{model_path};
  if (ext == "xml") sources.push_back(stem + ".bin");
  if (ext == "encrypt") {
    std::string inner_stem;
    std::string inner_ext;
    splitExtension(stem, inner_stem, inner_ext);
    if (inner_ext == "xml") sources.push_back(inner_stem + ".bin.encrypt");
  }
  return sources;
}

// A cache older than any file of its model holds a network that may no longer be the model's.
void check_cache_fresh(const std::string& cache, const std::string& model_path) {
  // This overload throws when the cache's time cannot be read. Both that and a stale cache are
  // caught in buildAndInfer, which then builds from the model files.
  const auto cache_time = fs::last_write_time(cache);
  for (const auto& source : model_sources(model_path)) {
    std::error_code ec;
    const auto t = fs::last_write_time(source, ec);
    // Equal times count as fresh, and a source whose time cannot be read is passed over.
    if (!ec && t > cache_time) throw std::runtime_error("compiled-model cache is older than " + source);
  }
}

// Gives the tensor's storage as an untyped address for the memcpy calls in infer. An element type
// outside the list throws, and infer lets that exception pass to its caller.
void* tensor_data(const ov::Tensor& tensor) {
  using T = ov::element::Type_t;
  switch (static_cast<T>(tensor.get_element_type())) {
    case T::boolean:
    case T::u8: return tensor.data<uint8_t>();
    case T::f16:
    case T::u16: return tensor.data<uint16_t>();
    case T::f32: return tensor.data<float>();
    case T::f64: return tensor.data<double>();
    case T::i8: return tensor.data<int8_t>();
    case T::i16: return tensor.data<int16_t>();
    case T::i32: return tensor.data<int32_t>();
    case T::i64: return tensor.data<int64_t>();
    default: throw ov::Exception("Input type is not supported for a tensor");
  }
}

void append_shapes(const std::vector<ov::Output<const ov::Node>>& ports, const ov::InferRequest& request,
                   ShapeList& shapes) {
  for (const auto& port : ports) {
    // The shape is taken from the request's tensor, which has concrete sizes even where the
    // model's port is dynamic. An input of 1x3x384x640 appends {1, 3, 384, 640}; entries already
    // in shapes stay.
    const ov::Shape shape = request.get_tensor(port).get_shape();
    shapes.emplace_back(shape.begin(), shape.end());
  }
}

}  // namespace

// The device is part of the name because a compiled network belongs to the device it was compiled
// for: "m.onnx" on "GPU" gives "m.onnx_GPU.engine.encrypt".
std::string OpenVINOExecutorImpl::cachePath(const std::string& model_path, const std::string& device) {
  return model_path + "_" + device + ".engine.encrypt";
}

std::unique_ptr<NNExecutor> OpenVINOExecutorImpl::create(const NNConfig& config) {
  if (!hasAttr(config, "model_path")) {
    Logger::log(true, true, "NNExecutor OpenVINO Runtime attr \"std::string model_path\" not found");
    return nullptr;
  }
  const std::string model_path = getAttr<std::string>(config, "model_path");
  std::string device;
  if (hasAttr(config, "device")) device = getAttr<std::string>(config, "device");
  if (device != "CPU" && device != "GPU" && device != "AUTO") {
    Logger::log(true, true,
                "NNExecutor OpenVINO Runtime attr \"std::string device\" not found or value invalid (could be "
                "\"CPU\" / \"GPU\" / \"AUTO\")");
    return nullptr;
  }
  auto executor = std::make_unique<OpenVINOExecutorImpl>();
  // The build fills the new executor's members directly. On failure the throw destroys the
  // executor, and safe_create turns the exception into null for the creators.
  if (!buildAndInfer(model_path, device, executor->compiled_, executor->request_)) {
    Logger::log(true, true, "OpenVINOExecutorImpl() throw exception(\"create OpenVINO runetime failed\"");
    throw std::runtime_error("create OpenVINO runetime failed");
  }
  return executor;
}

bool OpenVINOExecutorImpl::buildAndInfer(const std::string& model_path, std::string device,
                                         ov::CompiledModel& compiled, ov::InferRequest& request) {
  const cv::UMat hold(1, 1, CV_8UC1);
  const ov::AnyMap properties{ov::hint::performance_mode(ov::hint::PerformanceMode::LATENCY)};
  ov::Core core("");

  Logger::log(true, true, "buildAndInfer: input device = %s", device.c_str());
  // "AUTO" is settled before the cache name is formed, so the name and the import use the concrete
  // device. OpenVINO lists several GPUs as "GPU.0", "GPU.1" and so on, hence the second test. If
  // none of the three names is listed, "AUTO" itself is passed on.
  if (device == "AUTO") {
    const auto devices = core.get_available_devices();
    Logger::log(true, true, "Available Devices:");
    for (const auto& d : devices) Logger::log(true, true, "[%s]", d.c_str());
    auto listed = [&](const char* name) { return std::find(devices.begin(), devices.end(), name) != devices.end(); };
    if (listed("GPU")) {
      device = "GPU";
    } else if (listed("GPU.0")) {
      device = "GPU.0";
    } else if (listed("CPU")) {
      device = "CPU";
    }
  }
  Logger::log(true, true, "buildAndInfer: choose device %s", device.c_str());
  const std::string cache = cachePath(model_path, device);

  std::error_code ec;
  if (fs::is_regular_file(cache, ec)) {
    try {
      check_cache_fresh(cache, model_path);
      std::vector<uint8_t> blob;
      readDecryptFile(cache, blob);
      std::istringstream stream(std::string(blob.begin(), blob.end()));
      compiled = core.import_model(stream, device);
      request = compiled.create_infer_request();
      // The trial run shows that the imported network works on this device; its output is not
      // read. An exception here leads to a full build, not to a failure.
      request.infer();
      return true;
    } catch (const std::exception& e) {
      Logger::log(true, true, "buildAndInfer1: %s\n", e.what());
      // Drops whatever the failed import left, so the build below starts from empty objects.
      compiled = {};
      request = {};
    }
  }

  try {
    ModelFiles files = read_model_files(model_path);
    std::vector<uint8_t>& weights = files.weights_are_model ? files.model : files.weights;
    // The tensor wraps the vector's memory without copying it. files is declared before the tensor
    // and the model and so outlives both; its vectors must not be resized while they are in use.
    const ov::Tensor weights_tensor(ov::element::u8, {weights.size()}, weights.data());
    const std::string text(files.model.begin(), files.model.end());
    const std::shared_ptr<ov::Model> model = core.read_model(text, weights_tensor);

    Logger::log(true, true, "buildAndInfer2: compile_model");
    compiled = core.compile_model(model, device, properties);
    Logger::log(true, true, "buildAndInfer2: create_infer_request");
    request = compiled.create_infer_request();
    Logger::log(true, true, "buildAndInfer2: infer");
    request.infer();
  } catch (const std::exception& e) {
    Logger::log(true, true, "buildAndInfer2: %s\n", e.what());
    compiled = {};
    request = {};
    return false;
  }

  // The compiled model works whether or not its cache can be kept (a read-only model folder).
  try {
    // Reached only after the trial inference succeeded, so a network that failed to run is not
    // cached. A failure to export or write is logged and the result stays true.
    Logger::log(true, true, "buildAndInfer2: export_model");
    std::ostringstream stream;
    compiled.export_model(stream);
    const std::string blob = stream.str();
    encryptWriteFile(std::vector<uint8_t>(blob.begin(), blob.end()), cache);
    Logger::log(true, true, "buildAndInfer2: export_model done");
  } catch (const std::exception& e) {
    Logger::log(true, true, "buildAndInfer2: compiled-model cache not written: %s\n", e.what());
  }
  return true;
}

OpenVINOExecutorImpl::~OpenVINOExecutorImpl() {
  // The request was created from the compiled model, so it is released first.
  request_ = {};
  compiled_ = {};
}

// Copies the inputs in, runs the request and copies the outputs out, matching buffers to ports by
// position. Surplus input buffers are ignored. Failed size checks return false, while an OpenVINO
// error leaves as an exception.
bool OpenVINOExecutorImpl::infer(const std::vector<ByteBuffer>& inputs, std::vector<ByteBuffer>& outputs) {
  const auto& in_ports = compiled_.inputs();
  if (inputs.size() < in_ports.size()) {
    Logger::log(true, true, "OpenVINOExecutorImpl::infer() failed: %zu input buffers for %zu model inputs",
                inputs.size(), in_ports.size());
    return false;
  }
  for (size_t i = 0; i < in_ports.size(); ++i) {
    const ov::Tensor tensor = request_.get_tensor(in_ports[i]);
    const size_t bytes = tensor.get_byte_size();
    // The size must match exactly, since the memcpy below trusts it: a float input of 1x3x384x640
    // needs 737280 x 4 = 2949120 bytes. A mismatch returns before the inference, though earlier
    // inputs may already have been copied.
    if (inputs[i].size() != bytes) {
      Logger::log(true, true, "OpenVINOExecutorImpl::infer() failed: input_vector.size(): %lld != tensor_byte_size %lld",
                  static_cast<long long>(inputs[i].size()), static_cast<long long>(bytes));
      return false;
    }
    std::memcpy(tensor_data(tensor), inputs[i].data(), bytes);
  }
  request_.infer();
  const auto& out_ports = compiled_.outputs();
  for (size_t i = 0; i < out_ports.size(); ++i) {
    const ov::Tensor tensor = request_.get_tensor(out_ports[i]);
    const size_t bytes = tensor.get_byte_size();
    // With an empty outputs, a model with two outputs appends two buffers on the first call;
    // passing the same vector again reuses them without allocating. A buffer of another size is
    // refused rather than resized, after any earlier outputs have been overwritten.
    if (i >= outputs.size()) {
      Logger::log(true, true, "OpenVINOExecutorImpl::infer(): push tensor_byte_size %lld", static_cast<long long>(bytes));
      outputs.emplace_back(bytes, 0);
    } else if (outputs[i].size() != bytes) {
      Logger::log(true, true, "OpenVINOExecutorImpl::infer() failed: out_vector.size(): %lld != tensor_byte_size %lld",
                  static_cast<long long>(outputs[i].size()), static_cast<long long>(bytes));
      return false;
    }
    std::memcpy(outputs[i].data(), tensor_data(tensor), bytes);
  }
  return true;
}

void OpenVINOExecutorImpl::getInputShapes(ShapeList& shapes) { append_shapes(compiled_.inputs(), request_, shapes); }

void OpenVINOExecutorImpl::getOutputShapes(ShapeList& shapes) {
  append_shapes(compiled_.outputs(), request_, shapes);
}

}  // namespace qvlite
