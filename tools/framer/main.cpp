// vantra_framer: runs the vision library through its C interface over a video file or a
// generated real-face scene and writes the framed output as a video or as PNG frames.
//
// Live mode (default) drives a session the way the camera service does: Init, the colour
// and resolution attributes, then per frame Push of NV12 and AutoFrame, paced at the
// source's frame rate so that the tracking thread and the framing clocks see real time.
// Static mode runs detection and tracking on this thread (static_Track) and renders with
// the boxes it returns (static_AutoFrame), as fast as it can.
#include "CommandLine.h"
#include "FaceScene.h"
#include "FrameFiles.h"
#include "vantraplus.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options {
  std::string input;  // empty: the demo scene
  double seconds = 12.0;
  std::string config = "config.json";  // the library looks for relative names beside the program
  std::string method = "PEOPLE6VERT";
  // These two stay empty unless given, and Run then sends no attribute for them.
  std::optional<int> setting;
  std::optional<int> detect_fps;
  cv::Size size{1280, 720};
  std::string output;
  std::string frames;
  bool draw_tracks = false;
  // Skips the wait for each frame's due time in live mode; static mode does not wait in either
  // case.
  bool fast = false;
  bool static_mode = false;
};

void Usage() {
  std::fprintf(stderr,
               "usage: vantra_framer [--scene demo | --input VIDEO] [--seconds S] [--config FILE]\n"
               "                     [--method PEOPLE6VERT|AUTO|RESIZE] [--setting 0..3] [--detect-fps N]\n"
               "                     [--size WxH] (--output FILE.mp4|.avi | --frames DIR) [--draw-tracks]\n"
               "                     [--fast] [--static]\n"
               "Runs the vision library over the frames and writes the framed picture.\n"
               "--draw-tracks puts the input, with its tracks, beside the framed picture.\n");
}

// Returns nothing when the command line is refused. The --scene handler checks its value but
// stores nothing, so --input decides the source when both are given. One of --output and --frames
// is enough, and both may be used together.
std::optional<Options> Parse(int argc, char** argv) {
  Options o;
  vantra::cli::OptionParser parser;
  parser.Flag("--draw-tracks", o.draw_tracks)
      .Flag("--fast", o.fast)
      .Flag("--static", o.static_mode)
      .Add("--scene", [](const std::string& v) { return v == "demo"; })
      .Add("--input", o.input)
      .Add("--seconds", o.seconds)
      .Add("--config", o.config)
      .Add("--method", o.method)
      .Add("--setting", o.setting)
      .Add("--detect-fps", o.detect_fps)
      .Add("--size", vantra::cli::SizeOption(o.size, true))
      .Add("--output", o.output)
      .Add("--frames", o.frames);
  if (!parser.Parse(argc, argv)) return std::nullopt;
  if (o.output.empty() && o.frames.empty()) return std::nullopt;
  if (!(o.seconds > 0.0)) return std::nullopt;
  return o;
}

std::string Detail(int32_t code) {
  char text[512];
  HumanTracker_ErrorDetail(code, text, sizeof(text));
  return text;
}

// Frames from a video file or the demo scene, as BGR of even size.
class Source {
 public:
  // Sets the frame rate and an upper limit on frames, seconds times fps. For a video this is a
  // limit and not a promise: a shorter file ends the run earlier, when Read returns false.
  explicit Source(const Options& o) {
    if (o.input.empty()) {
      scene_ = std::make_unique<vantra::faces::FaceScene>(vantra::faces::FaceScene::DefaultPhotoPath(),
                                                          vantra::faces::FaceScene::Demo(o.seconds));
      fps_ = scene_->spec().fps;
      count_ = static_cast<int>(o.seconds * fps_);
    } else {
      video_.open(o.input);
      if (!video_.isOpened()) throw std::runtime_error("cannot open the video " + o.input);
      fps_ = video_.get(cv::CAP_PROP_FPS);
      // A container may report no usable rate, and the pacing divides by this number. The test is
      // written so that zero, negative, huge and NaN values all fall back to 30.
      if (!(fps_ > 0.0 && fps_ < 1000.0)) fps_ = 30.0;
      count_ = static_cast<int>(o.seconds * fps_);
    }
  }
  double fps() const { return fps_; }
  int count() const { return count_; }
  // The index picks the frame for a scene only. A video is decoded in sequence whatever index is
  // passed, so callers must ask for 0, 1, 2 and so on for the picture and index to agree.
  bool Read(int index, cv::Mat& bgr) {
    if (scene_) {
      scene_->RenderBGR(index, bgr);
      return true;
    }
    cv::Mat frame;
    if (!video_.read(frame) || frame.empty()) return false;
    // Clearing the lowest bit rounds each side down to even, so 641x361 loses one column and one
    // row and becomes 640x360. BgrToNv12 throws on odd sizes. The copy gives bgr its own pixels,
    // independent of the local frame.
    frame(cv::Rect(0, 0, frame.cols & ~1, frame.rows & ~1)).copyTo(bgr);
    return true;
  }
  const vantra::faces::FaceScene* scene() const { return scene_.get(); }

 private:
  std::unique_ptr<vantra::faces::FaceScene> scene_;
  cv::VideoCapture video_;
  double fps_ = 30.0;
  int count_ = 0;
};

// The input picture with its tracks (and, for a scene, the true faces) at the output's height.
cv::Mat TrackView(const cv::Mat& bgr, const HumanTrackerBox* boxes, int32_t count, const Source& source, int index,
                  int height) {
  // Drawing goes onto a clone so that the caller's picture stays unmarked.
  cv::Mat view = bgr.clone();
  if (source.scene())
    for (const auto& t : source.scene()->Truth(index)) cv::rectangle(view, t.face, cv::Scalar(255, 255, 255), 1);
  for (int32_t i = 0; i < count; ++i) {
    const HumanTrackerBox& b = boxes[i];
    const cv::Rect r(static_cast<int>(b.left), static_cast<int>(b.top), static_cast<int>(b.width),
                     static_cast<int>(b.height));
    // The colour depends on the id alone, so a track keeps it from frame to frame. Id 1 gives (67,
    // 151, 255) and id 4 wraps round to (12, 92, 255).
    const cv::Scalar colour((b.track_id * 67) % 256, (b.track_id * 151) % 256, 255);
    cv::rectangle(view, r, colour, 3);
    cv::putText(view, std::to_string(b.track_id), r.tl() + cv::Point(4, 28), cv::FONT_HERSHEY_SIMPLEX, 1.0, colour, 2);
  }
  // The width follows the input's aspect: 1920x1080 at height 720 becomes 1280x720. The height
  // must match the framed picture exactly, or hconcat in Run would throw.
  cv::resize(view, view, cv::Size(bgr.cols * height / bgr.rows, height), 0, 0, cv::INTER_AREA);
  return view;
}

// Returns the exit status: 1 when Init fails, the output cannot be written or no frame was
// written, otherwise 0. Failed renders are counted and reported but do not change the status.
int Run(const Options& o) {
  Source source(o);
  int64_t handle = -1;
  int32_t rc = o.static_mode ? HumanTracker_static_Init(&handle, o.config.c_str())
                             : HumanTracker_Init(&handle, o.config.c_str());
  if (rc != 0) {
    std::fprintf(stderr, "vantra_framer: Init of %s failed: %d %s\n", o.config.c_str(), rc, Detail(rc).c_str());
    return 1;
  }
  const std::string resolution = "[" + std::to_string(o.size.width) + "," + std::to_string(o.size.height) + "]";
  std::vector<std::pair<std::string, std::string>> attributes = {{"QVLITE::input_rgb_img", "0"},
                                                                 {"QVLITE::autoframe_output_resolution", resolution}};
  if (o.setting) attributes.push_back({"AutoFrame::PEOPLE6VERT::kPeople6VertSetting", std::to_string(*o.setting)});
  if (o.detect_fps) attributes.push_back({"QVLITE::head_detection_fps", std::to_string(*o.detect_fps)});
  // A refused attribute is reported and the run goes on without it.
  for (const auto& [key, value] : attributes) {
    rc = HumanTracker_SetAttr(handle, key.c_str(), value.c_str());
    if (rc != 0) std::fprintf(stderr, "vantra_framer: SetAttr %s = %s: %d %s\n", key.c_str(), value.c_str(), rc,
                              Detail(rc).c_str());
  }

  vantra::cli::FrameFiles sink(o.output, o.frames, source.fps());
  std::vector<uint8_t> nv12;
  // The framed picture comes back as NV12, as the camera service takes it.
  std::vector<uint8_t> out_pixels(static_cast<size_t>(o.size.width) * o.size.height * 3 / 2);
  // A set, so a track seen in many frames counts once in the closing summary.
  std::set<int32_t> ids;
  int written = 0, failed_renders = 0;
  const auto start = std::chrono::steady_clock::now();
  cv::Mat bgr;
  // The count is tested before Read, so no video frame is decoded past the limit.
  for (int i = 0; i < source.count() && source.Read(i, bgr); ++i) {
    vantra::faces::BgrToNv12(bgr, nv12);
    // NV12 is passed as one plane of bytes with half as many rows again: 1280x720 becomes 1080
    // rows of 1280 bytes, 720 of luma and 360 of interleaved chroma. The output image below is
    // described the same way, over out_pixels.
    TrackerImage in{0, i, 3, bgr.cols, bgr.rows * 3 / 2, 1, bgr.cols, nv12.data()};
    TrackerImage out{0, 0, 3, o.size.width, o.size.height * 3 / 2, 1, o.size.width, out_pixels.data()};
    HumanTrackerBox* boxes = nullptr;
    int32_t count = 0;
    if (o.static_mode) {
      // The boxes found here are handed on to the render call, which is skipped when tracking
      // fails.
      rc = HumanTracker_static_Track(handle, &in, &boxes, &count);
      if (rc == 0) rc = HumanTracker_static_AutoFrame(handle, o.method.c_str(), &in, &boxes, &count, &out);
    } else {
      // Each due time is counted from the common start, so delays do not add up: at 30 fps frame
      // 30 is due one second in, however long earlier frames took. A late frame is not held back.
      if (!o.fast) std::this_thread::sleep_until(start + std::chrono::duration<double>(i / source.fps()));
      rc = HumanTracker_Push(handle, &in);
      if (rc == 0) rc = HumanTracker_AutoFrame(handle, o.method.c_str(), &out);
      // Boxes are asked for even when the push or the render failed, and this call leaves rc
      // alone, so the report below concerns those two.
      HumanTracker_AcquireBoxes(handle, &boxes, &count);
    }
    // The counter moves only when rc is not 0, because of the short circuit. Every failure is thus
    // counted, but only the first is printed.
    if (rc != 0 && failed_renders++ == 0)
      std::fprintf(stderr, "vantra_framer: frame %d: %d %s\n", i, rc, Detail(rc).c_str());
    for (int32_t k = 0; k < count; ++k) ids.insert(boxes[k].track_id);

    cv::Mat framed;
    // The Mat is a view over out_pixels, and the conversion writes into framed. The buffer
    // outlives the loop round, so if a failed call leaves it untouched the former picture is
    // written again and the output keeps its timing.
    cv::cvtColor(cv::Mat(o.size.height * 3 / 2, o.size.width, CV_8UC1, out_pixels.data()), framed,
                 cv::COLOR_YUV2BGR_NV12);
    cv::Mat picture = framed;
    if (o.draw_tracks) cv::hconcat(TrackView(bgr, boxes, count, source, i, o.size.height), framed, picture);
    // The boxes must be freed after the ids are collected and the tracks drawn, since both read
    // them.
    HumanTracker_FreeBoxes(&boxes, &count);
    if (!sink.Write(picture, written)) {
      std::fprintf(stderr, "vantra_framer: cannot write the output\n");
      HumanTracker_Release(&handle);
      return 1;
    }
    ++written;
  }
  HumanTracker_Release(&handle);

  std::printf("vantra_framer: %d frames, %d failed renders, %zu track ids seen\n", written, failed_renders, ids.size());
  sink.PrintPlaces("vantra_framer");
  // An empty or unreadable source ends with status 1 although nothing else failed.
  return written > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = Parse(argc, argv);
  // The options are dereferenced inside the lambda, which RunMain does not call when the command
  // line was refused.
  return vantra::cli::RunMain("vantra_framer", options.has_value(), Usage, [&] { return Run(*options); });
}
