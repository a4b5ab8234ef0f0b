// The virtual camera's device: made once, confirmed by its creation callback, gone when closed.
#include "VirtualCameraDevice.h"

#include "platform/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace vantra;

// Each test gets its own runtime folder, passed to the device code through the environment
// variable, so devices made by one test don't show up in another's count.
class VirtualCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VANTRA_RUNTIME_DIR", folder_.c_str(), 1);
    swdevice::SetCreationFaultForTesting({});
  }
  void TearDown() override {
    // Runs while the variable still names this test's folder. It also follows a test that has
    // already closed the device, so a second close must be harmless.
    CloseVirtualCameraDevice();
    swdevice::SetCreationFaultForTesting({});
    ::unsetenv("VANTRA_RUNTIME_DIR");
  }
  size_t Devices() const { return swdevice::ListDevices(ipc::RuntimeFolder::At(folder_)).size(); }
  TempDir tmp_;
  // Built from tmp_, so it must stay declared after it: members are initialised in declaration
  // order.
  const std::string folder_ = tmp_.File("rt");
};

TEST_F(VirtualCamera, IsCreatedOnceAndRemovedWhenClosed) {
  testing::internal::CaptureStdout();
  ASSERT_TRUE(CreateVirtualCameraDevice());
  // Both calls are inside one capture; the device count below shows that the second added no
  // device.
  EXPECT_TRUE(CreateVirtualCameraDevice());  // nothing new
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Waiting for device to be created....\n"), std::string::npos);
  EXPECT_NE(printed.find("pszDeviceInstanceId:SWD\\NorvaneLumivex\\VQT_AVSHWS\n"), std::string::npos);
  EXPECT_NE(printed.find("Device Create Success\n "), std::string::npos);
  EXPECT_NE(printed.find("NLX Created\n"), std::string::npos);
  EXPECT_EQ(Devices(), 1u);
  CloseVirtualCameraDevice();
  EXPECT_EQ(Devices(), 0u);
}

TEST_F(VirtualCamera, ACreationFailureReportedByTheSystemStillCounts) {
  // The creation result is not examined: the callback alone confirms the creation.
  swdevice::SetCreationFaultForTesting({static_cast<int32_t>(0x80004005u), 0, false});
  testing::internal::CaptureStdout();
  EXPECT_TRUE(CreateVirtualCameraDevice());
  EXPECT_NE(testing::internal::GetCapturedStdout().find("hrCreateResult:0x80004005\n"), std::string::npos);
}

TEST_F(VirtualCamera, AnUnconfirmedCreationFailsAfterTheWait) {
  // The result is kOk here, so the failure comes from the third field, not from an error code.
  swdevice::SetCreationFaultForTesting({swdevice::kOk, 0, true});
  testing::internal::CaptureStdout();
  EXPECT_FALSE(CreateVirtualCameraDevice(50));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Wait for device creation failed\n"), std::string::npos);
}

TEST_F(VirtualCamera, ARefusedCreationFails) {
  // Another process holds the same device.
  swdevice::DeviceHandle other = nullptr;
  // Same enumerator, instance name and folder as the camera's own device, so the later create
  // collides. ASSERT stops the test if there is nothing to collide with.
  ASSERT_EQ(swdevice::SwDeviceCreate("NorvaneLumivex", "HTREE\\ROOT\\0", {"VQT_AVSHWS"}, 0, nullptr,
                                     [](swdevice::DeviceHandle, int32_t, void*, const char*) {}, nullptr, &other,
                                     ipc::RuntimeFolder::At(folder_)),
            swdevice::kOk);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(CreateVirtualCameraDevice());
  // 0x800700b7 is the HRESULT form of Win32 error 183 (0xb7), already exists.
  EXPECT_NE(testing::internal::GetCapturedStdout().find("SwDeviceCreate failed with 0x800700b7\n"),
            std::string::npos);
  // This handle belongs to the test; TearDown doesn't have it.
  swdevice::SwDeviceClose(other);
}

}  // namespace
