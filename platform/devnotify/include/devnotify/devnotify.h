// Notifications of the system: video capture interfaces arriving and leaving, and the
// console display going on and off.
//
// Camera interfaces come from a udev monitor of the video4linux subsystem; only nodes that
// can capture count. Where udev cannot be listened to, "video<N>" nodes appearing in and
// leaving /dev count instead (their links read from sysfs as they arrive, and kept for their
// removal). Each event carries the link the capture layer's enumeration
// gives the same node (mf::V4l2DeviceLink:
// "\\?\usb#vid_xxxx&pid_yyyy&mi_zz#<interface>#{e5323777-f976-4f5b-9b55-b94699c46e44}\global",
// or "\\?\swd#v4l2#<node>#{...}\global" without USB ids), so a camera's arrival and removal
// name the camera its list holds.
//
// The display state is the DRM connectors' power state (/sys/class/drm/*/dpms), looked at
// every poll interval: off when every connected, enabled connector is not "On", on when any
// is; without such a connector, off while logind reports the active session of seat0 idle,
// else on. The state is reported once at registration and then at every change.
//
// Test source: with Options::test_dir (or $VANTRA_TEST_NOTIFY_DIR) set, nothing comes from
// the system; each registration makes a FIFO there ("camera" or "display", mode 0600) and
// reads lines from it: "arrival <link>" / "removal <link>", or "on" / "off" / "dimmed". The
// display then starts "on". Any process may write to them (see WriteTestNotification).
//
// Thread safety: each registration calls its callback on a thread of its own, one call at a
// time. Destroying a registration stops that thread and waits for a running callback, so
// none runs after it; it must not be destroyed from inside its own callback.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace vantra::devnotify {

enum class CameraAction { kArrival = 1, kRemoval };

struct CameraEvent {
  CameraAction action = CameraAction::kArrival;
  std::string symbolic_link;
};

enum class DisplayState { kOn = 1, kOff, kDimmed };

struct Options {
  std::string test_dir;              // empty: $VANTRA_TEST_NOTIFY_DIR; empty too: the system
  int display_poll_ms = 2000;
  std::string drm_dir = "/sys/class/drm";
  std::string dev_dir = "/dev";  // watched only without udev
  std::string v4l2_class_dir = "/sys/class/video4linux";  // read only without udev
  bool udev = true;               // false: watch dev_dir only
};

class Registration {
 public:
  virtual ~Registration() = default;
};

using CameraCallback = std::function<void(const CameraEvent& event)>;
using DisplayCallback = std::function<void(DisplayState state)>;

// Nothing (and *error set) when the monitor or the test FIFO cannot be made.
std::unique_ptr<Registration> RegisterCameraNotification(CameraCallback callback, std::error_code* error,
                                                         const Options& options = {});
std::unique_ptr<Registration> RegisterDisplayNotification(DisplayCallback callback, std::error_code* error,
                                                          const Options& options = {});

// The link of a video4linux node from what its udev event carries, so the same for its
// arrival and its removal (when its sysfs folder is gone): the devpath
// ("/devices/.../1-2/1-2:1.0/video4linux/video0": the node, and the USB interface holding it)
// and the properties ID_VENDOR_ID, ID_MODEL_ID and ID_USB_INTERFACE_NUM (property answers ""
// for one the event lacks).
std::string CameraLinkFromUevent(const std::string& devpath,
                                 const std::function<std::string(const char* key)>& property);

// The display state the DRM connectors under drm_dir show now (on without connectors).
DisplayState ReadDrmDisplayState(const std::string& drm_dir);

// Writes one line to the test FIFO "camera" or "display" in test_dir, waiting up to
// timeout_ms for its reader to exist. False when it could not be written.
bool WriteTestNotification(const std::string& test_dir, const std::string& fifo, const std::string& line,
                           int timeout_ms = 10000);

}  // namespace vantra::devnotify
