// Server side of the service control stand-in, used by the service process.
//
// RunServiceDispatcher runs the service's main function on a service thread of its own and
// blocks its caller (the dispatcher thread) until that function has returned and the service
// has reported STOPPED (or never registered a control handler). The service main registers a
// control handler and reports its status with SetServiceStatus; every report is written
// atomically, with the process id, to "<name>.status" in the runtime folder (mode 0660), where
// clients (scm/manager.h) read it. A report waits for a client's start to finish writing, but
// at most two seconds: a lock someone else holds never holds up the service. When NOTIFY_SOCKET is set, reaching RUNNING sends "READY=1" and
// reaching STOP_PENDING sends "STOPPING=1" to it.
//
// Stop requests: SIGTERM and SIGINT become the STOP control while the dispatcher runs (a
// client's stop request arrives as SIGTERM). Each signal is one STOP call of the handler, made
// on the dispatcher thread, never inside a signal handler; the handler decides what a STOP
// means in the current state. A stop that arrives before the service has first reported a
// status accepting STOP is held and delivered when it does.
//
// The service name: $VANTRA_SERVICE_NAME (set by a client's start), else the installed
// service whose record names this executable, else the name of the dispatch entry.
//
// Thread safety: one dispatcher per process at a time. RegisterControlHandler and
// SetServiceStatus may be called from any thread while the dispatcher runs; reports are
// serialised. The handler runs on the dispatcher thread, one call at a time, and may call
// SetServiceStatus; it must return promptly, since no other control is delivered meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "scm/types.h"

namespace vantra::scm {

// The service main receives the service name as its only argument.
using ServiceMainFunction = std::function<void(const std::vector<std::string>& args)>;
using ControlHandler = std::function<void(ServiceControl control)>;

struct DispatchEntry {
  std::string name;
  ServiceMainFunction main;
};

// Identifies one registration of a control handler; zero is never a valid handle.
struct StatusHandle {
  uint64_t value = 0;
  explicit operator bool() const { return value != 0; }
};

// Blocks until the service has ended (see above). Fails with kServiceAlreadyRunning when a
// dispatcher already runs in this process, kInvalidParameter for an entry without a main
// function or with an unusable name, kPathNotFound or kAccessDenied when the runtime folder
// cannot be used, kGenFailure when a thread or the signal pipe cannot be made.
std::error_code RunServiceDispatcher(const DispatchEntry& entry);

// Registers the handler of the running service. The name is not compared (the service runs
// in a process of its own). Returns an empty handle when no dispatcher runs or the handler is
// empty; a second registration replaces the first and outdates its handle.
StatusHandle RegisterControlHandler(std::string_view name, ControlHandler handler);

// Reports the service's status. Fails with kInvalidHandle for an empty or outdated handle,
// kInvalidData for a state outside STOPPED..RUNNING, and with the file's failure when the
// status file cannot be written (the status still counts for the dispatcher then).
std::error_code SetServiceStatus(StatusHandle handle, const ServiceStatus& status);

}  // namespace vantra::scm
