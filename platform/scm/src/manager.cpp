/*
 * Finds, installs, removes, starts, stops and queries services for a client. ServiceManager
 * resolves its two folders in Open and copies them into the Service it hands out. A Service then
 * works one of two ways, fixed when it was opened: over systemd when a loaded unit was found, else
 * through a record file, a status file and signals. Start holds the service's lock from its status
 * check until START_PENDING is written, and Control decides from the status that QueryStatus
 * returns. No run state stays in memory between calls, so queries, starts and stops read it anew.
 */
#include "scm/manager.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "files.h"
#include "systemd.h"

extern char** environ;

namespace vantra::scm {
namespace {

// Wait hint of the START_PENDING status a start reports before the service reports its own.
constexpr uint32_t kStartWaitHintMs = 2000;

// What the service's child process gets, prepared before fork: after it only async-signal-safe
// calls are allowed.
struct Launch {
  // Owns the text that envp points into, so it must not change once envp is filled.
  std::vector<std::string> env_storage;
  // Points into the caller's executable string, which has to outlive the launch.
  std::vector<char*> argv;
  std::vector<char*> envp;
};

// Builds the child's environment from ours, with an override taking the place of an inherited
// variable of the same name.
void PrepareLaunch(const std::string& executable, const std::vector<std::string>& overrides,
                   Launch* launch) {
  // The key keeps its "=", so "PATH=/bin" gives "PATH=" and cannot match "PATHS=/x". An entry
  // without "=" gives an empty key (npos + 1 is 0), which equals no override that has one.
  auto key = [](std::string_view entry) { return entry.substr(0, entry.find('=') + 1); };
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    bool replaced = false;
    for (const std::string& o : overrides) replaced = replaced || key(text) == key(o);
    if (!replaced) launch->env_storage.emplace_back(text);
  }
  for (const std::string& o : overrides) launch->env_storage.push_back(o);
  // Pointers are taken only after the last push_back: a growing vector moves its strings, and
  // short ones keep their characters inside the object.
  for (std::string& e : launch->env_storage) launch->envp.push_back(e.data());
  launch->envp.push_back(nullptr);
  launch->argv = {const_cast<char*>(executable.c_str()), nullptr};
}

// Runs between fork and exec, so it makes plain system calls and allocates nothing. The report
// descriptor is first copied to 3 or above, because 0 to 2 are about to be overwritten.
[[noreturn]] void ExecGrandchild(const std::string& executable, const Launch& launch,
                                 int report_fd) {
  // The exec failure report goes to fd 3; everything else the parent had open is closed.
  int report = fcntl(report_fd, F_DUPFD_CLOEXEC, 3);
  // Opened without close-on-exec: if it lands on 0, 1 or 2, the dup2 onto itself changes nothing,
  // and the flag would close that descriptor at exec.
  int null_fd = open("/dev/null", O_RDWR);
  if (report < 0 || null_fd < 0) _exit(127);
  for (int fd = 0; fd < 3; ++fd) dup2(null_fd, fd);
  // dup3 fails when both descriptors are equal, hence the test. It also sets close-on-exec again,
  // which dup2 would drop; the parent learns of a successful exec by this descriptor closing.
  if (report != 3 && dup3(report, 3, O_CLOEXEC) < 0) _exit(127);
  close_range(4, ~0U, 0);

  // A blocked signal mask and ignored signals survive execve. Without this reset, a client that
  // blocks SIGTERM would start a service that Control could not stop.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD, SIGQUIT}) {
    sigaction(sig, &standard, nullptr);
  }
  // Leaves the client's working folder, so that a long-running service does not keep its file
  // system busy.
  if (chdir("/") != 0) _exit(127);
  execve(executable.c_str(), launch.argv.data(), launch.envp.data());
  // Reached only when execve failed; errno goes to the parent as one int.
  int err = errno;
  ssize_t ignored = write(3, &err, sizeof err);
  (void)ignored;
  _exit(127);
}

// Reads until size bytes have come, the other end closes or an error occurs. The result is the
// count read, so callers compare it with size to tell a whole value from none.
ssize_t ReadFull(int fd, void* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = read(fd, static_cast<char*>(buffer) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// Runs executable in a session of its own, detached from us (double fork: it is not our
// child). Returns once it has been executed, with its process id.
std::error_code SpawnDetached(const std::string& executable, const Launch& launch, pid_t* out) {
  // The first pipe brings back the grandchild's process id, the second the errno of a failed exec.
  int pid_pipe[2];
  int exec_pipe[2];
  if (pipe2(pid_pipe, O_CLOEXEC) != 0) return Error::kGenFailure;
  if (pipe2(exec_pipe, O_CLOEXEC) != 0) {
    close(pid_pipe[0]);
    close(pid_pipe[1]);
    return Error::kGenFailure;
  }
  pid_t first = fork();
  if (first == 0) {
    close(pid_pipe[0]);
    close(exec_pipe[0]);
    // The first child becomes the session leader and the service is forked from it, so the service
    // leads no session and cannot pick up a controlling terminal by opening one.
    if (setsid() < 0) _exit(1);
    pid_t second = fork();
    if (second < 0) _exit(1);
    if (second > 0) {
      ssize_t ignored = write(pid_pipe[1], &second, sizeof second);
      (void)ignored;
      _exit(0);
    }
    ExecGrandchild(executable, launch, exec_pipe[1]);
  }
  // The parent must drop its write ends, or the reads below would never see end of file.
  close(pid_pipe[1]);
  close(exec_pipe[1]);
  std::error_code result;
  pid_t grandchild = 0;
  if (first < 0) {
    result = Error::kGenFailure;
  } else {
    // A short read means the first child ended before it had a process id to send: setsid or the
    // second fork failed.
    if (ReadFull(pid_pipe[0], &grandchild, sizeof grandchild) != sizeof grandchild) {
      result = Error::kGenFailure;
    }
    // Reaps the first child, which exits at once, so no zombie stays in the client.
    while (waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
    }
    int exec_error = 0;
    // Blocks until the exec is decided. Success closes the descriptor and the read ends with 0
    // bytes, leaving result clear; failure delivers a full int, which becomes the returned error.
    if (!result && ReadFull(exec_pipe[0], &exec_error, sizeof exec_error) == sizeof exec_error) {
      result = detail::FromErrno(exec_error);
    }
  }
  close(pid_pipe[0]);
  close(exec_pipe[0]);
  if (!result) *out = grandchild;
  return result;
}

// Sends sig to pid only while pid runs executable. A process handle (pidfd) pins the process
// between the check and the signal, so a recycled pid is never signalled.
std::error_code SignalService(pid_t pid, const std::string& executable, int sig) {
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return errno == ESRCH ? Error::kServiceNotActive : detail::FromErrno(errno);
  std::error_code result;
  int err = 0;
  std::string actual = detail::ProcessExecutable(pid, &err);
  if (actual.empty() && (err == EACCES || err == EPERM)) {
    result = Error::kAccessDenied;  // another user's service: not ours to stop
  } else if (actual != executable) {
    // Also taken when the executable came back empty for another reason, such as a process that
    // has just ended.
    result = Error::kServiceNotActive;
  } else if (syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) != 0) {
    result = errno == ESRCH ? std::error_code(Error::kServiceNotActive) : detail::FromErrno(errno);
  }
  close(pidfd);
  return result;
}

// The status as it stands: a status whose process is gone or runs another program is STOPPED.
std::error_code CurrentStatus(const std::string& runtime_dir, const std::string& name,
                              const std::string& executable, ServiceStatusProcess* out) {
  ServiceStatusProcess status;
  uint64_t start_time = 0;
  bool present = false;
  std::error_code ec = detail::ReadStatusFile(runtime_dir, name, &status, &start_time, &present);
  // A malformed status file counts as no status, so it can block neither a query nor a later
  // start; other read errors go to the caller.
  if (ec && ec != Error::kInvalidData) return ec;
  if (!present || ec) {
    status = ServiceStatusProcess{};  // never ran, or a status nobody could have written
  } else if (status.current_state != ServiceState::kStopped &&
             !detail::IsServiceProcess(status.process_id, executable, start_time)) {
    // The last report was not STOPPED, yet its process is gone. For example, RUNNING from an ended
    // process 500 reads as STOPPED with kProcessAborted and process id 0.
    status = ServiceStatusProcess{};
    status.win32_exit_code = static_cast<uint32_t>(Error::kProcessAborted);
  }
  if (status.current_state == ServiceState::kStopped) status.process_id = 0;
  *out = status;
  return {};
}

}  // namespace

// Fills a local manager and moves it out at the end, so a failure leaves *out as it was.
std::error_code ServiceManager::Open(ServiceManager* out, const ManagerOptions& options) {
  ServiceManager manager;
  if (std::error_code ec = detail::ResolveRuntimeDir(options.runtime_dir, &manager.runtime_dir_)) {
    return ec;
  }
  manager.services_dir_ = detail::ResolveServicesDir(options.services_dir, manager.runtime_dir_);
  *out = std::move(manager);
  return {};
}

std::error_code ServiceManager::OpenService(std::string_view name, Service* out) const {
  // An empty runtime folder marks a manager that Open never filled.
  if (runtime_dir_.empty()) return Error::kInvalidHandle;
  if (!detail::ValidServiceName(name)) return Error::kInvalidParameter;
  Service service;
  // A loaded unit wins over a record. The record is then not read and executable_ stays empty, so
  // later calls must test unit_path_ before using it.
  service.unit_path_ = detail::FindLoadedUnit(detail::UnitName(name));
  if (service.unit_path_.empty()) {
    if (std::error_code ec = detail::ReadRecord(services_dir_, name, &service.executable_)) return ec;
  }
  service.name_ = name;
  service.runtime_dir_ = runtime_dir_;
  service.services_dir_ = services_dir_;
  *out = std::move(service);
  return {};
}

std::error_code ServiceManager::Install(std::string_view name,
                                        std::string_view executable_path) const {
  if (runtime_dir_.empty()) return Error::kInvalidHandle;
  std::string given(executable_path);
  // A relative path would depend on the client's working folder, and a newline would break the
  // one-line record.
  if (!detail::ValidServiceName(name) || given.empty() || given[0] != '/' ||
      given.find('\n') != std::string::npos) {
    return Error::kInvalidParameter;
  }
  char resolved[PATH_MAX];
  // The resolved path is recorded because SignalService compares it with the resolved executable
  // of the process. If /opt/svc links to /opt/svc-2, recording the link would never match.
  if (realpath(given.c_str(), resolved) == nullptr) return detail::FromErrno(errno);
  struct stat st {};
  if (stat(resolved, &st) != 0) return detail::FromErrno(errno);
  // At least one execute bit must be set: 0644 & 0111 is 0 and is refused, 0755 & 0111 is 0111 and
  // passes.
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) return Error::kInvalidParameter;

  std::error_code ignored;
  std::filesystem::create_directories(services_dir_, ignored);
  // Written beside the record, then linked to its name: an existing record is never replaced.
  std::string record = detail::RecordPath(services_dir_, name);
  std::string temp = record + ".new";
  std::string text = "executable=" + std::string(resolved) + "\n";
  if (std::error_code ec = detail::WriteFileAtomically(temp, text, 0640)) return ec;
  std::error_code result;
  // link checks for the name and creates it in one step, so no separate existence check can go
  // stale.
  if (link(temp.c_str(), record.c_str()) != 0) {
    result = errno == EEXIST ? std::error_code(Error::kServiceExists) : detail::FromErrno(errno);
  }
  // Needed on both outcomes; after a successful link the record keeps the file alive under its own
  // name.
  unlink(temp.c_str());
  return result;
}

// Removes the record alone. A running process, its status file and Service objects opened earlier
// are left as they are.
std::error_code ServiceManager::Uninstall(std::string_view name) const {
  if (runtime_dir_.empty()) return Error::kInvalidHandle;
  if (!detail::ValidServiceName(name)) return Error::kInvalidParameter;
  if (unlink(detail::RecordPath(services_dir_, name).c_str()) != 0) {
    return errno == ENOENT ? std::error_code(Error::kServiceDoesNotExist)
                           : detail::FromErrno(errno);
  }
  return {};
}

std::error_code Service::QueryStatus(ServiceStatusProcess* status) const {
  if (name_.empty()) return Error::kInvalidHandle;
  if (!unit_path_.empty()) return detail::QueryUnit(unit_path_, status);
  return CurrentStatus(runtime_dir_, name_, executable_, status);
}

std::error_code Service::Start() const {
  if (name_.empty()) return Error::kInvalidHandle;
  if (!unit_path_.empty()) {
    ServiceStatusProcess current;
    if (std::error_code ec = detail::QueryUnit(unit_path_, &current)) return ec;
    if (current.current_state != ServiceState::kStopped) return Error::kServiceAlreadyRunning;
    return detail::StartUnit(detail::UnitName(name_));
  }
  // Taken before the status check. Otherwise two clients could both read STOPPED and both spawn;
  // with it, the second finds START_PENDING and gets kServiceAlreadyRunning.
  detail::ServiceLock lock(runtime_dir_, name_, detail::LockSide::kClient);
  if (lock.error()) return lock.error();
  ServiceStatusProcess current;
  if (std::error_code ec = CurrentStatus(runtime_dir_, name_, executable_, &current)) return ec;
  if (current.current_state != ServiceState::kStopped) return Error::kServiceAlreadyRunning;

  Launch launch;
  // The service learns its name and folders from these variables, so its reports land where this
  // client looks for them.
  PrepareLaunch(executable_,
                {"VANTRA_RUNTIME_DIR=" + runtime_dir_, "VANTRA_SERVICES_DIR=" + services_dir_,
                 "VANTRA_SERVICE_NAME=" + name_},
                &launch);
  pid_t pid = 0;
  if (std::error_code ec = SpawnDetached(executable_, launch, &pid)) return ec;
  // Reported while the lock is held: the service's own reports (which take the lock) follow.
  ServiceStatus pending;
  pending.current_state = ServiceState::kStartPending;
  pending.wait_hint_ms = kStartWaitHintMs;
  return detail::WriteFileAtomically(detail::StatusPath(runtime_dir_, name_),
                                     detail::FormatStatus(pending, pid,
                                                          detail::ProcessStartTime(pid)),
                                     detail::kFileMode);
}

// Asks for the stop and returns without waiting for it; callers follow its progress with
// QueryStatus.
std::error_code Service::Control(ServiceControl control, ServiceStatusProcess* status) const {
  if (name_.empty()) return Error::kInvalidHandle;
  if (control != ServiceControl::kStop) return Error::kInvalidParameter;
  ServiceStatusProcess current;
  if (std::error_code ec = QueryStatus(&current)) return ec;
  switch (current.current_state) {
    case ServiceState::kStopped:
      return Error::kServiceNotActive;
    case ServiceState::kStartPending:
    case ServiceState::kStopPending:
      return Error::kServiceCannotAcceptCtrl;
    case ServiceState::kRunning:
      break;
  }
  if ((current.controls_accepted & kAcceptStop) == 0) return Error::kInvalidServiceControl;
  if (std::error_code ec = unit_path_.empty() ? SignalService(current.process_id, executable_, SIGTERM)
                                              : detail::StopUnit(detail::UnitName(name_))) {
    return ec;
  }
  // This is the status read before the request was sent, so its state is still RUNNING.
  if (status != nullptr) *status = current;
  return {};
}

// Records hold no dependencies between services, so the list comes back empty for every opened
// service, with earlier contents dropped.
std::error_code Service::EnumerateDependents(std::vector<std::string>* names) const {
  if (name_.empty()) return Error::kInvalidHandle;
  names->clear();
  return {};
}

}  // namespace vantra::scm
