// The tracking stage driven one iteration at a time on the test's thread, over the generated
// disk-detecting head model.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "ImageReceiver.h"
#include "platform/testing/temp_dir.h"
#include "ROITrackController.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
const char* kModel = "models/track/head.onnx";

class StageFixture {
 public:
  explicit StageFixture(const std::string& model = kModel) : stage(model, "CPU", 640, 384, &receiver) {}

  // Pushes frame `index` with a disk at (x, y) (none when x < 0) and runs one iteration.
  void step(int index, int x, int y = 300) {
    std::vector<uint8_t> nv12(kWidth * kHeight * 3 / 2, 128);
    cv::Mat luma(kHeight, kWidth, CV_8UC1, nv12.data());
    luma.setTo(30);
    if (x >= 0) cv::circle(luma, {x, y}, 36, 230, cv::FILLED);
    TrackerImage image{0, index, 3, kWidth, kHeight * 3 / 2, 1, kWidth, nv12.data()};
    ASSERT_TRUE(receiver.push(&image));
    stage.work();
  }

  std::vector<TrackedBox> tracks(uint64_t* index = nullptr) {
    std::vector<DetectionRoi> detections;
    std::vector<TrackedBox> out;
    uint64_t frame_index = 0;
    stage.getResults(detections, out, frame_index);
    if (index) *index = frame_index;
    return out;
  }

  // Frames until the first track shows, running at most `limit` frames from `first`.
  int framesUntilShown(int first, int limit, int x) {
    for (int i = 0; i < limit; ++i) {
      step(first + i, x);
      if (!tracks().empty()) return i + 1;
    }
    return 0;
  }

  qvlite::ImageReceiver receiver;
  ROITrackController stage;
};

}  // namespace

TEST(TrackingStageTest, DetectionCadence) {
  struct Case {
    int rate;
    std::vector<int> processed;  // of frame indices 0..6
  };
  const Case cases[] = {
      {30, {0, 1, 2, 3, 4, 5, 6}}, {10, {0, 3, 6}},          {20, {1, 2, 4, 5}},
      {29, {1, 2, 3, 4, 5, 6}},    {0, {0, 1, 2, 3, 4, 5, 6}}, {-3, {0, 1, 2, 3, 4, 5, 6}},
      {1, {0}},                    {15, {1, 3, 5}},
  };
  for (const auto& c : cases) {
    std::vector<int> processed;
    for (int i = 0; i <= 6; ++i) {
      if (ROITrackController::shouldProcess(c.rate, i)) processed.push_back(i);
    }
    EXPECT_EQ(processed, c.processed) << "rate " << c.rate;
  }
  EXPECT_FALSE(ROITrackController::shouldProcess(29, 30));
  EXPECT_TRUE(ROITrackController::shouldProcess(29, 31));
}

TEST(TrackingStageTest, ProcessedRate) {
  const std::pair<int, int> cases[] = {{30, 30}, {10, 10}, {20, 20}, {25, 25}, {29, 29}, {15, 15}, {14, 15},
                                       {7, 8},   {1, 1},   {0, 30},  {-3, 30}, {31, 30}, {1000, 30}};
  for (const auto& [rate, processed] : cases) EXPECT_EQ(ROITrackController::processedRate(rate), processed) << rate;
}

TEST(TrackingStageTest, VerifierPathBesideTheModel) {
  EXPECT_EQ(ROITrackController::verifierPath("models/track/head.onnx"), "models/track/hasnet.xml");
  EXPECT_EQ(ROITrackController::verifierPath("head.onnx"), "/hasnet.xml");
  EXPECT_EQ(ROITrackController::verifierPath("C:\\m\\head.onnx"), "C:\\m/hasnet.xml");
}

TEST(TrackingStageTest, NothingBeforeTheFirstPush) {
  StageFixture f;
  EXPECT_TRUE(f.stage.hasVerifier());
  f.stage.work();
  uint64_t index = 7;
  EXPECT_TRUE(f.tracks(&index).empty());
  EXPECT_EQ(index, 0u);
}

// The head model alone in a folder of its own, so the stage runs without a verifier. Each
// test has its own: ctest runs them at once, and the executor writes its cache beside the model.
class PlainModel {
 public:
  PlainModel() { std::filesystem::copy_file(kModel, path()); }
  std::string path() const { return folder_.File("head.onnx"); }

 private:
  TempDir folder_;
};

TEST(TrackingStageTest, VoteDelaysTheFirstReport) {
  // The tracker reports at its 31st frame; the vote withholds the track 10 frames longer.
  StageFixture verified;
  EXPECT_EQ(verified.framesUntilShown(0, 60, 400), 41);
  uint64_t index = 0;
  const auto shown = verified.tracks(&index);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].id, 1);
  EXPECT_EQ(index, 40u);
  EXPECT_NEAR((shown[0].x1 + shown[0].x2) / 2, 400, 4);
  EXPECT_NEAR((shown[0].y1 + shown[0].y2) / 2, 300, 4);

  const PlainModel model;
  StageFixture plain(model.path());
  EXPECT_FALSE(plain.stage.hasVerifier());
  EXPECT_EQ(plain.framesUntilShown(0, 60, 400), 31);
}

TEST(TrackingStageTest, TrackerTakesTheProcessedRateBeforeItsNextFrame) {
  const PlainModel model;
  {
    // At 10 a still head shows at its 11th processed frame: index 30, about 1 s.
    StageFixture f(model.path());
    f.stage.setFPS(10);
    EXPECT_EQ(f.framesUntilShown(0, 60, 400), 31);
    uint64_t index = 0;
    f.tracks(&index);
    EXPECT_EQ(index, 30u);
  }
  {
    // Five frames at 30, then 10: the running track needs 11 processed frames in all
    // (indices 0..4, then 6, 9, .., 21) instead of 31.
    StageFixture f(model.path());
    for (int i = 0; i < 5; ++i) f.step(i, 400);
    f.stage.setFPS(10);
    EXPECT_EQ(f.framesUntilShown(5, 30, 400), 17);
    uint64_t index = 0;
    f.tracks(&index);
    EXPECT_EQ(index, 21u);
  }
}

TEST(TrackingStageTest, ResetRestartsIdsAndSkippedFramesKeepResults) {
  StageFixture f;
  ASSERT_EQ(f.framesUntilShown(0, 60, 300), 41);
  // Without a reset a person elsewhere would get id 2; after it, id 1 again.
  f.stage.requestReset();
  EXPECT_GT(f.framesUntilShown(100, 60, 900), 0);
  ASSERT_EQ(f.tracks().size(), 1u);
  EXPECT_EQ(f.tracks()[0].id, 1);

  f.stage.setFPS(10);
  uint64_t index = 0;
  f.step(301, 900);  // 301 % 3 != 0: skipped
  f.tracks(&index);
  EXPECT_NE(index, 301u);
  f.step(303, 900);
  f.tracks(&index);
  EXPECT_EQ(index, 303u);
}
