/*
 * Reads and writes a service's record, status and lock files, and decides whether a process id
 * still belongs to the service. Reading goes through ReadSmallFile, which limits size and owner,
 * and then through strict parsing, so a damaged file gives an error and not partial values.
 * Writing goes through a temporary file and a rename, so a reader sees the old text or the new
 * one. FormatStatus and ParseStatus are two ends of one format and have to change together.
 * ServiceLock is a flock on a separate file, held for as long as the object lives.
 */
#include "files.h"

#include "ipc/runtime_folder.h"
#include "platform/os/safe_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>

namespace vantra::scm::detail {
namespace {

constexpr size_t kMaxNameBytes = 256;
constexpr size_t kMaxFileBytes = 8192;

// An unset variable and an empty one read the same.
std::string Env(const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? value : "";
}

// Reads a small regular file without following a link or waiting on a FIFO; owner, when
// given, is whom it must belong to (files of the kernel's /proc belong to whoever runs).
std::error_code ReadSmallFile(const std::string& path, std::string* text, struct stat* st,
                              std::optional<os::FileOwner> owner) {
  os::SafeFile file = os::OpenRegularFile(path, O_RDONLY, owner.value_or(os::FileOwner::kSelf),
                                          0, owner ? static_cast<int64_t>(kMaxFileBytes) : -1);
  // Without a required owner, the first attempt still asks for our own file; EPERM then leads to a
  // plain open that keeps the refusal of links and the non-blocking mode.
  if (!owner && !file && file.error == EPERM) {
    // Any owner will do: the open itself succeeded and the object is a regular file.
    file.fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file.fd < 0) file.error = errno;
  }
  if (!file) {
    if (file.error == ENOENT || file.error == ENOTDIR) return Error::kFileNotFound;
    if (file.error == EFBIG) return Error::kInvalidData;
    if (file.error == EACCES || file.error == EPERM || file.error == ELOOP || file.error == EISDIR ||
        file.error == EINVAL) {
      return Error::kAccessDenied;
    }
    return FromErrno(file.error);
  }
  const int fd = file.fd;
  std::error_code result;
  if (fstat(fd, st) != 0) {
    result = FromErrno(errno);
  } else {
    text->clear();
    char chunk[1024];
    for (;;) {
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result = FromErrno(errno);
        break;
      }
      if (n == 0) break;
      text->append(chunk, static_cast<size_t>(n));
      // Checked after each chunk, whatever size the file claimed, so the text in memory stays at
      // or below 8192 + 1024 = 9216 bytes.
      if (text->size() > kMaxFileBytes) {
        result = Error::kInvalidData;
        break;
      }
    }
  }
  close(fd);
  return result;
}

// Files in the runtime folder belong to its group (group "vantra" on an installed system),
// as the named objects beside them do, whoever makes them.
void TakeFolderGroup(int fd, const std::string& path) {
  const size_t slash = path.rfind('/');
  struct stat folder {};
  struct stat file {};
  // A path without a slash names no folder to copy the group from and is left alone. The change is
  // an attempt only: a caller who may not give the file that group carries on with the old one.
  if (slash == std::string::npos || stat(path.substr(0, slash + 1).c_str(), &folder) != 0 ||
      fstat(fd, &file) != 0 || file.st_gid == folder.st_gid) {
    return;
  }
  (void)!fchown(fd, static_cast<uid_t>(-1), folder.st_gid);
}

// The whole text must be a number that fits T: for uint32_t, "", "-1", " 7" and "4294967296" all
// fail. "12x" fails too but leaves 12 in *value, so callers must drop the value on false.
template <typename T>
bool ParseNumber(std::string_view text, T* value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::error_code FromErrno(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
    // Opening with O_NOFOLLOW reports a link as ELOOP, hence access denied.
    case ELOOP:
      return Error::kAccessDenied;
    case ENOENT:
    case ENOTDIR:
      return Error::kFileNotFound;
    default:
      return Error::kGenFailure;
  }
}

std::error_code ResolveRuntimeDir(const std::string& requested, std::string* out) {
  const ipc::RuntimeFolder folder = requested.empty() ? ipc::RuntimeFolder::Default() : ipc::RuntimeFolder::At(requested);
  if (!folder.ok()) {
    const ipc::Failure failure = folder.failure();
    if (failure.error == ipc::Error::kUnsafeObject) return Error::kAccessDenied;
    // ENOENT is caught here because FromErrno would turn it into kFileNotFound, which callers read
    // as a missing executable.
    return failure.sys_errno == 0 || failure.sys_errno == ENOENT ? std::error_code(Error::kPathNotFound)
                                                                  : FromErrno(failure.sys_errno);
  }
  *out = folder.path();
  return {};
}

// Only picks a path; whether the folder exists shows when something in it is opened.
std::string ResolveServicesDir(const std::string& requested, const std::string& runtime_dir) {
  if (!requested.empty()) return requested;
  std::string dir = Env("VANTRA_SERVICES_DIR");
  return dir.empty() ? runtime_dir : dir;
}

// Names become file names, so '/' must not lead out of the folder, and the ban on a leading '.'
// also covers "..". Blanks are allowed.
bool ValidServiceName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes || name[0] == '.') return false;
  for (char c : name) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and wrongly compare below
    // 0x20.
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

// Joins the parts unchecked, as StatusPath does, so the name must have passed ValidServiceName.
std::string RecordPath(const std::string& services_dir, std::string_view name) {
  return services_dir + "/" + std::string(name) + ".service";
}

std::string StatusPath(const std::string& runtime_dir, std::string_view name) {
  return runtime_dir + "/" + std::string(name) + ".status";
}

std::error_code ReadRecord(const std::string& services_dir, std::string_view name,
                           std::string* executable) {
  std::string text;
  struct stat st {};
  // The record decides what every client runs: only its owner (or root) may have written it.
  std::error_code ec =
      ReadSmallFile(RecordPath(services_dir, name), &text, &st, os::FileOwner::kSelfOrRoot);
  // To the callers a missing record means that no such service is installed.
  if (ec == Error::kFileNotFound) return Error::kServiceDoesNotExist;
  if (ec) return ec;
  // When anyone may write the file, its owner no longer tells who wrote the path.
  if ((st.st_mode & S_IWOTH) != 0) return Error::kAccessDenied;
  constexpr std::string_view kKey = "executable=";
  // back() is valid here, since a text that starts with the key is not empty.
  if (text.rfind(kKey, 0) != 0 || text.back() != '\n') return Error::kInvalidData;
  // For "executable=/usr/bin/x" and a newline, 22 bytes in all, the key takes 11 and the newline
  // 1, leaving the 10 bytes of the path. A further newline inside it means extra lines and is
  // refused below.
  std::string path = text.substr(kKey.size(), text.size() - kKey.size() - 1);
  if (path.empty() || path[0] != '/' || path.find('\n') != std::string::npos) {
    return Error::kInvalidData;
  }
  *executable = path;
  return {};
}

std::error_code WriteFileAtomically(const std::string& path, const std::string& text,
                                    mode_t mode) {
  // The temporary file sits beside the target because rename() cannot cross file systems.
  std::string temp = path + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return FromErrno(errno);
  std::error_code result;
  size_t done = 0;
  while (done < text.size() && !result) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      result = FromErrno(errno);
    } else {
      done += static_cast<size_t>(n);
    }
  }
  // The group is changed while the file still has mkostemp's 0600; with the mode set first, the
  // old group would briefly get whatever group access the mode grants.
  if (!result) TakeFolderGroup(fd, path);
  if (!result && fchmod(fd, mode) != 0) result = FromErrno(errno);
  // close() can report a delayed write error, and then the old file must stay.
  if (close(fd) != 0 && !result) result = FromErrno(errno);
  // rename() replaces a link, FIFO or another user's file at the path; a folder goes first.
  if (!result && rename(temp.c_str(), path.c_str()) != 0) {
    std::error_code ec;
    // rename() cannot put a file over a folder, so the folder and its contents are removed and the
    // rename is tried once more.
    if ((errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST) &&
        std::filesystem::remove_all(path, ec) != static_cast<std::uintmax_t>(-1) && !ec &&
        rename(temp.c_str(), path.c_str()) == 0) {
      result.clear();
    } else {
      result = FromErrno(errno);
    }
  }
  if (result) unlink(temp.c_str());
  return result;
}

// Even with every number at its longest the text stays below 250 characters, so the buffer does
// not cut it. Check that again when adding a field.
std::string FormatStatus(const ServiceStatus& status, pid_t pid, uint64_t start_time) {
  char text[512];
  std::snprintf(text, sizeof text,
                "pid=%d\nstart_time=%llu\nservice_type=%u\ncurrent_state=%u\ncontrols_accepted=%u\n"
                "win32_exit_code=%u\nservice_specific_exit_code=%u\ncheck_point=%u\n"
                "wait_hint_ms=%u\n",
                static_cast<int>(pid), static_cast<unsigned long long>(start_time),
                status.service_type,
                static_cast<unsigned>(status.current_state), status.controls_accepted,
                status.win32_exit_code, status.service_specific_exit_code, status.check_point,
                status.wait_hint_ms);
  return text;
}

// Each key in the table must appear exactly once, and every line must end in a newline. Unknown
// keys are skipped, so a newer writer may add some. The outputs are set only on success.
bool ParseStatus(std::string_view text, ServiceStatusProcess* status, uint64_t* start_time) {
  ServiceStatusProcess parsed;
  uint64_t started = 0;
  uint32_t pid = 0;
  uint32_t state = 0;
  struct Field {
    std::string_view key;
    uint32_t* value;
    bool seen;
  } fields[] = {
      {"pid", &pid, false},
      {"service_type", &parsed.service_type, false},
      {"current_state", &state, false},
      {"controls_accepted", &parsed.controls_accepted, false},
      {"win32_exit_code", &parsed.win32_exit_code, false},
      {"service_specific_exit_code", &parsed.service_specific_exit_code, false},
      {"check_point", &parsed.check_point, false},
      {"wait_hint_ms", &parsed.wait_hint_ms, false},
  };
  while (!text.empty()) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) return false;
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view value = line.substr(eq + 1);
    // Kept out of the table because it is 64 bits wide and optional; without it the value stays 0,
    // which IsServiceProcess takes as unknown.
    if (line.substr(0, eq) == "start_time" && !ParseNumber(value, &started)) return false;
    for (Field& field : fields) {
      if (field.key != line.substr(0, eq)) continue;
      if (field.seen || !ParseNumber(value, field.value)) return false;
      field.seen = true;
    }
  }
  for (const Field& field : fields) {
    if (!field.seen) return false;
  }
  // The upper limit keeps the cast to int32_t below from turning the id negative.
  if (pid == 0 || pid > static_cast<uint32_t>(INT32_MAX)) return false;
  // Only 1 to 4 name a state, so the range is checked before the cast to the enum.
  if (state < static_cast<uint32_t>(ServiceState::kStopped) ||
      state > static_cast<uint32_t>(ServiceState::kRunning)) {
    return false;
  }
  parsed.process_id = static_cast<int32_t>(pid);
  parsed.current_state = static_cast<ServiceState>(state);
  *status = parsed;
  *start_time = started;
  return true;
}

// A missing file is a success with *present false and the outputs untouched, so callers must look
// at *present before using the status.
std::error_code ReadStatusFile(const std::string& runtime_dir, std::string_view name,
                               ServiceStatusProcess* status, uint64_t* start_time,
                               bool* present) {
  std::string text;
  struct stat st {};
  std::error_code ec =
      ReadSmallFile(StatusPath(runtime_dir, name), &text, &st, os::FileOwner::kSelfOrRoot);
  *present = ec != Error::kFileNotFound;
  if (!*present) return {};
  if (ec) return ec;
  return ParseStatus(text, status, start_time) ? std::error_code() : Error::kInvalidData;
}

// Returns an empty string on failure; *err has meaning only then, as it holds ESRCH even after a
// success.
std::string ProcessExecutable(pid_t pid, int* err) {
  if (err != nullptr) *err = ESRCH;
  if (pid <= 0) return "";
  char link[64];
  std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(pid));
  char target[PATH_MAX];
  // readlink() adds no ending zero, so the string is built from the returned length.
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) {
    if (err != nullptr) *err = n < 0 ? errno : ENOENT;
    return "";
  }
  return std::string(target, static_cast<size_t>(n));
}

// Returns 0 for any failure, so callers must not treat 0 as a real start time.
uint64_t ProcessStartTime(pid_t pid) {
  if (pid <= 0) return 0;
  std::string text;
  struct stat st {};
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  if (ReadSmallFile(path, &text, &st, std::nullopt)) return 0;
  // The command name in parentheses may hold blanks; the fields after it are plain numbers.
  size_t close_paren = text.rfind(')');
  if (close_paren == std::string::npos) return 0;
  std::string_view rest = std::string_view(text).substr(close_paren + 1);
  // After the name: state (field 3) ... start time (field 22).
  for (int field = 3; field < 22; ++field) {
    size_t blank = rest.find(' ', 1);
    if (blank == std::string_view::npos) return 0;
    rest.remove_prefix(blank);
  }
  rest.remove_prefix(1);
  uint64_t start_time = 0;
  if (!ParseNumber(rest.substr(0, rest.find(' ')), &start_time)) return 0;
  return start_time;
}

// A readable executable path decides alone. The start time serves only when reading the path is
// refused.
bool IsServiceProcess(pid_t pid, const std::string& executable, uint64_t start_time) {
  int err = 0;
  std::string actual = ProcessExecutable(pid, &err);
  if (!actual.empty()) return actual == executable;
  // Without the test for 0, an unknown recorded time would equal the 0 that ProcessStartTime
  // returns on failure.
  return (err == EACCES || err == EPERM) && start_time != 0 &&
         ProcessStartTime(pid) == start_time;
}

// Ends either with fd_ open and the lock held or with error() set; callers must check which.
ServiceLock::ServiceLock(const std::string& runtime_dir, std::string_view name, LockSide side,
                         int timeout_ms) {
  const std::string path = runtime_dir + "/" + std::string(name) + ".lock";
  // Read-only is enough for flock, and lets a client lock a file the service (root) made. The
  // service makes the file its own: whatever else sits at the path goes.
  for (int round = 0; round < 2 && fd_ < 0 && !error_; ++round) {
    os::SafeFile file =
        side == LockSide::kService
            ? os::OpenOrReplaceRegularFile(path, O_RDONLY, os::FileOwner::kSelfOrRoot, kFileMode)
            : os::OpenRegularFile(path, O_RDONLY | O_CREAT, os::FileOwner::kSelfOrRoot, kFileMode);
    if (!file) {
      // EISDIR and EINVAL mean something other than a regular file is at the path; FromErrno would
      // report them as a general failure.
      error_ = file.error == EPERM || file.error == EISDIR || file.error == EINVAL
                   ? std::error_code(Error::kAccessDenied)
                   : FromErrno(file.error);
      break;
    }
    fd_ = file.fd;
    struct stat st {};
    // Only the file's owner (or root) may change its mode, so a client leaves a lock file made by
    // root as it is.
    if (fstat(fd_, &st) == 0 && st.st_uid == geteuid()) {
      TakeFolderGroup(fd_, path);
      // A lock file left open to others lets anyone hold up the service's reports, and one the
      // group may write lets a member grow it.
      if ((st.st_mode & 07777) != kFileMode) (void)fchmod(fd_, kFileMode);
    }
    // Whoever else holds the lock, a report or a start waits for it only so long.
    if (os::LockFor(fd_, os::LockKind::kExclusive, timeout_ms)) return;
    error_ = errno == EWOULDBLOCK ? std::error_code(Error::kServiceDatabaseLocked) : FromErrno(errno);
    close(fd_);
    fd_ = -1;
    // The service does not wait on a stuck holder twice: later reports lock a new file. A
    // client starting it at this moment may slip past the lock; its start then finds the
    // service running.
    struct stat named {};
    // Device and inode are compared so that only the file waited on is unlinked, not one another
    // process has put there since.
    if (side == LockSide::kService && error_ == Error::kServiceDatabaseLocked && round == 0 &&
        lstat(path.c_str(), &named) == 0 && named.st_ino == st.st_ino && named.st_dev == st.st_dev &&
        unlink(path.c_str()) == 0) {
      // With the error cleared and fd_ back at -1, the loop condition allows the second round.
      error_.clear();
    }
  }
}

// Closing the descriptor releases the flock. The file stays: removing it here could leave two
// processes holding locks on different files.
ServiceLock::~ServiceLock() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace vantra::scm::detail
