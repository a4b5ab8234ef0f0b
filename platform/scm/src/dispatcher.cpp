/*
 * Runs one service inside the calling process: the service's main gets a thread of its own, while
 * the calling thread polls and turns SIGTERM and SIGINT into STOP calls on the registered handler.
 * RunServiceDispatcher claims the one shared Dispatcher, and RunScope sets up the descriptors and
 * signals that ControlLoop reads. The service's threads reach the loop through
 * RegisterControlHandler and SetServiceStatus, which change the shared state under its mutex and
 * then write to an eventfd. Registration comes first, because a status report needs the handle it
 * returns.
 */
#include "scm/dispatcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <thread>

#include "files.h"
#include "platform/os/os.h"

namespace vantra::scm {
namespace {

// Write end of the signal pipe while a dispatcher runs; the signal handler only writes a byte.
std::atomic<int> g_signal_fd{-1};

// Runs in signal context, where taking the Dispatcher's mutex could deadlock the interrupted
// thread, so it keeps to an atomic load and write(). errno is put back because the interrupted
// code may be about to read it.
void OnStopSignal(int) {
  int saved = errno;
  int fd = g_signal_fd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    char byte = 'S';
    ssize_t ignored = write(fd, &byte, 1);
    (void)ignored;
  }
  errno = saved;
}

// Shared by the control loop and the service's threads, with mutex guarding the fields. Begin
// resets what belongs to one run; last_handle alone keeps counting, so a handle from an earlier
// run does not match a later one.
struct Dispatcher {
  std::mutex mutex;
  bool running = false;
  std::string name;
  std::string runtime_dir;
  std::string notify_socket;
  uint64_t start_time = 0;
  // -1 outside a run, which is how RegisterControlHandler knows that Begin has not finished its
  // reset yet.
  int wake_fd = -1;
  uint64_t last_handle = 0;
  uint64_t handle = 0;  // the current registration, 0 before the first
  ControlHandler handler;
  ServiceStatus status;
  // Latches on the first report with kAcceptStop. A later report without the bit, such as one for
  // STOP_PENDING, does not hold signals back again.
  bool stop_accepted_once = false;
  // Stop signals that came before a handler was registered and STOP accepted; ControlLoop delivers
  // them afterwards.
  int stops_held = 0;
  bool main_returned = false;
};

Dispatcher& TheDispatcher() {
  static Dispatcher dispatcher;
  return dispatcher;
}

// An eventfd adds up what is written, so several wakes before a read merge into one. Nothing is
// lost, since the loop looks at the whole state each time. Callers hold the mutex, which keeps fd
// open meanwhile.
void Wake(int fd) {
  uint64_t one = 1;
  ssize_t ignored = write(fd, &one, sizeof one);
  (void)ignored;
}

// A datagram to the service supervisor's socket ("@" starts an abstract name).
void Notify(const std::string& socket_path, const char* message) {
  sockaddr_un addr{};
  // A path that fills sun_path completely is refused too, which leaves room for the ending zero
  // byte.
  if (socket_path.empty() || socket_path.size() >= sizeof addr.sun_path) return;
  if (socket_path[0] != '/' && socket_path[0] != '@') return;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_path.data(), socket_path.size());
  if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';
  // The exact length matters for abstract names, where trailing zero bytes would count as part of
  // the name.
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_path.size());
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sendto(fd, message, std::strlen(message), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr),
         length);
  close(fd);
}

// The installed service whose record names this executable, if any.
std::string NameFromRecords(const std::string& runtime_dir) {
  std::string self = os::ExecutablePath();
  std::string dir = detail::ResolveServicesDir("", runtime_dir);
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr || self.empty()) {
    if (listing != nullptr) closedir(listing);
    return "";
  }
  std::string found;
  constexpr std::string_view kSuffix = ".service";
  while (dirent* entry = readdir(listing)) {
    std::string_view file = entry->d_name;
    // Also skips a file called just ".service", which would give an empty name.
    if (file.size() <= kSuffix.size() || !file.ends_with(kSuffix)) continue;
    std::string_view name = file.substr(0, file.size() - kSuffix.size());
    std::string executable;
    // Records that cannot be read are passed over. If several name this executable, the first one
    // readdir returns wins, and that order is not defined.
    if (detail::ValidServiceName(name) && !detail::ReadRecord(dir, name, &executable) &&
        executable == self) {
      found = name;
      break;
    }
  }
  closedir(listing);
  return found;
}

// Tries the environment, then the records, then the name in the entry. An invalid name in the
// environment falls through to the next source instead of failing.
std::error_code ResolveName(const DispatchEntry& entry, const std::string& runtime_dir,
                            std::string* name) {
  const char* given = getenv("VANTRA_SERVICE_NAME");
  if (given != nullptr && detail::ValidServiceName(given)) {
    *name = given;
    return {};
  }
  *name = NameFromRecords(runtime_dir);
  if (name->empty()) *name = entry.name;
  return detail::ValidServiceName(*name) ? std::error_code() : Error::kInvalidParameter;
}

// Number of signals waiting on a non-blocking signalfd, read away.
int DrainSignalFd(int fd) {
  // Ordinary signals do not queue, so several SIGTERMs sent before a read may count as one.
  int count = 0;
  signalfd_siginfo info;
  for (;;) {
    ssize_t n = read(fd, &info, sizeof info);
    if (n == static_cast<ssize_t>(sizeof info)) {
      ++count;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return count;
  }
}

// Pipes, signal handlers and state of one run, undone in reverse by the destructor.
class RunScope {
 public:
  // A failure part way leaves the finished steps in place; the destructor undoes them by looking
  // at the descriptors and flags set so far.
  std::error_code Begin(Dispatcher& d, std::string name, std::string runtime_dir) {
    if (pipe2(signal_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return Error::kGenFailure;
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return Error::kGenFailure;
    const char* notify = getenv("NOTIFY_SOCKET");
    {
      std::lock_guard lock(d.mutex);
      d.name = std::move(name);
      d.runtime_dir = std::move(runtime_dir);
      d.notify_socket = notify != nullptr ? notify : "";
      // Goes into every status report, so that a client can tell this process from a later one
      // with the same id.
      d.start_time = detail::ProcessStartTime(getpid());
      d.wake_fd = wake_fd_;
      d.handle = 0;
      d.handler = nullptr;
      d.status = ServiceStatus{};
      d.stop_accepted_once = false;
      d.stops_held = 0;
      d.main_returned = false;
    }
    // Published before the handler is installed, because a handler that finds -1 drops the signal.
    g_signal_fd.store(signal_pipe_[1]);
    // The stop signals are also blocked here, and so in every thread started from here on
    // (the service's, and the libraries' it starts), and read from a signalfd: a library that
    // puts a handler of its own in place, or one that resets itself on delivery, cannot turn a
    // stop into the default action. Threads made before still reach the handler.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stops, &old_mask_);
    mask_changed_ = true;
    signal_fd_ = signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signal_fd_ < 0) return Error::kGenFailure;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, &old_term_);
    sigaction(SIGINT, &action, &old_int_);
    signals_installed_ = true;
    return {};
  }

  ~RunScope() {
    if (signals_installed_) {
      sigaction(SIGTERM, &old_term_, nullptr);
      sigaction(SIGINT, &old_int_, nullptr);
    }
    // Withdrawn before running turns false; done later, it could overwrite the descriptor of a run
    // that has just begun.
    g_signal_fd.store(-1);
    Dispatcher& d = TheDispatcher();
    ControlHandler handler;
    {
      std::lock_guard lock(d.mutex);
      d.handle = 0;
      // Cleared under the mutex before the descriptor is closed, so no Wake writes to a closed or
      // reused number.
      d.wake_fd = -1;
      // Swapped into a local so that whatever the handler captured is destroyed after the mutex is
      // released.
      handler.swap(d.handler);
      d.running = false;
    }
    // Stops still pending are taken away before the mask goes back.
    if (signal_fd_ >= 0) DrainSignalFd(signal_fd_);
    if (mask_changed_) pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    for (int fd : {signal_pipe_[0], signal_pipe_[1], wake_fd_, signal_fd_}) {
      if (fd >= 0) close(fd);
    }
  }

  int signal_read_fd() const { return signal_pipe_[0]; }
  int signal_fd() const { return signal_fd_; }
  int wake_fd() const { return wake_fd_; }

 private:
  int signal_pipe_[2] = {-1, -1};
  int wake_fd_ = -1;
  int signal_fd_ = -1;
  sigset_t old_mask_{};
  bool mask_changed_ = false;
  bool signals_installed_ = false;
  struct sigaction old_term_ {};
  struct sigaction old_int_ {};
};

// Number of bytes waiting in a non-blocking pipe, read away.
int DrainSignals(int fd) {
  int count = 0;
  char bytes[64];
  for (;;) {
    ssize_t n = read(fd, bytes, sizeof bytes);
    if (n > 0) {
      count += static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return count;
  }
}

void ControlLoop(Dispatcher& d, const RunScope& scope) {
  for (;;) {
    pollfd fds[3] = {{scope.signal_read_fd(), POLLIN, 0}, {scope.wake_fd(), POLLIN, 0}, {scope.signal_fd(), POLLIN, 0}};
    // After EINTR the reads below still run; the descriptors are non-blocking, so they return at
    // once when empty.
    if (poll(fds, 3, -1) < 0 && errno != EINTR) return;
    int signals = DrainSignals(scope.signal_read_fd()) + DrainSignalFd(scope.signal_fd());
    uint64_t wakes = 0;
    // Read before the state is examined: a change made after this read leaves the eventfd
    // readable, and the next poll returns immediately.
    ssize_t ignored = read(scope.wake_fd(), &wakes, sizeof wakes);
    (void)ignored;

    int stops = 0;
    ControlHandler handler;
    {
      std::lock_guard lock(d.mutex);
      // A returned main is not enough once a handler is registered: another thread may still be
      // working, so the loop stays until STOPPED is reported.
      if (d.main_returned && (d.handle == 0 || d.status.current_state == ServiceState::kStopped)) {
        return;
      }
      // With two signals held from before STOP was accepted and one new one, stops becomes 3 and
      // the handler is called three times.
      if (d.handler && d.stop_accepted_once) {
        stops = d.stops_held + signals;
        d.stops_held = 0;
      } else {
        d.stops_held += signals;
      }
      // Copied and called outside the lock, since a handler will usually call SetServiceStatus,
      // which takes the same mutex.
      if (stops > 0) handler = d.handler;
    }
    for (int i = 0; i < stops; ++i) handler(ServiceControl::kStop);
  }
}

}  // namespace

std::error_code RunServiceDispatcher(const DispatchEntry& entry) {
  if (!entry.main) return Error::kInvalidParameter;
  Dispatcher& d = TheDispatcher();
  {
    std::lock_guard lock(d.mutex);
    // Test and set happen under one lock, so one of two racing callers is refused.
    if (d.running) return Error::kServiceAlreadyRunning;
    d.running = true;
  }
  RunScope scope;  // from here on, its destructor marks the dispatcher as no longer running
  std::string runtime_dir;
  std::string name;
  if (std::error_code ec = detail::ResolveRuntimeDir("", &runtime_dir)) return ec;
  if (std::error_code ec = ResolveName(entry, runtime_dir, &name)) return ec;
  std::vector<std::string> args{name};
  if (std::error_code ec = scope.Begin(d, name, runtime_dir)) return ec;

  std::thread service;
  try {
    // entry can be captured by reference because join() comes before this function returns.
    service = std::thread([&d, &entry, args] {
      entry.main(args);
      std::lock_guard lock(d.mutex);
      d.main_returned = true;
      Wake(d.wake_fd);
    });
  } catch (const std::system_error&) {
    return Error::kGenFailure;
  }
  ControlLoop(d, scope);
  // Also waits for main when the loop ended early on a poll error.
  service.join();
  return {};
}

// A new registration replaces the handler and outdates the previous handle. The result is an empty
// handle when no run is active or the handler is empty.
StatusHandle RegisterControlHandler(std::string_view /*name*/, ControlHandler handler) {
  Dispatcher& d = TheDispatcher();
  if (!handler) return {};
  std::lock_guard lock(d.mutex);
  if (!d.running || d.wake_fd < 0) return {};
  d.handler = std::move(handler);
  d.handle = ++d.last_handle;
  Wake(d.wake_fd);
  return StatusHandle{d.handle};
}

std::error_code SetServiceStatus(StatusHandle handle, const ServiceStatus& status) {
  Dispatcher& d = TheDispatcher();
  // Held through the file write and the notification as well, so reports from several threads
  // reach the file in the order they were stored.
  std::lock_guard lock(d.mutex);
  if (!handle || handle.value != d.handle) return Error::kInvalidHandle;
  uint32_t state = static_cast<uint32_t>(status.current_state);
  if (state < static_cast<uint32_t>(ServiceState::kStopped) ||
      state > static_cast<uint32_t>(ServiceState::kRunning)) {
    return Error::kInvalidData;
  }
  ServiceState previous = d.status.current_state;
  // Stored even if the write below fails, so ControlLoop still sees STOPPED and can end.
  d.status = status;
  if ((status.controls_accepted & kAcceptStop) != 0) d.stop_accepted_once = true;
  std::error_code result;
  {
    // A lock nobody lets go of delays the report but never loses it.
    detail::ServiceLock file_lock(d.runtime_dir, d.name, detail::LockSide::kService);
    if (file_lock.error() && file_lock.error() != Error::kServiceDatabaseLocked) {
      result = file_lock.error();
    } else {
      result = detail::WriteFileAtomically(detail::StatusPath(d.runtime_dir, d.name),
                                           detail::FormatStatus(status, getpid(), d.start_time),
                                           detail::kFileMode);
    }
  }
  // Only a change of state is announced. The status starts out as STOPPED, so a first report of
  // STOPPED sends nothing.
  if (status.current_state != previous) {
    if (status.current_state == ServiceState::kRunning) Notify(d.notify_socket, "READY=1\nSTATUS=RUNNING");
    if (status.current_state == ServiceState::kStopPending) Notify(d.notify_socket, "STOPPING=1\nSTATUS=STOP_PENDING");
    if (status.current_state == ServiceState::kStartPending) Notify(d.notify_socket, "STATUS=START_PENDING");
    if (status.current_state == ServiceState::kStopped) Notify(d.notify_socket, "STATUS=STOPPED");
  }
  Wake(d.wake_fd);
  return result;
}

}  // namespace vantra::scm
