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

int SoftwareJpegPath::Convert(const uint8_t* sample, size_t length, uint8_t* nv12, uint32_t width,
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
  std::vector<uint8_t>().swap(rgb_);
  std::vector<uint8_t>().swap(i420_);
}

}  // namespace grabora
