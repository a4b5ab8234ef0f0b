/*
 * Tests the decisions behind the picture without rendering any: the tile grid, the engine that
 * learns and forgets people, and the composer that picks a mode and builds a layout. Head tracks
 * go into the engine first, and the composer then decides from the known people and the ids
 * present in the same frame. All timing comes from the fake clock, which the frame helpers move by
 * 40 ms after each step. Time limits are therefore checked to within a frame or so, and some
 * bounds are widened by kFrameMs to allow for that step.
 */
#include "FramingTestSupport.h"
#include "PeopleComposer.h"
#include "PeopleLayoutEngine.h"

#include <gtest/gtest.h>

#include <cmath>

namespace af::test {
namespace {

constexpr int kW = 1280;
constexpr int kH = 720;
constexpr int kFrameMs = 40;

TEST(TileRect, GridsForOneToSixTilesOnLumaAndChroma) {
    struct Case {
        size_t n, i;
        LayoutRect luma;    // in 1280 x 720
        LayoutRect chroma;  // in 640 x 360
    };
    // Edges are rounded down from i * width / columns. For 1280 / 3 they are 0, 426, 853 and 1280,
    // giving widths 426, 427 and 427. With five tiles the last one takes the full height of the
    // third column.
    const Case cases[] = {
        {1, 0, {0, 0, 1280, 720}, {0, 0, 640, 360}},
        {2, 1, {640, 0, 640, 720}, {320, 0, 320, 360}},
        {3, 0, {0, 0, 426, 720}, {0, 0, 213, 360}},
        {3, 1, {426, 0, 427, 720}, {213, 0, 213, 360}},
        {3, 2, {853, 0, 427, 720}, {426, 0, 214, 360}},
        {4, 3, {960, 0, 320, 720}, {480, 0, 160, 360}},
        {5, 0, {0, 0, 426, 360}, {0, 0, 213, 180}},
        {5, 3, {426, 360, 427, 360}, {213, 180, 213, 180}},
        {5, 4, {853, 0, 427, 720}, {426, 0, 214, 360}},
        {6, 2, {853, 0, 427, 360}, {426, 0, 214, 180}},
        {6, 3, {0, 360, 426, 360}, {0, 180, 213, 180}},
        {6, 5, {853, 360, 427, 360}, {426, 180, 214, 180}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tileRect(c.n, c.i, 1280, 720), c.luma) << c.n << "/" << c.i;
        // The chroma grid is computed from its own size and is not the halved luma grid: the third
        // column is 214 wide, whereas 427 / 2 would give 213 and leave a column uncovered.
        EXPECT_EQ(tileRect(c.n, c.i, 640, 360), c.chroma) << c.n << "/" << c.i;
    }
    // Every grid covers its region exactly, without overlaps.
    for (size_t n = 1; n <= 6; ++n) {
        int area = 0;
        for (size_t i = 0; i < n; ++i) area += tileRect(n, i, 1280, 720).width * tileRect(n, i, 1280, 720).height;
        EXPECT_EQ(area, 1280 * 720) << n;
    }
}

class Engine : public FramingTest {
protected:
    void frame(std::vector<HeadTrack> tracks) {
        engine_.update(tracks, kW, kH, nowNs());
        advanceMs(kFrameMs);
    }
    // Runs frames until `done` or the bound; returns the frames used.
    template <class Done>
    int frameUntil(const std::vector<HeadTrack>& tracks, Done done, int bound = 500) {
        // Returns 0 if the condition already holds and -1 past the bound, so a check for more than
        // 0 means that frames were really needed and the condition was met.
        int n = 0;
        while (!done()) {
            frame(tracks);
            if (++n > bound) return -1;
        }
        return n;
    }
    std::vector<int32_t> arrival() const {
        auto ids = engine_.arrivalIds();
        return {ids.begin(), ids.end()};
    }
    PeopleLayoutEngine engine_;
};

TEST_F(Engine, PromotesStillCandidatesLeftmostFirstAfterTwoSeconds) {
    // Given out of order on purpose: sorted by position the ids are 3, 5, 7, which matches neither
    // the input order nor the order of the x values as listed.
    const std::vector<HeadTrack> three{head(7, 900, 100), head(3, 100, 100), head(5, 500, 100)};
    const int64_t start = nowNs();
    const int frames = frameUntil(three, [&] { return engine_.isKnown(3); });
    ASSERT_GT(frames, 0);
    // The window has to be exceeded, not just reached; the upper limit leaves a few 40 ms frames
    // for it.
    EXPECT_GT(nowNs() - start, 2000 * 1'000'000LL);
    EXPECT_LT(nowNs() - start, 2300 * 1'000'000LL);
    // The others, watched all along, follow left to right.
    ASSERT_GT(frameUntil(three, [&] { return engine_.knownCount() == 3; }, 5), -1);
    EXPECT_EQ(arrival(), (std::vector<int32_t>{3, 5, 7}));
    // Promotion moves a person out of the candidates, so nobody is in both groups.
    EXPECT_FALSE(engine_.isCandidate(3));
}

TEST_F(Engine, AFidgetingLeftmostNewcomerHoldsBackTheOthers) {
    // 150 frames are 6 s, three times what a still person needs, so person 2 is held back only by
    // the one to its left.
    for (int i = 0; i < 150; ++i) {
        const float x = (i % 2) ? 100.0f : 300.0f;  // keeps moving
        frame({head(1, x, 100), head(2, 800, 100)});
    }
    EXPECT_EQ(engine_.knownCount(), 0u);
    EXPECT_TRUE(engine_.isCandidate(1));
    EXPECT_TRUE(engine_.isCandidate(2));
    // A candidate that vanishes is dropped.
    // A candidate that vanishes is dropped, and the still one behind it is promoted at once.
    frame({head(2, 800, 100)});
    EXPECT_FALSE(engine_.isCandidate(1));
    EXPECT_TRUE(engine_.isKnown(2));
}

TEST_F(Engine, ForgetsAbsentPeopleTogetherAfterTheLastOneExpires) {
    const std::vector<HeadTrack> both{head(1, 100, 100), head(2, 700, 100)};
    ASSERT_GT(frameUntil(both, [&] { return engine_.knownCount() == 2; }), 0);
    // Person 2 leaves; 3 s later person 1 leaves too.
    const int64_t left = nowNs();
    int64_t last_seen = 0;
    while (nowNs() - left < 3000 * 1'000'000LL) {
        // Taken before frame() advances the clock, so it is the time of the last update that
        // contained person 1.
        last_seen = nowNs();
        frame({head(1, 100, 100)});
    }
    // Person 2 expired long ago, but person 1 left recently: nobody is forgotten yet.
    while (nowNs() - last_seen <= 6000 * 1'000'000LL) {
        frame({});
        ASSERT_EQ(engine_.knownCount(), 2u);
    }
    // The loop ended once more than 6 s had passed since person 1 was seen, so this is the first
    // update after the limit, and both people go in it.
    frame({});
    EXPECT_EQ(engine_.knownCount(), 0u);
    EXPECT_TRUE(arrival().empty());
    EXPECT_TRUE(engine_.displayIds().empty());
    // A forgotten person has no state left, so the lookup gives null and callers must check for
    // it.
    EXPECT_EQ(engine_.personState(1), nullptr);
}

TEST_F(Engine, DisplayHeadIsOrderedLeftToRightAndResetKeepsIt) {
    std::vector<HeadTrack> people{head(1, 900, 100), head(2, 100, 100), head(3, 500, 100)};
    ASSERT_GT(frameUntil(people, [&] { return engine_.knownCount() == 3; }), 0);
    EXPECT_EQ(engine_.displayHead(), (std::vector<int32_t>{2, 3, 1}));
    EXPECT_EQ(arrival(), (std::vector<int32_t>{2, 3, 1}));
    // The reset empties the known people, yet the last display order stays readable.
    engine_.reset();
    EXPECT_EQ(engine_.knownCount(), 0u);
    EXPECT_EQ(engine_.displayHead(), (std::vector<int32_t>{2, 3, 1}));
}

TEST_F(Engine, LargeHeadsWaitingOutsideTheFirstFourPlacesSwapIn) {
    // Lowers the number of checks before a swap, so the test needs tens of frames at most.
    kSwitchCheckingCount = 10;
    // Five small heads arrive first; a sixth, large head arrives last (place 5).
    std::vector<HeadTrack> people;
    for (int i = 0; i < 5; ++i) people.push_back(head(i + 1, 50.0f + 200 * i, 100, 40, 40));
    ASSERT_GT(frameUntil(people, [&] { return engine_.knownCount() == 5; }), 0);
    people.push_back(head(6, 1100, 100, 150, 150));
    ASSERT_GT(frameUntil(people, [&] { return engine_.knownCount() == 6; }), 0);
    const auto head4 = [&] {
        // Reads four entries without a length check, which holds because six people are known by
        // now.
        auto ids = engine_.displayIds();
        return std::vector<int32_t>(ids.begin(), ids.begin() + 4);
    };
    // A rank-4 small head (ties keep display order) sits in front; the large one behind.
    const int frames = frameUntil(people, [&] {
        auto h = head4();
        return std::find(h.begin(), h.end(), 6) != h.end();
    }, 30);
    // The swap must wait for the ten checks. A result of -1, meaning that no swap came within the
    // bound, fails here too.
    EXPECT_GE(frames, 10);
    // The counter starts over after the swap.
    EXPECT_EQ(engine_.swapCounter(6), 0);
}

class ModeMachine : public FramingTest {
protected:
    // The composer keeps using params_, and tests change its fields between frames. It must be
    // declared before composer_ so that it exists first and is destroyed last.
    ModeMachine() : composer_(params_) {}
    // One frame of bookkeeping and mode decision.
    int frame(const std::vector<HeadTrack>& tracks) {
        // The engine must be updated before the mode is decided, because the decision uses the
        // known people. Both calls see the same time, as the clock moves only at the end.
        composer_.engine().update(tracks, kW, kH, nowNs());
        ids_.clear();
        for (const auto& t : tracks) ids_.push_back(t.id);
        const int mode = composer_.decideMode(ids_, nowNs());
        advanceMs(kFrameMs);
        return mode;
    }
    static std::vector<HeadTrack> people(int n) {
        std::vector<HeadTrack> out;
        // Left edges are 170 px apart, so eight people still fit: the last box spans 1210 to 1270.
        for (int i = 0; i < n; ++i) out.push_back(head(i + 1, 20.0f + 170 * i, 100));
        return out;
    }
    void learn(int n) {
        const auto p = people(n);
        // The bound is 500 frames or 20 s. The check after the loop ends only this helper, not the
        // calling test.
        for (int i = 0; i < 500 && composer_.engine().knownCount() < static_cast<size_t>(n); ++i) frame(p);
        ASSERT_EQ(composer_.engine().knownCount(), static_cast<size_t>(n));
    }
    FramingParams params_;
    PeopleComposer composer_;
    std::vector<int32_t> ids_;
};

TEST_F(ModeMachine, PeopleModeSwitchesToGroupAfterTheDebounceAndTheFade) {
    params_.kPeople6VertSetting = 0;
    learn(6);
    EXPECT_EQ(frame(people(6)), 1);
    EXPECT_EQ(composer_.buildLayout({kW, kH}, 1).count, 6u);
    learn(7);
    // Seven known and present: mode 2 is proposed; the switch starts after 5 s.
    const int64_t proposed = nowNs();
    while (!composer_.switching()) {
        ASSERT_EQ(frame(people(7)), 1);
        ASSERT_LT(nowNs() - proposed, 8000 * 1'000'000LL);
    }
    // Proposed since the frame that made the seventh person known, one frame before `proposed`.
    EXPECT_GE(nowNs() - proposed, (5000 - kFrameMs) * 1'000'000LL);
    EXPECT_TRUE(composer_.animationActive());
    // Halfway through the fade the frozen picture weighs 0.5^2.5.
    advanceMs(250 - kFrameMs);
    // The frame that began the switch had already moved the clock by 40 ms, hence the smaller
    // advance above. At 250 of 500 ms the weight is about 0.177.
    EXPECT_NEAR(composer_.fadeFactor(), std::pow(0.5, 2.5), 1e-3);
    EXPECT_EQ(frame(people(7)), 2);
    // Brings the time since the start to 590 ms, past the 500 ms fade. The switch itself is closed
    // by the next decision, not by the clock.
    advanceMs(300);
    EXPECT_EQ(frame(people(7)), 2);
    EXPECT_FALSE(composer_.switching());
    EXPECT_FALSE(composer_.animationActive());
    EXPECT_EQ(composer_.fadeFactor(), 0.0f);
    const PeopleLayout group = composer_.buildLayout({kW, kH}, 2);
    EXPECT_TRUE(group.show_group);
    EXPECT_FALSE(group.show_tiles);
}

TEST_F(ModeMachine, TilesReturnFiveSecondsAfterTheCountDropsToSix) {
    params_.kPeople6VertSetting = 0;
    learn(7);
    // The body is empty because the condition itself runs a frame; it stops as soon as mode 2 is
    // returned or after 16 s.
    for (int i = 0; i < 400 && frame(people(7)) != 2; ++i) {
    }
    while (composer_.switching()) frame(people(7));
    ASSERT_EQ(frame(people(7)), 2);
    // The seventh person leaves and is forgotten after kMissingSeconds; from then on six are
    // known, and the tiles come back after the 5 s debounce.
    for (int i = 0; i < 400 && composer_.engine().knownCount() > 6; ++i) ASSERT_EQ(frame(people(6)), 2);
    ASSERT_EQ(composer_.engine().knownCount(), 6u);
    // Read after the clock moved on from the update that forgot the seventh person, so the
    // proposal can be one frame older, which the lower bound allows for.
    const int64_t six = nowNs();
    int mode = 2;
    while ((mode = frame(people(6))) == 2) ASSERT_LT(nowNs() - six, 8000 * 1'000'000LL);
    EXPECT_EQ(mode, 1);
    EXPECT_GE(nowNs() - six, (5000 - kFrameMs) * 1'000'000LL);
    // The upper bound shows that the debounce runs from the moment the count drops and adds no
    // second wait.
    EXPECT_LT(nowNs() - six, (5000 + 3 * kFrameMs) * 1'000'000LL);
    while (composer_.switching()) frame(people(6));
    const PeopleLayout tiles = composer_.buildLayout({kW, kH}, frame(people(6)));
    EXPECT_TRUE(tiles.show_tiles);
    EXPECT_EQ(tiles.count, 6u);
}

TEST_F(ModeMachine, AnInterruptedProposalRestartsTheDebounce) {
    params_.kPeople6VertSetting = 0;
    learn(7);
    frame(people(6));  // settle on tiles: six present
    for (int i = 0; i < 100; ++i) frame(i == 60 ? people(6) : people(7));
    EXPECT_FALSE(composer_.switching());  // 6 s proposed, but interrupted after 2.4 s
}

TEST_F(ModeMachine, CombinedModeSwitchesAtOnceWhenEveryoneIsPresent) {
    params_.kPeople6VertSetting = 1;
    learn(1);
    EXPECT_EQ(frame(people(1)), 1);
    learn(2);
    frame(people(2));
    EXPECT_TRUE(composer_.switching());  // no debounce with the combined setting
    const PeopleLayout combined = composer_.buildLayout({kW, kH}, 2);
    EXPECT_TRUE(combined.combined);
    // The group strip takes the bottom third, 720 / 3 = 240 rows, and the tiles get the 480 above
    // it.
    EXPECT_EQ(combined.group, (LayoutRect{0, 480, 1280, 240}));
    EXPECT_EQ(combined.tiles, (LayoutRect{0, 0, 1280, 480}));
    EXPECT_EQ(combined.count, 2u);
    const PeopleLayout single = composer_.buildLayout({kW, kH}, 1);
    // The mode argument decides the view: the same two known people give one tile and no strip in
    // mode 1.
    EXPECT_EQ(single.count, 1u);
    EXPECT_FALSE(single.show_group);
}

TEST_F(ModeMachine, GroupAndTileSettingsCancelASwitchAndCapTheCount) {
    params_.kPeople6VertSetting = 0;
    learn(7);
    while (!composer_.switching()) frame(people(7));
    // Changed in the middle of a switch. The next decision has to drop the pending switch and its
    // fade, otherwise the old picture would keep blending in.
    params_.kPeople6VertSetting = 2;
    EXPECT_EQ(frame(people(7)), 1);
    EXPECT_FALSE(composer_.switching());
    EXPECT_FALSE(composer_.animationActive());
    PeopleLayout layout = composer_.buildLayout({kW, kH}, 1);
    // These two settings override the mode: 1 is passed both times, yet setting 2 gives the group
    // view and setting 3 gives tiles.
    EXPECT_TRUE(layout.show_group);
    EXPECT_FALSE(layout.show_tiles);
    params_.kPeople6VertSetting = 3;
    layout = composer_.buildLayout({kW, kH}, 1);
    EXPECT_FALSE(layout.show_group);
    // Seven people are known and the layout keeps the first six in display order, beginning with
    // the leftmost.
    EXPECT_EQ(layout.count, 6u);
    EXPECT_EQ(layout.ids[0], 1);
}

TEST_F(ModeMachine, GroupSizesAboveSixCountAsSixAndResetEndsAFade) {
    params_.kPeople6VertSetting = 0;
    // Eight people are fewer than 9, so a switch to the group can only come from the limit being
    // held at six.
    params_.kNumbersToGroup = 9;
    learn(8);
    const PeopleLayout tiles = composer_.buildLayout({kW, kH}, 1);
    EXPECT_EQ(tiles.count, 6u);
    while (!composer_.switching()) frame(people(8));  // eight people exceed the six cells
    composer_.reset();
    EXPECT_FALSE(composer_.switching());
    EXPECT_FALSE(composer_.animationActive());
    // Resetting the composer also resets its engine, so the people have to be learned again.
    EXPECT_EQ(composer_.engine().knownCount(), 0u);
    EXPECT_EQ(frame(people(8)), 1);  // a fresh start chooses without a transition
    EXPECT_FALSE(composer_.switching());
}

TEST_F(ModeMachine, NonPositiveFadeTimeMeansNoFade) {
    params_.kPeople6VertSetting = 1;
    params_.kAnimSec = 0;
    learn(1);
    params_.kPeople6VertSetting = 2;  // holds mode 1 while the second person becomes known
    learn(2);
    params_.kPeople6VertSetting = 1;
    // The frame that starts the switch still returns the old mode. With no fade time the frozen
    // picture has no weight, and the very next frame completes the change.
    EXPECT_EQ(frame(people(2)), 1);
    ASSERT_TRUE(composer_.switching());
    EXPECT_EQ(composer_.fadeFactor(), 0.0f);
    EXPECT_EQ(frame(people(2)), 2);
    EXPECT_FALSE(composer_.switching());
}

}  // namespace
}  // namespace af::test
