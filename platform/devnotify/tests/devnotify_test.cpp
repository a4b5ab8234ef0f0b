// Notifications through the test source, the DRM power state from fixture folders, and the
// end of a registration.
#include "devnotify/devnotify.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/testing/fake_sysfs.h"
#include "platform/testing/temp_dir.h"

namespace vantra::devnotify {
namespace {

using namespace std::chrono_literals;

// Collects what a callback receives.
template <typename T>
class Inbox {
 public:
  // Stores the value under the lock and wakes every waiter, so a callback may call it from another
  // thread while the test sits in WaitFor.
  void Put(T value) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(value));
    changed_.notify_all();
  }
  // Returns a copy of everything received so far, once at least count items are in or ten seconds
  // have passed. After a timeout the result is shorter than count, and it can also be longer, so
  // callers check the size before they index.
  std::vector<T> WaitFor(size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before the first sleep, so items put before this call are not
    // missed, and a spurious wakeup goes back to waiting.
    changed_.wait_for(lock, 10s, [&] { return items_.size() >= count; });
    return items_;
  }
  size_t size() {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  // Guards items_; changed_ is waited on with this mutex.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<T> items_;
};

TEST(CameraNotification, TestSourceDeliversArrivalsAndRemovalsInOrder) {
  TempDir dir;
  Inbox<CameraEvent> inbox;
  std::error_code error;
  // The callback refers to inbox, so inbox is declared first: locals are destroyed in reverse
  // order, which ends the registration while the inbox still exists.
  auto registration = RegisterCameraNotification([&](const CameraEvent& e) { inbox.Put(e); }, &error,
                                                 {dir.path().string()});
  ASSERT_TRUE(registration) << error.message();
  ASSERT_TRUE(WriteTestNotification(dir.path().string(), "camera", "arrival \\\\?\\usb#vid_1#a#{x}\\global"));
  // A line with an unknown action gives no event. It is written between the two good ones, so an
  // event made from it would take the second slot and fail the checks on the removal.
  ASSERT_TRUE(WriteTestNotification(dir.path().string(), "camera", "unknown words"));
  ASSERT_TRUE(WriteTestNotification(dir.path().string(), "camera", "removal b"));
  std::vector<CameraEvent> events = inbox.WaitFor(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].action, CameraAction::kArrival);
  EXPECT_EQ(events[0].symbolic_link, "\\\\?\\usb#vid_1#a#{x}\\global");
  EXPECT_EQ(events[1].action, CameraAction::kRemoval);
  EXPECT_EQ(events[1].symbolic_link, "b");
}

// The link is built from the device path and three properties. For 1-2.4:1.2 the interface name
// becomes 1&2&4&1&2, and vendor 0C45 is lowered to 0c45. A path without a USB interface gives the
// swd form with the node's name, even when vendor and product are known, as the video5 case shows.
TEST(CameraLinkFromUevent, NamesTheUsbInterfaceHoldingTheNodeOrElseTheNode) {
  struct Case {
    const char* devpath;
    const char* vendor;
    const char* product;
    // When empty, the link has no &mi_ part.
    const char* interface_number;
    const char* link;
  } cases[] = {
      {"/devices/pci0000:00/0000:00:14.0/usb3/3-1/3-1:1.0/video4linux/video0", "046d", "0825", "00",
       R"(\\?\usb#vid_046d&pid_0825&mi_00#3&1&1&0#{e5323777-f976-4f5b-9b55-b94699c46e44}\global)"},
      // Its metadata node sits on the same interface: the same link.
      {"/devices/pci0000:00/0000:00:14.0/usb3/3-1/3-1:1.0/video4linux/video1", "046d", "0825", "00",
       R"(\\?\usb#vid_046d&pid_0825&mi_00#3&1&1&0#{e5323777-f976-4f5b-9b55-b94699c46e44}\global)"},
      {"/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.4/1-2.4:1.2/video4linux/video4", "0C45", "636B", "",
       R"(\\?\usb#vid_0c45&pid_636b#1&2&4&1&2#{e5323777-f976-4f5b-9b55-b94699c46e44}\global)"},
      {"/devices/platform/vivid.0/video4linux/video3", "", "", "",
       R"(\\?\swd#v4l2#video3#{e5323777-f976-4f5b-9b55-b94699c46e44}\global)"},
      {"video5", "046d", "0825", "00", R"(\\?\swd#v4l2#video5#{e5323777-f976-4f5b-9b55-b94699c46e44}\global)"},
  };
  for (const Case& c : cases) {
    // Stands in for the device's property lookup; a key not listed gives an empty string. The key
    // is wrapped in std::string because comparing two char pointers would compare addresses.
    auto property = [&c](const char* key) -> std::string {
      if (std::string(key) == "ID_VENDOR_ID") return c.vendor;
      if (std::string(key) == "ID_MODEL_ID") return c.product;
      if (std::string(key) == "ID_USB_INTERFACE_NUM") return c.interface_number;
      return "";
    };
    EXPECT_EQ(CameraLinkFromUevent(c.devpath, property), c.link) << c.devpath;
  }
}

TEST(DisplayNotification, TestSourceStartsOnThenFollowsTheLines) {
  TempDir dir;
  Inbox<DisplayState> inbox;
  auto registration = RegisterDisplayNotification([&](DisplayState s) { inbox.Put(s); }, nullptr,
                                                  {dir.path().string()});
  ASSERT_TRUE(registration);
  for (const char* line : {"off", "dimmed", "on"}) {
    ASSERT_TRUE(WriteTestNotification(dir.path().string(), "display", line));
  }
  // Three lines give four states, as kOn is reported at registration before a line is read.
  EXPECT_EQ(inbox.WaitFor(4), (std::vector<DisplayState>{DisplayState::kOn, DisplayState::kOff,
                                                        DisplayState::kDimmed, DisplayState::kOn}));
}

TEST(Registration, EndingWaitsForARunningCallbackAndStopsLaterOnes) {
  TempDir dir;
  // entered tells the test that the callback is running; release keeps it there until the test
  // lets go.
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> calls{0};
  auto registration = RegisterCameraNotification(
      [&](const CameraEvent&) {
        // Only the first call blocks. A second set_value on the same promise would throw, so later
        // calls are just counted.
        if (calls++ == 0) {
          entered.set_value();
          released.wait();
        }
      },
      nullptr, {dir.path().string()});
  ASSERT_TRUE(registration);
  ASSERT_TRUE(WriteTestNotification(dir.path().string(), "camera", "removal a"));
  // Without this wait the registration could end before the callback had started, and the timeout
  // check below would prove nothing.
  entered.get_future().wait();
  // Written while the first callback is blocked, so it is still pending when the registration
  // ends; the final count of 1 shows that it is dropped.
  ASSERT_TRUE(WriteTestNotification(dir.path().string(), "camera", "removal b"));
  // reset blocks until the callback returns, so it runs on a thread of its own; called here, it
  // would never reach release.set_value().
  auto ended = std::async(std::launch::async, [&] { registration.reset(); });
  // This must not be an ASSERT: leaving early would destroy the future from std::async, which
  // waits for reset, while the callback is still held.
  EXPECT_EQ(ended.wait_for(100ms), std::future_status::timeout) << "the callback still runs";
  release.set_value();
  ended.wait();
  EXPECT_EQ(calls, 1) << "nothing after the end";
  EXPECT_FALSE(WriteTestNotification(dir.path().string(), "camera", "removal c", 0)) << "nobody reads any more";
}

TEST(ReadDrmDisplayState, OffOnlyWhenEveryConnectedDisplayIsOff) {
  struct Connector {
    const char* name;
    const char* status;
    const char* enabled;  // null: no such file
    const char* dpms;
  };
  struct Case {
    const char* what;
    std::vector<Connector> connectors;
    DisplayState expected;
  } cases[] = {
      {"no connectors (headless)", {}, DisplayState::kOn},
      {"one on", {{"card0-HDMI-A-1", "connected", "enabled", "On"}}, DisplayState::kOn},
      {"one off", {{"card0-HDMI-A-1", "connected", "enabled", "Off"}}, DisplayState::kOff},
      {"standby counts as off", {{"card0-DP-1", "connected", nullptr, "Standby"}}, DisplayState::kOff},
      {"a disconnected one is not looked at",
       {{"card0-DP-1", "connected", "enabled", "Off"}, {"card0-DP-2", "disconnected", "disabled", "On"}},
       DisplayState::kOff},
      {"one of two on", {{"card0-DP-1", "connected", "enabled", "Off"}, {"card0-DP-2", "connected", "enabled", "On"}},
       DisplayState::kOn},
      {"a disabled one is not looked at", {{"card0-DP-1", "connected", "disabled", "Off"}}, DisplayState::kOn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder for each case, so connectors of the previous case are not read again.
    TempDir drm;
    std::filesystem::create_directory(drm.File("card0"));  // the card itself has no dpms
    for (const Connector& k : c.connectors) {
      std::filesystem::create_directory(drm.File(k.name));
      TempDir::Write(drm.File(k.name) + "/status", std::string(k.status) + "\n");
      // The standby case leaves this file out and still expects kOff, so a connector without it
      // counts as enabled.
      if (k.enabled != nullptr) TempDir::Write(drm.File(k.name) + "/enabled", std::string(k.enabled) + "\n");
      TempDir::Write(drm.File(k.name) + "/dpms", std::string(k.dpms) + "\n");
    }
    EXPECT_EQ(ReadDrmDisplayState(drm.path().string()), c.expected);
  }
}

TEST(DisplayNotification, SystemSourceReportsTheFirstStateAndChanges) {
  TempDir drm;
  std::filesystem::create_directory(drm.File("card0-DP-1"));
  TempDir::Write(drm.File("card0-DP-1") + "/status", "connected\n");
  TempDir::Write(drm.File("card0-DP-1") + "/dpms", "On\n");
  Inbox<DisplayState> inbox;
  Options options;
  options.test_dir = "";
  options.display_poll_ms = 5;
  options.drm_dir = drm.path().string();
  ::unsetenv("VANTRA_TEST_NOTIFY_DIR");
  auto registration = RegisterDisplayNotification([&](DisplayState s) { inbox.Put(s); }, nullptr, options);
  ASSERT_TRUE(registration);
  // The first state must be in before the file changes; otherwise the first read could already
  // find Off, and kOn would not be reported.
  ASSERT_EQ(inbox.WaitFor(1).size(), 1u);
  TempDir::Write(drm.File("card0-DP-1") + "/dpms", "Off\n");
  // A poll that finds the same state must not report it: a repeated kOn would take the second
  // slot.
  EXPECT_EQ(inbox.WaitFor(2), (std::vector<DisplayState>{DisplayState::kOn, DisplayState::kOff}));
}

TEST(CameraNotification, WithoutUdevVideoNodesInDevCountUnderTheirSysfsLinks) {
  namespace fs = std::filesystem;
  TempDir dev;
  TempDir sysfs;
  const std::string class_dir =
      AddFakeUsbVideoNode(sysfs.path(), {"usb1/1-2", "1-2:1.0", "video3", "046d", "0825", "00"});

  Inbox<CameraEvent> inbox;
  Options options;
  options.dev_dir = dev.path().string();
  options.v4l2_class_dir = class_dir;
  options.udev = false;
  ::unsetenv("VANTRA_TEST_NOTIFY_DIR");
  auto registration = RegisterCameraNotification([&](const CameraEvent& e) { inbox.Put(e); }, nullptr, options);
  ASSERT_TRUE(registration);
  TempDir::Write(dev.File("null"), "");  // not a video node
  TempDir::Write(dev.File("video3"), "");
  TempDir::Write(dev.File("video9"), "");  // no sysfs folder
  // Both arrivals must be in before the folders go, because the link of video3 is worked out from
  // sysfs.
  ASSERT_EQ(inbox.WaitFor(2).size(), 2u);
  // With the folder gone the USB link can't be derived again, so the removal has to carry the link
  // remembered from the arrival.
  fs::remove_all(sysfs.path() / "devices");  // sysfs goes first when a camera is unplugged
  fs::remove(dev.File("video3"));
  std::vector<CameraEvent> events = inbox.WaitFor(3);
  ASSERT_EQ(events.size(), 3u);
  // The interface folder 1-2:1.0 becomes 1&2&1&0 in the link.
  const std::string usb_link = R"(\\?\usb#vid_046d&pid_0825&mi_00#1&2&1&0#{e5323777-f976-4f5b-9b55-b94699c46e44}\global)";
  EXPECT_EQ(events[0].action, CameraAction::kArrival);
  EXPECT_EQ(events[0].symbolic_link, usb_link);
  EXPECT_EQ(events[1].symbolic_link, R"(\\?\swd#v4l2#video9#{e5323777-f976-4f5b-9b55-b94699c46e44}\global)");
  EXPECT_EQ(events[2].action, CameraAction::kRemoval);
  EXPECT_EQ(events[2].symbolic_link, usb_link);
}

TEST(CameraNotification, SystemMonitorRegistersAndEnds) {
  ::unsetenv("VANTRA_TEST_NOTIFY_DIR");
  std::error_code error;
  auto registration = RegisterCameraNotification([](const CameraEvent&) {}, &error);
  // Without a netlink socket (some containers) registration fails cleanly.
  EXPECT_EQ(static_cast<bool>(registration), !error) << error.message();
  // The test also needs this to return: ending the system monitor must not hang when no event has
  // come.
  registration.reset();
}

}  // namespace
}  // namespace vantra::devnotify
