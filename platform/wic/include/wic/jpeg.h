// JPEG decoding to 24-bit pixels in blue, green, red byte order, or to the picture's own
// Y, Cb and Cr planes.
// Thread-safe: every thread decodes with a decompressor of its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wic {

// Decodes `length` bytes of JPEG into `out` with rows of width * 3 bytes. Returns 0, or -1
// when the data is not a whole, valid JPEG, when its picture is not exactly width x height,
// or when `out_size` is below width * height * 3. On -1 the output may be partly written.
int DecodeJpegToBgr24(const uint8_t* data, size_t length, uint8_t* out, size_t out_size, uint32_t width,
                      uint32_t height);

// Chroma layout of the planes DecodeJpegToYuv writes; zero is never a layout.
enum JpegChroma : int {
  kJpegChroma420 = 1,    // chroma planes of width / 2 x height / 2
  kJpegChroma422 = 2,    // chroma planes of width / 2 x height
  kJpegChromaOther = 3,  // any other layout (grey, 4:4:4, 4:1:1, ...): not decoded
};

// Where DecodeJpegToYuv writes: luma rows of y_stride bytes, chroma rows of uv_stride bytes.
// u and v each hold uv_stride * height bytes, enough for either layout.
struct JpegYuvPlanes {
  uint8_t* y = nullptr;
  uint32_t y_stride = 0;
  uint8_t* u = nullptr;
  uint8_t* v = nullptr;
  uint32_t uv_stride = 0;
};

// Decodes a 4:2:0 or 4:2:2 JPEG of exactly width x height (both even) into its full-range
// planes as the JPEG holds them, with no colour conversion. Returns the layout decoded;
// kJpegChromaOther, with nothing written, for another layout; or -1 when the data is not a
// whole, valid JPEG, its picture is not width x height, or the planes do not fit (strides
// below width and width / 2). On -1 the planes may be partly written.
int DecodeJpegToYuv(const uint8_t* data, size_t length, uint32_t width, uint32_t height, const JpegYuvPlanes& out);

}  // namespace wic
