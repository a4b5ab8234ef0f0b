/*
 * Reads process facts from the kernel and gives RunOnce its double-checked locking: a look at the
 * flag without the lock, then the mutex for callers that find it unset.
 */
#include "platform/os/os.h"

#include <time.h>
#include <unistd.h>

#include <climits>
#include <stdexcept>

namespace vantra::os {

std::string ExecutablePath() {
  std::string path(PATH_MAX, '\0');
  ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  // readlink cuts a long target silently, so a full buffer counts as unknown.
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return {};
  path.resize(static_cast<size_t>(n));
  return path;
}

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void RunOnce(OnceFlag& flag, const std::function<void()>& init) {
  if (flag.done_.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(flag.mutex_);
  // A caller that waited finds the work done here. init runs under the mutex, so it must not call
  // RunOnce on the same flag.
  if (flag.done_.load(std::memory_order_relaxed)) return;
  init();  // a throw leaves the flag unset, so the next caller tries again
  flag.done_.store(true, std::memory_order_release);
}

}  // namespace vantra::os
