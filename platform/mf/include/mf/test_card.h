// Test card of the synthetic cameras: a row of 16 black/white cells carrying the frame
// number (most significant bit first, 8 x 8 pixels each, from the top-left corner), and
// below it four flat bars: red, green, blue and grey. Every picture is made from one BGR24
// card, so NV12, YUY2 and MJPEG sources of one frame show the same picture.
// Pure functions; thread-safe. Width and height must be even and at least 128 x 16.
#pragma once

#include <cstdint>
#include <vector>

namespace mf::testcard {

inline constexpr uint32_t kCellSize = 8;
inline constexpr uint32_t kNumberBits = 16;

std::vector<uint8_t> Bgr24(uint32_t width, uint32_t height, uint32_t number);
// Limited-range BT.601, as libyuv converts BGR24.
std::vector<uint8_t> Nv12(uint32_t width, uint32_t height, uint32_t number);
std::vector<uint8_t> Yuy2(uint32_t width, uint32_t height, uint32_t number);
// Baseline JPEG, 4:2:0; empty on failure.
std::vector<uint8_t> Mjpeg(uint32_t width, uint32_t height, uint32_t number, int quality = 90);

// Reads the frame number back from a luma plane (stride = width); -1 when the cells do
// not look like a card.
int64_t ReadNumber(const uint8_t* luma, uint32_t width, uint32_t height);

}  // namespace mf::testcard
