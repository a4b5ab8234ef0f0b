#include "DisplayStateSource.h"

// This build has no system notifications.
DisplayStateRegistrar SystemDisplayStateRegistrar() { return {}; }
