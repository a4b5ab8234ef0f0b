// Switching every live executor to another device: partial failures, refusals, forgotten
// wrappers, and inference running on another thread meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "FakeExecutor.h"
#include "LogCapture.h"
#include "NNExecutor.h"

using nn_test::FakeExecutor;
using nn_test::LogCapture;
using qvlite::NNConfig;
using qvlite::NNExecutorCreator;

namespace {

// Builds fake executors; models named in failing cannot be rebuilt for "CPU".
class ShiftCreator : public qvlite::NNCreateFunctor {
 public:
  // Every attempt raises builds, but only a successful one raises generation. A model in failing
  // is refused for "CPU" alone, so its first build for "GPU" still succeeds.
  std::unique_ptr<qvlite::NNExecutor> create(const NNConfig& c) override {
    ++builds;
    const std::string device = qvlite::getAttr<std::string>(c, "device");
    if (device == "CPU" && failing.count(qvlite::getAttr<std::string>(c, "model_path"))) return nullptr;
    return std::make_unique<FakeExecutor>(device, ++generation);
  }
  std::set<std::string> failing;
  std::atomic<int> builds{0};
  std::atomic<int> generation{0};
};

// Puts a counting creator behind the "PLUS" key for the length of one test.
class RuntimeShift : public ::testing::Test {
 protected:
  void SetUp() override {
    NNExecutorCreator::init();
    auto creator = std::make_unique<ShiftCreator>();
    // The raw pointer is taken before ownership moves to the registry. It is valid only until
    // TearDown registers another creator under the same key.
    creator_ = creator.get();
    NNExecutorCreator::registerFunc("PLUS", std::move(creator));
  }
  void TearDown() override { NNExecutorCreator::registerFunc("PLUS", std::make_unique<qvlite::PLUSNNCreator>()); }

  // Starts every executor on "GPU", so a shift to "CPU" is a real change.
  static std::shared_ptr<qvlite::NNExecutor> Make(const std::string& model) {
    NNConfig c;
    qvlite::setAttr(c, "model_path", model);
    qvlite::setAttr(c, "device", "GPU");
    return NNExecutorCreator::create(c);
  }
  // The cast relies on NNExecutorCreator::create handing out NNExecutorWrap objects. The device
  // read is the one in the wrapper's config, not the one the fake was built with.
  static std::string DeviceOf(const std::shared_ptr<qvlite::NNExecutor>& e) {
    return qvlite::getAttr<std::string>(static_cast<qvlite::NNExecutorWrap*>(e.get())->config(), "device");
  }
  // The fake reports its generation in the first output byte, so numbers compare reliably only up
  // to 255.
  static int GenerationOf(const std::shared_ptr<qvlite::NNExecutor>& e) {
    std::vector<qvlite::ByteBuffer> out;
    EXPECT_TRUE(e->infer({}, out));
    return out.at(0).at(0);
  }

  ShiftCreator* creator_ = nullptr;
};

}  // namespace

TEST_F(RuntimeShift, OneFailingRebuildLeavesItsWrapperAndSwitchesTheOthers) {
  auto a = Make("a");
  auto b = Make("b");
  auto c = Make("c");
  ASSERT_TRUE(a && b && c);
  // The three builds take generations 1 to 3, so b has 2. Keeping that number after the shift
  // proves that b still runs its old executor.
  const int b_before = GenerationOf(b);
  creator_->failing = {"b"};
  LogCapture log;
  EXPECT_FALSE(NNExecutorCreator::runtimeShift("PLUS", "CPU"));
  EXPECT_EQ(log.count("NNExecutorCreator::runtimeSwap failed, device = CPU"), 1u);
  EXPECT_EQ(DeviceOf(a), "CPU");
  EXPECT_EQ(DeviceOf(c), "CPU");
  EXPECT_EQ(DeviceOf(b), "GPU");
  EXPECT_EQ(GenerationOf(b), b_before);
  // Anything above 3 was built after the three originals; a and c get 4 and 5 in either order, as
  // the failed rebuild of b uses up no number.
  EXPECT_GT(GenerationOf(a), 3);
  EXPECT_GT(GenerationOf(c), 3);

  creator_->failing.clear();
  EXPECT_TRUE(NNExecutorCreator::runtimeShift("PLUS", "CPU"));
  EXPECT_EQ(DeviceOf(b), "CPU");
}

TEST_F(RuntimeShift, RefusesUnknownDevicesAndKeys) {
  auto a = Make("a");
  // Noted so that the test can show a refused shift builds nothing, not even an executor that is
  // then thrown away.
  const int builds = creator_->builds;
  LogCapture log;
  EXPECT_FALSE(NNExecutorCreator::runtimeShift("PLUS", "TPU"));
  EXPECT_TRUE(log.contains("NNExecutorCreator::runtimeShift failed unsupported device: TPU"));
  // Leaves the "TPU" failure line behind; an unknown key returns false without logging a line that
  // says "failed".
  log.mark();
  EXPECT_FALSE(NNExecutorCreator::runtimeShift("NOPE", "CPU"));
  EXPECT_FALSE(log.contains("failed"));
  EXPECT_EQ(creator_->builds, builds);
  EXPECT_EQ(DeviceOf(a), "GPU");
}

TEST_F(RuntimeShift, ForgetsWrappersNobodyHolds) {
  auto a = Make("a");
  auto b = Make("b");
  ASSERT_EQ(NNExecutorCreator::liveExecutorCount(), 2u);
  b.reset();
  EXPECT_EQ(NNExecutorCreator::liveExecutorCount(), 1u);
  const int builds = creator_->builds;
  creator_->failing = {"b"};  // would fail if the dead wrapper were rebuilt
  EXPECT_TRUE(NNExecutorCreator::runtimeShift("PLUS", "CPU"));
  // Exactly one more build: a was rebuilt and the released b was not.
  EXPECT_EQ(creator_->builds, builds + 1);
  a.reset();
  EXPECT_TRUE(NNExecutorCreator::runtimeShift("PLUS", "GPU"));  // no wrapper at all
  EXPECT_EQ(creator_->builds, builds + 1);
}

TEST_F(RuntimeShift, InferenceOnAnotherThreadNeverSeesATornExecutor) {
  auto wrap = Make("a");
  ASSERT_TRUE(wrap);
  std::atomic<bool> stop{false};
  std::atomic<int> inferences{0};
  std::atomic<int> failures{0};
  std::thread worker([&] {
    std::vector<qvlite::ByteBuffer> out;
    while (!stop) {
      try {
        if (!wrap->infer({}, out) || out.size() != 1) ++failures;
      } catch (const std::exception&) {
        ++failures;
      }
      ++inferences;
    }
  });
  // Even steps go to "CPU" and odd ones to "GPU", so step 39 ends on the "GPU" checked below.
  // EXPECT, unlike ASSERT, does not return early, so the worker is still joined after a failed
  // shift.
  for (int i = 0; i < 40; ++i) EXPECT_TRUE(NNExecutorCreator::runtimeShift("PLUS", i % 2 ? "GPU" : "CPU"));
  // Bounded wait for the worker to have run alongside the switches.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (inferences < 200 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  stop = true;
  worker.join();
  EXPECT_GE(inferences, 200);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(DeviceOf(wrap), "GPU");
}
