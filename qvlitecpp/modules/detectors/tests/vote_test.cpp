/*
 * Checks how per-frame head scores are turned into a lasting decision for a track. A scripted
 * network feeds chosen scores to a real HSClaasifer, and a hand-driven clock replaces real time.
 * Each update call takes one frame and removes from the track list whatever is not to be shown, so
 * the tests watch the list, the stored votes and the log. Votes stay with the track id between
 * calls, which lets a test continue a track simply by using the same id.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include <opencv2/imgproc.hpp>

#include "HSClaasifer.h"

namespace {

// Hands out scripted scores; a NaN entry makes the inference fail.
class ScriptedNet : public HASNet {
 public:
  // The queue belongs to the fixture and is only borrowed, so it has to outlive this object.
  explicit ScriptedNet(std::deque<float>* scores) : scores_(scores) {}
  int infer(const cv::Mat& image, float& score) override {
    EXPECT_EQ(image.size(), cv::Size(80, 80));
    // An exhausted script answers 0.9, so tests that push nothing see a confident head on every
    // inference.
    const float s = scores_->empty() ? 0.9f : scores_->front();
    if (!scores_->empty()) scores_->pop_front();
    if (std::isnan(s)) return -1;
    score = s;
    return 0;
  }

 private:
  std::deque<float>* scores_;
};

// The network holds the address of scores and the clock holds this, so a fixture must stay where
// it was built. Both members stand before the classifier, so they exist first and are destroyed
// last.
struct VoteFixture {
  std::deque<float> scores;
  int64_t now_ns = 1000;
  HSClaasifer classifier{std::make_unique<ScriptedNet>(&scores), [this] { return now_ns; }};
  cv::Mat frame = cv::Mat(720, 1280, CV_8UC3, cv::Scalar(20, 20, 20));

  // A head well inside the frame.
  static TrackedBox head(int32_t id, float x = 400) { return TrackedBox({x, 300, x + 60, 360, 0.9f}, id, 2); }

  // Number of frames until the track is first shown (1-based), or 0.
  int framesUntilShown(int frames, int32_t id = 1) {
    // Feeds the same head again with the clock moving 33 ms per frame. Frames are counted from 1
    // in each call, but the votes carry on, so several calls in a row act as one longer sequence.
    for (int f = 1; f <= frames; ++f) {
      std::vector<TrackedBox> tracks{head(id)};
      classifier.update(frame, tracks);
      now_ns += 33000000;
      if (!tracks.empty()) return f;
    }
    return 0;
  }
};

}  // namespace

// Two ways to be decided: early, after 10 scores when at least 8 are high as in the second
// pattern, or at the 30th score. An early confirmation shows from the next frame, a late one in
// the same frame.
TEST(VoteTest, Decisions) {
  struct Case {
    const char* name;
    std::vector<float> pattern;  // repeated
    int first_shown;             // 0: never within 60 frames
  };
  const Case cases[] = {
      {"all high: confirmed at 10, shown from 11", {0.9f}, 11},
      {"8 of 10 high confirms early", {0.9f, 0.9f, 0.9f, 0.9f, 0.1f, 0.9f, 0.9f, 0.9f, 0.9f, 0.1f}, 11},
      {"alternating: confirmed at the 30th score, shown in that frame", {0.9f, 0.1f}, 30},
      {"all low: rejected at 30", {0.1f}, 0},
      // 21 of 30 below 0.3 is 70%: rejected.
      {"21 of 30 low rejects", {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.4f, 0.4f, 0.4f}, 0},
      // 20 of 30 low is not 70%: confirmed at 30.
      {"20 of 30 low confirms", {0.1f, 0.1f, 0.4f}, 30},
  };
  for (const auto& c : cases) {
    VoteFixture v;
    for (int i = 0; i < 60; ++i) v.scores.push_back(c.pattern[i % c.pattern.size()]);
    EXPECT_EQ(v.framesUntilShown(60), c.first_shown) << c.name;
  }
}

// The output is captured in three windows: frames 1 to 29 are silent, frame 30 logs the decision,
// and the 20 frames after it are silent again.
TEST(VoteTest, RejectionLogsOnceAndStaysHidden) {
  VoteFixture v;
  for (int i = 0; i < 100; ++i) v.scores.push_back(0.1f);
  testing::internal::CaptureStdout();
  EXPECT_EQ(v.framesUntilShown(29), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("HSClaasifer::update"), std::string::npos);
  testing::internal::CaptureStdout();
  EXPECT_EQ(v.framesUntilShown(1), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("HSClaasifer::update origin_tracks_num: 1, tracks num after filtering: 0"), std::string::npos);
  EXPECT_EQ(v.classifier.votes().at(1).state, TrackVote::kRejected);
  testing::internal::CaptureStdout();
  EXPECT_EQ(v.framesUntilShown(20), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("HSClaasifer::update"), std::string::npos);
}

TEST(VoteTest, DecisionExpiresAfter120Seconds) {
  struct Case {
    int64_t away_s;
    bool kept;
  };
  for (const Case c : {Case{119, true}, Case{121, false}}) {
    VoteFixture v;
    ASSERT_EQ(v.framesUntilShown(11), 11);
    // The absence is measured on the scripted clock, one second either side of the limit.
    v.now_ns += c.away_s * 1000000000LL;
    std::vector<TrackedBox> others;  // an empty list only expires
    v.classifier.update(v.frame, others);
    EXPECT_EQ(v.classifier.votes().count(1), c.kept ? 1u : 0u) << c.away_s;
    // A kept decision shows the track at once. A dropped one starts a new vote, and a single frame
    // is too few to decide it.
    EXPECT_EQ(v.framesUntilShown(1), c.kept ? 1 : 0) << c.away_s;
  }
}

// The box touches the left edge, so its enlarged crop is cut off. The script offers 0.1, but the
// track still shows at frame 11, the same as with high scores.
TEST(VoteTest, ClippedCropScoresOne) {
  VoteFixture v;
  for (int i = 0; i < 60; ++i) v.scores.push_back(0.1f);
  std::vector<TrackedBox> tracks;
  for (int f = 1; f <= 11; ++f) {
    tracks = {TrackedBox({0, 300, 60, 360, 0.9f}, 5, 2)};
    v.classifier.update(v.frame, tracks);
  }
  EXPECT_EQ(tracks.size(), 1u);
}

// After 40 failures the track is still open, past the 30 scores that would have settled it. A
// failure therefore does not count as a low score.
TEST(VoteTest, FailedInferenceAndEmptyCropCastNoVote) {
  VoteFixture v;
  for (int i = 0; i < 40; ++i) v.scores.push_back(std::nanf(""));
  EXPECT_EQ(v.framesUntilShown(40), 0);
  EXPECT_EQ(v.classifier.votes().at(1).state, TrackVote::kVoting);
  EXPECT_TRUE(v.classifier.votes().at(1).scores.empty());

  // A box entirely outside the frame gives an empty region.
  std::vector<TrackedBox> tracks{TrackedBox({5000, 5000, 5060, 5060, 0.9f}, 9, 2)};
  v.classifier.update(v.frame, tracks);
  EXPECT_TRUE(v.classifier.votes().at(9).scores.empty());
}

TEST(VoteTest, Nv12FramesAreScored) {
  VoteFixture v;
  cv::Mat nv12(1080, 1280, CV_8UC1, cv::Scalar(16));
  // Chroma of 128 is neutral, so the frame is plain dark grey to black.
  nv12.rowRange(720, 1080).setTo(128);
  v.frame = nv12;
  EXPECT_EQ(v.framesUntilShown(20), 11);
  // Odd boxes and the bottom-right corner stay inside the planes.
  for (int f = 0; f < 12; ++f) {
    // NV12 stores one chroma pair per 2 x 2 pixels, so odd corners are the hard case. Nothing is
    // asserted here; a region outside a plane would make OpenCV throw.
    std::vector<TrackedBox> tracks{TrackedBox({1201, 651, 1279, 719, 0.9f}, 3, 2)};
    v.classifier.update(v.frame, tracks);
  }
}

// The crop is a square of 2.5 times the longer side around the box centre. The first box is 60 x
// 80 around (130, 140), giving 200 and a left edge of 130 - 100 = 30. The second wants x from -45
// to 105 and keeps 0 to 105. The third ends at 1279 and 719.
TEST(HeadCropTest, Geometry) {
  struct Case {
    TrackedBox box;
    cv::Rect region;
    bool clipped;
  };
  const Case cases[] = {
      {TrackedBox({100, 100, 160, 180, 0.9f}, 1), cv::Rect(30, 40, 200, 200), false},
      {TrackedBox({0, 100, 60, 160, 0.9f}, 1), cv::Rect(0, 55, 105, 150), true},
      {TrackedBox({1250, 690, 1279, 719, 0.9f}, 1), cv::Rect(1229, 669, 50, 50), true},
  };
  for (const auto& c : cases) {
    const HeadCrop crop = headCropRegion(c.box, 1280, 720);
    EXPECT_EQ(crop.region, c.region);
    EXPECT_EQ(crop.clipped, c.clipped);
  }
}

// exp(1000) overflows a float, so without the subtraction the result would be infinity over
// infinity. With it the terms are 1, 0 and 1. In the second input they stand as 1 : 1 : 2, giving
// 2 / 4.
TEST(SoftmaxTest, SubtractsTheMaximum) {
  const float logits[] = {1000.f, 0.f, 1000.f};
  const auto p = softmax(logits, 3);
  EXPECT_NEAR(p[0], 0.5f, 1e-6);
  EXPECT_NEAR(p[2], 0.5f, 1e-6);
  const float plain[] = {0.f, 0.f, std::log(2.f)};
  EXPECT_NEAR(softmax(plain, 3)[2], 0.5f, 1e-6);
}
