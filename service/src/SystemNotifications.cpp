/*
 * Keeps one registration object for camera interfaces and one for the console display; registering
 * fills it, and resetting it ends the notification. The callbacks act through g_service_state:
 * they set its removed and display-off flags and take the capture context from it. A removal can
 * restart a run only after the host has published that context there.
 */
#include "SystemNotifications.h"

#include <memory>

#include "CaptureService.h"
#include "Launcher.h"
#include "ServiceState.h"
#include "common/logger.h"

namespace {

std::unique_ptr<vantra::devnotify::Registration> g_camera_notification;
std::unique_ptr<vantra::devnotify::Registration> g_display_notification;

// Changes just A to Z, so the locale plays no part and UTF-8 bytes above 127 pass unchanged:
// "USB#VID_046D" becomes "usb#vid_046d".
std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

bool RegisterCameraInterfaceNotification() {
  std::error_code error;
  g_camera_notification = vantra::devnotify::RegisterCameraNotification(&OnCameraInterfaceNotification, &error);
  if (!g_camera_notification) {
    Logger::GetInstance()->Write("Error: CM_Register_Notification failed, error code %u",
                                 static_cast<unsigned>(error.value()));
    return false;
  }
  return true;
}

void OnCameraInterfaceNotification(const vantra::devnotify::CameraEvent& event) {
  const std::string link = LowerAscii(event.symbolic_link);
  if (event.action == vantra::devnotify::CameraAction::kArrival) {
    Logger::GetInstance()->Write("insert device: %s.", EscapeLogText(link).c_str());
    LaunchApp([](bool started) {
      Logger::GetInstance()->WriteRecord(started ? "run app process success." : "run app process failed.");
    });
  } else if (event.action == vantra::devnotify::CameraAction::kRemoval) {
    Logger::GetInstance()->Write("remove device: %s", EscapeLogText(link).c_str());
    g_service_state.camera_removed = 1;
    CaptureContext* context = g_service_state.capture;
    if (g_service_state.consumer_active != 0 && context != nullptr) {
      // The stop has to come first: a start while a run is still going makes no second run, so the
      // restart would be lost.
      StopCapture(*context);
      StartCapture(*context);
    }
  }
}

void UnregisterCameraInterfaceNotification() { g_camera_notification.reset(); }

bool RegisterDisplayStateNotification() {
  std::error_code error;
  g_display_notification = vantra::devnotify::RegisterDisplayNotification(&OnDisplayStateNotification, &error);
  if (!g_display_notification) {
    Logger::GetInstance()->WriteRecord("PowerSettingRegisterNotification failed.");
    return false;
  }
  return true;
}

void OnDisplayStateNotification(vantra::devnotify::DisplayState state) {
  if (state == vantra::devnotify::DisplayState::kOff) {
    Logger::GetInstance()->WriteRecord("->DisplayState:OFF");
    g_service_state.display_off = 1;
  } else {
    Logger::GetInstance()->WriteRecord("->DisplayState:ON");
    g_service_state.display_off = 0;
  }
}

void UnregisterDisplayStateNotification() {
  // The host also comes here after a start-up failure that happened before the registration; then
  // there is nothing to release and no success to log.
  if (!g_display_notification) return;
  g_display_notification.reset();
  Logger::GetInstance()->WriteRecord("PowerSettingUnregisterNotification success.");
}
