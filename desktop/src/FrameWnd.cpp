/*
 * Runs the top-level window from start to teardown. The constructor fills in missing services,
 * reads the stored position and creates the window; during creation InitWindow checks the loaded
 * modules, builds the pages, starts the update check and adds the tray icon. DPI and position are
 * applied after that. From then on HandleCustomMessage is the hub: the tray, its menu, the update
 * thread and the restart prompt reach the frame through messages, which keeps window work on the
 * UI thread. The destructor saves the position while the window exists, then takes down the pages,
 * the display registration and the update thread.
 */
#include "FrameWnd.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <exception>

#include "AppMessages.h"
#include "GuideWnd.h"
#include "InstallWnd.h"
#include "MainWnd.h"
#include "ModuleSafety.h"
#include "MsgWnd.h"
#include "SettingsSaver.h"
#include "SettingWnd.h"
#include "UpdateManager.h"
#include "WelcomeWnd.h"
#include "common/app_dir.h"
#include "common/app_settings.h"
#include "common/device_id.h"
#include "common/logger.h"
#include "platform/os/os.h"

using namespace DuiLib;
namespace settings = vantra::settings;

namespace {

constexpr char kProductName[] = "NorvaneQuorviaDaxo";
constexpr char kAppIconFile[] = "common/app_icon.png";
constexpr DWORD kPageStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
// Bit of WM_NCACTIVATE's wParam that does not tell active from inactive.
constexpr WPARAM kNcActivateExtraBit = 0x200000;
// Settings pop-up, from the client area's top-right corner.
constexpr int kSettingsLeftOfRight = 176;
constexpr int kSettingsBelowTop = 48;
// Tray menu, from the pointer.
constexpr int kMenuRightOfPointer = 20;
constexpr int kMenuAbovePointer = 30;

std::shared_ptr<Logger> Log() { return Logger::GetInstance(); }

std::string MonitorText(const RECT& rc) {
  char text[160];
  std::snprintf(text, sizeof text, "{ left : %ld, right : %ld, top : %ld, bottom : %ld }", rc.left, rc.right, rc.top,
                rc.bottom);
  return text;
}

// The machine identifier goes to the update service only with the user's consent.
std::string ConsentedDeviceId() { return settings::UserConsents() ? GetDeviceId() : std::string(); }

// Takes the pointer by reference and nulls it, so a second call does nothing and the null checks
// elsewhere hold. The window goes first because its last messages are still delivered to the
// object.
template <typename Window>
void DestroyOwned(Window*& window) {
  if (window == nullptr) return;
  if (IsWindow(window->GetHWND())) DestroyWindow(window->GetHWND());
  delete window;
  window = nullptr;
}

}  // namespace

// Services left empty get a default here, so later code can call them without a test.
// register_display_state is the exception: it stays empty when not given, and InitWindow checks
// for that.
CFrameWnd::CFrameWnd(FrameServices services) : services_(std::move(services)) {
  if (!services_.check_module_safety) services_.check_module_safety = [] { return CheckModuleSafety(); };
  if (!services_.stop_camera_service) services_.stop_camera_service = [] {};
  if (!services_.update_manager) services_.update_manager = UpdateManager::GetInstance();
  if (!services_.device_id) services_.device_id = &ConsentedDeviceId;
  if (!services_.make_main_page) services_.make_main_page = [] { return new CMainWnd(); };
  if (!services_.run_installer) {
    // Captures the manager by value, so update_manager must have its default before this point.
    services_.run_installer = [manager = services_.update_manager](HWND, int dpi) {
      RunTopLevelInstallDialog(manager, dpi);
    };
  }
  if (!services_.settings_notice) {
    services_.settings_notice = [](const std::string& text) { ShowNoticeMessage(text, GetMainMonitorDpi()); };
  }
  // The notice is modal: it comes after the work that saved, from the message loop.
  DesktopSettings().SetNotify([notice = services_.settings_notice](const std::string& text) {
    PostTask([notice, text] { notice(text); });
  });
  // Must be set before Create: InitWindow runs inside it, and CreateChildWindows reads kInit from
  // this path.
  settingsPath = services_.settings_path.empty() ? settings::SettingsFilePath() : services_.settings_path;

  const int stored_x = settings::ReadSetting(settings::kStartPosX, settingsPath);
  const int stored_y = settings::ReadSetting(settings::kStartPosY, settingsPath);
  const int stored_dpi = settings::ReadSetting(settings::kStartMonitorDpi, settingsPath);
  // A -1 in either coordinate means that no position is stored.
  bool use_stored = stored_x != -1 && stored_y != -1;
  if (use_stored) {
    // A stored position serves one start only.
    DesktopSettings().Save(settings::kStartPosX, -1, settingsPath);
    DesktopSettings().Save(settings::kStartPosY, -1, settingsPath);
    DesktopSettings().Save(settings::kStartMonitorDpi, -1, settingsPath);
  }

  if (!SetApplicationIcon(kAppIconFile)) Log()->Write("CFrameWnd::CFrameWnd, no window icon.");
  Create(nullptr, kProductName, WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_WINDOWEDGE, 1, 1, 0, 0);

  if (use_stored) {
    // The position must put the window on a monitor that is there now, at that monitor's DPI.
    RECT rc;
    GetWindowRect(GetHWND(), &rc);
    // Tests the stored corner with the window's present size: (460, 190) and a 1000 by 700 window
    // give {460, 190, 1460, 890}.
    const RECT at{stored_x, stored_y, stored_x + RectWidth(rc), stored_y + RectHeight(rc)};
    MonitorInfo monitor;
    if (!GetMonitorFromRect(at, &monitor) || stored_dpi <= 0) {
      Log()->Write("CFrameWnd::CFrameWnd, stored position (%d, %d) lies on no monitor; centred.", stored_x, stored_y);
      use_stored = false;
    }
  }
  // dpi_ is assigned only here and stays the DPI of the start, which WM_DPICHANGED is later
  // compared with.
  dpi_ = use_stored ? stored_dpi : GetMainMonitorDpi();
  if (use_stored) SetWindowPos(GetHWND(), HWND_NOTOPMOST, stored_x, stored_y, 0, 0, SWP_NOSIZE);
  ApplyDpiLayout(dpi_);
  // Centring follows the layout so that it measures the window as ApplyDpiLayout left it.
  if (!use_stored) CenterWindow();

  RECT rc;
  GetWindowRect(GetHWND(), &rc);
  MonitorInfo monitor;
  const int window_dpi = GetMonitorFromRect(rc, &monitor) ? monitor.dpi : GetMainMonitorDpi();
  const int system_dpi = GetMainMonitorDpi();
  Log()->Write("CFrameWnd::CFrameWnd, tmpDPI from ::GetDPIForWindow(.....) : %d", window_dpi);
  Log()->Write("CFrameWnd::CFrameWnd, tmpDPI from ::GetDPIForSystem() : %d", system_dpi);
  Log()->Write("CFrameWnd::CFrameWnd, tmpDpiX from ::GetDeviceCaps(.....) : %d", system_dpi);
  Log()->Write("CFrameWnd::CFrameWnd, tmpDpiY from ::GetDeviceCaps(.....) : %d", system_dpi);
}

CFrameWnd::~CFrameWnd() {
  // No notice after the window is gone; a failed save is still logged.
  DesktopSettings().SetNotify({});
  // Reads the rectangle of the live window; if the window is already gone, nothing is saved.
  SaveWindowPosition();
  DestroyOwned(mainPage);
  DestroyOwned(welcomePage);
  DestroyOwned(guidePage);
  DestroyOwned(settingsPopup);
  DestroyOwned(dpiPrompt);
  DestroyTrayMenu();
  if (powerNotification) {
    // Dropping the registration waits for a running callback; none runs after this.
    powerNotification.reset();
    Log()->Write("PowerSettingUnregisterNotification success.");
  }
  // The update check is cancelled, never killed: its query returns and the thread ends.
  services_.update_manager->Cancel();
  // The thread uses this frame and its services_, so it must end before they do. Destroying a
  // std::thread that is still joinable would also terminate the program.
  if (updateThread.joinable()) updateThread.join();
  trayIcon.DeleteTrayIcon();
}

void CFrameWnd::InitWindow() {
  CenterWindow();
  startTick = GetTickCount64();

  // Before any page exists or any thread of ours starts.
  if (services_.check_module_safety()) {
    guardFailed = true;
    ShowNoticeMessage("当前程序存在安全风险，程序自动退出。", GetMainMonitorDpi());
    // However the notice was closed, the program ends.
    PostMessage(ExitApplication);
    // Returning here leaves the page pointers null and starts neither update thread nor tray icon,
    // which is one reason why the page helpers test for null.
    return;
  }

  if (services_.register_display_state) {
    const HWND hwnd = GetHWND();
    powerNotification = services_.register_display_state([hwnd](int state) {
      // A system thread: the frame is reached on the UI thread only, and only while it lives.
      PostTask([hwnd, state] {
        // A task can run after the frame is gone; the lookup by handle then yields no frame and
        // the state is dropped.
        if (auto* frame = dynamic_cast<CFrameWnd*>(GetWindowObject(hwnd))) frame->OnDisplayStateChanged(state);
      });
    });
  }
  Log()->Write(powerNotification ? "PowerSettingRegisterNotification success."
                                 : "PowerSettingRegisterNotification failed.");

  CreateChildWindows();
  StartCheckUpdateThread();
  trayIcon.CreateTrayIcon(GetHWND(), kAppIconFile, kProductName, UIMSG_TRAYICON);
}

// Creates a page only while its pointer is null, so a repeated call adds no second set. The area
// uses the unscaled kCaptionHeight; the constructor's later ApplyDpiLayout call moves the pages to
// fit the real DPI.
void CFrameWnd::CreateChildWindows() {
  RECT client;
  GetClientRect(GetHWND(), &client);
  const RECT area{client.left, client.top + kCaptionHeight, client.right, client.bottom};
  if (welcomePage == nullptr) {
    welcomePage = new CWelcomeWnd();
    welcomePage->Create(GetHWND(), "welcome", kPageStyle, WS_EX_CLIENTEDGE, area);
    welcomePage->SetMessageTarget(GetHWND());
  }
  if (mainPage == nullptr) {
    mainPage = services_.make_main_page();
    mainPage->Create(GetHWND(), "main", kPageStyle, WS_EX_CLIENTEDGE, area);
    mainPage->SetMessageTarget(GetHWND());
  }
  if (guidePage == nullptr) {
    guidePage = new CGuideWnd();
    guidePage->Create(GetHWND(), "guide", kPageStyle, WS_EX_CLIENTEDGE, area);
    guidePage->SetMessageTarget(GetHWND());
  }
  // While kInit reads 0 the welcome page opens and 1 is stored at once, so that later starts open
  // on the main page.
  if (settings::ReadSetting(settings::kInit, settingsPath) != 0) {
    ShowPage(Page::kMain);
  } else {
    ShowPage(Page::kWelcome);
    DesktopSettings().Save(settings::kInit, 1, settingsPath);
  }
}

void CFrameWnd::ShowPage(Page page) {
  if (welcomePage != nullptr) welcomePage->ShowWindow(page == Page::kWelcome, false);
  if (mainPage != nullptr) mainPage->ShowWindow(page == Page::kMain, false);
  if (guidePage != nullptr) guidePage->ShowWindow(page == Page::kGuide, false);
}

void CFrameWnd::ApplyDpiLayout(int dpi) {
  Log()->Write("Main monitor dpi is %d.", dpi);
  m_pm.SetDPI(dpi);
  const double s = GetDpiScale(static_cast<uint32_t>(dpi));
  RECT client;
  GetClientRect(GetHWND(), &client);
  // Only the caption height needs scaling, as the client rectangle is already in pixels. With
  // client.top 0, a client height of 700 and s 1.5, top is 54 * 1.5 = 81 and the pages get 619.
  const int top = static_cast<int>(client.top + kCaptionHeight * s);
  const int width = static_cast<int>(RectWidth(client));
  const int height = static_cast<int>(client.bottom) - top;
  const UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
  if (welcomePage != nullptr) {
    welcomePage->GetPaintManager().SetDPI(dpi);
    SetWindowPos(welcomePage->GetHWND(), nullptr, client.left, top, width, height, flags);
  }
  if (guidePage != nullptr) {
    guidePage->GetPaintManager().SetDPI(dpi);
    SetWindowPos(guidePage->GetHWND(), nullptr, client.left, top, width, height, flags);
  }
  if (mainPage != nullptr) {
    mainPage->ApplyDpi(dpi);
    SetWindowPos(mainPage->GetHWND(), nullptr, client.left, top, width, height, flags);
  }
  if (settingsPopup != nullptr) settingsPopup->GetPaintManager().SetDPI(dpi);
}

void CFrameWnd::Notify(TNotifyUI& msg) {
  if (msg.sType == "click" && msg.pSender != nullptr) {
    const CDuiString name = msg.pSender->GetName();
    if (name == "menubtn") {
      RECT client;
      GetClientRect(GetHWND(), &client);
      const double s = GetDpiScale(static_cast<uint32_t>(m_pm.GetDPI()));
      // Built on the first click and reused afterwards. There was no pop-up when that first press
      // began, so settingsOpenAtPress is false and the toggle below shows it.
      if (settingsPopup == nullptr) {
        settingsPopup = new CSettingWnd();
        settingsPopup->Create(GetHWND(), "setting", kPageStyle, WS_EX_CLIENTEDGE | WS_EX_LAYERED);
        settingsPopup->GetPaintManager().SetDPI(m_pm.GetDPI());
        SetWindowPos(settingsPopup->GetHWND(), nullptr, static_cast<int>(client.right - kSettingsLeftOfRight * s),
                     static_cast<int>(client.top + kSettingsBelowTop * s), 0, 0, SWP_NOSIZE);
        settingsPopup->SetMessageTarget(GetHWND());
        settingsPopup->SetUpdateManager(services_.update_manager);
        settingsPopup->ShowWindow(false);
        MakePopupWindow(settingsPopup->GetHWND());
      }
      // A press outside the pop-up dismisses it before the click arrives: the state when the
      // press (or key) began decides.
      settingsPopup->ShowWindow(!settingsOpenAtPress, false);
    } else if (name == "exitbtn") {
      StopPreview();
      HideSettings();
      HideOrQuit();
    } else if (name == "minbtn") {
      HideSettings();
    }
  }
  WindowImplBase::Notify(msg);
}

LRESULT CFrameWnd::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  trayIcon.DeleteTrayIcon();
  PostQuitMessage(0);
  return WindowImplBase::OnDestroy(uMsg, wParam, lParam, bHandled);
}

LRESULT CFrameWnd::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  // Cases that return with bHandled still FALSE only watch the message, and its normal processing
  // goes on; a mouse press, for example, still reaches the controls after settingsOpenAtPress is
  // recorded.
  bHandled = FALSE;
  switch (uMsg) {
    case WM_NCACTIVATE: {
      // Arrives here only while the frame is minimised.
      const WPARAM active = wParam & ~kNcActivateExtraBit;
      if (active == 1) {
        Log()->Write("CFrameWnd::HandleCustomMessage, Before mMainWnd::StartPreview");
        StartPreview();
      } else if (active == 0) {
        Log()->Write("CFrameWnd::HandleCustomMessage, Before mMainWnd::StopPreview");
        StopPreview();
      }
      return 0;
    }
    case WM_CLOSE:
      StopPreview();
      // Closing a visible window goes through HideOrQuit; a close that arrives while it is hidden
      // ends the program. bHandled is TRUE so that default processing does not destroy the window.
      if (IsWindowVisible(GetHWND())) {
        HideOrQuit();
      } else {
        // The window stays until the start-up tears it down, so its position can be saved.
        PostQuitMessage(0);
      }
      bHandled = TRUE;
      return 0;
    case WM_LBUTTONDOWN:
    case WM_KEYDOWN:
      settingsOpenAtPress = settingsPopup != nullptr && IsWindowVisible(settingsPopup->GetHWND());
      return 0;
    case WM_NCLBUTTONDBLCLK:
      bHandled = TRUE;
      return 0;
    case WM_NCLBUTTONDOWN:
      HideSettings();
      return 0;
    case WM_DPICHANGED:
      // The high word of wParam is the new DPI. After a start at 96, a change to 144 asks for a
      // restart, while a return to 96 does not; an open prompt blocks a second one.
      if (HiWord(wParam) != dpi_ && !dpiPromptOpen) ShowDpiPrompt();
      return 0;
    case UIMSG_TRAYICON:
      OnTrayClick(lParam);
      return 0;
    case UIMSG_MENUCLICK:
      OnMenuClick(lParam);
      bHandled = TRUE;
      return 0;
    case UIMSG_SET_DPI:
      return 0;
    case ShowGuidePage:
      ShowPage(Page::kGuide);
      bHandled = TRUE;
      return 0;
    case ShowMainPage:
      ShowPage(Page::kMain);
      bHandled = TRUE;
      return 0;
    case ExitApplication:
      // Only this message and the tray menu's exit stop the camera service; a restart or a close
      // leaves it running.
      services_.stop_camera_service();
      PostQuitMessage(0);
      bHandled = TRUE;
      return 0;
    case NewVersionFound: {
      const int dpi = GetMainMonitorDpi();
      if (ShowUpdateMessage("有新版本发布，可以立即升级体验。", dpi, GetHWND()) == 1 && services_.run_installer) {
        services_.run_installer(GetHWND(), dpi);
      }
      bHandled = TRUE;
      return 0;
    }
    case ActivateInstance:
      // Woken by a second start of the program: come to the front, preview on.
      DuiLib::ShowWindow(GetHWND(), SW_SHOWNORMAL);
      StartPreview();
      Log()->Write("handle start preview message");
      bHandled = TRUE;
      return 0;
    case MessageWindowDone:
      // lParam is only compared, not dereferenced, so a late message about a prompt already
      // destroyed does no harm.
      if (reinterpret_cast<CMsgWnd*>(lParam) == dpiPrompt && dpiPrompt != nullptr) {
        dpiPromptOpen = false;
        DestroyOwned(dpiPrompt);
      }
      bHandled = TRUE;
      return 0;
    default:
      break;
  }
  return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

void CFrameWnd::ShowDpiPrompt() {
  // Set before the window exists, so a WM_DPICHANGED that arrives during creation cannot open a
  // second prompt. The prompt is not modal: it answers through OnData, and its object lives until
  // MessageWindowDone or the destructor.
  dpiPromptOpen = true;
  dpiPrompt = new CMsgWnd();
  dpiPrompt->Create(GetHWND(), "msgwnd", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, WS_EX_TOOLWINDOW | WS_EX_TOPMOST);
  dpiPrompt->GetPaintManager().SetDPI(m_pm.GetDPI());
  SetWindowPos(dpiPrompt->GetHWND(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  dpiPrompt->CenterWindow();
  dpiPrompt->SetTitle("提示");
  dpiPrompt->SetMessage("系统DPI缩放比例发生更改，请立即重启应用！");
  dpiPrompt->ShowKnownButtonOnly();
  dpiPrompt->SetButtonText("立即重启", true);
  dpiPrompt->SetDataReceiver(this);
}

bool CFrameWnd::OnData(const char* sender, int code, void* data, int64_t) {
  if (sender == nullptr || std::string(sender) != "MsgWnd") return true;
  if (code == CMsgWnd::kKnownCode) {
    // The start-up reads this after the loop ends, so it is set before the quit is posted.
    // Deletion of the prompt is posted as well, because the prompt is still inside its own call to
    // OnData.
    restartRequested = true;
    PostMessage(MessageWindowDone, 0, reinterpret_cast<LPARAM>(data));
    PostQuitMessage(0);
  } else {
    // The prompt was closed without its button: no restart, and a later change may ask again.
    PostMessage(MessageWindowDone, 0, reinterpret_cast<LPARAM>(data));
  }
  return true;
}

void CFrameWnd::OnTrayClick(LPARAM mouse_message) {
  const HWND hwnd = GetHWND();
  if (mouse_message == WM_LBUTTONUP) {
    // A minimised window still counts as visible, so IsIconic is needed to tell the three states
    // apart: shown is hidden, minimised is restored, hidden is shown. The preview follows each
    // change.
    if (IsWindowVisible(hwnd) && !IsIconic(hwnd)) {
      ShowWindow(false);
      StopPreview();
    } else if (IsWindowVisible(hwnd)) {
      DuiLib::ShowWindow(hwnd, SW_RESTORE);
      StartPreview();
    } else {
      ShowWindow(true);
      StartPreview();
    }
  } else if (mouse_message == WM_RBUTTONUP) {
    DestroyTrayMenu();
    POINT pt;
    GetCursorPos(&pt);
    // With the pointer at (1800, 1000) the menu is placed at (1820, 970).
    pt.x += kMenuRightOfPointer;
    pt.y -= kMenuAbovePointer;
    if (CMenuWnd* menu = CMenuWnd::CreateMenu("menu.xml", pt, &m_pm)) {
      menu->ResizeMenu();
      // Only the handle is kept, since a pointer would dangle once the menu has deleted itself.
      trayMenu = menu->GetHWND();
    }
  }
}

void CFrameWnd::DestroyTrayMenu() {
  // The menu deletes itself when it closes; only a live one is destroyed here.
  if (auto* menu = dynamic_cast<CMenuWnd*>(GetWindowObject(trayMenu))) menu->DestroyMenu();
  trayMenu = nullptr;
}

void CFrameWnd::OnMenuClick(LPARAM record) {
  if (record == 0) return;
  // The message hands over ownership of the record: it is freed on every path out of here, so the
  // sender must not use it after posting.
  const std::unique_ptr<TMenuClickInfo> info(reinterpret_cast<TMenuClickInfo*>(record));
  if (info->szName == "mainwnd") {
    ShowWindow(true);
    StartPreview();
  } else if (info->szName == "exit") {
    if (ShowConfirmMessage(GetHWND(), "退出程序将无法使用NorvaneQuorviaDaxo提供的服务，确定要退出程序吗?",
                           GetMainMonitorDpi()) == 1) {
      StopPreview();
      services_.stop_camera_service();
      PostQuitMessage(0);
    }
  }
}

void CFrameWnd::HideOrQuit() {
  if (trayIcon.IsShown()) {
    ShowWindow(false);
    return;
  }
  // No tray icon would bring a hidden window back: the program ends instead, and the
  // start-up saves the window's position when it tears the frame down. The camera
  // service keeps running.
  Log()->Write("CFrameWnd::HideOrQuit, no tray host: quitting.");
  PostQuitMessage(0);
}

void CFrameWnd::StartPreview() {
  if (mainPage != nullptr) mainPage->StartPreview();
}

void CFrameWnd::StopPreview() {
  if (mainPage != nullptr) mainPage->StopPreview();
}

void CFrameWnd::HideSettings() {
  if (settingsPopup != nullptr) settingsPopup->ShowWindow(false);
}

void CFrameWnd::SaveWindowPosition() {
  RECT rc;
  if (!GetWindowRect(GetHWND(), &rc)) return;
  MonitorInfo monitor;
  if (!GetMonitorFromRect(rc, &monitor)) {
    // A position computed without a monitor would be off screen: the next start centres.
    Log()->Write("CFrameWnd::OnData, ::GetMonitorInfoW(.....), return false");
    return;
  }
  Log()->Write("CFrameWnd::OnData, Before mMainWindow::RebootApp, tmpMonitorInfo::m_rcMonitor : %s",
               MonitorText(monitor.rcMonitor).c_str());
  const RECT& m = monitor.rcMonitor;
  // Saves the corner that centres the window on its current monitor, not the corner it has now. A
  // monitor from 0 to 1920 and a window 1000 wide give 960 - 500 = 460; trunc drops a half pixel
  // toward zero.
  const int x = static_cast<int>(std::trunc((m.left + m.right) * 0.5 - RectWidth(rc) * 0.5));
  const int y = static_cast<int>(std::trunc((m.top + m.bottom) * 0.5 - RectHeight(rc) * 0.5));
  DesktopSettings().Save(settings::kStartPosX, x, settingsPath);
  DesktopSettings().Save(settings::kStartPosY, y, settingsPath);
  DesktopSettings().Save(settings::kStartMonitorDpi, monitor.dpi, settingsPath);
}

void CFrameWnd::StartCheckUpdateThread() {
  // One check at a time: a check still running makes a new one unnecessary.
  if (updateRunning.exchange(true)) return;
  // A finished thread stays joinable until it is joined, and assigning over a joinable std::thread
  // terminates the program. The flag is cleared in the thread's last statement, so this join
  // hardly waits.
  if (updateThread.joinable()) updateThread.join();
  try {
    updateThread = std::thread([this] { CheckUpdateThreadProc(); });
  } catch (const std::exception&) {
    // Gives the claim back; otherwise no later check could start.
    updateRunning = false;
    return;
  }
  Log()->Write("check update thread has started.");
}

void CFrameWnd::CheckUpdateThreadProc() {
  const int64_t started_ns = vantra::os::MonotonicNs();
  bool newer = false;
  // An exception that left the thread function would terminate the program, so a failed check is
  // logged and newer stays false.
  try {
    const std::string device_id = services_.device_id();
    Log()->Write("device id: %s.", device_id.c_str());
    if (services_.update_manager->LoadUpdateConfig(device_id)) {
      Log()->Write("Load update config success!\n");
      newer = services_.update_manager->CompareVersion();
    }
  } catch (const std::exception& e) {
    Log()->Write("check update failed: %s", e.what());
  }
  Log()->Write("check update spend time: %.2f ms.", (vantra::os::MonotonicNs() - started_ns) / 1e6);
  // Posted because the update dialogs must open on the UI thread.
  if (newer) DuiLib::PostMessage(GetHWND(), NewVersionFound);
  updateRunning = false;
}

void CFrameWnd::OnDisplayStateChanged(int state) {
  // Dimmed (2) takes the same path as on; only 0 stops the preview.
  if (state != 0) {
    Log()->Write("->DisplayState:ON");
    const uint64_t elapsed_ms = GetTickCount64() - startTick;
    // Counted from InitWindow: 90,000,000 ms is past the limit of 86,400,000 and is logged as
    // 90000 seconds.
    if (elapsed_ms > kUpdateIntervalMs) {
      Log()->Write("After %" PRIu64 " seconds, the scheduled update start...", elapsed_ms / 1000);
      StartCheckUpdateThread();
    }
    const HWND hwnd = GetHWND();
    // A hidden or minimised window gets no preview when the display wakes; showing it again from
    // the tray starts one.
    if (IsWindowVisible(hwnd) && !IsIconic(hwnd) && mainPage != nullptr && mainPage->IsPlayerReady()) {
      StartPreview();
    }
  } else {
    Log()->Write("->DisplayState:OFF");
    StopPreview();
  }
}
