// Internal: opening the file of a named object safely, and the locks that give named
// objects their lifetime.
//
// Every handle holds a read lock (open-file-description lock) on byte 0 of the object's
// file: an object is alive while anyone holds that byte. Creating and opening run under an
// exclusive flock() of the file, so a creator that finds nobody alive initialises the file
// before any other handle can see it. Byte 1 is the named mutex's ownership lock.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string_view>

#include "ipc/result.h"
#include "ipc/runtime_folder.h"

namespace vantra::ipc::detail {

inline constexpr off_t kPresenceByte = 0;
inline constexpr off_t kOwnerByte = 1;

// Closes a descriptor on scope exit unless released.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  ~FdGuard();
  int get() const { return fd_; }
  void reset(int fd);
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

enum class OpenMode { kCreate = 1, kOpenExisting };

struct ObjectFile {
  int fd = -1;  // holds the presence lock; the caller owns it
  bool already_existed = false;
};

// Opens (or for kCreate makes) the object's file without following a link or waiting on a
// FIFO: kOpenExisting refuses anything but a regular file of ours or root's (kUnsafeObject),
// kCreate removes such an object and makes its own file in its place. When nobody holds the
// object, kCreate runs initialise on the file (it returns 0 or an errno) and kOpenExisting
// fails with kNotFound; when someone does, validate checks the file (returns false for
// kWrongFormat). The flock() that orders creating and opening is waited for a bounded time:
// kOpenExisting fails kBusy then, kCreate makes a fresh file in place of the one held.
Result<ObjectFile> OpenObjectFile(const RuntimeFolder& folder, std::string_view name,
                                  ObjectKind kind, OpenMode mode, bool writable,
                                  const std::function<int(int fd)>& initialise,
                                  const std::function<bool(int fd)>& validate);

// True for a file owner this process trusts: itself or root.
bool TrustedOwner(uid_t uid);

// Absolute CLOCK_MONOTONIC deadlines for timeouts in milliseconds (negative, or more than a
// century: none).
class Deadline {
 public:
  explicit Deadline(int64_t timeout_ms);
  bool infinite() const { return end_ns_ < 0; }
  bool passed() const;
  int64_t remaining_ms() const;  // rounded up; -1 when infinite
  int64_t end_ns() const { return end_ns_; }

 private:
  int64_t end_ns_;
};

int64_t MonotonicNowNs();

}  // namespace vantra::ipc::detail
