#include "swdevice/swdevice.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/os/safe_file.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace vantra::swdevice {

struct Device {
  int fd = -1;  // the record, locked while the device exists
  std::string path;
  std::string instance_id;
  std::thread creation;
  std::mutex mutex;
  std::condition_variable closing_cv;
  bool closing = false;
};

namespace {

constexpr char kSuffix[] = ".swdevice";
constexpr mode_t kRecordMode = 0640;
constexpr int64_t kMaxRecordBytes = 64 * 1024;

std::mutex g_fault_mutex;
CreationFault g_fault;

// Every byte outside [A-Za-z0-9_-] as %XX, so an id never reaches outside the folder.
std::string Escaped(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '_' || c == '-') {
      out.push_back(static_cast<char>(c));
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return out;
}

// A record is live while its creator holds a write lock on its first byte. Only those who
// may write the record (its owner) can take that lock: a reader's lock neither makes a
// record live nor keeps its id from a creator.
struct flock FirstByte(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  return lock;
}

bool HeldByCreator(int fd) {
  struct flock probe = FirstByte(F_RDLCK);
  return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type == F_WRLCK;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Puts the record at path, locked, in place of whatever sits there that is not a live record:
// nothing, a record nobody holds (or only readers do), or what others planted. The record is
// written and locked under a private name first (mode 0600, a name no record has), so nobody
// sees it before its creator holds it. kOk with *out the record's descriptor, or the failure
// to report.
int32_t PlaceRecord(const std::string& folder, const std::string& path, const std::string& text, int* out) {
  std::string draft = folder + "/.record-XXXXXX";
  const int fd = ::mkostemp(draft.data(), O_CLOEXEC);
  if (fd < 0) return errno == EACCES || errno == EPERM ? kAccessDenied : kFail;
  struct flock hold = FirstByte(F_WRLCK);
  int32_t result = WriteAll(fd, text) && ::fcntl(fd, F_OFD_SETLK, &hold) == 0 && ::fchmod(fd, kRecordMode) == 0
                       ? kAccessDenied
                       : kFail;
  for (int round = 0; result == kAccessDenied && round < 3; ++round) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT && ::link(draft.c_str(), path.c_str()) == 0) result = kOk;
      if (errno == EEXIST) continue;
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);  // follows no link
      continue;
    }
    // Another creator of the id holds its record for writing: live, or being put in place.
    // Taking that lock ourselves keeps a second creator from replacing the same dead record.
    os::SafeFile old = os::OpenRegularFile(path, O_RDWR, os::FileOwner::kSelfOrRoot);
    if (!old && old.error == EACCES) break;  // a record we may not write is not ours to replace
    struct flock take = FirstByte(F_WRLCK);
    const bool live = old && ::fcntl(old.fd, F_OFD_SETLK, &take) != 0 && HeldByCreator(old.fd);
    if (live) {
      result = kAlreadyExists;
    } else if (::rename(draft.c_str(), path.c_str()) == 0) {
      draft.clear();
      result = kOk;
    }
    if (old) ::close(old.fd);
    break;
  }
  if (!draft.empty()) ::unlink(draft.c_str());
  if (result != kOk) {
    ::close(fd);
    return result;
  }
  *out = fd;
  return kOk;
}

void RunCreation(DeviceHandle device, CreationCallback callback, void* context, CreationFault fault) {
  {
    std::unique_lock<std::mutex> lock(device->mutex);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(fault.delay_ms);
    device->closing_cv.wait_until(lock, until, [&] { return device->closing; });
    if (device->closing || fault.never) return;
  }
  callback(device, fault.create_result, context, device->instance_id.c_str());
}

}  // namespace

int32_t SwDeviceCreate(std::string_view enumerator, std::string_view parent, const CreateInfo& info,
                       uint32_t property_count, const void* properties, CreationCallback callback, void* context,
                       DeviceHandle* device, const ipc::RuntimeFolder& folder) {
  if (enumerator.empty() || info.instance_id.empty() || callback == nullptr || device == nullptr ||
      property_count != 0 || properties != nullptr) {
    return kInvalidArg;
  }
  if (!folder.ok()) return kFail;
  const std::string path =
      folder.path() + "/swd@" + Escaped(enumerator) + "@" + Escaped(info.instance_id) + kSuffix;
  auto made = std::make_unique<Device>();
  made->path = path;
  made->instance_id = "SWD\\" + std::string(enumerator) + "\\" + info.instance_id;
  const nlohmann::json record = {{"instance_id", made->instance_id},
                                 {"parent", std::string(parent)},
                                 {"hardware_ids", info.hardware_ids},
                                 {"compatible_ids", info.compatible_ids},
                                 {"description", info.description},
                                 {"capability_flags", info.capability_flags},
                                 {"process_id", static_cast<int64_t>(::getpid())}};
  if (const int32_t placed = PlaceRecord(folder.path(), path, record.dump(), &made->fd); placed != kOk) {
    return placed;
  }
  CreationFault fault;
  {
    std::lock_guard<std::mutex> lock(g_fault_mutex);
    fault = g_fault;
  }
  DeviceHandle handle = made.release();
  *device = handle;
  handle->creation = std::thread(&RunCreation, handle, callback, context, fault);
  return kOk;
}

void SwDeviceClose(DeviceHandle device) {
  if (device == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(device->mutex);
    device->closing = true;
  }
  device->closing_cv.notify_all();
  if (device->creation.joinable()) device->creation.join();
  ::unlink(device->path.c_str());  // still locked: no new creator can take the old file meanwhile
  ::close(device->fd);
  delete device;
}

std::vector<DeviceRecord> ListDevices(const ipc::RuntimeFolder& folder) {
  std::vector<DeviceRecord> devices;
  if (!folder.ok()) return devices;
  DIR* dir = ::opendir(folder.path().c_str());
  if (dir == nullptr) return devices;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() <= sizeof kSuffix - 1 || name.substr(name.size() - (sizeof kSuffix - 1)) != kSuffix) continue;
    // Neither a FIFO named like a record nor a link is waited on or followed.
    os::SafeFile file = os::OpenRegularFile(folder.path() + "/" + entry->d_name, O_RDONLY,
                                            os::FileOwner::kSelfOrRoot, 0, kMaxRecordBytes);
    if (!file) continue;
    // A record nobody holds belongs to a device that is gone.
    const bool live = HeldByCreator(file.fd);
    std::string text;
    char chunk[4096];
    for (ssize_t n; live && text.size() <= kMaxRecordBytes && (n = ::read(file.fd, chunk, sizeof chunk)) > 0;) {
      text.append(chunk, static_cast<size_t>(n));
    }
    ::close(file.fd);
    if (!live) continue;
    const nlohmann::json record = nlohmann::json::parse(text, nullptr, false);
    if (!record.is_object()) continue;
    try {
      DeviceRecord d;
      d.instance_id = record.value("instance_id", "");
      d.parent = record.value("parent", "");
      d.hardware_ids = record.value("hardware_ids", std::vector<std::string>{});
      d.description = record.value("description", "");
      d.capability_flags = record.value("capability_flags", 0u);
      d.process_id = record.value("process_id", int64_t{0});
      devices.push_back(std::move(d));
    } catch (const nlohmann::json::exception&) {
      continue;  // a record of another shape is no device
    }
  }
  ::closedir(dir);
  return devices;
}

void SetCreationFaultForTesting(const CreationFault& fault) {
  std::lock_guard<std::mutex> lock(g_fault_mutex);
  g_fault = fault;
}

}  // namespace vantra::swdevice
