/*
 * Flat entry points over the single CameraDeviceManager and the device handed to the caller.
 * FStartCapture enumerates again by itself, selects a camera and starts it; FCaptureNextFrame then
 * copies from it until FStopCapture.
 */
#include <exception>

#include "Grabora/Grabora.h"
#include "Text.h"

bool FInitCapture() {
  try {
    return CameraDeviceManager::Instance().Enumerate();
  } catch (const std::exception&) {
    return false;
  }
}

void FUpdateCapture(const wchar_t* text, bool second) {
  // Null clears the stored text. A new preferred link affects the ranking at the next enumeration.
  std::wstring value = text ? text : L"";
  auto& manager = CameraDeviceManager::Instance();
  (second ? manager.second_text : manager.preferred_link) = std::move(value);
}

int FStartCapture(std::shared_ptr<CameraDevice>& device, unsigned& width, unsigned& height, std::wstring camera_id) {
  try {
    auto& manager = CameraDeviceManager::Instance();
    manager.Enumerate();
    if (manager.devices.empty()) return -1;
    std::shared_ptr<CameraDevice> chosen;
    if (!camera_id.empty()) {
      for (const auto& d : manager.devices) {
        if (grabora::EqualsIgnoreCase(d->identifier, camera_id)) {
          chosen = d;
          break;
        }
      }
    }
    // An unknown id falls back to the highest-ranked camera.
    if (!chosen) chosen = manager.devices.front();
    // At least, not equal: a preferred maker camera ranks one higher.
    if (chosen->priority >= kPriorityMakerCamera) return SelectMediaTypeMakerCamera(chosen, device, width, height);
    return SelectMediaTypeGeneral(chosen, device, width, height);
  } catch (const std::exception&) {
    return -1;
  }
}

int32_t FCaptureNextFrame(std::shared_ptr<CameraDevice>& device, NLX::Frame** frame) {
  if (!device) return 1;
  if (!frame || !*frame) return 1;
  if (!device->capturer) return 0;
  return device->capturer->CopyNewestFrame(*frame);
}

void FStopCapture(std::shared_ptr<CameraDevice>& device) {
  // The capturer stops before the media layer it uses shuts down.
  if (device && device->capturing && device->capturer) device->capturer->Stop();
  mf::MFShutdown();
  mf::CoUninitialize();
}
