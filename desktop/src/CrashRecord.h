// The desktop application's unhandled-exception filter: one record in the run log, then the
// process ends (see firmware/crash_dump.h for what counts as unhandled).
//
// Threading: install once on the main thread before other threads start; the filter runs on
// the crashing thread inside a signal handler and only writes to a descriptor opened here.
#pragma once

#include "firmware/crash_dump.h"

// Writes "Unhandled exception: signal <n>, code <c>, address <a>." as a desktop record of
// the run log. Returns 1: the process ends.
long UnhandledExceptionHandler(const firmware::ExceptionPointers* exception);

// Opens the run log for the filter's record and installs the filter. False when the log
// cannot be opened (the filter is installed all the same and writes nothing).
bool InstallUnhandledExceptionHandler();
