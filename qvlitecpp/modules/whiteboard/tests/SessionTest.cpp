// Whiteboard sessions through the C interface only, with the generated board and person
// models: a board with writing seen at an angle, a presenter walking in front of it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "BoardScene.h"
#include "vantraplus.h"

namespace fs = std::filesystem;

namespace {

#ifdef __SANITIZE_THREAD__
constexpr std::chrono::seconds kBound(600);
// PoCL's threads are not instrumented: under this sanitizer the eraser takes its processor
// path (and OpenCV's loops run on their caller's thread in every test of this build), so the
// threads left are the library's own.
const bool kUninstrumentedOff = (::setenv("OPENCV_OPENCL_DEVICE", "disabled", 1), true);
#else
constexpr std::chrono::seconds kBound(120);
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kPresenterFrames = 18 * 2;
#else
constexpr int kPresenterFrames = 18 * 6;
#endif

const fs::path kBin = fs::canonical("/proc/self/exe").parent_path();
const std::vector<cv::Point>& kCorners = boardscene::boardCorners();
const cv::Rect kPresenter(760, 330, 420, 750);

bool haveModels() {
  return fs::exists(kBin / "models/whiteboard/whiteboard_detector.onnx") &&
         fs::exists(kBin / "models/whiteboard/presenter_segmentation.onnx") &&
         fs::exists(kBin / "testdata/faces/astronaut.png");
}

// Writes a configuration beside the binary and returns its path relative to it.
std::string writeConfig(const std::string& name, const std::string& model_dir = "models/whiteboard",
                        const std::string& wbd = "whiteboard_detector.onnx",
                        const std::string& seg = "presenter_segmentation.onnx") {
  const std::string relative = "wb_session_" + name + "_" + std::to_string(::getpid()) + ".json";
  std::ofstream(kBin / relative) << R"({"QVLITE": {"logfilename": "wb_session_test.log", "print_fps_log": 0},
 "WHITEBOARD": {"model_dir": ")" << model_dir << R"(", "wbd_model_path": ")" << wbd
                                 << R"(", "seg_model_path": ")" << seg
                                 << R"(", "hardware": "CPU", "transparency": 0.5}})";
  return relative;
}


// The board scene; with a presenter, the astronaut of the test photograph stands in front.
cv::Mat scene(bool presenter) {
  cv::Mat frame = boardscene::emptyScene();
  static const boardscene::Presenter person((kBin / "testdata/faces/astronaut.png").string(), kPresenter.size());
  if (presenter) person.paint(frame, kPresenter.tl());
  return frame;
}

// Where a frame pixel lands in an ow x oh board view (the rectification of the board).
cv::Mat frameToView(const std::vector<cv::Point2f>& corners, int ow, int oh) {
  // Every corner moves away from the other ends of its two edges by 2 %.
  const size_t across[4] = {1, 0, 3, 2}, along[4] = {3, 2, 1, 0};
  std::vector<cv::Point2f> outer(corners);
  for (size_t i = 0; i < 4; ++i) {
    outer[i].x += (corners[i].x - corners[across[i]].x) * 0.02f;
    outer[i].y += (corners[i].y - corners[along[i]].y) * 0.02f;
  }
  const float bw = std::max(cv::norm(outer[1] - outer[0]), cv::norm(outer[2] - outer[3]));
  const float bh = std::max(cv::norm(outer[3] - outer[0]), cv::norm(outer[2] - outer[1]));
  const float s = std::min(1920.f / bw, 1080.f / bh);
  const float nw = std::floor(s * bw), nh = std::floor(s * bh);
  const float ox = std::floor((1920 - nw) / 2), oy = std::floor((1080 - nh) / 2);
  const std::vector<cv::Point2f> rect{{ox, oy}, {ox + nw, oy}, {ox + nw, oy + nh}, {ox, oy + nh}};
  cv::Mat t = cv::getPerspectiveTransform(outer, rect);
  cv::Mat scale = (cv::Mat_<double>(3, 3) << ow / 1920.0, 0, 0, 0, oh / 1080.0, 0, 0, 0, 1);
  return scale * t;
}

class Board {
 public:
  Board(const std::string& name, bool threaded) : config_(writeConfig(name)) {
    status_ = threaded ? BoardTracker_Init(&handle_, config_.c_str()) : BoardTracker_static_Init(&handle_, config_.c_str());
  }
  ~Board() {
    if (handle_ >= 0) BoardTracker_Release(&handle_);
    fs::remove(kBin / config_);
  }
  int64_t handle() const { return handle_; }
  int32_t status() const { return status_; }

 private:
  std::string config_;
  int64_t handle_ = -1;
  int32_t status_ = 0;
};

}  // namespace

TEST(BoardSessionTest, InitChecksTheModelFiles) {
  struct Case {
    const char* name;
    std::string config;
    int32_t want;
  };
  const Case cases[] = {
      {"no_config", "wb_session_missing.json", -3},
      {"no_detector", writeConfig("no_detector", "models/whiteboard", "absent.onnx"), -101},
      {"no_segmenter", writeConfig("no_segmenter", "models/whiteboard", "whiteboard_detector.onnx", "absent.onnx"),
       -102},
  };
  for (const Case& c : cases) {
    int64_t handle = 7;
    EXPECT_EQ(c.want, BoardTracker_Init(&handle, c.config.c_str())) << c.name;
    EXPECT_EQ(-1, handle) << c.name;
    fs::remove(kBin / c.config);
  }
}

TEST(BoardSessionTest, StaticSessionFindsTheBoardAndErasesThePresenter) {
  if (!haveModels()) GTEST_SKIP() << "no generated models";
  const std::string config = writeConfig("static", "./models/whiteboard");
  int64_t h = -1;
  ASSERT_EQ(0, BoardTracker_static_Init(&h, config.c_str()));
  char folder[1024];
  ASSERT_EQ(0, BoardTracker_GetAttr(h, "WHITEBOARD::model_dir", folder, sizeof folder));
  EXPECT_EQ((kBin / "models/whiteboard").string(), folder);

  // Detection: the corners within a few pixels; nothing on an empty wall.
  cv::Mat wall(1080, 1920, CV_8UC3, cv::Scalar(70, 75, 80));
  TrackerImage wall_image = boardscene::bgrRecord(wall);
  BoardCornerPoints* quads = reinterpret_cast<BoardCornerPoints*>(0x1);
  int32_t count = -1;
  ASSERT_EQ(0, BoardTracker_static_Detect(h, &wall_image, &quads, &count));
  EXPECT_EQ(0, count);
  EXPECT_EQ(reinterpret_cast<BoardCornerPoints*>(0x1), quads);

  cv::Mat clean = scene(false), crowded = scene(true);
  TrackerImage clean_image = boardscene::bgrRecord(clean), crowded_image = boardscene::bgrRecord(crowded);
  ASSERT_EQ(0, BoardTracker_static_Detect(h, &clean_image, &quads, &count));
  ASSERT_EQ(1, count);
  std::vector<cv::Point2f> found;
  const float* p = reinterpret_cast<const float*>(quads);
  for (int k = 0; k < 4; ++k) {
    found.emplace_back(p[3 * k], p[3 * k + 1]);
    EXPECT_NEAR(kCorners[static_cast<size_t>(k)].x, found.back().x, 8.0) << k;
    EXPECT_NEAR(kCorners[static_cast<size_t>(k)].y, found.back().y, 8.0) << k;
  }
  ASSERT_EQ(0, BoardTracker_static_SetWarp(h, &quads, &count, 1920, 1080, 1280, 720));
  ASSERT_EQ(0, BoardTracker_FreeConerPoints(&quads, &count));
  ASSERT_EQ(0, BoardTracker_SetAttr(h, "WHITEBOARD::transparency", "0.1"));
  EXPECT_EQ(-13, BoardTracker_SetAttr(h, "WHITEBOARD::transparency", "opaque"));

  cv::Mat view(720, 1280, CV_8UC3, cv::Scalar::all(255));
  TrackerImage out = boardscene::bgrRecord(view);
  // Without a presenter the writing is learnt: it stays dark in a view that is white elsewhere.
  const cv::Mat to_view = frameToView(found, 1280, 720);
  cv::Mat truth_strokes;
  cv::warpPerspective(boardscene::writingMask(), truth_strokes, to_view, view.size());
  cv::erode(truth_strokes > 128, truth_strokes, cv::Mat());
  const int strokes = cv::countNonZero(truth_strokes);
  ASSERT_GT(strokes, 5000);
  auto darkStrokes = [&](const cv::Mat& region) {
    cv::Mat grey;
    cv::cvtColor(view, grey, cv::COLOR_BGR2GRAY);
    return cv::countNonZero((grey < 150) & truth_strokes & region);
  };
  const cv::Mat everywhere(view.size(), CV_8UC1, cv::Scalar(255));
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  do {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << darkStrokes(everywhere) << " of " << strokes;
    ASSERT_EQ(0, BoardTracker_static_EraseEnhanceWarp(h, &clean_image, &out));
  } while (darkStrokes(everywhere) < strokes * 6 / 10);
  cv::imwrite((kBin / "logs/wb_session_clean.png").string(), view);
  // Outside the detection window static AutoFrame is the board view as well.
  EXPECT_EQ(0, BoardTracker_static_AutoFrame(h, &clean_image, &out));
  TrackerImage nv12_out = out;
  nv12_out.format = 3;
  EXPECT_EQ(-105, BoardTracker_static_AutoFrame(h, &clean_image, &nv12_out));

  // The presenter walks in: washed out, while the writing behind stays readable over many
  // runs of the stroke memory.
  cv::Mat behind = cv::Mat::zeros(view.size(), CV_8UC1);
  {
    std::vector<cv::Point2f> box{cv::Point2f(kPresenter.tl()), cv::Point2f(kPresenter.br())}, mapped;
    cv::Mat src = cv::Mat::zeros(1080, 1920, CV_8UC1);
    cv::rectangle(src, kPresenter, 255, cv::FILLED);
    cv::warpPerspective(src, behind, to_view, view.size(), cv::INTER_NEAREST);
    cv::erode(behind, behind, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(31, 31)));
  }
  const int strokes_behind = cv::countNonZero(truth_strokes & behind);
  ASSERT_GT(strokes_behind, 1000);
  const int before = darkStrokes(behind);
  for (int i = 0; i < kPresenterFrames; ++i) ASSERT_EQ(0, BoardTracker_static_EraseEnhanceWarp(h, &crowded_image, &out));
  cv::imwrite((kBin / "logs/wb_session_presenter.png").string(), view);
  EXPECT_GT(darkStrokes(behind), before * 8 / 10);
  cv::Mat grey, around_strokes;
  cv::cvtColor(view, grey, cv::COLOR_BGR2GRAY);
  cv::dilate(truth_strokes, around_strokes, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9)));
  const cv::Mat presenter_only = behind & ~around_strokes;
  const double presenter_level = cv::mean(grey, presenter_only)[0];
  const double stroke_level = cv::mean(grey, truth_strokes & behind)[0];
  EXPECT_GT(presenter_level, 200.0);
  EXPECT_GT(presenter_level - stroke_level, 80.0) << presenter_level << " " << stroke_level;
  EXPECT_EQ(0, BoardTracker_Release(&h));
  fs::remove(kBin / config);
}

TEST(BoardSessionTest, ThreadedSessionOutlinesCandidatesThenShowsTheBoard) {
  if (!haveModels()) GTEST_SKIP() << "no generated models";
  Board board("threaded", true);
  ASSERT_EQ(0, board.status());
  const int64_t h = board.handle();
  cv::Mat clean = scene(false);
  TrackerImage in = boardscene::bgrRecord(clean);

  // Refusals first.
  EXPECT_EQ(-103, BoardTracker_AutoFrame(h, nullptr));
  cv::Mat view(720, 1280, CV_8UC3);
  TrackerImage out = boardscene::bgrRecord(view);
  EXPECT_EQ(-103, BoardTracker_AutoFrame(h, &out));  // nothing pushed yet
  TrackerImage bad = out;
  bad.format = 0;
  EXPECT_EQ(-105, BoardTracker_AutoFrame(h, &bad));
  std::vector<uint8_t> nv12(1280 * 1081);
  TrackerImage odd{0, 0, 3, 1280, 1081, 1, 1280, nv12.data()};
  EXPECT_EQ(-105, BoardTracker_AutoFrame(h, &odd));
  TrackerImage empty{};
  EXPECT_EQ(0, BoardTracker_Push(h, &empty));
  int32_t zero = 0;
  EXPECT_EQ(0, BoardTracker_static_SetWarp(h, nullptr, &zero, 1920, 1080, 1280, 720));

  // Reset opens a 10 s search window. Under a sanitizer on a loaded machine the first
  // detection can end after it closed, and then nothing is ever outlined: open another one.
  constexpr auto kWindowAndMargin = std::chrono::seconds(10 + 2);
  auto window_start = std::chrono::steady_clock::now();
  ASSERT_EQ(0, BoardTracker_Reset(h));
  int windows = 1;
  bool outlined = false, board_view = false;
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!board_view) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << windows << " search windows";
    ++in.frame_index;
    ASSERT_EQ(0, BoardTracker_Push(h, &in));
    ASSERT_EQ(0, BoardTracker_AutoFrame(h, &out));
    std::vector<cv::Mat> ch;
    cv::split(view, ch);
    const int green = cv::countNonZero((ch[1] > 200) & (ch[0] < 60) & (ch[2] < 60));
    if (green > 1000) {
      outlined = true;
    } else if (outlined) {
      board_view = true;
    } else if (std::chrono::steady_clock::now() - window_start > kWindowAndMargin) {
      window_start = std::chrono::steady_clock::now();
      ASSERT_EQ(0, BoardTracker_Reset(h));
      ++windows;
    }
  }
  EXPECT_TRUE(outlined);
  RecordProperty("search_windows", windows);
  // The board view of an NV12 output, rows a multiple of 3.
  std::vector<uint8_t> packed(1280 * 1080);
  TrackerImage nv{0, 0, 3, 1280, 1080, 1, 1280, packed.data()};
  cv::Mat nv12_frame;
  cv::cvtColor(clean, nv12_frame, cv::COLOR_BGR2YUV_I420);
  ASSERT_EQ(0, BoardTracker_AutoFrame(h, &out));
  EXPECT_GT(out.frame_index, 0);
  EXPECT_EQ(0, BoardTracker_AutoFrame(h, &nv));
  EXPECT_GT(cv::mean(cv::Mat(720, 1280, CV_8UC1, packed.data()))[0], 100.0);
}
