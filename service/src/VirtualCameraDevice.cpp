/*
 * Asks the device layer for the camera's software device and waits until its callback has
 * answered. The callback gets the creation event as its context and sets it from another thread,
 * which ends the wait. Handle and event are kept for the whole process, so the event outlives a
 * wait that timed out and may still be set later.
 */
#include "VirtualCameraDevice.h"

#include "common/logger.h"
#include "ipc/event.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace {

vantra::swdevice::DeviceHandle g_device = nullptr;
std::unique_ptr<vantra::ipc::Event> g_creation_event;
std::once_flag g_close_at_exit;

vantra::swdevice::CreateInfo CameraCreateInfo() {
  vantra::swdevice::CreateInfo info;
  info.instance_id = "VQT_AVSHWS";
  info.hardware_ids = {"VQT_AVSHWS"};
  info.compatible_ids = {"VQT_AVSHWS"};
  info.capability_flags =
      vantra::swdevice::kRemovable | vantra::swdevice::kSilentInstall | vantra::swdevice::kDriverRequired;
  info.description = "Norvane Lumivex Device";
  return info;
}

}  // namespace

void _CreationCallback(vantra::swdevice::DeviceHandle device, int32_t create_result, void* context,
                       const char* device_instance_id) {
  // A null instance id is printed as empty text, because %s must not be given a null pointer.
  std::printf("[_CreationCallback]\nhSwDevice:%p\n hrCreateResult:0x%x\npContext:%p\npszDeviceInstanceId:%s\n",
              static_cast<void*>(device), static_cast<unsigned>(create_result), context,
              device_instance_id != nullptr ? device_instance_id : "");
  if (context != nullptr) static_cast<const vantra::ipc::Event*>(context)->Set();
}

bool CreateVirtualCameraDevice(int timeout_ms) {
  if (g_device != nullptr) {
    std::printf("NLX Created\n");
    return true;
  }
  auto event = vantra::ipc::Event::CreateUnnamed(vantra::ipc::EventReset::kAuto, false);
  if (!event) {
    std::printf(" CreateEvent faild NLX_Device_Event \n");
    Logger::GetInstance()->WriteRecord("CreateEvent faild NLX_Device_Event");
    return false;
  }
  g_creation_event = std::make_unique<vantra::ipc::Event>(std::move(*event));
  // Registered once, however often creation is tried, and before the device is asked for, so a
  // device whose confirmation comes too late is closed at exit as well. The closer checks the
  // handle, so it may also run when there is no device.
  std::call_once(g_close_at_exit, [] { std::atexit(&CloseVirtualCameraDevice); });
  const int32_t result = vantra::swdevice::SwDeviceCreate("NorvaneLumivex", "HTREE\\ROOT\\0", CameraCreateInfo(), 0,
                                                          nullptr, &_CreationCallback, g_creation_event.get(),
                                                          &g_device);
  if (result != vantra::swdevice::kOk) {
    std::printf("SwDeviceCreate failed with 0x%lx\n", static_cast<unsigned long>(static_cast<uint32_t>(result)));
    Logger::GetInstance()->Write("SwDeviceCreate failed with 0x%lx\n",
                                 static_cast<unsigned long>(static_cast<uint32_t>(result)));
    return false;
  }
  std::printf("Waiting for device to be created....\n");
  if (g_creation_event->Wait(timeout_ms) == vantra::ipc::WaitResult::kSignaled) {
    std::printf("Device Create Success\n ");
    Logger::GetInstance()->WriteRecord("Device Create Success.");
    return true;
  }
  std::printf("Wait for device creation failed\n");
  Logger::GetInstance()->WriteRecord("Wait for device creation failed.");
  return false;
}

void CloseVirtualCameraDevice() {
  if (g_device != nullptr) {
    // The device goes before the event: the creation callback holds the event's plain address,
    // which must stay valid while the device is open.
    vantra::swdevice::SwDeviceClose(g_device);
    g_device = nullptr;
  }
  g_creation_event.reset();
}
