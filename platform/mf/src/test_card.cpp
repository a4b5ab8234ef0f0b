#include "mf/test_card.h"

#include <cstring>

#include "mf/picture.h"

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

std::vector<uint8_t> Nv12(uint32_t width, uint32_t height, uint32_t number) {
  return picture::Nv12(Bgr24(width, height, number).data(), width, height);
}

std::vector<uint8_t> Yuy2(uint32_t width, uint32_t height, uint32_t number) {
  return picture::Yuy2(Bgr24(width, height, number).data(), width, height);
}

std::vector<uint8_t> Mjpeg(uint32_t width, uint32_t height, uint32_t number, int quality) {
  return picture::Mjpeg(Bgr24(width, height, number).data(), width, height, quality);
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
