/*
 * Drives a whiteboard stage through its search window, the locking of a board and the choice of
 * the eraser's warp, with scripted networks and a hand-moved clock. The fixture pushes one grey
 * frame into the receiver, and the two tests that search work on it. Time stands still unless a
 * test advances the clock, and the count of board network calls tells whether a search ran.
 */
#include <gtest/gtest.h>

#include "WhiteboardController.h"
#include "WhiteboardTestSupport.h"

namespace {

using wb_test::kSecond;

// A stage over scripted networks: the board network reports one board (anchor 2 of the
// stride-32 cell (5, 3)) in every frame.
class WhiteboardStageTest : public testing::Test {
 protected:
  void SetUp() override {
    board_ = wb_test::boardExecutor();
    board_->answer = [](std::vector<std::vector<float>>& out) {
      for (auto& head : out) std::fill(head.begin(), head.end(), -20.f);
      // Output 2 is a 12 x 20 grid with 3 anchors of 18 channels, stored channel by channel. Cell
      // (5, 3) is 3 * 20 + 5 = 65, so channel 4 of anchor 2 lies at (36 + 4) * 240 + 65 = 9665.
      const int n = 12 * 20, cell = 3 * 20 + 5;
      auto at = [&](int c) -> float& { return out[2][static_cast<size_t>((2 * 18 + c) * n + cell)]; };
      for (int c : {0, 1, 2, 3}) at(c) = 0.f;
      at(4) = at(5) = 10.f;
      const float corners[4][2] = {{0.1f, 0.1f}, {0.9f, 0.1f}, {0.9f, 0.9f}, {0.1f, 0.9f}};
      for (int k = 0; k < 4; ++k) {
        at(6 + 3 * k) = corners[k][0];
        at(7 + 3 * k) = corners[k][1];
        at(8 + 3 * k) = 5.f;
      }
    };
    stage_ = std::make_unique<WhiteboardController>(
        std::make_unique<WBDetectorVINOImpl>(board_, cv::Size2d(640, 384)),
        std::make_unique<WhiteBoardHumanEraser>(wb_test::segExecutor()), &receiver_);
    frame_ = cv::Mat(360, 640, CV_8UC3, cv::Scalar(200, 200, 200));
    TrackerImage record{0, 1, 1, frame_.cols, frame_.rows, 3, static_cast<int32_t>(frame_.step), frame_.data};
    ASSERT_TRUE(receiver_.push(&record));
  }
  // Declared first, so the clock is installed before the stage is built and removed only after the
  // stage is gone.
  wb_test::ManualClock clock_{100 * kSecond};
  std::shared_ptr<wb_test::ScriptedExecutor> board_;
  qvlite::ImageReceiver receiver_;
  std::unique_ptr<WhiteboardController> stage_;
  cv::Mat frame_;
};

}  // namespace

TEST_F(WhiteboardStageTest, SearchRunsOnlyInTheWindowAfterAReset) {
  stage_->work();
  EXPECT_EQ(0, board_->calls);
  std::vector<WBObject> boards;
  stage_->detect();  // whatever the window
  EXPECT_EQ(1, board_->calls);
  stage_->getCorners(boards);
  ASSERT_EQ(1u, boards.size());

  stage_->reset();
  stage_->getCorners(boards);
  EXPECT_TRUE(boards.empty());
  stage_->work();
  EXPECT_EQ(2, board_->calls);
  // Ten seconds after the reset the window has closed, so the same call leaves the count at 2.
  clock_.now() += 10 * kSecond;
  stage_->work();
  EXPECT_EQ(2, board_->calls);
}

TEST_F(WhiteboardStageTest, CandidatesAreOutlinedUntilTheBoardIsLocked) {
  stage_->reset();
  stage_->work();
  cv::Mat view(180, 320, CV_8UC3);
  uint64_t index = 0;
  auto green = [&] {
    std::vector<cv::Mat> ch;
    cv::split(view, ch);
    // The grey frame holds 200 in all three channels and fails each comparison, so the pixels
    // counted here come from a drawn outline.
    return cv::countNonZero((ch[1] > 200) & (ch[0] < 60) & (ch[2] < 60));
  };
  ASSERT_TRUE(stage_->autoFrame(view, index));
  EXPECT_EQ(1u, index);
  EXPECT_GT(green(), 100);
  EXPECT_FALSE(stage_->boardLocked());
  // The same board for more than two seconds: locked, the board view, no more searching.
  clock_.now() += 3 * kSecond;
  // No work() runs between the two autoFrame calls: the candidate already found only has to age.
  ASSERT_TRUE(stage_->autoFrame(view, index));
  EXPECT_TRUE(stage_->boardLocked());
  EXPECT_EQ(0, green());
  const int calls = board_->calls;
  stage_->work();
  EXPECT_EQ(calls, board_->calls);
}

// The eraser gets the board's corners in the frame's own size: a board reaching the frame's
// right edge maps differently when clamped to the target's width.
TEST_F(WhiteboardStageTest, SetWarpSelectsForTheFrameAndTheTarget) {
  WBObject board;
  // Box corners (100, 100) and (1900, 1000), the score 0.9, then x, y and a third value for each
  // of four corners: 4 + 1 + 12 = 17 values.
  const float v[17] = {100, 100, 1900, 1000, 0.9f, 100, 100, 1, 1900, 100, 1, 1900, 1000, 1, 100, 1000, 1};
  std::copy(std::begin(v), std::end(v), board.v);
  stage_->setWarp({board}, 1920, 1080, 1280, 720);
  const std::vector<cv::Point2f> corners{{100, 100}, {1900, 100}, {1900, 1000}, {100, 1000}};
  // Builds a second eraser from the same corners and a given frame size; equal matrices mean the
  // stage passed that size on.
  const auto sameWarp = [&](cv::Size frame) {
    WhiteBoardHumanEraser reference(wb_test::segExecutor(), wb::EraserOptions{false, ""});
    reference.setBoardCorners(corners, frame.width, frame.height);
    return cv::norm(reference.boardToWork(), stage_->eraser()->boardToWork(), cv::NORM_INF) < 1e-9 &&
           cv::norm(reference.segTransform(), stage_->eraser()->segTransform(), cv::NORM_INF) < 1e-9;
  };
  EXPECT_TRUE(sameWarp({1920, 1080}));
  EXPECT_FALSE(sameWarp({1280, 720})) << "the target's size would give another warp";
  stage_->setWarp({}, 1920, 1080, 1280, 720);  // no board: the last one stays selected
  EXPECT_TRUE(sameWarp({1920, 1080}));
}
