// Service-wide state that the service host, the command pipe and the camera notifications
// keep and the capture loop reads. The host fills it at start-up from "vantra.ini" and
// keeps it current; the capture loop only reads it, except the camera-removed flag, which
// it clears when a camera opens.
//
// Thread safety: every member but the pointers is atomic and may be read and written on any
// thread. The pointers are set once at start-up, before any capture run or pipe message, and
// cleared only after the last run has ended.
#pragma once

#include <atomic>

class CaptureSwitcher;
class OrbexManager;
struct CaptureContext;
namespace vantra::ipc {
class Event;
}

struct ServiceState {
  std::atomic<int> preview{0};          // [video] preview: the desktop preview is on
  std::atomic<int> consumer_active{0};  // the virtual camera's consumer streams
  std::atomic<int> write_log{0};        // [system] writelog: per-frame timing lines
  std::atomic<unsigned> camera_width{0};   // [video] width; 0 lets the capture library choose
  std::atomic<unsigned> camera_height{0};  // [video] height
  std::atomic<int> camera_removed{0};   // set when the camera went away, cleared when one opens
  std::atomic<int> display_off{0};      // the console display is off: the consumer starts no capture
  OrbexManager* orbex = nullptr;        // usage statistics; null when not set up
  CaptureContext* capture = nullptr;    // the capture context, set at start-up
  // Runs the capture work of pipe commands; null: the command handler does it itself.
  CaptureSwitcher* switcher = nullptr;
  const vantra::ipc::Event* relaunch = nullptr;  // the worker's relaunch event
};

// The process's one instance.
inline ServiceState g_service_state;
