/*
 * Opens a Media SDK session and supplies a frame allocator in system memory. Initialize asks the
 * opened session which implementation it got, then fills an allocator record with the simple_
 * entry points or lets the hardware device fill it; a failure after Init closes the session again.
 * Frame ids are pointers to heap records: simple_alloc creates them, simple_lock turns them into
 * plane pointers and simple_free deletes them, so an id must not be used after that.
 */
#include "mfx_support/support.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace mfx_support {

namespace {

// One frame behind an mfxMemId. width and height are as requested, pitch is rounded up. There is
// no destructor, so bytes has to be deleted separately before the record.
struct FrameRecord {
  mfxU16 width = 0, height = 0, pitch = 0;
  mfxU8* bytes = nullptr;
};

// Rounds up to a multiple of 32: 1080 becomes 1088 and 1920 stays. Above 65504 the 16-bit result
// wraps to 0, which simple_alloc refuses.
constexpr mfxU16 Align32(mfxU16 v) { return static_cast<mfxU16>((v + 31) & ~31); }

}  // namespace

mfxStatus simple_alloc(mfxHDL, mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) {
  if (!request || !response) return MFX_ERR_NULL_PTR;
  // Cleared before the checks, so that after a refusal the response holds no ids and simple_free
  // has nothing to release.
  std::memset(response, 0, sizeof *response);
  if (request->Info.FourCC != MFX_FOURCC_NV12) return MFX_ERR_UNSUPPORTED;
  mfxU16 count = request->NumFrameSuggested ? request->NumFrameSuggested : request->NumFrameMin;
  if (count == 0 || request->Info.Width == 0 || request->Info.Height == 0) return MFX_ERR_INVALID_VIDEO_PARAM;
  mfxU16 pitch = Align32(request->Info.Width), height = Align32(request->Info.Height);
  if (pitch == 0 || height == 0) return MFX_ERR_INVALID_VIDEO_PARAM;
  auto* mids = new (std::nothrow) mfxMemId[count]();
  if (!mids) return MFX_ERR_MEMORY_ALLOC;
  for (mfxU16 i = 0; i < count; ++i) {
    auto* rec = new (std::nothrow) FrameRecord{request->Info.Width, request->Info.Height, pitch, nullptr};
    // Full luma plus half as much chroma: 1920x1080 needs 1920 * 1088 * 3 / 2 = 3133440 bytes.
    // size_t keeps the product from being computed in int.
    if (rec) rec->bytes = new (std::nothrow) mfxU8[size_t{pitch} * height * 3 / 2]();
    if (!rec || !rec->bytes) {
      // This record is not in mids yet, so it is deleted here. A count of i then makes simple_free
      // release just the finished frames 0 to i - 1.
      delete rec;
      response->mids = mids;
      response->NumFrameActual = i;
      simple_free(nullptr, response);
      return MFX_ERR_MEMORY_ALLOC;
    }
    mids[i] = rec;
  }
  response->mids = mids;
  response->NumFrameActual = count;
  return MFX_ERR_NONE;
}

mfxStatus simple_lock(mfxHDL, mfxMemId mid, mfxFrameData* ptr) {
  if (!mid || !ptr) return MFX_ERR_NULL_PTR;
  auto* rec = static_cast<FrameRecord*>(mid);
  ptr->Y = rec->bytes;
  // Chroma starts after the aligned rows, not the visible ones: 1920 * 1088 for 1080 lines. The
  // rounding must match simple_alloc. V follows each U byte.
  ptr->UV = rec->bytes + size_t{rec->pitch} * Align32(rec->height);
  ptr->V = ptr->UV + 1;
  ptr->Pitch = rec->pitch;
  return MFX_ERR_NONE;
}

// The memory never moves, so unlocking only clears the caller's pointers.
mfxStatus simple_unlock(mfxHDL, mfxMemId mid, mfxFrameData* ptr) {
  if (!mid) return MFX_ERR_NULL_PTR;
  if (ptr) {
    ptr->Y = nullptr;
    ptr->UV = nullptr;
    ptr->V = nullptr;
    ptr->Pitch = 0;
  }
  return MFX_ERR_NONE;
}

mfxStatus simple_gethdl(mfxHDL, mfxMemId mid, mfxHDL* handle) {
  if (!mid || !handle) return MFX_ERR_NULL_PTR;
  *handle = mid;
  return MFX_ERR_NONE;
}

mfxStatus simple_free(mfxHDL, mfxFrameAllocResponse* response) {
  if (!response) return MFX_ERR_NULL_PTR;
  if (response->mids) {
    for (mfxU16 i = 0; i < response->NumFrameActual; ++i) {
      auto* rec = static_cast<FrameRecord*>(response->mids[i]);
      if (rec) delete[] rec->bytes;
      delete rec;
    }
    delete[] response->mids;
  }
  // Resetting both fields makes a second call on the same response harmless.
  response->mids = nullptr;
  response->NumFrameActual = 0;
  return MFX_ERR_NONE;
}

void FillAllocator(mfxFrameAllocator* allocator, mfxHDL pthis, const AllocatorEntries& entries) {
  // Also zeroes the record's reserved fields.
  std::memset(allocator, 0, sizeof *allocator);
  allocator->pthis = pthis;
  allocator->Alloc = entries.alloc;
  allocator->Lock = entries.lock;
  allocator->Unlock = entries.unlock;
  allocator->GetHDL = entries.gethdl;
  allocator->Free = entries.free;
}

void MakeAllocator(mfxFrameAllocator* allocator) {
  FillAllocator(allocator, allocator, {simple_alloc, simple_lock, simple_unlock, simple_gethdl, simple_free});
}

namespace {

// The SDK's session as set-up sees it.
class SdkSession final : public SessionPort {
 public:
  // Borrows the session: destroying this adapter leaves it open.
  explicit SdkSession(MFXVideoSession* session) : session_(session) {}
  mfxStatus Init(mfxIMPL impl, mfxVersion* version) override { return session_->Init(impl, version); }
  mfxStatus QueryIMPL(mfxIMPL* impl) override { return session_->QueryIMPL(impl); }
  mfxStatus SetHandle(mfxHandleType type, mfxHDL handle) override { return session_->SetHandle(type, handle); }
  mfxStatus SetFrameAllocator(mfxFrameAllocator* allocator) override {
    return session_->SetFrameAllocator(allocator);
  }
  mfxStatus Close() override { return session_->Close(); }

 private:
  MFXVideoSession* session_;
};

}  // namespace

mfxStatus Initialize(mfxIMPL impl, mfxVersion version, SessionPort* session, mfxFrameAllocator* allocator,
                     HardwareDevice* device) {
  if (!session) return MFX_ERR_NULL_PTR;
  // version is a local copy, so the caller's value stays unchanged. Any status but MFX_ERR_NONE,
  // warnings included, ends set-up.
  mfxStatus sts = session->Init(impl, &version);
  if (sts != MFX_ERR_NONE) return sts;
  const auto fail = [session](mfxStatus status) {
    session->Close();
    return status;
  };
  mfxIMPL actual = 0;
  sts = session->QueryIMPL(&actual);
  if (sts != MFX_ERR_NONE) return fail(sts);
  mfxFrameAllocator local{};
  // Without a caller's record the local one is filled but never registered, as it dies on return.
  mfxFrameAllocator* target = allocator ? allocator : &local;
  // The base type drops the flags for the acceleration interface, leaving the kind of
  // implementation to compare.
  if (MFX_IMPL_BASETYPE(actual) == MFX_IMPL_SOFTWARE) {
    MakeAllocator(target);
  } else {
    // A hardware implementation works on a device: without one it cannot decode.
    mfxHDL display = device ? device->Open() : nullptr;
    if (!display) return fail(MFX_ERR_DEVICE_FAILED);
    sts = session->SetHandle(MFX_HANDLE_VA_DISPLAY, display);
    if (sts != MFX_ERR_NONE) return fail(sts);
    device->MakeAllocator(target);
  }
  if (allocator) {
    sts = session->SetFrameAllocator(allocator);
    if (sts != MFX_ERR_NONE) return fail(sts);
  }
  return MFX_ERR_NONE;
}

mfxStatus Initialize(mfxIMPL impl, mfxVersion version, MFXVideoSession* session, mfxFrameAllocator* allocator,
                     HardwareDevice* device) {
  if (!session) return MFX_ERR_NULL_PTR;
  // The adapter may live on the stack because it is used only during this call.
  SdkSession port(session);
  return Initialize(impl, version, &port, allocator, device);
}

const char* StatusText(mfxStatus status) {
  switch (status) {
    case MFX_ERR_NONE: return "no error";
    case MFX_ERR_UNKNOWN: return "unknown error";
    case MFX_ERR_NULL_PTR: return "null pointer";
    case MFX_ERR_UNSUPPORTED: return "unsupported";
    case MFX_ERR_MEMORY_ALLOC: return "memory allocation failed";
    case MFX_ERR_NOT_ENOUGH_BUFFER: return "buffer too small";
    case MFX_ERR_INVALID_HANDLE: return "invalid handle";
    case MFX_ERR_LOCK_MEMORY: return "memory lock failed";
    case MFX_ERR_NOT_INITIALIZED: return "not initialized";
    case MFX_ERR_NOT_FOUND: return "not found";
    case MFX_ERR_MORE_DATA: return "more data needed";
    case MFX_ERR_MORE_SURFACE: return "more surfaces needed";
    case MFX_ERR_ABORTED: return "aborted";
    case MFX_ERR_DEVICE_LOST: return "device lost";
    case MFX_ERR_INCOMPATIBLE_VIDEO_PARAM: return "incompatible video parameters";
    case MFX_ERR_INVALID_VIDEO_PARAM: return "invalid video parameters";
    case MFX_ERR_UNDEFINED_BEHAVIOR: return "undefined behavior";
    case MFX_ERR_DEVICE_FAILED: return "device failed";
    case MFX_WRN_DEVICE_BUSY: return "device busy";
    case MFX_WRN_PARTIAL_ACCELERATION: return "partial acceleration";
    default: return "other status";
  }
}

void PrintStatus(mfxStatus status, const char* file, int line) {
  // A null file name prints as empty text, since %s needs a valid string.
  std::printf("%s %d: status %d (%s)\n", file ? file : "", line, static_cast<int>(status), StatusText(status));
}

}  // namespace mfx_support
