// The desktop application's start: single instance, crash record, toolkit set-up, the
// web-view plug-in, the frame and its message loop, and the restart the user may ask for.
//
// Threading: runs on the process's main thread, which becomes the UI thread.
#pragma once

#include <functional>
#include <string>

#include "AppInstance.h"
#include "FrameWnd.h"
#include "duilib/UIlib.h"

struct AppOptions {
  std::string instance_name = kAppInstanceMutexName;
  // Folder of the single-instance lock; empty: the user's private folder.
  std::string instance_folder;
  DuiLib::Backend backend = DuiLib::Backend::kAuto;
  // Folder of the skins, relative to the executable's folder (or absolute).
  std::string resource_path = "skin/res";
  // The web-view control plug-in, looked for beside the executable.
  std::string plugin = "libBrowsel.so";
  // Program started by an accepted restart; empty: this executable.
  std::string restart_executable;
  FrameServices services;
  // Called with the frame once it is shown, before the message loop runs.
  std::function<void(CFrameWnd* frame)> on_frame_created;
};

// Returns 0 on every path. A second start wakes the first one and returns at once.
int wWinMain(const AppOptions& options = {});
