#include "vcam/frame_bridge.h"

#include <chrono>

namespace vantra::vcam {

namespace {

uint64_t PackSize(uint32_t width, uint32_t height) { return uint64_t{width} << 32 | height; }

}  // namespace

ipc::Result<void> FrameBridge::Start(const ipc::RuntimeFolder& folder, uint32_t width, uint32_t height) {
  if (running()) {
    if ((width != width_ || height != height_) && !Request(width, height)) return ipc::Error::kInvalidArgument;
    return {};
  }
  if (!Consumer::SizeFits(width, height)) return ipc::Error::kInvalidArgument;
  width_ = width;
  height_ = height;
  stopping_ = false;
  connected_ = false;
  requested_ = PackSize(width, height);
  thread_ = std::thread(&FrameBridge::Run, this, folder);
  return {};
}

bool FrameBridge::Request(uint32_t width, uint32_t height) {
  if (!running() || !Consumer::SizeFits(width, height)) return false;
  width_ = width;
  height_ = height;
  requested_ = PackSize(width, height);
  return true;
}

void FrameBridge::Stop() {
  if (!running()) return;
  {
    std::lock_guard<std::mutex> lock(stop_mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  thread_.join();
  connected_ = false;
}

void FrameBridge::Run(const ipc::RuntimeFolder& folder) {
  bool pictured = false;  // a framed picture has passed in this stream
  const auto take = [this, &pictured](const FrameView& frame) {
    if (!pictured && IsBlackFrame(frame)) return;
    pictured = true;
    sink_(frame);
    frames_.fetch_add(1, std::memory_order_relaxed);
  };
  // A request made while waiting for the service is taken in the first round below.
  uint64_t asked = requested_.exchange(0);
  // A section cut short behind us is given up and opened again, as the service makes it anew.
  while (!stopping_) {
    auto consumer = Consumer::OpenWhenMade(
        static_cast<uint32_t>(asked >> 32), static_cast<uint32_t>(asked), [&folder] { return folder; },
        [this](int64_t pause_ms) {
          std::unique_lock<std::mutex> lock(stop_mutex_);
          return !stop_cv_.wait_for(lock, std::chrono::milliseconds(pause_ms), [this] { return stopping_.load(); });
        });
    if (!consumer) return;
    consumer->Start();
    connected_ = true;
    while (!stopping_) {
      // The request changes here, between frames, so the header never changes under the sink.
      if (const uint64_t size = requested_.exchange(0);
          size != 0 && consumer->Request(static_cast<uint32_t>(size >> 32), static_cast<uint32_t>(size))) {
        asked = size;
      }
      if (consumer->Receive(take, kPollInterval_ms) == ReceiveStatus::kLost) break;
      consumer->Watch(std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count());
    }
    if (stopping_) consumer->Stop();
  }
}

}  // namespace vantra::vcam
