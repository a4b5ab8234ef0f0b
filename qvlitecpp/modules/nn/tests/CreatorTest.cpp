// Creator device policies, safe_create, and the registry's init and registration.
#include <gtest/gtest.h>

#include "FakeExecutor.h"
#include "LogCapture.h"
#include "NNExecutor.h"

using nn_test::FakeExecutor;
using nn_test::LogCapture;
using nn_test::Outcome;
using nn_test::ScriptedBackends;
using qvlite::NNConfig;

namespace {

// One row of a policy table: what each engine answers per device, and what the creator must do
// with it. A device absent from a map makes that engine return null, so an empty map is an engine
// on which nothing works.
struct PolicyCase {
  const char* name;
  const char* device;  // nullptr: no "device" key
  std::map<std::string, Outcome> openvino;
  std::map<std::string, Outcome> onnxruntime;
  std::vector<std::string> calls;
  const char* built_on;  // the device of the resulting executor, nullptr: none
};

// Runs one row against either creator type. The engines are scripted, so only the choice and order
// of attempts is tested.
template <class Creator>
void RunPolicy(const PolicyCase& c) {
  SCOPED_TRACE(c.name);
  // Must outlive creator, because the functions from backends() keep a pointer to it.
  ScriptedBackends script;
  script.openvino = c.openvino;
  script.onnxruntime = c.onnxruntime;
  Creator creator(script.backends());
  NNConfig config;
  qvlite::setAttr(config, "model_path", "m.onnx");
  if (c.device) qvlite::setAttr(config, "device", c.device);
  const auto result = creator.create(config);
  // Compares the whole list, so an extra, missing or reordered attempt fails even when the
  // resulting executor is right.
  EXPECT_EQ(script.calls, c.calls);
  if (c.built_on) {
    ASSERT_NE(result, nullptr);
    // The cast is valid because the scripted engines build nothing but FakeExecutor.
    EXPECT_EQ(static_cast<FakeExecutor*>(result.get())->device(), c.built_on);
  } else {
    EXPECT_EQ(result, nullptr);
  }
  // The caller's configuration is never changed.
  if (c.device) {
    EXPECT_EQ(qvlite::getAttr<std::string>(config, "device"), c.device);
  }
}

// The complete AUTO order. A row that expects it shows that the first two stages were tried and
// gave nothing.
const std::vector<std::string> kAutoChain = {"ov:GPU", "ort:ONNXDML", "ov:CPU"};

}  // namespace

TEST(PLUSNNCreator, DevicePolicy) {
  const auto ok = Outcome::kOk;
  const auto fail = Outcome::kThrow;
  // Rows that forbid a fallback still script another engine or device as working, so an unwanted
  // fallback would show up as an executor. In "AUTO then ONNX Runtime" the GPU attempt throws and
  // is recorded as "ov:GPU", then "ort:ONNXDML" succeeds and "ov:CPU" is not reached.
  const PolicyCase cases[] = {
      {"CPU", "CPU", {{"CPU", ok}}, {}, {"ov:CPU"}, "CPU"},
      {"GPU without a GPU does not fall back", "GPU", {{"CPU", ok}}, {{"ONNXDML", ok}}, {"ov:GPU"}, nullptr},
      {"GPU throwing does not fall back", "GPU", {{"GPU", fail}, {"CPU", ok}}, {}, {"ov:GPU"}, nullptr},
      {"ONNXDML runs ONNX Runtime only", "ONNXDML", {{"CPU", ok}}, {{"ONNXDML", ok}}, {"ort:ONNXDML"}, "ONNXDML"},
      {"ONNXDML failing does not try OpenVINO", "ONNXDML", {{"CPU", ok}}, {{"ONNXDML", fail}}, {"ort:ONNXDML"},
       nullptr},
      {"AUTO takes the GPU first", "AUTO", {{"GPU", ok}}, {{"ONNXDML", ok}}, {"ov:GPU"}, "GPU"},
      {"AUTO then ONNX Runtime", "AUTO", {{"GPU", fail}}, {{"ONNXDML", ok}}, {"ov:GPU", "ort:ONNXDML"}, "ONNXDML"},
      {"AUTO ends on the processor", "AUTO", {{"CPU", ok}}, {{"ONNXDML", fail}}, kAutoChain, "CPU"},
      {"AUTO with nothing working", "AUTO", {}, {}, kAutoChain, nullptr},
      {"lower-case gpu is unknown: AUTO", "gpu", {{"CPU", ok}}, {}, kAutoChain, "CPU"},
      {"unknown device: AUTO", "TPU", {{"CPU", ok}}, {}, kAutoChain, "CPU"},
      {"no device: AUTO", nullptr, {{"CPU", ok}}, {}, kAutoChain, "CPU"},
  };
  for (const auto& c : cases) RunPolicy<qvlite::PLUSNNCreator>(c);
}

TEST(VINOOnlyNNCreator, DevicePolicy) {
  const auto ok = Outcome::kOk;
  // A known device that fails is followed by one attempt with AUTO, which is why AUTO itself
  // appears twice. An unsupported or absent device becomes AUTO before the first attempt.
  const PolicyCase cases[] = {
      {"CPU", "CPU", {{"CPU", ok}}, {}, {"ov:CPU"}, "CPU"},
      {"GPU failing retries with AUTO", "GPU", {{"AUTO", ok}}, {}, {"ov:GPU", "ov:AUTO"}, "AUTO"},
      {"AUTO failing is tried twice", "AUTO", {}, {}, {"ov:AUTO", "ov:AUTO"}, nullptr},
      {"ONNXDML is not OpenVINO's: AUTO", "ONNXDML", {{"AUTO", ok}}, {{"ONNXDML", ok}}, {"ov:AUTO"}, "AUTO"},
      {"no device: AUTO", nullptr, {{"AUTO", ok}}, {}, {"ov:AUTO"}, "AUTO"},
  };
  for (const auto& c : cases) RunPolicy<qvlite::VINOOnlyNNCreator>(c);

  ScriptedBackends script;
  // AUTO would succeed here, so the null result can only come from the missing path.
  script.openvino = {{"AUTO", ok}};
  qvlite::VINOOnlyNNCreator creator(script.backends());
  LogCapture log;
  EXPECT_EQ(creator.create(NNConfig{}), nullptr);
  EXPECT_TRUE(script.calls.empty());
  EXPECT_TRUE(log.contains("VINOOnlyNNCreator: \"model_path\" not found, return nullptr"));
}

TEST(PLUSNNCreator, MissingModelPathLogsTheDefaultAndBuildsNothing) {
  LogCapture log;
  NNConfig config;
  qvlite::setAttr(config, "device", "AUTO");
  EXPECT_EQ(qvlite::PLUSNNCreator().create(config), nullptr);
  // Unlike VINOOnlyNNCreator, this creator logs a default path when none is given, yet the result
  // is still null.
  EXPECT_TRUE(log.contains("PLUSNNCreator::create fullmodelpath = ./model/best_fp32.xml"));
  EXPECT_TRUE(log.contains("PLUSNNCreator::create failed, return nullptr"));
}

TEST(SafeCreate, StandardExceptionsBecomeNullOthersPassThrough) {
  LogCapture log;
  // The return type is spelled out because a body that only throws would be deduced as returning
  // void.
  const qvlite::NNBackendFactory throws_standard = [](const NNConfig&) -> std::unique_ptr<qvlite::NNExecutor> {
    throw std::runtime_error("boom");
  };
  EXPECT_EQ(qvlite::safe_create(throws_standard, NNConfig{}), nullptr);
  EXPECT_TRUE(log.contains("safe_create failed: boom"));

  const qvlite::NNBackendFactory throws_other = [](const NNConfig&) -> std::unique_ptr<qvlite::NNExecutor> {
    throw 42;
  };
  // An int is not a std::exception, so it must leave safe_create unchanged.
  EXPECT_THROW(qvlite::safe_create(throws_other, NNConfig{}), int);
}

TEST(NNExecutorCreator, InitLogsEveryCallAndRegistersOnce) {
  LogCapture log;
  qvlite::NNExecutorCreator::init();
  NNConfig config;  // no model: nothing is built
  EXPECT_EQ(qvlite::NNExecutorCreator::create(config), nullptr);
  // One line comes from the explicit init() and one from create().
  EXPECT_EQ(log.count("NNExecutorCreator::init"), 2u);

  // Registration happened once in this process, whichever call came first.
  EXPECT_EQ(nn_test::CountInWholeLog("NNExecutorCreator::registerFunc VANTRA"), 1u);
  EXPECT_EQ(nn_test::CountInWholeLog("NNExecutorCreator::registerFunc PLUS"), 1u);
}

TEST(NNExecutorWrap, ForwardsUnderItsLockAndSurvivesThrowingExecutors) {
  class Throwing : public FakeExecutor {
   public:
    Throwing() : FakeExecutor("CPU", 1) {}
    bool infer(const std::vector<qvlite::ByteBuffer>&, std::vector<qvlite::ByteBuffer>&) override {
      throw std::runtime_error("inner failure");
    }
  };
  qvlite::NNExecutorWrap wrap(NNConfig{}, std::make_unique<Throwing>());
  std::vector<qvlite::ByteBuffer> out;
  EXPECT_THROW(wrap.infer({}, out), std::runtime_error);
  // The lock was released: the next call gets through.
  qvlite::ShapeList shapes{{7}};
  wrap.getInputShapes(shapes);
  // The {7} put in beforehand must survive, since the getters append.
  EXPECT_EQ(shapes, (qvlite::ShapeList{{7}, {1, 3, 4, 4}}));

  NNConfig next;
  qvlite::setAttr(next, "device", "GPU");
  wrap.swap(std::make_unique<FakeExecutor>("GPU", 2), next);
  ASSERT_TRUE(wrap.infer({}, out));
  // The byte 2 is the generation of the new executor, which shows that the call reached it and not
  // the old one.
  EXPECT_EQ(out, (std::vector<qvlite::ByteBuffer>{{2}}));
  EXPECT_EQ(qvlite::getAttr<std::string>(wrap.config(), "device"), "GPU");

  // A wrap without an executor must answer false and leave the shape list untouched.
  qvlite::NNExecutorWrap empty(NNConfig{}, nullptr);
  EXPECT_FALSE(empty.infer({}, out));
  qvlite::ShapeList none;
  empty.getOutputShapes(none);
  EXPECT_TRUE(none.empty());
}
