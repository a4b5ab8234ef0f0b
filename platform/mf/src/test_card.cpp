#include "mf/test_card.h"

#include <libyuv.h>
#include <turbojpeg.h>

#include <cstring>

namespace mf::testcard {

namespace {
struct Bgr {
  uint8_t b, g, r;
};
constexpr Bgr kBars[4] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {128, 128, 128}};
constexpr uint32_t kNumberRows = 2 * kCellSize;  // bits on the first cell row, a margin below

void Put(std::vector<uint8_t>& img, uint32_t width, uint32_t x, uint32_t y, Bgr c) {
  uint8_t* p = &img[(size_t{y} * width + x) * 3];
  p[0] = c.b;
  p[1] = c.g;
  p[2] = c.r;
}
}  // namespace

std::vector<uint8_t> Bgr24(uint32_t width, uint32_t height, uint32_t number) {
  std::vector<uint8_t> img(size_t{width} * height * 3);
  // Three kinds of rows: the number cells, the black margin below them, and the bars.
  std::vector<uint8_t> cells(size_t{width} * 3, 0), bars(size_t{width} * 3);
  for (uint32_t x = 0; x < width; ++x) {
    uint32_t cell = x / kCellSize;
    if (cell < kNumberBits && ((number >> (kNumberBits - 1 - cell)) & 1u)) Put(cells, width, x, 0, {255, 255, 255});
    // Bars start on multiples of 16 so that chroma never straddles two of them.
    uint32_t bar_width = (width / 4) & ~15u;
    uint32_t bar = bar_width ? x / bar_width : 0;
    Put(bars, width, x, 0, kBars[bar > 3 ? 3 : bar]);
  }
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = &img[size_t{y} * width * 3];
    if (y < kCellSize) std::memcpy(row, cells.data(), cells.size());
    else if (y >= kNumberRows) std::memcpy(row, bars.data(), bars.size());
  }
  return img;
}

static std::vector<uint8_t> I420(uint32_t width, uint32_t height, uint32_t number) {
  auto bgr = Bgr24(width, height, number);
  std::vector<uint8_t> i420(size_t{width} * height * 3 / 2);
  uint8_t* y = i420.data();
  uint8_t* u = y + size_t{width} * height;
  uint8_t* v = u + size_t{width} * height / 4;
  libyuv::RGB24ToI420(bgr.data(), static_cast<int>(width * 3), y, static_cast<int>(width), u,
                      static_cast<int>(width / 2), v, static_cast<int>(width / 2), static_cast<int>(width),
                      static_cast<int>(height));
  return i420;
}

std::vector<uint8_t> Nv12(uint32_t width, uint32_t height, uint32_t number) {
  auto i420 = I420(width, height, number);
  std::vector<uint8_t> nv12(i420.size());
  const uint8_t* y = i420.data();
  const uint8_t* u = y + size_t{width} * height;
  const uint8_t* v = u + size_t{width} * height / 4;
  int w = static_cast<int>(width), h = static_cast<int>(height);
  libyuv::I420ToNV12(y, w, u, w / 2, v, w / 2, nv12.data(), w, nv12.data() + size_t{width} * height, w, w, h);
  return nv12;
}

std::vector<uint8_t> Yuy2(uint32_t width, uint32_t height, uint32_t number) {
  auto i420 = I420(width, height, number);
  std::vector<uint8_t> yuy2(size_t{width} * height * 2);
  const uint8_t* y = i420.data();
  const uint8_t* u = y + size_t{width} * height;
  const uint8_t* v = u + size_t{width} * height / 4;
  int w = static_cast<int>(width), h = static_cast<int>(height);
  libyuv::I420ToYUY2(y, w, u, w / 2, v, w / 2, yuy2.data(), w * 2, w, h);
  return yuy2;
}

std::vector<uint8_t> Mjpeg(uint32_t width, uint32_t height, uint32_t number, int quality) {
  auto bgr = Bgr24(width, height, number);
  tjhandle tj = tjInitCompress();
  if (!tj) return {};
  unsigned char* out = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> jpeg;
  if (tjCompress2(tj, bgr.data(), static_cast<int>(width), static_cast<int>(width * 3), static_cast<int>(height),
                  TJPF_BGR, &out, &size, TJSAMP_420, quality, 0) == 0)
    jpeg.assign(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  return jpeg;
}

int64_t ReadNumber(const uint8_t* luma, uint32_t width, uint32_t height) {
  if (!luma || width < kCellSize * kNumberBits || height < kNumberRows) return -1;
  int64_t number = 0;
  for (uint32_t bit = 0; bit < kNumberBits; ++bit) {
    uint8_t v = luma[size_t{kCellSize / 2} * width + bit * kCellSize + kCellSize / 2];
    if (v > 96 && v < 160) return -1;  // neither black nor white
    number = (number << 1) | (v >= 160 ? 1 : 0);
  }
  return number;
}

}  // namespace mf::testcard
