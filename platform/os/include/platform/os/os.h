// Operating-system basics the rest of the system is written against: the running
// executable's path, a monotonic nanosecond clock, one-time initialisation, a hidden child
// process whose output is captured, and UTF-8/UTF-16 conversion.
//
// Thread safety: every function here may be called from any thread at the same time.
// A OnceFlag is shared by the threads that race to initialise one thing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantra::os {

// Absolute path of the running executable (resolved /proc/self/exe); empty when unknown.
std::string ExecutablePath();

// Nanoseconds of CLOCK_MONOTONIC; never goes back, not related to the wall clock.
int64_t MonotonicNs();

// One-time initialisation that is tried again after a failed attempt: when the function
// passed to RunOnce throws, the flag stays unset, the exception reaches the caller, and the
// next RunOnce runs the function again. Concurrent callers wait for the running attempt.
class OnceFlag {
 public:
  OnceFlag() = default;
  OnceFlag(const OnceFlag&) = delete;
  OnceFlag& operator=(const OnceFlag&) = delete;

 private:
  friend void RunOnce(OnceFlag& flag, const std::function<void()>& init);
  std::atomic<bool> done_{false};
  std::mutex mutex_;
};

void RunOnce(OnceFlag& flag, const std::function<void()>& init);

// A child process started hidden (no terminal input: stdin is /dev/null) with its standard
// output and standard error captured through one pipe.
struct CapturedRun {
  bool started = false;     // false: the pipe or the process could not be made
  bool timed_out = false;   // the deadline passed before the output ended
  bool truncated = false;   // more than max_bytes were offered; the rest was not read
  int exit_status = -1;     // exit code, or 128 + signal number; -1 when not known
  std::string output;       // bytes read, at most max_bytes
};

// Runs argv[0], which must be an absolute path (no search path is used), with the given
// arguments and the current environment. Reads until the output ends, max_bytes are read, or
// timeout_ms pass. A child (and anything it started in its process group) still running at
// that point is killed and reaped; the call never leaves a zombie.
CapturedRun RunHidden(const std::vector<std::string>& argv, int timeout_ms, size_t max_bytes);

// Strict UTF-8 <-> UTF-16 conversion. Invalid input (bad or overlong sequences, surrogate
// code points in UTF-8, unpaired surrogates in UTF-16, values above U+10FFFF) throws
// std::range_error with the text "bad conversion".
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// The capture library's wide strings (UTF-32 here) to and from the texts that cross to peers
// and logs. Lenient: an unpaired surrogate or a value above U+10FFFF becomes U+FFFD.
std::wstring Utf16ToWide(std::u16string_view text);
std::string WideToUtf8(std::wstring_view text);

// text as little-endian UTF-16 code units followed by a NUL unit: how texts cross to a
// message-mode pipe peer.
std::vector<uint8_t> Utf16LeBytes(std::u16string_view text);
// The text of such bytes: the code units up to the first NUL unit or the end; an odd last
// byte is ignored. The units are not checked.
std::u16string Utf16LeText(std::span<const uint8_t> bytes);

// Length in bytes of the longest prefix of UTF-8 text that holds at most max_code_points
// characters; an invalid byte counts as one character. Cuts text without splitting one.
size_t Utf8PrefixBytes(std::string_view text, size_t max_code_points);

}  // namespace vantra::os
