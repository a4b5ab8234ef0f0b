// Opening and locking files in folders that other users share: nothing at the path may
// block, redirect or outgrow the caller. An open never follows a symbolic link at the last
// step and never waits on a FIFO or device; the object found must be a regular file of the
// expected owner and size. Every lock is tried for a bounded time only, so a holder that
// keeps a lock for good cannot hang the caller.
//
// Thread safety: every function here may be called from any thread at the same time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace vantra::os {

enum class FileOwner { kSelf = 1, kRoot, kSelfOrRoot };

struct SafeFile {
  int fd = -1;         // the caller closes it
  int error = 0;       // errno-style reason when fd < 0
  std::string reason;  // short text for the log: "a FIFO", "a symbolic link",
                       // "owned by uid 1001", "2097152 bytes, over the limit of 1048576"
  explicit operator bool() const { return fd >= 0; }
};

// open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, create_mode), then fstat: a regular
// file of the expected owner and at most max_bytes long (negative: no limit), else the fd is
// closed and the failure described. O_NONBLOCK is cleared again on success.
// Errors: ELOOP a symbolic link, EISDIR a directory, EINVAL another kind of object (FIFO,
// socket, device), EPERM the wrong owner, EFBIG over max_bytes, else the open's errno.
SafeFile OpenRegularFile(const std::string& path, int flags, FileOwner owner,
                         mode_t create_mode = 0, int64_t max_bytes = -1);

// For a file the caller alone makes (a service's records, sections, status files): as
// OpenRegularFile with O_CREAT, but whatever sits at the path that is not a regular file of
// the expected owner (a FIFO, a link, a folder, another user's file) is removed and a fresh
// file made in its place. *replaced, when given, receives what was removed (empty when
// nothing was). Fails as OpenRegularFile does when the folder does not let us remove it.
SafeFile OpenOrReplaceRegularFile(const std::string& path, int flags, FileOwner owner,
                                  mode_t create_mode, std::string* replaced = nullptr);

enum class LockKind { kShared = 1, kExclusive };

// flock(fd, kind | LOCK_NB) retried until timeout_ms has passed; false with errno
// EWOULDBLOCK when the lock did not come, or the flock error.
bool LockFor(int fd, LockKind kind, int timeout_ms);

}  // namespace vantra::os
