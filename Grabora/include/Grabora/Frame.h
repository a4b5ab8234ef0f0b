// The frame record of the capture library. The caller owns the record and its pixel area;
// the library only fills them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace NLX {

// Pixel format code of NV12, the only format the library writes.
inline constexpr uint32_t kFormatNV12 = 6;

struct Frame {
  uint32_t width;
  uint32_t height;
  uint32_t format;  // kFormatNV12
  int32_t size;     // pixel bytes: width * height * 3 / 2
  uint64_t index;   // 0 for the first frame published in a capture run, then + 1 per frame
  uint8_t* data;    // NV12 without row padding: Y plane, then the interleaved UV plane
};

static_assert(sizeof(Frame) == 32);
static_assert(offsetof(Frame, width) == 0);
static_assert(offsetof(Frame, height) == 4);
static_assert(offsetof(Frame, format) == 8);
static_assert(offsetof(Frame, size) == 12);
static_assert(offsetof(Frame, index) == 16);
static_assert(offsetof(Frame, data) == 24);

}  // namespace NLX
