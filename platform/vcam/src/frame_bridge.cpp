#include "vcam/frame_bridge.h"

namespace vantra::vcam {

ipc::Result<void> FrameBridge::Start(const ipc::RuntimeFolder& folder, uint32_t width, uint32_t height) {
  if (running()) {
    if ((width != width_ || height != height_) && !Request(width, height)) return ipc::Error::kInvalidArgument;
    return {};
  }
  auto consumer = Consumer::Open(width, height, folder);
  if (!consumer) return consumer.failure();
  consumer_.emplace(std::move(consumer).value());
  width_ = width;
  height_ = height;
  stopping_ = false;
  requested_ = 0;
  consumer_->Start();
  thread_ = std::thread(&FrameBridge::Run, this);
  return {};
}

bool FrameBridge::Request(uint32_t width, uint32_t height) {
  if (!running() || !Consumer::SizeFits(width, height)) return false;
  width_ = width;
  height_ = height;
  requested_ = uint64_t{width} << 32 | height;
  return true;
}

void FrameBridge::Stop() {
  if (!running()) return;
  stopping_ = true;
  thread_.join();
  consumer_->Stop();
  consumer_.reset();
}

void FrameBridge::Run() {
  while (!stopping_) {
    // The request changes here, between frames, so the header never changes under the sink.
    if (const uint64_t size = requested_.exchange(0); size != 0)
      consumer_->Request(static_cast<uint32_t>(size >> 32), static_cast<uint32_t>(size));
    if (consumer_->Receive(sink_, kPollInterval_ms) == ReceiveStatus::kFrame)
      frames_.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace vantra::vcam
