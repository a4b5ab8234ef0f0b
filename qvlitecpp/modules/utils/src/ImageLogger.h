// Debug video recorder: writes one frame in every `skip_count` offered frames into a
// rotation of video files, at most `max_count` frames per file.
//
// Thread safety: none; one thread (the tracking stage's) uses an instance.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

namespace qvlite {

class ImageLogger {
 public:
  // The codec asked for first; a video back end without it falls back to kFallbackFourcc.
  static constexpr const char* kFourcc = "X264";
  static constexpr const char* kFallbackFourcc = "mp4v";

  ImageLogger(int32_t fps, int32_t skip_count, int32_t max_count, std::vector<std::string> file_names,
              std::vector<int32_t> resolution);
  ~ImageLogger();
  ImageLogger(const ImageLogger&) = delete;
  ImageLogger& operator=(const ImageLogger&) = delete;

  // Offers a frame: BGR (3 channels) or NV12 (1 channel, rows = height * 1.5).
  void write(const cv::Mat& frame);

  // For tests: frames written into the current file and the next file index.
  int32_t writtenCount() const { return written_count_; }
  int32_t fileIndex() const { return file_index_; }
  bool isOpen() const { return writer_.isOpened(); }

 private:
  bool open(const std::string& file_name, cv::Size size);

  int32_t fps_;
  int32_t skip_count_;
  int32_t max_count_;
  int32_t written_count_ = 0;
  int32_t frame_counter_ = 0;
  int32_t file_index_;
  std::vector<int32_t> resolution_;
  std::vector<std::string> file_names_;
  cv::Mat resize_buffer_;
  cv::Mat bgr_buffer_;
  cv::VideoWriter writer_;
};

}  // namespace qvlite
