/*
 * Checks that no reader or callback outlives a capture, whether it ends by FStopCapture or by
 * dropping the device. Each test first waits for a frame, so that the stop meets a working reader,
 * and then looks at the counters of the synthetic platform.
 */
#include <atomic>
#include <thread>

#include "support.h"

namespace grabora_test {
namespace {

using nlohmann::json;

class Stop : public CaptureFixture {};

TEST_F(Stop, WithAReadPendingNoCallbackFollows) {
  json cam = Camera("cam", UsbLink("vid_046d&pid_0825"), {{"NV12", 320, 180}});
  cam["frames"] = 1;  // after the first sample the next read stays pending
  Cameras(json::array({cam}));
  unsigned w = 0, h = 0;
  ASSERT_EQ(FStartCapture(device_, w, h, L""), 0);
  // NV12 takes 12 bits a pixel: 320 * 180 * 3 / 2 = 86400 bytes.
  Buffer buffer(size_t{w} * h * 3 / 2);
  ASSERT_TRUE(WaitForFrame(buffer, 0));

  FStopCapture(device_);
  EXPECT_EQ(mf::Counts().live_readers, 0);
  EXPECT_EQ(mf::Counts().callbacks_running, 0);
  const int64_t done = mf::Counts().callbacks_done;
  // This extra reference keeps the capturer callable for the late callback below.
  auto capturer = device_->capturer;
  EXPECT_FALSE(capturer->capturing());
  // A callback arriving after the stop is refused and asks for nothing more.
  EXPECT_EQ(capturer->OnReadSample(mf::kOk, 0, 0, 0, nullptr), mf::kFail);
  device_.reset();
  capturer.reset();
  EXPECT_EQ(mf::Counts().callbacks_done, done);
}

// Stops while samples stream in and another thread copies frames all the time.
TEST_F(Stop, WhileStreamingAndCopyingConcurrently) {
  for (const char* subtype : {"MJPG", "YUY2", "NV12"}) {
    SCOPED_TRACE(subtype);
    json cam = Camera("cam", UsbLink("vid_046d&pid_0825"), {{subtype, 320, 180}});
    cam["interval_ms"] = 0;
    Cameras(json::array({cam}));
    unsigned w = 0, h = 0;
    ASSERT_EQ(FStartCapture(device_, w, h, L""), 0);

    std::atomic<bool> done{false};
    std::atomic<uint64_t> newest{0};
    // The copier uses its own reference, so it never touches device_ while this thread works with
    // it.
    std::shared_ptr<CameraDevice> shared = device_;
    std::thread copier([&] {
      Buffer buffer(size_t{w} * h * 3 / 2);
      while (!done) {
        NLX::Frame* f = buffer.record();
        if (FCaptureNextFrame(shared, &f) == 0 && f->width) newest = f->index;
      }
    });
    ASSERT_TRUE(WaitFor([&] { return newest >= 5; }));
    FStopCapture(device_);
    EXPECT_EQ(mf::Counts().live_readers, 0);
    // Set only after the stop, so the copier keeps asking for frames during and after it.
    done = true;
    copier.join();
    shared.reset();
    device_.reset();
  }
}

TEST_F(Stop, DroppingARunningDeviceWaitsForItsReader) {
  json cam = Camera("cam", UsbLink("vid_046d&pid_0825"), {{"YUY2", 320, 180}});
  cam["interval_ms"] = 0;
  Cameras(json::array({cam}));
  unsigned w = 0, h = 0;
  ASSERT_EQ(FStartCapture(device_, w, h, L""), 0);
  Buffer buffer(size_t{w} * h * 3 / 2);
  ASSERT_TRUE(WaitForFrame(buffer, 2));
  // The manager's list is emptied as well, so that the reset below can release the device; with no
  // FStopCapture call, destruction alone must end the reader.
  CameraDeviceManager::Instance().devices.clear();
  device_.reset();
  EXPECT_EQ(mf::Counts().live_readers, 0);
  EXPECT_EQ(mf::Counts().callbacks_running, 0);
}

}  // namespace
}  // namespace grabora_test
