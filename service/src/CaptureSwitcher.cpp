/*
 * Callers leave a command or the stop flag under one mutex and notify; the loop reads both again
 * after each wake. A command runs with the mutex released, so Want need not wait for it. Stop
 * joins the thread.
 */
#include "CaptureSwitcher.h"

#include <chrono>

#include "platform/os/os.h"

std::optional<std::u16string> SwitchGate::Take(int64_t now_ms) {
  const std::optional<int64_t> due = DueIn(now_ms);
  if (!due || *due > 0) return std::nullopt;
  last_run_ms_ = now_ms;
  std::optional<std::u16string> request = std::move(waiting_);
  // A moved-from optional still holds a value; without the reset the command would be taken again.
  waiting_.reset();
  return request;
}

std::optional<int64_t> SwitchGate::DueIn(int64_t now_ms) const {
  if (!waiting_) return std::nullopt;
  if (!last_run_ms_) return 0;
  // Last run at 1000, interval 400: at 1150, 250 ms are left; at 1500, -100 becomes 0.
  const int64_t left = *last_run_ms_ + interval_ms_ - now_ms;
  return left > 0 ? left : 0;
}

CaptureSwitcher::CaptureSwitcher(Run run, int64_t interval_ms) : run_(std::move(run)), gate_(interval_ms) {
  thread_ = std::thread(&CaptureSwitcher::Loop, this);
}

void CaptureSwitcher::Want(std::u16string request) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    gate_.Want(std::move(request));
  }
  changed_.notify_all();
}

void CaptureSwitcher::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void CaptureSwitcher::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    const int64_t now_ms = vantra::os::MonotonicNs() / 1000000;
    if (std::optional<std::u16string> request = gate_.Take(now_ms)) {
      lock.unlock();
      run_(*request);
      lock.lock();
      // Replaces the start time stamped by Take, so a long run is still followed by a full
      // interval.
      gate_.Ran(vantra::os::MonotonicNs() / 1000000);
      continue;
    }
    if (const std::optional<int64_t> due = gate_.DueIn(now_ms)) {
      changed_.wait_for(lock, std::chrono::milliseconds(*due));
    } else {
      changed_.wait(lock);
    }
  }
}
