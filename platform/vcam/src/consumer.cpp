/*
 * Plays the application's end of a handshake over a shared section and named events. Opening maps
 * the section, opens the events and writes a request into the header; Start then signals that
 * streaming begins. Each Receive waits for the written event, checks the header, lends the pixels
 * to a callback and sets the received event. Watch counts on the frames Receive took at the
 * requested size, and repeats the request and the start signal when none came.
 */
#include "vcam/consumer.h"

#include <algorithm>
#include <cstring>

#include "SharedFrame.h"

namespace vantra::vcam {

namespace {

// These values index events_, which Open fills in the order of kEventNames, so both lists must
// change together.
enum EventIndex : size_t { kDataWritten = 0, kDataReceived, kNoMoreData, kHwSimStart, kHwSimStop };

constexpr const char* kEventNames[] = {kDataWrittenEventName, kDataReceivedEventName, kNoMoreDataEventName,
                                       kHwSimStartEventName, kHwSimStopEventName};

uint64_t Nv12Bytes(uint64_t width, uint64_t height) { return width * height * 3 / 2; }

bool AllBytesAre(const uint8_t* bytes, size_t count, uint8_t value) {
  // Comparing the block with itself shifted by one byte proves each byte equals the one before it,
  // so checking the first against value settles them all. A count of 1 compares zero bytes.
  return count == 0 || (bytes[0] == value && std::memcmp(bytes, bytes + 1, count - 1) == 0);
}

}  // namespace

bool IsBlackFrame(const FrameView& frame) {
  const size_t luma = size_t{frame.width} * frame.height;
  // Black is luma 16 and chroma 128. A picture usually fails within its first bytes, so the full
  // scan is paid mainly for black frames.
  return frame.nv12 != nullptr && AllBytesAre(frame.nv12, luma, 16) && AllBytesAre(frame.nv12 + luma, luma / 2, 128);
}

bool Consumer::SizeFits(uint32_t width, uint32_t height) { return SharedFrameSizeRendered(width, height); }

ipc::Result<Consumer> Consumer::Open(uint32_t width, uint32_t height, const ipc::RuntimeFolder& folder) {
  if (!SizeFits(width, height)) return ipc::Error::kInvalidArgument;
  auto mapping = ipc::FileMapping::Open(kSharedMemSectionName, kSharedMemSectionBytes,
                                        ipc::MapAccess::kReadWrite, folder);
  if (!mapping) return mapping.failure();
  std::vector<ipc::Event> events;
  for (const char* name : kEventNames) {
    auto event = ipc::Event::Open(name, folder);
    if (!event) return event.failure();
    events.push_back(std::move(event).value());
  }
  Consumer consumer(std::move(mapping).value(), std::move(events), width, height);
  // The header is written only once the section and all events are open, so a failed try leaves it
  // untouched.
  consumer.WriteRequest();
  return consumer;
}

ipc::Result<Consumer> Consumer::OpenWhenMade(uint32_t width, uint32_t height,
                                           const std::function<ipc::RuntimeFolder()>& folder,
                                           const std::function<bool(int64_t pause_ms)>& wait) {
  int64_t pause_ms = kFirstRetry_ms;
  for (;;) {
    auto consumer = Open(width, height, folder());
    // Waiting cannot cure a size that does not fit, so that error returns at once. Other errors
    // are retried until wait returns false, and then the last one is returned.
    if (consumer || consumer.error() == ipc::Error::kInvalidArgument || !wait(pause_ms)) return consumer;
    pause_ms = std::min(pause_ms * 2, kLastRetry_ms);
  }
}

bool Consumer::Request(uint32_t width, uint32_t height) {
  // Nv12Bytes counts in 64 bits; 1280x720 needs 1382400 bytes after the pixel offset. A refusal
  // leaves the earlier request in force.
  if (!SizeFits(width, height) || mapping_.size() < kSharedFramePixelOffset + Nv12Bytes(width, height)) return false;
  width_ = width;
  height_ = height;
  WriteRequest();
  return true;
}

void Consumer::WriteRequest() const {
  SharedFrameHeader header{};
  // Reading the header first keeps the fields that are not set here.
  std::memcpy(&header, mapping_.data(), sizeof(header));
  header.format = kSharedFrameFormatNV12;
  header.data_size = static_cast<uint32_t>(Nv12Bytes(width_, height_));
  header.width = width_;
  header.height = height_;
  header.active = 1;
  std::memcpy(mapping_.data(), &header, sizeof(header));
}

bool Consumer::Watch(int64_t now_ms) {
  // The first call only starts the interval, giving the service time to answer the first request.
  if (!next_watch_ms_) next_watch_ms_ = now_ms + kWatchInterval_ms;
  if (now_ms < *next_watch_ms_) return false;
  next_watch_ms_ = now_ms + kWatchInterval_ms;
  // A frame of the request shows that the header carried it with the flag set: the service
  // renders the header's size and signals only while the flag is set.
  const bool frames_came = frames_taken_ != frames_at_watch_;
  frames_at_watch_ = frames_taken_;
  if (frames_came) return false;
  WriteRequest();
  Start();
  return true;
}

void Consumer::Start() const { events_[kHwSimStart].Set(); }
void Consumer::Stop() const { events_[kHwSimStop].Set(); }

// The pixels are copied inside the callback, before the receipt is set. Without a usable frame,
// the caller's frame stays as it was.
ReceiveStatus Consumer::Receive(Frame& frame, int64_t timeout_ms) const {
  return Receive(
      [&frame](const FrameView& view) {
        frame.width = view.width;
        frame.height = view.height;
        frame.nv12.assign(view.nv12, view.nv12 + Nv12Bytes(view.width, view.height));
      },
      timeout_ms);
}

ReceiveStatus Consumer::Receive(const std::function<void(const FrameView&)>& take, int64_t timeout_ms) const {
  // A frame signalled into a broken section is answered, so the service does not wait for it.
  if (mapping_.Broken()) {
    if (events_[kDataWritten].Wait(0) == ipc::WaitResult::kSignaled) events_[kDataReceived].Set();
    return ReceiveStatus::kLost;
  }
  if (events_[kDataWritten].Wait(timeout_ms) != ipc::WaitResult::kSignaled) return ReceiveStatus::kTimeout;
  // The section may have been cut during the wait, so it is checked again before the header is
  // read.
  if (mapping_.Broken()) {
    events_[kDataReceived].Set();
    return ReceiveStatus::kLost;
  }
  // The header is read once: the other side may change it at any time.
  SharedFrameHeader header{};
  std::memcpy(&header, mapping_.data(), sizeof(header));
  const uint64_t bytes = Nv12Bytes(header.width, header.height);
  const bool usable = header.format == kSharedFrameFormatNV12 && header.width > 0 && header.height > 0 &&
                      header.width % 2 == 0 && header.height % 2 == 0 && header.data_size == bytes &&
                      bytes <= mapping_.size() - kSharedFramePixelOffset;
  if (usable) {
    // The view points into the section and holds only until take returns, since the receipt below
    // lets the service write again.
    take(FrameView{header.width, header.height, mapping_.data() + kSharedFramePixelOffset});
    // A frame of another size is delivered but not counted, so Watch still renews the request.
    if (header.width == width_ && header.height == height_) ++frames_taken_;
  }
  events_[kDataReceived].Set();
  return usable ? ReceiveStatus::kFrame : ReceiveStatus::kRefused;
}

}  // namespace vantra::vcam
