/*
 * Exercises the camera list without hardware: a fake enumerator supplies the raw devices, and the
 * tests check which ones are kept and how their names, identifiers and indexes come out. The
 * hot-plug tests write notification lines into a temporary folder and wait for the monitor's
 * change callback, which comes on another thread. The fake list must be set before the matching
 * line is written, because the monitor enumerates again when it handles a notification. Later
 * tests compare the two kinds of link a camera gets and expect the same identifier from both.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>

#include <filesystem>
#include <map>

#include "CameraDeviceMonitor.h"
#include "log_folder.h"
#include "mf/mf.h"
#include "platform/testing/fake_sysfs.h"
#include "platform/testing/temp_dir.h"

namespace {

constexpr char kGuid[] = "#{e5323777-f976-4f5b-9b55-b94699c46e44}\\global";

std::string Link(const std::string& stem) { return "\\\\?\\" + stem + kGuid; }

RawCameraDevice Device(const char* name, const std::string& path) { return RawCameraDevice{name, path}; }

// An enumerator over a list the test changes between notifications.
struct FakeCameras {
  // Guards devices: in the hot-plug tests the monitor enumerates on the notification thread while
  // the test thread may be calling Set.
  std::mutex mutex;
  std::vector<RawCameraDevice> devices;
  // Written without the mutex; the one test that sets it registers no notifications, so no other
  // thread reads it then.
  int32_t result = 0;

  // The returned function keeps a pointer to this object, so the fake must outlive the monitor
  // that holds it.
  CameraEnumerator Enumerator() {
    return [this](std::vector<RawCameraDevice>* out) {
      std::lock_guard hold(mutex);
      *out = devices;
      // A set result wins over both others; otherwise an empty list gives 1 and a filled one 0.
      // The devices are copied out even when a failure is returned.
      return result != 0 ? result : (devices.empty() ? 1 : 0);
    };
  }
  void Set(std::vector<RawCameraDevice> list) {
    std::lock_guard hold(mutex);
    devices = std::move(list);
  }
};

// Ten devices go in and three come out: the first, the seventh and the last. Indexes count only
// the kept ones, so the seventh device gets index 1.
TEST(CameraListTest, EnumerationKeepsRealCamerasInOrderWithLowerCaseIdentifiers) {
  FakeCameras fake;
  fake.Set({
      Device("Room Cam  \t", Link("USB#VID_046D&PID_085E&MI_00#7&1A2B&0&0000")),
      Device("Virtual", Link("swd#vcam#norvanelumivex")),
      Device("Root camera", Link("root#camera#0000")),
      Device("Root image", Link("root#image#0000")),
      Device("Root media", Link("root#media#0000")),
      Device("Maker hidden", Link("usb#vid_3e9a&pid_5c21&mi_00#1&2&0&0")),
      Device("Room Cam", Link("usb#vid_046d&pid_085e&mi_00#7&3c4d&0&0000")),
      RawCameraDevice{std::nullopt, Link("usb#vid_1111&pid_2222&mi_00#1&1&0&0")},  // no name
      RawCameraDevice{"No path", std::nullopt},
      Device("Odd", "plainpath"),
  });
  CCameraDeviceMonitor list(fake.Enumerator());
  ASSERT_EQ(list.EnumCameraDevices(), 0);
  const std::vector<CameraDeviceInfo> cameras = list.Devices();
  ASSERT_EQ(cameras.size(), 3u);
  // Two cameras of the same model: distinct identifiers, indexes in enumeration order.
  EXPECT_EQ(cameras[0].index, 0);
  // The trailing spaces and tab of the raw name are trimmed.
  EXPECT_EQ(cameras[0].friendlyName, "Room Cam");
  EXPECT_EQ(cameras[0].identifier, "\\\\?\\usb#vid_046d&pid_085e&mi_00#7&1a2b&0&0000");
  EXPECT_EQ(cameras[1].index, 1);
  EXPECT_EQ(cameras[1].friendlyName, "Room Cam");
  EXPECT_EQ(cameras[1].identifier, "\\\\?\\usb#vid_046d&pid_085e&mi_00#7&3c4d&0&0000");
  // A path without '#' gives an empty identifier.
  EXPECT_EQ(cameras[2].friendlyName, "Odd");
  EXPECT_EQ(cameras[2].identifier, "");

  // Lookups ignore case: the upper-case form finds the identifier stored in lower case.
  EXPECT_TRUE(list.IsDeviceExist("\\\\?\\USB#VID_046D&PID_085E&MI_00#7&3C4D&0&0000"));
  EXPECT_FALSE(list.IsDeviceExist("\\\\?\\usb#vid_046d&pid_085e&mi_00#7&ffff&0&0000"));
  // FindDeviceName is called with the list's lock held, unlike Devices and IsDeviceExist above.
  CCriticalSectionAutoLock hold(list.Lock());
  EXPECT_EQ(list.FindDeviceName("\\\\?\\USB#VID_046D&PID_085E&MI_00#7&1A2B&0&0000"), "Room Cam");
  EXPECT_EQ(list.FindDeviceName("\\\\?\\usb#other"), "");
}

TEST(CameraListTest, IdentifierAndExclusionRules) {
  const std::tuple<std::string, std::string, bool> cases[] = {
      {Link("usb#vid_1&pid_2&mi_00#abc"), "\\\\?\\usb#vid_1&pid_2&mi_00#abc", false},
      {"a#b#c", "a#b", false},
      {"#", "", false},
      {"", "", false},
      {"\\\\?\\swd#v4l2#video0#{x}", "\\\\?\\swd#v4l2#video0", true},
      {"\\\\?\\usb#vid_3e9a&pid_5c21&mi_00#1#{x}", "\\\\?\\usb#vid_3e9a&pid_5c21&mi_00#1", true},
      // The rules read the path as given: upper case is not excluded.
      {"\\\\?\\SWD#V4L2#VIDEO0#{X}", "\\\\?\\swd#v4l2#video0", false},
  };
  for (const auto& [path, identifier, excluded] : cases) {
    // The identifier is cut at the last '#' and lower-cased: "a#b#c" gives "a#b", while "#" and
    // the empty path give an empty text.
    EXPECT_EQ(CameraIdentifier(path), identifier) << path;
    EXPECT_EQ(IsExcludedCameraPath(path), excluded) << path;
  }
  // This check is case-sensitive too, so it needs the raw link and not the lower-case identifier.
  EXPECT_TRUE(IsVirtualCameraLink("\\\\?\\swd#NorvaneLumivex#1#{x}"));
  EXPECT_FALSE(IsVirtualCameraLink("\\\\?\\swd#norvanelumivex#1#{x}"));
}

TEST(CameraListTest, AFailedEnumerationLeavesTheListEmpty) {
  FakeCameras fake;
  fake.Set({Device("Cam", Link("usb#vid_1&pid_2&mi_00#1"))});
  CCameraDeviceMonitor list(fake.Enumerator());
  // Fills the list first, so that finding it empty below proves the failed run cleared it.
  list.EnumCameraDevices();
  ASSERT_EQ(list.Devices().size(), 1u);
  // The fake still hands out its one camera with this result, so the monitor has to go by the code
  // and not by the devices it received.
  fake.result = -2147467259;
  list.EnumCameraDevices();
  EXPECT_TRUE(list.Devices().empty());
  EXPECT_NE(ReadTestLog().find("fail to ICreateDevEnum_CreateClassEnumerator: -2147467259"), std::string::npos);
}

TEST(CameraListTest, SyntheticCamerasOfTheMediaLayerAreListed) {
  TempDir dir;
  // The backslashes in this raw string are JSON escapes: four in the file stand for two in the
  // link. The second entry has an excluded path, which is why one camera is left.
  TempDir::Write(dir.File("cameras.json"), R"({"devices": [
      {"name": "Scene Camera ", "link": "\\\\?\\usb#vid_1d6b&pid_0102&mi_00#1&2&0&0#{e5323777-f976-4f5b-9b55-b94699c46e44}\\global",
       "types": [{"subtype": "NV12", "width": 640, "height": 360, "fps": 30}]},
      {"name": "Own virtual camera", "link": "\\\\?\\swd#vcam#1#{e5323777-f976-4f5b-9b55-b94699c46e44}\\global",
       "types": [{"subtype": "NV12", "width": 640, "height": 360, "fps": 30}]}]})");
  setenv("VANTRA_SYNTHETIC_CAMERAS", dir.File("cameras.json").c_str(), 1);
  CCameraDeviceMonitor list;
  list.EnumCameraDevices();
  // Unset before the assertions, since a failed ASSERT leaves the test at once and would carry the
  // setting into later tests.
  unsetenv("VANTRA_SYNTHETIC_CAMERAS");
  const std::vector<CameraDeviceInfo> cameras = list.Devices();
  ASSERT_EQ(cameras.size(), 1u);
  EXPECT_EQ(cameras[0].friendlyName, "Scene Camera");
  EXPECT_EQ(cameras[0].identifier, "\\\\?\\usb#vid_1d6b&pid_0102&mi_00#1&2&0&0");
}

// Hot-plug through the notification layer's test source.
class HotPlugTest : public ::testing::Test {
 protected:
  using Change = std::tuple<bool, std::string, std::string>;

  // The callback is in place before registration, so no notification can go unrecorded.
  // Registration is checked with EXPECT because ASSERT cannot be used in a constructor.
  HotPlugTest() : list_(fake_.Enumerator()) {
    list_.SetChangeCallback([this](bool added, const std::string& name, const std::string& identifier) {
      std::lock_guard hold(mutex_);
      changes_.emplace_back(added, name, identifier);
      changed_.notify_all();
    });
    std::error_code error;
    vantra::devnotify::Options options;
    options.test_dir = dir_.path().string();
    EXPECT_TRUE(list_.RegisterNotification(&error, options)) << error.message();
    list_.EnumCameraDevices();
  }

  // A failed ASSERT in here ends only this helper; the calling test goes on and fails at its next
  // wait.
  void Notify(const std::string& line) {
    ASSERT_TRUE(vantra::devnotify::WriteTestNotification(dir_.path().string(), "camera", line));
  }
  // Waits (bounded) for count changes in all.
  std::vector<Change> WaitForChanges(size_t count) {
    std::unique_lock hold(mutex_);
    // The count is the total since the fixture was built, not since the last call. After a timeout
    // the shorter list is returned, so callers assert its size first.
    changed_.wait_for(hold, std::chrono::seconds(10), [&] { return changes_.size() >= count; });
    return changes_;
  }

  TempDir dir_;
  // Declared before list_, whose constructor takes the enumerator, and so destroyed after it.
  FakeCameras fake_;
  CCameraDeviceMonitor list_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Change> changes_;
};

TEST_F(HotPlugTest, ArrivalAndRemovalAreReportedOnceWithNameAndIdentifier) {
  const std::string room = Link("usb#vid_046d&pid_085e&mi_00#7&1a2b&0&0000");
  const std::string id = "\\\\?\\usb#vid_046d&pid_085e&mi_00#7&1a2b&0&0000";
  fake_.Set({Device("Room Cam", room)});
  Notify("arrival " + room);
  std::vector<Change> changes = WaitForChanges(1);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], Change(true, "Room Cam", id));
  EXPECT_EQ(list_.LastArrived(), id);
  EXPECT_TRUE(list_.IsDeviceExist(id));

  // The own virtual camera and devices the list does not offer are not reported; the
  // removal that follows is, with the name the camera had.
  fake_.Set({Device("Room Cam", room), Device("Soft", Link("swd#v4l2#video9"))});
  Notify("arrival \\\\?\\swd#NorvaneLumivex#0#{x}\\global");
  Notify("arrival " + Link("swd#v4l2#video9"));
  // Events come in order: once the last one is in, the others were handled.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Ignored arrivals cause no callback to wait for. LastArrived is updated for them as well, so it
  // serves as the sign that both were handled.
  while (list_.LastArrived() != "\\\\?\\swd#v4l2#video9" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(list_.LastArrived(), "\\\\?\\swd#v4l2#video9");
  // The camera is gone from the enumeration before its removal is announced, so the name in the
  // report must come from what the monitor remembered.
  fake_.Set({});
  Notify("removal " + room);
  changes = WaitForChanges(2);
  // Exactly two changes in all also proves that the two ignored arrivals added none.
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1], Change(false, "Room Cam", id));
  EXPECT_FALSE(list_.IsDeviceExist(id));
}

// A camera plugged in while the list runs, with the links each side really gets: the
// enumeration builds its link from sysfs, the notification from the udev event (whose removal
// comes when the sysfs folder is already gone).
TEST_F(HotPlugTest, ACameraPluggedInIsOfferedUnderTheLinkTheEnumerationGivesIt) {
  TempDir sysfs;
  const std::string class_dir = AddFakeUsbVideoNode(
      sysfs.path(), {"pci0000:00/0000:00:14.0/usb1/1-2/1-2.4", "1-2.4:1.0", "video2", "046d", "085c", "00"});
  const std::string listed = mf::V4l2DevicePath(class_dir, "video2");

  const std::map<std::string, std::string> uevent = {
      {"ID_VENDOR_ID", "046d"}, {"ID_MODEL_ID", "085c"}, {"ID_USB_INTERFACE_NUM", "00"},
      {"ID_V4L_CAPABILITIES", ":capture:"}, {"DEVNAME", "/dev/video2"}};
  const std::string notified = vantra::devnotify::CameraLinkFromUevent(
      "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.4/1-2.4:1.0/video4linux/video2", [&](const char* key) {
        // A property that is not in the map reads as empty text.
        auto it = uevent.find(key);
        return it != uevent.end() ? it->second : std::string();
      });
  // The tail follows the interface folder's name: "1-2.4:1.0" becomes "1&2&4&1&0" after the
  // vendor, product and interface numbers.
  const std::string id = "\\\\?\\usb#vid_046d&pid_085c&mi_00#1&2&4&1&0";
  ASSERT_EQ(CameraIdentifier(listed), id);

  fake_.Set({Device("Desk Cam", listed)});
  Notify("arrival " + notified);
  std::vector<Change> changes = WaitForChanges(1);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], Change(true, "Desk Cam", id));
  EXPECT_TRUE(list_.IsDeviceExist(id));

  // With the folder gone nothing can be looked up there any more; the removal has to match by its
  // link alone.
  std::filesystem::remove_all(sysfs.path() / "devices");
  fake_.Set({});
  Notify("removal " + notified);
  changes = WaitForChanges(2);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1], Change(false, "Desk Cam", id));
}

}  // namespace
