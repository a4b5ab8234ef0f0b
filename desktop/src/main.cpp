// NorvaneQuorviaDaxo: the desktop control panel of the auto-framing camera.
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "AppMain.h"
#include "DisplayStateSource.h"
#include "ServiceLink.h"

namespace {

// Started by the service, the program gets the X display without its cookie file: a display
// manager's own one (in the runtime folder) is looked for here, as the user; without it Xlib
// reads ~/.Xauthority.
void FindXauthority() {
  const char* display = getenv("DISPLAY");
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (display == nullptr || *display == '\0' || getenv("XAUTHORITY") != nullptr || runtime == nullptr) return;
  const std::string candidate = std::string(runtime) + "/gdm/Xauthority";
  struct stat st {};
  if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) setenv("XAUTHORITY", candidate.c_str(), 1);
}

}  // namespace

int main() {
  FindXauthority();
  AppOptions options;
  options.services.stop_camera_service = [] { StopCameraService(); };
  options.services.register_display_state = SystemDisplayStateRegistrar();
  return wWinMain(options);
}
