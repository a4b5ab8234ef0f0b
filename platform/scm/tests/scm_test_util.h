// Helpers of the service-control tests.
#pragma once

#include <chrono>
#include <functional>

#include "platform/testing/poll_until.h"

// Polls done until it holds or timeout_ms pass; returns its last answer.
inline bool WaitUntil(const std::function<bool()>& done, int timeout_ms = 10000) {
  return PollUntil(done, std::chrono::milliseconds(timeout_ms), std::chrono::milliseconds(2));
}
