/*
 * Feeds generated head and companion boxes to HFROITracker one frame at a time and checks which
 * tracks it reports, keeps as lost or removes. A head starts a track, must be matched for about
 * one second of frames before it is confirmed, and is reported only together with a companion.
 * Once confirmed, a missed track waits in the lost list and can return with its id until it ages
 * out. All limits count processed frames, so the order and number of step calls are the clock of
 * each test. The list helpers and overlap measures are also tested directly.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "HFROITracker.h"

using namespace byte_track;

namespace {

// A head at (x, y) of side s; its companion is a larger box that contains it.
DetectionRoi head(float x, float y, float s = 40, float score = 0.9f) {
  return {x, y, x + s, y + s, score, -1.f};
}
// For a head at (100, 200) with side 40 this gives (80, 190) to (160, 280). The sixth value
// differs between the two kinds of record: -1 for a head, the score for a companion.
DetectionRoi companion(float x, float y, float s = 40, float score = 0.9f) {
  return {x - s / 2, y - s / 4, x + s * 1.5f, y + s * 2, score, score};
}
std::vector<DetectionRoi> person(float x, float y, float score = 0.9f) {
  return {companion(x, y, 40, score), head(x, y, 40, score)};
}

// One tracker with its latest output. updateBoxes appends, so out is cleared first; the returned
// reference points at out and shows new contents after the next step.
struct Timeline {
  HFROITracker tracker;
  std::vector<TrackedBox> out;
  const std::vector<TrackedBox>& step(const std::vector<DetectionRoi>& dets) {
    out.clear();
    tracker.updateBoxes(dets, out);
    return out;
  }
};

bool hasId(const HFTrackList& list, uint64_t id) {
  for (const auto& t : list) {
    if (t->id() == id) return true;
  }
  return false;
}

}  // namespace

// Frame 1 starts the track and 30 further matches confirm it, so the first report comes at frame
// 31. The companion's edges follow from the helper: x1 is 20 left of the head, y2 is 200 + 80 =
// 280.
TEST(TrackerTest, PairedHeadIsFirstReportedAtFrame31WithId1) {
  Timeline t;
  for (int f = 1; f <= 30; ++f) ASSERT_TRUE(t.step(person(100 + f, 200)).empty()) << f;
  for (int f = 31; f <= 60; ++f) {
    const auto& out = t.step(person(100 + f, 200));
    ASSERT_EQ(out.size(), 1u) << f;
    EXPECT_EQ(out[0].id, 1);
    EXPECT_EQ(out[0].state, kTrackedBoxTracked);
    if (f < 45) continue;  // the filter has caught up with the motion by now
    EXPECT_NEAR(out[0].x1, 100 + f, 3);
    EXPECT_NEAR(out[0].y2, 240, 3);
    EXPECT_NEAR(out[0].companion_x1, 100 + f - 20, 3);
    EXPECT_NEAR(out[0].companion_y2, 280, 3);
    EXPECT_FLOAT_EQ(out[0].companion_score, 0.9f);
  }
}

// Confirmation and reporting are separate: the lone head's track does become activated, but
// without a companion it stays out of the output.
TEST(TrackerTest, HeadWithoutCompanionIsNeverReported) {
  Timeline t;
  for (int f = 1; f <= 100; ++f) ASSERT_TRUE(t.step({head(100, 200)}).empty()) << f;
  ASSERT_EQ(t.tracker.trackedTracks().size(), 1u);
  EXPECT_TRUE(t.tracker.trackedTracks()[0]->activated());
}

// An unconfirmed track is dropped at its first miss instead of becoming lost. The head seen again
// at frame 12 therefore starts over, is silent through frame 41 and appears at 42 under a new id.
TEST(TrackerTest, MissDuringFirst30FramesRestartsTheCount) {
  Timeline t;
  for (int f = 1; f <= 10; ++f) t.step(person(100, 200));
  t.step({});
  EXPECT_TRUE(t.tracker.trackedTracks().empty());
  for (int f = 12; f <= 41; ++f) ASSERT_TRUE(t.step(person(100, 200)).empty()) << f;
  const auto& out = t.step(person(100, 200));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].id, 2);
}

TEST(TrackerTest, LostTrackAgesOutAndNeverReturns) {
  Timeline t;
  for (int f = 1; f <= 40; ++f) t.step(person(100, 200));
  ASSERT_EQ(t.out.size(), 1u);
  t.step({});
  ASSERT_EQ(t.tracker.lostTracks().size(), 1u);
  EXPECT_EQ(t.tracker.lostTracks()[0]->state(), Lost);
  // Last seen at 40; lost up to and including frame 130 (130 - 40 = 90), removed at 131.
  for (int f = 42; f <= 130; ++f) t.step({});
  EXPECT_TRUE(hasId(t.tracker.lostTracks(), 1));
  t.step({});
  EXPECT_FALSE(hasId(t.tracker.lostTracks(), 1));
  // Seen again right after it aged out: the old id must not come back.
  for (int f = 132; f <= 200; ++f) {
    for (const auto& box : t.step(person(100, 200))) ASSERT_NE(box.id, 1) << f;
    ASSERT_FALSE(hasId(t.tracker.lostTracks(), 1)) << f;
    ASSERT_FALSE(hasId(t.tracker.trackedTracks(), 1)) << f;
  }
  // The newcomer started at frame 132, so it has long been confirmed by frame 200.
  ASSERT_EQ(t.out.size(), 1u);
  EXPECT_EQ(t.out[0].id, 2);
}

// The gap of 20 missed frames is well within the 90 allowed. A refound track is reported at once,
// without a new confirmation run.
TEST(TrackerTest, LostTrackIsRefoundWithItsId) {
  Timeline t;
  for (int f = 1; f <= 40; ++f) t.step(person(100, 200));
  for (int f = 41; f <= 60; ++f) t.step({});
  const auto& out = t.step(person(102, 201));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].id, 1);
}

TEST(TrackerTest, PairedLowHeadWithHighCompanionRefindsALostTrackAsAHighDetection) {
  // Only high detections reach lost tracks (pass 1); low ones meet tracked tracks only.
  for (const bool paired : {false, true}) {
    SCOPED_TRACE(paired ? "0.4 head paired with a 0.7 companion" : "0.4 head alone");
    Timeline t;
    for (int f = 1; f <= 40; ++f) t.step(person(100, 200));
    for (int f = 41; f <= 45; ++f) t.step({});
    ASSERT_EQ(t.tracker.lostTracks().size(), 1u);
    std::vector<DetectionRoi> dets{head(100, 200, 40, 0.4f)};
    if (paired) dets.push_back(companion(100, 200, 40, 0.7f));
    t.step(dets);
    // The companion's 0.7 lifts the 0.4 head into the high group, so track 1 leaves the lost list
    // and is reported in the same frame. Alone, the head leaves it lost.
    EXPECT_EQ(t.tracker.lostTracks().size(), paired ? 0u : 1u);
    EXPECT_EQ(t.out.size(), paired ? 1u : 0u);
    if (paired && !t.out.empty()) {
      EXPECT_EQ(t.out[0].id, 1);
    }
  }
}

TEST(TrackerTest, RemovedListStaysBounded) {
  Timeline t;
  // A spurious detection in a new place every frame: each starts a track removed a frame later.
  for (int f = 0; f < 300; ++f) {
    // x alternates between 0 and 600, so a box never overlaps the one from the frame before and
    // cannot continue its track. Checking the bound in each round shows that the removed list does
    // not pile up over 300 frames.
    t.step(person(static_cast<float>((f % 2) * 600), static_cast<float>(f % 3 * 200)));
    ASSERT_LE(t.tracker.removedTracks().size(), 2u);
  }
}

// The filter works with an aspect ratio, which a zero height would turn into a division by zero.
// Flat boxes of both kinds are mixed in with a real person, whose track must stay the only one and
// keep finite coordinates.
TEST(TrackerTest, BoxesWithoutAreaNeverReachTheFilter) {
  Timeline t;
  for (int f = 1; f <= 50; ++f) {
    auto dets = person(100, 200);
    dets.push_back({300, 300, 300, 340, 0.9f, -1});  // zero width
    dets.push_back({300, 300, 340, 300, 0.9f, 0.9f});  // zero height
    dets.push_back({500, 100, 540, 100, 0.9f, -1});
    dets.push_back({500, 90, 540, 90, 0.9f, 0.9f});
    t.step(dets);
  }
  ASSERT_EQ(t.out.size(), 1u);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(std::isfinite(t.out[0].coordinate(i)));
  EXPECT_EQ(t.tracker.trackedTracks().size(), 1u);

  Timeline only_empty;
  for (int f = 1; f <= 5; ++f) only_empty.step({{10, 10, 10, 10, 0.9f, -1}, {10, 10, 10, 10, 0.9f, 0.9f}});
  EXPECT_TRUE(only_empty.tracker.trackedTracks().empty());
}

// A rejected frame leaves no trace: the frame number stays at 1 and the existing track is neither
// matched nor marked as missed. The number in the message is the length of the record, not the
// count of records, as one record of seven values prints 7.
TEST(TrackerTest, UnsupportedLengthSkipsTheFrame) {
  Timeline t;
  t.step(person(100, 200));
  testing::internal::CaptureStdout();
  t.step({{1, 2, 3, 4, 0.9f, 0.5f, 0.4f}});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: Not supported new_rois.size() (7)\n");
  EXPECT_EQ(t.tracker.frameNumber(), 1u);
  EXPECT_EQ(t.tracker.trackedTracks().size(), 1u);
  testing::internal::CaptureStdout();
  t.step({{1, 2, 3, 4, 0.9f}});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: Not supported new_rois.size() (5)\n");
  EXPECT_EQ(t.tracker.frameNumber(), 1u);
}

// The sixth and seventh values are class scores. The record at x 100 has 0.8 against 0.2 and
// counts as a head; the one at x 400 has them reversed and does not, so the companion beside it
// yields no report. Records of six and eight values may share a frame.
TEST(TrackerTest, EightValueRecordsAreMainsWhenFirstClassWins) {
  Timeline t;
  for (int f = 1; f <= 31; ++f) {
    t.step({companion(100, 200), {100, 200, 140, 240, 0.9f, 0.8f, 0.2f, -1},
            {400, 200, 440, 240, 0.9f, 0.2f, 0.8f, -1}, companion(400, 200)});
  }
  ASSERT_EQ(t.out.size(), 1u);
  EXPECT_NEAR(t.out[0].x1, 100, 2);
}

// One frame is enough here because trackedTracks also holds tracks that are not confirmed yet. The
// start threshold of 0.6 is inclusive. Pairing raises a low head for matching only and gives it no
// right to start a track.
TEST(TrackerTest, ScoreThresholds) {
  struct Case {
    const char* name;
    float main_score;
    float companion_score;
    bool paired;
    bool starts;
  };
  const Case cases[] = {
      {"low unpaired", 0.45f, 0, false, false},
      {"high below new-track threshold", 0.55f, 0, false, false},
      {"at new-track threshold", 0.6f, 0, false, true},
      {"low main with high companion is high but starts nothing", 0.4f, 0.7f, true, false},
  };
  for (const auto& c : cases) {
    Timeline t;
    std::vector<DetectionRoi> dets{head(100, 200, 40, c.main_score)};
    if (c.paired) dets.push_back(companion(100, 200, 40, c.companion_score));
    t.step(dets);
    EXPECT_EQ(t.tracker.trackedTracks().size(), c.starts ? 1u : 0u) << c.name;
  }
}

// A low score of 0.45 cannot start a track but can continue one that is still tracked, so five
// such frames must not send it to the lost list.
TEST(TrackerTest, LowDetectionKeepsTrackedTrackAlive) {
  Timeline t;
  for (int f = 1; f <= 35; ++f) t.step(person(100, 200));
  for (int f = 36; f <= 40; ++f) t.step({head(100, 200, 40, 0.45f)});
  ASSERT_EQ(t.tracker.trackedTracks().size(), 1u);
  EXPECT_EQ(t.tracker.trackedTracks()[0]->state(), Tracked);
  EXPECT_TRUE(t.tracker.lostTracks().empty());
  // Paired with a high companion, the same low head counts as high.
  for (int f = 41; f <= 45; ++f) t.step({head(100, 200, 40, 0.4f), companion(100, 200, 40, 0.7f)});
  EXPECT_EQ(t.out.size(), 1u);
}

TEST(TrackerTest, ResetRestartsIds) {
  Timeline t;
  for (int f = 1; f <= 31; ++f) t.step(person(100, 200));
  ASSERT_EQ(t.out.size(), 1u);
  t.tracker.reset();
  EXPECT_EQ(t.tracker.frameNumber(), 0u);
  for (int f = 1; f <= 31; ++f) t.step(person(500, 200));
  ASSERT_EQ(t.out.size(), 1u);
  // Without the id counter being reset, this second person would get id 2.
  EXPECT_EQ(t.out[0].id, 1);
}

// Entries already in the output are kept. The second call passes a record of unsupported length,
// which adds nothing and clears nothing, so the size remains 2.
TEST(TrackerTest, UpdateBoxesAppends) {
  Timeline t;
  for (int f = 1; f <= 31; ++f) t.step(person(100, 200));
  std::vector<TrackedBox> out{TrackedBox({1, 2, 3, 4}, 99)};
  t.tracker.updateBoxes(person(100, 200), out);
  t.tracker.updateBoxes({{1, 2, 3}}, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].id, 99);
  EXPECT_EQ(out[1].id, 1);
}

// The heads approach each other but stay apart, at x 190 and 610 in the last frame. Either may be
// listed first, so only the set of ids is checked.
TEST(TrackerTest, TwoPeopleKeepDistinctIds) {
  Timeline t;
  for (int f = 1; f <= 90; ++f) {
    auto dets = person(100 + f, 200);
    for (auto& d : person(700 - f, 300)) dets.push_back(d);
    t.step(dets);
  }
  ASSERT_EQ(t.out.size(), 2u);
  EXPECT_NE(t.out[0].id, t.out[1].id);
  for (const auto& b : t.out) EXPECT_TRUE(b.id == 1 || b.id == 2);
}

TEST(ListAlgebraTest, JoinSubtractDropDuplicates) {
  // Builds a track that starts at frame start and is matched with an identical box up to frame
  // last, so its age is last - start.
  auto make = [](uint64_t id, float x, uint64_t start, uint64_t last) {
    auto t = std::make_shared<HFTrack>(x, 0.f, 40.f, 40.f, 0.9f);
    t->start(start, id);
    if (last > start) {
      HFTrack same(x, 0.f, 40.f, 40.f, 0.9f);
      for (uint64_t f = start + 1; f <= last; ++f) t->update(same, f);
    }
    return t;
  };
  const auto a = make(1, 0, 1, 5), b = make(2, 100, 1, 5), c = make(3, 200, 1, 5);
  const auto a_again = make(1, 300, 1, 1);
  // The first list keeps its order, and entries of the second are appended unless their id is
  // already present: a_again shares id 1 with a and is left out.
  const auto joined = joinTracks({b, a}, {a_again, c});
  ASSERT_EQ(joined.size(), 3u);
  EXPECT_EQ(joined[0], b);
  EXPECT_EQ(joined[1], a);
  EXPECT_EQ(joined[2], c);
  // The result comes out ordered by id, not by input position, and of two entries with the same id
  // the first is kept.
  const auto sub = subtractTracks({c, a, b, a_again}, {b});
  ASSERT_EQ(sub.size(), 2u);
  EXPECT_EQ(sub[0], a);
  EXPECT_EQ(sub[1], c);

  // Same place: the younger one goes; on equal ages the first list's one goes.
  const auto old_one = make(4, 0, 1, 20), young = make(5, 0, 10, 20), twin = make(6, 0, 10, 20);
  HFTrackList ra, rb;
  // The ages are 19 for old_one and 10 for young, so young goes; b stands elsewhere and stays. The
  // next call reuses ra and rb, which must be overwritten, not appended to.
  dropDuplicateTracks({young, b}, {old_one}, ra, rb);
  EXPECT_EQ(ra, (HFTrackList{b}));
  EXPECT_EQ(rb, (HFTrackList{old_one}));
  dropDuplicateTracks({young}, {twin}, ra, rb);
  EXPECT_TRUE(ra.empty());
  EXPECT_EQ(rb, (HFTrackList{twin}));
}

TEST(OverlapTest, Measures) {
  const float a[] = {0, 0, 10, 10};
  const float same[] = {0, 0, 10, 10};
  const float apart[] = {20, 0, 10, 10};
  EXPECT_NEAR(completeIou(a, same), 1.0, 1e-5);
  // No overlap, centres 20 apart, enclosing 30 x 10: 0 - 400 / 1000.
  EXPECT_NEAR(completeIou(a, apart), -0.4, 1e-5);
  EXPECT_NEAR(pixelIou(a, same), 1.0, 1e-6);
  EXPECT_EQ(pixelIou(a, apart), 0.f);
  const float shifted[] = {5, 0, 10, 10};
  // pixelIou counts both edge pixels, so a side of 10 covers 11 pixels. The overlap is 6 x 11 = 66
  // and the union 121 + 121 - 66 = 176, giving 0.375.
  EXPECT_NEAR(pixelIou(a, shifted), 6.f * 11 / (121 + 121 - 66), 1e-6);
  EXPECT_NEAR(companionCost({0, 0, 10, 10}, {-5, -5, 20, 30}), 0, 1e-6);
  // The cost is the share of the head lying outside the companion, here half of it. Plain IoU
  // would instead punish a companion for being larger than its head.
  EXPECT_NEAR(companionCost({0, 0, 10, 10}, {5, 0, 15, 10}), 0.5, 1e-6);
}

TEST(TrackerTest, MovingNewcomerIsConfirmed) {
  // 6 px per frame: far more than an unpredicted 40 px box can follow at IoU 0.3.
  Timeline t;
  // A box left at its start would fail after four frames: 24 px of shift leaves 16 of 40 px
  // shared, an IoU of 16 / 64 = 0.25. Confirmation thus depends on motion prediction during the
  // unconfirmed frames too.
  for (int f = 1; f <= 30; ++f) t.step(person(100 + 6.f * f, 200));
  for (int f = 31; f <= 50; ++f) {
    const auto& out = t.step(person(100 + 6.f * f, 200));
    ASSERT_EQ(out.size(), 1u) << f;
    EXPECT_EQ(out[0].id, 1);
  }
}

TEST(TrackerTest, OneHeadNeverHoldsTwoConfirmedTracks) {
  // A second detection of a confirmed head (the detector firing twice) starts no track.
  {
    Timeline t;
    for (int f = 1; f <= 40; ++f) t.step(person(100, 200));
    // The twin overlaps the head with an IoU of about 0.42. It is repeated for 80 frames, far
    // beyond the 31 a separate track would need to show up.
    for (int f = 41; f <= 120; ++f) {
      auto dets = person(100, 200);
      const auto twin = person(112, 206);
      dets.insert(dets.end(), twin.begin(), twin.end());
      const auto& out = t.step(dets);
      ASSERT_EQ(out.size(), 1u) << f;
      EXPECT_EQ(out[0].id, 1);
    }
  }
  // Two confirmed tracks that come to cover one head merge into the older id.
  {
    Timeline t;
    for (int f = 1; f <= 40; ++f) {
      auto dets = person(100, 200);
      const auto other = person(135, 200);
      dets.insert(dets.end(), other.begin(), other.end());
      t.step(dets);
    }
    ASSERT_EQ(t.out.size(), 2u);
    for (int f = 0; f < 35; ++f) {
      auto dets = person(100, 200);
      // The heads start 35 px apart with an IoU of about 0.07, low enough for two tracks. Moving 1
      // px per frame, the second reaches x 100 in the last round and coincides with the first.
      const auto other = person(134.f - f, 200);
      dets.insert(dets.end(), other.begin(), other.end());
      t.step(dets);
    }
    ASSERT_EQ(t.out.size(), 1u);
    EXPECT_EQ(t.out[0].id, 1);
  }
}

TEST(TrackerTest, TrackDoesNotSlideOntoPartOfTheHead) {
  Timeline t;
  for (int f = 1; f <= 40; ++f) t.step(person(100, 200, 0.9f));
  ASSERT_EQ(t.out.size(), 1u);
  // Only an eye-sized box inside the head is found now: nothing is framed on it.
  for (int f = 41; f <= 100; ++f) {
    // The 10 px box covers 100 of the head's 1600 square pixels, an IoU of about 0.06. The output
    // must stay empty even past the 31 frames after which such a pair would be reported elsewhere.
    // The loop ends at frame 100, while the original track may still be held as lost.
    const auto& out = t.step({companion(108, 210, 10), head(108, 210, 10)});
    if (f > 42) {
      EXPECT_TRUE(out.empty()) << f;
    }
  }
}

// At rates 10 to 30 the first report comes at frame rate + 1 and a lost track is kept for 3 x rate
// frames. At 10, that means a report at frame 11, the track still lost at 41 and gone at 42.
TEST(TrackerTest, TimesFollowTheRateOfTheFramesGiven) {
  // A still person: the frame of the first report; then gone: the last frame it is kept lost.
  struct Case {
    int rate;
    int first_reported;
    uint64_t frames_kept_lost;
  };
  const Case cases[] = {
      {30, 31, 90}, {25, 26, 75}, {20, 21, 60}, {10, 11, 30},
      // One update activates; the companion, started at the second frame, needs one more.
      {1, 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    Timeline t;
    t.tracker.setFrameRate(c.rate);
    EXPECT_EQ(t.tracker.maxTimeLost(), c.frames_kept_lost);
    for (int f = 1; f < c.first_reported; ++f) ASSERT_TRUE(t.step(person(100, 200)).empty()) << f;
    ASSERT_EQ(t.step(person(100, 200)).size(), 1u);
    for (uint64_t f = 0; f < c.frames_kept_lost; ++f) t.step({});
    EXPECT_TRUE(hasId(t.tracker.lostTracks(), 1));
    t.step({});
    EXPECT_FALSE(hasId(t.tracker.lostTracks(), 1));
  }
}

// The new limits apply to a run already under way: eight frames at 30 and two at 10 add up, and
// the count does not restart. The lost limit likewise follows the current rate, since a value held
// over from rate 10 would drop the track after 30 frames.
TEST(TrackerTest, RateChangedMidwayAppliesToRunningTracks) {
  Timeline t;
  for (int f = 1; f <= 8; ++f) ASSERT_TRUE(t.step(person(100, 200)).empty());
  t.tracker.setFrameRate(10);
  t.step(person(100, 200));
  t.step(person(100, 200));
  EXPECT_TRUE(t.out.empty());
  ASSERT_EQ(t.step(person(100, 200)).size(), 1u);  // the 11th frame, run length 10
  // Back at 30 a lost track is kept 90 frames again.
  t.tracker.setFrameRate(30);
  for (int f = 0; f < 90; ++f) t.step({});
  EXPECT_TRUE(hasId(t.tracker.lostTracks(), 1));
  t.step({});
  EXPECT_FALSE(hasId(t.tracker.lostTracks(), 1));
}
