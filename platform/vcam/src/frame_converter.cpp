/*
 * Computes where the planes of a packed frame lie and converts NV12 frames into that layout.
 * Convert asks LayoutOf first, so its size check and plane offsets agree with what a caller
 * computes for the same format and size.
 */
#include "vcam/frame_converter.h"

#include <libyuv/convert.h>
#include <libyuv/convert_from.h>
#include <libyuv/planar_functions.h>

namespace vantra::vcam {

FrameLayout LayoutOf(PixelFormat format, uint32_t width, uint32_t height) {
  FrameLayout layout;
  // Chroma is halved in width, and in height too for NV12 and I420, so odd sizes are turned away.
  if (width == 0 || height == 0 || width % 2 || height % 2) return layout;
  const size_t luma = size_t{width} * height;
  switch (format) {
    case PixelFormat::kNv12:
      layout.planes = 2;
      layout.stride[0] = layout.stride[1] = width;
      layout.offset[1] = luma;
      layout.bytes = luma * 3 / 2;
      break;
    case PixelFormat::kI420:
      layout.planes = 3;
      layout.stride[0] = width;
      layout.stride[1] = layout.stride[2] = width / 2;
      layout.offset[1] = luma;
      // Each chroma plane is a quarter of luma: at 1280x720, U starts at 921600 and V at 1152000.
      layout.offset[2] = luma + luma / 4;
      layout.bytes = luma * 3 / 2;
      break;
    case PixelFormat::kYuy2:
      layout.planes = 1;
      layout.stride[0] = width * 2;
      layout.bytes = luma * 2;
      break;
  }
  return layout;
}

bool FrameConverter::Convert(const FrameView& frame, PixelFormat format, uint8_t* dst, size_t dst_bytes) {
  const FrameLayout out = LayoutOf(format, frame.width, frame.height);
  // A format outside the enum also ends here, as its layout has zero bytes.
  if (out.bytes == 0 || dst_bytes < out.bytes || frame.nv12 == nullptr) return false;
  const int w = static_cast<int>(frame.width), h = static_cast<int>(frame.height);
  const uint8_t* src_y = frame.nv12;
  const uint8_t* src_uv = frame.nv12 + size_t{frame.width} * frame.height;
  switch (format) {
    case PixelFormat::kNv12:
      return libyuv::NV12Copy(src_y, w, src_uv, w, dst, w, dst + out.offset[1], w, w, h) == 0;
    case PixelFormat::kI420:
      return libyuv::NV12ToI420(src_y, w, src_uv, w, dst, w, dst + out.offset[1], w / 2, dst + out.offset[2], w / 2,
                                w, h) == 0;
    case PixelFormat::kYuy2: {
      const size_t quarter = size_t{frame.width / 2} * (frame.height / 2);
      // The vector keeps its memory between calls, so frames of an unchanged size need no new
      // allocation.
      chroma_.resize(quarter * 2);
      uint8_t* u = chroma_.data();
      uint8_t* v = chroma_.data() + quarter;
      libyuv::SplitUVPlane(src_uv, w, u, w / 2, v, w / 2, w / 2, h / 2);
      return libyuv::I420ToYUY2(src_y, w, u, w / 2, v, w / 2, dst, w * 2, w, h) == 0;
    }
  }
  return false;
}

}  // namespace vantra::vcam
