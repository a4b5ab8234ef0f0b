/*
 * Fills the frame ring in two short locked steps with an unlocked pixel copy between them. push
 * validates the record, prepares the slot at the cursor, copies, then moves the cursor on, which
 * is what makes the frame visible. getLatest reads the slot just behind the cursor and flags it,
 * and a later push that reaches a flagged slot gives it a new matrix. A second pushing thread
 * would fill the same slot, as the cursor moves only after the copy.
 */
#include "ImageReceiver.h"

#include <climits>
#include <cstring>

#include "TimeMeter.h"
#include "VisionLog.h"

namespace qvlite {

// On false neither output is written, so callers must not read them.
bool imageLayoutOf(int32_t format, int& type, int& channels) {
  switch (format) {
    case 1:
    case 2:
      type = CV_8UC3;
      channels = 3;
      return true;
    case 3:
    case 4:
      type = CV_8UC1;
      channels = 1;
      return true;
    default:
      return false;
  }
}

ImageReceiver::ImageReceiver() : THWorker("ImageReceiver") {
  for (auto& frame : frames_) frame = std::make_shared<cv::Mat>();
}

bool ImageReceiver::push(const TrackerImage* record) {
  TimeMeter::mark(name(), "sleep");
  if (record == nullptr || record->rgb_buffer == nullptr ||
      static_cast<int64_t>(record->width) * record->height == 0) {
    Logger::log(false, true, "ImageReceiver::push failed: invalid image, image empty");
    return false;
  }
  int type, channels;
  if (!imageLayoutOf(record->format, type, channels)) {
    Logger::log(false, true, "ImageReceiver::push failed: not supported image type");
    return false;
  }
  const int64_t width = record->width;
  const int64_t rows = record->height;
  const int64_t stride = record->stride;
  const int64_t row_bytes = width * static_cast<int64_t>(channels);
  // Two negative sizes give a positive area, so the signs are checked apart from the zero test.
  // The products are 64-bit and cannot overflow: two 32-bit factors stay within 2^62.
  if (width < 0 || rows < 0 || stride < row_bytes || row_bytes > INT_MAX || stride * rows > INT_MAX) {
    Logger::log(false, true, "ImageReceiver::push failed: invalid image size (%d, %d, %d)", record->width,
                record->height, record->stride);
    return false;
  }

  std::shared_ptr<cv::Mat> slot;
  {
    std::lock_guard<std::mutex> lock(ring_mutex_);
    const auto at = static_cast<size_t>(cursor_);
    // A buffer once handed out is never written again: its readers keep it, the last one
    // frees it.
    if (handed_out_[at]) {
      frames_[at] = std::make_shared<cv::Mat>();
      handed_out_[at] = false;
    }
    // The cast through uint32_t stores index -1 as 4294967295 instead of a full 64-bit value.
    frame_indices_[at] = static_cast<uint32_t>(record->frame_index);
    slot = frames_[at];
  }
  // No reader can take this slot until the cursor moves past it.
  if (slot->rows != rows || slot->cols != width || slot->type() != type)
    slot->create(static_cast<int>(rows), static_cast<int>(width), type);
  if (stride == row_bytes) {
    std::memcpy(slot->data, record->rgb_buffer, static_cast<size_t>(stride * rows));
  } else {
    for (int64_t r = 0; r < rows; ++r)
      std::memcpy(slot->ptr(static_cast<int>(r)), record->rgb_buffer + r * stride, static_cast<size_t>(row_bytes));
  }
  // Drops the extra reference before the slot is published, leaving only the ring and the readers
  // as owners.
  slot.reset();
  {
    std::lock_guard<std::mutex> lock(ring_mutex_);
    cursor_ = (cursor_ + 1) % kSlots;
  }
  TimeMeter::mark(name(), "push");
  return true;
}

std::shared_ptr<const cv::Mat> ImageReceiver::getLatest(uint64_t& frame_index) {
  std::lock_guard<std::mutex> lock(ring_mutex_);
  // The cursor names the next slot to fill, so at 0 the newest frame is in slot 9.
  const auto newest = static_cast<size_t>(cursor_ == 0 ? kSlots - 1 : cursor_ - 1);
  frame_index = frame_indices_[newest];
  handed_out_[newest] = true;  // even an empty matrix: the reader holds the object itself
  return frames_[newest];
}

}  // namespace qvlite
