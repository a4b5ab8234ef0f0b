/*
 * Checks events across handles, threads and forked processes: creating and opening them, both
 * reset kinds, timeouts, and waits on several events at once. Named events are made in the
 * fixture's folder_; a test then calls Set or Reset and reads the effect through Wait or WaitAny,
 * often on another handle, thread or process. Tests that need a thread to be blocked first look at
 * its state in /proc before they signal. WaitAnyTest runs its cases once with each wait method and
 * puts the former method back afterwards.
 */
#include "ipc/event.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

#include "ipc_test_support.h"

namespace vantra::ipc {
namespace {

// True once the thread blocks in the kernel (state S in /proc).
bool Sleeping(pid_t tid) {
  // The thread's name stands in parentheses and may itself hold spaces or ')', so the state is
  // looked for after the last one: in "71 (a) b) S 1" it is the S.
  std::string stat = TempDir::Read("/proc/self/task/" + std::to_string(tid) + "/stat");
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'S';
}

class EventTest : public IpcTest {
 protected:
  Event Make(const char* name, EventReset reset, bool initially_set = false) {
    Result<Event> event = Event::Create(name, reset, initially_set, folder_);
    EXPECT_TRUE(event.ok()) << name << ": " << ErrorText(event.error());
    return std::move(event).value();
  }
};

TEST_F(EventTest, HandlesOfOneNameShareTheEvent) {
  Event first = Make("Global\\DataWrittenEvent", EventReset::kAuto);
  EXPECT_FALSE(first.already_existed());
  Result<Event> opened = Event::Open("Global\\DataWrittenEvent", folder_);
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(opened->already_existed());
  EXPECT_EQ(opened->reset_kind(), EventReset::kAuto);
  // Creating a held name opens it: kind and state of the call are ignored.
  Result<Event> again = Event::Create("Global\\DataWrittenEvent", EventReset::kManual, true, folder_);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->already_existed());
  EXPECT_EQ(again->reset_kind(), EventReset::kAuto);

  // A Set through one handle is seen through the second and used up for the third, so they share
  // one state.
  first.Set();
  EXPECT_EQ(opened->Wait(0), WaitResult::kSignaled);
  EXPECT_EQ(again->Wait(0), WaitResult::kTimeout);  // the one Set was taken
}

TEST_F(EventTest, InitialStateAndResetKinds) {
  struct Case {
    EventReset reset;
    bool initially_set;
    WaitResult first, second;
  } cases[] = {
      {EventReset::kAuto, false, WaitResult::kTimeout, WaitResult::kTimeout},
      {EventReset::kAuto, true, WaitResult::kSignaled, WaitResult::kTimeout},
      {EventReset::kManual, false, WaitResult::kTimeout, WaitResult::kTimeout},
      {EventReset::kManual, true, WaitResult::kSignaled, WaitResult::kSignaled},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string name = "Global\\E" + std::to_string(n++);
    Event event = Make(name.c_str(), c.reset, c.initially_set);
    // A zero timeout only looks. An auto-reset event that starts set gives its signal to the first
    // look and none to the second; a manual-reset one gives it to both.
    EXPECT_EQ(event.Wait(0), c.first) << name;
    EXPECT_EQ(event.Wait(0), c.second) << name;
    event.Set();
    event.Reset();
    EXPECT_EQ(event.Wait(0), WaitResult::kTimeout) << name;
  }
}

TEST_F(EventTest, LivesWhileAHandleHoldsIt) {
  EXPECT_EQ(Event::Open("Global\\Gone", folder_).error(), Error::kNotFound);
  {
    // Manual-reset and set, the opposite of the event made below, so any state that outlived the
    // handle would show up there.
    Event event = Make("Global\\Gone", EventReset::kManual);
    event.Set();
  }
  // The file is left, but nobody holds the event: it is gone, and a new one starts fresh.
  EXPECT_EQ(Event::Open("Global\\Gone", folder_).error(), Error::kNotFound);
  Event fresh = Make("Global\\Gone", EventReset::kAuto);
  EXPECT_FALSE(fresh.already_existed());
  EXPECT_EQ(fresh.reset_kind(), EventReset::kAuto);
  EXPECT_EQ(fresh.Wait(0), WaitResult::kTimeout);
}

TEST_F(EventTest, WaitTimesOutAfterItsTime) {
  Event event = Make("Global\\Quiet", EventReset::kAuto);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(event.Wait(30), WaitResult::kTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  start = std::chrono::steady_clock::now();
  // The same event may stand in the list twice; the wait still runs its full time.
  EXPECT_EQ(Event::WaitAny({&event, &event}, 30).result, WaitResult::kTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST_F(EventTest, HugeTimeoutsWaitWithoutOverflow) {
  Event event = Make("Global\\Late", EventReset::kAuto);
  std::thread setter([&] { event.Set(); });
  // The largest int64_t in milliseconds can be neither scaled to finer units nor added to the
  // current time without overflow. The setter may run before or after the wait begins, as the
  // event keeps its signal.
  EXPECT_EQ(event.Wait(std::numeric_limits<int64_t>::max()), WaitResult::kSignaled);
  setter.join();
  event.Set();
  // This value, about 9.2e15 ms, still fits when multiplied by 1000 but not by 1000000, so a
  // conversion to nanoseconds would overflow where one to microseconds does not.
  EXPECT_EQ(Event::WaitAny({&event}, std::numeric_limits<int64_t>::max() / 1000).result,
            WaitResult::kSignaled);
}

TEST_F(EventTest, WaitAnyRefusesEmptyNullAndTooLongLists) {
  // The event starts set, so a WaitAny that looked at it before checking the list would answer
  // kSignaled instead of kFailed.
  Event event = Make("Global\\One", EventReset::kAuto, true);
  EXPECT_EQ(Event::WaitAny({}, 0).result, WaitResult::kFailed);
  EXPECT_EQ(Event::WaitAny({&event, nullptr}, 0).result, WaitResult::kFailed);
  std::vector<const Event*> many(kMaxWaitObjects + 1, &event);
  EXPECT_EQ(Event::WaitAny(many, 0).result, WaitResult::kFailed);
  EXPECT_EQ(Event::Create("Global\\Bad", static_cast<EventReset>(0), false, folder_).error(),
            Error::kInvalidArgument);
}

TEST_F(EventTest, UnnamedEventsWaitBesideNamedOnes) {
  // The service's worker waits on two unnamed and two named events.
  Result<Event> stop = Event::CreateUnnamed(EventReset::kManual, false);
  Result<Event> relaunch = Event::CreateUnnamed(EventReset::kAuto, false);
  ASSERT_TRUE(stop.ok() && relaunch.ok());
  Event start = Make("Global\\HwSimStartEvent", EventReset::kAuto);
  Event halt = Make("Global\\HwSimStopEvent", EventReset::kAuto);
  relaunch->Set();
  EXPECT_EQ(Event::WaitAny({&*stop, &start, &halt, &*relaunch}, 0).index, 3u);
  stop->Set();
  halt.Set();
  // Index 0 and index 2 are both set and the lower one wins; halt's signal must not be used up by
  // a wait that reports stop.
  EXPECT_EQ(Event::WaitAny({&*stop, &start, &halt, &*relaunch}, 0).index, 0u);
  EXPECT_EQ(Event::WaitAny({&*stop, &start, &halt, &*relaunch}, 0).index, 0u);  // manual: stays
  stop->Reset();
  EXPECT_EQ(Event::WaitAny({&*stop, &start, &halt, &*relaunch}, 0).index, 2u);
}

// The cases that depend on how WaitAny sleeps run with both methods.
class WaitAnyTest : public EventTest, public ::testing::WithParamInterface<WaitAnyMethod> {
 protected:
  void SetUp() override {
    if (GetParam() == WaitAnyMethod::kFutexWaitv && kernel_method_ != GetParam()) {
      GTEST_SKIP() << "the kernel has no futex_waitv";
    }
    ForceWaitAnyMethodForTesting(GetParam());
  }
  // The choice is not part of the fixture object, so without this the tests that run later in the
  // same process would keep the forced method.
  void TearDown() override { ForceWaitAnyMethodForTesting(kernel_method_); }

  // Read while the fixture is constructed, before SetUp forces a method, so it holds the one to go
  // back to.
  const WaitAnyMethod kernel_method_ = CurrentWaitAnyMethod();
};

TEST_P(WaitAnyTest, TakesTheLowestSetIndexFirst) {
  Event a = Make("Global\\A", EventReset::kAuto);
  Event b = Make("Global\\B", EventReset::kAuto);
  Event c = Make("Global\\C", EventReset::kManual);
  c.Set();
  b.Set();
  // Events 1 and 2 are set, c before b, yet b is reported: the place in the list decides, not the
  // order of the Set calls. Taking b unsets it, so the next call reports c.
  WaitAnyResult r = Event::WaitAny({&a, &b, &c}, 0);
  EXPECT_EQ(r.result, WaitResult::kSignaled);
  EXPECT_EQ(r.index, 1u);
  EXPECT_EQ(Event::WaitAny({&a, &b, &c}, 0).index, 2u);
  EXPECT_EQ(Event::WaitAny({&a, &b, &c}, 0).index, 2u);  // manual-reset is not taken
  c.Reset();
  EXPECT_EQ(Event::WaitAny({&a, &b, &c}, 0).result, WaitResult::kTimeout);
}

TEST_P(WaitAnyTest, WakesForALaterSetOfAnyEvent) {
  Event a = Make("Global\\A", EventReset::kAuto);
  Event b = Make("Global\\B", EventReset::kAuto);
  Event c = Make("Global\\C", EventReset::kAuto);
  for (size_t which = 0; which < 3; ++which) {
    std::atomic<int> got{-1};
    std::thread waiter([&] {
      WaitAnyResult r = Event::WaitAny({&a, &b, &c}, kBoundMs);
      got = r.result == WaitResult::kSignaled ? static_cast<int>(r.index) : -2;
    });
    const Event* events[] = {&a, &b, &c};
    // This may come before the waiter sleeps or after; the signal stays until it is taken. Each
    // round takes its own signal and leaves all three events unset for the next.
    events[which]->Set();
    waiter.join();
    EXPECT_EQ(got.load(), static_cast<int>(which));
  }
}

TEST_P(WaitAnyTest, AWakeUpMeantForAnotherWaiterIsHandedOn) {
  // W1 waits for a or b, W2 for b, both asleep, W1 first in b's queue. b's wake-up goes to
  // W1; when W1 runs only after a is set too, it takes a, and W2 must still get b. W1 runs
  // at the lowest priority on the test's one processor, so it mostly runs late.
  Event a = Make("Global\\A", EventReset::kAuto);
  Event b = Make("Global\\B", EventReset::kAuto);
  cpu_set_t all, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  // Set before the threads start, because a new thread inherits its creator's processor mask.
  sched_setaffinity(0, sizeof(one), &one);
  // A destructor puts the old mask back on the early returns of ASSERT too; otherwise later tests
  // in this process would stay on one processor.
  struct RestoreAffinity {
    cpu_set_t* set;
    ~RestoreAffinity() { sched_setaffinity(0, sizeof(*set), set); }
  } restore{&all};
  int late = 0;
  for (int round = 0; round < 20; ++round) {
    std::atomic<pid_t> tid1{0}, tid2{0};
    std::atomic<bool> w2_done{false};
    WaitAnyResult r1;
    WaitResult r2 = WaitResult::kFailed;
    std::thread w1([&] {
      // On Linux a thread id here changes the nice value of that one thread, not of the whole
      // process.
      setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
      tid1 = gettid();
      r1 = Event::WaitAny({&a, &b}, kBoundMs);
    });
    // W2 may start only once W1 sleeps; that is what puts W1 first in b's queue.
    ASSERT_TRUE(WaitUntil([&] { return tid1 != 0 && Sleeping(tid1); }, kBoundMs));
    std::thread w2([&] {
      tid2 = gettid();
      r2 = b.Wait(kBoundMs);
      w2_done = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return tid2 != 0 && Sleeping(tid2); }, kBoundMs));
    // b first, so that its wake-up goes to W1, then a before W1 has run. W1 then finds index 0 set
    // and takes a, leaving b's signal for W2.
    b.Set();
    a.Set();
    w1.join();
    ASSERT_EQ(r1.result, WaitResult::kSignaled) << round;
    if (r1.index == 1) b.Set();  // W1 ran early and took b: a stays set, W2 needs another b
    late += r1.index == 0;
    // Without the hand-on W2 would sleep until its own timeout.
    bool handed_on = WaitUntil([&] { return w2_done.load(); }, kBoundMs / 4);
    w2.join();
    // The wait above is a quarter of W2's own timeout, 2500 of 10000 ms, so a W2 that merely timed
    // out is not taken for one that was woken.
    ASSERT_TRUE(handed_on) << round;
    ASSERT_EQ(r2, WaitResult::kSignaled) << round;
    // When W1 took b, a is still set and would end the next round's wait before W1 sleeps.
    a.Reset();
  }
  RecordProperty("rounds_where_w1_took_a", late);
}

TEST_P(WaitAnyTest, AcrossProcesses) {
  Event a = Make("Global\\StartCaptureEvent", EventReset::kAuto);
  Event b = Make("Global\\CaptureSuccessEvent", EventReset::kAuto);
  Event c = Make("Global\\CaptureFailedEvent", EventReset::kAuto);
  Event ready = Make("Global\\Ready", EventReset::kAuto);
  Child child([&] {
    RuntimeFolder folder = RuntimeFolder::At(folder_.path());
    Result<Event> x = Event::Open("Global\\StartCaptureEvent", folder);
    Result<Event> y = Event::Open("Global\\CaptureSuccessEvent", folder);
    Result<Event> z = Event::Open("Global\\CaptureFailedEvent", folder);
    if (!x || !y || !z) return 50;
    ready.Set();
    WaitAnyResult r = Event::WaitAny({&*x, &*y, &*z}, kBoundMs);
    return r.result == WaitResult::kSignaled ? static_cast<int>(r.index) : 60;
  });
  // Once ready is signaled the child holds all three events open. Whether it already sleeps does
  // not matter, as c keeps its signal.
  ASSERT_EQ(ready.Wait(kBoundMs), WaitResult::kSignaled);
  c.Set();
  EXPECT_EQ(child.Wait(kBoundMs), 2);
  EXPECT_EQ(c.Wait(0), WaitResult::kTimeout);  // the child took it
}

INSTANTIATE_TEST_SUITE_P(Methods, WaitAnyTest,
                         ::testing::Values(WaitAnyMethod::kFutexWaitv, WaitAnyMethod::kPolling),
                         [](const auto& param_info) {
                           return param_info.param == WaitAnyMethod::kFutexWaitv ? "FutexWaitv"
                                                                           : "Polling";
                         });

TEST_F(EventTest, AutoResetSetReleasesExactlyOneWaitingThread) {
  Event event = Make("Global\\One", EventReset::kAuto);
  constexpr int kWaiters = 4;
  std::atomic<int> started{0}, signaled{0}, timed_out{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      ++started;
      (event.Wait(1000) == WaitResult::kSignaled ? signaled : timed_out)++;
    });
  }
  ASSERT_TRUE(WaitUntil([&] { return started == kWaiters; }, kBoundMs));
  event.Set();
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(signaled.load(), 1);
  EXPECT_EQ(timed_out.load(), kWaiters - 1);
}

TEST_F(EventTest, AutoResetSetReleasesExactlyOneWaitingProcess) {
  Event event = Make("Global\\DataReceivedEvent", EventReset::kAuto);
  constexpr int kChildren = 3;
  // Made before the forks so that each child inherits its own. One shared auto-reset event would
  // not do: two Sets before a wait count as one.
  std::vector<Event> ready;
  for (int i = 0; i < kChildren; ++i) {
    Result<Event> e = Event::CreateUnnamed(EventReset::kAuto, false);
    ASSERT_TRUE(e.ok());
    ready.push_back(std::move(*e));
  }
  std::vector<std::unique_ptr<Child>> children;
  for (int i = 0; i < kChildren; ++i) {
    children.push_back(std::make_unique<Child>([&, i] {
      Result<Event> mine = Event::Open("Global\\DataReceivedEvent", RuntimeFolder::At(folder_.path()));
      if (!mine) return 50;
      ready[i].Set();
      return mine->Wait(1000) == WaitResult::kSignaled ? 1 : 0;
    }));
  }
  for (const Event& e : ready) ASSERT_EQ(e.Wait(kBoundMs), WaitResult::kSignaled);
  event.Set();
  int released = 0;
  // A child adds 1 when released, 0 when it timed out and 50 when it could not open the event.
  for (auto& child : children) released += child->Wait(kBoundMs);
  EXPECT_EQ(released, 1);
}

TEST_F(EventTest, ManualResetSetReleasesEveryWaiter) {
  Event event = Make("Global\\All", EventReset::kManual);
  std::atomic<int> signaled{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (event.Wait(kBoundMs) == WaitResult::kSignaled) ++signaled;
    });
  }
  event.Set();
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(signaled.load(), 4);
}

TEST_F(EventTest, ManualResetSetReleasesAWaiterEvenWhenResetFollowsAtOnce) {
  Event event = Make("Global\\Pulse", EventReset::kManual);
  std::atomic<pid_t> tid{0};
  WaitResult got = WaitResult::kFailed;
  std::thread waiter([&] {
    tid = gettid();
    got = event.Wait(kBoundMs);
  });
  // The waiter must be asleep first: one that arrives after the Reset finds the event unset and
  // waits out its time.
  ASSERT_TRUE(WaitUntil([&] { return tid != 0 && Sleeping(tid); }, kBoundMs));
  event.Set();
  // The waiter may run only after this, when the event is unset again. A wait that trusted that
  // state alone would go back to sleep and miss the Set.
  event.Reset();
  waiter.join();
  EXPECT_EQ(got, WaitResult::kSignaled);
  EXPECT_EQ(event.Wait(0), WaitResult::kTimeout);
}

TEST_F(EventTest, FrameHandshakeBetweenProcesses) {
  // Service writes, consumer answers: 200 rounds, none lost and none extra.
  Event written = Make("Global\\DataWrittenEvent", EventReset::kAuto);
  Event received = Make("Global\\DataReceivedEvent", EventReset::kAuto);
  constexpr int kRounds = 200;
  Child consumer([&] {
    RuntimeFolder folder = RuntimeFolder::At(folder_.path());
    Result<Event> w = Event::Open("Global\\DataWrittenEvent", folder);
    Result<Event> r = Event::Open("Global\\DataReceivedEvent", folder);
    if (!w || !r) return 50;
    for (int i = 0; i < kRounds; ++i) {
      if (w->Wait(kBoundMs) != WaitResult::kSignaled) return 60;
      r->Set();
    }
    return 0;
  });
  for (int i = 0; i < kRounds; ++i) {
    // The next Set waits for the answer to the last one. Without that, two Sets could fall
    // together into one signal and the consumer would come up short of its 200 rounds.
    written.Set();
    ASSERT_EQ(received.Wait(kBoundMs), WaitResult::kSignaled) << i;
  }
  EXPECT_EQ(consumer.Wait(kBoundMs), 0);
  EXPECT_EQ(received.Wait(0), WaitResult::kTimeout);
}

TEST_F(EventTest, UnnamedEventIsSharedWithAForkedChild) {
  Result<Event> stop = Event::CreateUnnamed(EventReset::kManual, false);
  ASSERT_TRUE(stop.ok());
  // The child uses the handle it inherited. The parent's Set comes after the fork, so it arrives
  // because the event's memory is shared, not copied on write.
  Child child([&] { return stop->Wait(kBoundMs) == WaitResult::kSignaled ? 0 : 1; });
  stop->Set();
  EXPECT_EQ(child.Wait(kBoundMs), 0);
}

}  // namespace
}  // namespace vantra::ipc
