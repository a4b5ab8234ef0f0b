/*
 * Drives TimeMeter's named timers and the RollingStats window with a clock that moves only by
 * hand, so the expected texts can hold exact milliseconds. The fixture installs the fake clock
 * before each of its tests and clears it afterwards. A test advances time between start, mark and
 * stop, then compares the report. Timers are reached by name through static calls, so each fixture
 * test uses names of its own and removes them at the end.
 */
#include "TimeMeter.h"

#include <atomic>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

using qvlite::RollingStats;
using qvlite::TimeMeter;

namespace {

std::atomic<int64_t> g_now_ns{0};
int64_t fakeNow() { return g_now_ns.load(); }
// The clock counts nanoseconds: 5 ms adds 5,000,000.
void advanceMs(int64_t ms) { g_now_ns += ms * 1000000; }

class TimeMeterTest : public testing::Test {
 protected:
  void SetUp() override {
    g_now_ns = 1'000'000'000;
    TimeMeter::setClock(&fakeNow);
  }
  void TearDown() override { TimeMeter::setClock(nullptr); }
};

}  // namespace

TEST(RollingStats, WindowKeepsLastSamplesExtremesKeepAll) {
  RollingStats stats(3);
  for (double s : {10.0, 20.0, 30.0, 40.0}) stats.add(s);
  // The window holds 20, 30 and 40, so the average is 90 / 3; the 10 has left it but still sets
  // the minimum.
  EXPECT_DOUBLE_EQ(30.0, stats.average());
  EXPECT_DOUBLE_EQ(10.0, stats.minimum());
  EXPECT_DOUBLE_EQ(40.0, stats.maximum());
  EXPECT_EQ(3u, stats.count());
}

TEST_F(TimeMeterTest, SkippedStopsAddNoSampleUntilTheSkipCountIsReached) {
  TimeMeter::init("skip30", 30, 300);
  for (int i = 0; i < 30; ++i) {
    TimeMeter::start("skip30");
    advanceMs(5);
    TimeMeter::stop("skip30");
    EXPECT_EQ("", TimeMeter::report("skip30")) << "stop " << i + 1;
  }
  // This 31st round is the first to be sampled. Its 7 ms differs from the earlier 5 ms, so a
  // skipped stop that leaked into the statistics would show in avg or min.
  TimeMeter::start("skip30");
  advanceMs(7);
  TimeMeter::stop("skip30");
  EXPECT_EQ("[skip30]: \n\t[total] 7.00, avg:7.00, min:7.00, max:7.00", TimeMeter::report("skip30"));
  TimeMeter::remove("skip30");
}

TEST_F(TimeMeterTest, StagesAreReportedInNameOrderWithTheirLastValue) {
  TimeMeter::init("stages", 0, 300);
  TimeMeter::start("stages");
  // Each stage lasts from the previous mark, or from start, to its own mark: 2 + 3 + 1 gives the
  // total of 6.
  advanceMs(2);
  TimeMeter::mark("stages", "sleep");
  advanceMs(3);
  TimeMeter::mark("stages", "track");
  advanceMs(1);
  TimeMeter::mark("stages", "imglogging");
  TimeMeter::stop("stages");
  EXPECT_EQ(
      "[stages]: \n\t[total] 6.00, avg:6.00, min:6.00, max:6.00"
      "\n\t[imglogging] 1.00, avg:1.00, min:1.00, max:1.00"
      "\n\t[sleep] 2.00, avg:2.00, min:2.00, max:2.00"
      "\n\t[track] 3.00, avg:3.00, min:3.00, max:3.00",
      TimeMeter::report("stages"));
  TimeMeter::remove("stages");
}

TEST_F(TimeMeterTest, DuplicateInitNamesTheKeyAndKeepsTheEntry) {
  TimeMeter::init("dup", 0, 10);
  try {
    TimeMeter::init("dup", 5, 5);
    FAIL() << "duplicate init accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("TimeMeter::init duplicated key (name=dup)", e.what());
  }
  TimeMeter::start("dup");
  advanceMs(1);
  TimeMeter::stop("dup");  // skip 0 still in force: the first stop counts
  EXPECT_NE("", TimeMeter::report("dup"));
  TimeMeter::remove("dup");
}

TEST_F(TimeMeterTest, UnregisteredNamesAreCreatedOnUseAndRemoveIsHarmless) {
  TimeMeter::remove("never-registered");
  TimeMeter::start("implicit");
  advanceMs(4);
  TimeMeter::stop("implicit");  // skip 0: measured at once
  EXPECT_EQ("[implicit]: \n\t[total] 4.00, avg:4.00, min:4.00, max:4.00", TimeMeter::report("implicit"));
  TimeMeter::remove("implicit");
  EXPECT_EQ("", TimeMeter::report("implicit"));  // a fresh entry again
  TimeMeter::remove("implicit");
}

TEST_F(TimeMeterTest, StageWithoutSampleReportsZeros) {
  TimeMeter::init("late-stage", 1, 10);
  TimeMeter::start("late-stage");
  TimeMeter::mark("late-stage", "work");  // still inside the skipped interval
  advanceMs(3);
  TimeMeter::stop("late-stage");
  TimeMeter::start("late-stage");
  advanceMs(2);
  TimeMeter::stop("late-stage");
  EXPECT_EQ("[late-stage]: \n\t[total] 2.00, avg:2.00, min:2.00, max:2.00\n\t[work] 0.00, avg:0.00, min:0.00, max:0.00",
            TimeMeter::report("late-stage"));
  TimeMeter::remove("late-stage");
}
