/*
 * Checks which camera, subtype and frame size FStartCapture settles on, using synthetic cameras
 * described in JSON. Each test writes the description first, because the start call is what opens
 * a camera from it. Width and height go in as the request and come back as the choice, so they
 * must be set afresh before each start. Started devices are stopped before the next case replaces
 * them.
 */
#include "support.h"

namespace grabora_test {
namespace {

using nlohmann::json;
using Types = std::vector<std::tuple<std::string, int, int>>;

class Selection : public CaptureFixture {
 protected:
  // A camera whose first read never completes within the test: selection only.
  static json Idle(json cam) {
    // 600000 ms is ten minutes. The parameter is a copy, so the caller's description keeps its own
    // interval.
    cam["interval_ms"] = 600000;
    return cam;
  }
};

// Without a request, 16:9 types are tried as MJPEG, then NV12, then YUY2. MJPEG takes the largest
// size; NV12 and YUY2 prefer the largest within 1920x1080, and NV12 falls back to its smallest
// when none fits. The maker's camera instead looks for 3840x1696 in MJPEG, unless a size is
// requested.
TEST_F(Selection, ChoosesSubtypeAndSizeByPreference) {
  const std::string external = UsbLink("vid_046d&pid_0825");
  const std::string maker = UsbLink("vid_3e9a&pid_6d15");
  json audio_first = Camera("cam", external, {{"MJPG", 1920, 1080}, {"MJPG", 1280, 720}});
  // The larger entry becomes audio, so the choice must fall on 1280x720 at index 1.
  audio_first["types"][0]["major"] = "audio";
  // A request of 0 by 0 leaves the choice to the library. The expected w and h also count for
  // failures: a type that was chosen but could not start, such as 16x9, still reports its size.
  // Subtype and index are compared only when the result is 0.
  struct Case {
    const char* what;
    json camera;
    unsigned req_w, req_h;
    int result;
    unsigned w, h;
    mf::GUID subtype;
    uint32_t index;
  } cases[] = {
      {"largest 16:9 MJPEG", Camera("cam", external, {{"MJPG", 1920, 1080}, {"MJPG", 3840, 2160}, {"MJPG", 1280, 720}}),
       0, 0, 0, 3840, 2160, mf::MFVideoFormat_MJPG, 1},
      {"NV12 within 1920 x 1080",
       Camera("cam", external, {{"NV12", 3840, 2160}, {"NV12", 2560, 1440}, {"NV12", 1920, 1080}, {"NV12", 1280, 720}}),
       0, 0, 0, 1920, 1080, mf::MFVideoFormat_NV12, 2},
      {"NV12 none within: the smallest", Camera("cam", external, {{"NV12", 3840, 2160}, {"NV12", 2560, 1440}}), 0, 0, 0,
       2560, 1440, mf::MFVideoFormat_NV12, 1},
      {"4:3 MJPEG falls back to 16:9 NV12",
       Camera("cam", external, {{"MJPG", 1280, 960}, {"MJPG", 640, 480}, {"NV12", 1280, 720}}), 0, 0, 0, 1280, 720,
       mf::MFVideoFormat_NV12, 2},
      {"YUY2 when neither MJPEG nor NV12 is 16:9",
       Camera("cam", external, {{"MJPG", 640, 480}, {"YUY2", 1920, 1080}, {"YUY2", 3840, 2160}}), 0, 0, 0, 1920, 1080,
       mf::MFVideoFormat_YUY2, 1},
      {"requested size only in YUY2", Camera("cam", external, {{"MJPG", 1280, 720}, {"YUY2", 1920, 1080}}), 1920, 1080,
       -1, 1920, 1080, {}, 0},
      {"requested size in MJPEG", Camera("cam", external, {{"MJPG", 1920, 1080}, {"MJPG", 1280, 720}}), 1280, 720, 0,
       1280, 720, mf::MFVideoFormat_MJPG, 1},
      {"1280 x 0 is looked up as such", Camera("cam", external, {{"MJPG", 1280, 720}}), 1280, 0, -1, 1280, 0, {}, 0},
      {"same size twice: the lower index",
       Camera("cam", external, {{"MJPG", 640, 360}, {"MJPG", 1280, 720}, {"MJPG", 1280, 720}}), 0, 0, 0, 1280, 720,
       mf::MFVideoFormat_MJPG, 1},
      {"audio types are not video", audio_first, 0, 0, 0, 1280, 720, mf::MFVideoFormat_MJPG, 1},
      {"no 16:9 type at all", Camera("cam", external, {{"MJPG", 640, 480}, {"NV12", 1280, 960}}), 0, 0, -1, 0, 0, {}, 0},
      {"maker camera: 3840 x 1696 MJPEG without the 16:9 filter",
       Camera("cam", maker, {{"MJPG", 1920, 1080}, {"NV12", 3840, 1696}, {"MJPG", 3840, 1696}}), 0, 0, 0, 3840, 1696,
       mf::MFVideoFormat_MJPG, 2},
      {"maker camera without 3840 x 1696 MJPEG", Camera("cam", maker, {{"MJPG", 1920, 1080}}), 0, 0, -1, 3840, 1696, {},
       0},
      {"odd height cannot be NV12", Camera("cam", external, {{"MJPG", 16, 9}}), 0, 0, -1, 16, 9, {}, 0},
      {"a 0 x 0 type passes 16:9 but cannot start", Camera("cam", external, {{"NV12", 0, 0}}), 0, 0, -1, 0, 0, {}, 0},
      {"maker camera with a requested size", Camera("cam", maker, {{"MJPG", 3840, 1696}, {"MJPG", 1920, 1080}}), 1920,
       1080, 0, 1920, 1080, mf::MFVideoFormat_MJPG, 1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Cameras(json::array({Idle(c.camera)}));
    unsigned w = c.req_w, h = c.req_h;
    // A new empty pointer for each case, so that a failed start can be seen to leave it null.
    std::shared_ptr<CameraDevice> device;
    ASSERT_EQ(FStartCapture(device, w, h, L""), c.result);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    if (c.result == 0) {
      ASSERT_NE(device, nullptr);
      ASSERT_NE(device->capturer, nullptr);
      EXPECT_TRUE(device->capturer->capturing());
      EXPECT_TRUE(device->capturer->media_subtype() == c.subtype);
      // The index is the position in the camera's full list, not in the filtered one: the 4:3
      // fallback case expects 2, although its NV12 type is the only one of that subtype.
      EXPECT_EQ(device->capturer->media_type_index, c.index);
      EXPECT_EQ(device->capturer->width(), c.w);
      EXPECT_EQ(device->capturer->height(), c.h);
      EXPECT_FALSE(device->capturer->hardware_decoder()) << "no media SDK implementation on this machine";
      FStopCapture(device);
    } else {
      EXPECT_EQ(device, nullptr);
    }
  }
}

// The identifiers end before the last '#' of the link, so they lack the category part that UsbLink
// appends. An identifier that matches no camera, an empty one and the "no camera" text all lead to
// the highest-ranked camera instead of an error.
TEST_F(Selection, OpensTheNamedCameraIgnoringCaseElseTheHighestRanked) {
  Cameras(json::array({Idle(Camera("first", UsbLink("vid_046d&pid_0825"), {{"MJPG", 1280, 720}})),
                       Idle(Camera("second", UsbLink("vid_046d&pid_085e"), {{"NV12", 1280, 720}})),
                       Idle(Camera("built in", UsbLink("vid_0c45&pid_6366"), {{"YUY2", 1280, 720}}))}));
  struct Case {
    std::wstring id;
    const wchar_t* opened;
  } cases[] = {
      {LR"(\\?\USB#VID_046D&PID_085E&MI_00#6&1A2B&0&0000)", L"second"},
      {LR"(\\?\usb#vid_046d&pid_085e&mi_00#6&1a2b&0&0000)", L"second"},
      {LR"(\\?\usb#vid_0c45&pid_6366&mi_00#6&1a2b&0&0000)", L"built in"},
      {LR"(\\?\usb#vid_9999&pid_0000&mi_00#1)", L"first"},
      {L"", L"first"},
      {L"无", L"first"},
  };
  for (const Case& c : cases) {
    // Reset for each case, since the call before left 1280x720 here. Passed on, that would count
    // as a request, and a requested size is not served from YUY2, the only subtype of "built in".
    unsigned w = 0, h = 0;
    std::shared_ptr<CameraDevice> device;
    ASSERT_EQ(FStartCapture(device, w, h, c.id), 0);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->friendly_name, c.opened);
    FStopCapture(device);
  }
}

TEST_F(Selection, AReaderThatCannotBeOpenedIsAFailure) {
  json cam = Camera("cam", UsbLink("vid_046d&pid_0825"), {{"MJPG", 1280, 720}});
  cam["reader_fails"] = true;
  Cameras(json::array({cam}));
  // A non-null device put in beforehand shows whether a failed start overwrites the caller's
  // pointer.
  auto before = std::make_shared<CameraDevice>(nullptr);
  device_ = before;
  unsigned w = 0, h = 0;
  EXPECT_EQ(FStartCapture(device_, w, h, L""), -1);
  EXPECT_EQ(device_, before) << "the caller's device stays as it was";
  // Emptied here because TearDown would otherwise call FStopCapture on a device that was never
  // started.
  device_.reset();
}

}  // namespace
}  // namespace grabora_test
