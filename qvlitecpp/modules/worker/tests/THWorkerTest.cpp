/*
 * Checks how a worker's thread reacts to triggers, stops, exceptions and callers on other threads,
 * and how its configuration switches the timing reports. One helper stage can be held inside an
 * iteration, which makes "busy" a state the test controls instead of a matter of timing; the other
 * just counts its iterations. Tests that need a trigger to count first wait until the worker
 * reports that it is waiting, because a trigger sent earlier may be dropped.
 */
#include "THWorker.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "platform/testing/poll_until.h"

namespace fs = std::filesystem;
using qvlite::THWorker;

namespace {

constexpr auto kBound = std::chrono::seconds(10);

// Waits for `ready` with a bound; false when it never became true.
template <typename Pred>
bool eventually(Pred ready) {
  return PollUntil(ready, kBound, std::chrono::microseconds(0));
}

// A stage whose iterations can be held inside work() until the test lets them go.
class GatedWorker : public THWorker {
 public:
  explicit GatedWorker(const std::string& name = "GatedWorker") : THWorker(name) {}
  void work() override {
    // The entry is counted before the gate, so waitEntered() can return while this iteration is
    // still held. Waiting on the gate gives up the lock, which lets the test call the other
    // methods meanwhile.
    std::unique_lock<std::mutex> lock(mutex_);
    ++entered_;
    entered_cv_.notify_all();
    gate_cv_.wait(lock, [this] { return open_; });
    if (throw_next_) {
      // Cleared before the throw, so only one iteration fails.
      throw_next_ = false;
      throw std::runtime_error("stage failure");
    }
  }
  // Call it before the wake() whose iteration is to be held; an iteration already past the gate is
  // not affected.
  void hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    gate_cv_.notify_all();
  }
  bool waitEntered(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return entered_cv_.wait_for(lock, kBound, [&] { return entered_ >= n; });
  }
  int entered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entered_;
  }
  void throwNext() {
    std::lock_guard<std::mutex> lock(mutex_);
    throw_next_ = true;
  }

 private:
  // Separate from the private mutex_ of the base class, so holding an iteration here does not
  // block wake() or stop().
  std::mutex mutex_;
  std::condition_variable gate_cv_, entered_cv_;
  bool open_ = true;
  bool throw_next_ = false;
  int entered_ = 0;
};

class CountingWorker : public THWorker {
 public:
  explicit CountingWorker(const std::string& name) : THWorker(name) {}
  void work() override { ++works; }
  // Atomic, because the worker's thread raises it while the test may read it.
  std::atomic<int> works{0};
};

// Joins on another thread so a hang fails the test instead of blocking it.
bool joinsWithinBound(THWorker& worker) {
  auto done = std::async(std::launch::async, [&] { worker.join(); });
  return done.wait_for(kBound) == std::future_status::ready;
}

}  // namespace

TEST(THWorker, NamesGetTheNextFreeSuffix) {
  CountingWorker a("ImageReceiverLike"), b("ImageReceiverLike"), c("ImageReceiverLike");
  EXPECT_EQ("ImageReceiverLike", a.name());
  EXPECT_EQ("ImageReceiverLike_1", b.name());
  EXPECT_EQ("ImageReceiverLike_2", c.name());
}

TEST(THWorker, AddNextRefusesItselfAndPostProcessTriggersDownstream) {
  CountingWorker head("Head"), tail("Tail");
  EXPECT_FALSE(head.addNext(&head));
  EXPECT_TRUE(head.addNext(&tail));
  tail.start(false);
  ASSERT_TRUE(eventually([&] { return tail.waitingForTrigger(); }));
  // The head has no thread of its own: this call runs on the test's thread and only sends the
  // trigger on.
  head.postProcess();
  ASSERT_TRUE(eventually([&] { return tail.threadIterations() == 1; }));
  head.stop();  // stops the chain: tail runs one last iteration and ends
  EXPECT_TRUE(joinsWithinBound(tail));
  EXPECT_EQ(2u, tail.threadIterations());
  EXPECT_FALSE(tail.running());
}

TEST(THWorker, TriggersWhileBusyAreDroppedAndStopIsNeverLost) {
  GatedWorker worker;
  worker.start(false);
  ASSERT_TRUE(eventually([&] { return worker.waitingForTrigger(); }));
  worker.hold();
  worker.wake();
  ASSERT_TRUE(worker.waitEntered(1));
  // These set the trigger flag again and again, but the worker clears it before its next wait, so
  // none of them starts an iteration.
  for (int i = 0; i < 10; ++i) worker.wake();  // all arrive while the worker is busy
  worker.release();
  // The flag went false when the iteration began, so true now means that the worker has finished
  // it and is back at its wait.
  ASSERT_TRUE(eventually([&] { return worker.waitingForTrigger(); }));
  EXPECT_EQ(1u, worker.threadIterations());

  // A stop given while the worker is inside an iteration still ends it.
  worker.hold();
  worker.wake();
  ASSERT_TRUE(worker.waitEntered(2));
  worker.stop();
  worker.release();
  EXPECT_TRUE(joinsWithinBound(worker));
  // The first wake and the one after the second hold make two entries. The stop arrived during the
  // second, so the thread left right after it without waiting again.
  EXPECT_EQ(2, worker.entered());  // the busy triggers ran nothing of their own
}

// A caller's iteration, or a caller's step between iterations, waits for the worker's own.
TEST(THWorker, AnIterationOnAnotherThreadWaitsForTheWorkersOwn) {
  // Both ways of taking a turn use the same lock, so both must block while the worker's own
  // iteration is held.
  for (const bool whole_iteration : {true, false}) {
    SCOPED_TRACE(whole_iteration ? "runIteration" : "betweenIterations");
    GatedWorker worker("TakingTurns");
    worker.start(false);
    ASSERT_TRUE(eventually([&] { return worker.waitingForTrigger(); }));
    worker.hold();
    worker.wake();
    ASSERT_TRUE(worker.waitEntered(1));
    std::atomic<bool> stepped{false};
    auto caller = std::async(std::launch::async, [&] {
      if (whole_iteration) {
        worker.runIteration();
      } else {
        EXPECT_EQ(7, worker.betweenIterations([&] {
          stepped = true;
          return 7;
        }));
      }
    });
    // A timeout is the wanted result here: the caller is still blocked behind the held iteration.
    EXPECT_EQ(std::future_status::timeout, caller.wait_for(std::chrono::milliseconds(50)));
    EXPECT_EQ(1, worker.entered());  // the caller's iteration has not begun
    EXPECT_FALSE(stepped);
    // The gate stays open from here on, so the caller's own iteration passes it without another
    // release.
    worker.release();
    ASSERT_EQ(std::future_status::ready, caller.wait_for(kBound));
    // One entry from the worker, plus one from the caller if it ran a whole iteration. This is
    // checked before stop(), which may add a last iteration.
    EXPECT_EQ(whole_iteration ? 2 : 1, worker.entered());
    EXPECT_EQ(!whole_iteration, stepped.load());
    worker.stop();
    EXPECT_TRUE(joinsWithinBound(worker));
  }
}

TEST(THWorker, StopOnAWaitingWorkerRunsOneLastIteration) {
  CountingWorker worker("LastIteration");
  worker.start(false);
  ASSERT_TRUE(eventually([&] { return worker.waitingForTrigger(); }));
  worker.stop();
  // A trigger after the stop adds nothing: the thread leaves after the iteration that the stop
  // itself set off, so the count is 1.
  worker.wake();
  EXPECT_TRUE(joinsWithinBound(worker));
  EXPECT_EQ(1, worker.works.load());
}

TEST(THWorker, JoinOfANeverStartedWorkerReturns) {
  CountingWorker worker("NeverStarted");
  EXPECT_TRUE(joinsWithinBound(worker));
  // Without a thread, stop() only sets flags, and a later join() still has nothing to wait for.
  worker.stop();
  EXPECT_TRUE(joinsWithinBound(worker));
}

TEST(THWorker, AnIterationThatThrowsIsLoggedAndTheWorkerGoesOn) {
  GatedWorker worker("Throwing");
  worker.start(false);
  ASSERT_TRUE(eventually([&] { return worker.waitingForTrigger(); }));
  worker.throwNext();
  worker.wake();
  // Both conditions are needed: the failed iteration is counted before the thread waits again, and
  // a wake in between would be dropped.
  ASSERT_TRUE(eventually([&] { return worker.threadIterations() == 1 && worker.waitingForTrigger(); }));
  worker.wake();
  ASSERT_TRUE(eventually([&] { return worker.threadIterations() == 2; }));
  worker.stop();
  EXPECT_TRUE(joinsWithinBound(worker));
}

TEST(THWorker, PrintFpsLogCountsOnlyWhileOnAndToleratesOddValues) {
  // The process id in the path keeps test processes that run at the same time from overwriting
  // each other's file.
  const fs::path dir = fs::canonical("/proc/self/exe").parent_path() / "thworker_test" / std::to_string(::getpid());
  fs::create_directories(dir);
  const std::string relative = "thworker_test/" + std::to_string(::getpid()) + "/c.json";
  std::ofstream(dir / "c.json") << R"({"QVLITE": {"print_fps_log": true}, "OTHER": {"x": 1}})";
  qvlite::SessionConfig config;
  ASSERT_TRUE(config.load(relative, true));

  CountingWorker worker("FpsLog");
  worker.setConfig(&config, "QVLITE");
  testing::internal::CaptureStdout();
  // No thread is needed, as postProcess() does the counting. The report is printed when the count
  // reaches a multiple of 300, so here once, on the last call.
  for (int i = 0; i < 300; ++i) worker.postProcess();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(300u, worker.iterationCount());
  EXPECT_NE(std::string::npos, printed.find("[FpsLog]: \n\t[total]")) << printed;

  struct Case {
    // Raw JSON text for the member, and how far one postProcess() should raise the count.
    const char* value;
    uint64_t counted;
  };
  for (const Case& c : {Case{"0", 0}, Case{"\"1\"", 0}, Case{"0.5", 0}, Case{"2.7", 1}, Case{"null", 0},
                        Case{"false", 0}, Case{"{}", 0}}) {
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is loaded.
    std::ofstream(dir / "c.json") << R"({"QVLITE": {"print_fps_log": )" << c.value << "}}";
    ASSERT_TRUE(config.load(relative, true));
    // The count is never set back and stands at 300 already, so only the difference is compared.
    const uint64_t before = worker.iterationCount();
    worker.postProcess();
    EXPECT_EQ(c.counted, worker.iterationCount() - before) << c.value;
  }
  worker.setConfig(&config, "OTHER");  // a section without the member
  worker.postProcess();
  EXPECT_FALSE(config.has("OTHER::print_fps_log"));
}

// Start then stop at once, a thousand times: a stop that lands before the thread first
// waits must still end it.
TEST(THWorker, ThousandStartStopCyclesNeverHang) {
  auto cycles = std::async(std::launch::async, [] {
    for (int i = 0; i < 1000; ++i) {
      // The stop is sent without waiting for the thread, so it can land before run() begins,
      // before the first wait or during an iteration. In the first case the worker ends without
      // any iteration.
      CountingWorker head("CycleHead"), tail("CycleTail");
      head.addNext(&tail);
      tail.start(false);
      head.postProcess();
      head.stop();
      tail.wake();
      tail.join();
    }
    return true;
  });
  // A thousand thread starts take seconds under ThreadSanitizer on a loaded machine; a hang
  // never ends.
  ASSERT_EQ(std::future_status::ready, cycles.wait_for(6 * kBound));
  EXPECT_TRUE(cycles.get());
}
