// vantra_scene: renders the demonstration scene of real faces into a video file, for
// synthetic cameras that play it ("video" in $VANTRA_SYNTHETIC_CAMERAS).
#include "CommandLine.h"
#include "FaceScene.h"
#include "FrameFiles.h"

#include <opencv2/videoio.hpp>

#include <cstdio>
#include <optional>
#include <string>

namespace {

// Defaults for a run without options. The output path has no default, and Parse refuses the
// command line while it is still empty.
struct Options {
  double seconds = 12.0;
  double fps = 30.0;
  cv::Size size{1280, 720};
  std::string output;
};

void Usage() {
  std::fprintf(stderr,
               "usage: vantra_scene [--seconds S] [--fps N] [--size WxH] --output FILE.avi|.mp4\n"
               "Renders the demonstration scene of real faces (1280x720 composition, scaled to the size).\n");
}

std::optional<Options> Parse(int argc, char** argv) {
  Options o;
  vantra::cli::OptionParser parser;
  parser.Add("--seconds", o.seconds)
      .Add("--fps", o.fps)
      .Add("--size", vantra::cli::SizeOption(o.size, true))
      .Add("--output", o.output);
  // The comparisons are negated so that NaN is refused too, which a plain `<= 0.0` would let
  // through.
  if (!parser.Parse(argc, argv) || o.output.empty() || !(o.seconds > 0.0) || !(o.fps > 0.0)) return std::nullopt;
  return o;
}

int Run(const Options& o) {
  // Demo lays its people out for 1280x720, and Scaled multiplies by the width ratio: at 640x360
  // the factor is 0.5 and the faces of 40, 90 and 180 px become 20, 45 and 90.
  vantra::faces::SceneSpec spec = vantra::faces::FaceScene::Scaled(vantra::faces::FaceScene::Demo(o.seconds), o.size);
  // The rate must be set before the scene is built, because the scene keeps its own spec and
  // divides frame numbers by that fps.
  spec.fps = o.fps;
  const vantra::faces::FaceScene scene(vantra::faces::FaceScene::DefaultPhotoPath(), spec);
  cv::VideoWriter writer;
  if (!writer.open(o.output, vantra::cli::VideoFourcc(o.output), o.fps, o.size)) {
    std::fprintf(stderr, "vantra_scene: cannot write %s\n", o.output.c_str());
    return 1;
  }
  writer.set(cv::VIDEOWRITER_PROP_QUALITY, 95);
  // A partial last frame is dropped: 0.5 s at 25 fps gives 12 frames.
  const int count = static_cast<int>(o.seconds * o.fps);
  cv::Mat bgr;
  for (int i = 0; i < count; ++i) {
    scene.RenderBGR(i, bgr);
    writer.write(bgr);
  }
  std::printf("vantra_scene: %d frames of %dx%d in %s\n", count, o.size.width, o.size.height, o.output.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = Parse(argc, argv);
  return vantra::cli::RunMain("vantra_scene", options.has_value(), Usage, [&] { return Run(*options); });
}
