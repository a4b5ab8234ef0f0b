// The fetched ONNX Runtime serves the C API at version 15 and runs a generated model.
#include <onnxruntime_c_api.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>

namespace {

const OrtApi* Api() { return OrtGetApiBase()->GetApi(15); }

// Turns an ORT status into a test failure; a null status means success. The message is copied into
// a string first because its storage belongs to the status released on the next line. FAIL returns
// from this function alone and needs it to return void.
void Check(OrtStatus* status) {
  if (status != nullptr) {
    std::string text = Api()->GetErrorMessage(status);
    Api()->ReleaseStatus(status);
    FAIL() << text;
  }
}

// Resolves the running binary through procfs, so the model is found whatever the working
// directory.
std::filesystem::path ExeDir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

}  // namespace

TEST(OnnxRuntime, ServesApiVersion15) {
  ASSERT_NE(Api(), nullptr);
  EXPECT_NE(std::string(OrtGetApiBase()->GetVersionString()), "");
}

TEST(OnnxRuntime, RunsGeneratedModel) {
  const OrtApi* api = Api();
  OrtEnv* env = nullptr;
  Check(api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "toolchain", &env));
  // Guards are destroyed in reverse order of declaration: session, then options, then the
  // environment that the session depends on.
  std::unique_ptr<OrtEnv, void (*)(OrtEnv*)> env_guard(env, [](OrtEnv* e) { Api()->ReleaseEnv(e); });

  OrtSessionOptions* options = nullptr;
  Check(api->CreateSessionOptions(&options));
  std::unique_ptr<OrtSessionOptions, void (*)(OrtSessionOptions*)> options_guard(
      options, [](OrtSessionOptions* o) { Api()->ReleaseSessionOptions(o); });

  const auto model = ExeDir() / "models/test/affine.onnx";
  ASSERT_TRUE(std::filesystem::exists(model)) << model;
  OrtSession* session = nullptr;
  Check(api->CreateSession(env, model.c_str(), options, &session));
  std::unique_ptr<OrtSession, void (*)(OrtSession*)> session_guard(
      session, [](OrtSession* s) { Api()->ReleaseSession(s); });

  OrtMemoryInfo* memory = nullptr;
  Check(api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory));
  std::array<float, 4> input{0.0f, 1.0f, -2.5f, 10.0f};
  const std::array<int64_t, 2> shape{1, 4};
  OrtValue* x = nullptr;
  // The tensor wraps the array without copying it, so input must outlive x. The length is in
  // bytes: 4 floats make 16.
  Check(api->CreateTensorWithDataAsOrtValue(memory, input.data(), sizeof(input), shape.data(), shape.size(),
                                            ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &x));
  api->ReleaseMemoryInfo(memory);

  const char* input_names[] = {"x"};
  const char* output_names[] = {"y"};
  OrtValue* y = nullptr;
  // A null y asks Run to allocate the output, which the caller then releases.
  Check(api->Run(session, nullptr, input_names, &x, 1, output_names, 1, &y));
  float* out = nullptr;
  Check(api->GetTensorMutableData(y, reinterpret_cast<void**>(&out)));
  // The expected values fit y = 2x + 1: -2.5 gives -4 and 10 gives 21. They are read before y is
  // released because out points into its storage.
  EXPECT_FLOAT_EQ(out[0], 1.0f);
  EXPECT_FLOAT_EQ(out[1], 3.0f);
  EXPECT_FLOAT_EQ(out[2], -4.0f);
  EXPECT_FLOAT_EQ(out[3], 21.0f);
  api->ReleaseValue(x);
  api->ReleaseValue(y);
}
