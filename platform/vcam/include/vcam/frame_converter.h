// Turns the service's NV12 frames into the pixel formats cameras commonly offer, written into
// a caller's buffer (a PipeWire buffer, so the frame is copied once on its way out).
//
// Layouts are packed planes in one block, rows of the tightest stride the format allows for
// the even widths the service renders: NV12 (Y, then interleaved UV), I420 (Y, U, V) and
// YUY2 (one plane, 2 bytes a pixel).
//
// Threading: a FrameConverter keeps a scratch buffer; one thread uses it at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vcam/consumer.h"

namespace vantra::vcam {

enum class PixelFormat { kNv12 = 1, kI420, kYuy2 };

struct FrameLayout {
  uint32_t planes = 0;
  uint32_t stride[3] = {};  // bytes a row, per plane
  size_t offset[3] = {};    // where each plane starts in the block
  size_t bytes = 0;         // the whole block
};

// The layout of a width x height frame; zero bytes for an odd or zero size.
FrameLayout LayoutOf(PixelFormat format, uint32_t width, uint32_t height);

class FrameConverter {
 public:
  // Writes the frame into dst in the layout of LayoutOf(format, frame size); false, with
  // nothing written, when the frame has no layout or dst_bytes is too small.
  bool Convert(const FrameView& frame, PixelFormat format, uint8_t* dst, size_t dst_bytes);

 private:
  std::vector<uint8_t> chroma_;  // U and V planes split out of NV12 on the way to YUY2
};

}  // namespace vantra::vcam
