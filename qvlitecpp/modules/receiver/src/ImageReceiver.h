// First stage of every tracker session: a ring of the ten newest pushed frames.
//
// push copies a caller's TrackerImage into the slot after the newest one; getLatest hands
// out the newest frame by shared pointer (no pixel copy). A slot whose frame was handed out
// is never written in place: the push gives the slot a fresh buffer, so a frame handed out
// never changes under its reader, and the last holder of the pointer frees it.
//
// Hold the pointer, not a copy of the matrix, while reading the pixels: the pointer's count
// orders the reads before the free for every thread and race detector; OpenCV's own count
// does that inside its library, where a race detector does not see it.
//
// Thread safety: one pushing thread; getLatest from any thread. The ring mutex guards the
// cursor and the hand-over of a slot; the copy runs outside it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include <opencv2/core.hpp>

#include "THWorker.h"
#include "vantraplus.h"

namespace qvlite {

// The matrix type and bytes per pixel of a record format: 1 or 2 = 3-channel 8-bit,
// 3 or 4 = 1-channel 8-bit (NV12). False for any other format.
bool imageLayoutOf(int32_t format, int& type, int& channels);

class ImageReceiver : public THWorker {
 public:
  static constexpr int kSlots = 10;

  ImageReceiver();
  ~ImageReceiver() override = default;

  // The receiver is driven by push and postProcess, never iterated.
  void work() override {}

  // Copies the record into the ring. False for a null record, null pixels, zero area, an
  // unsupported format, negative or overflowing sizes or a stride below a packed row.
  bool push(const TrackerImage* record);

  // The newest frame and its index; an empty matrix and index 0 before any push. Never null.
  std::shared_ptr<const cv::Mat> getLatest(uint64_t& frame_index);

 private:
  std::mutex ring_mutex_;
  int32_t cursor_ = 0;
  std::array<uint64_t, kSlots> frame_indices_{};
  std::array<std::shared_ptr<cv::Mat>, kSlots> frames_;
  std::array<bool, kSlots> handed_out_{};  // the slot's matrix went to a reader
};

}  // namespace qvlite
