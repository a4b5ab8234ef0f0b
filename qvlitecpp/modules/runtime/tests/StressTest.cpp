// Session life cycles under load: Release never hangs, whatever the worker is doing.
#include <chrono>
#include <future>
#include <vector>

#include <gtest/gtest.h>

#include "ConfigFixture.h"
#include "vantraplus.h"

using vantra_test::ConfigFixture;

namespace {
constexpr auto kBound = std::chrono::seconds(120);
}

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
    for (int i = 0; i < 200; ++i) {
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
