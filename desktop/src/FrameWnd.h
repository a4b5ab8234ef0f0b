// The frame: the program's one top-level window. It holds the caption bar, the three pages
// below it (welcome, main, guide), the settings pop-up, the tray icon and its menu, the
// restart prompt after a display-scaling change and the update check. Closing it hides it;
// the program ends through the tray menu's exit, the planted-library guard or a restart.
//
// The window's position at an orderly exit is stored and used for the next start only; a
// stored position that lies on no monitor is not used.
//
// Threading: UI thread only. The update check runs on a thread of its own that only asks the
// update manager and posts NewVersionFound; the display-state callback runs on a system
// thread and only posts to the UI thread. The destructor cancels and joins the update check.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "DataReceive.h"
#include "duilib/UIlib.h"

class CMainWnd;
class CWelcomeWnd;
class CGuideWnd;
class CSettingWnd;
class CMsgWnd;
class UpdateManager;

// Console display state: 0 off, 1 on, 2 dimmed.
using DisplayStateCallback = std::function<void(int state)>;
// Registers the callback for display-state changes; the returned object keeps the
// registration (dropping it unregisters and waits for a running callback). Null on failure.
using DisplayStateRegistrar = std::function<std::shared_ptr<void>(DisplayStateCallback)>;

// What the frame uses from the rest of the program; every member has a working default.
struct FrameServices {
  std::string settings_path;                // empty: settings::SettingsFilePath()
  std::function<bool()> check_module_safety;  // the planted-library guard
  std::function<void()> stop_camera_service;
  DisplayStateRegistrar register_display_state;  // none: no display-state reactions
  std::shared_ptr<UpdateManager> update_manager;
  std::function<std::string()> device_id;        // the machine identifier for the update query
  std::function<CMainWnd*()> make_main_page;     // new CMainWnd
  // Runs the download dialog after the user accepted an update (modal, at dpi).
  std::function<void(DuiLib::HWND owner, int dpi)> run_installer;
  // Shows that the settings cannot be saved (text as SettingsSaver makes it); none: a notice box.
  std::function<void(const std::string& text)> settings_notice;
};

class CFrameWnd : public DuiLib::WindowImplBase, public IDataReceiveAble {
 public:
  static constexpr int kCaptionHeight = 54;
  static constexpr uint64_t kUpdateIntervalMs = 86400000;  // 24 hours

  // Creates and shows the window.
  explicit CFrameWnd(FrameServices services = {});
  ~CFrameWnd() override;

  bool OnData(const char* sender, int code, void* data, int64_t size) override;

  // Read by the start-up after the message loop: the user accepted a restart.
  bool restart_requested() const { return restartRequested; }
  int dpi() const { return dpi_; }
  bool dpi_prompt_open() const { return dpiPromptOpen; }
  CMainWnd* main_page() const { return mainPage; }
  CWelcomeWnd* welcome_page() const { return welcomePage; }
  CGuideWnd* guide_page() const { return guidePage; }
  CSettingWnd* settings_popup() const { return settingsPopup; }
  bool module_guard_failed() const { return guardFailed; }
  bool update_check_running() const { return updateRunning; }

  void SaveWindowPosition();
  void CreateChildWindows();
  void ApplyDpiLayout(int dpi);
  void StartCheckUpdateThread();
  // Reacts to a display-state change (UI thread; the system callback posts it here).
  void OnDisplayStateChanged(int state);

 protected:
  const char* GetWindowClassName() const override { return "WelcomeWnd"; }
  DuiLib::CDuiString GetSkinFile() override { return "frame_wnd.xml"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  DuiLib::LRESULT OnDestroy(DuiLib::UINT uMsg, DuiLib::WPARAM wParam, DuiLib::LPARAM lParam,
                            DuiLib::BOOL& bHandled) override;
  DuiLib::LRESULT HandleCustomMessage(DuiLib::UINT uMsg, DuiLib::WPARAM wParam, DuiLib::LPARAM lParam,
                                      DuiLib::BOOL& bHandled) override;

 private:
  enum class Page { kWelcome = 1, kMain, kGuide };
  void ShowPage(Page page);
  void ShowDpiPrompt();
  void OnTrayClick(DuiLib::LPARAM mouse_message);
  void OnMenuClick(DuiLib::LPARAM record);
  void StartPreview();
  void StopPreview();
  void HideSettings();
  // Hides the window when a tray icon can bring it back, else ends the program.
  void HideOrQuit();
  void CheckUpdateThreadProc();
  void DestroyTrayMenu();

  FrameServices services_;
  std::string settingsPath;
  int dpi_ = 96;
  bool restartRequested = false;
  bool dpiPromptOpen = false;
  bool guardFailed = false;
  CMainWnd* mainPage = nullptr;
  CWelcomeWnd* welcomePage = nullptr;
  CGuideWnd* guidePage = nullptr;
  CSettingWnd* settingsPopup = nullptr;
  bool settingsOpenAtPress = false;  // the pop-up was shown when the last press or key began
  CMsgWnd* dpiPrompt = nullptr;
  DuiLib::CTrayIcon trayIcon;
  DuiLib::HWND trayMenu = nullptr;
  std::shared_ptr<void> powerNotification;
  std::thread updateThread;
  std::atomic<bool> updateRunning{false};
  uint64_t startTick = 0;
};
