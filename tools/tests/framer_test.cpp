// The framer tool end to end: it runs a session over a short real-face scene and writes
// one picture per frame, of the requested size (twice as wide with the tracks beside it).
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path ExeDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// Runs the tool with the given arguments; returns its exit status.
int Framer(const std::string& args) {
  const std::string command = (ExeDir() / "vantra_framer").string() + " " + args + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class FramerTool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("framer_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
            std::to_string(::getpid()));
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(FramerTool, WritesOnePictureOfTheRequestedSizePerFrame) {
  struct Case {
    const char* args;
    cv::Size size;
  };
  const Case cases[] = {
      {"--static --size 640x360", {640, 360}},
      {"--fast --size 640x360 --draw-tracks", {640 + 640, 360}},  // the 1280 x 720 input, halved, beside it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    fs::remove_all(dir_);
    ASSERT_EQ(Framer(std::string(c.args) + " --seconds 0.5 --frames " + dir_.string()), 0);
    std::vector<fs::path> pngs;
    for (const auto& e : fs::directory_iterator(dir_)) pngs.push_back(e.path());
    EXPECT_EQ(pngs.size(), 15u);
    const cv::Mat first = cv::imread((dir_ / "frame_00000.png").string());
    EXPECT_EQ(first.size(), c.size);
  }
}

TEST_F(FramerTool, RefusesBadArgumentsAndMissingInput) {
  EXPECT_EQ(Framer("--seconds 1"), 2);                                   // no output named
  EXPECT_EQ(Framer("--size 641x360 --frames " + dir_.string()), 2);      // odd size
  EXPECT_EQ(Framer("--scene other --frames " + dir_.string()), 2);
  EXPECT_EQ(Framer("--input /nonexistent.mp4 --frames " + dir_.string()), 1);
  EXPECT_EQ(Framer("--config missing.json --frames " + dir_.string()), 1);
}

}  // namespace
