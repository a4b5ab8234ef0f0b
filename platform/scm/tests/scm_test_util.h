// Helpers of the service-control tests.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Polls done until it holds or timeout_ms pass; returns its last answer.
inline bool WaitUntil(const std::function<bool()>& done, int timeout_ms = 10000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}
