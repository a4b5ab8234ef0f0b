// The shared-frame contract between the service, the virtual camera's consumer and the
// desktop preview: the section "Global\SharedMemSection" with its packed 18-byte header
// followed by one NV12 frame, the five events around it and the three capture events.
// The consumer's width, height and data size in the header are its request; the active
// flag gates the signalling of frames. Plain constants, a layout and the request rule.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct SharedFrameHeader {
  uint8_t reserved;   // never written by the service
  uint8_t active;     // 1: frames are signalled to the consumer and shown by the preview
  uint32_t format;    // 0 YUY2, 1 RGB24, 2 NV12 (the only one used)
  uint32_t data_size; // pixel bytes that follow
  uint32_t width;
  uint32_t height;
};
#pragma pack(pop)

static_assert(sizeof(SharedFrameHeader) == 18);
static_assert(offsetof(SharedFrameHeader, active) == 1);
static_assert(offsetof(SharedFrameHeader, format) == 2);
static_assert(offsetof(SharedFrameHeader, data_size) == 6);
static_assert(offsetof(SharedFrameHeader, width) == 10);
static_assert(offsetof(SharedFrameHeader, height) == 14);

inline constexpr char kSharedMemSectionName[] = "Global\\SharedMemSection";
inline constexpr size_t kSharedMemSectionBytes = 0xA00000;
inline constexpr size_t kSharedFramePixelOffset = sizeof(SharedFrameHeader);
inline constexpr size_t kSharedFramePixelBytes = kSharedMemSectionBytes - kSharedFramePixelOffset;
inline constexpr uint32_t kSharedFrameFormatNV12 = 2;

// The output sizes the service renders: even widths and heights within these bounds (the
// largest is the largest picture the service makes, the smallest still holds the logo).
inline constexpr uint32_t kSharedFrameMinWidth = 320, kSharedFrameMinHeight = 180;
inline constexpr uint32_t kSharedFrameMaxWidth = 1920, kSharedFrameMaxHeight = 1080;

constexpr bool SharedFrameSizeRendered(uint32_t width, uint32_t height) {
  return width % 2 == 0 && height % 2 == 0 && width >= kSharedFrameMinWidth && width <= kSharedFrameMaxWidth &&
         height >= kSharedFrameMinHeight && height <= kSharedFrameMaxHeight;
}
static_assert(uint64_t{kSharedFrameMaxWidth} * kSharedFrameMaxHeight * 3 / 2 <= kSharedFramePixelBytes);

// A request the service takes: NV12, a rendered size and the data size of that size.
constexpr bool SharedFrameRequestTaken(uint32_t format, uint32_t data_size, uint32_t width, uint32_t height) {
  return format == kSharedFrameFormatNV12 && SharedFrameSizeRendered(width, height) &&
         uint64_t{data_size} == uint64_t{width} * height * 3 / 2;
}

inline constexpr char kDataWrittenEventName[] = "Global\\DataWrittenEvent";
inline constexpr char kDataReceivedEventName[] = "Global\\DataReceivedEvent";
inline constexpr char kNoMoreDataEventName[] = "Global\\NoMoreDataEvent";
inline constexpr char kHwSimStartEventName[] = "Global\\HwSimStartEvent";
inline constexpr char kHwSimStopEventName[] = "Global\\HwSimStopEvent";
inline constexpr char kStartCaptureEventName[] = "Global\\StartCaptureEvent";
inline constexpr char kCaptureSuccessEventName[] = "Global\\CaptureSuccessEvent";
inline constexpr char kCaptureFailedEventName[] = "Global\\CaptureFailedEvent";
