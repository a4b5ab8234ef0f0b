/*
 * Turns packed BGR pictures, three bytes per pixel with no row padding, into NV12, YUY2 or JPEG
 * bytes. The two raw formats go through a planar I420 copy first, while JPEG is compressed
 * straight from the BGR rows. The functions share no state, and each returns a buffer of its own.
 */
#include "mf/picture.h"

#include <libyuv.h>
#include <turbojpeg.h>

namespace mf::picture {

namespace {
std::vector<uint8_t> I420(const uint8_t* bgr, uint32_t width, uint32_t height) {
  // Full-size Y plane, then U and V at a quarter each: 4x2 pixels give 8 + 2 + 2 = 12 bytes. Nv12
  // and Yuy2 repeat these offsets to find the planes.
  std::vector<uint8_t> i420(size_t{width} * height * 3 / 2);
  uint8_t* y = i420.data();
  uint8_t* u = y + size_t{width} * height;
  uint8_t* v = u + size_t{width} * height / 4;
  // In libyuv, RGB24 means blue first in memory, so the BGR input fits without a swap.
  libyuv::RGB24ToI420(bgr, static_cast<int>(width * 3), y, static_cast<int>(width), u, static_cast<int>(width / 2), v,
                      static_cast<int>(width / 2), static_cast<int>(width), static_cast<int>(height));
  return i420;
}
}  // namespace

std::vector<uint8_t> Nv12(const uint8_t* bgr, uint32_t width, uint32_t height) {
  auto i420 = I420(bgr, width, height);
  std::vector<uint8_t> nv12(i420.size());
  const uint8_t* y = i420.data();
  const uint8_t* u = y + size_t{width} * height;
  const uint8_t* v = u + size_t{width} * height / 4;
  int w = static_cast<int>(width), h = static_cast<int>(height);
  libyuv::I420ToNV12(y, w, u, w / 2, v, w / 2, nv12.data(), w, nv12.data() + size_t{width} * height, w, w, h);
  return nv12;
}

std::vector<uint8_t> Yuy2(const uint8_t* bgr, uint32_t width, uint32_t height) {
  auto i420 = I420(bgr, width, height);
  std::vector<uint8_t> yuy2(size_t{width} * height * 2);
  const uint8_t* y = i420.data();
  const uint8_t* u = y + size_t{width} * height;
  const uint8_t* v = u + size_t{width} * height / 4;
  int w = static_cast<int>(width), h = static_cast<int>(height);
  libyuv::I420ToYUY2(y, w, u, w / 2, v, w / 2, yuy2.data(), w * 2, w, h);
  return yuy2;
}

std::vector<uint8_t> Mjpeg(const uint8_t* bgr, uint32_t width, uint32_t height, int quality, JpegSampling sampling) {
  const int subsampling = sampling == JpegSampling::k422   ? TJSAMP_422
                          : sampling == JpegSampling::k444 ? TJSAMP_444
                          : sampling == JpegSampling::kGrey ? TJSAMP_GRAY
                                                            : TJSAMP_420;
  tjhandle tj = tjInitCompress();
  if (!tj) return {};
  unsigned char* out = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> jpeg;
  // With out null and size 0, the library allocates the buffer itself, hence tjFree below. A
  // failed compression leaves jpeg empty.
  if (tjCompress2(tj, bgr, static_cast<int>(width), static_cast<int>(width * 3), static_cast<int>(height), TJPF_BGR,
                  &out, &size, subsampling, quality, 0) == 0)
    jpeg.assign(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  return jpeg;
}

}  // namespace mf::picture
