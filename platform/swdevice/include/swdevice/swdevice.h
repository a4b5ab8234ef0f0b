// Software devices: a device that exists while the process that created it holds it.
//
// A device is a record file in the runtime folder (see ipc/runtime_folder.h) named after its
// enumerator and instance id, holding what it was created with as JSON; its creator holds a
// write lock on it (which only the record's writer can take), so the device disappears when
// the handle is closed or the process ends, even by a crash. A creator replaces whatever
// else sits at the record's path (a FIFO, a link, another user's file, a record only readers
// lock). A record is written and locked under a private name before it appears under its own,
// so no reader's lock comes between its creator and the record. The listing opens records
// without following links or waiting on FIFOs. A driver that binds by hardware id, or a test, finds present devices with
// ListDevices. Properties are not kept.
//
// Creation completes asynchronously, as on the platform this replaces: SwDeviceCreate returns
// at once with the handle, and the callback runs later on a thread of its own with the
// creation result and the device instance id "SWD\<enumerator>\<instance id>".
//
// Thread safety: all functions may be called from any thread. A handle is closed once;
// SwDeviceClose waits for its creation callback to finish.
#pragma once

#include "ipc/runtime_folder.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantra::swdevice {

// Results in the platform's HRESULT form: 0 is success, failures are negative.
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kInvalidArg = static_cast<int32_t>(0x80070057u);
inline constexpr int32_t kAlreadyExists = static_cast<int32_t>(0x800700B7u);  // from ERROR_ALREADY_EXISTS
inline constexpr int32_t kAccessDenied = static_cast<int32_t>(0x80070005u);
inline constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);

enum CapabilityFlags : uint32_t {
  kRemovable = 1,
  kSilentInstall = 2,
  kNoDisplayInUi = 4,
  kDriverRequired = 8,
};

struct CreateInfo {
  std::string instance_id;
  std::vector<std::string> hardware_ids;
  std::vector<std::string> compatible_ids;
  std::optional<std::string> container_id;
  uint32_t capability_flags = 0;
  std::string description;
  std::optional<std::string> location;
};

struct Device;
using DeviceHandle = Device*;

using CreationCallback = void (*)(DeviceHandle device, int32_t create_result, void* context,
                                  const char* device_instance_id);

// Creates the device "SWD\<enumerator>\<instance id>" under parent. kInvalidArg for an empty
// enumerator or instance id, a null callback or handle, or properties given (none are kept);
// kAlreadyExists when a live device has that id; kAccessDenied or kFail when its record
// cannot be made.
int32_t SwDeviceCreate(std::string_view enumerator, std::string_view parent, const CreateInfo& info,
                       uint32_t property_count, const void* properties, CreationCallback callback, void* context,
                       DeviceHandle* device, const ipc::RuntimeFolder& folder = ipc::RuntimeFolder::Default());

// Removes the device and frees the handle; null does nothing.
void SwDeviceClose(DeviceHandle device);

struct DeviceRecord {
  std::string instance_id;  // "SWD\<enumerator>\<instance id>"
  std::string parent;
  std::vector<std::string> hardware_ids;
  std::string description;
  uint32_t capability_flags = 0;
  int64_t process_id = 0;
};

// The devices present now (records held by a live creator), in no particular order.
std::vector<DeviceRecord> ListDevices(const ipc::RuntimeFolder& folder = ipc::RuntimeFolder::Default());

// Tests: the creation result the callback reports and how long it waits before it runs.
struct CreationFault {
  int32_t create_result = kOk;
  int delay_ms = 0;
  bool never = false;  // the callback never runs
};
void SetCreationFaultForTesting(const CreationFault& fault);

}  // namespace vantra::swdevice
