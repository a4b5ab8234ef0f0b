// Helpers of the service-control tests.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "platform/testing/poll_until.h"

// Polls done until it holds or timeout_ms pass; returns its last answer.
inline bool WaitUntil(const std::function<bool()>& done, int timeout_ms = 10000) {
  return PollUntil(done, std::chrono::milliseconds(timeout_ms), std::chrono::milliseconds(2));
}

// Another process's hold of the service's lock file, as any local user who can open it may
// take: an open file description of its own, locked exclusively until Release.
class ForeignLock {
 public:
  explicit ForeignLock(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600)) {
    held_ = fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~ForeignLock() { Release(); }
  ForeignLock(const ForeignLock&) = delete;
  ForeignLock& operator=(const ForeignLock&) = delete;
  bool held() const { return held_; }
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool held_ = false;
};
