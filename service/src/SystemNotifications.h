// The service's two system notifications: camera interfaces arriving (the desktop
// application is started) and leaving (the capture restarts while the virtual camera's
// consumer streams), and the console display going off and on (no capture starts for the
// consumer while it is off).
//
// Thread safety: register and unregister on the service thread; the callbacks run on the
// notification threads, and unregistering waits for a running callback.
#pragma once

#include "devnotify/devnotify.h"

bool RegisterCameraInterfaceNotification();
void OnCameraInterfaceNotification(const vantra::devnotify::CameraEvent& event);
void UnregisterCameraInterfaceNotification();

bool RegisterDisplayStateNotification();
void OnDisplayStateNotification(vantra::devnotify::DisplayState state);
void UnregisterDisplayStateNotification();
