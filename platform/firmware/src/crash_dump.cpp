/*
 * Catches fatal signals, hands the details to one installed filter and lets the process die of the
 * same signal. SetUnhandledExceptionFilter stores the filter in an atomic and registers
 * OnFatalSignal the first time a filter is set. The handler builds the exception record on its
 * stack and calls the filter, which may call WriteDump to write text straight to a descriptor.
 * What runs inside the handler works with stack buffers and plain system calls, apart from
 * backtrace, which Install primes beforehand.
 */
#include "firmware/crash_dump.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace firmware {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Has to hold the handler, the filter and WriteDump together, including the 4096-byte copy buffer
// and the array of kMaxFrames pointers.
constexpr size_t kAltStackBytes = 64 * 1024;
constexpr int kMaxFrames = 64;

std::atomic<UnhandledExceptionFilter> g_filter{nullptr};
// Set once and not cleared. After the filter is removed the handlers stay registered, and
// OnFatalSignal finds a null filter and goes straight to the default action.
std::atomic<bool> g_installed{false};
std::atomic<bool> g_dumping{false};

// write() may take only part of the data, so the loop goes on from where it stopped. An
// interrupted call is repeated, and a result of 0 counts as failure so that the loop cannot spin.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteText(int fd, const char* text) { return WriteAll(fd, text, std::strlen(text)); }

// Unsigned value as decimal or hexadecimal, without the C library's formatting (not
// async-signal-safe).
bool WriteNumber(int fd, uint64_t value, unsigned base) {
  // The largest 64-bit value has 20 decimal digits, so 24 are enough. Digits are filled from the
  // end, as the lowest comes first: 255 in base 16 is written as 0xff.
  char digits[24];
  char* p = digits + sizeof digits;
  // The test comes last so that 0 still gives one digit.
  do {
    *--p = "0123456789abcdef"[value % base];
    value /= base;
  } while (value != 0);
  if (base == 16 && !WriteText(fd, "0x")) return false;
  return WriteAll(fd, p, static_cast<size_t>(digits + sizeof digits - p));
}

bool WriteField(int fd, const char* name, uint64_t value, unsigned base) {
  return WriteText(fd, name) && WriteNumber(fd, value, base) && WriteText(fd, "\n");
}

// Reads until end of file instead of asking for the size, because files under /proc report a size
// of 0.
bool CopyFile(int fd, const char* path) {
  const int in = ::open(path, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  char chunk[4096];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (!WriteAll(fd, chunk, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  ::close(in);
  return ok;
}

void OnFatalSignal(int signal, siginfo_t* info, void* context) {
  // One dump at a time: a second crashing thread waits here until the process ends.
  if (!g_dumping.exchange(true)) {
    if (UnhandledExceptionFilter filter = g_filter.load()) {
      ExceptionRecord record;
      record.signal = signal;
      record.code = info != nullptr ? info->si_code : 0;
      record.address = info != nullptr ? info->si_addr : nullptr;
      record.thread_id = static_cast<pid_t>(::syscall(SYS_gettid));
      const ExceptionPointers pointers{&record, context};
      filter(&pointers);
    }
    // The default action ends the process (and may write a core file).
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    // The signal is blocked while its own handler runs, so the raised one stays pending and ends
    // the process when this returns.
    return;
  }
  // pause() returns after any handled signal, hence the loop.
  for (;;) ::pause();
}

void Install() {
  // backtrace() loads its unwinder on first use, which allocates: do it now, not in the handler.
  void* frames[1];
  ::backtrace(frames, 1);
  // Static, because the kernel goes on using this memory after Install has returned.
  static char alt_stack[kAltStackBytes];
  stack_t stack{};
  stack.ss_sp = alt_stack;
  stack.ss_size = sizeof alt_stack;
  ::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = &OnFatalSignal;
  // SA_SIGINFO selects the three-argument handler that receives the fault address. SA_ONSTACK
  // moves it to the alternate stack, without which a stack overflow would leave no room to run it.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal : kFatalSignals) ::sigaction(signal, &action, nullptr);
}

}  // namespace

UnhandledExceptionFilter SetUnhandledExceptionFilter(UnhandledExceptionFilter filter) {
  const UnhandledExceptionFilter previous = g_filter.exchange(filter);
  // The filter is stored before the handlers exist, so a crash right after Install already finds
  // it. The exchange lets just one of several concurrent callers install.
  if (filter != nullptr && !g_installed.exchange(true)) Install();
  return previous;
}

bool WriteDump(int fd, const ExceptionPointers* exception) {
  // Stands in when there is no exception or record, so the dump is still written, with zeros in
  // those fields.
  const ExceptionRecord empty;
  const ExceptionRecord& record = exception != nullptr && exception->record != nullptr ? *exception->record : empty;
  bool ok = WriteText(fd, "vantra crash dump 1\n");
  ok = ok && WriteField(fd, "process ", static_cast<uint64_t>(::getpid()), 10);
  ok = ok && WriteField(fd, "thread ", static_cast<uint64_t>(record.thread_id), 10);
  ok = ok && WriteField(fd, "signal ", static_cast<uint64_t>(record.signal), 10);
  // si_code can be negative. Going through 32 bits prints -6 as 4294967290 and not as a 20-digit
  // number.
  ok = ok && WriteField(fd, "code ", static_cast<uint64_t>(static_cast<uint32_t>(record.code)), 10);
  ok = ok && WriteField(fd, "address ", reinterpret_cast<uintptr_t>(record.address), 16);
  void* frames[kMaxFrames];
  // The walk starts here and not at the saved context, so the frames of WriteDump, the filter and
  // the handler come first and count towards kMaxFrames.
  const int count = ::backtrace(frames, kMaxFrames);
  ok = ok && WriteText(fd, "stack\n");
  for (int i = 0; ok && i < count; ++i) ok = WriteField(fd, "  ", reinterpret_cast<uintptr_t>(frames[i]), 16);
  ok = ok && WriteText(fd, "maps\n") && CopyFile(fd, "/proc/self/maps");
  return ok;
}

}  // namespace firmware
