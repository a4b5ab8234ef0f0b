// Test helper: waits on a state with a bound instead of sleeping for a guessed time.
#pragma once

#include <chrono>
#include <thread>

// Looks at pred until it holds or limit passes; true when it held. Between looks the
// caller's thread sleeps for poll, or only yields when poll is zero (for states that must
// be caught as soon as they come, such as a frame taken from a capture queue).
template <typename Pred>
bool PollUntil(Pred pred, std::chrono::milliseconds limit,
               std::chrono::microseconds poll = std::chrono::milliseconds(1)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (poll.count() == 0)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(poll);
  }
  return true;
}
