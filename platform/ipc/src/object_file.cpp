#include "object_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/os/safe_file.h"

namespace vantra::ipc::detail {
namespace {

// The flock() that serialises creating and opening is held for microseconds; a holder that
// keeps it longer is treated as hostile or stuck.
constexpr int kGuardTimeoutMs = 1000;
constexpr int64_t kLongestTimeoutMs = int64_t{1} << 42;  // about 139 years

// True when some other handle holds the presence byte.
Result<bool> Alive(int fd) {
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = kPresenceByte;
  probe.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return Failure{Error::kSystem, errno};
  return probe.l_type != F_UNLCK;
}

int HoldPresence(int fd) {
  struct flock hold = {};
  hold.l_type = F_RDLCK;
  hold.l_whence = SEEK_SET;
  hold.l_start = kPresenceByte;
  hold.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &hold) == 0 ? 0 : errno;
}

// A file we are about to fill gets the folder's sharing rights whatever the umask was.
void ShareWithGroup(int fd, const struct stat& st, const RuntimeFolder& folder) {
  if (st.st_uid != geteuid()) return;
  fchmod(fd, 0660);
  if (st.st_gid != folder.group()) (void)!fchown(fd, static_cast<uid_t>(-1), folder.group());
}

}  // namespace

FdGuard::~FdGuard() {
  if (fd_ >= 0) close(fd_);
}

void FdGuard::reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

bool TrustedOwner(uid_t uid) { return uid == geteuid() || uid == 0; }

int64_t MonotonicNowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Longer timeouts would overflow the nanosecond arithmetic; such a wait never ends.
Deadline::Deadline(int64_t timeout_ms)
    : end_ns_(timeout_ms < 0 || timeout_ms > kLongestTimeoutMs
                  ? -1
                  : MonotonicNowNs() + timeout_ms * 1000000) {}

bool Deadline::passed() const { return end_ns_ >= 0 && MonotonicNowNs() >= end_ns_; }

int64_t Deadline::remaining_ms() const {
  if (end_ns_ < 0) return -1;
  int64_t left = end_ns_ - MonotonicNowNs();
  return left <= 0 ? 0 : (left + 999999) / 1000000;
}

Result<ObjectFile> OpenObjectFile(const RuntimeFolder& folder, std::string_view name,
                                  ObjectKind kind, OpenMode mode, bool writable,
                                  const std::function<int(int fd)>& initialise,
                                  const std::function<bool(int fd)>& validate) {
  Result<std::string> path = folder.ObjectPath(name, kind);
  if (!path) return path.failure();

  // Neither a link nor a FIFO or device planted at the path is followed or waited on; what a
  // creator finds there that is not a regular file of ours or root's it replaces.
  const int flags = writable ? O_RDWR : O_RDONLY;
  FdGuard fd(-1);
  struct stat st;
  for (int attempt = 0;; ++attempt) {
    os::SafeFile file = mode == OpenMode::kCreate
                            ? os::OpenOrReplaceRegularFile(*path, flags, os::FileOwner::kSelfOrRoot, 0660)
                            : os::OpenRegularFile(*path, flags, os::FileOwner::kSelfOrRoot);
    if (!file) {
      switch (file.error) {
        case ENOENT: return Failure{Error::kNotFound, file.error};
        case ELOOP: case EISDIR: case EINVAL: case EPERM: return Failure{Error::kUnsafeObject, file.error};
        default: return Failure{Error::kSystem, file.error};
      }
    }
    fd.reset(file.fd);
    if (fstat(fd.get(), &st) != 0) return Failure{Error::kSystem, errno};
    if (os::LockFor(fd.get(), os::LockKind::kExclusive, kGuardTimeoutMs)) break;
    if (errno != EWOULDBLOCK) return Failure{Error::kSystem, errno};
    // A creator that finds the file locked for longer than anyone honest holds it makes a file
    // of its own in its place; whoever holds the old one keeps it to themselves.
    struct stat named;
    if (mode != OpenMode::kCreate || attempt > 0 || lstat(path->c_str(), &named) != 0 ||
        named.st_ino != st.st_ino || named.st_dev != st.st_dev || unlink(path->c_str()) != 0) {
      return Failure{Error::kBusy, EWOULDBLOCK};
    }
  }
  Result<ObjectFile> result = Failure{Error::kSystem, 0};
  Result<bool> alive = Alive(fd.get());
  if (!alive) {
    result = alive.failure();
  } else if (!*alive && mode == OpenMode::kOpenExisting) {
    result = Failure{Error::kNotFound, 0};
  } else if (!*alive) {
    ShareWithGroup(fd.get(), st, folder);
    int err = initialise(fd.get());
    result = err == 0 ? Result<ObjectFile>(ObjectFile{-1, false}) : Failure{Error::kSystem, err};
  } else if (!validate(fd.get())) {
    result = Failure{Error::kWrongFormat, 0};
  } else {
    result = ObjectFile{-1, true};
  }
  if (result) {
    int err = HoldPresence(fd.get());
    if (err != 0) result = Failure{Error::kSystem, err};
  }
  flock(fd.get(), LOCK_UN);
  if (result) result->fd = fd.release();
  return result;
}

}  // namespace vantra::ipc::detail
