#include <gtest/gtest.h>

#include "mfx_support/support.h"

namespace {

TEST(MfxSupport, SetupWithoutAnImplementationFailsAndLeavesNoSession) {
  MFXVideoSession session;
  mfxFrameAllocator allocator{};
  mfxVersion version{};
  version.Major = 1;
  version.Minor = 3;
  mfxStatus sts = mfx_support::Initialize(MFX_IMPL_AUTO_ANY | MFX_IMPL_VIA_VAAPI, version, &session, &allocator);
  if (sts == MFX_ERR_NONE) GTEST_SKIP() << "this machine has a usable media SDK implementation";
  EXPECT_LT(sts, MFX_ERR_NONE);
  mfxIMPL impl = 0;
  EXPECT_NE(session.QueryIMPL(&impl), MFX_ERR_NONE) << "a failed set-up leaves the session closed";
  EXPECT_EQ(mfx_support::Initialize(MFX_IMPL_AUTO_ANY, version, nullptr, &allocator), MFX_ERR_NULL_PTR);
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
    EXPECT_EQ(data.Pitch, 1920);
    // 1080 rows are rounded up to 1088: the UV plane follows the whole padded Y plane.
    EXPECT_EQ(data.UV, data.Y + 1920 * 1088);
    EXPECT_EQ(data.V, data.UV + 1);
    data.Y[0] = 1;
    data.UV[1920 * 544 - 1] = 2;  // last byte of the frame is writable
    EXPECT_EQ(allocator.Unlock(allocator.pthis, response.mids[i], &data), MFX_ERR_NONE);
    EXPECT_EQ(data.Y, nullptr);
  }
  EXPECT_EQ(allocator.Free(allocator.pthis, &response), MFX_ERR_NONE);
  EXPECT_EQ(response.mids, nullptr);

  request.Info.FourCC = MFX_FOURCC_YV12;
  EXPECT_EQ(allocator.Alloc(allocator.pthis, &request, &response), MFX_ERR_UNSUPPORTED);
  request.Info.FourCC = MFX_FOURCC_NV12;
  request.NumFrameSuggested = 0;
  request.NumFrameMin = 0;
  EXPECT_EQ(allocator.Alloc(allocator.pthis, &request, &response), MFX_ERR_INVALID_VIDEO_PARAM);
}

}  // namespace
