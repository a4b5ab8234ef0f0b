// Pictures of a video file for synthetic cameras: decoded in order, scaled to the size the
// camera was set to, and started over at the end of the file.
// Threading: one thread at a time uses an object.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mf {

class VideoFile {
 public:
  // Null when the file cannot be opened as a video.
  static std::unique_ptr<VideoFile> Open(const std::string& path);

  // The next picture as BGR24 of width x height (even); empty when the file yields none
  // even from its start.
  std::vector<uint8_t> Next(uint32_t width, uint32_t height);

 private:
  explicit VideoFile(std::string path) : path_(std::move(path)) {}
  bool Read();

  std::string path_;
  cv::VideoCapture capture_;
  cv::Mat frame_, scaled_;
};

}  // namespace mf
