/*
 * Checks how crops are kept steady over time: the movement detector, the overlap measures, and the
 * crops for a group and for one person. Each crop function receives its previous state and the
 * current time, so the helpers call it once per 40 ms frame and then advance the fake clock. The
 * tests first run until a state reports that it has settled, then change the boxes and check how
 * long the old crop is held. Loops are bounded by frames or fake time, so a state that never
 * settles fails the test instead of hanging it.
 */
#include "CropSmoothing.h"
#include "FramingTestSupport.h"

#include <gtest/gtest.h>

namespace af::test {
namespace {

constexpr int kW = 1280;
constexpr int kH = 720;
constexpr int kFrameMs = 40;

class Movement : public FramingTest {
protected:
    // Feeds one frame; returns whether the detector reports movement afterwards.
    bool feed(MovementDetector& d, float cx, float cy, int w = 100, int h = 100) {
        // The sample is stored before moving() is read, so the answer already includes this frame.
        d.update(cx, cy, w, h, kW, kH, nowNs());
        const bool moving = d.moving();
        advanceMs(kFrameMs);
        return moving;
    }
};

TEST_F(Movement, ReportsStillnessOnlyAfterItsWindow) {
    MovementDetector d(2.0f);
    EXPECT_TRUE(feed(d, 640, 360));
    // The state goes from 0 with a single sample to 1 while the window fills and 2 once it is
    // covered. In states 0 and 1 the detector reports movement, since stillness is not yet proven.
    EXPECT_EQ(d.state(), 0);  // one sample
    const int64_t started = nowNs();
    EXPECT_TRUE(feed(d, 640, 360));
    EXPECT_EQ(d.state(), 1);
    while (nowNs() - started <= 2000 * 1'000'000LL) EXPECT_TRUE(feed(d, 640, 360));
    EXPECT_FALSE(feed(d, 640, 360));
    EXPECT_EQ(d.state(), 2);
    // The frame diagonal is about 1469 px, so the limit is near 147 px. This shift is about 22 px,
    // while the next sample lies 300 px from the first ones.
    EXPECT_FALSE(feed(d, 660, 370));        // a small shift is not movement
    EXPECT_TRUE(feed(d, 940, 360));         // a centre spread above 0.1 of the diagonal is
    d.reset();
    EXPECT_EQ(d.state(), 0);
    // With no samples at all the answer is movement again, as at the start.
    EXPECT_TRUE(d.moving());
}

TEST_F(Movement, AreaSpreadCountsAndNonPositiveWindowsUseTheTunable) {
    MovementDetector d(1.0f);
    // Forty frames span 1.6 s, more than the 1 s window.
    for (int i = 0; i < 40; ++i) feed(d, 640, 360);
    ASSERT_FALSE(d.moving());
    // The centre stays put while the area grows from 10,000 to 500,000 px, so only the area can
    // trigger this.
    EXPECT_TRUE(feed(d, 640, 360, 1000, 500));

    // A global tunable, so it must be put back after the test; the base fixture does that in
    // TearDown().
    kMovingSeconds = 3.0f;
    MovementDetector fallback(0.0f);
    for (int i = 0; i < 70; ++i) EXPECT_TRUE(feed(fallback, 640, 360)) << i;  // 2.8 s: still collecting
    // These frames bring the samples to a span of 3.16 s, past the 3 s window.
    for (int i = 0; i < 10; ++i) feed(fallback, 640, 360);
    EXPECT_FALSE(fallback.moving());
}

TEST(Overlap, BoxAndSizeIoUCountPixelsInclusively) {
    EXPECT_FLOAT_EQ(boxIoU({0, 0, 9, 9}, {0, 0, 9, 9}), 1.0f);
    EXPECT_FLOAT_EQ(boxIoU({0, 0, 9, 9}, {10, 0, 19, 9}), 0.0f);
    // Edges are inclusive, so 0 to 9 is 10 px wide and each box has 100 pixels. Columns 5 to 9
    // overlap: 5 * 10 = 50 shared out of 100 + 100 - 50 = 150.
    EXPECT_FLOAT_EQ(boxIoU({0, 0, 9, 9}, {5, 0, 14, 9}), 50.0f / 150.0f);
    // Only the sizes are compared, so equal boxes far apart still give 1.
    EXPECT_FLOAT_EQ(sizeIoU({0, 0, 9, 9}, {100, 50, 109, 59}), 1.0f);
    EXPECT_FLOAT_EQ(sizeIoU({0, 0, 9, 9}, {0, 0, 19, 9}), 100.0f / 200.0f);
}

class GroupCrop : public FramingTest {
protected:
    // The caller owns the state and must pass the same one for successive frames, because the held
    // crop and its timers live there.
    CropRect step(GroupCropState& state, std::vector<BoxF> boxes) {
        const CropRect c = groupCrop(kW, kH, kW, kH, boxes, state, nowNs());
        advanceMs(kFrameMs);
        return c;
    }
};

TEST_F(GroupCrop, StartsWithTheWholeFrameThenSettlesAndHolds) {
    GroupCropState state;
    const std::vector<BoxF> two{{300, 200, 360, 260}, {800, 220, 860, 280}};
    const CropRect first = step(state, two);
    // The start-up crop of the destination aspect is one pixel short: kept as it always was.
    EXPECT_EQ(first.width(), 1279);
    EXPECT_EQ(first.height(), 720);
    int frames = 1;
    while (!state.initialised()) {
        step(state, two);
        // Fails the test after 100 frames in case the state never initialises.
        ASSERT_LT(++frames, 100);
    }
    // step() has already advanced the clock, so one frame is taken off to get the time at which
    // the state was initialised.
    const int64_t initialised_at = nowNs() - kFrameMs * 1'000'000LL;
    CropRect c;
    while (!state.settled()) {
        c = step(state, two);
        ASSERT_LT(++frames, 400);
    }
    EXPECT_GT(nowNs() - initialised_at, 1000 * 1'000'000LL);
    // The settled crop holds every head (its centre may still be gliding) at the destination aspect.
    EXPECT_LE(c.x1, 300);
    EXPECT_GE(c.x2, 860);
    // The heads span 300 to 860, which is 560 px, and 90 px on either side makes at least 740.
    EXPECT_GE(c.width(), 560 + 2 * 90);
    EXPECT_NEAR(static_cast<double>(c.width()) / c.height(), 16.0 / 9.0, 0.01);
    const CropRect held = step(state, two);
    for (int i = 0; i < 200; ++i) {
        const CropRect now = step(state, two);
        ASSERT_EQ(now.x1, held.x1);
        ASSERT_EQ(now.y1, held.y1);
        ASSERT_EQ(now.width(), held.width());
    }
}

TEST_F(GroupCrop, KeepsASettledCropForFiveSecondsAfterPeopleStopFitting) {
    GroupCropState state;
    const std::vector<BoxF> left{{200, 200, 260, 260}};
    for (int i = 0; i < 400 && !state.settled(); ++i) step(state, left);
    ASSERT_TRUE(state.settled());
    const CropRect held = step(state, left);
    const std::vector<BoxF> right{{1100, 300, 1160, 360}};
    const int64_t moved_at = nowNs();
    // Stops at 4.9 s, just short of the hold time, so the crop must not change in any of these
    // frames.
    while (nowNs() - moved_at < 4900 * 1'000'000LL) {
        const CropRect c = step(state, right);
        ASSERT_EQ(c.x1, held.x1);
        ASSERT_EQ(c.width(), held.width());
    }
    bool reframed = false;
    // Allows another 4 s for the hold to run out and the crop to start moving.
    for (int i = 0; i < 100 && !reframed; ++i) reframed = step(state, right).x1 != held.x1;
    EXPECT_TRUE(reframed);
}

TEST_F(GroupCrop, KeepsASettledCropLongerWhileAnyoneMoves) {
    GroupCropState state;
    const std::vector<BoxF> left{{200, 200, 260, 260}};
    for (int i = 0; i < 400 && !state.settled(); ++i) step(state, left);
    ASSERT_TRUE(state.settled());
    const CropRect held = step(state, left);
    // The person is outside the crop and keeps moving: no re-frame, also after 5 s.
    const std::vector<BoxF> up{{1100, 100, 1160, 160}}, down{{1100, 400, 1160, 460}};
    const int64_t moved_at = nowNs();
    for (int i = 0; nowNs() - moved_at < 9000 * 1'000'000LL; ++i) {
        // The head jumps 300 px up or down on each frame, so it never counts as still.
        const CropRect c = step(state, i % 2 ? up : down);
        ASSERT_EQ(c.x1, held.x1);
        ASSERT_EQ(c.width(), held.width());
    }
    // Standing still, the person is re-framed once the movement window has passed.
    const int64_t still_at = nowNs();
    bool reframed = false;
    while (!reframed && nowNs() - still_at < 8000 * 1'000'000LL) reframed = step(state, down).x1 != held.x1;
    EXPECT_TRUE(reframed);
    // Bounds the re-framing from below: it must not come within the first 4 s of standing still.
    EXPECT_GT(nowNs() - still_at, 4000 * 1'000'000LL);
}

TEST_F(GroupCrop, NoBoxesMeansTheWholeFrame) {
    GroupCropState state;
    for (int i = 0; i < 200; ++i) {
        const CropRect c = step(state, {});
        ASSERT_GE(c.x1, 0);
        ASSERT_GE(c.y1, 0);
        ASSERT_LE(c.x2, kW);
        ASSERT_LE(c.y2, kH);
        // One pixel less than the frame is accepted because the start-up crop is 1279 px wide.
        ASSERT_GE(c.width(), kW - 1);
    }
}

class PersonCrop : public FramingTest {
protected:
    // One drawn frame: the crop is stored as drawn, as the composition does.
    CropRect draw(PersonCropState& state, const BoxF& headBox, bool present, bool single, int dst_w, int dst_h) {
        const CropRect c = personCrop(kW, kH, dst_w, dst_h, headBox, state, present, single, nowNs());
        // The next call starts from the crop stored here; without it the state would not know what
        // was last shown.
        state.setLastDrawn({float(c.x1), float(c.y1), float(c.x2), float(c.y2)});
        advanceMs(kFrameMs);
        return c;
    }
};

TEST_F(PersonCrop, SinglePersonGetsAtLeastTheMinimumResolutionWithTheHeadHigh) {
    struct Case {
        BoxF head;
        const char* what;
    };
    for (const Case& c : {Case{{610, 200, 670, 260}, "centre"}, Case{{610, 5, 670, 65}, "top edge"},
                          Case{{1210, 300, 1270, 360}, "right edge"}}) {
        PersonCropState state;
        const CropRect crop = draw(state, c.head, true, true, kW, kH);
        // 960 x 540 is three quarters of the frame in each direction and remains the minimum even
        // near an edge, where the crop has to be shifted inside the frame.
        EXPECT_GE(crop.width(), 960) << c.what;
        EXPECT_GE(crop.height(), 540) << c.what;
        EXPECT_GE(crop.x1, 0) << c.what;
        EXPECT_GE(crop.y1, 0) << c.what;
        EXPECT_LE(crop.x2, kW) << c.what;
        EXPECT_LE(crop.y2, kH) << c.what;
        EXPECT_NEAR(static_cast<double>(crop.width()) / crop.height(), 16.0 / 9.0, 0.01) << c.what;
        // Only the centred head has room on all sides. With a 540-row crop its centre at 230 puts
        // the top near 230 - 0.327 * 540, about row 53.
        if (c.head.y1 == 200) {
            const double head_centre = (c.head.y1 + c.head.y2) / 2.0;
            EXPECT_NEAR((head_centre - crop.y1) / crop.height(), 0.327, 0.002);
        }
    }
    EXPECT_NEAR(verticalPlacement(true, kW, kH), 0.3269, 1e-4);
    EXPECT_NEAR(verticalPlacement(false, 426, 360), 0.4286, 1e-4);
    // Tall tiles place the head higher, never above the floor.
    EXPECT_LT(verticalPlacement(false, 200, 500), verticalPlacement(false, 426, 360));
    EXPECT_NEAR(verticalPlacement(false, 100, 1000), 0.35, 1e-6);
}

TEST_F(PersonCrop, SettlesAndHoldsWhileTheHeadFits) {
    PersonCropState state;
    const BoxF h{400, 200, 460, 260};
    CropRect c;
    int frames = 0;
    while (!state.settled()) {
        c = draw(state, h, true, false, 426, 360);
        ASSERT_LT(++frames, 200);
    }
    for (int i = 0; i < 100; ++i) {
        // The head wobbles by 0, 1 or 2 px and still fits, so the crop must stay identical to the
        // pixel.
        const BoxF jitter{h.x1 + i % 3, h.y1, h.x2 + i % 3, h.y2};
        const CropRect now = draw(state, jitter, true, false, 426, 360);
        ASSERT_EQ(now.x1, c.x1);
        ASSERT_EQ(now.y1, c.y1);
    }
}

TEST_F(PersonCrop, AbsentPersonKeepsTheCropAndAPersonWhoLeftItJumps) {
    PersonCropState state;
    const BoxF a{200, 200, 260, 260};
    for (int i = 0; i < 100 && !state.settled(); ++i) draw(state, a, true, false, 426, 360);
    ASSERT_TRUE(state.settled());
    const CropRect held = draw(state, a, true, false, 426, 360);

    const BoxF b{1000, 300, 1060, 360};  // entirely outside the drawn crop
    // The 250 absent frames are 10 s. The crop stays where it was, but the time that passes counts
    // towards the jump below.
    for (int i = 0; i < 250; ++i) {
        const CropRect c = draw(state, b, false, false, 426, 360);
        ASSERT_EQ(c.x1, held.x1) << i;
    }
    // Present again, still for longer than its window and unfitted for longer than
    // kPeopleMinStableSec: the crop jumps to the person instead of sliding.
    const CropRect jumped = draw(state, b, true, false, 426, 360);
    EXPECT_LE(jumped.x1, b.x1);
    EXPECT_GE(jumped.x2, b.x2);
    EXPECT_LE(jumped.y1, b.y1);
}

}  // namespace
}  // namespace af::test
