/*
 * Turns offered frames into a rotation of encoded video files. write() brings a frame to BGR,
 * drops the frames between the skip steps, closes a full file, opens the next through open() and
 * scales the picture when a two-value resolution is set. The writer, the file index and the two
 * counters carry the state between calls.
 */
#include "ImageLogger.h"

#include <cstdio>

#include <opencv2/imgproc.hpp>

#include "VisionUtils.h"

namespace qvlite {

// file_index_ is declared before file_names_, so it is set while the parameter still holds the
// names; the move comes later.
ImageLogger::ImageLogger(int32_t fps, int32_t skip_count, int32_t max_count, std::vector<std::string> file_names,
                         std::vector<int32_t> resolution)
    : fps_(fps),
      skip_count_(skip_count < 1 ? 1 : skip_count),
      max_count_(max_count),
      file_index_(file_names.empty() ? -1 : 0),
      resolution_(std::move(resolution)),
      file_names_(std::move(file_names)) {}

ImageLogger::~ImageLogger() {
  if (writer_.isOpened()) writer_.release();
}

bool ImageLogger::open(const std::string& file_name, cv::Size size) {
  // The FFmpeg back end writes both codecs; it is asked directly so that a file that
  // cannot be written is not handed on to other back ends.
  const double fps = static_cast<double>(fps_ / skip_count_);
  for (const char* c : {kFourcc, kFallbackFourcc})
    if (writer_.open(file_name, cv::CAP_FFMPEG, cv::VideoWriter::fourcc(c[0], c[1], c[2], c[3]), fps, size, true))
      return true;
  return false;
}

void ImageLogger::write(const cv::Mat& frame) {
  const cv::Mat* picture = &frame;
  if (frame.channels() == 1) {
    if (frame.rows % 2 != 0 || frame.cols % 2 != 0) {
      std::printf("ImageLogger::write (%d, %d) %% 2 != 0\n", frame.cols, frame.rows);
      return;
    }
    // An empty default cv::Mat also reports one channel; it must not reach the conversion and
    // leaves at the next check.
    if (!frame.empty()) {
      nv12ToBgr(frame, bgr_buffer_);
      picture = &bgr_buffer_;
    }
  }
  if (picture->empty() || file_index_ == -1) return;
  if (frame_counter_ % skip_count_ != 0) {
    ++frame_counter_;
    return;
  }
  // A full file stays open until the next due frame, so even a max_count of 0 gives one frame per
  // file.
  if (written_count_ >= max_count_ && writer_.isOpened()) writer_.release();
  if (!writer_.isOpened()) {
    const bool sized = resolution_.size() == 2;
    const cv::Size size = sized ? cv::Size(resolution_[0], resolution_[1]) : picture->size();
    const bool opened = open(file_names_[static_cast<size_t>(file_index_)], size);
    // With a single name (0 + 1) % 1 is 0, so the same file is opened again and overwritten.
    file_index_ = opened ? (file_index_ + 1) % static_cast<int32_t>(file_names_.size()) : 0;
    written_count_ = 0;
  }
  if (writer_.isOpened()) {
    if (resolution_.size() == 2 && cv::Size(resolution_[0], resolution_[1]) != picture->size()) {
      cv::resize(*picture, resize_buffer_, cv::Size(resolution_[0], resolution_[1]), 0, 0, cv::INTER_LINEAR);
      writer_.write(resize_buffer_);
    } else {
      writer_.write(*picture);
    }
    ++written_count_;
  }
  ++frame_counter_;
}

}  // namespace qvlite
