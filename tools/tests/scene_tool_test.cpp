// The scene renderer end to end: a video file of the requested length and size that
// OpenCV reads back, and refused arguments.
#include <gtest/gtest.h>

#include <opencv2/videoio.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/os.h"
#include "platform/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

int Scene(std::vector<std::string> args) {
  args.insert(args.begin(), (fs::read_symlink("/proc/self/exe").parent_path() / "vantra_scene").string());
  return vantra::os::RunHidden(args, 60000, 1 << 16).exit_status;
}

TEST(SceneTool, RendersTheRequestedFramesAndRefusesBadArguments) {
  TempDir tmp;
  const std::string video = tmp.File("scene.avi");
  ASSERT_EQ(Scene({"--seconds", "0.5", "--fps", "20", "--size", "320x180", "--output", video}), 0);
  cv::VideoCapture in(video);
  ASSERT_TRUE(in.isOpened());
  int frames = 0;
  for (cv::Mat f; in.read(f); ++frames) EXPECT_EQ(f.size(), cv::Size(320, 180));
  EXPECT_EQ(frames, 10);
  EXPECT_NEAR(in.get(cv::CAP_PROP_FPS), 20.0, 0.01);

  EXPECT_EQ(Scene({"--seconds", "1"}), 2);                                   // no output
  EXPECT_EQ(Scene({"--size", "321x180", "--output", video}), 2);           // odd size
  EXPECT_EQ(Scene({"--output", tmp.File("no/such/folder/x.avi")}), 1);     // cannot write
}

}  // namespace
