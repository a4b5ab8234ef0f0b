// The provider stand-in adds no provider: a session built with it runs on the CPU provider,
// with that provider's graph optimizations on even where the options switched them off.
#include <gtest/gtest.h>
#include <unistd.h>

#include "directml/provider.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const OrtApi* Ort() { return OrtGetApiBase()->GetApi(15); }

std::string Take(OrtStatus* status) {
  if (status == nullptr) return {};
  std::string text = Ort()->GetErrorMessage(status);
  Ort()->ReleaseStatus(status);
  return text;
}

// Opens models/nn/tiny.onnx (a 1x1 Conv followed by Relu) with graph optimizations off, the
// provider appended or not, and returns the graph the session runs, as saved by the runtime.
std::string OptimizedGraph(bool append_provider) {
  const auto saved = std::filesystem::temp_directory_path() /
                     ("directml_standin_" + std::to_string(append_provider) + "_" + std::to_string(::getpid()) + ".onnx");
  OrtEnv* env = nullptr;
  EXPECT_EQ(Take(Ort()->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "directml", &env)), "");
  OrtSessionOptions* options = nullptr;
  EXPECT_EQ(Take(Ort()->CreateSessionOptions(&options)), "");
  EXPECT_EQ(Take(Ort()->SetSessionGraphOptimizationLevel(options, ORT_DISABLE_ALL)), "");
  if (append_provider) {
    EXPECT_EQ(Take(directml::GetProviderApi(15)->SessionOptionsAppendExecutionProvider_DML(options, 0)), "");
  }
  EXPECT_EQ(Take(Ort()->SetOptimizedModelFilePath(options, saved.c_str())), "");
  OrtSession* session = nullptr;
  EXPECT_EQ(Take(Ort()->CreateSession(env, "models/nn/tiny.onnx", options, &session)), "");
  if (session) Ort()->ReleaseSession(session);
  Ort()->ReleaseSessionOptions(options);
  Ort()->ReleaseEnv(env);
  std::ifstream in(saved, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(saved);
  return bytes;
}

size_t ThreadCount() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<size_t>(std::distance(std::filesystem::begin(tasks), std::filesystem::end(tasks)));
}

// Runs models/nn/tiny.onnx once on a session made with default options, the provider
// appended or not, and returns how many threads the process gained while the session lives.
size_t ThreadsGainedByARun(bool append_provider) {
  OrtEnv* env = nullptr;
  EXPECT_EQ(Take(Ort()->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "directml", &env)), "");
  const size_t before = ThreadCount();
  OrtSessionOptions* options = nullptr;
  EXPECT_EQ(Take(Ort()->CreateSessionOptions(&options)), "");
  if (append_provider) {
    EXPECT_EQ(Take(directml::GetProviderApi(15)->SessionOptionsAppendExecutionProvider_DML(options, 0)), "");
  }
  OrtSession* session = nullptr;
  EXPECT_EQ(Take(Ort()->CreateSession(env, "models/nn/tiny.onnx", options, &session)), "");
  size_t gained = 0;
  if (session != nullptr) {
    std::vector<float> x(3 * 4 * 4, 0.5f);
    const int64_t shape[] = {1, 3, 4, 4};
    OrtMemoryInfo* memory = nullptr;
    EXPECT_EQ(Take(Ort()->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory)), "");
    OrtValue* input = nullptr;
    EXPECT_EQ(Take(Ort()->CreateTensorWithDataAsOrtValue(memory, x.data(), x.size() * sizeof(float), shape, 4,
                                                         ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &input)),
              "");
    const char* input_name = "x";
    const char* output_name = "y";
    OrtValue* output = nullptr;
    EXPECT_EQ(Take(Ort()->Run(session, nullptr, &input_name, &input, 1, &output_name, 1, &output)), "");
    gained = ThreadCount() - before;
    if (output) Ort()->ReleaseValue(output);
    Ort()->ReleaseValue(input);
    Ort()->ReleaseMemoryInfo(memory);
    Ort()->ReleaseSession(session);
  }
  Ort()->ReleaseSessionOptions(options);
  Ort()->ReleaseEnv(env);
  return gained;
}

TEST(DirectMlStandIn, OffersTheVersion15TableOnly) {
  EXPECT_EQ(directml::GetProviderApi(14), nullptr);
  EXPECT_EQ(directml::GetProviderApi(16), nullptr);
  ASSERT_NE(directml::GetProviderApi(15), nullptr);
  EXPECT_FALSE(directml::HasDevice());
  EXPECT_NE(std::string(directml::FallbackNotice()), "");
}

TEST(DirectMlStandIn, RunsTheModelOnTheOptimisedCpuProvider) {
  const std::string plain = OptimizedGraph(false);
  const std::string appended = OptimizedGraph(true);
  ASSERT_FALSE(plain.empty());
  ASSERT_FALSE(appended.empty());
  // The node named "relu" is there as written, and fused into the convolution once the
  // provider's optimizations run.
  EXPECT_NE(plain.find("relu"), std::string::npos);
  EXPECT_EQ(appended.find("relu"), std::string::npos);
}

// An inference keeps to the calling thread, where the CPU provider's default pool adds a
// thread per further core.
// Whether the default pool adds threads depends on how the runtime reads the processor
// (core count, affinity, vendor); where it adds none there is nothing to tell apart.
TEST(DirectMlStandIn, RunsOnTheCallingThreadOnly) {
  EXPECT_EQ(ThreadsGainedByARun(true), 0u);
  if (ThreadsGainedByARun(false) == 0) {
    GTEST_SKIP() << "the runtime's default pool adds no thread on this machine";
  }
}

}  // namespace
