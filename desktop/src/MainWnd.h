// The main page below the frame's caption: the camera combo, the three framing modes, the
// apply button, the connection state and the video child with the live preview. It keeps
// the current and the saved camera and mode, follows cameras arriving and leaving, steers
// the service through the command pipe and plays the preview.
//
// Threads besides the UI thread (all joined at destruction, none killed):
// - the service monitor starts the service every monitor interval;
// - the probe waits until the service's pipe exists, then posts PipeReady, opens the three
//   capture events the service made (never makes them) and listens to them ("restart:" on a
//   capture start, unless the page's "start:" since the pipe came went first: the service
//   gets one of them; CaptureSucceeded / CaptureFailed); while it listens it looks every
//   service check interval whether the pipe is still there, posts ServiceStopped when it is
//   gone and waits for it again (PipeReady once more when it is back);
// - the camera list's notification thread posts the camera changes;
// - the preview player (MediaPlay.h).
// They read the current camera and mode under stateLock; the UI thread writes them under it.
// Every message to the service is refused (-1) until the probe has once opened the pipe.
//
// What the frame relies on: StartPreview / StopPreview, IsPlayerReady, ApplyDpi.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CameraDeviceMonitor.h"
#include "MediaPlay.h"
#include "PageWnd.h"
#include "ServiceLink.h"
#include "common/critical_section.h"
#include "ipc/event.h"

class CVideoWnd;

struct MainPageOptions {
  std::string settings_path;   // empty: settings::SettingsFilePath()
  CameraEnumerator cameras;    // empty: the media layer's cameras
  vantra::devnotify::Options notifications;
  std::string runtime_dir;     // empty: the default runtime folder (events, pipe, section)
  // False: no service link at all (no threads, events or notifications; every message fails).
  bool link_service = true;
  std::function<bool()> start_service;  // empty: StartCameraService()
  int64_t monitor_interval_ms = 30000;
  int64_t probe_retry_ms = 100;          // while the pipe does not exist
  int64_t probe_backoff_max_ms = 2000;   // after other errors the pause doubles up to this
  int64_t listen_delay_ms = 1000;        // from the pipe's first sighting to listening
  // The camera combo comes back when no capture result arrives within this time.
  uint32_t capture_result_timeout_ms = 20000;
  // With a camera present, the page says the service is not running when its pipe has not
  // shown up within this time (it keeps waiting for it).
  uint32_t service_wait_ms = 10000;
  // While listening, how often the page looks whether the service's pipe is still there.
  int64_t service_check_ms = 2000;
  // Whether the service keeps this user out; empty: ServiceFolderDenied of the runtime folder.
  std::function<bool()> service_denied;
  // Shows the capture-failure notice; empty: the modal notice box.
  std::function<void(const DuiLib::CDuiString& text, int dpi)> show_notice;
  int preview_period_ms = 33;
};

class CMainWnd : public CPageWnd {
 public:
  explicit CMainWnd(MainPageOptions options = {});
  ~CMainWnd() override;

  virtual void StartPreview();
  virtual void StopPreview();
  // The player is set up: the preview can be shown.
  virtual bool IsPlayerReady() const { return playerReady != 0; }
  // Gives the page (and the video child lying over "image_label") a new DPI.
  virtual void ApplyDpi(int dpi);

  // 0 when the whole message was written, -1 otherwise (and always before the pipe was seen).
  int SendServiceMessage(const std::string& prefix, const std::string& argument);
  int SendPipeMessage(const std::string& text);

  // Read by tests.
  std::string current_camera();
  int current_mode();
  bool pipe_ready() const { return pipeReady != 0; }
  bool player_started() const { return playerStarted; }
  CVideoWnd* video_window() const { return videoWnd; }
  CMediaPlay& player() { return mediaPlay; }
  CCameraDeviceMonitor* camera_list() const { return cameraMonitor.get(); }

  static constexpr uint32_t kCaptureResultTimer = 41;
  static constexpr uint32_t kServiceWaitTimer = 42;

 protected:
  const char* GetWindowClassName() const override { return "MainWnd"; }
  DuiLib::CDuiString GetSkinFile() override { return "main_wnd.xml"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  DuiLib::LRESULT OnDestroy(DuiLib::UINT uMsg, DuiLib::WPARAM wParam, DuiLib::LPARAM lParam,
                            DuiLib::BOOL& bHandled) override;
  DuiLib::LRESULT HandleCustomMessage(DuiLib::UINT uMsg, DuiLib::WPARAM wParam, DuiLib::LPARAM lParam,
                                      DuiLib::BOOL& bHandled) override;

 private:
  void InitControls();
  void CreateVideoWindow();
  void PlaceVideoWindow();
  void OnDeviceChanged(bool added, const std::string& name, const std::string& identifier);
  void SwitchMode(int mode);
  // Starts the player thread once, plays and saves "preview" = 1.
  void PlayPreview();
  void UpdateCameraState(bool connected);
  void ColorModeLabels(int chosen, bool enabled);
  // The not-connected look with the state text saying the service is not running.
  void ShowServiceNotRunning();
  // The not-connected look saying that this user may not use the service, and how to.
  void ShowServiceDenied();
  bool ServiceDeniedToUser() const;
  bool HasCamera();
  bool AddCameraItem(const std::string& name, const std::string& identifier, bool selectIfCurrent);
  void OnCameraAdded(const std::string& name, const std::string& identifier);
  void OnCameraRemoved();
  void UpdateApplyButton();
  void SetCurrentCamera(const std::string& identifier);
  void SetCurrentMode(int mode);
  void DisableComboUntilCaptureResult();
  void EnableCombo();
  void ServiceMonitorThreadProc();
  void InitAndListenThreadProc();
  bool OpenCaptureEvents(const PipeProbeOptions& probe);
  // Returns true when the service's pipe went away, false when told to stop.
  bool ListenServiceMsg();
  void StopThreads();
  bool FrameShown() const;
  double Scale() const;

  MainPageOptions options_;
  CVideoWnd* videoWnd = nullptr;
  std::unique_ptr<CCameraDeviceMonitor> cameraMonitor;
  std::atomic<int> keepServiceAlive{1};
  std::thread serviceMonitorThread;
  std::optional<vantra::ipc::Event> captureEvents[3];
  DuiLib::CLabelUI* imageLabel = nullptr;
  DuiLib::CButtonUI* cameraBtn = nullptr;
  DuiLib::CLabelUI* stateText = nullptr;
  DuiLib::CLabelUI* modeText = nullptr;
  DuiLib::CLabelUI* peopleText = nullptr;
  DuiLib::CLabelUI* groupText = nullptr;
  DuiLib::CLabelUI* combinedText = nullptr;
  DuiLib::COptionUI* peopleBtn = nullptr;
  DuiLib::COptionUI* groupBtn = nullptr;
  DuiLib::COptionUI* combinedBtn = nullptr;
  DuiLib::CButtonUI* applyBtn = nullptr;
  DuiLib::CComboUI* deviceCombo = nullptr;
  CMediaPlay mediaPlay;
  std::string settingsPath;
  CMyCriticalSection stateLock;  // currentCamera and currentMode
  std::string currentCamera;
  std::string savedCamera;
  int currentMode = -1;
  int savedMode = 0;
  bool shownConnected = false;  // the page shows the connected look
  bool serviceDenied = false;   // the page says the service keeps this user out
  bool playerStarted = false;
  std::vector<std::string> monitorLines;  // the service monitor's last diagnostics
  std::atomic<int> playerReady{0};
  std::atomic<int> pipeReady{0};
  // The capture start for the service since its pipe last came was sent ("start:" or "restart:").
  std::atomic<bool> captureAsked{false};
  std::atomic<int> listening{0};
  std::thread listenThread;
  std::optional<vantra::ipc::Event> stopEvent;  // wakes the threads' waits at the end
  PipeClientOptions pipeOptions;
};
