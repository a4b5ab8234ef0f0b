#include "Grabora/Convert.h"

#include <libyuv.h>

#include <cstring>

#include "wic/jpeg.h"

namespace grabora {

namespace {
bool SizeOk(uint32_t width, uint32_t height) {
  return width && height && width % 2 == 0 && height % 2 == 0 && width <= 16384 && height <= 16384;
}
}  // namespace

int CopyNv12(const uint8_t* sample, size_t length, uint8_t* nv12, uint32_t width, uint32_t height) {
  if (!sample || !nv12 || !SizeOk(width, height)) return -1;
  const size_t size = size_t{width} * height * 3 / 2;
  if (length != size) return -1;
  std::memcpy(nv12, sample, size);
  return 0;
}

int Yuy2ToNv12(const uint8_t* sample, size_t length, uint8_t* nv12, uint32_t width, uint32_t height) {
  if (!sample || !nv12 || !SizeOk(width, height)) return -1;
  if (length != size_t{width} * height * 2) return -1;
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  return libyuv::YUY2ToNV12(sample, w * 2, nv12, w, nv12 + size_t{width} * height, w, w, h) == 0 ? 0 : -1;
}

namespace {

// JPEG planes are full range; NV12 here is BT.601 limited range, as the path through BGR
// makes it. The factors are libyuv's for RGB to YUV and the rounding is what that path ends up
// with, so grey comes out byte for byte as through BGR and colour within one.
inline uint8_t LimitedLuma(unsigned y) { return static_cast<uint8_t>((y * 220 + 0x1080) >> 8); }
inline uint8_t LimitedChroma(unsigned c) { return static_cast<uint8_t>((c * 224 + 0x1000) >> 8); }

void LumaToLimited(uint8_t* y, size_t count) {
  for (size_t i = 0; i < count; ++i) y[i] = LimitedLuma(y[i]);
}

// One NV12 chroma row from a row of each chroma plane, or from the mean of two rows of each
// (4:2:2, whose chroma has every row).
void PackChromaRow(const uint8_t* u0, const uint8_t* u1, const uint8_t* v0, const uint8_t* v1, uint8_t* uv,
                   uint32_t pairs) {
  for (uint32_t x = 0; x < pairs; ++x) {
    uv[2 * x] = LimitedChroma((u0[x] + u1[x] + 1u) >> 1);
    uv[2 * x + 1] = LimitedChroma((v0[x] + v1[x] + 1u) >> 1);
  }
}

}  // namespace

int SoftwareJpegPath::Convert(const uint8_t* sample, size_t length, uint8_t* nv12, uint32_t width,
                              uint32_t height) {
  if (!sample || !nv12 || !SizeOk(width, height)) return -1;
  const size_t pixels = size_t{width} * height;
  const uint32_t half = width / 2;
  // Room for 4:2:2 chroma, the larger layout.
  if (chroma_.size() != pixels) chroma_.assign(pixels, 0);
  wic::JpegYuvPlanes planes;
  planes.y = nv12;
  planes.y_stride = width;
  planes.u = chroma_.data();
  planes.v = chroma_.data() + pixels / 2;
  planes.uv_stride = half;
  const int layout = wic::DecodeJpegToYuv(sample, length, width, height, planes);
  if (layout == wic::kJpegChromaOther) return ConvertThroughBgr(sample, length, nv12, width, height);
  if (layout != wic::kJpegChroma420 && layout != wic::kJpegChroma422) return -1;

  LumaToLimited(nv12, pixels);
  const uint32_t rows_per_line = layout == wic::kJpegChroma422 ? 2 : 1;
  uint8_t* uv = nv12 + pixels;
  for (uint32_t r = 0; r < height / 2; ++r, uv += width) {
    const size_t first = size_t{r} * rows_per_line * half;
    const size_t second = first + (rows_per_line - 1) * size_t{half};
    PackChromaRow(planes.u + first, planes.u + second, planes.v + first, planes.v + second, uv, half);
  }
  return 0;
}

int SoftwareJpegPath::ConvertThroughBgr(const uint8_t* sample, size_t length, uint8_t* nv12, uint32_t width,
                                        uint32_t height) {
  if (!sample || !nv12 || !SizeOk(width, height)) return -1;
  const size_t pixels = size_t{width} * height;
  if (rgb_.size() != pixels * 3) rgb_.assign(pixels * 3, 0);
  if (i420_.size() != pixels * 3 / 2) i420_.assign(pixels * 3 / 2, 0);
  if (wic::DecodeJpegToBgr24(sample, length, rgb_.data(), rgb_.size(), width, height) != 0) return -1;
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  uint8_t* y = i420_.data();
  uint8_t* u = y + pixels;
  uint8_t* v = u + pixels / 4;
  if (libyuv::RGB24ToI420(rgb_.data(), w * 3, y, w, u, w / 2, v, w / 2, w, h) != 0) return -1;
  return libyuv::I420ToNV12(y, w, u, w / 2, v, w / 2, nv12, w, nv12 + pixels, w, w, h) == 0 ? 0 : -1;
}

void SoftwareJpegPath::Free() {
  std::vector<uint8_t>().swap(chroma_);
  std::vector<uint8_t>().swap(rgb_);
  std::vector<uint8_t>().swap(i420_);
}

}  // namespace grabora
