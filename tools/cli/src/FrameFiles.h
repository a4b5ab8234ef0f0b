// The pictures a developer program produces, as a video file and/or as numbered PNG frames
// in a folder. Not thread-safe: one thread writes.
#pragma once

#include <opencv2/core/mat.hpp>
#include <opencv2/videoio.hpp>

#include <string>

namespace vantra::cli {

// The codec for a video file: Motion JPEG for a name ending in ".avi", MPEG-4 otherwise.
int VideoFourcc(const std::string& path);

class FrameFiles {
 public:
  // Either name may be empty. Creates the folder; throws std::filesystem::filesystem_error
  // when it cannot.
  FrameFiles(std::string video, std::string folder, double fps, int png_every = 1);

  // Adds BGR picture number index to the video, which opens at the size of its first picture
  // and scales later ones to it, and, when index is a multiple of png_every, to the folder as
  // "frame_NNNNN.png" (scaled as in the video). False when a file cannot be written.
  bool Write(const cv::Mat& bgr, int index);

  // "<program>: video in <path>" and "<program>: PNG frames in <path>" on standard output,
  // for the files asked for.
  void PrintPlaces(const char* program) const;

 private:
  std::string video_;
  std::string folder_;
  double fps_;
  int png_every_;
  cv::VideoWriter writer_;
  cv::Size size_;
  cv::Mat scaled_;
};

}  // namespace vantra::cli
