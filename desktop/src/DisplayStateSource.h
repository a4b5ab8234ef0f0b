// The system's console display state for the frame: a registrar over the notification
// stand-in when the build has it, else none (the frame then has no display-state reactions).
// Threading: see FrameWnd.h (DisplayStateRegistrar).
#pragma once

#include "FrameWnd.h"

DisplayStateRegistrar SystemDisplayStateRegistrar();
