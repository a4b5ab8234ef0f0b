// The whole person pipeline through the C interface only: generated NV12 scenes of bright
// disks on a dark background go in at 1280 x 720, tracks and framed pictures come out.
#include <gtest/gtest.h>
#include <unistd.h>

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
#ifdef __SANITIZE_THREAD__
// Instrumented code runs many times slower; one scene size covers the threading.
constexpr std::chrono::seconds kStateBound(240);
#define PEOPLE_COUNTS testing::Values(3)
#else
constexpr std::chrono::seconds kStateBound(60);
#define PEOPLE_COUNTS testing::Values(1, 3, 6)
#endif
// Up to six people, far enough apart that no two fall into one detector window, and away
// from where their tiles put them.
const cv::Point kSeats[] = {{300, 260}, {480, 260}, {660, 260}, {300, 480}, {480, 480}, {660, 480}};

// Disk centres of frame k: swaying while `moving`, still otherwise.
std::vector<cv::Point2f> diskCentres(int count, int k, bool moving) {
  std::vector<cv::Point2f> out;
  for (int i = 0; i < count; ++i) {
    // Slow enough that a tracking stage far behind the pushes still sees small steps.
    const float sway = moving ? 24.f * std::sin(static_cast<float>(k) / 60.f + static_cast<float>(i)) : 0.f;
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

struct Blob {
  cv::Point2d centre;
  int area;
};

// Round bright blobs of the luma plane; thin lines and small marks are left out.
std::vector<Blob> brightBlobs(const cv::Mat& luma) {
  cv::Mat mask, labels, stats, centroids;
  cv::threshold(luma, mask, 150, 255, cv::THRESH_BINARY);
  const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids);
  std::vector<Blob> out;
  for (int i = 1; i < n; ++i) {
    const int w = stats.at<int>(i, cv::CC_STAT_WIDTH), h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
    const int area = stats.at<int>(i, cv::CC_STAT_AREA);
    if (area < 400 || w > 2 * h || h > 2 * w) continue;
    out.push_back({{centroids.at<double>(i, 0), centroids.at<double>(i, 1)}, area});
  }
  return out;
}

// Tile i of n at 1280 x 720 in the people layout.
cv::Rect tileOf(int n, int i) {
  double x0 = 0, x1 = 1, y0 = 0, y1 = 1;
  if (n >= 2 && n <= 4) {
    x0 = static_cast<double>(i) / n;
    x1 = static_cast<double>(i + 1) / n;
  } else if (n == 5) {
    if (i < 4) {
      x0 = (i % 2) / 3.0;
      x1 = (i % 2 + 1) / 3.0;
      y0 = i < 2 ? 0 : 0.5;
      y1 = i < 2 ? 0.5 : 1;
    } else {
      x0 = 2 / 3.0;
    }
  } else if (n >= 6) {
    x0 = (i % 3) / 3.0;
    x1 = (i % 3 + 1) / 3.0;
    y0 = i < 3 ? 0 : 0.5;
    y1 = i < 3 ? 0.5 : 1;
  }
  return cv::Rect(cv::Point(static_cast<int>(x0 * kWidth), static_cast<int>(y0 * kHeight)),
                  cv::Point(static_cast<int>(x1 * kWidth), static_cast<int>(y1 * kHeight)));
}


class Session {
 public:
  explicit Session(const std::string& name) : config_name_(name + "_" + std::to_string(::getpid()) + ".json") {
    std::ofstream(config_name_) << R"({
  "QVLITE": {
    "logfilename": ")" << name << R"(.log",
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
  bool runUntil(int count, bool moving, Done done, std::chrono::seconds bound = kStateBound) {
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

// Each person fills a tile: one enlarged head per tile, near its middle.
bool tilesShowEveryone(const cv::Mat& luma, int count) {
  const auto blobs = brightBlobs(luma);
  if (static_cast<int>(blobs.size()) != count) return false;
  const double disk_area = CV_PI * kRadius * kRadius;
  for (int i = 0; i < count; ++i) {
    const cv::Rect tile = tileOf(count, i);
    int inside = 0;
    for (const auto& b : blobs) {
      if (!tile.contains(cv::Point(cvRound(b.centre.x), cvRound(b.centre.y)))) continue;
      ++inside;
      // A single person's crop stays inside the frame, so only shared tiles centre the head.
      if (count > 1 && std::abs(b.centre.x - (tile.x + tile.width / 2.0)) > tile.width / 8.0) return false;
      if (b.area < 1.3 * disk_area) return false;
    }
    if (inside != 1) return false;
  }
  return true;
}

// The group view keeps the scene's arrangement: one scale and offset map every disk.
bool groupShowsEveryone(const cv::Mat& luma, int count) {
  auto blobs = brightBlobs(luma);
  if (static_cast<int>(blobs.size()) != count) return false;
  auto centres = diskCentres(count, 0, false);
  const auto byPosition = [](auto& v, auto get) {
    std::sort(v.begin(), v.end(), [&](const auto& a, const auto& b) {
      const cv::Point2d pa = get(a), pb = get(b);
      return std::make_pair(cvRound(pa.y / 100), pa.x) < std::make_pair(cvRound(pb.y / 100), pb.x);
    });
  };
  byPosition(blobs, [](const Blob& b) { return b.centre; });
  byPosition(centres, [](const cv::Point2f& p) { return cv::Point2d(p); });
  if (count == 1) return std::abs(blobs[0].centre.x - kWidth / 2.0) < kWidth / 3.0;
  const double scale = (blobs[1].centre.x - blobs[0].centre.x) / (centres[1].x - centres[0].x);
  if (!(scale > 0.3 && scale < 3)) return false;
  for (int i = 0; i < count; ++i) {
    const cv::Point2d expected = blobs[0].centre + scale * cv::Point2d(centres[i] - centres[0]);
    if (cv::norm(expected - blobs[i].centre) > 20) return false;
  }
  return true;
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


  EXPECT_EQ(HumanTracker_SetAttr(h, "AutoFrame::PEOPLE6VERT::kLogoEnabled", "1"), 0);
  EXPECT_EQ(getAttr(h, "AutoFrame::PEOPLE6VERT::kPIPRatio").rfind("0.35", 0), 0u);
  EXPECT_EQ(HumanTracker_SetAttr(h, "AutoFrame::PEOPLE6VERT::kNoSuchVariable", "1"), -13);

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

TEST_P(PipelineTest, PeopleTilesThenGroupView) {
  const int people = GetParam();
  Session s("track_framing_" + std::to_string(people));
  ASSERT_EQ(s.status(), 0);
  const int64_t h = s.handle();
  ASSERT_EQ(HumanTracker_SetAttr(h, "AutoFrame::PEOPLE6VERT::kLogoEnabled", "0"), 0);
  ASSERT_EQ(HumanTracker_SetAttr(h, "AutoFrame::PEOPLE6VERT::kPeople6VertSetting", "0"), 0);
  EXPECT_EQ(getAttr(h, "AutoFrame::PEOPLE6VERT::kPeople6VertSetting").rfind("0", 0), 0u);
  const std::set<int32_t> ids = warmUp(s, people);

  // Still people become known one after another and get a tile each.
  cv::Mat picture;
  EXPECT_TRUE(s.runUntil(people, false, [&] {
    EXPECT_EQ(s.render(&picture), 0);
    return tilesShowEveryone(picture, people);
  })) << "blobs: " << brightBlobs(picture).size();
  EXPECT_EQ(idsOf(s.boxes()), ids);

  ASSERT_EQ(HumanTracker_SetAttr(h, "AutoFrame::PEOPLE6VERT::kPeople6VertSetting", "2"), 0);
  EXPECT_TRUE(s.runUntil(people, false, [&] {
    EXPECT_EQ(s.render(&picture), 0);
    return groupShowsEveryone(picture, people);
  })) << "blobs: " << brightBlobs(picture).size();
  EXPECT_EQ(idsOf(s.boxes()), ids);

}

INSTANTIATE_TEST_SUITE_P(People, PipelineTest, PEOPLE_COUNTS);
