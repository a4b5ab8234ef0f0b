/*
 * Talks to the camera service in two ways: short texts and probes over its pipe, and start and
 * stop requests through the service manager. The pipe functions go through Connect and turn
 * failures into numbers with PipeErrorNumber; the control functions open the service, then poll
 * its status between pauses. The options can replace the connection, the output, the pauses and
 * the clock, and an empty one falls back to the real thing. In the control code an error_code that
 * tests true means failure. Apart from the logger, the one state kept between calls is the last
 * refusal told by ServiceRuntimeFolder, under its mutex.
 */
#include "ServiceLink.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <cstdarg>
#include <cstdio>
#include <thread>
#include <vector>

#include "common/logger.h"
#include "platform/os/os.h"

namespace {

using vantra::ipc::PipeConnection;
using vantra::ipc::Result;
using vantra::scm::ServiceState;
using vantra::scm::ServiceStatusProcess;

Result<PipeConnection> Connect(const PipeClientOptions& options, int64_t timeout_ms) {
  if (options.connect) return options.connect(timeout_ms);
  return PipeConnection::Connect(kServicePipeName, timeout_ms);
}

// The diagnostics of service control: printf-style, to the options' printer.
class Printer {
 public:
  // Keeps only a reference, so the options must outlive the printer; the functions below hold it
  // as a local for the length of one call.
  explicit Printer(const ServiceControlOptions& options) : options_(options) {}

  // The format is argument 2 for the attribute because the hidden this is argument 1. A line is
  // cut at 255 characters, the buffer's last byte being the NUL.
  void operator()(const char* format, ...) const __attribute__((format(printf, 2, 3))) {
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (options_.print) {
      options_.print(line);
      return;
    }
    std::fputs(line, stdout);
    std::fflush(stdout);
    // The log gets the line without its trailing newlines, and through "%s", so that a percent
    // sign in the text is not read as a format.
    std::string record(line);
    while (!record.empty() && record.back() == '\n') record.pop_back();
    Logger::GetInstance()->Write("%s", record.c_str());
  }

  void Sleep(int64_t ms) const {
    if (options_.sleep) {
      options_.sleep(ms);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
  }

  int64_t Now() const {
    return options_.now_ms ? options_.now_ms() : vantra::os::MonotonicNs() / 1000000;
  }

 private:
  const ServiceControlOptions& options_;
};

// One tenth of the wait hint, kept between 1 and 10 seconds.
int64_t PollInterval(const ServiceStatusProcess& status) {
  // A hint of 30000 ms gives 3000, a hint of 0 gives 1000 and one of 200000 gives 10000.
  return std::clamp<int64_t>(status.wait_hint_ms / 10, 1000, 10000);
}

// The manager lives only inside this function, so callers use the service handle after the manager
// object is gone. They may use it only when the result is true.
bool OpenCameraService(const ServiceControlOptions& options, const Printer& print, vantra::scm::Service* service) {
  vantra::scm::ServiceManager manager;
  if (const std::error_code error = vantra::scm::ServiceManager::Open(&manager, options.manager)) {
    print("OpenSCManager failed (%d)\n", error.value());
    return false;
  }
  if (const std::error_code error = manager.OpenService(options.service_name, service)) {
    print("OpenService failed (%d)\n", error.value());
    return false;
  }
  return true;
}

}  // namespace

vantra::ipc::RuntimeFolder ServiceRuntimeFolder(const std::string& dir) {
  vantra::ipc::RuntimeFolder folder =
      dir.empty() ? vantra::ipc::RuntimeFolder::Default() : vantra::ipc::RuntimeFolder::At(dir);
  static std::mutex mutex;
  // The last refusal written, shared by all callers. A usable folder clears it, so the same
  // refusal is told again if it comes back: refused, refused, usable, refused writes two messages.
  static std::string told;
  std::lock_guard lock(mutex);
  if (!folder.ok() && folder.refusal() != told) {
    told = folder.refusal();
    Logger::GetInstance()->Write("%s", told.c_str());
    std::fprintf(stderr, "NorvaneQuorviaDaxo: %s\n", told.c_str());
  } else if (folder.ok()) {
    told.clear();
  }
  return folder;
}

// WaitForServicePipe relies on kNotFound becoming kErrorFileNotFound to tell a missing pipe from
// other trouble. Errors without a number of their own give the system's errno, or the enum's value
// when errno is 0.
int PipeErrorNumber(const vantra::ipc::Failure& failure) {
  switch (failure.error) {
    case vantra::ipc::Error::kNotFound:
      return kErrorFileNotFound;
    case vantra::ipc::Error::kBusy:
      return kErrorPipeBusy;
    case vantra::ipc::Error::kUnsafeObject:
      return kErrorAccessDenied;
    default:
      return failure.sys_errno != 0 ? failure.sys_errno : static_cast<int>(failure.error);
  }
}

int SendPipeText(std::string_view text, const PipeClientOptions& options) {
  Logger& log = *Logger::GetInstance();
  // The limit counts UTF-16 units, not UTF-8 bytes: 255 units are sent and 256 are refused, and a
  // character outside the basic plane takes two.
  const std::u16string wide = vantra::os::Utf8ToUtf16(text);
  // A text that does not fit beside its NUL would go out cut: it is not sent at all.
  if (wide.size() >= kMaxPipeMessageChars) {
    log.Write("Message of %d characters is too long to send: \"%s\"", static_cast<int>(wide.size()),
              std::string(text).c_str());
    return -1;
  }
  // The first try does not wait. Only a busy pipe earns the second one; any other failure, from
  // either try, ends at the GLE message below.
  Result<PipeConnection> connection = Connect(options, 0);
  if (!connection && connection.error() == vantra::ipc::Error::kBusy) {
    // One wait for a free instance, opening again as soon as there is one.
    connection = Connect(options, options.busy_wait_ms);
    if (!connection && connection.error() == vantra::ipc::Error::kBusy) {
      log.Write("Could not open pipe: %d second wait timed out.", static_cast<int>(options.busy_wait_ms / 1000));
      return -1;
    }
  }
  if (!connection) {
    log.Write("Could not open pipe. GLE=%d", PipeErrorNumber(connection.failure()));
    return -1;
  }
  const std::vector<uint8_t> bytes = vantra::os::Utf16LeBytes(wide);
  log.Write("Sending %d byte message: \"%s\"", static_cast<int>(bytes.size()), std::string(text).c_str());
  if (const Result<void> written = connection->Write(bytes, options.write_timeout_ms); !written) {
    log.Write("WriteFile to pipe failed. GLE=%d", PipeErrorNumber(written.failure()));
    return -1;
  }
  return 0;
}

// A busy pipe also gives false, with kErrorPipeBusy, as nothing is waited for. *error is left
// alone on success, and the connection closes on return without a message having been sent.
bool ProbeServicePipe(const PipeClientOptions& options, int* error) {
  Result<PipeConnection> connection = Connect(options, 0);
  if (!connection) {
    if (error != nullptr) *error = PipeErrorNumber(connection.failure());
    return false;
  }
  return true;
}

bool WaitForServicePipe(const PipeClientOptions& pipe, const PipeProbeOptions& probe) {
  // The pause doubles before it is used: with the defaults, a lasting error other than a missing
  // pipe waits 200, 400, 800, 1600 and then 2000 ms each time. A missing pipe sets it back to 100.
  int64_t backoff_ms = probe.retry_ms;
  int logged_error = 0;
  for (;;) {
    int error = 0;
    if (ProbeServicePipe(pipe, &error)) return true;
    int64_t pause_ms = probe.retry_ms;
    if (error == kErrorFileNotFound) {
      backoff_ms = probe.retry_ms;
    } else {
      if (error != logged_error) Logger::GetInstance()->Write("Could not open pipe. GLE=%d", error);
      backoff_ms = std::min(backoff_ms * 2, probe.backoff_max_ms);
      pause_ms = backoff_ms;
    }
    // A missing pipe is remembered too, though not logged, so an error that returns after it is
    // logged again.
    logged_error = error;
    // The only way to a false result: without a wait callback the loop ends only when the pipe
    // opens.
    if (probe.wait) {
      if (probe.wait(pause_ms)) return false;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
  }
}

bool StartCameraService(const ServiceControlOptions& options) {
  const Printer print(options);
  vantra::scm::Service service;
  if (!OpenCameraService(options, print, &service)) return false;
  ServiceStatusProcess status;
  if (const std::error_code error = service.QueryStatus(&status)) {
    print("QueryServiceStatusEx failed (%d)\n", error.value());
    return false;
  }
  // Every state but these two is refused here, paused and start pending included, with the same
  // message.
  if (status.current_state != ServiceState::kStopped && status.current_state != ServiceState::kStopPending) {
    print("Cannot start the service because it is already running\n");
    return false;
  }
  int64_t progress_at = print.Now();
  uint32_t check_point = status.check_point;
  while (status.current_state == ServiceState::kStopPending) {
    print.Sleep(PollInterval(status));
    if (const std::error_code error = service.QueryStatus(&status)) {
      print("QueryServiceStatusEx failed (%d)\n", error.value());
      return false;
    }
    if (status.check_point > check_point) {
      progress_at = print.Now();
      check_point = status.check_point;
    } else if (print.Now() - progress_at > status.wait_hint_ms) {
      print("Timeout waiting for service to stop\n");
      return false;
    }
  }
  if (const std::error_code error = service.Start()) {
    print("StartService failed (%d)\n", error.value());
    return false;
  }
  print("Service start pending...\n");
  // The status read before Start describes the earlier run, so it is read afresh.
  if (const std::error_code error = service.QueryStatus(&status)) {
    print("QueryServiceStatusEx failed (%d)\n", error.value());
    return false;
  }
  // Both marks start over: check points of a start may count from a low number again, and compared
  // with the old value they would not show as progress.
  progress_at = print.Now();
  check_point = status.check_point;
  // The time limit runs from the last rise of the check point, not from the start. With a hint of
  // 5000 ms the status is read about every 1000 ms, and the wait ends once more than 5000 ms pass
  // without a rise.
  while (status.current_state == ServiceState::kStartPending) {
    print.Sleep(PollInterval(status));
    if (const std::error_code error = service.QueryStatus(&status)) {
      print("QueryServiceStatusEx failed (%d)\n", error.value());
      break;
    }
    if (status.check_point > check_point) {
      progress_at = print.Now();
      check_point = status.check_point;
    } else if (print.Now() - progress_at > status.wait_hint_ms) {
      // This must stay a break: the test also runs on the reading that ended the pending state, so
      // a service already running with a hint of 0 comes through here and is still recognised
      // below.
      break;
    }
  }
  if (status.current_state == ServiceState::kRunning) {
    print("Service started successfully.\n");
    return true;
  }
  print("Service not started. \n");
  print("  Current State: %d\n", static_cast<int>(status.current_state));
  print("  Exit Code: %d\n", static_cast<int>(status.win32_exit_code));
  print("  Check Point: %d\n", static_cast<int>(status.check_point));
  print("  Wait Hint: %d\n", static_cast<int>(status.wait_hint_ms));
  return false;
}

// The first failure gives up: dependents stopped by then stay stopped and the rest are not asked.
// The 30 s are one allowance for the whole list, not for each service.
bool StopDependentServices(const vantra::scm::Service& service, const ServiceControlOptions& options) {
  const Printer print(options);
  const int64_t started = print.Now();
  std::vector<std::string> dependents;
  if (service.EnumerateDependents(&dependents)) return false;
  vantra::scm::ServiceManager manager;
  if (!dependents.empty() && vantra::scm::ServiceManager::Open(&manager, options.manager)) return false;
  for (const std::string& name : dependents) {
    vantra::scm::Service dependent;
    if (manager.OpenService(name, &dependent)) return false;
    ServiceStatusProcess status;
    if (dependent.Control(vantra::scm::ServiceControl::kStop, &status)) return false;
    for (;;) {
      if (dependent.QueryStatus(&status)) return false;
      if (status.current_state == ServiceState::kStopped) break;
      if (print.Now() - started > 30000) return false;
      // At least 100 ms, so that a hint of 0 does not query without pause.
      print.Sleep(std::max<int64_t>(status.wait_hint_ms, 100));
    }
  }
  return true;
}

void StopCameraService(const ServiceControlOptions& options) {
  const Printer print(options);
  // Counted from before the service is opened, so time spent on dependents is part of the 30 s: if
  // they take 25 s, about 5 s remain for the service itself.
  const int64_t started = print.Now();
  vantra::scm::Service service;
  if (!OpenCameraService(options, print, &service)) return;
  ServiceStatusProcess status;
  if (const std::error_code error = service.QueryStatus(&status)) {
    print("QueryServiceStatusEx failed (%d)\n", error.value());
    return;
  }
  if (status.current_state == ServiceState::kStopped) {
    print("Service is already stopped.\n");
    return;
  }
  // A stop already under way is only waited for and no second request is sent if it completes.
  // Should the service leave this state without stopping, control goes on to the request below.
  while (status.current_state == ServiceState::kStopPending) {
    print("Service stop pending...\n");
    print.Sleep(PollInterval(status));
    if (const std::error_code error = service.QueryStatus(&status)) {
      print("QueryServiceStatusEx failed (%d)\n", error.value());
      return;
    }
    if (status.current_state == ServiceState::kStopped) {
      print("Service stopped successfully.\n");
      return;
    }
    if (print.Now() - started > 30000) {
      print("Service stop timed out.\n");
      return;
    }
  }
  // The result is not used: the service is asked to stop either way, and a refusal is printed as a
  // ControlService failure.
  StopDependentServices(service, options);
  if (const std::error_code error = service.Control(vantra::scm::ServiceControl::kStop, &status)) {
    print("ControlService failed (%d)\n", error.value());
    return;
  }
  // Control has filled status, so a service that stopped at once skips the loop without a pause.
  while (status.current_state != ServiceState::kStopped) {
    // A wait hint of 0 would query without pause for 30 s.
    print.Sleep(std::max<int64_t>(status.wait_hint_ms, 100));
    if (const std::error_code error = service.QueryStatus(&status)) {
      print("QueryServiceStatusEx failed (%d)\n", error.value());
      return;
    }
    // Tested before the clock, so a stop seen on this reading counts as success even after 30 s.
    if (status.current_state == ServiceState::kStopped) break;
    if (print.Now() - started > 30000) {
      print("Wait timed out\n");
      return;
    }
  }
  print("Service stopped successfully\n");
}
