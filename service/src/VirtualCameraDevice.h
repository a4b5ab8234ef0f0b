// The virtual camera's software device "Norvane Lumivex Device", whose hardware id binds the
// camera's driver: created once at service start-up, gone when the process ends.
//
// Thread safety: CreateVirtualCameraDevice runs on the service thread during start-up;
// the creation callback runs on a thread of the device layer.
#pragma once

#include "swdevice/swdevice.h"

#include <cstdint>

// Creates the device once and waits up to timeout_ms for its creation; true when it was
// confirmed (or already exists in this process).
bool CreateVirtualCameraDevice(int timeout_ms = 10000);

// The creation callback: prints its arguments and signals the creation event in context.
void _CreationCallback(vantra::swdevice::DeviceHandle device, int32_t create_result, void* context,
                       const char* device_instance_id);

// Closes the device and the creation event; also runs when the process exits.
void CloseVirtualCameraDevice();
