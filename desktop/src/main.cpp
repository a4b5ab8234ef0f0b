// NorvaneQuorviaDaxo: the desktop control panel of the auto-framing camera.
#include "AppMain.h"
#include "DisplayStateSource.h"
#include "ServiceLink.h"

int main() {
  AppOptions options;
  options.services.stop_camera_service = [] { StopCameraService(); };
  options.services.register_display_state = SystemDisplayStateRegistrar();
  return wWinMain(options);
}
