// The last word of a crashing process: an unhandled-exception filter and the dump it writes.
//
// A fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) on any thread calls the installed
// filter on that thread, on an alternate signal stack where the thread has one (the
// installing thread gets one, so a stack overflow there is caught too). Whatever the filter
// returns, the process then ends with the signal's default action, as it would have without
// the filter.
//
// The filter runs inside a signal handler: it may only use async-signal-safe calls (open,
// write, close) and WriteDump; it must not allocate, lock or log. Prepare paths beforehand.
//
// Thread safety: SetUnhandledExceptionFilter may be called from any thread; the filter runs
// on the crashing thread, and a second thread crashing meanwhile waits for the first dump.
#pragma once

#include <csignal>
#include <sys/types.h>

namespace firmware {

struct ExceptionRecord {
  int signal = 0;           // the fatal signal
  int code = 0;             // si_code: why it was raised
  void* address = nullptr;  // the faulting address, where the signal has one
  pid_t thread_id = 0;      // kernel id of the crashing thread
};

struct ExceptionPointers {
  const ExceptionRecord* record = nullptr;
  const void* context = nullptr;  // the thread's ucontext_t at the fault
};

// Returns 1 to run the default handling (the process ends), 0 to pass the exception on;
// both end the process here.
using UnhandledExceptionFilter = long (*)(const ExceptionPointers* exception);

// Installs filter (null removes it) and returns the previous one.
UnhandledExceptionFilter SetUnhandledExceptionFilter(UnhandledExceptionFilter filter);

// Writes a small dump of the calling process to fd: a text header naming the process,
// thread, signal, code and address, the crashing thread's call stack as return addresses, and
// the process's memory map (/proc/self/maps). Async-signal-safe. False when a write failed.
bool WriteDump(int fd, const ExceptionPointers* exception);

}  // namespace firmware
