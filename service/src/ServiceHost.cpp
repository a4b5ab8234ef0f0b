#include "ServiceHost.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "CaptureService.h"
#include "CaptureSwitcher.h"
#include "CrashDump.h"
#include "Launcher.h"
#include "NamedPipe.h"
#include "OrbexManager.h"
#include "ServiceState.h"
#include "SystemNotifications.h"
#include "VirtualCameraDevice.h"
#include "common/app_settings.h"
#include "common/logger.h"
#include "ipc/event.h"
#include "ipc/runtime_folder.h"
#include "platform/os/folders.h"
#include "platform/os/os.h"
#include "platform/settings/profile.h"

namespace {

using vantra::ipc::Event;
using vantra::ipc::EventReset;
using ScmState = vantra::scm::ServiceState;

constexpr int64_t kRelaunchDelay_ms = 1000;
// A streaming consumer's start after its run failed opens the camera at most this often.
constexpr int64_t kConsumerRetryInterval_ms = 10000;
// Exit code of a start-up failure whose cause left no system error.
constexpr uint32_t kGenFailure = 31;

std::mutex g_status_mutex;
vantra::scm::StatusHandle g_status_handle;  // guarded by g_status_mutex
vantra::scm::ServiceStatus g_status;        // guarded by g_status_mutex
uint32_t g_exit_code = 0;                   // the exit code of the last STOPPED report

std::string g_settings_path;

std::optional<Event> g_stop_event;      // manual reset
std::optional<Event> g_relaunch_event;  // auto reset
std::unique_ptr<CaptureContext> g_context;
std::unique_ptr<CaptureSwitcher> g_switcher;
std::shared_ptr<OrbexManager> g_orbex;
int64_t g_interval_tick = 0;

void Log(const char* text) { Logger::GetInstance()->WriteRecord(text); }

int64_t TickCount64() { return vantra::os::MonotonicNs() / 1000000; }

ScmState CurrentState() {
  std::lock_guard lock(g_status_mutex);
  return g_status.current_state;
}

// What reaches the running service from outside (commands, notifications) ends here, before
// anything it could use is stopped or freed.
void StopServing() {
  g_named_pipe.Stop();
  // The pipe's capture work that waits is dropped; the one that runs ends first.
  g_service_state.switcher = nullptr;
  g_switcher.reset();
  UnregisterCameraInterfaceNotification();
  UnregisterDisplayStateNotification();
}

// A start-up failure: STOPPED with a non-zero exit code; the rest goes with the process.
void FailureExit(int error) {
  StopServing();
  ReportServiceStatus(0, ScmState::kStopped, error != 0 ? static_cast<uint32_t>(error) : kGenFailure, 1);
}

// Sleeps the relaunch delay; false when the service is stopping meanwhile.
bool RelaunchDelay() {
  return g_stop_event->Wait(kRelaunchDelay_ms) != vantra::ipc::WaitResult::kSignaled;
}

// The worker thread only asks: the launch runs on the launcher's thread.
void RelaunchApp() {
  LaunchApp([](bool started) {
    if (!started) Log("WorkerThread:: Lanuch vantra app failed.");
  });
}

int64_t NextInterval() {
  const int64_t now = TickCount64();
  const int64_t interval = now - g_interval_tick;
  g_interval_tick = now;
  return interval;
}

void OnConsumerStart() {
  Logger::GetInstance()->Write("Start capture event was signaled interval time: %lld.",
                               static_cast<long long>(NextInterval()));
  if (g_service_state.display_off != 0) {
    Log("computer is sleeping, do not work.");
    return;
  }
  const bool again = g_service_state.consumer_active.exchange(1) != 0;
  if (g_context->running != 0) return;
  // Anyone in group vantra may signal the start, also without pause while runs fail at once:
  // the camera is opened for it at most once an interval. A consumer that streams already
  // asks again while no frame comes: after a run that failed, the camera is tried again only
  // now and then, so the desktop is not told of the failure every second.
  static int64_t last_start_ms = INT64_MIN / 2;
  const int64_t since_ms = TickCount64() - last_start_ms;
  if (again && since_ms < kConsumerRetryInterval_ms) return;
  if (since_ms < kCaptureSwitchInterval_ms &&
      g_stop_event->Wait(kCaptureSwitchInterval_ms - since_ms) == vantra::ipc::WaitResult::kSignaled) {
    return;
  }
  last_start_ms = TickCount64();
  StartCapture(*g_context);  // marks the usage start when statistics run
}

void OnConsumerStop() {
  Logger::GetInstance()->Write("Stop capture event was signaled interval time: %lld.",
                               static_cast<long long>(NextInterval()));
  if (g_context->running != 0) {
    if (g_service_state.preview == 0) {
      StopCapture(*g_context);
      WriteBlackFrame(*g_context);
    }
    if (vantra::settings::ReadUserExp() == 1 && g_orbex) g_orbex->SendUseTime();
  }
  g_service_state.consumer_active = 0;
  if (RelaunchDelay()) RelaunchApp();
}

}  // namespace

void ReportServiceStatus(uint32_t controls_accepted, ScmState state, uint32_t exit_code, uint32_t check_point) {
  std::error_code ec;
  {
    std::lock_guard lock(g_status_mutex);
    g_status.service_type = vantra::scm::kServiceOwnProcess;
    g_status.controls_accepted = controls_accepted;
    g_status.current_state = state;
    g_status.win32_exit_code = exit_code;
    g_status.service_specific_exit_code = 0;
    g_status.check_point = check_point;
    g_status.wait_hint_ms = 0;
    if (state == ScmState::kStopped) g_exit_code = exit_code;
    ec = vantra::scm::SetServiceStatus(g_status_handle, g_status);
  }
  if (ec) Logger::GetInstance()->Write("Cannot set service status: %d", static_cast<int>(state));
}

void ReadServiceConfig() {
  g_settings_path = vantra::settings::SettingsFilePath();
  // The members' settings file is the service's to make: they rewrite it in place.
  if (const auto error = vantra::settings::PrepareSharedProfile(g_settings_path)) {
    Logger::GetInstance()->Write("settings file not prepared: %s", EscapeLogText(error->reason).c_str());
  }
  SetCrashDumpFolder(vantra::os::RecordFolderPath() + "/");
  g_service_state.write_log = vantra::settings::ReadSetting(vantra::settings::kWriteLog, g_settings_path);
  g_service_state.camera_width =
      static_cast<unsigned>(vantra::settings::ReadSetting(vantra::settings::kWidth, g_settings_path));
  g_service_state.camera_height =
      static_cast<unsigned>(vantra::settings::ReadSetting(vantra::settings::kHeight, g_settings_path));
  g_service_state.preview = vantra::settings::ReadSetting(vantra::settings::kPreview, g_settings_path);
}

void ServiceCtrlHandler(vantra::scm::ServiceControl control) {
  if (control != vantra::scm::ServiceControl::kStop || CurrentState() != ScmState::kRunning) return;
  ReportServiceStatus(0, ScmState::kStopPending, 0, 4);
  g_stop_event->Set();
  Log("ServiceCtrlHandler called.");
}

void WorkerThread() {
  Log("service worker thread start.");
  std::vector<const Event*> waits{&*g_stop_event, &*g_context->hwsim_start, &*g_context->hwsim_stop};
  if (g_relaunch_event) waits.push_back(&*g_relaunch_event);
  // The objects are looked at once a second also while members signal the events
  // without pause.
  auto next_check = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSectionCheckInterval_ms);
  for (;;) {
    const auto wait_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(next_check - std::chrono::steady_clock::now());
    const vantra::ipc::WaitAnyResult got = Event::WaitAny(waits, std::max<int64_t>(wait_ms.count(), 0));
    if (std::chrono::steady_clock::now() >= next_check) {
      MendSharedObjects(*g_context);
      next_check = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSectionCheckInterval_ms);
    }
    if (got.result == vantra::ipc::WaitResult::kTimeout) continue;
    if (got.result != vantra::ipc::WaitResult::kSignaled) {
      Logger::GetInstance()->Write("Wait error: %u", static_cast<unsigned>(errno));
      // A wait that cannot be made fails again at once: wait again without spinning.
      if (g_stop_event->Wait(100) == vantra::ipc::WaitResult::kSignaled) break;
      continue;
    }
    switch (got.index) {
      case 0:
        Log("Stop event was signaled.");
        return;
      case 1:
        OnConsumerStart();
        break;
      case 2:
        OnConsumerStop();
        break;
      case 3:
        if (RelaunchDelay()) RelaunchApp();
        break;
      default:
        break;
    }
  }
  Log("Stop event was signaled.");
}

void ServiceMain(const std::vector<std::string>& /*args*/) {
  {
    std::lock_guard lock(g_status_mutex);
    g_status_handle = vantra::scm::RegisterControlHandler(kServiceDisplayName, &ServiceCtrlHandler);
    if (!g_status_handle) {
      Log("Cannot register handler");
      return;
    }
    g_status = {};
    g_status.current_state = ScmState::kStartPending;
    if (vantra::scm::SetServiceStatus(g_status_handle, g_status)) Log("Cannot set service status: SERVICE_START_PENDING");
  }

  auto stop = Event::CreateUnnamed(EventReset::kManual, false);
  if (!stop) return FailureExit(stop.sys_errno());
  g_stop_event.emplace(std::move(*stop));
  auto relaunch = Event::CreateUnnamed(EventReset::kAuto, false);
  if (relaunch) g_relaunch_event.emplace(std::move(*relaunch));
  ReportServiceStatus(vantra::scm::kAcceptStop, ScmState::kRunning, 0, 0);
  Log("service started.");

  if (!CreateVirtualCameraDevice()) {
    Log("Create virtual camera device failed.");
    return FailureExit(0);
  }

  const std::string camera = vantra::settings::ReadSetting(vantra::settings::kName, g_settings_path);
  const int mode = vantra::settings::ReadSetting(vantra::settings::kMode, g_settings_path);
  g_context = std::make_unique<CaptureContext>();
  try {
    g_context->SetCameraName(vantra::os::Utf16ToWide(vantra::os::Utf8ToUtf16(camera)));
  } catch (const std::range_error&) {
    g_context->SetCameraName(L"");  // a name that is not text names no camera
  }
  g_context->mode = mode;

  if (InitSharedMemoryAndEvents(*g_context) != 0) {
    Log("Init shared and event failed.");
    return FailureExit(0);
  }
  g_service_state.capture = g_context.get();
  // Without a relaunch event the service runs on; "reboot" then relaunches nothing.
  g_service_state.relaunch = g_relaunch_event ? &*g_relaunch_event : nullptr;

  if (InitAiModule(*g_context) != 0) Log("Init ai module failed.");
  if (!RegisterCameraInterfaceNotification()) {
    Log("Register device notification failed.");
    return FailureExit(0);
  }
  if (!RegisterDisplayStateNotification()) Log("Register device notification failed.");

  g_orbex = std::make_shared<OrbexManager>();
  if (g_orbex->Init() != 0) Log("Orbex init failed!");
  g_service_state.orbex = g_orbex.get();
  g_interval_tick = TickCount64();

  // The capture events exist before anything can start a capture run that signals them.
  CreateCaptureStatusEvents(*g_context);
  try {
    g_switcher = std::make_unique<CaptureSwitcher>(&RunCaptureCommand);
    g_service_state.switcher = g_switcher.get();
  } catch (const std::system_error&) {
    Log("Create capture switcher failed.");
    return FailureExit(0);
  }
  std::thread worker;
  try {
    worker = std::thread(&WorkerThread);
  } catch (const std::system_error& e) {
    Log("Create service worker thread failed.");
    return FailureExit(e.code().value());
  }
  Log("Create service worker thread success.");

  if (g_named_pipe.Start(&OnPipeMessage) == 0) Log("Create named pipe success.");
  if (g_service_state.preview != 0 && g_context->start_capture) {
    Log("send start capture event.");
    g_context->start_capture->Set();
  }

  worker.join();
  Log("service worker thread exit.");

  // Shut-down: first nothing new arrives (pipe commands, notifications), then the capture
  // ends, then what it used is freed.
  StopServing();
  StopLauncher();
  StopCapture(*g_context);
  WriteBlackFrame(*g_context);
  CloseSharedMemoryEvents(*g_context);
  g_context->section_view = nullptr;
  g_context->mapping.reset();
  StopAiModule(*g_context);
  g_service_state.capture = nullptr;
  g_service_state.orbex = nullptr;
  g_context.reset();
  if (g_orbex) g_orbex->Finish();
  g_service_state.relaunch = nullptr;
  g_relaunch_event.reset();
  // The stop event stays: a late STOP control still finds it.
  ReportServiceStatus(0, ScmState::kStopped, 0, 3);
  Log("service stopped.");
}

int ServiceEntry() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Sanitizer builds keep fatal signals (and the threads' signal stacks) to the sanitizer.
  firmware::SetUnhandledExceptionFilter(&WriteCrashDump);
#endif
  // Clients know the service by its installed name, however it was started.
  setenv("VANTRA_SERVICE_NAME", kServiceName, 0);
  Logger::Configure(LoggerOptions::Service());
  ReadServiceConfig();
  const std::error_code ec = vantra::scm::RunServiceDispatcher({kServiceDisplayName, &ServiceMain});
  if (ec) {
    // A refused runtime folder is the usual cause: name it, its mode and owner, and what it
    // needs, in the log and to whoever started us.
    std::string text = "Start service ctrl dispatcher error: " + ec.message();
    const vantra::ipc::RuntimeFolder folder = vantra::ipc::RuntimeFolder::Default();
    if (!folder.ok()) text += "; " + folder.refusal();
    Log(text.c_str());
    std::fprintf(stderr, "%s: %s\n", kServiceName, text.c_str());
    return ec.value();
  }
  std::lock_guard lock(g_status_mutex);
  return g_exit_code == 0 ? 0 : 1;
}
