// The capture work that pipe commands ask for ("start", "stop", "restart") is coalesced: the
// command wanted last wins over one still waiting, and commands run at least
// kCaptureSwitchInterval_ms apart on a thread of the switcher's own. The pipe answers every
// request at once; a client that sends commands without pause makes the camera close and open
// a few times a second at most, never in a loop.
//
// SwitchGate holds the rule: which command waits and when it may run. Times are the caller's
// (milliseconds of a monotonic clock), so a test drives it with a clock of its own. Not
// thread-safe.
//
// CaptureSwitcher runs the rule: Want may come from any thread; the commands run one at a time
// on the switcher's thread; Stop (and the destructor) ends that thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

inline constexpr int64_t kCaptureSwitchInterval_ms = 400;

class SwitchGate {
 public:
  explicit SwitchGate(int64_t interval_ms) : interval_ms_(interval_ms) {}

  // The command wanted now takes the place of one that waits.
  void Want(std::u16string request) { waiting_ = std::move(request); }
  // The waiting command when it may run at now_ms; it is taken, and the next one may run
  // interval_ms later at the earliest.
  std::optional<std::u16string> Take(int64_t now_ms);
  // Milliseconds until the waiting command may run (0: now); nothing when none waits.
  std::optional<int64_t> DueIn(int64_t now_ms) const;
  // The taken command's work ended at now_ms: the interval counts from there.
  void Ran(int64_t now_ms) { last_run_ms_ = now_ms; }

 private:
  int64_t interval_ms_;
  std::optional<std::u16string> waiting_;
  std::optional<int64_t> last_run_ms_;
};

class CaptureSwitcher {
 public:
  using Run = std::function<void(const std::u16string& request)>;

  // Starts the thread; run does the capture work of one command.
  explicit CaptureSwitcher(Run run, int64_t interval_ms = kCaptureSwitchInterval_ms);
  ~CaptureSwitcher() { Stop(); }
  CaptureSwitcher(const CaptureSwitcher&) = delete;
  CaptureSwitcher& operator=(const CaptureSwitcher&) = delete;

  void Want(std::u16string request);
  // Ends the thread once the command that runs has run; a waiting one is dropped. Not from
  // inside run.
  void Stop();

 private:
  void Loop();

  Run run_;
  std::mutex mutex_;
  std::condition_variable changed_;
  SwitchGate gate_;     // guarded by mutex_
  bool stopping_ = false;  // guarded by mutex_
  std::thread thread_;
};
