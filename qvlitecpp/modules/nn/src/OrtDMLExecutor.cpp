/*
 * Loads an ONNX model into an ONNX Runtime session and runs it on the caller's float buffers.
 * Construction makes the environment, the options and the session in that order, then reads the
 * names and shapes of inputs and outputs once; inference and the shape getters work from those
 * stored lists. Runtime calls that return a status pass through check(), whose OrtError lets the
 * catch blocks tell a runtime failure from a refusal made here. Handles are released by an OrtPtr
 * or by hand in a catch block, because the C interface frees nothing by itself.
 */
#include "OrtDMLExecutor.h"

#include <onnxruntime_c_api.h>

#include <cstring>
#include <mutex>
#include <stdexcept>

#include "VisionLog.h"
#include "VisionUtils.h"
#include "aes256/aes256.h"
#include "directml/provider.h"

namespace qvlite {
namespace {

// GetApi returns null when the loaded library does not offer version 15. The constructor tests for
// that before anything else, so the code it leads to uses the table without testing again.
const OrtApi* const g_ort = OrtGetApiBase()->GetApi(15);

// An error reported by ONNX Runtime itself, with its own text.
class OrtError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Takes ownership of the status; null means success.
void check(OrtStatus* status) {
  if (status == nullptr) return;
  // The text belongs to the status, so it is copied before the status is released.
  const std::string text = g_ort->GetErrorMessage(status);
  g_ort->ReleaseStatus(status);
  throw OrtError(text);
}

// The deleter is a plain function pointer, which each helper below supplies as a captureless
// lambda, so one template serves handle types that have different release functions.
template <class T>
using OrtPtr = std::unique_ptr<T, void (*)(T*)>;

// Takes ownership of v, which may be null.
OrtPtr<OrtValue> value_ptr(OrtValue* v) {
  return {v, [](OrtValue* p) { if (p) g_ort->ReleaseValue(p); }};
}
OrtPtr<OrtMemoryInfo> memory_ptr(OrtMemoryInfo* m) {
  return {m, [](OrtMemoryInfo* p) { if (p) g_ort->ReleaseMemoryInfo(p); }};
}
OrtPtr<OrtTypeInfo> type_info_ptr(OrtTypeInfo* t) {
  return {t, [](OrtTypeInfo* p) { if (p) g_ort->ReleaseTypeInfo(p); }};
}
OrtPtr<OrtTensorTypeAndShapeInfo> shape_info_ptr(OrtTensorTypeAndShapeInfo* s) {
  return {s, [](OrtTensorTypeAndShapeInfo* p) { if (p) g_ort->ReleaseTensorTypeAndShapeInfo(p); }};
}

// Shared by all executors of the process, so the notice appears once however many sessions are
// built.
std::once_flag g_fallback_logged;

// Reads the name, element type and dimensions of every input (or output) and logs them.
void describe(OrtSession* session, bool inputs, std::vector<std::string>& names,
              std::vector<std::vector<int64_t>>& shapes) {
  // The default allocator belongs to the runtime and is not released here.
  OrtAllocator* allocator = nullptr;
  check(g_ort->GetAllocatorWithDefaultOptions(&allocator));
  size_t count = 0;
  check(inputs ? g_ort->SessionGetInputCount(session, &count) : g_ort->SessionGetOutputCount(session, &count));
  if (inputs) {
    Logger::log(true, true, "Number of inputs %d ", static_cast<int>(count));
  } else {
    Logger::log(true, true, "Number of outputs = %d", static_cast<int>(count));
  }
  for (size_t i = 0; i < count; ++i) {
    const int n = static_cast<int>(i);
    char* raw_name = nullptr;
    check(inputs ? g_ort->SessionGetInputName(session, i, allocator, &raw_name)
                 : g_ort->SessionGetOutputName(session, i, allocator, &raw_name));
    // Copied first, because the runtime's string goes back to the allocator it came from on the
    // next line.
    names.emplace_back(raw_name);
    check(g_ort->AllocatorFree(allocator, raw_name));

    OrtTypeInfo* raw_type = nullptr;
    check(inputs ? g_ort->SessionGetInputTypeInfo(session, i, &raw_type)
                 : g_ort->SessionGetOutputTypeInfo(session, i, &raw_type));
    const auto type_info = type_info_ptr(raw_type);
    // Points into type_info: it must not be released on its own and is valid only while type_info
    // lives.
    const OrtTensorTypeAndShapeInfo* tensor = nullptr;
    check(g_ort->CastTypeInfoToTensorInfo(type_info.get(), &tensor));
    // The cast reports a non-tensor, such as a sequence or map, by a null result and not by an
    // error status.
    if (tensor == nullptr) throw std::runtime_error("OrtDMLExecutorImpl() " + names.back() + " is not a tensor");
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    check(g_ort->GetTensorElementType(tensor, &type));
    size_t dims_count = 0;
    check(g_ort->GetDimensionsCount(tensor, &dims_count));
    std::vector<int64_t> dims(dims_count);
    check(g_ort->GetDimensions(tensor, dims.data(), dims_count));

    if (inputs) {
      Logger::log(true, true, "Input %d : name = %s", n, names.back().c_str());
      Logger::log(true, true, "Input %d : type = %d", n, static_cast<int>(type));
      Logger::log(true, true, "Input %d : num_dims = %d", n, static_cast<int>(dims_count));
    } else {
      Logger::log(true, true, "Output %d : name = %s", n, names.back().c_str());
      Logger::log(true, true, "Output %d : type = %d", n, static_cast<int>(type));
      Logger::log(true, true, "Output %d: num_dims = %d", n, static_cast<int>(dims_count));
    }
    for (size_t j = 0; j < dims_count; ++j) {
      Logger::log(true, true, inputs ? "Input %d : dim[%d] = %d" : "Output %d : dim[%d] = %d", n,
                  static_cast<int>(j), static_cast<int>(dims[j]));
      // A free leading dimension is the batch, run one at a time; any other free dimension
      // would leave buffer sizes unknown.
      if (dims[j] < 0 && j == 0) {
        // The log line above still shows the value as reported; only the stored shape changes.
        // {-1, 3, 4, 4} is kept as {1, 3, 4, 4}, while {1, 3, -1, 4} is refused at j = 2.
        dims[j] = 1;
      } else if (dims[j] < 0) {
        throw std::runtime_error("OrtDMLExecutorImpl() free dimension " + std::to_string(j) + " of " +
                                 names.back() + " is not supported");
      }
    }
    shapes.push_back(std::move(dims));
  }
}

// {1, 3, 4, 4} gives 48, and the empty shape of a scalar gives 1. The cast relies on describe()
// having removed negative dimensions.
size_t element_count(const std::vector<int64_t>& shape) {
  size_t n = 1;
  for (int64_t d : shape) n *= static_cast<size_t>(d);
  return n;
}

// Appends, so entries the caller already has in shapes stay in front.
void append_shapes(const std::vector<std::vector<int64_t>>& from, ShapeList& shapes) {
  for (const auto& s : from) shapes.emplace_back(s.begin(), s.end());
}

}  // namespace

// Failure has two forms: a missing path gives null, while an unsupported device or an unusable
// model leaves the constructor as an exception.
std::unique_ptr<NNExecutor> OrtDMLExecutorImpl::create(const NNConfig& config) {
  if (!hasAttr(config, "model_path")) {
    Logger::log(true, true, "NNExecutor OrtDML Runtime attr \"std::string model_path\" not found");
    return nullptr;
  }
  const std::string model_path = getAttr<std::string>(config, "model_path");
  const std::string device = getAttr<std::string>(config, "device");
  return std::make_unique<OrtDMLExecutorImpl>(model_path, device);
}

OrtDMLExecutorImpl::OrtDMLExecutorImpl(const std::string& model_path, const std::string& device) {
  if (g_ort == nullptr) throw std::runtime_error("OrtDMLExecutorImpl() ONNX Runtime does not serve API version 15");
  // Declared outside the try block so that the catch block can release it.
  OrtSessionOptions* options = nullptr;
  try {
    check(g_ort->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "test", &env_));
    check(g_ort->CreateSessionOptions(&options));
    check(g_ort->SetSessionGraphOptimizationLevel(options, ORT_DISABLE_ALL));
    Logger::log(true, true, "OrtDMLExecutorImpl() add execution provider %s", device.c_str());
    // The match is exact, including case.
    if (device != "ONNXDML") {
      Logger::log(true, true, "OrtDMLExecutorImpl() not supported device name %s", device.c_str());
      throw std::runtime_error("OrtDMLExecutorImpl() Not supported device name");
    }
    const directml::ProviderApi* dml = directml::GetProviderApi(15);
    if (dml == nullptr) throw std::runtime_error("OrtDMLExecutorImpl() no DML provider table");
    // The DirectML provider supports neither parallel execution nor memory patterns, so both are
    // ruled out before it is appended.
    check(g_ort->SetSessionExecutionMode(options, ORT_SEQUENTIAL));
    check(g_ort->DisableMemPattern(options));
    // Worker threads that spin between runs cost several cores at a few inferences a second.
    check(g_ort->AddSessionConfigEntry(options, "session.intra_op.allow_spinning", "0"));
    // Affects only a dimension that the model itself names "batch_size"; other free dimensions are
    // left for describe() to accept or refuse.
    check(g_ort->AddFreeDimensionOverrideByName(options, "batch_size", 1));
    check(dml->SessionOptionsAppendExecutionProvider_DML(options, 0));
    if (!directml::HasDevice()) {
      std::call_once(g_fallback_logged, [] { Logger::log(true, true, "%s", directml::FallbackNotice()); });
    }
    Logger::log(true, true, "OrtDMLExecutorImpl() init session");

    std::string stem;
    std::string ext;
    splitExtension(model_path, stem, ext);
    try {
      if (ext == "encrypt") {
        std::vector<uint8_t> content;
        readDecryptFile(model_path, content);
        if (content.empty()) throw std::runtime_error("content empty after decrypt");
        // The runtime reads the model during this call, so the decrypted bytes can go when the
        // block ends.
        check(g_ort->CreateSessionFromArray(env_, content.data(), content.size(), options, &session_));
      } else {
        check(g_ort->CreateSession(env_, model_path.c_str(), options, &session_));
      }
    } catch (const OrtError& e) {
      // Only runtime errors are logged here. The rethrow hands them to the outer catch block,
      // which does the cleanup.
      Logger::log(true, true, "OrtDMLExecutorImpl() exception: %s", e.what());
      throw;
    }
    describe(session_, true, input_names_, input_shapes_);
    describe(session_, false, output_names_, output_shapes_);
    // infer() uses element 0 of the input lists without a test and relies on this check.
    if (input_names_.empty() || output_names_.empty()) {
      throw std::runtime_error("OrtDMLExecutorImpl() model without inputs or outputs");
    }
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the handles made so
    // far are released here, the session before the environment it was created in.
    if (options != nullptr) g_ort->ReleaseSessionOptions(options);
    if (session_ != nullptr) g_ort->ReleaseSession(session_);
    if (env_ != nullptr) g_ort->ReleaseEnv(env_);
    throw;
  }
  // Needed only while the session is being created.
  g_ort->ReleaseSessionOptions(options);
}

OrtDMLExecutorImpl::~OrtDMLExecutorImpl() {
  g_ort->ReleaseSession(session_);
  g_ort->ReleaseEnv(env_);
}

// Wraps the first input without copying it, runs the session and copies the results into outputs.
// With empty outputs, buffers for all model outputs are made; otherwise the caller's n buffers
// stand for the first n outputs. An OrtError from the run or the copying is logged and becomes
// false, while one from preparing the input tensor reaches the caller.
bool OrtDMLExecutorImpl::infer(const std::vector<ByteBuffer>& inputs, std::vector<ByteBuffer>& outputs) {
  if (inputs.empty()) {
    Logger::log(true, true, "OrtDMLExecutorImpl::infer() failed: no input buffer");
    return false;
  }
  if (outputs.size() > output_names_.size()) {
    Logger::log(true, true, "OrtDMLExecutorImpl::infer() failed: %zu output buffers for %zu model outputs",
                outputs.size(), output_names_.size());
    return false;
  }
  // A run only reads its input tensor: the tensor wraps the caller's floats, whole ones only.
  auto* input = const_cast<uint8_t*>(inputs[0].data());
  // Rounds down to whole floats: 195 bytes become 48 floats, or 192 bytes.
  const size_t input_bytes = inputs[0].size() / sizeof(float) * sizeof(float);
  if (outputs.empty()) {
    // Sized from the stored shapes: {1, 3, 4, 4} gives 48 floats, or 192 bytes.
    for (const auto& shape : output_shapes_) outputs.emplace_back(element_count(shape) * sizeof(float), 0);
  }

  OrtMemoryInfo* raw_memory = nullptr;
  check(g_ort->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &raw_memory));
  const auto memory = memory_ptr(raw_memory);
  OrtValue* raw_input = nullptr;
  const auto& shape = input_shapes_[0];
  check(g_ort->CreateTensorWithDataAsOrtValue(memory.get(), input, input_bytes, shape.data(),
                                              shape.size(), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &raw_input));
  const auto input_value = value_ptr(raw_input);

  const size_t n = outputs.size();
  std::vector<const char*> output_names;
  // These pointers stay valid because output_names_ does not change after construction. Only the
  // names listed here are requested, so one buffer for a two-output model fetches the first output
  // alone.
  for (size_t i = 0; i < n; ++i) output_names.push_back(output_names_[i].c_str());
  const char* input_name = input_names_[0].c_str();
  // A null entry asks Run to allocate that output itself.
  std::vector<OrtValue*> raw_outputs(n, nullptr);
  std::vector<OrtPtr<OrtValue>> output_values;
  try {
    const OrtValue* in = input_value.get();
    check(g_ort->Run(session_, nullptr, &input_name, &in, 1, output_names.data(), n, raw_outputs.data()));
    // From here each value is owned by output_values, on success and on every early return.
    for (OrtValue* v : raw_outputs) output_values.push_back(value_ptr(v));
    for (size_t i = 0; i < n; ++i) {
      OrtTensorTypeAndShapeInfo* raw_info = nullptr;
      check(g_ort->GetTensorTypeAndShape(output_values[i].get(), &raw_info));
      const auto info = shape_info_ptr(raw_info);
      ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
      check(g_ort->GetTensorElementType(info.get(), &type));
      size_t count = 0;
      check(g_ort->GetTensorShapeElementCount(info.get(), &count));
      const size_t bytes = count * sizeof(float);
      // The buffers are copied in order, so when output 1 is refused, output 0 has already been
      // written.
      if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || outputs[i].size() != bytes) {
        Logger::log(true, true, "OrtDMLExecutorImpl::infer() failed: out_vector.size(): %lld != tensor_byte_size %lld",
                    static_cast<long long>(outputs[i].size()), static_cast<long long>(bytes));
        return false;
      }
      void* data = nullptr;
      // The data belongs to the output value, which is released when this call ends, hence the
      // copy.
      check(g_ort->GetTensorMutableData(output_values[i].get(), &data));
      std::memcpy(outputs[i].data(), data, bytes);
    }
  } catch (const OrtError& e) {
    // Releases only what has no owner yet. If Run failed, output_values is empty and the loop
    // covers all n entries; if a later call failed, all n are owned and the loop does nothing,
    // which avoids a double release.
    for (size_t i = output_values.size(); i < n; ++i) {
      if (raw_outputs[i] != nullptr) g_ort->ReleaseValue(raw_outputs[i]);
    }
    Logger::log(true, true, "OrtDMLExecutorImpl::infer() exception %s", e.what());
    return false;
  }
  return true;
}

void OrtDMLExecutorImpl::getInputShapes(ShapeList& shapes) { append_shapes(input_shapes_, shapes); }

void OrtDMLExecutorImpl::getOutputShapes(ShapeList& shapes) { append_shapes(output_shapes_, shapes); }

}  // namespace qvlite
