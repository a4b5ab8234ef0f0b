// Test helpers: a runtime folder per test, child processes with bounded waits.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <functional>
#include <thread>

#include "ipc/runtime_folder.h"
#include "platform/testing/temp_dir.h"

// Every test gets its own runtime folder, so the tests run in parallel.
class IpcTest : public ::testing::Test {
 protected:
  TempDir tmp_;
  vantra::ipc::RuntimeFolder folder_ = vantra::ipc::RuntimeFolder::At(tmp_.File("rt"));
};

// A forked child running body; the child's exit code is body's result (99 for an exception).
// Fork before starting threads of your own in the test.
class Child {
 public:
  explicit Child(const std::function<int()>& body) {
    pid_ = fork();
    if (pid_ == 0) {
      int code = 99;
      try {
        code = body();
      } catch (...) {
      }
      _exit(code);
    }
    if (pid_ > 0) pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (pidfd_ >= 0) close(pidfd_);
  }

  pid_t pid() const { return pid_; }

  // The exit code (128 + signal number when killed), or -1 when the child is still running
  // after timeout_ms.
  int Wait(int timeout_ms) {
    if (status_ >= 0) return status_;
    if (pid_ <= 0 || pidfd_ < 0) return -1;
    struct pollfd p = {pidfd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return -1;
    int raw = 0;
    if (waitpid(pid_, &raw, 0) != pid_) return -1;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status_;
  }

  void Kill() {
    if (pid_ > 0) kill(pid_, SIGKILL);
  }

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int status_ = -1;
};

// Waits until pred() holds, looking every millisecond, for at most timeout_ms.
template <typename Pred>
bool WaitUntil(Pred pred, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Generous bound for waits that succeed at once on a healthy machine.
inline constexpr int kBoundMs = 10000;
