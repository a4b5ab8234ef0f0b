/*
 * Runs the camera page: the camera list, the framing mode, the preview and the link to the camera
 * service. One worker thread keeps starting the service; another waits for its pipe and capture
 * events and posts what it learns to the page's window, where HandleCustomMessage updates the
 * controls on the UI thread. The current camera and mode are shared with the listening thread
 * under stateLock, while the saved pair is what Apply last stored. Both workers wait on stopEvent,
 * and StopThreads has to join them before the members they use are destroyed.
 */
#include "MainWnd.h"

#include <algorithm>
#include <chrono>

#include "AppMessages.h"
#include "MsgWnd.h"
#include "SettingsSaver.h"
#include "VideoWnd.h"
#include "common/app_dir.h"
#include "common/app_settings.h"
#include "common/logger.h"
#include "platform/os/folders.h"
#include "SharedFrame.h"

using namespace DuiLib;
namespace settings = vantra::settings;

namespace {

// Serves as the placeholder's text, as its user data and as the current camera's value when there
// is none, so the comparisons with it work on all three.
constexpr char kNoCamera[] = "无";
// Unchosen modes in the page's text colour (a grey would read as disabled); the chosen one
// in the accent colour, as the guide page marks its chosen entry.
constexpr ARGB kModeLabelColor = 0xFF505050;
constexpr ARGB kChosenModeLabelColor = 0xFF3A6DF4;
// With the mode buttons disabled (no camera connected) the labels are greyed with them.
constexpr ARGB kDisabledModeLabelColor = 0xFF999999;
constexpr ARGB kConnectedColor = 0xFF3A6DF4;
constexpr ARGB kDisconnectedColor = 0xFF505050;
constexpr char kServiceNotRunning[] = "服务未运行";
constexpr char kConnectingService[] = "正在连接服务";
constexpr char kServiceDeniedState[] = "无权使用摄像头服务";
constexpr char kServiceDeniedText[] = "摄像头服务已安装，但当前用户无权使用。请将用户加入 vantra 组后重新登录。";
constexpr char kCaptureFailedNotice[] = "打开设备失败，请检查设备是否被占用或连接、驱动等其他问题！";

struct ModeLook {
  const char* picture;
  const char* text;
};

// Mode numbers are 0 for people, 1 for combined and 2 for group; the label and button arrays below
// use the same order. Any other number, such as -1, gets the look without a camera.
ModeLook LookOf(int mode) {
  switch (mode) {
    case 0:
      return {"common/people_mode.png", "当前模式下，参会人员将分别取景呈现，表情更清晰。"};
    case 1:
      return {"common/combined_mode.png", "结合两种模式的优势，多角度混合呈现会议情景。"};
    case 2:
      return {"common/group_mode.png", "您能够看到摄像头拍摄的全部内容，会议室一览无余。"};
    default:
      return {"common/none_mode.png", "连接摄像头后，您将可以使用Norvane Lumivex在会中呈现更多智能人像画面。"};
  }
}

Logger& Log() { return *Logger::GetInstance(); }

// Folds only A to Z, byte by byte: "USB#Vid" equals "usb#VID", while bytes outside that range,
// such as those of UTF-8 characters, must match exactly.
bool EqualsIgnoreAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

vantra::ipc::RuntimeFolder FolderOf(const std::string& dir) {
  return ServiceRuntimeFolder(dir);
}

}  // namespace

// The parameter is moved into options_ first, and mediaPlay then reads options_, so options_ has
// to stay declared before mediaPlay in the class. The connect function holds its own copy of the
// folder and does not depend on the page.
CMainWnd::CMainWnd(MainPageOptions options)
    : options_(std::move(options)), mediaPlay(MediaPlayOptions{options_.runtime_dir, options_.preview_period_ms}) {
  pipeOptions.connect = [dir = options_.runtime_dir](int64_t timeout_ms) {
    return vantra::ipc::PipeConnection::Connect(kServicePipeName, timeout_ms, FolderOf(dir));
  };
  // Manual reset, because two threads wait on this event: once set it stays set, and neither
  // thread can use up the signal meant for the other. If it cannot be created, stopEvent stays
  // empty and InitWindow starts neither thread.
  if (auto event = vantra::ipc::Event::CreateUnnamed(vantra::ipc::EventReset::kManual, false)) {
    stopEvent.emplace(std::move(*event));
  }
}

// The threads go first because they use the other members, then the monitor, whose callback holds
// this. The video window may already have been destroyed along with its parent, so its handle is
// checked before the object is deleted.
CMainWnd::~CMainWnd() {
  StopThreads();
  cameraMonitor.reset();
  if (videoWnd != nullptr) {
    if (IsWindow(videoWnd->GetHWND())) DestroyWindow(videoWnd->GetHWND());
    delete videoWnd;
    videoWnd = nullptr;
  }
  for (auto& event : captureEvents) event.reset();
}

// The flags are cleared before the event is set, so a thread woken by it finds its loop condition
// false. It joins both workers and so must not be called from either. A second call, from the
// destructor after OnDestroy, finds nothing left to join.
void CMainWnd::StopThreads() {
  listening = 0;
  keepServiceAlive = 0;
  if (stopEvent) stopEvent->Set();
  if (serviceMonitorThread.joinable()) serviceMonitorThread.join();
  if (listenThread.joinable()) listenThread.join();
}

// Returns a copy made under the lock, so the caller can use it while another thread reads or the
// value changes.
std::string CMainWnd::current_camera() {
  CCriticalSectionAutoLock hold(stateLock);
  return currentCamera;
}

int CMainWnd::current_mode() {
  CCriticalSectionAutoLock hold(stateLock);
  return currentMode;
}

void CMainWnd::SetCurrentCamera(const std::string& identifier) {
  CCriticalSectionAutoLock hold(stateLock);
  currentCamera = identifier;
}

void CMainWnd::SetCurrentMode(int mode) {
  CCriticalSectionAutoLock hold(stateLock);
  currentMode = mode;
}

double CMainWnd::Scale() const { return GetDpiScale(static_cast<uint32_t>(GetMainMonitorDpi())); }

// The order matters: the saved camera and mode are read first, because InitControls selects by
// them, and the controls and the video window exist before the listening thread starts to report.
void CMainWnd::InitWindow() {
  settingsPath = options_.settings_path.empty() ? settings::SettingsFilePath() : options_.settings_path;
  savedMode = settings::ReadSetting(settings::kMode, settingsPath);
  savedCamera = settings::ReadSetting(settings::kName, settingsPath);
  SetCurrentMode(savedMode);
  SetCurrentCamera(savedCamera);

  if (!cameraMonitor) {
    cameraMonitor = std::make_unique<CCameraDeviceMonitor>(options_.cameras ? options_.cameras : MediaLayerCameras());
  }
  cameraMonitor->SetChangeCallback([this](bool added, const std::string& name, const std::string& identifier) {
    OnDeviceChanged(added, name, identifier);
  });
  if (options_.link_service) {
    std::error_code error;
    // Registered before the first enumeration, so a camera plugged in between the two steps still
    // produces a notification.
    if (!cameraMonitor->RegisterNotification(&error, options_.notifications)) {
      Log().Write("Error: CM_Register_Notification failed, error code: %d ", error.value());
    }
  }
  cameraMonitor->EnumCameraDevices();

  if (options_.link_service && stopEvent) {
    serviceMonitorThread = std::thread([this] { ServiceMonitorThreadProc(); });
    Log().Write("vantra service monitor thread has started.");
  }

  InitControls();
  CreateVideoWindow();

  if (options_.link_service) {
    if (ServiceDeniedToUser()) {
      ShowServiceDenied();
    } else if (HasCamera() && stateText != nullptr) {
      stateText->SetText(kConnectingService);
    }
    // Gives the service a limited time to open its pipe. PipeReady stops this timer; if it fires
    // first, the page says that the service is not running.
    SetTimer(GetHWND(), kServiceWaitTimer, options_.service_wait_ms);
    // Set before the thread starts, because the thread tests it at once and would end on 0.
    listening = 1;
    if (stopEvent) {
      listenThread = std::thread([this] { InitAndListenThreadProc(); });
      Log().Write("Init and listen thread has started.");
    }
  }
}

// Finds the controls and fills the camera list. A missing control leaves a null pointer, which the
// other methods check for; without the list nothing more is filled in.
void CMainWnd::InitControls() {
  CPaintManagerUI& pm = m_pm;
  imageLabel = static_cast<CLabelUI*>(pm.FindControl("image_label"));
  cameraBtn = static_cast<CButtonUI*>(pm.FindControl("camerabtn"));
  stateText = static_cast<CLabelUI*>(pm.FindControl("state_text"));
  modeText = static_cast<CLabelUI*>(pm.FindControl("mode_text"));
  peopleText = static_cast<CLabelUI*>(pm.FindControl("people_text"));
  groupText = static_cast<CLabelUI*>(pm.FindControl("group_text"));
  combinedText = static_cast<CLabelUI*>(pm.FindControl("combined_text"));
  peopleBtn = static_cast<COptionUI*>(pm.FindControl("people_btn"));
  groupBtn = static_cast<COptionUI*>(pm.FindControl("group_btn"));
  combinedBtn = static_cast<COptionUI*>(pm.FindControl("combined_btn"));
  applyBtn = static_cast<CButtonUI*>(pm.FindControl("apply_btn"));
  deviceCombo = static_cast<CComboUI*>(pm.FindControl("device_combo"));
  if (deviceCombo == nullptr) return;
  deviceCombo->SetAttribute("endellipsis", "true");
  deviceCombo->SetAttribute("itemendellipsis", "true");

  const std::vector<CameraDeviceInfo> cameras = cameraMonitor->Devices();
  // With no camera the list holds the single placeholder, and selecting it lets Notify show the
  // disconnected look.
  if (cameras.empty()) {
    SetCurrentCamera(kNoCamera);
    AddCameraItem(kNoCamera, kNoCamera, false);
    deviceCombo->SelectItem(0);
    return;
  }
  bool selected = false;
  for (const CameraDeviceInfo& camera : cameras) {
    // AddCameraItem stands on the left of the || so that it runs for every camera; the other way
    // round, nothing would be added after the first match.
    selected = AddCameraItem(camera.friendlyName, camera.identifier, true) || selected;
  }
  // The saved camera is not plugged in, so the first one is selected. Notify then makes it the
  // current camera but leaves savedCamera alone, and the difference enables Apply.
  if (!selected) deviceCombo->SelectItem(0);
}

// Adds one entry and returns true only if it also selected it. The identifier is kept as user data
// because two cameras of the same model can show the same name.
bool CMainWnd::AddCameraItem(const std::string& name, const std::string& identifier, bool selectIfCurrent) {
  auto* item = new CListLabelElementUI();
  item->SetText(name);
  item->SetToolTip(name);
  item->SetUserData(identifier);
  // Design units: the toolkit scales them by the page's DPI.
  item->SetFixedHeight(25);
  deviceCombo->Add(item);
  if (selectIfCurrent && identifier == current_camera()) {
    deviceCombo->SelectItem(item->GetIndex());
    return true;
  }
  return false;
}

// Creates the child window that the preview is drawn in, then sets up the player, whose Init needs
// that window's handle. playerReady is set only when Init returns 1, and the camera list sends no
// start without it.
void CMainWnd::CreateVideoWindow() {
  if (videoWnd == nullptr && imageLabel != nullptr) {
    const RECT pos = imageLabel->GetPos();
    int width = imageLabel->GetFixedWidth();
    int height = imageLabel->GetFixedHeight();
    // A label without a fixed size takes the size of its laid-out rectangle instead.
    if (width <= 0) width = static_cast<int>(RectWidth(pos));
    if (height <= 0) height = static_cast<int>(RectHeight(pos));
    videoWnd = new CVideoWnd();
    videoWnd->Create(GetHWND(), "videoplay", WS_CHILD | WS_VISIBLE, WS_EX_CLIENTEDGE, static_cast<int>(pos.left),
                     static_cast<int>(pos.top), width, height);
    videoWnd->GetPaintManager().SetDPI(GetMainMonitorDpi());
    PlaceVideoWindow();
    videoWnd->ShowWindow(false, false);
  }
  if (videoWnd != nullptr && mediaPlay.Init(videoWnd->GetHWND(), GetHWND(), settingsPath) == 1) playerReady = 1;
}

// Moves the child without resizing it; SWP_NOSIZE makes the two zeros ignored. The offsets are
// design units: at a scale of 1.5, 242 and 34 become 363 and 51.
void CMainWnd::PlaceVideoWindow() {
  if (videoWnd == nullptr) return;
  const double s = Scale();
  SetWindowPos(videoWnd->GetHWND(), nullptr, static_cast<int>(242 * s), static_cast<int>(34 * s), 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The video child is a window of its own and the page's layout does not move it, so it is placed
// by hand. At a scale of 1.5 it lies at 363, 51 and measures 960 by 540.
void CMainWnd::ApplyDpi(int dpi) {
  m_pm.SetDPI(dpi);
  if (videoWnd == nullptr) return;
  // The child keeps covering "image_label" (640 x 360 design units) at the new scale.
  const double s = GetDpiScale(static_cast<uint32_t>(dpi));
  videoWnd->GetPaintManager().SetDPI(dpi);
  SetWindowPos(videoWnd->GetHWND(), nullptr, static_cast<int>(242 * s), static_cast<int>(34 * s),
               static_cast<int>(640 * s), static_cast<int>(360 * s), SWP_NOZORDER | SWP_NOACTIVATE);
}

bool CMainWnd::HasCamera() { return !current_camera().empty() && current_camera() != kNoCamera; }

void CMainWnd::ShowServiceNotRunning() {
  // Comes first, because it writes a state text of its own that the next line replaces.
  UpdateCameraState(false);
  if (stateText != nullptr) stateText->SetText(kServiceNotRunning);
}

void CMainWnd::ShowServiceDenied() {
  // Set before the update, which reads it to choose the texts. It holds until PipeReady clears it.
  serviceDenied = true;
  UpdateCameraState(false);
}

// A function given in the options decides first, then a runtime folder given there, and last the
// system's folder; if that has no path, an empty one is checked.
bool CMainWnd::ServiceDeniedToUser() const {
  if (options_.service_denied) return options_.service_denied();
  if (!options_.runtime_dir.empty()) return ServiceFolderDenied(options_.runtime_dir);
  return ServiceFolderDenied(vantra::os::RuntimeFolderPath().value_or(std::string()));
}

// The page is normally a child, so its parent's state counts; without a parent it answers for
// itself. A minimised window counts as not shown.
bool CMainWnd::FrameShown() const {
  HWND top = GetParent(GetHWND());
  if (top == nullptr) top = GetHWND();
  return IsWindowVisible(top) && !IsIconic(top);
}

// The service is asked first, and the player runs only if the message was sent; without a pipe
// nothing changes.
void CMainWnd::StartPreview() {
  const std::string camera = current_camera();
  Log().Write("CMainWnd::StartPreview, m_cameraName : %s", camera.c_str());
  if (camera == kNoCamera) return;
  if (SendServiceMessage("start:", camera) != 0) return;
  PlayPreview();
  if (videoWnd != nullptr) videoWnd->ShowWindow(true, false);
}

void CMainWnd::PlayPreview() {
  // A window hidden when the service's pipe came starts its player when it is first shown.
  if (!playerStarted && !mediaPlay.StartThread()) {
    Log().Write("Create play thread failed.");
    return;
  }
  // Set only after a successful start, so a failed one is tried again at the next call, while a
  // running player thread is not started twice.
  playerStarted = true;
  mediaPlay.Play();
  DesktopSettings().Save(settings::kPreview, 1, settingsPath);
}

void CMainWnd::StopPreview() {
  // The player is paused and the setting stored only when the stop message got through.
  if (SendPipeMessage("stop:" + current_camera()) != 0) return;
  mediaPlay.Pause();
  DesktopSettings().Save(settings::kPreview, 0, settingsPath);
  if (videoWnd != nullptr) videoWnd->ShowWindow(false, false);
}

int CMainWnd::SendServiceMessage(const std::string& prefix, const std::string& argument) {
  if (pipeReady == 0) return -1;
  return SendPipeMessage(prefix + argument);
}

// Returns 0 when the text was sent and -1 while no pipe has been seen yet. pipeReady stays set
// after the service stops, so a later loss shows as a non-zero result of the send itself.
int CMainWnd::SendPipeMessage(const std::string& text) {
  if (pipeReady == 0) return -1;
  return SendPipeText(text, pipeOptions);
}

// Apply is offered while either value differs from the saved pair. With saved mode 0, choosing 2
// enables it and going back to 0 disables it, provided the camera is the saved one.
void CMainWnd::UpdateApplyButton() {
  if (applyBtn == nullptr) return;
  const std::string camera = current_camera();
  applyBtn->SetEnabled(camera != savedCamera || current_mode() != savedMode);
}

// The caller has to have checked deviceCombo for null. Setting the timer again under the same id
// restarts it, so each choice gets the full waiting time.
void CMainWnd::DisableComboUntilCaptureResult() {
  deviceCombo->SetEnabled(false);
  // A capture run that ends without a result must not leave the list greyed out for good.
  SetTimer(GetHWND(), kCaptureResultTimer, options_.capture_result_timeout_ms);
}

// Ends the wait on every outcome: success, failure, a stopped service or the timeout. The timer is
// stopped here so that it cannot fire later for a run that is already settled.
void CMainWnd::EnableCombo() {
  KillTimer(GetHWND(), kCaptureResultTimer);
  if (deviceCombo != nullptr) deviceCombo->SetEnabled(true);
}

void CMainWnd::Notify(TNotifyUI& msg) {
  const CDuiString clicked = ClickedName(msg);
  if (clicked == "people_btn") {
    SwitchMode(0);
  } else if (clicked == "combined_btn") {
    SwitchMode(1);
  } else if (clicked == "group_btn") {
    SwitchMode(2);
  } else if (clicked == "apply_btn") {
    const std::string camera = current_camera();
    const int mode = current_mode();
    // The choice becomes the saved state and is stored even if the service cannot be reached; the
    // message then simply is not sent. For camera "cam1" and mode 2 it reads "reconfig:cam1:2".
    savedCamera = camera;
    savedMode = mode;
    DesktopSettings().Save(settings::kName, savedCamera, settingsPath);
    DesktopSettings().Save(settings::kMode, savedMode, settingsPath);
    applyBtn->SetEnabled(false);
    SendServiceMessage("reconfig:" + camera + ":" + std::to_string(mode), "");
  } else if (msg.sType == "itemselect" && msg.pSender == deviceCombo && deviceCombo != nullptr) {
    Log().Write("CMainWnd::Notify, DeviceCombo::ItemSelect, mCameraName : %s", current_camera().c_str());
    CControlUI* item = deviceCombo->GetItemAt(deviceCombo->GetCurSel());
    if (item == nullptr) return WindowImplBase::Notify(msg);
    if (item->GetText() == kNoCamera) {
      // Not connected whether or not the player could be set up.
      UpdateCameraState(false);
      return WindowImplBase::Notify(msg);
    }
    const std::string identifier = item->GetUserData();
    // Selecting the current camera again does not restart its capture; only the Apply button is
    // worked out anew.
    if (identifier != current_camera()) {
      SetCurrentCamera(identifier);
      // While the frame is hidden the choice is only remembered; StartPreview later builds its
      // message from the current camera.
      if (playerReady && FrameShown()) {
        Log().Write("CMainWnd::Notify, DeviceCombo::ItemSelect, Before SendServiceMessage, mCameraName : %s",
                    identifier.c_str());
        if (SendServiceMessage("start:", identifier) == 0) {
          DisableComboUntilCaptureResult();
          UpdateCameraState(true);
        } else if (pipeReady != 0) {
          // The pipe was there and is gone: the service stopped.
          ShowServiceNotRunning();
        }
      }
    }
    // Has to follow UpdateCameraState, which switches Apply off whatever was chosen.
    UpdateApplyButton();
    if (cameraBtn != nullptr) cameraBtn->Invalidate();
  }
  WindowImplBase::Notify(msg);
}

// Shows and records the mode even if the message cannot be sent; PipeReady sends an unsaved choice
// again. Nothing is stored here, as that is left to Apply.
void CMainWnd::SwitchMode(int mode) {
  const ModeLook look = LookOf(mode);
  if (imageLabel != nullptr) imageLabel->SetBkImage(look.picture);
  if (modeText != nullptr) modeText->SetText(look.text);
  ColorModeLabels(mode, true);
  SetCurrentMode(mode);
  // -1 stands for no mode and is not sent to the service.
  if (mode != -1) {
    const std::string message = "mode:" + std::to_string(mode);
    if (SendPipeMessage(message) == 0) Log().Write("Send mode msg:%s.", message.c_str());
  }
  UpdateApplyButton();
}

void CMainWnd::ColorModeLabels(int chosen, bool enabled) {
  // Indexed by mode number, so the order must match LookOf.
  CLabelUI* labels[3] = {peopleText, combinedText, groupText};
  for (int mode = 0; mode < 3; ++mode) {
    if (labels[mode] == nullptr) continue;
    labels[mode]->SetTextColor(!enabled ? kDisabledModeLabelColor
                                        : (mode == chosen ? kChosenModeLabelColor : kModeLabelColor));
  }
}

// Switches the whole page between its connected and disconnected looks and records which one is
// shown, which CaptureSucceeded checks later. Both looks leave Apply disabled; a caller that may
// have an unsaved choice calls UpdateApplyButton afterwards.
void CMainWnd::UpdateCameraState(bool connected) {
  COptionUI* buttons[3] = {peopleBtn, combinedBtn, groupBtn};
  shownConnected = connected;
  if (connected) {
    if (cameraBtn != nullptr) cameraBtn->SetBkImage("sysbtn/camera_connected.png");
    if (stateText != nullptr) {
      stateText->SetText("摄像头已连接");
      stateText->SetTextColor(kConnectedColor);
    }
    if (imageLabel != nullptr) imageLabel->SetBkImage("common/people_mode.png");
    if (applyBtn != nullptr) applyBtn->SetEnabled(false);
    for (COptionUI* button : buttons) {
      if (button != nullptr) button->SetEnabled(true);
    }
    const int mode = current_mode();
    // The mode comes from the settings and may be -1 or out of range, so it is checked before it
    // is used as an index.
    if (mode >= 0 && mode <= 2) {
      if (buttons[mode] != nullptr) buttons[mode]->Selected(true, false);
      if (modeText != nullptr) modeText->SetText(LookOf(mode).text);
    }
    ColorModeLabels(mode, true);
    if (videoWnd != nullptr) videoWnd->ShowWindow(true, false);
  } else {
    if (cameraBtn != nullptr) cameraBtn->SetBkImage("sysbtn/camera_disconnected.png");
    if (stateText != nullptr) {
      stateText->SetText("摄像头未连接");
      stateText->SetTextColor(kDisconnectedColor);
    }
    if (modeText != nullptr) modeText->SetText(LookOf(-1).text);
    if (imageLabel != nullptr) imageLabel->SetBkImage("common/none_mode.png");
    if (applyBtn != nullptr) applyBtn->SetEnabled(false);
    for (COptionUI* button : buttons) {
      if (button == nullptr) continue;
      button->Selected(false, false);
      button->SetEnabled(false);
    }
    ColorModeLabels(-1, false);
    if (videoWnd != nullptr) {
      videoWnd->ShowWindow(false, false);
      // The last frame must not come back when the child is shown for another camera.
      ClearWindowBitmap(videoWnd->GetHWND());
    }
    // Whatever the camera does, a user the service keeps out is told why and what helps.
    if (serviceDenied) {
      if (stateText != nullptr) stateText->SetText(kServiceDeniedState);
      if (modeText != nullptr) modeText->SetText(kServiceDeniedText);
    }
  }
}

// Receives what the worker threads and timers report, on the UI thread. bHandled starts as FALSE,
// so a message passes on to the base class unless its case sets it to TRUE.
LRESULT CMainWnd::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  bHandled = FALSE;
  switch (uMsg) {
    case FrameReady:
      mediaPlay.Present();
      bHandled = TRUE;
      break;
    case PipeReady: {
      KillTimer(GetHWND(), kServiceWaitTimer);
      serviceDenied = false;  // the pipe opened: the service lets this user in
      // The pipe also comes back after a restart of the service: a window hidden in the tray
      // keeps its preview off until it is shown, as it does whenever it is hidden.
      const bool shown = FrameShown();
      if (shown) PlayPreview();
      const std::vector<CameraDeviceInfo> cameras = cameraMonitor->Devices();
      const std::string camera = current_camera();
      // Without a camera or a mode there is nothing to start, so the page shows itself as
      // disconnected.
      if (cameras.empty() || camera.empty() || current_mode() == -1) {
        UpdateCameraState(false);
      } else if (shown && !captureAsked.exchange(true) && SendServiceMessage("start:", camera) != 0) {
        UpdateCameraState(false);
      } else {
        UpdateCameraState(true);
        // A service that has started again knows only the saved mode: a choice not yet
        // applied goes to it again, so the mode the page marks is the one it frames with.
        const int mode = current_mode();
        // With saved mode 0 and 2 chosen but not applied, this sends "mode:2"; when both are equal
        // nothing is sent.
        if (mode != savedMode && mode >= 0) SendPipeMessage("mode:" + std::to_string(mode));
        bHandled = TRUE;
      }
      break;
    }
    case CaptureSucceeded:
      EnableCombo();
      // A camera that opened after a failure is shown as connected again.
      if (!shownConnected && HasCamera()) {
        UpdateCameraState(true);
        // UpdateCameraState has just disabled Apply, so an unsaved choice needs it enabled again.
        UpdateApplyButton();
      }
      break;
    case CaptureFailed:
      EnableCombo();
      // The camera did not open: no connected look over the last camera's picture.
      UpdateCameraState(false);
      if (options_.show_notice) {
        options_.show_notice(kCaptureFailedNotice, GetMainMonitorDpi());
      } else {
        // One dialog at a time: while another runs, the notice follows once it has closed.
        const HWND owner = GetParent(GetHWND());
        PostWhenNoModal([owner] {
          if (owner == nullptr || IsWindow(owner)) ShowNoticeMessage(kCaptureFailedNotice, GetMainMonitorDpi(), owner);
        });
      }
      break;
    case CameraAdded: {
      // The message carries ownership of the pair, which is freed here when the case ends.
      std::unique_ptr<std::pair<std::string, std::string>> pair(
          reinterpret_cast<std::pair<std::string, std::string>*>(lParam));
      if (pair != nullptr) {
        OnCameraAdded(pair->first, pair->second);
        Log().Write(
            "CMainWnd::HandleCustomMessage, tmpMessageType == ReceivedUserWindowMessageType::CameraAdded, tmpWStr : %s",
            pair->first.c_str());
      }
      break;
    }
    case CameraRemoved:
      OnCameraRemoved();
      break;
    case ServiceStopped:
      // The camera stopped with the service: no connected look over the last frame. The
      // service monitor starts it again; PipeReady follows when its pipe is back.
      EnableCombo();
      ShowServiceNotRunning();
      bHandled = TRUE;
      break;
    case WM_TIMER:
      if (wParam == kServiceWaitTimer) {
        // A window timer repeats until it is killed, and this one is meant to fire once.
        KillTimer(GetHWND(), kServiceWaitTimer);
        // The pipe may have come while the timer message was already waiting, hence the check. A
        // denied user keeps the text that explains the denial.
        if (pipeReady == 0 && HasCamera() && !serviceDenied) ShowServiceNotRunning();
        bHandled = TRUE;
      } else if (wParam == kCaptureResultTimer) {
        Log().Write("No capture result in %u ms; the camera list is enabled again.", options_.capture_result_timeout_ms);
        EnableCombo();
        bHandled = TRUE;
      }
      break;
    default:
      break;
  }
  return 0;
}

// Adds a camera that was just plugged in. It is selected only if it replaces the placeholder or is
// the saved camera; otherwise it just joins the list and the current choice stays.
void CMainWnd::OnCameraAdded(const std::string& name, const std::string& identifier) {
  if (deviceCombo == nullptr) return;
  deviceCombo->CloseDropDown();
  if (deviceCombo->GetText() == kNoCamera) {
    deviceCombo->RemoveAll();
    // Makes the new identifier differ from the current one, so that the selection below goes
    // through Notify as a change and starts the camera.
    SetCurrentCamera(kNoCamera);
    AddCameraItem(name, identifier, false);
    deviceCombo->SelectItem(0);
    mediaPlay.Play();
    DesktopSettings().Save(settings::kPreview, 1, settingsPath);
    return;
  }
  AddCameraItem(name, identifier, false);
  if (EqualsIgnoreAsciiCase(identifier, savedCamera)) {
    Log().Write("CMainWnd::OnCameraAdded, Before SelectDefaultCamera, m_deviceCombo::m_enabled : %d",
                deviceCombo->IsEnabled() ? 1 : 0);
    deviceCombo->SetEnabled(true);
    // The new entry was appended, so the last index is its own.
    deviceCombo->SelectItem(deviceCombo->GetCount() - 1);
    // The saved camera comes back with its saved mode, which replaces a mode chosen but not
    // applied.
    SwitchMode(savedMode);
    COptionUI* buttons[3] = {peopleBtn, combinedBtn, groupBtn};
    for (COptionUI* button : buttons) {
      if (button != nullptr) button->Selected(false, false);
    }
    if (savedMode >= 0 && savedMode <= 2 && buttons[savedMode] != nullptr) buttons[savedMode]->Selected(true, false);
  }
}

// The message does not say which camera went, so the list is compared with the monitor's devices
// and entries that no longer exist are dropped. With three entries and two devices left, one entry
// is removed.
void CMainWnd::OnCameraRemoved() {
  if (deviceCombo == nullptr) return;
  if (deviceCombo->GetCount() == 1 && deviceCombo->GetText() == kNoCamera) return;
  const size_t cameras = cameraMonitor->Devices().size();
  if (static_cast<size_t>(deviceCombo->GetCount()) > cameras) {
    deviceCombo->CloseDropDown();
    deviceCombo->SetEnabled(false);
    // Runs backwards, because removing an entry shifts the indexes of those after it.
    for (int i = deviceCombo->GetCount() - 1; i >= 0; --i) {
      CControlUI* item = deviceCombo->GetItemAt(i);
      if (item != nullptr && !cameraMonitor->IsDeviceExist(item->GetUserData())) deviceCombo->RemoveAt(i);
    }
    deviceCombo->SetEnabled(true);
    // The last camera is gone: the placeholder returns, and the selection step below picks it and
    // so shows the disconnected look.
    if (deviceCombo->GetCount() == 0) {
      SetCurrentCamera(kNoCamera);
      AddCameraItem(kNoCamera, kNoCamera, false);
    }
  }
  const int selected = deviceCombo->GetCurSel();
  Log().Write("CMainWnd::OnCameraRemoved, After Removed All Not Exist CameraDevices, tmpCurSelIndex : %d", selected);
  // No selection is left when the selected camera was the one removed. Selecting the last entry
  // raises the same event as a click in the list, so Notify makes it current and starts it if the
  // page is shown.
  if (selected == -1) {
    const int last = deviceCombo->GetCount() - 1;
    deviceCombo->SelectItem(last);
    Log().Write("CMainWnd::OnCameraRemoved, tmpCurSelIndex == -1, After mDeviceCombo::SelectItem(%d)", last);
  }
}

// Touches no control, so it does not depend on the thread that the monitor calls it on. Both kinds
// of change reach the page through the UI thread's queue.
void CMainWnd::OnDeviceChanged(bool added, const std::string& name, const std::string& identifier) {
  const HWND page = GetHWND();
  if (added) {
    // The pair is made on the UI thread, so a message that never arrives loses nothing.
    PostTask([page, name, identifier] {
      if (!IsWindow(page)) return;
      auto* pair = new std::pair<std::string, std::string>(name, identifier);
      // Sent rather than posted: the handler runs before this returns and takes over the pair.
      DuiLib::SendMessage(page, CameraAdded, 0, reinterpret_cast<LPARAM>(pair));
    });
  } else {
    DuiLib::PostMessage(page, CameraRemoved);
  }
}

LRESULT CMainWnd::OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  // The workers post to this window, so they are joined while its handle still exists.
  StopThreads();
  PostQuitMessage(0);
  bHandled = FALSE;
  return 0;
}

// Starts the service at once and then again after each interval. The wait is on stopEvent, so
// stopping does not have to sit out the interval.
void CMainWnd::ServiceMonitorThreadProc() {
  if (keepServiceAlive == 0) return;
  do {
    if (options_.start_service) {
      options_.start_service();
    } else {
      StartCameraServiceOnChange(&monitorLines);
    }
  } while (keepServiceAlive != 0 &&
           stopEvent->Wait(options_.monitor_interval_ms) != vantra::ipc::WaitResult::kSignaled);
}

// Follows the service through its runs: wait for the pipe, report it, listen until the pipe is
// gone, report that and wait again. It ends when the page stops or when ListenServiceMsg returns
// false.
void CMainWnd::InitAndListenThreadProc() {
  PipeProbeOptions probe;
  probe.retry_ms = options_.probe_retry_ms;
  probe.backoff_max_ms = options_.probe_backoff_max_ms;
  // Returns true when the waiting should be given up, either because the flag was cleared or
  // because the stop event was set.
  probe.wait = [this](int64_t ms) {
    return listening == 0 || stopEvent->Wait(ms) == vantra::ipc::WaitResult::kSignaled;
  };
  bool eventsOpen = false;
  while (listening != 0 && WaitForServicePipe(pipeOptions, probe)) {
    // Cleared before PipeReady is posted, so each run of the service gets one capture start.
    // Cleared afterwards, it could wipe out the mark the UI thread had just set, and a second
    // start would follow.
    captureAsked = false;
    pipeReady = 1;
    Log().Write("pipe has created.");
    DuiLib::PostMessage(GetHWND(), PipeReady);
    // The events outlive a stop of the service (its folder is kept): they are opened once.
    if (!eventsOpen) {
      if (!OpenCaptureEvents(probe)) return;
      eventsOpen = true;
      if (stopEvent->Wait(options_.listen_delay_ms) == vantra::ipc::WaitResult::kSignaled) return;
    }
    if (!ListenServiceMsg()) return;
    Log().Write("The service's pipe is gone; waiting for the service.");
    DuiLib::PostMessage(GetHWND(), ServiceStopped);
  }
}

// The service makes the capture events before its pipe; the page only opens them. An event
// file the page made itself would belong to this user, and the root service and every other
// member refuse objects of other owners: one desktop would cut the rest off from the events.
bool CMainWnd::OpenCaptureEvents(const PipeProbeOptions& probe) {
  static constexpr const char* kNames[3] = {kStartCaptureEventName, kCaptureSuccessEventName,
                                            kCaptureFailedEventName};
  const vantra::ipc::RuntimeFolder folder = FolderOf(options_.runtime_dir);
  // Holds the last error written to the log, so an error that repeats on every try is logged once
  // and a different one is logged again.
  std::optional<vantra::ipc::Error> logged;
  int64_t pause_ms = probe.retry_ms;
  for (;;) {
    bool all = true;
    for (int i = 0; i < 3; ++i) {
      // Events opened in an earlier round are kept; only the missing ones are tried again.
      if (captureEvents[i]) continue;
      auto event = vantra::ipc::Event::Open(kNames[i], folder);
      if (event) {
        captureEvents[i].emplace(std::move(*event));
        continue;
      }
      all = false;
      if (event.error() != logged) {
        Log().Write("OpenEvent %s failed: %s", kNames[i], vantra::ipc::ErrorText(event.error()));
        logged = event.error();
      }
    }
    if (all) return true;
    if (probe.wait(pause_ms)) return false;
    // The pause doubles up to the limit: starting at 100 ms with a limit of 500, the pauses are
    // 100, 200, 400, 500 and then 500 each time.
    pause_ms = std::min(pause_ms * 2, probe.backoff_max_ms);
  }
}

// Returns true only when the service's pipe has disappeared, which tells the caller to wait for it
// again; false ends the listening thread.
bool CMainWnd::ListenServiceMsg() {
  if (listening == 0) return false;
  for (const auto& event : captureEvents) {
    if (!event) return false;  // nothing to listen to
  }
  // The position in this array is the index tested below: 0 start, 1 success, 2 failure, 3 stop.
  // stopEvent can be dereferenced because the thread is started only when it exists.
  const vantra::ipc::Event* events[4] = {&*captureEvents[0], &*captureEvents[1], &*captureEvents[2], &*stopEvent};
  do {
    const vantra::ipc::WaitAnyResult woke = vantra::ipc::Event::WaitAny(events, options_.service_check_ms);
    if (woke.result == vantra::ipc::WaitResult::kTimeout) {
      // A stopped service signals nothing: only its pipe's absence tells.
      int error = 0;
      // Only a pipe that is not found counts as gone. After any other probe error the loop goes on
      // listening.
      if (!ProbeServicePipe(pipeOptions, &error) && error == kErrorFileNotFound) return true;
      continue;
    }
    if (woke.result != vantra::ipc::WaitResult::kSignaled || woke.index == 3) return false;
    switch (woke.index) {
      case 0: {
        // The service signals this once it has started: one capture start for it, whether
        // the page's "start:" or this answer comes first.
        if (captureAsked.exchange(true)) {
          Log().Write("CMainWnd::ListenServiceMsg, the capture start was already sent.");
          break;
        }
        std::string message;
        {
          // Camera and mode are read under one lock, so neither can change between the two reads.
          // For "cam1" and mode 2 the service receives "restart:cam1:2".
          CCriticalSectionAutoLock hold(stateLock);
          message = currentCamera + ":" + std::to_string(currentMode);
        }
        SendServiceMessage("restart:", message);
        Log().Write("CMainWnd::ListenServiceMsg, send message: %s", ("restart:" + message).c_str());
        break;
      }
      case 1:
        Log().Write("receive success capture event.");
        // Posted, because the list and the labels may be changed only on the UI thread.
        DuiLib::PostMessage(GetHWND(), CaptureSucceeded);
        break;
      default:
        Log().Write("receive failed capture event.");
        DuiLib::PostMessage(GetHWND(), CaptureFailed);
        break;
    }
  } while (listening != 0);
  return false;
}
