// Media SDK session set-up and a frame allocator for decoders.
//
// Set-up opens the session with the implementation the dispatcher finds. A hardware one
// (Intel GPUs through VA-API; the only kind the Linux media SDK has) is handed a VA display
// on a DRM render node and a frame allocator of VA surfaces, which Lock maps for reading; a
// software one (other platforms' SDKs) gets the system-memory allocator, frames laid out as
// NV12 with the pitch rounded up to 32 bytes. Where no implementation or no device opens,
// set-up fails and callers fall back to their software path.
//
// Threading: set-up and release are called by one thread at a time. Allocator callbacks
// may come from the session's threads; Lock/Unlock of one frame are not concurrent.
#pragma once

#include <mfx/mfxvideo++.h>

#include <cstdio>
#include <memory>

namespace mfx_support {

// Read-back flag added to a surface request's type so that frames can be locked on the CPU.
inline constexpr mfxU16 kReadBackFlag = 0x1000;

// What set-up asks of a session: the SDK's own in the product, a scripted one in tests.
class SessionPort {
 public:
  virtual ~SessionPort() = default;
  virtual mfxStatus Init(mfxIMPL impl, mfxVersion* version) = 0;
  virtual mfxStatus QueryIMPL(mfxIMPL* impl) = 0;
  virtual mfxStatus SetHandle(mfxHandleType type, mfxHDL handle) = 0;
  virtual mfxStatus SetFrameAllocator(mfxFrameAllocator* allocator) = 0;
  virtual mfxStatus Close() = 0;
};

// The device a hardware implementation decodes on.
class HardwareDevice {
 public:
  virtual ~HardwareDevice() = default;
  // The VA display to hand the session (MFX_HANDLE_VA_DISPLAY); null when none opens.
  virtual mfxHDL Open() = 0;
  // Fills `allocator` with entry points that allocate on this device.
  virtual void MakeAllocator(mfxFrameAllocator* allocator) = 0;
};

// A VA display on the first DRM render node that initialises.
std::unique_ptr<HardwareDevice> MakeVaDevice();

// Opens `session` with `impl` (Linux: use MFX_IMPL_VIA_VAAPI where the tutorials use
// Direct3D 11) and `version`; a hardware implementation gets `device` (opened here) and its
// allocator, a software one the system-memory allocator; either is registered as
// `allocator`. MFX_ERR_NONE only when the session is open and usable; otherwise the session
// is closed again. `device` must outlive the session.
mfxStatus Initialize(mfxIMPL impl, mfxVersion version, SessionPort* session, mfxFrameAllocator* allocator,
                     HardwareDevice* device);
// The same over the SDK's session.
mfxStatus Initialize(mfxIMPL impl, mfxVersion version, MFXVideoSession* session, mfxFrameAllocator* allocator,
                     HardwareDevice* device);

// The allocator entry points; `Initialize` puts them into the allocator record.
mfxStatus simple_alloc(mfxHDL pthis, mfxFrameAllocRequest* request, mfxFrameAllocResponse* response);
mfxStatus simple_lock(mfxHDL pthis, mfxMemId mid, mfxFrameData* ptr);
mfxStatus simple_unlock(mfxHDL pthis, mfxMemId mid, mfxFrameData* ptr);
mfxStatus simple_gethdl(mfxHDL pthis, mfxMemId mid, mfxHDL* handle);
mfxStatus simple_free(mfxHDL pthis, mfxFrameAllocResponse* response);
// Fills `allocator` with the system-memory entry points above.
void MakeAllocator(mfxFrameAllocator* allocator);

// An allocator's entry points, in the record's order.
struct AllocatorEntries {
  mfxStatus (*alloc)(mfxHDL, mfxFrameAllocRequest*, mfxFrameAllocResponse*);
  mfxStatus (*lock)(mfxHDL, mfxMemId, mfxFrameData*);
  mfxStatus (*unlock)(mfxHDL, mfxMemId, mfxFrameData*);
  mfxStatus (*gethdl)(mfxHDL, mfxMemId, mfxHDL*);
  mfxStatus (*free)(mfxHDL, mfxFrameAllocResponse*);
};
// Clears `allocator` and fills it with `pthis` and `entries`.
void FillAllocator(mfxFrameAllocator* allocator, mfxHDL pthis, const AllocatorEntries& entries);

// Prints "<file> <line>: status <n> (<message>)" on the standard output.
void PrintStatus(mfxStatus status, const char* file, int line);
const char* StatusText(mfxStatus status);

}  // namespace mfx_support
