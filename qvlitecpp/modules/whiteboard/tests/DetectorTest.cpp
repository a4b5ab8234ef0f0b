/*
 * Checks the board detector against numbers worked out by hand, from letterboxing and head
 * decoding through overlap removal to the timed choice of a board. Scripted executors stand in for
 * the network and a manual clock for real time, so most cases need no model and no waiting. The
 * final test runs a generated model on a drawn scene and is skipped when that model is absent.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "WBDetector.h"
#include "WhiteboardTestSupport.h"

namespace {

using wb_test::kSecond;

class WBDetectorTest : public testing::Test {
 protected:
  // Steps of time are made by assigning to now(), so a two-second wait costs nothing.
  wb_test::ManualClock clock_{0};
};

// An upright board in the detector's 17-value layout: box, score 0.9, then x, y and confidence for
// four corners, clockwise from the top left. Keypoint k therefore starts at v[5 + 3 * k].
WBObject board(float x1, float y1, float x2, float y2) {
  WBObject o;
  const float v[17] = {x1, y1, x2, y2, 0.9f, x1, y1, 1, x2, y1, 1, x2, y2, 1, x1, y2, 1};
  std::copy(std::begin(v), std::end(v), o.v);
  return o;
}

}  // namespace

TEST_F(WBDetectorTest, LetterboxOfAFullHdFrame) {
  cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(200, 200, 200)), out;
  const wb::Letterbox box = wb::letterbox(frame, cv::Size(640, 384), out);
  // The scale is the smaller of 640 / 1920 = 0.333 and 384 / 1080 = 0.356. The picture becomes 640
  // x 360, and the 24 spare rows split into 12 above and 12 below, so it fills rows 12 to 371.
  EXPECT_FLOAT_EQ(0.33333334f, box.scale);
  EXPECT_EQ(12, box.top);
  EXPECT_EQ(0, box.left);
  ASSERT_EQ(cv::Size(640, 384), out.size());
  EXPECT_EQ(cv::Vec3b(114, 114, 114), out.at<cv::Vec3b>(11, 320));
  EXPECT_EQ(cv::Vec3b(200, 200, 200), out.at<cv::Vec3b>(12, 320));
  EXPECT_EQ(cv::Vec3b(200, 200, 200), out.at<cv::Vec3b>(371, 320));
  EXPECT_EQ(cv::Vec3b(114, 114, 114), out.at<cv::Vec3b>(372, 320));
}

TEST_F(WBDetectorTest, DecodesOneCraftedCell) {
  const int gw = 80, gh = 48, n = gw * gh, a = 1, gx = 3, gy = 2;
  // The grid is 640 / 8 by 384 / 8. A raw -20 is almost 0 after the sigmoid, which keeps the other
  // cells far below the 0.25 threshold.
  std::vector<float> head(3 * 18 * n, -20.f);
  // Values lie by anchor, then channel, then row and column: each channel is a full plane of n
  // cells, and this cell is number 2 * 80 + 3 = 163 in its plane.
  auto at = [&](int c) -> float& { return head[static_cast<size_t>((a * 18 + c) * n + gy * gw + gx)]; };
  // Raw 0 is 0.5 after the sigmoid. Centre x is (2 * 0.5 - 0.5 + 3) * 8 = 28 and y is (2 * 0.5 -
  // 0.5 + 2) * 8 = 20; the size is (2 * 0.5)^2 times the anchor, so exactly 8 x 6.
  for (int c : {0, 1, 2, 3}) at(c) = 0.f;
  // The sigmoid of 10 is about 0.99995, so even the product of two such values is within the 1e-4
  // allowed below.
  at(4) = 10.f;
  at(5) = 10.f;
  for (int k = 0; k < 4; ++k) {
    // Corner positions take no sigmoid, unlike the box: raw 0.25 gives (0.5 - 0.5 + 3) * 8 = 24,
    // and each further 0.5 adds 8 pixels. The corner confidence does take it, so 0 becomes 0.5.
    at(6 + 3 * k) = 0.25f + 0.5f * static_cast<float>(k);  // x = (2 r - 0.5 + 3) * 8
    at(7 + 3 * k) = 0.5f;
    at(8 + 3 * k) = 0.f;
  }
  // Width and height pairs; a = 1 picks 8 x 6.
  const int anchors[6] = {5, 4, 8, 6, 12, 10};
  std::vector<WBObject> out;
  wb::decodeHead(head.data(), gw, gh, 8, anchors, 0.25f, out);
  ASSERT_EQ(1u, out.size());
  const WBObject& o = out[0];
  // Centre (28, 20), size (8, 6).
  EXPECT_FLOAT_EQ(24.f, o.v[0]);
  EXPECT_FLOAT_EQ(17.f, o.v[1]);
  EXPECT_FLOAT_EQ(32.f, o.v[2]);
  EXPECT_FLOAT_EQ(23.f, o.v[3]);
  EXPECT_NEAR(1.f, o.v[4], 1e-4);
  for (int k = 0; k < 4; ++k) {
    EXPECT_FLOAT_EQ(24.f + 8.f * static_cast<float>(k), o.v[5 + 3 * k]);
    EXPECT_FLOAT_EQ(20.f, o.v[6 + 3 * k]);
    EXPECT_FLOAT_EQ(0.5f, o.v[7 + 3 * k]);
  }
}

TEST_F(WBDetectorTest, OverlapAtTheThresholdIsRemoved) {
  // Pixel-inclusive areas 100 each, intersection 50: IoU = 50 / 150.
  const float iou = 50.f / 150.f;
  // An overlap equal to the threshold is removed; the next larger float as threshold keeps both.
  // The scores are equal, and the box that came first must survive.
  for (const auto& [threshold, kept] : {std::pair{iou, 1u}, std::pair{std::nextafter(iou, 1.f), 2u}}) {
    std::vector<WBObject> list{board(0, 0, 9, 9), board(5, 0, 14, 9)};
    wb::suppressOverlaps(list, threshold);
    EXPECT_EQ(kept, list.size()) << threshold;
    EXPECT_EQ(0.f, list[0].v[0]);
  }
}

TEST_F(WBDetectorTest, BoardIsFoundAfterTwoStableSeconds) {
  WBDetectorVINOImpl d(wb_test::boardExecutor(), cv::Size2d(640, 384));
  const WBObject a = board(100, 100, 500, 400), b = board(108, 100, 508, 400);  // IoU 0.961
  const WBObject c = board(113, 100, 513, 400);                                // IoU 0.937 to a
  struct Step {
    int64_t at;
    WBObject seen;
    bool found;
  };
  // The limit for "same board" lies between 0.937 and 0.961. In the first run the small shifts
  // keep the timer going, and exactly two seconds is not yet enough. In the second, c at 1.5 s
  // restarts the timer: 3 s is only 1.5 s later, while 3.6 s is 2.1 s later and locks.
  const std::vector<std::vector<Step>> runs = {
      {{0, a, false}, {kSecond, b, false}, {2 * kSecond, a, false}, {2 * kSecond + 1000000, b, true}},
      {{0, a, false}, {kSecond, a, false}, {kSecond * 3 / 2, c, false}, {3 * kSecond, c, false},
       {kSecond * 36 / 10, c, true}},
  };
  for (const auto& run : runs) {
    // Both runs share one detector, so the flag and timer of the first must be cleared.
    d.reset();
    for (const Step& s : run) {
      clock_.now() = s.at;
      d.selectBoard(1920, 1080, {s.seen}, 1920, 1080);
      EXPECT_EQ(s.found, d.isFound()) << "at " << s.at;
    }
  }
  // A frame without detections keeps the board and the flag.
  d.selectBoard(1920, 1080, {}, 1920, 1080);
  EXPECT_TRUE(d.isFound());
}

TEST_F(WBDetectorTest, SelectionFitsTheBoardRectangle) {
  WBDetectorVINOImpl d(wb_test::boardExecutor(), cv::Size2d(640, 384));
  std::vector<cv::Point2f> corners, source, destination;

  d.selectBoard(1920, 1080, {board(0, 0, 400, 300)}, 1920, 1080);
  d.getCorners(corners);
  // A 400 x 300 board is 4:3; at full height 1080 it is 1440 wide, leaving (1920 - 1440) / 2 = 240
  // on either side.
  const std::vector<cv::Point2f> rect{{240, 0}, {1680, 0}, {1680, 1080}, {240, 1080}};
  EXPECT_EQ(rect, corners);
  d.getPointSets(source, destination);
  // Source points stay in frame pixels; index 2 is the bottom right corner.
  EXPECT_EQ(cv::Point2f(400, 300), source[2]);

  // Never a detection: the frame scales onto the target.
  d.reset();
  EXPECT_TRUE(d.getTransform().empty());
  d.selectBoard(1920, 1080, {}, 1280, 720);
  const cv::Mat t = d.getTransform();
  // 1280 / 1920 and 720 / 1080 are both 2/3, with no shift and no perspective term.
  EXPECT_NEAR(2.0 / 3.0, t.at<double>(0, 0), 1e-9);
  EXPECT_NEAR(2.0 / 3.0, t.at<double>(1, 1), 1e-9);
  EXPECT_NEAR(0.0, t.at<double>(0, 2), 1e-9);
  EXPECT_NEAR(0.0, t.at<double>(2, 0), 1e-12);

  // Corners that coincide give no rectangle: the frame scaling again, no division by zero.
  d.reset();
  d.selectBoard(1920, 1080, {board(50, 50, 50, 50)}, 1280, 720);
  d.getCorners(corners);
  EXPECT_EQ(cv::Point2f(1280, 720), corners[2]);
}

TEST_F(WBDetectorTest, ModelShapesAreCheckedAtConstruction) {
  using qvlite::ShapeList;
  // 54 channels are 3 anchors of 18 values; the grids are 640 x 384 divided by 8, 16 and 32.
  const ShapeList good{{1, 54, 48, 80}, {1, 54, 24, 40}, {1, 54, 12, 20}};
  struct Case {
    ShapeList in, out;
    bool ok;
  };
  // After the good case come a missing output, a grid one column short, the right grids in reverse
  // order, a wrong input height and no input at all. The order matters because decoding pairs each
  // output with its stride.
  const Case cases[] = {
      {{{1, 3, 384, 640}}, good, true},
      {{{1, 3, 384, 640}}, {{1, 54, 48, 80}, {1, 54, 24, 40}}, false},
      {{{1, 3, 384, 640}}, {{1, 54, 48, 80}, {1, 54, 24, 40}, {1, 54, 12, 19}}, false},
      {{{1, 3, 384, 640}}, {{1, 54, 12, 20}, {1, 54, 24, 40}, {1, 54, 48, 80}}, false},
      {{{1, 3, 320, 640}}, good, false},
      {{}, good, false},
  };
  for (const Case& c : cases) {
    auto e = std::make_shared<wb_test::ScriptedExecutor>(c.in, c.out);
    if (c.ok)
      EXPECT_NO_THROW(WBDetectorVINOImpl(e, cv::Size2d(640, 384)));
    else
      EXPECT_THROW(WBDetectorVINOImpl(e, cv::Size2d(640, 384)), std::runtime_error);
  }
}

TEST_F(WBDetectorTest, ShortAnswersFailTheDetection) {
  auto e = wb_test::boardExecutor();
  // The third output should hold 54 * 12 * 20 = 12960 values. Cutting it to 10 must fail the whole
  // call, with no boards returned from the two intact outputs.
  e->answer = [](std::vector<std::vector<float>>& out) { out[2].resize(10); };
  WBDetectorVINOImpl d(e, cv::Size2d(640, 384));
  std::vector<WBObject> list;
  EXPECT_EQ(-1, d.detect(cv::Mat(360, 640, CV_8UC3, cv::Scalar::all(0)), list, 0.25f, 0.3f));
  EXPECT_TRUE(list.empty());
}

// The generated board model finds a board seen at an angle, corners within a few pixels.
TEST_F(WBDetectorTest, GeneratedModelFindsTheBoardCorners) {
  const std::string model = wb_test::modelPath("whiteboard_detector.onnx");
  if (!std::filesystem::exists(model)) GTEST_SKIP() << "no generated model";
  qvlite::NNExecutorCreator::init();
  std::unique_ptr<WBDetector> d(WBDetector::create(model, "ONNXDML", 640, 384));
  // Listed clockwise from the top left, the order in which keypoints are compared by index.
  const std::vector<cv::Point> corners{{420, 180}, {1500, 240}, {1460, 900}, {380, 840}};
  std::vector<WBObject> list;
  ASSERT_EQ(0, d->detect(wb_test::boardScene({1920, 1080}, corners), list, 0.25f, 0.3f));
  ASSERT_EQ(1u, list.size());
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(corners[static_cast<size_t>(k)].x, list[0].keypoint(k).x, 8.0) << k;
    EXPECT_NEAR(corners[static_cast<size_t>(k)].y, list[0].keypoint(k).y, 8.0) << k;
  }
  // The outermost corners are at x = 380 and x = 1500; the box must reach within 20 pixels of
  // both.
  EXPECT_LT(list[0].v[0], 400.f);
  EXPECT_GT(list[0].v[2], 1480.f);

  list.clear();
  // A plain frame is a successful detection with no boards, not an error.
  ASSERT_EQ(0, d->detect(cv::Mat(1080, 1920, CV_8UC3, cv::Scalar(70, 75, 80)), list, 0.25f, 0.3f));
  EXPECT_TRUE(list.empty());
}
