// The run log of a test program goes to a temporary folder of its own.
#pragma once

#include <string>

// Folder holding "logs/"; the process's logger is configured with it on first use.
const std::string& TestLogFolder();

// Everything written to the run log so far.
std::string ReadTestLog();
