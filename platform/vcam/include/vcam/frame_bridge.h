// The handshake side of a camera that streams to applications: while an application streams,
// a thread of its own takes every frame the service signals, hands it to a sink where it lies
// in the shared section, and answers the receipt once the sink returns.
//
// Start starts the thread, which opens the section and its events (waiting, with pauses, until
// the service has made them), requests frames of the size the application negotiated and
// signals "Global\HwSimStartEvent"; Stop ends the thread and, when it got that far, signals
// "Global\HwSimStopEvent". Every "Global\DataWrittenEvent" is answered with
// "Global\DataReceivedEvent", also when the sink drops the frame, so the service never waits
// on a slow application. A section cut short behind the bridge (ReceiveStatus::kLost) is
// opened again, waiting as at the start until the service has made it anew. While streaming,
// the request is looked after (Consumer::Watch): a cleared active flag, a rewritten request or
// a stop signalled by someone else is mended within seconds.
//
// An application gets nothing before the stream's first framed picture: the service's black
// frame (written when a stream or the preview stops) found signalled at the start, or coming
// before the capture run's first picture, is answered but not handed to the sink. Once a
// picture has passed, every frame does, the black one too.
//
// Threading: Start, Request and Stop come from one controlling thread (or are serialised by
// the caller); the sink runs on the bridge's thread only, never after Stop returns.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "ipc/result.h"
#include "ipc/runtime_folder.h"
#include "vcam/consumer.h"

namespace vantra::vcam {

class FrameBridge {
 public:
  using Sink = std::function<void(const FrameView&)>;

  // How long the thread sleeps in one wait for a frame; it bounds how late Stop is.
  static constexpr int64_t kPollInterval_ms = 50;

  explicit FrameBridge(Sink sink) : sink_(std::move(sink)) {}
  ~FrameBridge() { Stop(); }
  FrameBridge(const FrameBridge&) = delete;
  FrameBridge& operator=(const FrameBridge&) = delete;

  // Starts streaming at width x height from the service whose objects are in folder, as soon
  // as they are there; a running bridge only changes its request when the size differs.
  // kInvalidArgument for a size the service cannot render into the section.
  ipc::Result<void> Start(const ipc::RuntimeFolder& folder, uint32_t width, uint32_t height);

  // Requests another size from the next frame on, while running; false when it does not fit.
  bool Request(uint32_t width, uint32_t height);

  // Ends streaming; nothing when not running.
  void Stop();

  bool running() const { return thread_.joinable(); }
  // True once the section and its events are open and the start is signalled.
  bool connected() const { return connected_.load(); }
  // Frames handed to the sink since the bridge was made.
  uint64_t frames() const { return frames_.load(std::memory_order_relaxed); }

 private:
  void Run(const ipc::RuntimeFolder& folder);

  Sink sink_;
  uint32_t width_ = 0, height_ = 0;  // the size last requested
  std::thread thread_;
  std::mutex stop_mutex_;  // with stop_cv_, wakes a thread that waits for the service
  std::condition_variable stop_cv_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> connected_{false};
  std::atomic<uint64_t> requested_{0};  // width << 32 | height, 0 when nothing is pending
  std::atomic<uint64_t> frames_{0};
};

}  // namespace vantra::vcam
