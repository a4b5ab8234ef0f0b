/*
 * Sends each picture to a video, to a folder of numbered PNG files, or to both, depending on which
 * names are non-empty. The video is opened by the first Write, because only then is a frame size
 * known, and that size stays fixed for the object's life. A picture rescaled for the video is also
 * the one saved as PNG.
 */
#include "FrameFiles.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <filesystem>
#include <utility>

namespace vantra::cli {

int VideoFourcc(const std::string& path) {
  // The match is case-sensitive and needs something before the extension: a path of just ".avi"
  // has size 4 and gets mp4v.
  const bool avi = path.size() > 4 && path.substr(path.size() - 4) == ".avi";
  return avi ? cv::VideoWriter::fourcc('M', 'J', 'P', 'G') : cv::VideoWriter::fourcc('m', 'p', '4', 'v');
}

FrameFiles::FrameFiles(std::string video, std::string folder, double fps, int png_every)
    : video_(std::move(video)), folder_(std::move(folder)), fps_(fps), png_every_(png_every) {
  if (!folder_.empty()) std::filesystem::create_directories(folder_);
}

bool FrameFiles::Write(const cv::Mat& bgr, int index) {
  const cv::Mat* picture = &bgr;
  if (!video_.empty()) {
    if (!writer_.isOpened()) {
      if (!writer_.open(video_, VideoFourcc(video_), fps_, bgr.size())) return false;
      size_ = bgr.size();
    }
    // The writer was opened for one frame size, so other sizes are fitted to it here.
    if (bgr.size() != size_) {
      cv::resize(bgr, scaled_, size_, 0, 0, cv::INTER_AREA);
      picture = &scaled_;
    }
    writer_.write(*picture);
  }
  if (!folder_.empty() && index % png_every_ == 0) {
    char name[32];
    // Five digits is a minimum: index 7 gives frame_00007.png and 123456 gives frame_123456.png.
    std::snprintf(name, sizeof(name), "frame_%05d.png", index);
    if (!cv::imwrite((std::filesystem::path(folder_) / name).string(), *picture)) return false;
  }
  return true;
}

void FrameFiles::PrintPlaces(const char* program) const {
  if (!video_.empty()) std::printf("%s: video in %s\n", program, std::filesystem::absolute(video_).c_str());
  if (!folder_.empty()) std::printf("%s: PNG frames in %s\n", program, std::filesystem::absolute(folder_).c_str());
}

}  // namespace vantra::cli
