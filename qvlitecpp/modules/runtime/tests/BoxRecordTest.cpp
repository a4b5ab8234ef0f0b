/*
 * Checks the conversion between float tracks and the integer box records handed to callers, in
 * both directions and at the limits of the unsigned fields.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "HumanTrackerSession.h"

using namespace qvlite;

TEST(BoxRecords, TrackToBoxAndBackKeepsIdBoxAndScore) {
  TrackedBox track({10.7f, 20.2f, 110.9f, 220.5f, 0.75f}, 9, kTrackedBoxTracked);
  const HumanTrackerBox box = toHumanTrackerBox(track, (int64_t{1} << 33) + 3, 77);
  EXPECT_EQ(3, box.handle);  // the handle's low 32 bits
  EXPECT_EQ(77, box.frame_index);
  EXPECT_EQ(9, box.id);
  EXPECT_EQ(9, box.track_id);
  EXPECT_FLOAT_EQ(0.75f, box.score);
  EXPECT_FLOAT_EQ(0.75f, box.track_score);
  EXPECT_EQ(kTrackedBoxTracked, box.state);
  EXPECT_EQ(10u, box.left);
  EXPECT_EQ(20u, box.top);
  EXPECT_EQ(100u, box.width);  // 100.2 truncated
  EXPECT_EQ(200u, box.height);
  EXPECT_EQ(0, box.reserved1 | box.reserved2 | box.reserved3);

  const TrackedBox back = fromHumanTrackerBox(box);
  EXPECT_EQ(9, back.id);
  EXPECT_EQ(kTrackedBoxGiven, back.state);
  // The fractions went when the box was made, so the far edges come back as whole sums: 10 + 100 =
  // 110, not 110.9.
  EXPECT_FLOAT_EQ(10.f, back.x1);
  EXPECT_FLOAT_EQ(20.f, back.y1);
  EXPECT_FLOAT_EQ(110.f, back.x2);
  EXPECT_FLOAT_EQ(220.f, back.y2);
  EXPECT_FLOAT_EQ(0.75f, back.score);
}

TEST(BoxRecords, OutOfRangeCoordinatesAreClampedNotWrapped) {
  struct Case {
    float x1, x2;
    uint32_t left, width;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Width is x2 - x1 before any clamping: -5.5 to 10 gives left 0 and width 15 (from 15.5). A
  // reversed box gives width 0, NaN gives 0, and values beyond 32 bits stop at 4294967295.
  for (const Case& c : {Case{-5.5f, 10.f, 0u, 15u}, Case{30.f, 20.f, 30u, 0u}, Case{nan, 4.f, 0u, 0u},
                        Case{1e12f, 2e12f, 4294967295u, 4294967295u}}) {
    TrackedBox track({c.x1, 0.f, c.x2, 1.f, 0.5f}, 1);
    const HumanTrackerBox box = toHumanTrackerBox(track, 0, 0);
    EXPECT_EQ(c.left, box.left) << c.x1;
    EXPECT_EQ(c.width, box.width) << c.x1 << ".." << c.x2;
  }
  // 4294967295 + 2 wraps to 1, which is the x2 expected below.
  HumanTrackerBox wrap{};
  wrap.left = 4294967295u;
  wrap.width = 2;  // the sum is taken in unsigned 32 bits
  EXPECT_FLOAT_EQ(1.f, fromHumanTrackerBox(wrap).x2);
}
