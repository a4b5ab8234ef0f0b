#include "mfx_support/support.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace mfx_support {

namespace {

struct FrameRecord {
  mfxU16 width = 0, height = 0, pitch = 0;
  mfxU8* bytes = nullptr;
};

constexpr mfxU16 Align32(mfxU16 v) { return static_cast<mfxU16>((v + 31) & ~31); }

}  // namespace

mfxStatus simple_alloc(mfxHDL, mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) {
  if (!request || !response) return MFX_ERR_NULL_PTR;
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
    if (rec) rec->bytes = new (std::nothrow) mfxU8[size_t{pitch} * height * 3 / 2]();
    if (!rec || !rec->bytes) {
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
  ptr->UV = rec->bytes + size_t{rec->pitch} * Align32(rec->height);
  ptr->V = ptr->UV + 1;
  ptr->Pitch = rec->pitch;
  return MFX_ERR_NONE;
}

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
  response->mids = nullptr;
  response->NumFrameActual = 0;
  return MFX_ERR_NONE;
}

void MakeAllocator(mfxFrameAllocator* allocator) {
  std::memset(allocator, 0, sizeof *allocator);
  allocator->pthis = allocator;
  allocator->Alloc = simple_alloc;
  allocator->Lock = simple_lock;
  allocator->Unlock = simple_unlock;
  allocator->GetHDL = simple_gethdl;
  allocator->Free = simple_free;
}

mfxStatus Initialize(mfxIMPL impl, mfxVersion version, MFXVideoSession* session, mfxFrameAllocator* allocator) {
  if (!session) return MFX_ERR_NULL_PTR;
  mfxStatus sts = session->Init(impl, &version);
  if (sts != MFX_ERR_NONE) return sts;
  mfxIMPL actual = 0;
  sts = session->QueryIMPL(&actual);
  if (sts != MFX_ERR_NONE) {
    session->Close();
    return sts;
  }
  if (MFX_IMPL_BASETYPE(actual) != MFX_IMPL_SOFTWARE) {
    // A hardware implementation needs a device handle; this build opens none.
    session->Close();
    return MFX_ERR_DEVICE_FAILED;
  }
  if (allocator) {
    MakeAllocator(allocator);
    sts = session->SetFrameAllocator(allocator);
    if (sts != MFX_ERR_NONE) {
      session->Close();
      return sts;
    }
  }
  return MFX_ERR_NONE;
}

void CleanUpHWResources() {}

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
  std::printf("%s %d: status %d (%s)\n", file ? file : "", line, static_cast<int>(status), StatusText(status));
}

}  // namespace mfx_support
