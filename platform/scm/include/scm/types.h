// Values shared by both sides of the service control stand-in: the status record a service
// reports, its states and controls, and the error codes of every call.
//
// The numbers are those of the platform this system was designed for (states, controls,
// accepted-control bits, service type and error codes), because callers log them, store them
// in the status record's exit codes and compare them.
//
// Thread safety: plain values and constants; the error category is safe to use from any thread.
#pragma once

#include <cstdint>
#include <system_error>

namespace vantra::scm {

enum class ServiceState : uint32_t {
  kStopped = 1,
  kStartPending = 2,
  kStopPending = 3,
  kRunning = 4,
};

enum class ServiceControl : uint32_t {
  kStop = 1,
};

// Bits of ServiceStatus::controls_accepted.
inline constexpr uint32_t kAcceptStop = 1;

// ServiceStatus::service_type of a service that runs in a process of its own.
inline constexpr uint32_t kServiceOwnProcess = 16;

// What a service reports about itself.
struct ServiceStatus {
  uint32_t service_type = kServiceOwnProcess;
  ServiceState current_state = ServiceState::kStopped;
  uint32_t controls_accepted = 0;
  uint32_t win32_exit_code = 0;
  uint32_t service_specific_exit_code = 0;
  uint32_t check_point = 0;
  uint32_t wait_hint_ms = 0;
};

// The status as a client reads it, with the service's process (0 when none runs).
struct ServiceStatusProcess : ServiceStatus {
  int32_t process_id = 0;
};

// Failures. Every call returns a std::error_code: zero (no value of this enum) is success.
enum class Error : int32_t {
  kFileNotFound = 2,            // the service's executable is missing
  kPathNotFound = 3,            // no runtime folder can be found or made
  kAccessDenied = 5,            // a file or folder is not ours, is a link, or is unsafe
  kInvalidHandle = 6,           // the call was made on an empty or outdated handle
  kInvalidData = 13,            // a record or status file that cannot be read, a bad status
  kGenFailure = 31,             // any other failure of the operating system
  kInvalidParameter = 87,       // a bad service name, path or argument
  kInvalidServiceControl = 1052,   // the service does not accept this control now
  kServiceRequestTimeout = 1053,   // the service manager did not answer or finish in time
  kServiceDatabaseLocked = 1055,   // the service's lock stayed held by someone else
  kServiceAlreadyRunning = 1056,   // start of a service that is not stopped; second dispatcher
  kServiceDoesNotExist = 1060,     // no service record under this name
  kServiceCannotAcceptCtrl = 1061, // the service is starting or stopping
  kServiceNotActive = 1062,        // a control sent to a stopped service
  kProcessAborted = 1067,          // exit code of a service whose process ended unreported
  kServiceExists = 1073,           // install over an existing record
};

const std::error_category& ScmCategory();
std::error_code make_error_code(Error error);

}  // namespace vantra::scm

template <>
struct std::is_error_code_enum<vantra::scm::Error> : std::true_type {};
