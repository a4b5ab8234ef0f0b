// The README's main job on the built tree, run by scripts/main-job as scripts/run runs it after
// its build, under the umask a fresh machine's root has (022): the service starts on the
// real-face scene, the virtual camera's consumer streams from it, and the pictures it leaves
// are framed people, neither black nor the camera's raw frames.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "platform/os/os.h"
#include "platform/testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr int kJobTimeoutMs = 240'000;

// Small grey copies: the comparison looks at content, not at compression noise.
cv::Mat Thumbnail(const cv::Mat& picture) {
  cv::Mat grey, small;
  cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
  cv::resize(grey, small, cv::Size(160, 90), 0, 0, cv::INTER_AREA);
  return small;
}

double MeanDifference(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  return cv::mean(diff)[0];
}

TEST(MainJob, LeavesFramedPicturesUnderAFreshMachinesUmask) {
  TempDir tmp;
  const std::string run = tmp.File("run");
  // The pictures stay for a look after the run; a developer's build/out is left alone.
  const fs::path out = fs::path(VANTRA_BUILD_DIR) / "bin/artifacts/main_job";
  const mode_t old_umask = ::umask(022);
  const vantra::os::CapturedRun job = vantra::os::RunHidden(
      {"/bin/bash", VANTRA_SOURCE_DIR "/scripts/main-job", VANTRA_BUILD_DIR, run, out.string()}, kJobTimeoutMs,
      1 << 20);
  ::umask(old_umask);
  ASSERT_TRUE(job.started);
  ASSERT_FALSE(job.timed_out) << job.output;
  ASSERT_EQ(job.exit_status, 0) << job.output;

  std::vector<fs::path> pictures;
  for (const auto& entry : fs::directory_iterator(out / "vcam")) pictures.push_back(entry.path());
  std::sort(pictures.begin(), pictures.end());
  // One picture every 60 frames of the 12 s stream at 30 fps.
  ASSERT_GE(pictures.size(), 3u) << job.output;

  std::vector<cv::Mat> raw;
  cv::VideoCapture scene(run + "/scene.avi");
  for (cv::Mat frame; scene.read(frame);) raw.push_back(Thumbnail(frame));
  ASSERT_GE(raw.size(), 300u) << "the scene the camera played";

  size_t framed = 0;
  bool last_framed = false;
  std::string distances;  // to the nearest raw frame, per picture
  for (const fs::path& path : pictures) {
    const cv::Mat picture = cv::imread(path.string());
    ASSERT_FALSE(picture.empty()) << path;
    EXPECT_EQ(picture.size(), cv::Size(1280, 720)) << path;
    const cv::Mat small = Thumbnail(picture);
    cv::Scalar mean, deviation;
    cv::meanStdDev(small, mean, deviation);
    EXPECT_GT(mean[0], 24.0) << path << " is black";
    EXPECT_GT(deviation[0], 8.0) << path << " is one flat colour";
    double nearest = std::numeric_limits<double>::max();
    for (const cv::Mat& frame : raw) nearest = std::min(nearest, MeanDifference(small, frame));
    // The camera's own picture differs from its framed copy by the logo and the codecs only.
    last_framed = nearest > 12.0;
    if (last_framed) ++framed;
    distances += " " + path.filename().string() + ": " + std::to_string(nearest);
  }
  // Until the first people are found the picture is the whole room; from then on it is framed.
  EXPECT_GE(framed, 2u) << distances;
  EXPECT_TRUE(last_framed) << "the last picture is the camera's own;" << distances;
}

}  // namespace
