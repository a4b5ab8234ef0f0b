#include "file_update.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/safe_file.h"

namespace vantra::settings::detail {
namespace {

constexpr mode_t kSharedFileMode = 0660;
constexpr mode_t kPrivateFileMode = 0644;

WriteError Fault(WriteError::Kind kind, std::string reason) { return WriteError{kind, std::move(reason)}; }

// The whole file from its start; false when it cannot be read or holds more than
// kMaxFileBytes.
bool ReadFd(int fd, std::string* out) {
  out->clear();
  char chunk[8192];
  for (;;) {
    ssize_t n = pread(fd, chunk, sizeof chunk, static_cast<off_t>(out->size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(chunk, static_cast<size_t>(n));
    if (out->size() > kMaxFileBytes) return false;
  }
}

bool WriteAllAt(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A folder its group may write is shared with that group (a development run's shared
// folder): a file made there is 0660 with the folder's group, so every member may write it.
std::optional<gid_t> SharingGroup(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & S_IWGRP) == 0) return std::nullopt;
  return st.st_gid;
}

WriteError OpenFault(const std::string& path, const os::SafeFile& file) {
  switch (file.error) {
    case ELOOP:
    case EISDIR:
    case EINVAL:
    case EPERM:
      return Fault(WriteError::Kind::kUnsafeFile, path + " is " + file.reason);
    case EFBIG:
      return Fault(WriteError::Kind::kTooLarge, path + " holds " + file.reason);
    case EACCES:
    case EROFS:
    case ENOENT:
      return Fault(WriteError::Kind::kNoAccess, path + ": " + file.reason);
    default:
      return Fault(WriteError::Kind::kFailed, path + ": " + file.reason);
  }
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& path) {
  os::SafeFile file = os::OpenRegularFile(path, O_RDONLY, os::FileOwner::kSelfOrRoot, 0, kMaxFileBytes);
  if (!file) return std::nullopt;
  (void)os::LockFor(file.fd, os::LockKind::kShared, kReadLockTimeoutMs);
  std::string text;
  const bool ok = ReadFd(file.fd, &text);
  close(file.fd);  // releases the lock
  if (!ok) return std::nullopt;
  return text;
}

std::optional<WriteError> UpdateFile(
    const std::string& path, const std::function<std::optional<std::string>(const std::string&)>& change,
    const std::string& refused_reason) {
  const std::optional<gid_t> group = SharingGroup(path);
  // No size limit here: a file grown past it reads as missing for everyone, and the next
  // write starts it afresh, so a member who fills the shared file cannot stop the others' saves.
  os::SafeFile file = os::OpenRegularFile(path, O_RDWR | O_CREAT, os::FileOwner::kSelfOrRoot,
                                          group ? kSharedFileMode : kPrivateFileMode);
  if (!file) return OpenFault(path, file);
  const int fd = file.fd;
  std::optional<WriteError> fault;
  struct stat st {};
  if (fstat(fd, &st) == 0 && group && st.st_uid == geteuid() && (st.st_mode & 07777) != kSharedFileMode) {
    // Our file in a folder shared with the group stays open to the group, whatever the umask.
    (void)!fchown(fd, static_cast<uid_t>(-1), *group);
    (void)!fchmod(fd, kSharedFileMode);
  }
  std::string old_text;
  std::optional<std::string> new_text;
  if (!os::LockFor(fd, os::LockKind::kExclusive, kWriteLockTimeoutMs)) {
    fault = errno == EWOULDBLOCK
                ? Fault(WriteError::Kind::kLocked, path + " stays locked by another process")
                : Fault(WriteError::Kind::kFailed, path + ": " + strerror(errno));
  } else if (!ReadFd(fd, &old_text) && old_text.size() <= kMaxFileBytes) {
    fault = Fault(WriteError::Kind::kFailed, path + ": " + strerror(errno));
  } else if (!(new_text = change(old_text.size() > kMaxFileBytes ? std::string() : old_text))) {
    fault = Fault(WriteError::Kind::kRefused, refused_reason);
  } else if (*new_text != old_text &&
             // No sync under the lock: others wait for it only a bounded time.
             (!WriteAllAt(fd, *new_text) || ftruncate(fd, static_cast<off_t>(new_text->size())) != 0)) {
    fault = Fault(WriteError::Kind::kFailed, path + ": " + strerror(errno));
  }
  close(fd);  // releases the lock
  return fault;
}

std::optional<WriteError> PrepareFile(const std::string& path) {
  std::string replaced;
  os::SafeFile file =
      os::OpenOrReplaceRegularFile(path, O_RDONLY, os::FileOwner::kSelfOrRoot, kSharedFileMode, &replaced);
  if (!file) return OpenFault(path, file);
  struct stat st {};
  struct stat folder {};
  const size_t slash = path.rfind('/');
  const std::string folder_path = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (fstat(file.fd, &st) == 0 && st.st_uid == geteuid() && stat(folder_path.c_str(), &folder) == 0) {
    (void)!fchown(file.fd, static_cast<uid_t>(-1), folder.st_gid);
    (void)!fchmod(file.fd, kSharedFileMode);
  }
  close(file.fd);
  return std::nullopt;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace vantra::settings::detail
