// JPEG decoding to 24-bit pixels in blue, green, red byte order.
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

}  // namespace wic
