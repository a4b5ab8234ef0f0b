// NorvaneQuorviaDaxo: the desktop control panel of the auto-framing camera.
#include "AppMain.h"
#include "DisplayStateSource.h"
#include "common/logger.h"
#include "scm/manager.h"

namespace {

constexpr char kServiceName[] = "NorvaneQuorviaDaxoService";

// Asks the camera service to stop; the program does not wait for it.
void StopCameraService() {
  vantra::scm::ServiceManager manager;
  vantra::scm::Service service;
  if (vantra::scm::ServiceManager::Open(&manager) || manager.OpenService(kServiceName, &service)) return;
  if (const std::error_code error = service.Control(vantra::scm::ServiceControl::kStop, nullptr)) {
    Logger::GetInstance()->Write("stop service: %s", error.message().c_str());
  }
}

}  // namespace

int main() {
  AppOptions options;
  options.services.stop_camera_service = &StopCameraService;
  options.services.register_display_state = SystemDisplayStateRegistrar();
  return wWinMain(options);
}
