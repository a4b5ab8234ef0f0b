// The virtual camera's side of the shared-frame handshake, the part that on the original
// platform is the camera driver's media source: it opens the section "Global\SharedMemSection"
// and its five events, writes the frame it wants into the header, tells the service that
// streaming starts and stops, and takes each frame the service signals.
//
// The consumer never makes the section or its events: the service trusts only objects of its
// own or root's making, so a section a member of group vantra made first would keep the root
// service from ever writing a frame. Started before the service, it waits for them
// (OpenWhenMade).
//
// The consumer sets the header's active flag itself: the service signals frames only while
// the flag is non-zero and sets it only while the desktop preview is on, so a camera that
// streams without the preview would otherwise never get a frame.
//
// A member of group vantra may open the section and the events too: it may clear the active
// flag, rewrite the request or signal the stop. A streaming consumer calls Watch every round,
// which puts its request back and signals the start again, so its stream comes back by itself
// within seconds once the member stops.
//
// Threading: one thread uses a Consumer; Start and Stop may come from another thread.
// Moving or destroying it must not overlap other calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "ipc/event.h"
#include "ipc/file_mapping.h"
#include "ipc/result.h"
#include "ipc/runtime_folder.h"

namespace vantra::vcam {

enum class ReceiveStatus {
  kFrame = 1,  // a frame was copied out and answered
  kTimeout,    // no frame was signalled in time
  kRefused,    // a frame was signalled, but the header does not describe a usable NV12 frame;
               // it is answered all the same, so the service does not stall
  kLost,       // the section was cut short behind its holders: frames no longer reach this
               // consumer (a signalled one is answered, not taken); open it again, the service
               // makes it anew
};

struct Frame {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> nv12;  // width * height * 3 / 2 bytes, no row padding
};

// A frame where it lies in the section: valid only inside the callback that is given it.
struct FrameView {
  uint32_t width = 0, height = 0;
  const uint8_t* nv12 = nullptr;  // width * height * 3 / 2 bytes, no row padding
};

// True for the black frame the service writes when a stream or the preview stops: luma 16
// and chroma 128 throughout.
bool IsBlackFrame(const FrameView& frame);

class Consumer {
 public:
  // Pauses between tries of OpenWhenMade: the first, doubled after each try up to the last.
  static constexpr int64_t kFirstRetry_ms = 10;
  static constexpr int64_t kLastRetry_ms = 500;
  // How often a streaming consumer looks after its request (Watch).
  static constexpr int64_t kWatchInterval_ms = 1000;

  // Opens the section and the events the service made and requests NV12 frames of the size.
  // kNotFound while the service has not made them; kInvalidArgument for an odd or zero size,
  // or a frame larger than the section holds; kWrongFormat for a section or an event that is
  // not of its exact size and format (damaged: the service mends it within a second or so).
  static ipc::Result<Consumer> Open(uint32_t width, uint32_t height,
                                    const ipc::RuntimeFolder& folder = ipc::RuntimeFolder::Default());

  // Opens as Open does, trying again until the service has made the objects: the first try at
  // once, then one after each pause. folder() names the folder for each try (the service may
  // make it only when it starts); wait(pause_ms) waits the pause and returns false to give up,
  // which returns the last try's failure. Only kInvalidArgument ends the tries at once.
  static ipc::Result<Consumer> OpenWhenMade(uint32_t width, uint32_t height,
                                            const std::function<ipc::RuntimeFolder()>& folder,
                                            const std::function<bool(int64_t pause_ms)>& wait);

  // True when frames of the size may be requested: a size the service renders.
  static bool SizeFits(uint32_t width, uint32_t height);

  // Requests frames of another size from the next frame on; false (nothing changes) when the
  // size does not fit.
  bool Request(uint32_t width, uint32_t height);

  // Writes the request: width, height, data size width * height * 3 / 2, format NV12 and
  // the active flag 1. Open does it once; a caller may repeat it when another party changed
  // the header.
  void WriteRequest() const;

  // While streaming, called every round with a monotonic time in ms: once every
  // kWatchInterval_ms it looks whether a frame of the request was taken since the last look,
  // which shows that the header carried the request (size, data size, format) with the active
  // flag set and that the service sends. When none was, it writes the request again (flag
  // included), signals the start again and returns true.
  bool Watch(int64_t now_ms);

  void Start() const;  // signals "Global\HwSimStartEvent"
  void Stop() const;   // signals "Global\HwSimStopEvent"

  // Waits up to timeout_ms for "Global\DataWrittenEvent", copies the frame that the header
  // describes and answers "Global\DataReceivedEvent".
  ReceiveStatus Receive(Frame& frame, int64_t timeout_ms) const;

  // The same without a copy: a usable frame is passed to take where it lies in the section,
  // and the receipt is answered when take returns.
  ReceiveStatus Receive(const std::function<void(const FrameView&)>& take, int64_t timeout_ms) const;

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

 private:
  Consumer(ipc::FileMapping mapping, std::vector<ipc::Event> events, uint32_t width, uint32_t height)
      : mapping_(std::move(mapping)), events_(std::move(events)), width_(width), height_(height) {}

  ipc::FileMapping mapping_;
  std::vector<ipc::Event> events_;  // DataWritten, DataReceived, NoMoreData, HwSimStart, HwSimStop
  uint32_t width_, height_;
  mutable uint64_t frames_taken_ = 0;  // frames of the request that Receive handed on
  uint64_t frames_at_watch_ = 0;       // frames_taken_ at the last look of Watch
  std::optional<int64_t> next_watch_ms_;
};

}  // namespace vantra::vcam
