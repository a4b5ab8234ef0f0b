// A wait for a descriptor that ends at a deadline or when a cancel descriptor is readable.
#pragma once

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <climits>

namespace vantra::session::detail {

using Clock = std::chrono::steady_clock;

inline Clock::time_point DeadlineIn(int timeout_ms) {
  return Clock::now() + std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0);
}

// 0 once fd has one of events (or hangs up or fails), ETIMEDOUT at the deadline, ECANCELED
// when cancel_fd (-1: none) is readable first; another errno when poll fails. A shorter
// limit_ms (-1: none) ends the wait early with 0, as a caller with its own timers asks.
inline int WaitReady(int fd, short events, int cancel_fd, Clock::time_point deadline, int limit_ms = -1) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return ETIMEDOUT;
    int wait_ms = left > INT_MAX ? INT_MAX : static_cast<int>(left);
    if (limit_ms >= 0 && limit_ms < wait_ms) wait_ms = limit_ms;
    pollfd fds[2] = {{fd, events, 0}, {cancel_fd, POLLIN, 0}};
    const int n = poll(fds, cancel_fd >= 0 ? 2 : 1, wait_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (cancel_fd >= 0 && fds[1].revents != 0) return ECANCELED;
    if (n > 0 || wait_ms == limit_ms) return 0;
  }
}

}  // namespace vantra::session::detail
