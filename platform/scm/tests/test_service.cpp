// A service for the round-trip tests: START_PENDING -> RUNNING, waits for STOP, then
// STOP_PENDING -> STOPPED. Its handler acts on STOP only while RUNNING and appends "stop" or
// "ignored" to $SCM_TEST_LOG for every control it gets. With $SCM_TEST_HOLD_FIFO set it stays
// in STOP_PENDING until a byte arrives on that FIFO.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "scm/dispatcher.h"

namespace {

using vantra::scm::ServiceState;

std::mutex g_mutex;
std::condition_variable g_stop;
bool g_stop_requested = false;
ServiceState g_state = ServiceState::kStopped;
vantra::scm::StatusHandle g_handle;

void Log(const char* line) {
  const char* path = getenv("SCM_TEST_LOG");
  if (path == nullptr) return;
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string text = std::string(line) + "\n";
  ssize_t ignored = write(fd, text.data(), text.size());
  (void)ignored;
  close(fd);
}

void Report(ServiceState state, uint32_t accepted, uint32_t check_point) {
  vantra::scm::ServiceStatus status;
  status.current_state = state;
  status.controls_accepted = accepted;
  status.check_point = check_point;
  g_state = state;
  vantra::scm::SetServiceStatus(g_handle, status);
}

void Handler(vantra::scm::ServiceControl control) {
  std::lock_guard lock(g_mutex);
  if (control != vantra::scm::ServiceControl::kStop || g_state != ServiceState::kRunning) {
    Log("ignored");
    return;
  }
  Report(ServiceState::kStopPending, 0, 4);
  Log("stop");
  g_stop_requested = true;
  g_stop.notify_all();
}

void ServiceMain(const std::vector<std::string>& args) {
  std::unique_lock lock(g_mutex);
  g_handle = vantra::scm::RegisterControlHandler(args.at(0), Handler);
  if (!g_handle) return;
  Report(ServiceState::kStartPending, 0, 1);
  Report(ServiceState::kRunning, vantra::scm::kAcceptStop, 0);
  g_stop.wait(lock, [] { return g_stop_requested; });
  lock.unlock();
  if (const char* fifo = getenv("SCM_TEST_HOLD_FIFO")) {
    int fd = open(fifo, O_RDONLY | O_CLOEXEC);
    char byte = 0;
    if (fd >= 0 && read(fd, &byte, 1) < 0) Log("fifo read failed");
    if (fd >= 0) close(fd);
  }
  lock.lock();
  Report(ServiceState::kStopped, 0, 3);
}

}  // namespace

int main() {
  std::error_code ec = vantra::scm::RunServiceDispatcher({"Scm Test Service", ServiceMain});
  return ec ? ec.value() : 0;
}
