// What the virtual camera's tests share: a producer that plays the service's side of the
// shared frame, and frames to send.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "SharedFrame.h"
#include "ipc/event.h"
#include "ipc/file_mapping.h"
#include "ipc/runtime_folder.h"

namespace vantra::vcam_test {

// A minute, as long as the tool may run: on a loaded machine the tool took more than ten
// seconds to start and ask for the stream.
constexpr int64_t kBound_ms = 60000;

// Plays the service's side: the section, the five events and frames written on request.
class Producer {
 public:
  explicit Producer(const ipc::RuntimeFolder& folder)
      : mapping_(ipc::FileMapping::Create(kSharedMemSectionName, kSharedMemSectionBytes, folder).value()) {
    for (const char* name : {kDataWrittenEventName, kDataReceivedEventName, kNoMoreDataEventName,
                             kHwSimStartEventName, kHwSimStopEventName})
      events_.push_back(ipc::Event::Create(name, ipc::EventReset::kAuto, false, folder).value());
  }
  SharedFrameHeader Header() const {
    SharedFrameHeader h{};
    std::memcpy(&h, mapping_.data(), sizeof(h));
    return h;
  }
  void SetHeader(const SharedFrameHeader& h) { std::memcpy(mapping_.data(), &h, sizeof(h)); }
  bool WaitStart() { return events_[3].Wait(kBound_ms) == ipc::WaitResult::kSignaled; }
  bool WaitStop() { return events_[4].Wait(kBound_ms) == ipc::WaitResult::kSignaled; }
  // Writes the frame at the header's size, signals it and waits for the receipt.
  bool Send(const std::vector<uint8_t>& pixels) {
    std::memcpy(mapping_.data() + kSharedFramePixelOffset, pixels.data(), pixels.size());
    return Signal();
  }
  bool Signal() {
    events_[0].Set();
    return WaitReceived();
  }
  // Writes the frame and signals it without waiting, as the service's black frame is.
  void Post(const std::vector<uint8_t>& pixels) {
    std::memcpy(mapping_.data() + kSharedFramePixelOffset, pixels.data(), pixels.size());
    events_[0].Set();
  }
  bool WaitReceived() { return events_[1].Wait(kBound_ms) == ipc::WaitResult::kSignaled; }
  ipc::FileMapping& mapping() { return mapping_; }

 private:
  ipc::FileMapping mapping_;
  std::vector<ipc::Event> events_;
};

// An NV12 frame whose every byte depends on the frame number and its position.
inline std::vector<uint8_t> Pattern(uint32_t width, uint32_t height, int number) {
  std::vector<uint8_t> pixels(size_t{width} * height * 3 / 2);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + number * 31);
  return pixels;
}

// A plain grey NV12 frame: luma value, neutral chroma.
inline std::vector<uint8_t> Grey(uint32_t width, uint32_t height, uint8_t luma) {
  std::vector<uint8_t> pixels(size_t{width} * height * 3 / 2, 128);
  std::memset(pixels.data(), luma, size_t{width} * height);
  return pixels;
}

}  // namespace vantra::vcam_test
