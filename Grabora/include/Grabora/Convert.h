// Sample-to-NV12 conversions of the capturer. Each checks the sample length against the
// frame size before it reads a byte, and writes width * height * 3 / 2 bytes of NV12 to
// `nv12`. Width and height must be even and non-zero. Return 0 on success, -1 otherwise
// (the output may then be partly written). Thread-safe; a SoftwareJpegPath object is used
// by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace grabora {

int CopyNv12(const uint8_t* sample, size_t length, uint8_t* nv12, uint32_t width, uint32_t height);
int Yuy2ToNv12(const uint8_t* sample, size_t length, uint8_t* nv12, uint32_t width, uint32_t height);

// JPEG to NV12 in software, with work buffers allocated on first use. A 4:2:0 or 4:2:2
// JPEG is decoded to its own YUV planes and repacked; any other goes through BGR24 and I420.
// Either way the NV12 is BT.601 limited range.
class SoftwareJpegPath {
 public:
  int Convert(const uint8_t* sample, size_t length, uint8_t* nv12, uint32_t width, uint32_t height);
  // The path for other chroma layouts, open to tests that compare the two.
  int ConvertThroughBgr(const uint8_t* sample, size_t length, uint8_t* nv12, uint32_t width, uint32_t height);
  void Free();

 private:
  std::vector<uint8_t> chroma_;
  std::vector<uint8_t> rgb_;
  std::vector<uint8_t> i420_;
};

}  // namespace grabora
