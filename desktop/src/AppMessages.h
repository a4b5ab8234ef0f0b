// The desktop application's own window messages and the toolkit messages it reacts to.
// Every one is posted (never sent); wParam is 0 unless a comment says otherwise.
#pragma once

#include <cstdint>

namespace app_messages {

inline constexpr uint32_t kUser = 0x0400;  // first message number free for applications

}  // namespace app_messages

enum ReceivedUserWindowMessageType : uint32_t {
  ShowGuidePage = app_messages::kUser + 2001,    // frame: guide page shown, the others hidden
  ShowMainPage = app_messages::kUser + 2002,     // frame: main page shown, the others hidden
  StartInstall = app_messages::kUser + 2003,     // settings pop-up: modal download dialog
  ExitApplication = app_messages::kUser + 2005,  // frame: stop the service, then quit
  NewVersionFound = app_messages::kUser + 2006,  // frame: update prompt
  FrameReady = app_messages::kUser + 2007,       // main page: present the newest preview frame
  PipeReady = app_messages::kUser + 2008,        // main page: shown, start the player, send "start:"
  ActivateInstance = app_messages::kUser + 2010,  // frame: a second instance woke us
  // 3036 means one thing to the frame and another to the main page; neither receives the
  // other's messages.
  MessageWindowDone = app_messages::kUser + 2012,  // frame: lParam = the prompt window to delete
  CaptureSucceeded = app_messages::kUser + 2012,   // main page: camera list enabled again
  CaptureFailed = app_messages::kUser + 2013,      // main page: camera list enabled, notice
  CameraAdded = app_messages::kUser + 2014,        // main page: lParam = a heap name/identifier pair
  CameraRemoved = app_messages::kUser + 2015,      // main page: drop the cameras that are gone
  ServiceStopped = app_messages::kUser + 2016,     // main page: the service's pipe is gone
};

static_assert(ActivateInstance == 3034);

// Toolkit messages as this program uses them.
inline constexpr uint32_t kTrayIconMessage = app_messages::kUser + 1;  // lParam = the mouse message
inline constexpr uint32_t kMenuClickMessage = app_messages::kUser + 121;  // lParam = the clicked item's record
inline constexpr uint32_t kDpiChangedDoneMessage = app_messages::kUser + 200;  // no action
