// Internal: opening the file of a named object safely, and the locks that give named
// objects their lifetime.
//
// Every handle holds a read lock (open-file-description lock) on byte 0 of the object's
// file: an object is alive while anyone holds that byte. Byte 1 is the named mutex's
// ownership lock. Any member of the folder's group may open an object's file and lock it
// as it likes, so nobody waits for a lock on it:
// - A creator makes a new object's file under a private name (mode 0600), initialises it,
//   takes the presence lock and only then links or renames it into place: a file found under
//   an object's name is complete, and alive from the moment it appears.
// - Opening (and a creator finding a live object) looks at the presence byte without
//   taking anything: a read lock there means alive; a write lock, which no handle keeps,
//   that the object is dead (nobody else can hold byte 0 for writing while a handle holds
//   it). The opener then takes its own presence lock and checks that the name still leads
//   to its file.
// - A creator that finds a file of its own under the name, dead or not of its kind, makes
//   the object afresh in that file (emptied first) rather than renaming another over it:
//   a hand that holds the old file then holds the new object, and never an unnamed file of
//   ours that it could grow unseen. While nobody else holds the presence byte, the creator's
//   write lock there keeps openers out until the object is whole; others' read locks do not
//   stop it (an opener meanwhile may find kWrongFormat and try again). Only another's write
//   lock there (no handle keeps one) leaves the file to be emptied and replaced by rename.
// - A file not of ours goes by rename only while the creator holds a write lock on its
//   presence byte (or finds another's there), so no opener joins the old file meanwhile.
//   Creators of one user take turns through a lock file in the folder that only that user
//   may open; creators of different users are not ordered against each other.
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
// FIFO, and without waiting on any lock. kOpenExisting refuses anything but a regular file of
// ours or root's (kUnsafeObject) and fails with kNotFound when nobody holds the object;
// validate checks a live object's file, its size exactly (false: kWrongFormat). kCreate joins
// a live object that validates (already_existed), else makes the object anew, run through
// initialise (0 or an errno, whatever the file held before): in our own file at the name,
// dead or not validating (its holders share the new object), else in a fresh file put in
// place of what is there: nothing, or anything but a regular file of ours (another's
// holders keep theirs).
// kBusy when another creator of this user keeps the creators' lock beyond a bound, or the
// name keeps changing under an opener.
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
