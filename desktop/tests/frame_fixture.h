// A frame on the headless toolkit, with a settings file of its own and a main page that
// records the frame's preview requests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FrameWnd.h"
#include "MainWnd.h"
#include "UpdateManager.h"
#include "duilib/testing/harness.h"
#include "log_folder.h"
#include "platform/testing/temp_dir.h"

class RecordingMainWnd : public CMainWnd {
 public:
  explicit RecordingMainWnd(std::vector<std::string>* calls) : CMainWnd(Unlinked()), calls_(calls) {}
  void StartPreview() override { calls_->push_back("start"); }
  void StopPreview() override { calls_->push_back("stop"); }
  bool IsPlayerReady() const override { return true; }

 private:
  // No service link and no cameras: the frame's tests never reach a service.
  static MainPageOptions Unlinked() {
    MainPageOptions options;
    options.link_service = false;
    options.cameras = [](std::vector<RawCameraDevice>* devices) {
      devices->clear();
      return 1;
    };
    return options;
  }
  std::vector<std::string>* calls_;
};

// Counts update queries; none finds a newer version unless told to.
class CountingUpdateManager : public UpdateManager {
 public:
  bool LoadUpdateConfig(const std::string&) override {
    ++queries;
    return newer;
  }
  bool CompareVersion() override {
    if (on_compare) on_compare();
    return newer;
  }
  bool IsCheckConfigured() const override { return configured; }
  std::atomic<bool> configured{true};
  std::function<void()> on_compare;  // runs on the update-check thread
  std::atomic<int> queries{0};
  std::atomic<bool> newer{false};
};

class FrameTest : public ::testing::Test {
 protected:
  FrameTest();
  ~FrameTest() override;

  // Services for a frame: the recording page, the counting update manager, no guard hit.
  FrameServices Services();
  CFrameWnd* MakeFrame();
  CFrameWnd* MakeFrame(FrameServices services);
  std::string Ini() const { return dir_.File("vantra.ini"); }
  void WriteIni(const std::string& text) { TempDir::Write(Ini(), text); }
  // Waits (bounded) until the update manager has seen count queries.
  bool WaitForQueries(int count);
  // Waits (bounded) until the frame's update check has ended.
  static bool WaitForCheckEnd(const CFrameWnd* frame);
  // Queues an action on the first message box that shows up (it may open later in the
  // queue, inside a modal loop), and a click on one of its buttons.
  static void WithNextMessageBox(std::function<void(DuiLib::HWND box)> action);
  // The same for the next top-level window of a window class.
  // Runs action on the UI thread once a window of the class exists; a window that other threads
  // bring up may take a while under load, so the search is bounded by time, not by turns.
  static void WithNextWindow(const char* class_name, std::function<void(DuiLib::HWND window)> action,
                             std::chrono::steady_clock::time_point deadline =
                                 std::chrono::steady_clock::now() + std::chrono::seconds(60));
  static void ClickInNextMessageBox(const char* button);
  static DuiLib::HWND FindMessageBox();
  static bool Visible(DuiLib::CWindowWnd* window);

  DuiLib::testing::HeadlessScope scope_;
  TempDir dir_;
  std::vector<std::string> preview_;
  std::shared_ptr<CountingUpdateManager> updates_ = std::make_shared<CountingUpdateManager>();
  int service_stops_ = 0;
  std::unique_ptr<CFrameWnd> frame_;
};
