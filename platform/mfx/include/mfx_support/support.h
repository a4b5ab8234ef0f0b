// Media SDK session set-up and a frame allocator for decoders.
//
// The allocator keeps frames in system memory, laid out as NV12 with the pitch rounded up
// to 32 bytes; a memory id is an opaque frame record. Set-up opens the session, and on a
// hardware implementation hands it a device; where no device can be opened (no GPU, or
// no device support in this build) set-up fails and callers fall back to their software
// path.
//
// Threading: set-up and release are called by one thread at a time. Allocator callbacks
// may come from the session's threads; Lock/Unlock of one frame are not concurrent.
#pragma once

#include <mfx/mfxvideo++.h>

#include <cstdio>

namespace mfx_support {

// Read-back flag added to a surface request's type so that frames can be locked on the CPU.
inline constexpr mfxU16 kReadBackFlag = 0x1000;

// Opens `session` with `impl` (Linux: use MFX_IMPL_VIA_VAAPI where the tutorials use
// Direct3D 11) and `version`, and fills and registers `allocator`. MFX_ERR_NONE only when
// the session is open and usable; otherwise the session is closed again.
mfxStatus Initialize(mfxIMPL impl, mfxVersion version, MFXVideoSession* session, mfxFrameAllocator* allocator);

// Releases the device of the last set-up, if any.
void CleanUpHWResources();

// The allocator entry points; `Initialize` puts them into the allocator record.
mfxStatus simple_alloc(mfxHDL pthis, mfxFrameAllocRequest* request, mfxFrameAllocResponse* response);
mfxStatus simple_lock(mfxHDL pthis, mfxMemId mid, mfxFrameData* ptr);
mfxStatus simple_unlock(mfxHDL pthis, mfxMemId mid, mfxFrameData* ptr);
mfxStatus simple_gethdl(mfxHDL pthis, mfxMemId mid, mfxHDL* handle);
mfxStatus simple_free(mfxHDL pthis, mfxFrameAllocResponse* response);
// Fills `allocator` with the entry points above.
void MakeAllocator(mfxFrameAllocator* allocator);

// Prints "<file> <line>: status <n> (<message>)" on the standard output.
void PrintStatus(mfxStatus status, const char* file, int line);
const char* StatusText(mfxStatus status);

}  // namespace mfx_support
