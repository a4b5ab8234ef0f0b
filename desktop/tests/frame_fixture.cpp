#include "frame_fixture.h"

#include <chrono>
#include <thread>

#include "MsgWnd.h"
#include "common/app_dir.h"

using namespace DuiLib;
namespace ui_test = DuiLib::testing;

FrameTest::FrameTest() {
  TestLogFolder();
  CPaintManagerUI::SetInstancePath(GetAppDirectory());
  CPaintManagerUI::SetResourcePath(GetAppDirectory() + "skin/res");
}

FrameTest::~FrameTest() { frame_.reset(); }

FrameServices FrameTest::Services() {
  FrameServices services;
  services.settings_path = Ini();
  services.check_module_safety = [] { return false; };
  services.stop_camera_service = [this] { ++service_stops_; };
  services.update_manager = updates_;
  services.device_id = [] { return std::string("test-device"); };
  services.make_main_page = [this] { return new RecordingMainWnd(&preview_); };
  return services;
}

CFrameWnd* FrameTest::MakeFrame() { return MakeFrame(Services()); }

CFrameWnd* FrameTest::MakeFrame(FrameServices services) {
  frame_ = std::make_unique<CFrameWnd>(std::move(services));
  ui_test::RunUntilIdle();
  return frame_.get();
}

bool FrameTest::WaitForQueries(int count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (updates_->queries < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

bool FrameTest::WaitForCheckEnd(const CFrameWnd* frame) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (frame->update_check_running()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

HWND FrameTest::FindMessageBox() { return FindWindow("MsgWnd", nullptr); }

void FrameTest::WithNextMessageBox(std::function<void(HWND box)> action, int tries) {
  PostTask([action = std::move(action), tries]() mutable {
    const HWND box = FindMessageBox();
    if (box != nullptr) {
      action(box);
    } else if (tries > 0) {
      WithNextMessageBox(std::move(action), tries - 1);
    } else {
      ADD_FAILURE() << "no message box showed up";
    }
  });
}

void FrameTest::ClickInNextMessageBox(const char* button) {
  const std::string name = button;
  WithNextMessageBox([name](HWND box) { EXPECT_TRUE(ui_test::Click(box, name.c_str())) << name; });
}

bool FrameTest::Visible(CWindowWnd* window) { return window != nullptr && IsWindowVisible(window->GetHWND()); }
