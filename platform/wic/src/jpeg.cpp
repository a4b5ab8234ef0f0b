/*
 * Decodes a JPEG held in memory through TurboJPEG, either to packed pixels or to separate planes.
 * Both entry points first check pointers, sizes and strides, then compare the header with the
 * expected picture size, and only then decode into the caller's memory. They share one
 * decompressor for each thread, and a failed header or decode goes through Failed, which replaces
 * it before -1 is returned.
 */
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

// A handle must not be used by two threads at once. One for each thread needs no lock and is freed
// when the thread ends.
thread_local Decompressor tj;

// TurboJPEG takes the length as unsigned long, which may be narrower than size_t, so a longer
// input is refused before the cast.
bool InputOk(const uint8_t* data, size_t length) { return data && length && length <= ULONG_MAX; }

// The header of a whole JPEG of exactly width x height; its subsampling, or -1.
int Header(const uint8_t* data, size_t length, uint32_t width, uint32_t height) {
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.handle, data, static_cast<unsigned long>(length), &w, &h, &subsamp, &colorspace) != 0 ||
      w != static_cast<int>(width) || h != static_cast<int>(height)) {
    return -1;
  }
  return subsamp;
}

int Failed() {
  tj.Renew();
  return -1;
}
}  // namespace

int DecodeJpegToBgr24(const uint8_t* data, size_t length, uint8_t* out, size_t out_size, uint32_t width,
                      uint32_t height) {
  if (!InputOk(data, length) || !out || width == 0 || height == 0) return -1;
  // The row pitch of width * 3 is passed as an int.
  if (width > INT_MAX / 3 || height > INT_MAX) return -1;
  // Dividing avoids an overflow in width * height * 3. For 160 x 96, 46080 / 3 / 160 gives 96 and
  // passes, while 46079 gives 95 and fails.
  if (out_size / 3 / width < height) return -1;
  if (!tj.handle) return -1;
  // A warning (truncated or damaged data) fails the decode as well.
  const bool decoded = Header(data, length, width, height) >= 0 &&
                       tjDecompress2(tj.handle, data, static_cast<unsigned long>(length), out, static_cast<int>(width),
                                     static_cast<int>(width * 3), static_cast<int>(height), TJPF_BGR,
                                     TJFLAG_STOPONWARNING) == 0;
  if (!decoded) return Failed();
  return 0;
}

int DecodeJpegToYuv(const uint8_t* data, size_t length, uint32_t width, uint32_t height, const JpegYuvPlanes& out) {
  if (!InputOk(data, length) || !out.y || !out.u || !out.v || width == 0 || height == 0) return -1;
  if (width % 2 || height % 2 || width > INT_MAX || height > INT_MAX) return -1;
  if (out.y_stride < width || out.uv_stride < width / 2 || out.y_stride > INT_MAX || out.uv_stride > INT_MAX) return -1;
  if (!tj.handle) return -1;
  const int subsamp = Header(data, length, width, height);
  if (subsamp < 0) return Failed();
  // This is an answer and not a failure: only the header was read, so the handle is kept.
  if (subsamp != TJSAMP_420 && subsamp != TJSAMP_422) return kJpegChromaOther;
  unsigned char* planes[3] = {out.y, out.u, out.v};
  int strides[3] = {static_cast<int>(out.y_stride), static_cast<int>(out.uv_stride),
                    static_cast<int>(out.uv_stride)};
  if (tjDecompressToYUVPlanes(tj.handle, data, static_cast<unsigned long>(length), planes, static_cast<int>(width),
                              strides, static_cast<int>(height), TJFLAG_STOPONWARNING) != 0) {
    return Failed();
  }
  return subsamp == TJSAMP_420 ? kJpegChroma420 : kJpegChroma422;
}

}  // namespace wic
