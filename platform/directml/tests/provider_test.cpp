// The provider stand-in adds no provider: a session built with it runs on the CPU provider,
// with that provider's graph optimizations on even where the options switched them off.
#include <gtest/gtest.h>

#include "directml/provider.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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
                     ("directml_standin_" + std::to_string(append_provider) + ".onnx");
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

}  // namespace
