/*
 * Records real videos into temporary folders and decodes them again to see which frames were kept.
 * Each synthetic frame carries its number as a flat blue level, so the order survives lossy
 * coding. Other cases look at the logger's counters, its console line and the files on disk. They
 * need an OpenCV build whose FFmpeg back end can encode one of the two codecs.
 */
#include "ImageLogger.h"

#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "VisionUtils.h"
#include "platform/testing/temp_dir.h"

namespace fs = std::filesystem;
using qvlite::ImageLogger;

namespace {

// Every recording goes into a temporary folder that the test removes.
fs::path freshFolder(const TempDir& temp, const std::string& name) {
  const fs::path dir = temp.path() / name;
  fs::create_directories(dir);
  return dir;
}

// The frame numbers drawn into the recorded frames, read back as their blue level / 10.
std::vector<int> recordedFrames(const fs::path& file) {
  cv::VideoCapture in(file.string());
  std::vector<int> frames;
  cv::Mat f;
  while (in.read(f)) frames.push_back(static_cast<int>(std::lround(cv::mean(f)[0] / 10.0)));
  // Levels lie 10 apart, so rounding gives the right number as long as coding shifts the mean by
  // less than 5.
  return frames;
}

// The number must stay at 25 or below, since 8-bit blue saturates at 255.
cv::Mat frameNumbered(int n) { return cv::Mat(64, 96, CV_8UC3, cv::Scalar(n * 10, 128, 128)); }

}  // namespace

TEST(ImageLogger, OneFrameInSkipCountAtMostMaxCountPerFileInRotation) {
  const TempDir temp;
  const fs::path dir = freshFolder(temp, "rotation");
  const std::string a = (dir / "a.avi").string();
  const std::string b = (dir / "b.avi").string();
  {
    // Of frames 0 to 11 a skip count of 3 keeps 0, 3, 6 and 9, and two per file puts 6 and 9 into
    // the second. The inner scope destroys the logger, which completes the last file before it is
    // read.
    ImageLogger logger(30, 3, 2, {a, b}, {});
    for (int i = 0; i < 12; ++i) logger.write(frameNumbered(i));
  }
  EXPECT_EQ((std::vector<int>{0, 3}), recordedFrames(a));
  EXPECT_EQ((std::vector<int>{6, 9}), recordedFrames(b));
}

TEST(ImageLogger, ScalesToTheConfiguredResolutionAndReadsNv12) {
  const TempDir temp;
  const fs::path dir = freshFolder(temp, "scaled");
  const std::string a = (dir / "a.mp4").string();
  {
    ImageLogger logger(10, 1, 10, {a}, {48, 32});
    cv::Mat nv12;
    // The 64 x 96 picture becomes a one-channel buffer of 96 rows, so this frame passes through
    // both the NV12 conversion and the scaling, and the next one through scaling only.
    qvlite::convertToNV12(frameNumbered(5), nv12, cv::COLOR_BGR2YUV_I420);
    logger.write(nv12);
    logger.write(frameNumbered(6));
    EXPECT_EQ(2, logger.writtenCount());
  }
  cv::VideoCapture in(a);
  ASSERT_TRUE(in.isOpened());
  EXPECT_EQ(48, static_cast<int>(in.get(cv::CAP_PROP_FRAME_WIDTH)));
  EXPECT_EQ(32, static_cast<int>(in.get(cv::CAP_PROP_FRAME_HEIGHT)));
}

TEST(ImageLogger, OddNv12IsRefusedWithTheLiteralLineAndNothingIsRecorded) {
  const TempDir temp;
  const fs::path dir = freshFolder(temp, "odd");
  const std::string a = (dir / "a.avi").string();
  ImageLogger logger(30, 1, 10, {a}, {});
  // The row count is even, so the odd width alone causes the refusal; the message prints columns
  // first.
  cv::Mat odd(1080, 1281, CV_8UC1, cv::Scalar(0));
  testing::internal::CaptureStdout();
  logger.write(odd);
  EXPECT_EQ("ImageLogger::write (1281, 1080) % 2 != 0\n", testing::internal::GetCapturedStdout());
  EXPECT_FALSE(logger.isOpen());
  EXPECT_FALSE(fs::exists(a));
}

TEST(ImageLogger, NoNamesMeansRecordingIsOffAndUnwritableFilesAreSkipped) {
  ImageLogger off(30, 1, 10, {}, {});
  EXPECT_EQ(-1, off.fileIndex());
  off.write(frameNumbered(1));
  EXPECT_FALSE(off.isOpen());

  const TempDir temp;
  const fs::path dir = freshFolder(temp, "unwritable");
  // The folder "missing" is never created, so both codecs fail to open the first file and the
  // frame is not recorded.
  ImageLogger logger(30, 1, 10, {(dir / "missing" / "x.avi").string(), (dir / "y.avi").string()}, {});
  logger.write(frameNumbered(1));
  EXPECT_FALSE(logger.isOpen());
  EXPECT_EQ(0, logger.fileIndex());  // a failed open starts the rotation again
}
