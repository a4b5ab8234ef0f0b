// The ONNX Runtime back end on generated models: plain and encrypted files, shapes with
// free dimensions, refusals, and the buffer rules of infer.
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "ModelConfig.h"
#include "OrtDMLExecutor.h"
#include "tiny_reference.h"

using nn_test::LogCapture;
using nn_test::ModelConfig;
using qvlite::NNConfig;
using qvlite::OrtDMLExecutorImpl;

namespace {

// Gives the text of the exception that create throws. "built" means only that nothing was thrown,
// so a null return reads as "built" too.
std::string CreateError(const NNConfig& c) {
  try {
    OrtDMLExecutorImpl::create(c);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "built";
}

}  // namespace

TEST(OrtDMLExecutor, RunsPlainAndEncryptedModels) {
  for (const char* f : {"models/nn/tiny.onnx", "models/nn/tiny.onnx.encrypt"}) {
    SCOPED_TRACE(f);
    LogCapture log;
    auto e = OrtDMLExecutorImpl::create(ModelConfig(f, "ONNXDML"));
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(log.contains("Number of inputs 1 "));
    EXPECT_TRUE(log.contains("Input 0 : name = x"));
    EXPECT_TRUE(log.contains("Output 1: num_dims = 2"));
    const auto x = tiny_model::Input(8);
    std::vector<qvlite::ByteBuffer> out;
    // Only the first input buffer is used.
    ASSERT_TRUE(e->infer({tiny_model::Bytes(x), qvlite::ByteBuffer(3)}, out));
    ASSERT_EQ(out.size(), 2u);
    const auto z = tiny_model::Floats(out[1]);
    const auto ez = tiny_model::ExpectedZ(x);
    ASSERT_EQ(z.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(z[i], ez[i], 1e-5f);
    // The second run must fill the buffers made by the first one, which the unchanged address
    // shows.
    const uint8_t* reused = out[0].data();
    ASSERT_TRUE(e->infer({tiny_model::Bytes(x)}, out));
    EXPECT_EQ(out[0].data(), reused);
  }
}

TEST(OrtDMLExecutor, FreeDimensions) {
  auto e = OrtDMLExecutorImpl::create(ModelConfig("models/nn/batch.onnx", "ONNXDML"));
  ASSERT_NE(e, nullptr);
  // The {5} entry must survive, since shapes are appended to the caller's list.
  qvlite::ShapeList shapes{{5}};
  e->getInputShapes(shapes);
  EXPECT_EQ(shapes, (qvlite::ShapeList{{5}, {1, 3, 4, 4}}));
  shapes.clear();
  e->getOutputShapes(shapes);
  EXPECT_EQ(shapes, (qvlite::ShapeList{{1, 2, 4, 4}, {1, 3}}));
  std::vector<qvlite::ByteBuffer> out;
  // One 1x3x4x4 input is accepted, in line with the leading 1 in the reported shapes.
  EXPECT_TRUE(e->infer({tiny_model::Bytes(tiny_model::Input())}, out));

  // Not every free dimension is filled in: one at index 2 of the input stops the build, and the
  // error names both the dimension and the input.
  EXPECT_NE(CreateError(ModelConfig("models/nn/freedim.onnx", "ONNXDML")).find("free dimension 2 of x"), std::string::npos);
}

TEST(OrtDMLExecutor, RefusesWithTheLoggedReason) {
  LogCapture log;
  // A missing model path is the one refusal here that returns null; every row in the table below
  // throws.
  EXPECT_EQ(OrtDMLExecutorImpl::create(NNConfig{}), nullptr);
  EXPECT_TRUE(log.contains("NNExecutor OrtDML Runtime attr \"std::string model_path\" not found"));

  // Each row pairs a fragment of the exception text with a fragment of the log. Matching by
  // substring leaves the runtime library free to word the rest.
  const struct {
    const char* name;
    NNConfig config;
    const char* error;
    const char* log;
  } cases[] = {
      {"no device", ModelConfig("models/nn/tiny.onnx", nullptr), "NNConfig: getAttr Error (Key not found)", ""},
      {"GPU", ModelConfig("models/nn/tiny.onnx", "GPU"), "OrtDMLExecutorImpl() Not supported device name",
       "OrtDMLExecutorImpl() not supported device name GPU"},
      {"empty after decrypt", ModelConfig("models/nn/empty.onnx.encrypt", "ONNXDML"), "content empty after decrypt", ""},
      {"missing file", ModelConfig("models/nn/absent.onnx", "ONNXDML"), "", "OrtDMLExecutorImpl() exception: "},
      {"missing encrypted file", ModelConfig("models/nn/absent.onnx.encrypt", "ONNXDML"), "Failed to open file.", ""},
      {"not a model", ModelConfig("models/nn/tiny.bin", "ONNXDML"), "", "OrtDMLExecutorImpl() exception: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes contains look only at lines logged from here on, so a row cannot pass on the output of
    // the row before.
    log.mark();
    const std::string error = CreateError(c.config);
    // Catches a row in which create returned without throwing.
    EXPECT_NE(error, "built");
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_TRUE(log.contains(c.log)) << log.text();
  }
}

TEST(OrtDMLExecutor, InferChecksBuffers) {
  auto e = OrtDMLExecutorImpl::create(ModelConfig("models/nn/tiny.onnx", "ONNXDML"));
  ASSERT_NE(e, nullptr);
  auto input = tiny_model::Bytes(tiny_model::Input());
  std::vector<qvlite::ByteBuffer> out;

  // An input of the wrong size is the caller's error and is thrown, not reported as false.
  input.resize(input.size() - 4);
  EXPECT_THROW(e->infer({input}, out), std::runtime_error);
  // Back to the full 192 bytes, so that the refusals below can only come from the output list.
  input.resize(input.size() + 4);

  LogCapture log;
  // The first buffer has the right 128 bytes, so the check has to reach the second. Its 1 << 20 =
  // 1048576 bytes would hold the 12 needed, yet a larger buffer is refused just like a smaller
  // one.
  out = {qvlite::ByteBuffer(128), qvlite::ByteBuffer(1 << 20)};  // the second is not the tensor's size
  EXPECT_FALSE(e->infer({input}, out));
  EXPECT_TRUE(log.contains("out_vector.size(): 1048576 != tensor_byte_size 12"));
  // Three buffers for a model with two outputs; their 4 bytes match neither output size either.
  out.assign(3, qvlite::ByteBuffer(4));  // more buffers than outputs
  EXPECT_FALSE(e->infer({input}, out));
  // An empty output list is acceptable, which leaves the empty input list as the only reason for
  // the refusal.
  out.clear();
  EXPECT_FALSE(e->infer({}, out));
}
