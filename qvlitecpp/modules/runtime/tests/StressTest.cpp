// Session life cycles under load: Release never hangs, whatever the worker is doing.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ConfigFixture.h"
#include "vantraplus.h"

using vantra_test::ConfigFixture;

namespace {
constexpr auto kBound = std::chrono::seconds(120);
// ThreadSanitizer sees an overlap in a few rounds; AddressSanitizer needs it to happen.
#if defined(__SANITIZE_THREAD__)
constexpr int kStaticTrackRounds = 20;
#else
constexpr int kStaticTrackRounds = 300;
#endif

size_t mappingCount() {
  std::ifstream maps("/proc/self/maps");
  size_t lines = 0;
  for (std::string line; std::getline(maps, line);) ++lines;
  return lines;
}

size_t threadCount() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                           std::filesystem::directory_iterator()));
}

// One session's whole life: Init, a few frames pushed and rendered, Release.
bool sessionCycle(const std::string& config) {
  std::vector<uint8_t> pixels(64 * 48 * 3 / 2, 7);
  std::vector<uint8_t> out_pixels(32 * 24 * 3 / 2);
  TrackerImage frame{0, 0, 3, 64, 72, 1, 64, pixels.data()};
  TrackerImage out{0, 0, 3, 32, 36, 1, 32, out_pixels.data()};
  int64_t h = -1;
  if (HumanTracker_Init(&h, config.c_str()) != 0) return false;
  bool ok = true;
  for (int i = 0; i < 4; ++i) {
    frame.frame_index = i;
    ok = ok && HumanTracker_Push(h, &frame) == 0 && HumanTracker_AutoFrame(h, "PEOPLE6VERT", &out) == 0;
  }
  return HumanTracker_Release(&h) == 0 && ok;
}
}  // namespace

TEST(SessionStress, InitReleaseCyclesAndAPushBurstFinish) {
  ConfigFixture cfg("stress");
  const std::string path = cfg.write();
  auto run = std::async(std::launch::async, [&] {
    // Every Init loads the head model, so cycles cost seconds under the sanitizers; the
    // worker's own test runs a thousand start-stop cycles without a model.
    for (int i = 0; i < 20; ++i) {
      int64_t h = -1;
      if (HumanTracker_Init(&h, path.c_str()) != 0) return i;
      if (HumanTracker_Release(&h) != 0 || h != -1) return i;
    }
    int64_t h = -1;
    if (HumanTracker_Init(&h, path.c_str()) != 0) return -2;
    std::vector<uint8_t> pixels(64 * 48 * 3 / 2, 7);
    std::vector<uint8_t> out_pixels(32 * 24 * 3 / 2);
    TrackerImage frame{0, 0, 3, 64, 72, 1, 64, pixels.data()};
    TrackerImage out{0, 0, 3, 32, 36, 1, 32, out_pixels.data()};
    for (int i = 0; i < 300; ++i) {
      frame.frame_index = i;
      if (HumanTracker_Push(h, &frame) != 0) return -3;
      if (i % 5 == 0 && HumanTracker_AutoFrame(h, "PEOPLE6VERT", &out) != 0) return -4;
      if (i % 50 == 0) HumanTracker_Reset(h);
      // Settings change while the tracking thread reads them.
      if (i % 10 == 0 && HumanTracker_SetAttr(h, "QVLITE::print_fps_log", i % 20 ? "1" : "0") != 0) return -6;
      if (i % 10 == 5 && HumanTracker_SetAttr(h, "QVLITE::head_detection_fps", i % 20 > 10 ? "10" : "30") != 0)
        return -7;
    }
    if (HumanTracker_Release(&h) != 0) return -5;
    return 20;
  });
  ASSERT_EQ(std::future_status::ready, run.wait_for(kBound)) << "a session did not come back";
  EXPECT_EQ(20, run.get());
}

// Init/Release cycles leave no thread behind and the process's mappings do not pile up (a
// sanitizer build ends a process whose mappings reach the system's limit). ASan's quarantine
// keeps freed large blocks mapped for a while (about one mapping every other cycle here),
// hence the slack of less than one mapping per cycle; a thread stack or a mapping leaked by
// every session is more than that.
TEST(SessionStress, InitReleaseCyclesKeepThreadsAndMappingsBounded) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer build: cycles take seconds each; the mapping bound is checked without it";
#endif
  ConfigFixture cfg("cycles");
  const std::string path = cfg.write();
  constexpr size_t kCycles = 40;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sessionCycle(path));
  const size_t threads = threadCount();
  const size_t mappings = mappingCount();
  for (size_t i = 0; i < kCycles; ++i) ASSERT_TRUE(sessionCycle(path)) << "cycle " << i;
  EXPECT_EQ(threads, threadCount());
  EXPECT_LT(mappingCount(), mappings + kCycles) << "from " << mappings;
}

// The static tracking call on a session that has its own tracking thread: the two take turns
// (under ASan, an overlap shows as a double free of the detector's input).
TEST(SessionStress, StaticTrackTakesTurnsWithTheSessionsWorker) {
  ConfigFixture cfg("static_track");
  const std::string path = cfg.write();
  int64_t h = -1;
  ASSERT_EQ(0, HumanTracker_Init(&h, path.c_str()));
  std::vector<uint8_t> pixels(320 * 180 * 3 / 2);
  TrackerImage frame{0, 0, 3, 320, 270, 1, 320, pixels.data()};
  for (int i = 0; i < kStaticTrackRounds; ++i) {
    pixels[static_cast<size_t>(i) % pixels.size()] = static_cast<uint8_t>(i);
    frame.frame_index = i;
    ASSERT_EQ(0, HumanTracker_Push(h, &frame));
    HumanTrackerBox* boxes = nullptr;
    int32_t count = 0;
    ASSERT_EQ(0, HumanTracker_static_Track(h, &frame, &boxes, &count)) << "frame " << i;
    HumanTracker_FreeBoxes(&boxes, &count);
  }
  EXPECT_EQ(0, HumanTracker_Release(&h));
}

// Opens a session, keeps its tracking thread busy and exits without releasing it.
[[noreturn]] void exitWithAnOpenSession(const std::string& config) {
  int64_t h = -1;
  if (HumanTracker_Init(&h, config.c_str()) != 0) std::exit(3);
  std::vector<uint8_t> pixels(320 * 180 * 3 / 2, 7);
  TrackerImage frame{0, 0, 3, 320, 270, 1, 320, pixels.data()};
  for (int i = 0; i < 20; ++i) {
    frame.frame_index = i;
    HumanTracker_Push(h, &frame);
  }
  std::exit(0);
}

// A program that exits with a session still open ends cleanly: no sanitizer report, exit
// code 0.
TEST(SessionStress, ExitWithAnOpenSessionIsClean) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ConfigFixture cfg("exit");
  const std::string path = cfg.write();
  EXPECT_EXIT(exitWithAnOpenSession(path), testing::ExitedWithCode(0), "");
}
