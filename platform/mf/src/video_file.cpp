/*
 * Decodes a video file in order through OpenCV's FFmpeg backend and returns tightly packed BGR
 * pictures; when a read fails, the file is reopened by its stored path.
 */
#include "video_file.h"

#include <opencv2/imgproc.hpp>

namespace mf {

std::unique_ptr<VideoFile> VideoFile::Open(const std::string& path) {
  std::unique_ptr<VideoFile> video(new VideoFile(path));
  if (!video->capture_.open(path, cv::CAP_FFMPEG) || !video->capture_.isOpened()) return nullptr;
  return video;
}

bool VideoFile::Read() { return capture_.read(frame_) && !frame_.empty() && frame_.type() == CV_8UC3; }

std::vector<uint8_t> VideoFile::Next(uint32_t width, uint32_t height) {
  if (!Read()) {
    // The end of the file: play it again from the start.
    capture_.release();
    if (!capture_.open(path_, cv::CAP_FFMPEG) || !Read()) return {};
  }
  const cv::Size size(static_cast<int>(width), static_cast<int>(height));
  const cv::Mat* picture = &frame_;
  if (frame_.size() != size) {
    // Area averaging suits shrinking, and width alone decides.
    cv::resize(frame_, scaled_, size, 0, 0, frame_.cols > size.width ? cv::INTER_AREA : cv::INTER_LINEAR);
    picture = &scaled_;
  }
  std::vector<uint8_t> bgr(size_t{width} * height * 3);
  // The Mat header wraps bgr's memory at the same size and type, so copyTo writes there without
  // reallocating.
  picture->copyTo(cv::Mat(size, CV_8UC3, bgr.data()));
  return bgr;
}

}  // namespace mf
