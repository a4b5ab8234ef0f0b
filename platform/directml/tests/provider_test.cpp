// The provider stand-in appends nothing: a session built with it runs on the CPU provider.
#include <gtest/gtest.h>

#include "directml/provider.h"

TEST(DirectMlStandIn, OffersTheVersion15TableOnly) {
  EXPECT_EQ(directml::GetProviderApi(14), nullptr);
  EXPECT_EQ(directml::GetProviderApi(16), nullptr);
  const directml::ProviderApi* api = directml::GetProviderApi(15);
  ASSERT_NE(api, nullptr);
  EXPECT_FALSE(directml::HasDevice());
  EXPECT_NE(std::string(directml::FallbackNotice()), "");

  const OrtApi* ort = OrtGetApiBase()->GetApi(15);
  OrtSessionOptions* options = nullptr;
  ASSERT_EQ(ort->CreateSessionOptions(&options), nullptr);
  EXPECT_EQ(api->SessionOptionsAppendExecutionProvider_DML(options, 0), nullptr);

  OrtEnv* env = nullptr;
  ASSERT_EQ(ort->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "directml", &env), nullptr);
  OrtSession* session = nullptr;
  OrtStatus* status = ort->CreateSession(env, "models/nn/tiny.onnx", options, &session);
  EXPECT_EQ(status, nullptr) << (status ? ort->GetErrorMessage(status) : "");
  if (status) ort->ReleaseStatus(status);
  if (session) ort->ReleaseSession(session);
  ort->ReleaseSessionOptions(options);
  ort->ReleaseEnv(env);
}
