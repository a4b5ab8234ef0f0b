/*
 * Builds a frame whose services point back into the fixture, so that its preview calls, update
 * queries and service stops can be counted. MakeFrame runs the queue until idle, so a test sees
 * the frame after its start-up messages. Window actions are posted tasks that look again on each
 * turn until their deadline.
 */
#include "frame_fixture.h"

#include <chrono>
#include <thread>

#include "MsgWnd.h"
#include "common/app_dir.h"
#include "platform/testing/poll_until.h"

using namespace DuiLib;
namespace ui_test = DuiLib::testing;

FrameTest::FrameTest() {
  TestLogFolder();
  CPaintManagerUI::SetInstancePath(GetAppDirectory());
  CPaintManagerUI::SetResourcePath(GetAppDirectory() + "skin/res");
}

// The frame goes first, while the recorder, the counters and the headless scope that it uses still
// exist.
FrameTest::~FrameTest() { frame_.reset(); }

FrameServices FrameTest::Services() {
  FrameServices services;
  services.settings_path = Ini();
  services.check_module_safety = [] { return false; };
  services.stop_camera_service = [this] { ++service_stops_; };
  services.update_manager = updates_;
  services.device_id = [] { return std::string("test-device"); };
  services.make_main_page = [this] { return new RecordingMainWnd(&preview_); };
  services.service_denied = [] { return false; };
  return services;
}

CFrameWnd* FrameTest::MakeFrame() { return MakeFrame(Services()); }

CFrameWnd* FrameTest::MakeFrame(FrameServices services) {
  frame_ = std::make_unique<CFrameWnd>(std::move(services));
  ui_test::RunUntilIdle();
  return frame_.get();
}

bool FrameTest::WaitForQueries(int count) {
  // At least count, not exactly: a further query may already have come in between two polls.
  return PollUntil([&] { return updates_->queries >= count; }, std::chrono::seconds(10), std::chrono::microseconds(0));
}

bool FrameTest::WaitForCheckEnd(const CFrameWnd* frame) {
  return PollUntil([&] { return !frame->update_check_running(); }, std::chrono::seconds(10),
                   std::chrono::microseconds(0));
}

HWND FrameTest::FindMessageBox() { return FindWindow("MsgWnd", nullptr); }

void FrameTest::WithNextMessageBox(std::function<void(HWND box)> action) {
  WithNextWindow("MsgWnd", std::move(action));
}

void FrameTest::WithNextWindow(const char* class_name, std::function<void(HWND window)> action,
                               std::chrono::steady_clock::time_point deadline) {
  // The name is copied because the caller's pointer may be gone when the task runs.
  PostTask([name = std::string(class_name), action = std::move(action), deadline]() mutable {
    const HWND window = FindWindow(name.c_str(), nullptr);
    if (window != nullptr) {
      action(window);
    } else if (std::chrono::steady_clock::now() < deadline) {
      // Posting again lets other messages run between looks. The same deadline is handed on, since
      // the default argument would start a new 60 seconds each turn.
      WithNextWindow(name.c_str(), std::move(action), deadline);
    } else {
      ADD_FAILURE() << "no window of class " << name << " showed up";
    }
  });
}

void FrameTest::ClickInNextMessageBox(const char* button) {
  const std::string name = button;
  WithNextMessageBox([name](HWND box) { EXPECT_TRUE(ui_test::Click(box, name.c_str())) << name; });
}

bool FrameTest::Visible(CWindowWnd* window) { return window != nullptr && IsWindowVisible(window->GetHWND()); }
