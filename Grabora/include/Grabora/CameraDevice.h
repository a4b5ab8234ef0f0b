// Cameras of the capture library: one CameraDevice per enumerated camera, ranked by the
// process-wide CameraDeviceManager.
//
// The service holds a device through a shared pointer during a capture run and reads its
// friendly name, priority, built_in and maker_vendor members, and through `capturer` the
// media subtype and the hardware-decoder flag (MJPEG and true when there is no capturer).
//
// Threading: not locked. Enumeration, selection and start/stop of a device run on the
// caller's thread, one call at a time; only the capturer is shared with its read callback.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Grabora/MediaTypes.h"
#include "mf/mf.h"

class CameraMediaCapaturer;

// Maker-specific identifier parts and ranks.
inline constexpr wchar_t kMakerVendorId[] = L"vid_3e9a";
inline constexpr wchar_t kMakerCameraProductId[] = L"pid_6d15";
inline constexpr int kPriorityBuiltIn = 0;
inline constexpr int kPriorityExternal = 2;
inline constexpr int kPriorityMakerVendor = 4;
inline constexpr int kPriorityMakerCamera = 6;

class CameraDevice {
 public:
  explicit CameraDevice(std::shared_ptr<mf::Activation> activation);
  ~CameraDevice();
  CameraDevice(const CameraDevice&) = delete;
  CameraDevice& operator=(const CameraDevice&) = delete;

  // Reads names, sets the flags and loads the media types.
  void Init();
  // Creates the media source once; later calls return true at once.
  bool Activate();
  // Reads the native media types of the first stream; true when everything was read.
  bool LoadMediaTypes();
  // Every media type in index order; built on first request, then kept.
  std::shared_ptr<CameraDeviceMediaTypeCollection> GetMediaTypeCollection();
  // Creates the capturer once and starts it on native type `index` with `subtype`.
  // Returns 0 when it captures, -1 otherwise.
  int StartCapturer(uint32_t index, const mf::GUID& subtype);

  std::shared_ptr<mf::Activation> activation;
  std::shared_ptr<mf::MediaSource> media_source;
  bool activated = false;
  bool types_loaded = false;
  std::map<uint32_t, std::shared_ptr<CameraDeviceMediaType>> media_types;
  std::wstring friendly_name;  // trimmed, ASCII letters lower-cased
  std::wstring identifier;     // lower-cased symbolic link cut before its last '#'
  std::shared_ptr<CameraDeviceMediaTypeCollection> collection;
  bool capturing = false;  // the capturer has been created and started once
  std::shared_ptr<CameraMediaCapaturer> capturer;
  bool built_in = false;
  bool maker_vendor = false;
  int priority = 0;
  bool maker_camera = false;
  bool excluded = false;
};

// Cuts a symbolic link into the camera identifier: ASCII lower-cased, before its last '#';
// a link without '#' gives the empty identifier.
std::wstring IdentifierFromLink(const std::wstring& link);

// General selection (priority below 6) and maker-camera selection. Width and height are
// inputs (0 and 0: the library chooses) and outputs. On success the device is put into
// `out` and 0 is returned; -1 when no type fits or the capturer could not start.
int SelectMediaTypeGeneral(const std::shared_ptr<CameraDevice>& device, std::shared_ptr<CameraDevice>& out,
                           unsigned& width, unsigned& height);
int SelectMediaTypeMakerCamera(const std::shared_ptr<CameraDevice>& device, std::shared_ptr<CameraDevice>& out,
                               unsigned& width, unsigned& height);

class CameraDeviceManager {
 public:
  static CameraDeviceManager& Instance();

  // Fills the device list afresh, highest priority first; true when the layer started and
  // the device enumeration succeeded.
  bool Enumerate();

  std::vector<std::shared_ptr<CameraDevice>> devices;
  std::wstring preferred_link;  // a device whose identifier equals it ranks one higher
  std::wstring second_text;     // stored by FUpdateCapture, read by nothing

 private:
  CameraDeviceManager() = default;
};
