// Where the running executable lives, and the layout scale of a monitor's DPI.
// Both functions are pure or read-only and safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>

// Folder of the running executable, ending with '/'; every file the system keeps "beside
// the executable" (settings, logs, models, skins) is resolved against it. Empty when the
// executable's path cannot be read.
std::string GetAppDirectory();

// Layout scale of the desktop windows for a monitor DPI. Only the listed values map to
// their scale (120 -> 1.25, 144 -> 1.5, ... 384 -> 4.0); every other value gives 1.0.
double GetDpiScale(uint32_t dpi);
