// The service's crash dump: "vantra_service.dmp" in the service's crash folder (beside the
// executable in a development run, /var/log/vantra when installed; platform/os/folders.h),
// written by the unhandled-exception filter that the entry point installs first of all.
//
// Thread safety: SetCrashDumpFolder runs once on the main thread while settings are read;
// WriteCrashDump runs inside the crash handler of the crashing thread (async-signal-safe).
#pragma once

#include "firmware/crash_dump.h"

#include <string_view>

// The folder that receives the dump, with its trailing '/'. Until it is set the dump goes to
// the current directory under its bare name; a folder whose path with the name does not fit
// 260 characters gives no dump.
void SetCrashDumpFolder(std::string_view folder);

// The unhandled-exception filter: replaces any older dump with one of the crashing process;
// returns 1 (the process then ends).
long WriteCrashDump(const firmware::ExceptionPointers* exception);
