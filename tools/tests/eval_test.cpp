// The evaluation of tracking and framing: its truth and scoring on small fixtures, and the
// targets on real clips of people and composed scenes (static sessions, so that every frame
// the detection rate selects is processed whatever the machine's load).
#include "Evaluation.h"

#include <gtest/gtest.h>

#include <future>
#include <sstream>

namespace vantra::eval {
namespace {

TEST(GroundTruth, ParsesInterpolatesAndRefusesMalformedLines) {
  std::istringstream in(
      "# frame person x1 y1 x2 y2\n"
      "10 1 100 100 140 150\n"
      "10 2 300 100 340 150  # a comment\n"
      "20 1 120 100 160 150\n"
      "90 2 300 100 340 150\n");
  GroundTruth gt = GroundTruth::Parse(in);
  gt.max_gap = 20;
  EXPECT_FALSE(gt.Covers(9));
  EXPECT_TRUE(gt.Covers(15));
  EXPECT_FALSE(gt.Covers(50));  // no mark between 20 and 90: not judged
  EXPECT_TRUE(gt.Covers(90));
  const auto at15 = gt.At(15);
  ASSERT_EQ(at15.size(), 1u);  // person 2's marks are 80 frames apart: not interpolated
  EXPECT_EQ(at15[0].person, 1);
  EXPECT_FLOAT_EQ(at15[0].box.x, 110.0f);
  EXPECT_FLOAT_EQ(at15[0].box.width, 40.0f);
  EXPECT_EQ(gt.At(10).size(), 2u);
  gt.Scale(2.0f, 0.5f);
  EXPECT_FLOAT_EQ(gt.At(20)[0].box.x, 240.0f);
  EXPECT_FLOAT_EQ(gt.At(20)[0].box.height, 25.0f);

  for (const char* bad : {"10 1 100 100 140\n", "10 1 100 100 90 150\n", "10 1 100 100 140 150 7\n", "x\n"}) {
    std::istringstream b(bad);
    EXPECT_THROW(GroundTruth::Parse(b), std::runtime_error) << bad;
  }
}

// Ten frames at 10 fps of one person whose head is at (100, 100, 40 x 50).
std::vector<FrameRecord> OnePerson() {
  std::vector<FrameRecord> records(10);
  for (int i = 0; i < 10; ++i) {
    records[i].frame = i;
    records[i].t = i / 10.0;
    records[i].judged = true;
    records[i].truth = {{1, cv::Rect2f(100, 100, 40, 50)}};
  }
  return records;
}

TEST(ScoreRecords, CountsDuplicatesFalseTracksLatencyAndTiles) {
  auto records = OnePerson();
  for (int i = 3; i < 10; ++i) records[i].tracks.push_back({7, cv::Rect2f(102, 98, 40, 52)});
  // A second track on the same head in two frames; a track on nothing for 0.6 s.
  for (int i : {4, 5}) records[i].tracks.push_back({8, cv::Rect2f(95, 105, 40, 40)});
  for (int i = 2; i < 9; ++i) records[i].tracks.push_back({9, cv::Rect2f(500, 400, 40, 50)});
  // Person 7's tile: its crop holds the head, then cuts the chin off.
  for (int i = 3; i < 10; ++i) records[i].tiles.push_back({7, i < 8 ? cv::Rect(80, 60, 100, 130) : cv::Rect(80, 60, 100, 80)});

  const Score s = ScoreRecords(records, 0.15);
  EXPECT_EQ(s.frames, 10);
  EXPECT_EQ(s.duplicate_frames, 2);
  EXPECT_DOUBLE_EQ(s.duplicate_share, 0.2);
  EXPECT_EQ(s.false_tracks, 1);
  EXPECT_NEAR(s.longest_false_s, 0.6, 1e-9);
  EXPECT_NEAR(s.first_track_s.at(1), 0.3, 1e-9);
  EXPECT_NEAR(s.coverage, 0.7, 1e-9);
  EXPECT_NEAR(s.person_coverage.at(1), 0.7, 1e-9);
  // Settled 0.15 s after it first showed: frames 5, 6, 7 hold the head, 8 and 9 do not.
  EXPECT_EQ(s.tile_frames, 5);
  EXPECT_NEAR(s.whole_head_share, 0.6, 1e-9);
  EXPECT_EQ(s.ids, 3);
}

TEST(ScoreRecords, NeverTrackedPersonIsWorstLatency) {
  auto records = OnePerson();
  const Score s = ScoreRecords(records);
  EXPECT_EQ(s.first_track_s.at(1), -1);
  EXPECT_EQ(s.worst_first_track_s, -1);
  EXPECT_EQ(s.coverage, 0);
}

// The targets, on 10 s of each clip at the configured detection rate, several clips at once.
TEST(EvaluationTargets, RealClipsAndComposedScenes) {
  RunOptions options;
  options.live = false;
  std::vector<std::pair<std::string, std::future<Score>>> runs;
  for (const char* name : {"cap12_edit", "cap13_edit2", "walk"}) {
    const Clip clip = NamedClip(name, 10.0);
    runs.push_back({name, std::async(std::launch::async, [clip, options] { return ScoreRecords(RunClip(clip, options)); })});
  }
  for (auto& [name, run] : runs) {
    const Score s = run.get();
    SCOPED_TRACE(Describe(name, s));
    EXPECT_GT(s.frames, 200);
    EXPECT_LE(s.duplicate_share, 0.01);
    EXPECT_EQ(s.false_tracks, 0);
    EXPECT_GE(s.worst_first_track_s, 0);  // everyone is found ...
    EXPECT_LE(s.worst_first_track_s, name == std::string("walk") ? 2.5 : 1.5);  // ... in time
    EXPECT_GE(s.coverage, 0.8);
    EXPECT_GE(s.whole_head_share, 0.95);
    EXPECT_GT(s.tile_frames, 20);
  }
}

// People seen from the side and from behind: framed once each with the whole head. The
// 100 and 150 px heads are tracked from the first second on; the 45-55 px ones are still
// missed by the face model (the coverage target for them is open).
TEST(EvaluationTargets, SideAndBackViews) {
  RunOptions options;
  options.live = false;
  const Score s = ScoreRecords(RunClip(NamedClip("sideback", 10.0), options));
  SCOPED_TRACE(Describe("sideback", s));
  EXPECT_LE(s.duplicate_share, 0.01);
  EXPECT_EQ(s.false_tracks, 0);
  for (int large : {1, 2}) {
    ASSERT_TRUE(s.person_coverage.count(large));
    EXPECT_GE(s.person_coverage.at(large), 0.8) << "person " << large;
    EXPECT_LE(s.first_track_s.at(large), 1.5) << "person " << large;
  }
  EXPECT_GT(s.tile_frames, 100);
  EXPECT_GE(s.whole_head_share, 0.95);
}

}  // namespace
}  // namespace vantra::eval
