#include "platform/os/safe_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/os/os.h"

namespace vantra::os {
namespace {

const char* KindOf(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "an unknown kind of file";
}

int ErrorForKind(mode_t mode) {
  if (S_ISDIR(mode)) return EISDIR;
  if (S_ISLNK(mode)) return ELOOP;
  return EINVAL;
}

bool OwnerMatches(uid_t uid, FileOwner owner) {
  switch (owner) {
    case FileOwner::kSelf:
      return uid == geteuid();
    case FileOwner::kRoot:
      return uid == 0;
    case FileOwner::kSelfOrRoot:
      return uid == geteuid() || uid == 0;
  }
  return false;
}

SafeFile Failed(int error, std::string reason) {
  SafeFile f;
  f.error = error;
  f.reason = std::move(reason);
  return f;
}

// An open that failed is described by what sits at the path (a FIFO with no reader, a
// directory opened for writing, a link); anything else by the errno text.
SafeFile DescribeOpenFailure(const std::string& path, int err) {
  struct stat st;
  if (err != ENOENT && lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return Failed(ErrorForKind(st.st_mode), KindOf(st.st_mode));
  if (err == ELOOP) return Failed(ELOOP, "a symbolic link");
  return Failed(err, strerror(err));
}

}  // namespace

SafeFile OpenRegularFile(const std::string& path, int flags, FileOwner owner, mode_t create_mode,
                         int64_t max_bytes) {
  int fd = open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, create_mode);
  if (fd < 0) return DescribeOpenFailure(path, errno);
  struct stat st;
  SafeFile result;
  if (fstat(fd, &st) != 0) {
    result = Failed(errno, strerror(errno));
  } else if (!S_ISREG(st.st_mode)) {
    result = Failed(ErrorForKind(st.st_mode), KindOf(st.st_mode));
  } else if (!OwnerMatches(st.st_uid, owner)) {
    result = Failed(EPERM, "owned by uid " + std::to_string(st.st_uid));
  } else if (max_bytes >= 0 && st.st_size > max_bytes) {
    result = Failed(EFBIG, std::to_string(st.st_size) + " bytes, over the limit of " +
                               std::to_string(max_bytes));
  } else {
    int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
      result = Failed(errno, strerror(errno));
    } else {
      result.fd = fd;
      return result;
    }
  }
  close(fd);
  return result;
}

SafeFile OpenOrReplaceRegularFile(const std::string& path, int flags, FileOwner owner,
                                  mode_t create_mode, std::string* replaced) {
  if (replaced != nullptr) replaced->clear();
  // A few rounds: whoever planted the object may plant another between our remove and open.
  constexpr int kRounds = 4;
  SafeFile file;
  for (int round = 0; round < kRounds; ++round) {
    file = OpenRegularFile(path, flags | O_CREAT | (round > 0 ? O_EXCL : 0), owner, create_mode);
    if (file) return file;
    if (round > 0 && file.error == EEXIST) continue;
    struct stat st;
    // In a sticky folder the kernel may refuse even root an O_CREAT open of another user's
    // file (fs.protected_regular): that file is as foreign as one we opened.
    const bool foreign_refused = (file.error == EACCES || file.error == EPERM) &&
                                 lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                                 !OwnerMatches(st.st_uid, owner);
    if (foreign_refused) file = Failed(EPERM, "owned by uid " + std::to_string(st.st_uid));
    if (file.error != ELOOP && file.error != EISDIR && file.error != EINVAL && file.error != EPERM)
      return file;
    if (lstat(path.c_str(), &st) != 0) continue;
    // remove_all never follows links: a planted folder goes with what is in it, nothing else.
    std::error_code ec;
    if (S_ISDIR(st.st_mode)) {
      std::filesystem::remove_all(path, ec);
    } else if (unlink(path.c_str()) != 0) {
      ec.assign(errno, std::generic_category());
    }
    if (ec) return file;
    if (replaced != nullptr) *replaced = file.reason;
  }
  return file;
}

bool LockFor(int fd, LockKind kind, int timeout_ms) {
  const int operation = (kind == LockKind::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  const int64_t end_ns = MonotonicNs() + int64_t{std::max(timeout_ms, 0)} * 1000000;
  // Short waits first: an honest holder keeps a lock for microseconds.
  auto pause = std::chrono::microseconds(100);
  for (;;) {
    if (flock(fd, operation) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    const int64_t left_ns = end_ns - MonotonicNs();
    if (left_ns <= 0) {
      errno = EWOULDBLOCK;
      return false;
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::nanoseconds>(pause, std::chrono::nanoseconds(left_ns)));
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
  }
}

}  // namespace vantra::os
