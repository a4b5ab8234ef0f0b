// The list of physical cameras the main page offers, and their arrivals and removals.
//
// Cameras come from the media layer's enumeration (V4L2, or the synthetic cameras named by
// $VANTRA_SYNTHETIC_CAMERAS). Software and root-enumerated devices and the maker's hidden
// device are left out by their path as given (case matters); each remaining path is taken in
// lower case, as the platform's own device paths are written, and cut before its last '#' to
// the camera identifier that the pipe messages, "vantra.ini" and the service use.
//
// Hot-plug: RegisterNotification watches camera interfaces (devnotify); every arrival or
// removal re-enumerates the list and tells the change callback (added, friendly name,
// identifier). An arrival of a device the list does not offer is not reported.
//
// Threading: the lock (recursive) guards the list; readers copy it under the lock
// (Devices()). The change callback runs on the notification thread with the lock held, so it
// must only hand the news on (post a message). Destruction unregisters first and waits for a
// running notification; it must not run on the notification thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/critical_section.h"
#include "devnotify/devnotify.h"

struct CameraDeviceInfo {
  int32_t index = 0;         // position among the accepted devices, in enumeration order
  std::string friendlyName;  // trailing white space removed
  std::string identifier;
  int32_t priority = 0;
};

// One device as enumeration reports it; a value the device could not give is absent.
struct RawCameraDevice {
  std::optional<std::string> friendly_name;
  std::optional<std::string> device_path;
};

// Fills the list of video-input devices; a negative result is an enumeration failure (the
// list is then empty), 1 an empty category, 0 success.
using CameraEnumerator = std::function<int32_t(std::vector<RawCameraDevice>* devices)>;
// The media layer's video-input devices.
CameraEnumerator MediaLayerCameras();

// The path with its ASCII letters in lower case, cut before its last '#'; empty when the path
// holds no '#'.
std::string CameraIdentifier(std::string_view device_path);
// Software devices ("swd"), root-enumerated cameras, imaging and media devices, and the
// maker's hidden device; the test is on the path as given (case matters).
bool IsExcludedCameraPath(std::string_view device_path);
// Notifications of this system's own virtual camera are ignored.
bool IsVirtualCameraLink(std::string_view symbolic_link);

class CCameraDeviceMonitor {
 public:
  using ChangeCallback = std::function<void(bool added, const std::string& name, const std::string& identifier)>;

  explicit CCameraDeviceMonitor(CameraEnumerator enumerator = MediaLayerCameras());
  ~CCameraDeviceMonitor();
  CCameraDeviceMonitor(const CCameraDeviceMonitor&) = delete;
  CCameraDeviceMonitor& operator=(const CCameraDeviceMonitor&) = delete;

  // Rebuilds the list; 0.
  int EnumCameraDevices();
  // Friendly name of the first camera whose identifier equals identifier ignoring case, else
  // empty. The caller holds the lock.
  std::string FindDeviceName(const std::string& identifier) const;
  // Takes the lock; compares the lower-cased argument exactly with each identifier.
  bool IsDeviceExist(const std::string& identifier);

  void SetChangeCallback(ChangeCallback callback);
  // Starts watching camera interfaces; false with *error set when that failed.
  bool RegisterNotification(std::error_code* error, const vantra::devnotify::Options& options = {});
  // One camera-interface event (the notification thread calls it; tests may too).
  void OnDeviceNotification(const vantra::devnotify::CameraEvent& event);

  std::vector<CameraDeviceInfo> Devices();
  std::string LastArrived();
  CMyCriticalSection& Lock() { return lock_; }

 private:
  CMyCriticalSection lock_;
  std::unique_ptr<vantra::devnotify::Registration> notification_;
  ChangeCallback callback_;
  std::vector<CameraDeviceInfo> devices_;
  std::string lastArrived_;
  CameraEnumerator enumerator_;
};
