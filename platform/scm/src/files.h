// The files both sides share: the runtime folder, service records, status files and the
// per-service lock.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <system_error>

#include "scm/types.h"

namespace vantra::scm::detail {

// Error of a failed system call, by errno.
std::error_code FromErrno(int err);

// The runtime folder: requested when not empty, else the default one; made 0770 when missing.
std::error_code ResolveRuntimeDir(const std::string& requested, std::string* out);
// The services folder: requested, else $VANTRA_SERVICES_DIR, else runtime_dir.
std::string ResolveServicesDir(const std::string& requested, const std::string& runtime_dir);

bool ValidServiceName(std::string_view name);

std::string RecordPath(const std::string& services_dir, std::string_view name);
std::string StatusPath(const std::string& runtime_dir, std::string_view name);

// The executable a record names. kServiceDoesNotExist when the record is missing.
std::error_code ReadRecord(const std::string& services_dir, std::string_view name,
                           std::string* executable);
// Replaces path with text through a temporary file beside it and a rename.
std::error_code WriteFileAtomically(const std::string& path, const std::string& text,
                                    mode_t mode);

// A status file: the status, the reporting process and that process's start time, which
// tells it apart from a later process given the same id.
std::string FormatStatus(const ServiceStatus& status, pid_t pid, uint64_t start_time);
// false when a field is missing or malformed; a missing start time reads as 0 (unknown).
bool ParseStatus(std::string_view text, ServiceStatusProcess* status, uint64_t* start_time);
// Reads the status file as written; *present is false (and status untouched) when missing.
std::error_code ReadStatusFile(const std::string& runtime_dir, std::string_view name,
                               ServiceStatusProcess* status, uint64_t* start_time,
                               bool* present);

// Resolved executable of a live process; empty when it has ended, is a zombie or unreadable
// (*err, when given, receives errno then).
std::string ProcessExecutable(pid_t pid, int* err = nullptr);
// Start time of a live process in clock ticks after boot; 0 when unknown.
uint64_t ProcessStartTime(pid_t pid);
// Whether pid is the service's process: it runs executable. Another user's process, whose
// executable we may not read, counts when its start time is the reported one.
bool IsServiceProcess(pid_t pid, const std::string& executable, uint64_t start_time);

// Mode of every file made in the runtime and services folders: the group reads and locks
// them, and only their maker writes them (a member could otherwise grow them without bound).
inline constexpr mode_t kFileMode = 0640;

// How long a status report or a start waits for the service's lock before giving up on it.
inline constexpr int kLockTimeoutMs = 2000;

enum class LockSide { kClient = 1, kService };

// An exclusive advisory lock on "<name>.lock" in the runtime folder, held while it lives.
// Waits at most timeout_ms for a holder to let go; error() is kServiceDatabaseLocked then.
// Neither side follows a link or waits on a FIFO at the path; the service replaces whatever
// is not its own regular file there, and a lock file a holder keeps past the wait.
class ServiceLock {
 public:
  ServiceLock(const std::string& runtime_dir, std::string_view name, LockSide side,
              int timeout_ms = kLockTimeoutMs);
  ~ServiceLock();
  ServiceLock(const ServiceLock&) = delete;
  ServiceLock& operator=(const ServiceLock&) = delete;
  const std::error_code& error() const { return error_; }

 private:
  int fd_ = -1;
  std::error_code error_;
};

}  // namespace vantra::scm::detail
