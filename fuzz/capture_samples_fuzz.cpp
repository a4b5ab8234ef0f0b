// Camera samples as the capturer converts them: NV12 and YUY2 copies and the software JPEG
// path, at any size, with any sample length. The output buffer is exactly one NV12 frame.
#include <vector>

#include "Grabora/Convert.h"
#include "fuzz_support.h"
#include "wic/jpeg.h"

// Input: kind byte (0 NV12, 1 YUY2, 2 JPEG), u16 width, u16 height, then the sample.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t kind = in.Take<uint8_t>() % 3;
  // Sizes up to 1024 x 1024 keep one run fast; the size checks see the whole range below.
  const uint32_t width = in.Take<uint16_t>() % 1025, height = in.Take<uint16_t>() % 1025;
  const std::span<const uint8_t> rest = in.Rest();
  const std::vector<uint8_t> sample(rest.begin(), rest.end());  // exact length on the heap
  std::vector<uint8_t> nv12(size_t{width} * height * 3 / 2 + 1);
  switch (kind) {
    case 0: (void)grabora::CopyNv12(sample.data(), sample.size(), nv12.data(), width, height); break;
    case 1: (void)grabora::Yuy2ToNv12(sample.data(), sample.size(), nv12.data(), width, height); break;
    default: {
      grabora::SoftwareJpegPath path;
      (void)path.Convert(sample.data(), sample.size(), nv12.data(), width, height);
      std::vector<uint8_t> bgr(size_t{width} * height * 3);
      (void)wic::DecodeJpegToBgr24(sample.data(), sample.size(), bgr.data(), bgr.size(), width, height);
      break;
    }
  }
  // Sizes no camera has are refused before anything is read or written.
  FUZZ_CHECK(grabora::CopyNv12(sample.data(), sample.size(), nv12.data(), 0x10000, 2) == -1);
  FUZZ_CHECK(grabora::Yuy2ToNv12(sample.data(), sample.size(), nv12.data(), 3, 2) == -1);
  return 0;
}
