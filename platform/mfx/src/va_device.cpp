// A VA display on a DRM render node, and a frame allocator of VA surfaces on it: the Linux
// form of the tutorials' Direct3D 11 device and allocator.
#include <fcntl.h>
#include <unistd.h>
#include <va/va.h>
#include <va/va_drm.h>

#include <cstring>
#include <new>
#include <string>

#include "mfx_support/support.h"

namespace mfx_support {
namespace {

// Alloc hands out a pointer to one of these as the frame's mfxMemId, so the other callbacks cast
// the id straight back. The image holds something to release just while mapped is true, between a
// successful Lock and its Unlock.
struct VaFrame {
  VASurfaceID surface = VA_INVALID_SURFACE;
  VAImage image{};
  bool mapped = false;
};

class VaDevice final : public HardwareDevice {
 public:
  ~VaDevice() override {
    // The display works through the descriptor, so it is terminated before the descriptor is
    // closed.
    if (display_) vaTerminate(display_);
    if (fd_ >= 0) close(fd_);
  }

  mfxHDL Open() override {
    if (display_) return display_;
    // Render nodes are numbered from 128. Nodes 128 to 135 are tried in turn and the first that VA
    // can initialize wins; one that cannot be opened is passed over.
    for (int node = 128; node < 136 && !display_; ++node) {
      const std::string path = "/dev/dri/renderD" + std::to_string(node);
      const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) continue;
      VADisplay display = vaGetDisplayDRM(fd);
      int major = 0, minor = 0;
      if (display && vaInitialize(display, &major, &minor) == VA_STATUS_SUCCESS) {
        display_ = display;
        fd_ = fd;
      } else {
        // A display that was obtained but failed to initialize is still terminated, before its
        // descriptor goes, so the next node starts afresh.
        if (display) vaTerminate(display);
        close(fd);
      }
    }
    return display_;
  }

  void MakeAllocator(mfxFrameAllocator* allocator) override {
    // The callbacks get this device back as pthis, so it must outlive the allocator and the frames
    // made with it.
    FillAllocator(allocator, this, {Alloc, Lock, Unlock, GetHDL, Free});
  }

 private:
  static VADisplay DisplayOf(mfxHDL pthis) { return static_cast<VaDevice*>(pthis)->display_; }

  static mfxStatus Alloc(mfxHDL pthis, mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) {
    if (!pthis || !request || !response) return MFX_ERR_NULL_PTR;
    // Cleared before the checks below, so a refused request leaves null mids and a count of 0,
    // which Free accepts.
    std::memset(response, 0, sizeof *response);
    if (request->Info.FourCC != MFX_FOURCC_NV12) return MFX_ERR_UNSUPPORTED;
    // The suggested count wins: suggested 0 with minimum 4 gives 4 frames, and 0 for both is
    // refused below.
    const mfxU16 count = request->NumFrameSuggested ? request->NumFrameSuggested : request->NumFrameMin;
    if (count == 0 || request->Info.Width == 0 || request->Info.Height == 0) return MFX_ERR_INVALID_VIDEO_PARAM;
    auto* surfaces = new (std::nothrow) VASurfaceID[count];
    auto* mids = new (std::nothrow) mfxMemId[count]();
    if (!surfaces || !mids) {
      delete[] surfaces;
      delete[] mids;
      return MFX_ERR_MEMORY_ALLOC;
    }
    // YUV420 names a family of layouts; this attribute pins the surfaces to NV12, the layout Lock
    // expects.
    VASurfaceAttrib format{};
    format.type = VASurfaceAttribPixelFormat;
    format.flags = VA_SURFACE_ATTRIB_SETTABLE;
    format.value.type = VAGenericValueTypeInteger;
    format.value.value.i = VA_FOURCC_NV12;
    const VAStatus created = vaCreateSurfaces(DisplayOf(pthis), VA_RT_FORMAT_YUV420, request->Info.Width,
                                              request->Info.Height, surfaces, count, &format, 1);
    if (created != VA_STATUS_SUCCESS) {
      delete[] surfaces;
      delete[] mids;
      return MFX_ERR_DEVICE_FAILED;
    }
    for (mfxU16 i = 0; i < count; ++i) {
      auto* frame = new (std::nothrow) VaFrame{surfaces[i], {}, false};
      if (!frame) {
        // The surfaces are split between two owners here. If the third of five frames fails (i =
        // 2), Free releases frames 0 and 1 with their surfaces, and surfaces 2 to 4, which have no
        // frame yet, are destroyed directly.
        response->mids = mids;
        response->NumFrameActual = i;
        vaDestroySurfaces(DisplayOf(pthis), surfaces + i, count - i);
        delete[] surfaces;
        Free(pthis, response);
        return MFX_ERR_MEMORY_ALLOC;
      }
      mids[i] = frame;
    }
    delete[] surfaces;
    response->mids = mids;
    response->NumFrameActual = count;
    return MFX_ERR_NONE;
  }

  static mfxStatus Lock(mfxHDL pthis, mfxMemId mid, mfxFrameData* ptr) {
    if (!pthis || !mid || !ptr) return MFX_ERR_NULL_PTR;
    auto* frame = static_cast<VaFrame*>(mid);
    VADisplay display = DisplayOf(pthis);
    // Waits for pending work on the surface first, otherwise the caller could read a half-written
    // picture.
    if (vaSyncSurface(display, frame->surface) != VA_STATUS_SUCCESS ||
        vaDeriveImage(display, frame->surface, &frame->image) != VA_STATUS_SUCCESS)
      return MFX_ERR_LOCK_MEMORY;
    void* bytes = nullptr;
    if (frame->image.format.fourcc != VA_FOURCC_NV12 ||
        vaMapBuffer(display, frame->image.buf, &bytes) != VA_STATUS_SUCCESS) {
      // The derived image is given back here because mapped is still false, so Unlock would not do
      // it.
      vaDestroyImage(display, frame->image.image_id);
      return MFX_ERR_LOCK_MEMORY;
    }
    frame->mapped = true;
    auto* base = static_cast<mfxU8*>(bytes);
    // The plane offsets come from the driver, which may pad the Y plane. NV12 interleaves U and V,
    // so V starts one byte after U.
    ptr->Y = base + frame->image.offsets[0];
    ptr->UV = base + frame->image.offsets[1];
    ptr->V = ptr->UV + 1;
    ptr->Pitch = static_cast<mfxU16>(frame->image.pitches[0]);
    return MFX_ERR_NONE;
  }

  static mfxStatus Unlock(mfxHDL pthis, mfxMemId mid, mfxFrameData* ptr) {
    if (!pthis || !mid) return MFX_ERR_NULL_PTR;
    auto* frame = static_cast<VaFrame*>(mid);
    // A frame that is not mapped has nothing to release, which lets Free call this for each frame.
    // The buffer belongs to the image, so it is unmapped before the image is destroyed.
    if (frame->mapped) {
      VADisplay display = DisplayOf(pthis);
      vaUnmapBuffer(display, frame->image.buf);
      vaDestroyImage(display, frame->image.image_id);
      frame->mapped = false;
    }
    return simple_unlock(pthis, mid, ptr);  // clears the frame's pointers
  }

  // The SDK takes a VA surface's id by its address.
  static mfxStatus GetHDL(mfxHDL, mfxMemId mid, mfxHDL* handle) {
    if (!mid || !handle) return MFX_ERR_NULL_PTR;
    *handle = &static_cast<VaFrame*>(mid)->surface;
    // The handle points into the frame itself and is dead once Free deletes it.
    return MFX_ERR_NONE;
  }

  static mfxStatus Free(mfxHDL pthis, mfxFrameAllocResponse* response) {
    if (!pthis || !response) return MFX_ERR_NULL_PTR;
    if (response->mids) {
      for (mfxU16 i = 0; i < response->NumFrameActual; ++i) {
        auto* frame = static_cast<VaFrame*>(response->mids[i]);
        if (!frame) continue;
        // A frame still locked gives up its image before its surface is destroyed.
        Unlock(pthis, frame, nullptr);
        vaDestroySurfaces(DisplayOf(pthis), &frame->surface, 1);
        delete frame;
      }
      delete[] response->mids;
    }
    // With mids null, a second Free of the same response does nothing.
    response->mids = nullptr;
    response->NumFrameActual = 0;
    return MFX_ERR_NONE;
  }

  VADisplay display_ = nullptr;
  // Minus one means no descriptor, since 0 is a valid one.
  int fd_ = -1;
};

}  // namespace

std::unique_ptr<HardwareDevice> MakeVaDevice() { return std::make_unique<VaDevice>(); }

}  // namespace mfx_support
