// Both back ends give the same answers for the same model, also when reached through the
// creator's device policy.
#include <gtest/gtest.h>

#include <opencv2/core/ocl.hpp>

#include "LogCapture.h"
#include "ModelConfig.h"
#include "NNExecutor.h"
#include "OpenVINOExecutor.h"
#include "OrtDMLExecutor.h"
#include "tiny_reference.h"

using nn_test::LogCapture;
using nn_test::ModelConfig;
using qvlite::NNConfig;

namespace {

// Repeatable test data from -1 to 1: the remainder runs from 0 to 100 and is scaled by 1/50. With
// seed 1 and i = 2, (74 + 11) % 101 = 85, which gives 0.7.
std::vector<float> Input(size_t n, int seed) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>((i * 37 + seed * 11) % 101) / 50.0f - 1.0f;
  return x;
}

}  // namespace

TEST(CrossEngine, SameModelSameInputSameOutput) {
  const struct {
    const char* model;
    size_t input_floats;
  } cases[] = {{"models/nn/tiny.onnx", 48}, {"models/nn/cnn.onnx", 3 * 24 * 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    auto ov = qvlite::OpenVINOExecutorImpl::create(ModelConfig(c.model, "CPU"));
    auto ort = qvlite::OrtDMLExecutorImpl::create(ModelConfig(c.model, "ONNXDML"));
    // Stops here if either engine built nothing, since both pointers are used below.
    ASSERT_TRUE(ov && ort);
    qvlite::ShapeList ov_shapes;
    qvlite::ShapeList ort_shapes;
    ov->getOutputShapes(ov_shapes);
    ort->getOutputShapes(ort_shapes);
    EXPECT_EQ(ov_shapes, ort_shapes);
    for (int seed : {0, 1, 2}) {
      const auto input = tiny_model::Bytes(Input(c.input_floats, seed));
      std::vector<qvlite::ByteBuffer> a;
      std::vector<qvlite::ByteBuffer> b;
      ASSERT_TRUE(ov->infer({input}, a));
      ASSERT_TRUE(ort->infer({input}, b));
      ASSERT_EQ(a.size(), b.size());
      for (size_t o = 0; o < a.size(); ++o) {
        const auto fa = tiny_model::Floats(a[o]);
        const auto fb = tiny_model::Floats(b[o]);
        ASSERT_EQ(fa.size(), fb.size());
        // The engines may round differently, so the values are compared within a tolerance and not
        // bit for bit.
        for (size_t i = 0; i < fa.size(); ++i) ASSERT_NEAR(fa[i], fb[i], 1e-4f) << "output " << o << " element " << i;
      }
    }
  }
}

TEST(CrossEngine, CreatorPolicyOnTheRealBackEnds) {
  // What to expect for "GPU" and "AUTO" depends on the machine, so OpenCL is asked whether a GPU
  // route can work.
  const bool have_gpu = cv::ocl::haveOpenCL() && cv::ocl::Device::getDefault().available();
  const struct {
    const char* device;
    bool built;
    const char* stage_log;  // the last stage tried
  } cases[] = {
      {"CPU", true, "PLUSNNCreator::create OpenVINOExecutor"},
      {"ONNXDML", true, "PLUSNNCreator::create OrtDMLExecutor GPU"},
      {"AUTO", true, have_gpu ? "PLUSNNCreator::create OpenVINOExecutor" : "PLUSNNCreator::create OrtDMLExecutor GPU"},
      {"GPU", have_gpu, "PLUSNNCreator::create OpenVINOExecutor"},
  };
  // Without a GPU, AUTO must end at the ONNX Runtime stage, because that session also runs on the
  // CPU provider; the last OpenVINO stage is then not reached.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    LogCapture log;
    auto wrap = qvlite::NNExecutorCreator::create(ModelConfig("models/nn/tiny.onnx", c.device));
    EXPECT_EQ(wrap != nullptr, c.built);
    EXPECT_TRUE(log.contains(c.stage_log));
    EXPECT_TRUE(log.contains(c.built ? "PLUSNNCreator::create successfully" : "PLUSNNCreator::create failed"));
    if (!wrap) continue;
    const auto x = tiny_model::Input(9);
    std::vector<qvlite::ByteBuffer> out;
    ASSERT_TRUE(wrap->infer({tiny_model::Bytes(x)}, out));
    // Checks the second output against the reference for the same input, so a wrong result cannot
    // pass just because an executor was built.
    const auto z = tiny_model::Floats(out.at(1));
    const auto ez = tiny_model::ExpectedZ(x);
    for (size_t i = 0; i < ez.size(); ++i) EXPECT_NEAR(z.at(i), ez[i], 1e-5f);
  }
  // Sessions run on the CPU provider, and the log says so once per process.
  EXPECT_EQ(nn_test::CountInWholeLog("DirectML is not available on this platform"), 1u);
}
