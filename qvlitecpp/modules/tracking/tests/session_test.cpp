// The whole person pipeline through the C interface only: generated NV12 scenes of bright
// disks on a dark background go in at 1280 x 720, tracks and framed pictures come out.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "vantraplus.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kRadius = 36;
// Up to six people, far enough apart that no two fall into one detector window.
const cv::Point kSeats[] = {{240, 250}, {640, 250}, {1040, 250}, {240, 520}, {640, 520}, {1040, 520}};

// Disk centres of frame k: swaying while `moving`, still otherwise.
std::vector<cv::Point2f> diskCentres(int count, int k, bool moving) {
  std::vector<cv::Point2f> out;
  for (int i = 0; i < count; ++i) {
    const float sway = moving ? 24.f * std::sin(static_cast<float>(k) / 15.f + static_cast<float>(i)) : 0.f;
    out.emplace_back(static_cast<float>(kSeats[i].x) + sway, static_cast<float>(kSeats[i].y));
  }
  return out;
}

std::vector<uint8_t> nv12Scene(const std::vector<cv::Point2f>& centres) {
  std::vector<uint8_t> buffer(kWidth * kHeight * 3 / 2, 128);
  cv::Mat y(kHeight, kWidth, CV_8UC1, buffer.data());
  y.setTo(30);
  for (const auto& c : centres) cv::circle(y, cv::Point(cvRound(c.x), cvRound(c.y)), kRadius, 230, cv::FILLED);
  return buffer;
}

class Session {
 public:
  explicit Session(const std::string& name) : config_name_(name + ".json") {
    std::ofstream(config_name_) << R"({
  "QVLITE": {
    "logfilename": "logs/)" << name << R"(.log",
    "model_dir": "models/track",
    "head_detector_model_name": "head.onnx",
    "hardware": "CPU",
    "speaker_method": "NONE",
    "input_rgb_img": 0,
    "head_detection_fps": 30,
    "draw_trackroi": 0,
    "framing_method": "PEOPLE6VERT",
    "autoframe_output_resolution": [1280, 720],
    "camera_input_resolution": [1280, 720],
    "video_logging_fnames": [],
    "video_logging_resolution": [640, 360],
    "video_logging_skipcount": 0,
    "video_logging_fps": 30,
    "video_logging_maxcount": 0,
    "print_fps_log": 0
  },
  "AutoFrame": {}
})";
    status_ = HumanTracker_Init(&handle_, config_name_.c_str());
  }
  ~Session() {
    if (handle_ >= 0) HumanTracker_Release(&handle_);
    std::remove(config_name_.c_str());
  }
  int32_t status() const { return status_; }
  int64_t handle() const { return handle_; }

  void push(int count, bool moving) {
    auto buffer = nv12Scene(diskCentres(count, frame_, moving));
    TrackerImage image{0, frame_, 3, kWidth, kHeight * 3 / 2, 1, kWidth, buffer.data()};
    ASSERT_EQ(HumanTracker_Push(handle_, &image), 0);
    ++frame_;
  }

  std::vector<HumanTrackerBox> boxes() {
    HumanTrackerBox* boxes = nullptr;
    int32_t count = 0;
    EXPECT_EQ(HumanTracker_AcquireBoxes(handle_, &boxes, &count), 0);
    std::vector<HumanTrackerBox> out(boxes, boxes + count);
    HumanTracker_FreeBoxes(&boxes, &count);
    return out;
  }

  // The framed NV12 picture's status; its luma plane in `luma`.
  int32_t render(cv::Mat* luma = nullptr) {
    output_.assign(kWidth * kHeight * 3 / 2, 0);
    TrackerImage out{0, 0, 3, kWidth, kHeight * 3 / 2, 1, kWidth, output_.data()};
    const int32_t status = HumanTracker_AutoFrame(handle_, "PEOPLE6VERT", &out);
    if (luma) *luma = cv::Mat(kHeight, kWidth, CV_8UC1, output_.data());
    return status;
  }

  // Pushes (and renders, as the service does) until `done` holds or the bound passes.
  template <typename Done>
  bool runUntil(int count, bool moving, Done done, std::chrono::seconds bound = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
      push(count, moving);
      render();
      if (done()) return true;
    }
    return false;
  }

  int frame() const { return frame_; }

 private:
  std::string config_name_;
  int64_t handle_ = -1;
  int32_t status_ = -1;
  int frame_ = 0;
  std::vector<uint8_t> output_;
};

std::set<int32_t> idsOf(const std::vector<HumanTrackerBox>& boxes) {
  std::set<int32_t> ids;
  for (const auto& b : boxes) ids.insert(b.track_id);
  return ids;
}

// Every box sits on the disk it follows (in the frame the box was computed for).
void expectOnDisks(const std::vector<HumanTrackerBox>& boxes, int count, bool moving) {
  const auto centres = diskCentres(count, boxes.empty() ? 0 : boxes[0].frame_index, moving);
  for (const auto& b : boxes) {
    const cv::Point2f c(static_cast<float>(b.left + b.width / 2.0), static_cast<float>(b.top + b.height / 2.0));
    double best = 1e9;
    for (const auto& d : centres) best = std::min(best, cv::norm(c - d));
    EXPECT_LT(best, 24.0) << "track " << b.track_id << " at " << c;
    EXPECT_NEAR(b.width, 2 * kRadius, 16);
  }
}

class PipelineTest : public testing::TestWithParam<int> {};

std::string getAttr(int64_t handle, const char* key) {
  char value[256] = {};
  const int32_t status = HumanTracker_GetAttr(handle, key, value, sizeof value);
  return status == 0 ? std::string(value) : "status " + std::to_string(status);
}

// Pushes moving disks until every person is tracked and shown: the tracker confirms after
// 31 processed frames, the vote after 10 more. Returns the ids.
std::set<int32_t> warmUp(Session& s, int people) {
  std::vector<HumanTrackerBox> boxes;
  const bool all = s.runUntil(people, true, [&] {
    boxes = s.boxes();
    return static_cast<int>(boxes.size()) == people;
  });
  EXPECT_TRUE(all) << "tracks after " << s.frame() << " frames: " << boxes.size();
  const std::set<int32_t> ids = idsOf(boxes);
  EXPECT_EQ(static_cast<int>(ids.size()), people);
  expectOnDisks(boxes, people, true);
  return ids;
}

}  // namespace

TEST(SessionAttributesTest, ResolutionsAreCheckedBeforeAnythingChanges) {
  Session s("track_attr_resolution");
  ASSERT_EQ(s.status(), 0);
  const char* key = "QVLITE::camera_input_resolution";
  ASSERT_EQ(HumanTracker_SetAttr(s.handle(), key, "[1920,1080]"), 0);
  EXPECT_EQ(getAttr(s.handle(), key), "[1920,1080]");
  struct Case {
    const char* value;
    int32_t status;
  };
  const Case cases[] = {
      {"1920x1080", -13}, {"[\"a\",720]", -13}, {"[1921,1080]", -12}, {"[1280,721]", -12},
      {"[0,720]", -12},   {"[-2,720]", -12},      {"[7682,720]", -12},  {"[1280,4322]", -12},
      {"[1280]", -12},    {"[1280,720,2]", -12},  {"[1280.5,720]", -12}, {"[4294968576,720]", -12},
  };
  for (const char* k : {key, "QVLITE::autoframe_output_resolution"}) {
    const std::string before = getAttr(s.handle(), k);
    for (const auto& c : cases) {
      EXPECT_EQ(HumanTracker_SetAttr(s.handle(), k, c.value), c.status) << k << " " << c.value;
      EXPECT_EQ(getAttr(s.handle(), k), before) << k << " " << c.value;
    }
  }
  EXPECT_EQ(HumanTracker_SetAttr(s.handle(), "QVLITE::autoframe_output_resolution", "[7680,4320]"), 0);
  EXPECT_EQ(getAttr(s.handle(), "QVLITE::autoframe_output_resolution"), "[7680,4320]");
}

TEST(SessionAttributesTest, KeysValuesAndSideEffects) {
  Session s("track_attr_keys");
  ASSERT_EQ(s.status(), 0);
  const int64_t h = s.handle();
  // Numbers as shipped in the file are not texts.
  char buffer[64];
  EXPECT_EQ(HumanTracker_GetAttr(h, "QVLITE::head_detection_fps", buffer, sizeof buffer), -99);
  EXPECT_EQ(HumanTracker_SetAttr(h, "QVLITE::input_rgb_img", "0"), 0);
  EXPECT_EQ(getAttr(h, "QVLITE::input_rgb_img"), "0");
  EXPECT_EQ(HumanTracker_SetAttr(h, "QVLITE::head_detection_fps", "abc"), -13);
  EXPECT_EQ(HumanTracker_GetAttr(h, "QVLITE::head_detection_fps", buffer, sizeof buffer), -99);
  EXPECT_EQ(HumanTracker_SetAttr(h, "QVLITE::head_detection_fps", "10"), 0);
  EXPECT_EQ(getAttr(h, "QVLITE::head_detection_fps"), "10");

  // Buffer of exactly length + 1 bytes, then one byte short.
  EXPECT_EQ(HumanTracker_GetAttr(h, "QVLITE::hardware", buffer, 4), 0);
  EXPECT_STREQ(buffer, "CPU");
  EXPECT_EQ(HumanTracker_GetAttr(h, "QVLITE::hardware", buffer, 3), -15);

  EXPECT_EQ(HumanTracker_SetAttr(h, "QVLITE::hardware", "TPU"), -16);
  EXPECT_EQ(getAttr(h, "QVLITE::hardware"), "CPU");
  EXPECT_EQ(HumanTracker_SetAttr(h, "QVLITE::hardware", "CPU"), 0);


  const std::string long_key(1025, 'Q');
  EXPECT_EQ(HumanTracker_SetAttr(h, long_key.c_str(), "1"), -11);
  EXPECT_EQ(HumanTracker_SetAttr(h, "QVLITE::framing_method", "PEOPLE\x80"), -12);
  EXPECT_EQ(HumanTracker_SetAttr(h, "QVLITE::no_such_key", "1"), -11);
  EXPECT_EQ(HumanTracker_GetAttr(h, "QVLITE::no_such_key", buffer, sizeof buffer), -11);
}

TEST_P(PipelineTest, StableTracksAcrossDeviceSwitch) {
  const int people = GetParam();
  Session s("track_pipeline_" + std::to_string(people));
  ASSERT_EQ(s.status(), 0);
  const std::set<int32_t> ids = warmUp(s, people);

  // Stable ids while the disks keep moving.
  for (int k = 0; k < 90; ++k) {
    s.push(people, true);
    const auto boxes = s.boxes();
    ASSERT_EQ(idsOf(boxes), ids) << "frame " << s.frame();
    expectOnDisks(boxes, people, true);
  }

  // Switching the inference device keeps the same tracks. The verification model is an IR
  // file, which only the OpenVINO back end reads, so moving to ONNX Runtime reports that one
  // network stayed behind and keeps the stored device.
  EXPECT_EQ(HumanTracker_SetAttr(s.handle(), "QVLITE::hardware", "ONNXDML"), -16);
  EXPECT_EQ(getAttr(s.handle(), "QVLITE::hardware"), "CPU");
  for (int k = 0; k < 60; ++k) {
    s.push(people, true);
    ASSERT_EQ(idsOf(s.boxes()), ids) << "frame " << s.frame();
  }
  EXPECT_EQ(HumanTracker_SetAttr(s.handle(), "QVLITE::hardware", "CPU"), 0);
  for (int k = 0; k < 60; ++k) {
    s.push(people, true);
    ASSERT_EQ(idsOf(s.boxes()), ids) << "frame " << s.frame();
  }
  expectOnDisks(s.boxes(), people, true);
}

INSTANTIATE_TEST_SUITE_P(People, PipelineTest, testing::Values(1, 3, 6));
