// vantra_scene: renders the demonstration scene of real faces into a video file, for
// synthetic cameras that play it ("video" in $VANTRA_SYNTHETIC_CAMERAS).
#include "FaceScene.h"

#include <opencv2/videoio.hpp>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

struct Options {
  double seconds = 12.0;
  double fps = 30.0;
  cv::Size size{1280, 720};
  std::string output;
};

std::optional<Options> Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--seconds") {
      o.seconds = std::atof(v.c_str());
    } else if (a == "--fps") {
      o.fps = std::atof(v.c_str());
    } else if (a == "--size") {
      int w = 0, h = 0;
      if (std::sscanf(v.c_str(), "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0 || w % 2 || h % 2) return std::nullopt;
      o.size = {w, h};
    } else if (a == "--output") {
      o.output = v;
    } else {
      return std::nullopt;
    }
  }
  if (argc % 2 == 0 || o.output.empty() || !(o.seconds > 0.0) || !(o.fps > 0.0)) return std::nullopt;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const auto o = Parse(argc, argv);
  if (!o) {
    std::fprintf(stderr,
                 "usage: vantra_scene [--seconds S] [--fps N] [--size WxH] --output FILE.avi|.mp4\n"
                 "Renders the demonstration scene of real faces (1280x720 composition, scaled to the size).\n");
    return 2;
  }
  try {
    vantra::faces::SceneSpec spec = vantra::faces::FaceScene::Scaled(vantra::faces::FaceScene::Demo(o->seconds), o->size);
    spec.fps = o->fps;
    const vantra::faces::FaceScene scene(vantra::faces::FaceScene::DefaultPhotoPath(), spec);
    const bool avi = o->output.size() > 4 && o->output.substr(o->output.size() - 4) == ".avi";
    cv::VideoWriter writer;
    if (!writer.open(o->output,
                     avi ? cv::VideoWriter::fourcc('M', 'J', 'P', 'G') : cv::VideoWriter::fourcc('m', 'p', '4', 'v'),
                     o->fps, o->size)) {
      std::fprintf(stderr, "vantra_scene: cannot write %s\n", o->output.c_str());
      return 1;
    }
    writer.set(cv::VIDEOWRITER_PROP_QUALITY, 95);
    const int count = static_cast<int>(o->seconds * o->fps);
    cv::Mat bgr;
    for (int i = 0; i < count; ++i) {
      scene.RenderBGR(i, bgr);
      writer.write(bgr);
    }
    std::printf("vantra_scene: %d frames of %dx%d in %s\n", count, o->size.width, o->size.height,
                o->output.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantra_scene: %s\n", e.what());
    return 1;
  }
}
