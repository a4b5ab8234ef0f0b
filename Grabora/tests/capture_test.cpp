/*
 * Runs scripted cameras through FStartCapture, FCaptureNextFrame and FStopCapture and compares
 * what arrives with numbered test cards. A test describes a camera in JSON, starts it, waits for a
 * frame or for a number of finished read callbacks, and then inspects the caller's record and
 * pixels. The fault tests depend on that callback count, because a read that publishes nothing
 * cannot be noticed by its frame index. Tests that start several cameras in a row stop one before
 * starting the next.
 */
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "mf/test_card.h"
#include "support.h"

namespace grabora_test {
namespace {

using nlohmann::json;

class Capture : public CaptureFixture {
 protected:
  // Starts the only camera; returns false when the start fails.
  bool Start(json camera, unsigned w = 0, unsigned h = 0) {
    Cameras(json::array({std::move(camera)}));
    // The counter is not reset by a start, so its value is taken beforehand and WaitForReads works
    // with the difference. Reading it after the start could miss callbacks that had already run.
    base_callbacks_ = mf::Counts().callbacks_done;
    // FStartCapture takes the size by reference and may write to it, so it gets copies of the
    // parameters.
    unsigned ww = w, hh = h;
    return FStartCapture(device_, ww, hh, L"") == 0;
  }
  // Waits until `reads` read callbacks of this run have returned.
  bool WaitForReads(int64_t reads) {
    return WaitFor([&] { return mf::Counts().callbacks_done - base_callbacks_ >= reads; });
  }
  int64_t base_callbacks_ = 0;
};

// The frame must be the test card with the given number: byte-exact for uncompressed
// sources, close at the middle of each flat region for MJPEG.
void ExpectCard(const std::vector<uint8_t>& nv12, uint32_t w, uint32_t h, uint32_t number, bool exact) {
  ASSERT_EQ(nv12.size(), size_t{w} * h * 3 / 2);
  EXPECT_EQ(mf::testcard::ReadNumber(nv12.data(), w, h), number);
  auto card = mf::testcard::Nv12(w, h, number);
  if (exact) {
    EXPECT_TRUE(nv12 == card) << "frame differs from card " << number;
    return;
  }
  // The bar width is rounded down to a multiple of 16: a width of 320 gives 80, so the sample
  // points lie at x = 40, 120, 200 and 280. For a height of 180 the row is 90 + 44 = 134, away
  // from the edges of the region, where JPEG loss is strongest.
  const uint32_t bar_w = (w / 4) & ~15u;
  for (uint32_t bar = 0; bar < 4; ++bar) {
    const uint32_t x = bar * bar_w + bar_w / 2, y = h / 2 + (h / 4) / 2 * 2;
    // NV12 keeps one U,V pair for two columns and two rows, after the luma plane. Clearing the
    // lowest bit of x lands on the U byte, and V follows it. At 320x180 with x = 40 and y = 134
    // the U byte is at 57600 + 67 * 320 + 40 = 79080.
    const size_t luma = size_t{y} * w + x, chroma = size_t{w} * h + size_t{y / 2} * w + (x & ~1u);
    EXPECT_NEAR(nv12[luma], card[luma], 6) << "Y of bar " << bar;
    EXPECT_NEAR(nv12[chroma], card[chroma], 6) << "U of bar " << bar;
    EXPECT_NEAR(nv12[chroma + 1], card[chroma + 1], 6) << "V of bar " << bar;
  }
}

TEST_F(Capture, DeliversFramesInOrderAsNv12FromEverySubtype) {
  struct Case {
    const char* subtype;
    uint32_t w, h;
    bool exact;
  } cases[] = {{"NV12", 320, 180, true}, {"YUY2", 1280, 720, true}, {"MJPG", 320, 180, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subtype);
    json cam = Camera("cam", UsbLink("vid_046d&pid_0825"), {{c.subtype, static_cast<int>(c.w), static_cast<int>(c.h)}});
    cam["interval_ms"] = 1;
    ASSERT_TRUE(Start(cam));
    // The capturer reports the camera's own subtype, although the frames it hands out are NV12 in
    // all three cases.
    EXPECT_EQ(device_->capturer->media_subtype(), mf::FourccGuid(mf::Fourcc({c.subtype[0], c.subtype[1], c.subtype[2], c.subtype[3], 0})));

    Buffer buffer(size_t{c.w} * c.h * 3 / 2);
    uint64_t last = 0;
    bool first = true;
    for (int seen = 0; seen < 4;) {
      // Asking for last + 1 makes the wait pass over the frame already seen. With an interval of 1
      // ms frames can be skipped between two calls, so the index has to grow but need not grow by
      // one.
      ASSERT_TRUE(WaitForFrame(buffer, first ? 0 : last + 1));
      NLX::Frame* f = buffer.record();
      EXPECT_EQ(f->width, c.w);
      EXPECT_EQ(f->height, c.h);
      EXPECT_EQ(f->format, NLX::kFormatNV12);
      EXPECT_EQ(f->size, static_cast<int32_t>(c.w * c.h * 3 / 2));
      EXPECT_EQ(f->data, buffer.bytes.data() + sizeof(NLX::Frame)) << "the caller's pixel pointer stays";
      if (!first) {
        EXPECT_GT(f->index, last);
      }
      // Without faults every read publishes, so the index is the card's number.
      ExpectCard(buffer.pixels(), c.w, c.h, static_cast<uint32_t>(f->index), c.exact);
      last = f->index;
      first = false;
      ++seen;
    }
    FStopCapture(device_);
    device_.reset();
  }
}

// The script's last read is a fault: the frame before it stays the newest, whole.
TEST_F(Capture, AFaultySampleKeepsThePreviousFrame) {
  struct Case {
    const char* subtype;
    const char* fault;
    int32_t status;  // what FCaptureNextFrame returns afterwards
  } cases[] = {
      {"NV12", "short", 0},          {"NV12", "oversized", 0},       {"NV12", "null", 0},
      {"YUY2", "short", 0},          {"YUY2", "oversized", 0},       {"MJPG", "short", 0},
      {"MJPG", "oversized", 0},      {"MJPG", "corrupt_jpeg", 0},    {"MJPG", "null", 0},
      {"NV12", "error", -1072875772}, {"YUY2", "disconnect", static_cast<int32_t>(mf::kDeviceGone)},
  };
  const uint32_t w = 320, h = 180;
  // Damaged or absent samples leave the status at 0 and the old frame readable, whereas a failed
  // read or a lost device turns the status negative and nothing is copied.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.subtype) + " " + c.fault);
    json cam = Camera("cam", UsbLink("vid_046d&pid_0825"), {{c.subtype, w, h}});
    cam["interval_ms"] = 0;
    cam["frames"] = 3;
    cam["faults"] = json::array({{{"frame", 2}, {"kind", c.fault}, {"hr", -1072875772}}});
    ASSERT_TRUE(Start(cam));
    // The third callback is the one with the fault. Without waiting for its end, the call below
    // could see frame 1 before the fault was handled and pass for the wrong reason.
    ASSERT_TRUE(WaitForReads(3));

    Buffer buffer(size_t{w} * h * 3 / 2);
    NLX::Frame* f = buffer.record();
    EXPECT_EQ(FCaptureNextFrame(device_, &f), c.status);
    if (c.status == 0) {
      EXPECT_EQ(f->index, 1u);
      ExpectCard(buffer.pixels(), w, h, 1, std::string(c.subtype) != "MJPG");
    } else {
      EXPECT_EQ(f->width, 0u) << "nothing is copied with a negative status";
    }
    // The absent sample shows up in the capturer's own status, while FCaptureNextFrame still
    // returned 0 above.
    if (std::string(c.fault) == "null") {
      EXPECT_EQ(device_->capturer->status(), CameraMediaCapaturer::kStatusNoSample);
    }
    FStopCapture(device_);
    device_.reset();
  }
}

TEST_F(Capture, RecoversAfterFaultsWithTheNextIndex) {
  const uint32_t w = 320, h = 180;
  json cam = Camera("cam", UsbLink("vid_046d&pid_0825"), {{"MJPG", w, h}});
  cam["interval_ms"] = 0;
  cam["frames"] = 7;
  cam["faults"] = json::array({{{"frame", 1}, {"kind", "error"}, {"hr", -2147467259}},
                               {{"frame", 2}, {"kind", "corrupt_jpeg"}},
                               {{"frame", 3}, {"kind", "short"}},
                               {{"frame", 5}, {"kind", "null"}}});
  ASSERT_TRUE(Start(cam));
  ASSERT_TRUE(WaitForReads(7));
  Buffer buffer(size_t{w} * h * 3 / 2);
  NLX::Frame* f = buffer.record();
  // Read 1 failed with a negative code, so a result of 0 here also shows that a later good frame
  // clears such an error.
  ASSERT_EQ(FCaptureNextFrame(device_, &f), 0);
  // Reads 0, 4 and 6 published: indexes 0, 1, 2; the newest shows card 6.
  EXPECT_EQ(f->index, 2u);
  ExpectCard(buffer.pixels(), w, h, 6, false);
}

TEST_F(Capture, BusyCameraIsReportedWithItsCode) {
  json cam = Camera("cam", UsbLink("vid_046d&pid_0825"), {{"NV12", 320, 180}});
  cam["busy"] = true;
  cam["interval_ms"] = 1;
  ASSERT_TRUE(Start(cam));
  Buffer buffer(320 * 180 * 3 / 2);
  NLX::Frame* f = buffer.record();
  // The start itself succeeds and the busy code arrives later, hence the polling. As an int32_t,
  // 0xC00D3704 is -1072875772, the same value the "error" fault uses above.
  ASSERT_TRUE(WaitFor([&] { return FCaptureNextFrame(device_, &f) == static_cast<int32_t>(0xC00D3704u); }));
  EXPECT_EQ(f->width, 0u);
}

TEST_F(Capture, RecordStaysUntouchedUntilTheFirstFrameAndRepeatsBetweenSamples) {
  json idle = Camera("cam", UsbLink("vid_046d&pid_0825"), {{"NV12", 320, 180}});
  // Ten minutes between frames, so none is due while the test runs.
  idle["interval_ms"] = 600000;
  ASSERT_TRUE(Start(idle));
  Buffer buffer(320 * 180 * 3 / 2);
  NLX::Frame* f = buffer.record();
  // The copy covers the record as well as the pixels, so a change to either would be noticed.
  const auto before = buffer.bytes;
  EXPECT_EQ(FCaptureNextFrame(device_, &f), 0);
  EXPECT_TRUE(buffer.bytes == before);
  FStopCapture(device_);

  // Two frames, then the read stays pending: repeated calls see the same frame.
  json two = Camera("cam", UsbLink("vid_046d&pid_0825"), {{"YUY2", 320, 180}});
  two["frames"] = 2;
  ASSERT_TRUE(Start(two));
  ASSERT_TRUE(WaitForFrame(buffer, 1));
  const auto first = buffer.bytes;
  EXPECT_EQ(FCaptureNextFrame(device_, &f), 0);
  EXPECT_TRUE(buffer.bytes == first);
  EXPECT_EQ(f->index, 1u);
}

TEST_F(Capture, EmptyArgumentsTouchNothing) {
  // Sixteen pixel bytes are enough because no call in this test may write a frame.
  Buffer buffer(16);
  NLX::Frame* f = buffer.record();
  const auto before = buffer.bytes;
  std::shared_ptr<CameraDevice> none;
  // Missing arguments give 1, which sets them apart from 0 for success and from the negative
  // camera errors.
  EXPECT_EQ(FCaptureNextFrame(none, &f), 1);
  EXPECT_TRUE(buffer.bytes == before);

  json cam = Camera("cam", UsbLink("vid_046d&pid_0825"), {{"NV12", 320, 180}});
  ASSERT_TRUE(Start(cam));
  EXPECT_EQ(FCaptureNextFrame(device_, nullptr), 1);
  NLX::Frame* null_record = nullptr;
  EXPECT_EQ(FCaptureNextFrame(device_, &null_record), 1);

  const auto counts = mf::Counts();
  FStopCapture(none);
  // Stopping with an empty pointer still performs one shutdown and one COM uninitialize, even
  // though there is no device to stop.
  EXPECT_EQ(mf::Counts().shutdowns, counts.shutdowns + 1);
  EXPECT_EQ(mf::Counts().co_uninitializes, counts.co_uninitializes + 1);
}

TEST_F(Capture, ANewRunWithTheSameVariableStartsAtIndexZero) {
  json cam = Camera("cam", UsbLink("vid_046d&pid_0825"), {{"NV12", 320, 180}});
  // Slow enough that a loaded machine still sees the new run before its third frame.
  cam["interval_ms"] = 200;
  Buffer buffer(320 * 180 * 3 / 2);
  ASSERT_TRUE(Start(cam));
  // The first run has to reach index 3, so that an index below 3 later can only come from a count
  // that began again.
  ASSERT_TRUE(WaitForFrame(buffer, 3));
  // The second owner keeps the old device alive after the stop. Its capturer can then still be
  // asked, and the new device cannot be given the same address, which would spoil the comparison
  // below.
  auto first_run = device_;
  FStopCapture(device_);
  EXPECT_FALSE(first_run->capturer->capturing());

  Buffer fresh(320 * 180 * 3 / 2);
  unsigned w = 0, h = 0;
  ASSERT_EQ(FStartCapture(device_, w, h, L""), 0);
  EXPECT_NE(device_, first_run) << "every start works on a fresh device";
  ASSERT_TRUE(WaitForFrame(fresh, 0));
  EXPECT_LT(fresh.record()->index, 3u);
}

TEST_F(Capture, MakerCameraDeliversFullSizeFrames) {
  json cam = Camera("maker", UsbLink("vid_3e9a&pid_6d15"), {{"MJPG", 3840, 1696}});
  cam["frames"] = 1;
  ASSERT_TRUE(Start(cam));
  // 3840 * 1696 * 3 / 2 = 9768960 bytes of NV12.
  Buffer buffer(9768960);
  ASSERT_TRUE(WaitForFrame(buffer, 0));
  EXPECT_EQ(buffer.record()->size, 9768960);
  EXPECT_EQ(buffer.record()->width, 3840u);
  EXPECT_EQ(buffer.record()->height, 1696u);
  ExpectCard(buffer.pixels(), 3840, 1696, 0, false);
}

TEST_F(Capture, FrameListenerWakesAWaiterForEveryFrameAndIsDroppedByStop) {
  json cam = Camera("cam", UsbLink("vid_046d&pid_0825"), {{"NV12", 320, 180}});
  cam["interval_ms"] = 50;
  ASSERT_TRUE(Start(cam));
  struct Calls {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
  };
  // The listener captures this pointer by value, so it shares ownership of the counter. That makes
  // the use count at the end of the test show whether the listener was released.
  auto calls = std::make_shared<Calls>();
  device_->capturer->SetFrameListener([calls] {
    {
      std::lock_guard<std::mutex> lock(calls->mutex);
      ++calls->count;
    }
    calls->changed.notify_all();
  });

  Buffer buffer(320 * 180 * 3 / 2);
  NLX::Frame* f = buffer.record();
  for (int round = 0; round < 3; ++round) {
    // The comma expression fetches the newest frame first and then reads its index. A width of 0
    // means that no frame has arrived yet, and UINT64_MAX marks that case.
    const uint64_t before = (FCaptureNextFrame(device_, &f), f->width ? f->index : UINT64_MAX);
    std::unique_lock<std::mutex> lock(calls->mutex);
    // The first call may close the callback that published `before`; the second belongs
    // to a later one. The bound only guards against a hang: frames come every 50 ms.
    const int wanted = calls->count + 2;
    ASSERT_TRUE(calls->changed.wait_for(lock, 10s, [&] { return calls->count >= wanted; }));
    // Released before the next capture call, so that a frame callback waiting to count itself is
    // not held up by this thread.
    lock.unlock();
    ASSERT_EQ(FCaptureNextFrame(device_, &f), 0);
    ASSERT_NE(f->width, 0u);
    if (before != UINT64_MAX) {
      EXPECT_GT(f->index, before) << "woken without a newer frame";
    }
  }

  FStopCapture(device_);
  // One owner left means that the local pointer is the last one and the listener's copy is gone.
  EXPECT_EQ(calls.use_count(), 1) << "the stopped capturer still holds its listener";
}

}  // namespace
}  // namespace grabora_test
