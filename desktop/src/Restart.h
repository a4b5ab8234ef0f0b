// Starting a new copy of the running program, as the restart after a display-scaling change
// does: the program's own executable by argument vector (no shell, no arguments), the
// current environment and folder, no inherited descriptors beyond standard input, output and
// error. The new process is not waited for.
//
// Threading: any thread; call it after the single-instance lock is released, or the new copy
// takes the second-instance path.
#pragma once

#include <string>
#include <sys/types.h>

// Starts executable (an absolute path; empty means the running executable). The new
// process's id, or -1 when it could not be started.
pid_t StartNewCopy(const std::string& executable = {});
