// JPEG decoder on the media SDK: decodes one sample into NV12 in video memory and copies
// the picture out. Init fails where the SDK has no usable implementation; callers then
// decode in software.
//
// Threading: Decode and Close serialise on the decoder's own lock; any thread may call them.
#pragma once

#include <mfx/mfxvideo++.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/critical_section.h"

namespace mfx_support {
class HardwareDevice;
}

class IntelMSDKDecoder {
 public:
  IntelMSDKDecoder();
  ~IntelMSDKDecoder();
  IntelMSDKDecoder(const IntelMSDKDecoder&) = delete;
  IntelMSDKDecoder& operator=(const IntelMSDKDecoder&) = delete;

  // Session, allocator and decode parameters; true when usable.
  bool Init();
  // Decodes one JPEG into `output` (NV12, width x height, output_size bytes at least
  // width * height * 3 / 2). 0 when a frame was written; -1 when none came out or the
  // picture is not width x height; -4 when no free surface was found; another negative
  // SDK status on errors.
  int Decode(const uint8_t* data, uint32_t length, uint8_t* output, size_t output_size, uint32_t width,
             uint32_t height);
  void Close();

 private:
  int InitDecoding();
  int FreeSurfaceIndex() const;
  int CopyOut(mfxFrameSurface1* surface, uint8_t* output, size_t output_size, uint32_t width, uint32_t height);
  bool Software() const { return MFX_IMPL_BASETYPE(implementation_) == MFX_IMPL_SOFTWARE; }

  // The hardware implementation's device; it outlives the session.
  std::unique_ptr<mfx_support::HardwareDevice> device_;

  std::unique_ptr<MFXVideoDECODE> decoder_;
  MFXVideoSession session_;
  mfxFrameAllocator allocator_{};
  mfxVideoParam params_{};
  bool initialised_ = false;
  mfxBitstream bitstream_{};
  mfxFrameSurface1** surfaces_ = nullptr;
  mfxU16 surface_count_ = 0;
  mfxFrameAllocResponse response_{};
  std::unique_ptr<mfxU8[]> software_block_;
  CMyCriticalSection lock_;
  mfxIMPL implementation_ = 0;
  bool session_open_ = false;
  bool allocated_ = false;
};
