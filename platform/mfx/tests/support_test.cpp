/*
 * Runs session set-up against a scripted session and a fake device, so that combinations of
 * implementation, Init result and device can be tried without hardware. The fakes record or hand
 * out addresses, and the tests compare those to see which handle and allocator were registered. A
 * second test repeats set-up over the real SDK session and accepts success or a clean refusal, as
 * the machine decides. The last one takes the system memory allocator through Alloc, Lock, Unlock
 * and Free, then through requests it must refuse.
 */
#include <gtest/gtest.h>

#include "mfx_support/support.h"

namespace {

// A session that reports the given implementation and records what set-up asks of it.
class ScriptedSession : public mfx_support::SessionPort {
 public:
  explicit ScriptedSession(mfxIMPL impl, mfxStatus init = MFX_ERR_NONE) : impl_(impl), init_(init) {}
  // The requested implementation and version are ignored; the outcome is fixed by the constructor.
  mfxStatus Init(mfxIMPL, mfxVersion*) override {
    // A successful Init sets this to true and Close sets it back, so a set-up that fails after
    // Init must call Close to pass the check on open.
    open = init_ == MFX_ERR_NONE;
    return init_;
  }
  mfxStatus QueryIMPL(mfxIMPL* impl) override {
    *impl = impl_;
    return MFX_ERR_NONE;
  }
  mfxStatus SetHandle(mfxHandleType type, mfxHDL handle) override {
    handle_type = type;
    this->handle = handle;
    return MFX_ERR_NONE;
  }
  mfxStatus SetFrameAllocator(mfxFrameAllocator* allocator) override {
    registered = allocator;
    return MFX_ERR_NONE;
  }
  mfxStatus Close() override {
    open = false;
    return MFX_ERR_NONE;
  }

  bool open = false;
  mfxHandleType handle_type{};
  mfxHDL handle = nullptr;
  mfxFrameAllocator* registered = nullptr;

 private:
  mfxIMPL impl_;
  mfxStatus init_;
};

// A device whose display opens or not; its allocator is recognisable by its pthis.
class FakeDevice : public mfx_support::HardwareDevice {
 public:
  explicit FakeDevice(bool opens) : opens_(opens) {}
  // The device's own address serves as the display handle, so a test can tell whose handle the
  // session received.
  mfxHDL Open() override { return opens_ ? this : nullptr; }
  // The function pointers are left null, so this allocator can be identified but not used to
  // allocate.
  void MakeAllocator(mfxFrameAllocator* allocator) override {
    *allocator = {};
    allocator->pthis = this;
  }

 private:
  bool opens_;
};

// Each row pairs what the session reports with whether the device opens. Software needs no device
// and must succeed without one, while a refused Init must return its own status even though the
// device would open.
TEST(MfxSupport, SetupTakesTheImplementationItFindsWithTheRightDeviceAndAllocator) {
  const mfxIMPL hardware = MFX_IMPL_HARDWARE | MFX_IMPL_VIA_VAAPI;
  struct Case {
    const char* what;
    mfxIMPL impl;
    mfxStatus init;
    bool device_opens;
    mfxStatus want;
    bool on_device;  // the device's handle and allocator
  } cases[] = {
      {"hardware with its device", hardware, MFX_ERR_NONE, true, MFX_ERR_NONE, true},
      {"another hardware adapter", MFX_IMPL_HARDWARE2 | MFX_IMPL_VIA_VAAPI, MFX_ERR_NONE, true, MFX_ERR_NONE, true},
      {"hardware without a device", hardware, MFX_ERR_NONE, false, MFX_ERR_DEVICE_FAILED, false},
      {"software", MFX_IMPL_SOFTWARE, MFX_ERR_NONE, false, MFX_ERR_NONE, false},
      {"no implementation", MFX_IMPL_SOFTWARE, MFX_ERR_UNSUPPORTED, true, MFX_ERR_UNSUPPORTED, false},
  };
  // Session, device and allocator are new for each row, so nothing recorded by one case can
  // satisfy the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedSession session(c.impl, c.init);
    FakeDevice device(c.device_opens);
    mfxFrameAllocator allocator{};
    ASSERT_EQ(mfx_support::Initialize(MFX_IMPL_AUTO_ANY | MFX_IMPL_VIA_VAAPI, mfxVersion{}, &session, &allocator,
                                      &device),
              c.want);
    EXPECT_EQ(session.open, c.want == MFX_ERR_NONE) << "a failed set-up leaves the session closed";
    // After a failure the status and the closed session are all that is promised.
    if (c.want != MFX_ERR_NONE) continue;
    EXPECT_EQ(session.registered, &allocator);
    if (c.on_device) {
      EXPECT_EQ(session.handle_type, MFX_HANDLE_VA_DISPLAY);
      EXPECT_EQ(session.handle, &device);
      EXPECT_EQ(allocator.pthis, &device);
    } else {
      // Software never gets a display, so the handle keeps its initial null.
      EXPECT_EQ(session.handle, nullptr);
      EXPECT_EQ(allocator.Alloc, &mfx_support::simple_alloc) << "system memory";
    }
  }
  // Hardware with a null device ends like hardware whose device does not open.
  ScriptedSession session(hardware);
  mfxFrameAllocator allocator{};
  EXPECT_EQ(mfx_support::Initialize(MFX_IMPL_AUTO_ANY, mfxVersion{}, &session, &allocator, nullptr),
            MFX_ERR_DEVICE_FAILED);
  // The cast gives the null pointer a session type, which a bare nullptr would not carry.
  EXPECT_EQ(mfx_support::Initialize(MFX_IMPL_AUTO_ANY, mfxVersion{}, static_cast<MFXVideoSession*>(nullptr),
                                    &allocator, nullptr),
            MFX_ERR_NULL_PTR);
}

// On this machine: whatever the dispatcher finds, set-up either works or leaves no session.
TEST(MfxSupport, SetupOverTheSdkEitherWorksOrLeavesNoSession) {
  MFXVideoSession session;
  mfxFrameAllocator allocator{};
  mfxVersion version{};
  version.Major = 1;
  version.Minor = 3;
  // Declared after the session, so it is destroyed first; the Close below therefore ends the
  // session while the display still exists.
  const auto device = mfx_support::MakeVaDevice();
  const mfxStatus sts =
      mfx_support::Initialize(MFX_IMPL_AUTO_ANY | MFX_IMPL_VIA_VAAPI, version, &session, &allocator, device.get());
  mfxIMPL impl = 0;
  if (sts == MFX_ERR_NONE) {
    EXPECT_EQ(session.QueryIMPL(&impl), MFX_ERR_NONE);
    session.Close();
  } else {
    // SDK errors are negative and warnings positive, so a warning returned as a failure would not
    // pass.
    EXPECT_LT(sts, MFX_ERR_NONE);
    // Asking for the implementation doubles as a probe: it succeeds on an open session and fails
    // on a closed one.
    EXPECT_NE(session.QueryIMPL(&impl), MFX_ERR_NONE) << "a failed set-up leaves the session closed";
  }
}

TEST(MfxSupport, AllocatorHandsOutLockableNv12Frames) {
  mfxFrameAllocator allocator;
  mfx_support::MakeAllocator(&allocator);
  mfxFrameAllocRequest request{};
  request.Info.FourCC = MFX_FOURCC_NV12;
  request.Info.Width = 1920;
  request.Info.Height = 1080;
  request.NumFrameSuggested = 3;
  request.Type = MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET | MFX_MEMTYPE_FROM_DECODE | mfx_support::kReadBackFlag;
  mfxFrameAllocResponse response{};
  ASSERT_EQ(allocator.Alloc(allocator.pthis, &request, &response), MFX_ERR_NONE);
  ASSERT_EQ(response.NumFrameActual, 3);
  for (int i = 0; i < 3; ++i) {
    mfxFrameData data{};
    ASSERT_EQ(allocator.Lock(allocator.pthis, response.mids[i], &data), MFX_ERR_NONE);
    ASSERT_NE(data.Y, nullptr);
    // A width of 1920 gets no padding, so the pitch equals it.
    EXPECT_EQ(data.Pitch, 1920);
    // 1080 rows are rounded up to 1088: the UV plane follows the whole padded Y plane.
    EXPECT_EQ(data.UV, data.Y + 1920 * 1088);
    EXPECT_EQ(data.V, data.UV + 1);
    data.Y[0] = 1;
    // The UV plane has half of the 1088 padded rows, 544 of 1920 bytes each, which makes 1920 *
    // 544 - 1 = 1044479 its last offset.
    data.UV[1920 * 544 - 1] = 2;  // last byte of the frame is writable
    EXPECT_EQ(allocator.Unlock(allocator.pthis, response.mids[i], &data), MFX_ERR_NONE);
    // Unlock clears the pointers, so a stale one cannot be used by mistake.
    EXPECT_EQ(data.Y, nullptr);
  }
  EXPECT_EQ(allocator.Free(allocator.pthis, &response), MFX_ERR_NONE);
  EXPECT_EQ(response.mids, nullptr);

  request.Info.FourCC = MFX_FOURCC_YV12;
  EXPECT_EQ(allocator.Alloc(allocator.pthis, &request, &response), MFX_ERR_UNSUPPORTED);
  // The format is made valid again so that the zero frame count is what gets refused.
  request.Info.FourCC = MFX_FOURCC_NV12;
  // Both counts must be 0, because the minimum could stand in for a missing suggestion.
  request.NumFrameSuggested = 0;
  request.NumFrameMin = 0;
  EXPECT_EQ(allocator.Alloc(allocator.pthis, &request, &response), MFX_ERR_INVALID_VIDEO_PARAM);
}

}  // namespace
