/*
 * Brings the process up and down in an order its steps depend on: the instance lock is tried
 * before the toolkit starts, so a second process leaves without a window, and the skin paths are
 * set before the frame is built. The wake handler joins the two halves, since it turns a record
 * from another process into a message posted to the frame's window.
 */
#include "AppMain.h"

#include "AppMessages.h"
#include "CrashRecord.h"
#include "Restart.h"
#include "common/app_dir.h"
#include "common/logger.h"

using namespace DuiLib;

int wWinMain(const AppOptions& options) {
  AppInstanceMutex::Outcome outcome{};
  std::unique_ptr<AppInstanceMutex> instance =
      AppInstanceMutex::Acquire(options.instance_name, ActivateInstance, &outcome, options.instance_folder);
  if (outcome == AppInstanceMutex::Outcome::kSecond) return 0;
  // A failed lock does not stop the start.
  if (outcome == AppInstanceMutex::Outcome::kFailed) Logger::GetInstance()->Write("single-instance lock failed.");

  InstallUnhandledExceptionHandler();

  InitToolkit(options.backend);
  const std::string folder = GetAppDirectory();
  CPaintManagerUI::SetInstancePath(folder);
  CPaintManagerUI::SetCurrentPath(folder);
  CPaintManagerUI::SetResourcePath(options.resource_path);

  // Skins without the plug-in get no web view; everything else works.
  if (!options.plugin.empty() && !CPaintManagerUI::LoadPlugin(options.plugin.c_str())) {
    Logger::GetInstance()->Write("plug-in %s not loaded.", options.plugin.c_str());
  }

  auto* frame = new CFrameWnd(options.services);
  const HWND hwnd = frame->GetHWND();
  if (instance) instance->SetWakeHandler([hwnd](uint32_t message) { PostMessage(hwnd, message); });
  if (options.on_frame_created) options.on_frame_created(frame);

  CPaintManagerUI::MessageLoop();

  const bool restart = frame->restart_requested();
  // Records arriving from here on are dropped instead of being posted to the window of the deleted
  // frame.
  if (instance) instance->SetWakeHandler(nullptr);
  delete frame;
  CPaintManagerUI::Term();
  // The lock goes before the new copy starts, so the copy is the first instance.
  instance.reset();
  if (restart) StartNewCopy(options.restart_executable);
  return 0;
}
