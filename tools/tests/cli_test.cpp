// The developer programs' shared command line and output files: how options, flags and
// sizes are read and refused, and what the video and PNG frames hold.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "FrameFiles.h"
#include "platform/testing/temp_dir.h"

namespace {

// The starting values differ from those the tests pass in, so a field that was never written shows
// up in the comparison.
struct Fields {
  std::string text = "unset";
  double number = -1;
  int count = -1;
  std::optional<int> maybe;
  uint32_t width = 7;
  bool flag = false;
  cv::Size size{2, 2};
  std::string taken;
};

// Runs one parser over all kinds of target. It takes the arguments by value because argv needs
// writable strings that live until Parse returns.
bool Parse(Fields& f, std::vector<std::string> args) {
  vantra::cli::OptionParser parser;
  parser.Add("--text", f.text)
      .Add("--number", f.number)
      .Add("--count", f.count)
      .Add("--maybe", f.maybe)
      .Add("--width", f.width)
      .Flag("--flag", f.flag)
      .Add("--size", vantra::cli::SizeOption(f.size, true))
      .Add("--odd-size", vantra::cli::SizeOption(f.size, false))
      .Add("--demo", [&f](const std::string& v) {
        // The value is stored before it is judged. Returning false makes the parser refuse the
        // whole command line, as the "--demo other" case checks.
        f.taken = v;
        return v == "demo";
      });
  args.insert(args.begin(), "program");
  std::vector<char*> argv;
  // The pointers are taken after the program name is inserted, since the insertion moves the
  // strings and would leave earlier pointers stale.
  for (auto& a : args) argv.push_back(a.data());
  return parser.Parse(static_cast<int>(argv.size()), argv.data());
}

TEST(OptionParser, ReadsValuesAndFlagsInOrder) {
  Fields f;
  ASSERT_TRUE(Parse(f, {"--text", "a", "--number", "2.5", "--flag", "--count", "12", "--maybe", "3", "--width", "640",
                        "--size", "320x180", "--demo", "demo", "--text", "--flag"}));
  EXPECT_EQ(f.text, "--flag");  // a value may look like an option; the later one wins
  EXPECT_EQ(f.number, 2.5);
  EXPECT_EQ(f.count, 12);
  EXPECT_EQ(f.maybe, 3);
  EXPECT_EQ(f.width, 640u);
  EXPECT_TRUE(f.flag);
  EXPECT_EQ(f.size, cv::Size(320, 180));
  EXPECT_EQ(f.taken, "demo");

  // Numbers read as the C library reads them: a leading number, or 0.
  Fields g;
  // The fields start at -1 or empty, so the zeros below prove that "abc" and "x" were read and
  // stored as 0, not skipped.
  ASSERT_TRUE(Parse(g, {"--number", "abc", "--count", "5s", "--maybe", "x"}));
  EXPECT_EQ(g.number, 0.0);
  EXPECT_EQ(g.count, 5);
  EXPECT_EQ(g.maybe, 0);
  // An empty command line is accepted; required options are for each program to check.
  ASSERT_TRUE(Parse(g, {}));
}

TEST(OptionParser, RefusesUnknownOptionsMissingValuesAndBadSizes) {
  // "--flag x" fails because a flag takes no value, which leaves x as a stray word. "321x180"
  // fails on its odd width under --size, while --odd-size accepts 321x181 below but still refuses
  // a negative side.
  const std::vector<std::vector<std::string>> refused = {
      {"--other", "1"}, {"--text"},          {"--flag", "x"},        {"--demo", "other"}, {"--size", "321x180"},
      {"--size", "320"}, {"--size", "0x10"}, {"--odd-size", "-2x9"}, {"text"},
  };
  for (const auto& args : refused) {
    Fields f;
    EXPECT_FALSE(Parse(f, args)) << args[0] << (args.size() > 1 ? " " + args[1] : "");
  }
  Fields f;
  ASSERT_TRUE(Parse(f, {"--odd-size", "321x181"}));
  EXPECT_EQ(f.size, cv::Size(321, 181));
}

TEST(RunMain, MapsRefusalAndErrorsToExitStatus) {
  // Static, so that the lambda can count without a capture.
  static int usages = 0;
  auto usage = [] { ++usages; };
  EXPECT_EQ(vantra::cli::RunMain("p", false, usage, [] { return 0; }), 2);
  EXPECT_EQ(usages, 1);
  EXPECT_EQ(vantra::cli::RunMain("p", true, usage, [] { return 7; }), 7);
  EXPECT_EQ(vantra::cli::RunMain("p", true, usage, []() -> int { throw std::runtime_error("broken"); }), 1);
  // Still 1: neither a failing body nor an exception prints the usage.
  EXPECT_EQ(usages, 1);
}

TEST(FrameFiles, VideoKeepsTheFirstSizeAndPngsFollowTheStep) {
  TempDir tmp;
  const std::string video = tmp.File("out.avi");
  const std::string folder = tmp.File("png/deeper");
  {
    // With a step of 2, indices 0 and 2 become PNG files and 1 goes to the video alone. The
    // enclosing block destroys the writer so that the files are finished before they are read
    // back.
    vantra::cli::FrameFiles files(video, folder, 10.0, 2);
    EXPECT_TRUE(files.Write(cv::Mat(64, 96, CV_8UC3, cv::Scalar(0, 0, 255)), 0));
    EXPECT_TRUE(files.Write(cv::Mat(32, 48, CV_8UC3, cv::Scalar(0, 255, 0)), 1));
    EXPECT_TRUE(files.Write(cv::Mat(128, 192, CV_8UC3, cv::Scalar(255, 0, 0)), 2));
  }
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"frame_00000.png", "frame_00002.png"}));
  const cv::Mat scaled = cv::imread(folder + "/frame_00002.png");
  // The third picture was 192x128, so even the PNG is brought to the 96x64 of the first one.
  EXPECT_EQ(scaled.size(), cv::Size(96, 64));
  // PNG is lossless and the picture is one flat colour, so an exact match is fair here; for the
  // video only sizes and the frame count are compared.
  EXPECT_EQ(scaled.at<cv::Vec3b>(10, 10), cv::Vec3b(255, 0, 0));

  cv::VideoCapture in(video);
  ASSERT_TRUE(in.isOpened());
  EXPECT_EQ(in.get(cv::CAP_PROP_FOURCC), vantra::cli::VideoFourcc(video));
  int frames = 0;
  for (cv::Mat f; in.read(f); ++frames) EXPECT_EQ(f.size(), cv::Size(96, 64));
  EXPECT_EQ(frames, 3);

  EXPECT_NE(vantra::cli::VideoFourcc("a.mp4"), vantra::cli::VideoFourcc("a.avi"));
  // A video path in a folder that does not exist passes the constructor and is reported by the
  // first Write. The PNG folder above, by contrast, is created along with its parent.
  vantra::cli::FrameFiles nowhere(tmp.File("no/such/folder/out.mp4"), "", 10.0);
  EXPECT_FALSE(nowhere.Write(cv::Mat(64, 96, CV_8UC3), 0));
}

}  // namespace
