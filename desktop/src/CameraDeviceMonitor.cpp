/*
 * Keeps a list of the physical cameras and reports changes to it. An enumerator delivers raw
 * devices, EnumCameraDevices filters and normalises them into the list, and each accepted hot-plug
 * event runs that rebuild again before the change callback is told. The identifier cut from a
 * device path is what ties an event to a list entry, so both go through CameraIdentifier.
 */
#include "CameraDeviceMonitor.h"

#include <algorithm>
#include <cctype>

#include "common/logger.h"
#include "mf/mf.h"

namespace {

// Converts only A to Z and ignores the locale, so the bytes of non-ASCII characters stay as they
// are.
std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The cast matters: std::isspace is undefined for negative values, which a plain char can hold for
// non-ASCII bytes.
std::string TrimTrailingSpace(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

}  // namespace

CameraEnumerator MediaLayerCameras() {
  return [](std::vector<RawCameraDevice>* devices) -> int32_t {
    devices->clear();
    if (mf::Failed(mf::MFStartup(mf::kVersion, mf::kStartupFull))) {
      Logger::GetInstance()->Write("fail to CoCreateInstance: %d\n", -1);
      return -1;
    }
    mf::MediaType attributes;
    attributes.SetItem(mf::MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, mf::MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
    std::vector<std::shared_ptr<mf::Activation>> found;
    const mf::HRESULT hr = mf::MFEnumDeviceSources(attributes, &found);
    // Runs before the result is tested, so that a successful startup is paired with a shutdown
    // even when the enumeration failed.
    mf::MFShutdown();
    if (mf::Failed(hr)) return static_cast<int32_t>(hr);
    for (const auto& activation : found) {
      RawCameraDevice device;
      std::string text;
      // A string that cannot be read leaves its optional empty; the device is still listed here,
      // and EnumCameraDevices skips it.
      if (mf::Succeeded(activation->GetAllocatedString(mf::MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, &text))) {
        device.friendly_name = text;
      }
      if (mf::Succeeded(
              activation->GetAllocatedString(mf::MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, &text))) {
        device.device_path = text;
      }
      devices->push_back(std::move(device));
    }
    return devices->empty() ? 1 : 0;
  };
}

// For example, "USB#Cam#1#{AB}" gives "usb#cam#1": only the part after the last '#' is dropped.
std::string CameraIdentifier(std::string_view device_path) {
  const size_t hash = device_path.rfind('#');
  return hash == std::string_view::npos ? std::string() : LowerAscii(device_path.substr(0, hash));
}

bool IsExcludedCameraPath(std::string_view device_path) {
  static constexpr std::string_view kExcluded[] = {"root#camera", "root#image", "root#media", "vid_3e9a&pid_5c21",
                                                   "swd"};
  return std::any_of(std::begin(kExcluded), std::end(kExcluded),
                     [&](std::string_view part) { return device_path.find(part) != std::string_view::npos; });
}

bool IsVirtualCameraLink(std::string_view symbolic_link) {
  return symbolic_link.find("NorvaneLumivex") != std::string_view::npos;
}

CCameraDeviceMonitor::CCameraDeviceMonitor(CameraEnumerator enumerator) : enumerator_(std::move(enumerator)) {}

CCameraDeviceMonitor::~CCameraDeviceMonitor() {
  // Waits for a running notification before the list goes.
  notification_.reset();
}

// Called on its own, this releases the lock while the enumerator runs; OnDeviceNotification holds
// it around the whole rebuild.
int CCameraDeviceMonitor::EnumCameraDevices() {
  {
    CCriticalSectionAutoLock hold(lock_);
    devices_.clear();
  }
  std::vector<RawCameraDevice> found;
  const int32_t result = enumerator_ ? enumerator_(&found) : -1;
  // An empty category (1) takes the same path as a failure: it is logged and the list stays empty.
  if (result != 0) {
    Logger::GetInstance()->Write("fail to ICreateDevEnum_CreateClassEnumerator: %d\n", result);
    return 0;
  }
  for (const RawCameraDevice& device : found) {
    if (!device.friendly_name || !device.device_path) continue;
    // The exclusion reads the path as the device gives it (case matters); the identifier and
    // the log take it in lower case, as the platform writes its own device paths.
    if (IsExcludedCameraPath(*device.device_path)) continue;
    const std::string path = LowerAscii(*device.device_path);
    Logger::GetInstance()->Write("device path: %s.", path.c_str());
    CCriticalSectionAutoLock hold(lock_);
    // The index is the list size before the insertion, so skipped devices use up no number: with
    // the second of three excluded, the others get 0 and 1.
    devices_.push_back(CameraDeviceInfo{static_cast<int32_t>(devices_.size()), TrimTrailingSpace(*device.friendly_name),
                                        CameraIdentifier(path), 0});
  }
  CCriticalSectionAutoLock hold(lock_);
  // Every entry is created with priority 0, so the stable sort keeps the enumeration order and
  // index still matches the position.
  std::stable_sort(devices_.begin(), devices_.end(),
                   [](const CameraDeviceInfo& a, const CameraDeviceInfo& b) { return a.priority > b.priority; });
  return 0;
}

std::string CCameraDeviceMonitor::FindDeviceName(const std::string& identifier) const {
  const std::string wanted = LowerAscii(identifier);
  for (const CameraDeviceInfo& device : devices_) {
    if (LowerAscii(device.identifier) == wanted) return device.friendlyName;
  }
  return {};
}

bool CCameraDeviceMonitor::IsDeviceExist(const std::string& identifier) {
  CCriticalSectionAutoLock hold(lock_);
  const std::string wanted = LowerAscii(identifier);
  // Stored identifiers are already in lower case because the path is lowered before it is cut, so
  // only the argument needed converting.
  return std::any_of(devices_.begin(), devices_.end(),
                     [&](const CameraDeviceInfo& device) { return device.identifier == wanted; });
}

void CCameraDeviceMonitor::SetChangeCallback(ChangeCallback callback) {
  CCriticalSectionAutoLock hold(lock_);
  callback_ = std::move(callback);
}

bool CCameraDeviceMonitor::RegisterNotification(std::error_code* error, const vantra::devnotify::Options& options) {
  std::error_code failure;
  // The callback captures this, so the registration must not outlive the object; the destructor
  // drops it first.
  auto registration = vantra::devnotify::RegisterCameraNotification(
      [this](const vantra::devnotify::CameraEvent& event) { OnDeviceNotification(event); }, &failure, options);
  if (!registration) {
    if (error != nullptr) *error = failure;
    return false;
  }
  // Replaces any earlier registration; *error is left untouched on success.
  notification_ = std::move(registration);
  return true;
}

void CCameraDeviceMonitor::OnDeviceNotification(const vantra::devnotify::CameraEvent& event) {
  if (IsVirtualCameraLink(event.symbolic_link)) return;
  const std::string identifier = CameraIdentifier(event.symbolic_link);
  const bool arrival = event.action == vantra::devnotify::CameraAction::kArrival;
  if (!arrival && event.action != vantra::devnotify::CameraAction::kRemoval) return;

  Logger& log = *Logger::GetInstance();
  // Held to the end, so the lookups, the rebuild and the callback see one consistent list.
  // EnumCameraDevices takes the lock again, which works only because it is recursive.
  CCriticalSectionAutoLock hold(lock_);
  // Looked up before the rebuild, because a removed camera is no longer in the list afterwards. A
  // newly arrived one is usually found only by the second lookup below.
  std::string name = FindDeviceName(identifier);
  const std::string name_before = name;
  EnumCameraDevices();
  if (name.empty()) name = FindDeviceName(identifier);
  const int count = static_cast<int>(devices_.size());
  if (arrival) {
    // Set before the name is checked, so LastArrived can return a device that the list does not
    // offer.
    lastArrived_ = identifier;
    log.Write("arrived device SymbolicLink: %s. RemainDeviceNum : %d", identifier.c_str(), count);
    if (name.empty()) return;
    log.Write("arrived device name: %s. RemainDeviceNum : %d", name.c_str(), count);
    if (callback_) callback_(true, name, identifier);
  } else {
    log.Write("removed device SymbolicLink: %s.", identifier.c_str());
    log.Write("removed device name: %s. RemainDeviceNum : %d", name_before.c_str(), count);
    // Unlike an arrival, a removal is reported even when the name is empty, as for a device that
    // was never listed.
    if (callback_) callback_(false, name_before, identifier);
  }
}

std::vector<CameraDeviceInfo> CCameraDeviceMonitor::Devices() {
  CCriticalSectionAutoLock hold(lock_);
  return devices_;
}

std::string CCameraDeviceMonitor::LastArrived() {
  CCriticalSectionAutoLock hold(lock_);
  return lastArrived_;
}
