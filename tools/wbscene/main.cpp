// vantra_wbscene: runs a whiteboard session through the C interface over the synthetic
// board scene: a board with writing seen at an angle, a presenter walking in front of it.
// The board is detected once (static_Detect), set as the warp (static_SetWarp), and every
// frame is straightened and erased (static_EraseEnhanceWarp) into a video or PNG frames.
#include "BoardScene.h"
#include "CommandLine.h"
#include "vantraplus.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace {

// Runs a simulated whiteboard recording through the tracker library and reports the mean time per
// frame. Parsed options pass from main to Run, which makes one tracker handle and uses it for the
// whole session. The order matters: corners are detected on the empty scene, the warp is set from
// them, and only then does the frame loop start. Each pass composes a camera picture, has the
// library fill one shared output image, and sends that image to the video or to side-by-side PNGs.
struct Options {
  double seconds = 8.0;
  std::string config = "config.json";  // beside the program
  std::string transparency = "0.2";
  cv::Size size{1280, 720};
  std::string output;
  std::string frames;
};

void Usage() {
  std::fprintf(stderr,
               "usage: vantra_wbscene [--seconds S] [--config FILE] [--transparency T] [--size WxH]\n"
               "                      (--output FILE.mp4|.avi | --frames DIR)\n"
               "Writes the straightened board with the presenter erased; --frames writes every\n"
               "tenth frame as PNG with the camera picture beside it.\n");
}

std::optional<Options> Parse(int argc, char** argv) {
  Options o;
  vantra::cli::OptionParser parser;
  parser.Add("--seconds", o.seconds)
      .Add("--config", o.config)
      .Add("--transparency", o.transparency)
      .Add("--size", vantra::cli::SizeOption(o.size, false))
      .Add("--output", o.output)
      .Add("--frames", o.frames);
  // Comparing the two empty() results rejects both destinations together as well as neither.
  // Writing the test as !(seconds > 0.0) also refuses NaN, which seconds <= 0.0 would let through.
  if (!parser.Parse(argc, argv) || o.output.empty() == o.frames.empty() || !(o.seconds > 0.0)) return std::nullopt;
  return o;
}

// Returns 1 so that Run can pass the result straight on as its exit status.
int Fail(const char* what, int32_t code) {
  char text[256];
  BoardTracker_ErrorDetail(code, text, sizeof text);
  std::fprintf(stderr, "vantra_wbscene: %s: %d %s\n", what, code, text);
  return 1;
}

int Run(const Options& o) {
  const auto bin = std::filesystem::canonical("/proc/self/exe").parent_path();
  const boardscene::Presenter presenter((bin / "testdata/faces/astronaut.png").string(), {420, 750});
  // A missing photograph is not fatal: the loop skips painting and processes the bare board.
  if (presenter.empty()) std::fprintf(stderr, "vantra_wbscene: no test photograph, the board stays empty\n");

  int64_t h = -1;
  int32_t rc = BoardTracker_static_Init(&h, o.config.c_str());
  if (rc != 0) return Fail("init", rc);
  rc = BoardTracker_SetAttr(h, "WHITEBOARD::transparency", o.transparency.c_str());
  if (rc != 0) return Fail("transparency", rc);

  cv::Mat board = boardscene::emptyScene();
  TrackerImage board_record = boardscene::bgrRecord(board);
  BoardCornerPoints* quads = nullptr;
  int32_t count = 0;
  rc = BoardTracker_static_Detect(h, &board_record, &quads, &count);
  if (rc != 0) return Fail("detect", rc);
  if (count < 1) {
    std::fprintf(stderr, "vantra_wbscene: no board found\n");
    BoardTracker_Release(&h);
    return 1;
  }
  // The corners are read as a flat float array with three floats per corner, of which the first
  // two are printed, hence indices 0, 3, 6 and 9. p points into quads, so it must not be used once
  // the corners are freed.
  const float* p = reinterpret_cast<const float*>(quads);
  std::printf("board corners: (%.1f, %.1f) (%.1f, %.1f) (%.1f, %.1f) (%.1f, %.1f)\n", p[0], p[1], p[3], p[4], p[6],
              p[7], p[9], p[10]);
  BoardTracker_static_SetWarp(h, &quads, &count, boardscene::kWidth, boardscene::kHeight, o.size.width,
                              o.size.height);
  BoardTracker_FreeConerPoints(&quads, &count);

  cv::VideoWriter writer;
  // With --frames the writer stays closed, which the loop tests before writing. The rate of 30
  // must match the factor used for total, or the video's length will differ from --seconds.
  if (!o.output.empty() &&
      !writer.open(o.output, cv::VideoWriter::fourcc('m', 'p', '4', 'v'), 30.0, o.size)) {
    std::fprintf(stderr, "vantra_wbscene: cannot write %s\n", o.output.c_str());
    return 1;
  }
  if (!o.frames.empty()) std::filesystem::create_directories(o.frames);

  // The board alone for a second and a half, then the presenter walks from left to right.
  const int total = static_cast<int>(o.seconds * 30.0);
  const int alone = 45;
  cv::Mat view(o.size, CV_8UC3);
  // This record is made once and reused, so view must keep its pixel buffer throughout the loop.
  TrackerImage out = boardscene::bgrRecord(view);
  double busy_ms = 0.0;
  for (int i = 0; i < total; ++i) {
    // A fresh copy each time keeps the presenter from leaving a trail on the board.
    cv::Mat frame = board.clone();
    if (i >= alone && !presenter.empty()) {
      const double t = static_cast<double>(i - alone) / std::max(1, total - alone);
      // x runs from one presenter width left of the picture towards its right edge. With 8 seconds
      // there are 240 frames, so t goes from 0 at frame 45 to 194/195 at frame 239.
      const int x = static_cast<int>(-presenter.size().width + t * (boardscene::kWidth + presenter.size().width));
      presenter.paint(frame, {x, boardscene::kHeight - presenter.size().height});
    }
    TrackerImage in = boardscene::bgrRecord(frame);
    // Only the library call is timed; painting and encoding stay out of the average.
    const auto start = std::chrono::steady_clock::now();
    rc = BoardTracker_static_EraseEnhanceWarp(h, &in, &out);
    busy_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (rc != 0) return Fail("erase", rc);
    if (writer.isOpened()) writer.write(view);
    if (!o.frames.empty() && i % 10 == 0) {
      cv::Mat camera, pair;
      // hconcat needs equal heights, so the camera picture is scaled to the output size first;
      // 1280x720 gives a 2560x720 pair.
      cv::resize(frame, camera, o.size, 0, 0, cv::INTER_AREA);
      cv::hconcat(camera, view, pair);
      char name[64];
      std::snprintf(name, sizeof name, "/frame_%04d.png", i);
      cv::imwrite(o.frames + name, pair);
    }
  }
  // A very short --seconds, such as 0.02, truncates to zero frames, so the divisor is kept at 1 or
  // more.
  std::printf("%d frames, %.1f ms per frame\n", total, busy_ms / std::max(1, total));
  BoardTracker_Release(&h);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = Parse(argc, argv);
  return vantra::cli::RunMain("vantra_wbscene", options.has_value(), Usage, [&] { return Run(*options); });
}
