// The desktop application's link to the camera service: the client side of the command
// pipe, and the service-control routines that start and stop the service. The threads that
// wait for the pipe, listen to the capture events and keep the service running belong to
// the main page (MainWnd.h); they use what is here.
//
// Pipe messages are UTF-16LE texts with their NUL, one message per connection; the answer is
// never read. A text of kMaxPipeMessageChars UTF-16 characters or more is refused: it cannot
// be sent whole.
//
// Service control prints its diagnostics to standard output (and the run log).
//
// Threading: every function may run on any thread at the same time; each call uses its own
// connection or service handles and shares nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ipc/pipe.h"
#include "ipc/runtime_folder.h"
#include "scm/manager.h"

inline constexpr char kServicePipeName[] = "\\\\.\\pipe\\vantrapipe";
inline constexpr char kCameraServiceName[] = "NorvaneQuorviaDaxoService";
inline constexpr size_t kMaxPipeMessageChars = 256;

// Error numbers the pipe client logs, as the original platform numbers them.
inline constexpr int kErrorFileNotFound = 2;
inline constexpr int kErrorAccessDenied = 5;
inline constexpr int kErrorPipeBusy = 231;
int PipeErrorNumber(const vantra::ipc::Failure& failure);

// The runtime folder of the service's objects: dir, or the default one when dir is empty. A
// folder refused for its mode or owner is written to the run log and standard error (the
// folder, its mode and owner, and what it needs), once for each refusal.
vantra::ipc::RuntimeFolder ServiceRuntimeFolder(const std::string& dir);

struct PipeClientOptions {
  // Opens the pipe; timeout_ms 0 tries once, more waits that long for a free instance.
  // Empty: the service's pipe in the default runtime folder.
  std::function<vantra::ipc::Result<vantra::ipc::PipeConnection>(int64_t timeout_ms)> connect;
  int64_t busy_wait_ms = 2000;   // the one wait for a free instance of a busy pipe
  int64_t write_timeout_ms = 2000;
};

// Sends text (UTF-8) as one message: 0 when the whole message was written, -1 otherwise.
int SendPipeText(std::string_view text, const PipeClientOptions& options = {});

// Opens the service's pipe once and closes it again: whether it exists now. *error gets the
// failure's number (PipeErrorNumber) when it does not.
bool ProbeServicePipe(const PipeClientOptions& options, int* error);

struct PipeProbeOptions {
  int64_t retry_ms = 100;          // while the pipe does not exist
  int64_t backoff_max_ms = 2000;   // after other errors the pause doubles up to this
  // Pauses ms; true when the probe is to stop. Empty: sleeps.
  std::function<bool(int64_t ms)> wait;
};

// Waits until the service's pipe exists: true once it was opened, false when told to stop.
// A missing pipe is tried again every retry_ms; any other error is logged once per change and
// tried again after a pause that doubles up to backoff_max_ms, so no error makes it spin.
bool WaitForServicePipe(const PipeClientOptions& pipe, const PipeProbeOptions& probe);

struct ServiceControlOptions {
  vantra::scm::ManagerOptions manager;
  std::string service_name = kCameraServiceName;
  // Prints one diagnostic line; empty: standard output and the run log.
  std::function<void(const std::string& line)> print;
  // Waits; empty: sleeps.
  std::function<void(int64_t ms)> sleep;
  // Milliseconds of a monotonic clock; empty: the system's.
  std::function<int64_t()> now_ms;
};

// Starts the service when it is stopped: true only when this call started it and it reached
// RUNNING.
bool StartCameraService(const ServiceControlOptions& options = {});
// Stops the service's active dependents, then the service, within 30 s.
void StopCameraService(const ServiceControlOptions& options = {});
// Stops the active services that depend on the service; true when all stopped.
bool StopDependentServices(const vantra::scm::Service& service, const ServiceControlOptions& options = {});
