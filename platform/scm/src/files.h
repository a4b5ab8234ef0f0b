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

std::string FormatStatus(const ServiceStatus& status, pid_t pid);
// false when a field is missing or malformed.
bool ParseStatus(std::string_view text, ServiceStatusProcess* status);
// Reads the status file as written; *present is false (and status untouched) when missing.
std::error_code ReadStatusFile(const std::string& runtime_dir, std::string_view name,
                               ServiceStatusProcess* status, bool* present);

// Resolved executable of a live process; empty when it has ended, is a zombie or unreadable.
std::string ProcessExecutable(pid_t pid);

// An exclusive advisory lock on "<name>.lock" in the runtime folder, held while it lives.
class ServiceLock {
 public:
  ServiceLock(const std::string& runtime_dir, std::string_view name);
  ~ServiceLock();
  ServiceLock(const ServiceLock&) = delete;
  ServiceLock& operator=(const ServiceLock&) = delete;
  const std::error_code& error() const { return error_; }

 private:
  int fd_ = -1;
  std::error_code error_;
};

}  // namespace vantra::scm::detail
