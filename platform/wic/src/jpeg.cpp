#include "wic/jpeg.h"

#include <turbojpeg.h>

#include <climits>

namespace wic {

namespace {
struct Decompressor {
  tjhandle handle = tjInitDecompress();
  ~Decompressor() {
    if (handle) tjDestroy(handle);
  }
  // A decode stopped by damaged data leaves the handle unable to decode again.
  void Renew() {
    if (handle) tjDestroy(handle);
    handle = tjInitDecompress();
  }
};
}  // namespace

int DecodeJpegToBgr24(const uint8_t* data, size_t length, uint8_t* out, size_t out_size, uint32_t width,
                      uint32_t height) {
  if (!data || !out || length == 0 || length > ULONG_MAX || width == 0 || height == 0) return -1;
  if (width > INT_MAX / 3 || height > INT_MAX) return -1;
  if (out_size / 3 / width < height) return -1;
  thread_local Decompressor tj;
  if (!tj.handle) return -1;
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  // A warning (truncated or damaged data) fails the decode as well.
  const bool decoded =
      tjDecompressHeader3(tj.handle, data, static_cast<unsigned long>(length), &w, &h, &subsamp, &colorspace) == 0 &&
      w == static_cast<int>(width) && h == static_cast<int>(height) &&
      tjDecompress2(tj.handle, data, static_cast<unsigned long>(length), out, w, w * 3, h, TJPF_BGR,
                    TJFLAG_STOPONWARNING) == 0;
  if (!decoded) {
    tj.Renew();
    return -1;
  }
  return 0;
}

}  // namespace wic
