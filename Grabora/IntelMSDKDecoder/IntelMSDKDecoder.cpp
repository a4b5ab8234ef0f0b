/*
 * Decodes JPEG samples through the media SDK and copies each picture out as tightly packed NV12.
 * Init opens the session and must succeed before Decode does anything but return -1. The surface
 * pool waits for the first Decode, because the frame size comes from that sample's header. Each
 * Decode then submits the sample, waits for the picture, copies it row by row and drains the
 * decoder. Decode and Close share one lock, so Close waits for a running decode.
 */
#include "IntelMSDKDecoder/IntelMSDKDecoder.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <mfx/mfxjpeg.h>

#include "mfx_support/support.h"

namespace {

constexpr mfxU32 kBitstreamMax = 0x200000;
constexpr mfxU32 kDrainSyncMs = 60000;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Rounds up to a multiple of 16: 1080 gives 1095 & ~15 = 1088, while 1920 stays 1920.
constexpr mfxU16 Align16(mfxU16 v) { return static_cast<mfxU16>((v + 15) & ~15); }

}  // namespace

IntelMSDKDecoder::IntelMSDKDecoder() = default;

IntelMSDKDecoder::~IntelMSDKDecoder() { Close(); }

bool IntelMSDKDecoder::Init() {
  mfxVersion version{};
  version.Major = 1;
  version.Minor = 3;
  // The platform's device API goes where a Windows build would ask for Direct3D 11.
  if (!device_) device_ = mfx_support::MakeVaDevice();
  // On failure session_open_ stays false and decoder_ stays as it was, so Close does not close a
  // session that never opened.
  if (mfx_support::Initialize(MFX_IMPL_AUTO_ANY | MFX_IMPL_VIA_VAAPI, version, &session_, &allocator_,
                              device_.get()) != MFX_ERR_NONE)
    return false;
  session_open_ = true;
  // Software() reads this value, and InitDecoding and CopyOut choose their memory path by it.
  session_.QueryIMPL(&implementation_);
  std::printf("%s", Software() ? "Implementation type is : SOFTWARE\n" : "Implementation type is : HARDWARE\n");
  decoder_ = std::make_unique<MFXVideoDECODE>(session_);
  std::memset(&params_, 0, sizeof params_);
  params_.mfx.CodecId = MFX_CODEC_JPEG;
  params_.IOPattern = MFX_IOPATTERN_OUT_VIDEO_MEMORY;
  std::memset(&bitstream_, 0, sizeof bitstream_);
  // No buffer of this size is allocated; it is the upper limit Decode puts on a sample's length, 2
  // MiB.
  bitstream_.MaxLength = kBitstreamMax;
  bitstream_.DataFlag = MFX_BITSTREAM_COMPLETE_FRAME;
  return true;
}

int IntelMSDKDecoder::InitDecoding() {
  mfxStatus sts = decoder_->DecodeHeader(&bitstream_, &params_);
  if (sts == MFX_WRN_PARTIAL_ACCELERATION) sts = MFX_ERR_NONE;
  if (sts != MFX_ERR_NONE) {
    mfx_support::PrintStatus(sts, __FILE__, __LINE__);
    return -1;
  }
  // Input and output are the same structure, so the SDK adjusts the parameters in place before the
  // surface request is derived from them.
  decoder_->Query(&params_, &params_);
  params_.AsyncDepth = 1;

  mfxFrameAllocRequest request{};
  sts = decoder_->QueryIOSurf(&params_, &request);
  if (sts < MFX_ERR_NONE) {
    mfx_support::PrintStatus(sts, __FILE__, __LINE__);
    return -1;
  }
  if (!Software()) {
    // CopyOut later locks these surfaces to read their pixels, hence the read-back flag in the
    // request.
    request.Type = static_cast<mfxU16>(request.Type | mfx_support::kReadBackFlag);
    sts = allocator_.Alloc(allocator_.pthis, &request, &response_);
    if (sts < MFX_ERR_NONE) {
      mfx_support::PrintStatus(sts, __FILE__, __LINE__);
      return -1;
    }
    allocated_ = true;
    // The allocator's actual count is used, since response_.mids is indexed up to it.
    surface_count_ = response_.NumFrameActual;
    surfaces_ = new mfxFrameSurface1*[surface_count_];
    for (mfxU16 i = 0; i < surface_count_; ++i) {
      surfaces_[i] = new mfxFrameSurface1{};
      surfaces_[i]->Info = params_.mfx.FrameInfo;
      surfaces_[i]->Data.MemId = response_.mids[i];
    }
  } else {
    surface_count_ = request.NumFrameSuggested;
    const mfxU16 w = Align16(request.Info.Width), h = Align16(request.Info.Height);
    // NV12 takes 12 bits per pixel: a 1920x1080 picture is stored as 1920x1088, so 3133440 bytes
    // per surface.
    const size_t per_surface = size_t{w} * h * 12 / 8;
    software_block_.reset(new mfxU8[per_surface * surface_count_]);
    surfaces_ = new mfxFrameSurface1*[surface_count_];
    for (mfxU16 i = 0; i < surface_count_; ++i) {
      surfaces_[i] = new mfxFrameSurface1{};
      surfaces_[i]->Info = params_.mfx.FrameInfo;
      surfaces_[i]->Data.Y = software_block_.get() + per_surface * i;
      surfaces_[i]->Data.UV = surfaces_[i]->Data.Y + size_t{w} * h;
      // U and V alternate in one plane, so V starts one byte after U.
      surfaces_[i]->Data.V = surfaces_[i]->Data.UV + 1;
      surfaces_[i]->Data.Pitch = w;
    }
  }
  params_.mfx.DecodedOrder = 1;
  params_.mfx.MaxDecFrameBuffering = 1;
  sts = decoder_->Init(&params_);
  if (sts == MFX_WRN_PARTIAL_ACCELERATION) sts = MFX_ERR_NONE;
  if (sts < MFX_ERR_NONE) mfx_support::PrintStatus(sts, __FILE__, __LINE__);
  // A warning other than partial acceleration also fails here, although only negative statuses are
  // printed.
  if (sts != MFX_ERR_NONE) return -1;
  initialised_ = true;
  return 0;
}

// The SDK keeps Data.Locked above zero while it uses a surface; -1 means that all of them are in
// use.
int IntelMSDKDecoder::FreeSurfaceIndex() const {
  for (mfxU16 i = 0; i < surface_count_; ++i)
    if (!surfaces_[i]->Data.Locked) return i;
  return -1;
}

int IntelMSDKDecoder::CopyOut(mfxFrameSurface1* surface, uint8_t* output, size_t output_size, uint32_t width,
                              uint32_t height) {
  const mfxFrameInfo& info = surface->Info;
  // The picture must be the media type's size: the output area is sized from it.
  if (info.CropW != width || info.CropH != height || output_size < size_t{width} * height * 3 / 2) return -1;
  mfxStatus sts = MFX_ERR_NONE;
  const bool hardware = !Software();
  // Video memory has no usable plane pointers until Lock fills surface->Data; software surfaces
  // already point into software_block_.
  if (hardware) {
    sts = allocator_.Lock(allocator_.pthis, surface->Data.MemId, &surface->Data);
    if (sts != MFX_ERR_NONE) return sts;
  }
  const size_t pitch = surface->Data.Pitch ? surface->Data.Pitch : width;
  for (uint32_t y = 0; y < height; ++y) std::memcpy(output + size_t{y} * width, surface->Data.Y + y * pitch, width);
  uint8_t* uv = output + size_t{width} * height;
  // Chroma has half the rows but the full width in bytes: at 1280x720, 360 rows of 1280 bytes go
  // in from offset 921600.
  for (uint32_t y = 0; y < height / 2; ++y) std::memcpy(uv + size_t{y} * width, surface->Data.UV + y * pitch, width);
  // A failed unlock becomes the result, even though the pixels are already in the output.
  if (hardware) sts = allocator_.Unlock(allocator_.pthis, surface->Data.MemId, &surface->Data);
  return sts;
}

int IntelMSDKDecoder::Decode(const uint8_t* data, uint32_t length, uint8_t* output, size_t output_size,
                             uint32_t width, uint32_t height) {
  CCriticalSectionAutoLock guard(lock_);
  if (!decoder_ || !data || !output || length == 0 || length > bitstream_.MaxLength) return -1;
  // The SDK field is not const; the sample is read in place and not copied first.
  bitstream_.Data = const_cast<mfxU8*>(data);
  bitstream_.DataLength = length;
  if (initialised_) bitstream_.DataOffset = 0;
  // Runs until it succeeds once; later samples reuse the parameters of that first header until
  // Close.
  if (!initialised_) {
    bitstream_.DataOffset = 0;
    if (InitDecoding() != 0) return -1;
  }

  int result = -1;
  bool written = false;
  mfxStatus sts = MFX_ERR_NONE;
  mfxSyncPoint sync = nullptr;
  while ((sts >= MFX_ERR_NONE || sts == MFX_ERR_MORE_DATA || sts == MFX_ERR_MORE_SURFACE) && !written) {
    if (sts == MFX_WRN_DEVICE_BUSY) SleepMs(1);
    // The sample is used up without yielding a picture. The status is cleared after the loop, so
    // the result stays -1 instead of becoming an SDK code.
    if (sts == MFX_ERR_MORE_DATA) break;
    int free_index = -1;
    if (sts == MFX_ERR_NONE || sts == MFX_ERR_MORE_SURFACE || sts > MFX_ERR_NONE) {
      free_index = FreeSurfaceIndex();
      if (free_index < 0) {
        std::printf("\n Could not allocate memory. %s %d\n", __FILE__, __LINE__);
        return -4;
      }
    }
    mfxFrameSurface1* out = nullptr;
    sts = decoder_->DecodeFrameAsync(&bitstream_, surfaces_[free_index], &out, &sync);
    // A warning that comes with a sync point still has a picture on its way, so it counts as
    // success.
    if (sts > MFX_ERR_NONE && sync) sts = MFX_ERR_NONE;
    if (sts != MFX_ERR_NONE) continue;
    // Waits practically without limit, with lock_ held.
    sts = session_.SyncOperation(sync, 0xFFFFFFFF);
    if (sts != MFX_ERR_NONE) continue;
    int copied = CopyOut(out, output, output_size, width, height);
    if (copied != 0) {
      sts = copied < 0 && copied != -1 ? static_cast<mfxStatus>(copied) : MFX_ERR_UNDEFINED_BEHAVIOR;
      break;
    }
    result = 0;
    written = true;
  }
  if (sts == MFX_ERR_MORE_DATA) sts = MFX_ERR_NONE;
  if (sts < MFX_ERR_NONE) {
    mfx_support::PrintStatus(sts, __FILE__, __LINE__);
    result = sts;
  }

  // Drain what the decoder still holds; drained frames are not copied.
  mfxStatus drain = MFX_ERR_NONE;
  // MFX_ERR_MORE_DATA is negative and ends this loop: it is the normal sign that nothing is left,
  // so it is not printed below. The drain's outcome does not alter the result.
  while (drain >= MFX_ERR_NONE || drain == MFX_ERR_MORE_SURFACE) {
    if (drain == MFX_WRN_DEVICE_BUSY) SleepMs(1);
    int free_index = FreeSurfaceIndex();
    if (free_index < 0) {
      std::printf("\n Could not allocate memory. %s %d\n", __FILE__, __LINE__);
      break;
    }
    mfxFrameSurface1* out = nullptr;
    // A null bitstream asks the decoder for its buffered frames instead of feeding it new input.
    drain = decoder_->DecodeFrameAsync(nullptr, surfaces_[free_index], &out, &sync);
    if (drain > MFX_ERR_NONE && sync) drain = MFX_ERR_NONE;
    if (drain == MFX_ERR_NONE && sync) drain = session_.SyncOperation(sync, kDrainSyncMs);
  }
  if (drain < MFX_ERR_NONE && drain != MFX_ERR_MORE_DATA) mfx_support::PrintStatus(drain, __FILE__, __LINE__);
  return result;
}

// The decoder goes first because it works on the surfaces, and the session last. The checks and
// resets make a second call harmless, which matters as the destructor calls it too. device_ is
// kept, and a later Init reuses it.
void IntelMSDKDecoder::Close() {
  CCriticalSectionAutoLock guard(lock_);
  if (decoder_) decoder_->Close();
  decoder_.reset();
  if (surfaces_) {
    for (mfxU16 i = 0; i < surface_count_; ++i) delete surfaces_[i];
    delete[] surfaces_;
    surfaces_ = nullptr;
  }
  surface_count_ = 0;
  // Set on the hardware path alone; software pixels belong to software_block_.
  if (allocated_) {
    allocator_.Free(allocator_.pthis, &response_);
    allocated_ = false;
  }
  software_block_.reset();
  if (session_open_) {
    session_.Close();
    session_open_ = false;
  }
  initialised_ = false;
}
