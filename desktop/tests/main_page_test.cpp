/*
 * Tests the main page from its window down to the messages it sends, against a double of the
 * camera service. ServiceDouble offers the pipe, the capture events and the frame section in a
 * temporary folder and records what arrives; MainPageTest points a page at that folder through its
 * options and feeds it cameras, plug notifications and saved settings. A test prepares the ini
 * file and the camera list, opens the page and then waits with Until, because results come through
 * the pipe's thread and the page's UI queue. Longer timeouts are passed with AdvanceClock on a
 * test clock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "MainWnd.h"
#include "SharedFrame.h"
#include "VideoWnd.h"
#include "common/app_dir.h"
#include "common/app_settings.h"
#include "duilib/testing/harness.h"
#include "log_folder.h"
#include "platform/os/os.h"
#include "platform/testing/poll_until.h"
#include "platform/testing/temp_dir.h"

using namespace DuiLib;
namespace ui_test = DuiLib::testing;
namespace settings = vantra::settings;

namespace {

// Tail added to an identifier where the system would report the device, in the camera list and in
// notifications. The ini file and the service messages carry the identifier without it, so the
// tests also check that the page cuts it off.
constexpr char kGuid[] = "#{e5323777-f976-4f5b-9b55-b94699c46e44}\\global";
const std::string kCamA = "\\\\?\\usb#vid_046d&pid_085e&mi_00#7&aaaa&0&0000";
const std::string kCamB = "\\\\?\\usb#vid_046d&pid_0893&mi_00#7&bbbb&0&0000";

// The service as the page meets it: a pipe that records every message, the capture events
// and the shared frame section, all in the test's own runtime folder.
class ServiceDouble {
 public:
  explicit ServiceDouble(std::string runtime_dir) : dir_(std::move(runtime_dir)) {}

  // The service makes its capture events before it opens its pipe.
  void OpenPipe() {
    MakeCaptureEvents();
    StartPipe();
  }
  // The service stops: its pipe goes, its events stay in the kept folder.
  void StopPipe() { server_.reset(); }
  // Also used alone, to bring the service back after StopPipe or to offer a pipe without events.
  // The recorded messages are kept across a restart, so a count in a test covers the whole run and
  // not just the latest pipe.
  void StartPipe() {
    auto server = vantra::ipc::PipeServer::Start(
        kServicePipeName,
        [this](const vantra::ipc::PeerCredentials&, std::span<const uint8_t> message)
            -> std::optional<std::vector<uint8_t>> {
          // The handler runs on the pipe server's thread while the test reads the list, so both
          // sides take the lock.
          std::lock_guard hold(mutex_);
          // Messages travel as UTF-16LE and are stored as UTF-8, which lets the tests compare them
          // with plain literals.
          messages_.push_back(vantra::os::Utf16ToUtf8(vantra::os::Utf16LeText(message)));
          return std::vector<uint8_t>{};
        },
        {}, Folder());
    ASSERT_TRUE(server.ok());
    server_ = std::move(*server);
  }
  // Returns a copy made under the lock, so that callers can walk it while more messages arrive.
  std::vector<std::string> Messages() {
    std::lock_guard hold(mutex_);
    return messages_;
  }
  bool Received(const std::string& message) {
    for (const std::string& m : Messages()) {
      if (m == message) return true;
    }
    return false;
  }
  // Needed before Signal can be used. The handles are kept in events_, apart from the pipe, so
  // StopPipe leaves the events in existence.
  void MakeCaptureEvents() {
    for (const char* name : {kStartCaptureEventName, kCaptureSuccessEventName, kCaptureFailedEventName}) {
      auto event = vantra::ipc::Event::Create(name, vantra::ipc::EventReset::kAuto, false, Folder());
      ASSERT_TRUE(event.ok());
      events_.push_back(std::move(*event));
    }
  }
  bool HasEvent(const char* event_name) const { return vantra::ipc::Event::Open(event_name, Folder()).ok(); }
  // Opens the event by name, as another process would, and so fails the test if nobody has made
  // it. It works with the pipe down too; a set auto-reset event stays set until one waiter takes
  // it.
  void Signal(const char* event_name) {
    auto event = vantra::ipc::Event::Open(event_name, Folder());
    ASSERT_TRUE(event.ok());
    event->Set();
  }
  // One NV12 frame of a single colour in the section, active flag set.
  void WriteFrame(uint32_t width, uint32_t height, uint8_t y, uint8_t u, uint8_t v) {
    // The section is made by the first frame and used again by later ones, which overwrite it in
    // place. Until a test writes a frame there is no section at all.
    if (!section_) {
      auto mapping = vantra::ipc::FileMapping::Create(kSharedMemSectionName, kSharedMemSectionBytes, Folder());
      ASSERT_TRUE(mapping.ok());
      section_ = std::make_unique<vantra::ipc::FileMapping>(std::move(*mapping));
    }
    SharedFrameHeader header{0, 1, kSharedFrameFormatNV12, width * height * 3 / 2, width, height};
    uint8_t* pixels = section_->data() + kSharedFramePixelOffset;
    std::memset(pixels, y, static_cast<size_t>(width) * height);
    for (size_t i = 0; i < static_cast<size_t>(width) * height / 2; i += 2) {
      pixels[static_cast<size_t>(width) * height + i] = u;
      pixels[static_cast<size_t>(width) * height + i + 1] = v;
    }
    std::memcpy(section_->data(), &header, sizeof header);
  }

 private:
  vantra::ipc::RuntimeFolder Folder() const { return vantra::ipc::RuntimeFolder::At(dir_); }

  std::string dir_;
  std::mutex mutex_;
  std::vector<std::string> messages_;
  // Declared after mutex_ and messages_, so it is destroyed before them; its handler uses both.
  std::unique_ptr<vantra::ipc::PipeServer> server_;
  std::unique_ptr<vantra::ipc::FileMapping> section_;
  std::vector<vantra::ipc::Event> events_;
};

class MainPageTest : public ::testing::Test {
 protected:
  // The log folder is set first, so that whatever the page logs from its creation on can be read
  // with ReadTestLog.
  MainPageTest() {
    TestLogFolder();
    CPaintManagerUI::SetInstancePath(GetAppDirectory());
    CPaintManagerUI::SetResourcePath(GetAppDirectory() + "skin/res");
  }
  // The page goes before the members do: its options hold callbacks that capture this fixture and
  // use the camera list, the counters and the notices.
  ~MainPageTest() override { Close(); }

  // Replaces the whole list and tells the page nothing. To imitate plugging or unplugging, call
  // this first and Plug second, so that the page finds the new list when the notification makes it
  // look.
  void SetCameras(std::vector<std::pair<std::string, std::string>> cameras) {
    std::lock_guard hold(cameras_mutex_);
    cameras_ = std::move(cameras);
  }
  // Writes a line such as "removal", a space, the identifier and the tail into the folder that the
  // page watches in place of the system's device notifications.
  void Plug(const std::string& action, const std::string& identifier) {
    ASSERT_TRUE(vantra::devnotify::WriteTestNotification(notify_.path().string(), "camera",
                                                         action + " " + identifier + kGuid));
  }

  // Everything the page would take from the machine is replaced here. The polling intervals are
  // cut to a few milliseconds, since those waits pass in real time, while the capture timeout
  // stays at 20 s and is skipped with AdvanceClock.
  MainPageOptions Options() {
    MainPageOptions options;
    options.settings_path = Ini();
    options.runtime_dir = runtime_.path().string();
    options.notifications.test_dir = notify_.path().string();
    options.cameras = [this](std::vector<RawCameraDevice>* devices) {
      std::lock_guard hold(cameras_mutex_);
      devices->clear();
      for (const auto& [name, identifier] : cameras_) devices->push_back({name, identifier + kGuid});
      // An empty list is reported as 1 and a filled one as 0.
      return devices->empty() ? 1 : 0;
    };
    // Counts the attempts and reports failure, so the service comes up only when a test opens the
    // double's pipe. The counter is atomic because the page's monitor need not call from the
    // test's thread.
    options.start_service = [this] {
      ++service_starts_;
      return false;
    };
    options.monitor_interval_ms = 50;
    options.probe_retry_ms = 5;
    options.listen_delay_ms = 0;
    options.service_check_ms = 20;
    // Read at the time of the call, so a test sets denied_ before Open to have the first look
    // refused.
    options.service_denied = [this] { return denied_; };
    options.capture_result_timeout_ms = 20000;
    options.show_notice = [this](const CDuiString& text, int) { notices_.push_back(text); };
    return options;
  }
  // Settings and cameras must be in place before this call, because the page takes its first
  // choice from them. The queue is emptied once, so a test can check the opening state directly
  // afterwards.
  CMainWnd* Open() {
    page_ = new CMainWnd(Options());
    page_->Create(nullptr, "main", WS_VISIBLE, 0, 0, 0, 920, 546);
    ui_test::RunUntilIdle();
    return page_;
  }
  // Can be called with no page open. The window is destroyed before the object behind it is
  // deleted, and only if it still exists.
  void Close() {
    if (page_ == nullptr) return;
    if (IsWindow(page_->GetHWND())) DestroyWindow(page_->GetHWND());
    delete page_;
    page_ = nullptr;
    ui_test::TakeQuit();
  }
  // Runs the UI queue until the condition holds; false after 10 s.
  template <typename Condition>
  static bool Until(Condition condition) {
    // The queue has to be run inside the loop: the page handles posted results on this thread, so
    // a plain sleep would wait for something that cannot happen.
    return PollUntil(
        [&] {
          ui_test::RunUntilIdle();
          return condition();
        },
        std::chrono::seconds(10));
  }
  // The pipe was seen and PipeReady handled.
  void WaitForPipeReady() {
    ASSERT_TRUE(Until([&] { return page_->pipe_ready(); }));
    ui_test::RunUntilIdle();
  }

  // The cast is unchecked, so the type given must be the one that the skin uses for that name.
  template <typename Control>
  Control* Find(const char* name) {
    return static_cast<Control*>(page_->GetPaintManager().FindControl(name));
  }
  CComboUI* Combo() { return Find<CComboUI>("device_combo"); }
  // Judged by the label's text, which makes it a check of what the user is told rather than of a
  // flag inside the page.
  bool Connected() { return Find<CLabelUI>("state_text")->GetText() == "摄像头已连接"; }
  std::string StateText() { return Find<CLabelUI>("state_text")->GetText(); }
  // Counts whole messages that are equal, over all pipes opened so far. After one restart of the
  // service, 2 means one from each run.
  size_t Count(const std::string& message) {
    const std::vector<std::string> messages = service_.Messages();
    return static_cast<size_t>(std::count(messages.begin(), messages.end(), message));
  }
  bool ApplyEnabled() { return Find<CButtonUI>("apply_btn")->IsEnabled(); }
  std::string Ini() const { return dir_.File("vantra.ini"); }
  // The camera is given without the tail, and an empty name means that none was saved. Mode 0
  // selects people_btn, 1 combined_btn and 2 group_btn.
  void WriteIni(const std::string& camera, int mode) {
    TempDir::Write(Ini(), "[video]\nname=" + camera + "\nmode=" + std::to_string(mode) + "\n");
  }

  // First of the members, so it is set up before the others and outlives them.
  ui_test::HeadlessScope scope_;
  TempDir dir_, runtime_, notify_;
  ServiceDouble service_{runtime_.path().string()};
  std::mutex cameras_mutex_;
  std::vector<std::pair<std::string, std::string>> cameras_;
  std::atomic<int> service_starts_{0};
  bool denied_ = false;
  std::vector<std::string> notices_;
  CMainWnd* page_ = nullptr;
};

TEST_F(MainPageTest, WithoutACameraThePageShowsNoneAndStartsNothing) {
  WriteIni("", 0);
  service_.OpenPipe();
  Open();
  WaitForPipeReady();
  // The single entry is the placeholder for no camera, not a device.
  EXPECT_EQ(Combo()->GetCount(), 1);
  EXPECT_EQ(Combo()->GetText(), "无");
  EXPECT_EQ(page_->current_camera(), "无");
  EXPECT_FALSE(Connected());
  EXPECT_EQ(Find<CLabelUI>("state_text")->GetTextColor(), 0xFF505050u);
  EXPECT_FALSE(Find<COptionUI>("people_btn")->IsEnabled());
  EXPECT_FALSE(IsWindowVisible(page_->video_window()->GetHWND()));
  // The marker closes the record: a start sent earlier would stand before it in the list, so a
  // list with nothing else shows that the page sent none.
  ASSERT_EQ(page_->SendPipeMessage("marker"), 0);
  ASSERT_TRUE(Until([&] { return service_.Received("marker"); }));
  EXPECT_EQ(service_.Messages(), std::vector<std::string>{"marker"});
  // The service monitor keeps starting the service at its interval.
  EXPECT_TRUE(Until([&] { return service_starts_ >= 2; }));
}

TEST_F(MainPageTest, NothingGoesOutBeforeTheServicePipeExists) {
  WriteIni(kCamA, 0);
  SetCameras({{"Cam A", kCamA}, {"Cam B", kCamB}});
  Open();
  EXPECT_FALSE(page_->pipe_ready());
  // Without a pipe the message is refused with -1; it is not kept for later, and the page sends
  // its start from the current choice once the pipe comes.
  EXPECT_EQ(page_->SendPipeMessage("mode:1"), -1);
  // Choosing a camera changes the choice but starts nothing; the list stays usable.
  ASSERT_TRUE(ui_test::SelectComboItem(page_->GetHWND(), "device_combo", 1));
  EXPECT_EQ(page_->current_camera(), kCamB);
  EXPECT_TRUE(Combo()->IsEnabled());
  EXPECT_FALSE(Connected());

  // Once the service's pipe shows up, the page starts the chosen camera.
  service_.OpenPipe();
  // The ini file names the first camera, so a start for the second shows that the choice made
  // while waiting was remembered.
  ASSERT_TRUE(Until([&] { return service_.Received("start:" + kCamB); }));
  EXPECT_TRUE(Connected());
  EXPECT_NE(ReadTestLog().find("pipe has created."), std::string::npos);
}

TEST_F(MainPageTest, ACameraWithoutTheServiceSaysTheServiceIsNotRunning) {
  WriteIni(kCamA, 0);
  SetCameras({{"Cam A", kCamA}});
  Open();
  EXPECT_EQ(Find<CLabelUI>("state_text")->GetText(), "正在连接服务");
  // Ten seconds without a pipe turn the text from connecting to not running.
  ui_test::AdvanceClock(10000);
  EXPECT_EQ(Find<CLabelUI>("state_text")->GetText(), "服务未运行");
  EXPECT_FALSE(Find<COptionUI>("people_btn")->IsEnabled());
  EXPECT_TRUE(ui_test::Snapshot(page_->GetHWND(), "main_page_service_not_running.png"));
  // It keeps looking: a service that comes up later is used.
  service_.OpenPipe();
  ASSERT_TRUE(Until([&] { return service_.Received("start:" + kCamA); }));
  EXPECT_TRUE(Connected());
}

// The service stops while the camera runs: the page must not keep the connected look over a
// frozen picture. When the service is back, the camera starts again.
TEST_F(MainPageTest, AStoppedServiceIsShownAsNotRunningUntilItIsBack) {
  WriteIni(kCamA, 0);
  SetCameras({{"Cam A", kCamA}});
  service_.OpenPipe();
  Open();
  ASSERT_TRUE(Until([&] { return service_.Received("start:" + kCamA); }));
  ASSERT_TRUE(Connected());
  ASSERT_TRUE(ui_test::Click(page_->GetHWND(), "group_btn"));  // chosen, not applied
  // The click sends mode 2 but leaves 0 in the ini file, which matters below: after the restart,
  // mode 2 can come only from what the page remembers.
  ASSERT_TRUE(Until([&] { return service_.Received("mode:2"); }));

  service_.StopPipe();
  ASSERT_TRUE(Until([&] { return StateText() == "服务未运行"; }));
  EXPECT_FALSE(IsWindowVisible(page_->video_window()->GetHWND()));
  EXPECT_FALSE(Find<COptionUI>("people_btn")->IsEnabled());
  EXPECT_NE(ReadTestLog().find("The service's pipe is gone; waiting for the service."), std::string::npos);
  EXPECT_TRUE(ui_test::Snapshot(page_->GetHWND(), "main_page_service_stopped.png"));

  service_.StartPipe();
  // The first start is still in the record, so the new one makes two. The label is checked along
  // with it, because the message may be recorded before the page has finished its own update.
  ASSERT_TRUE(Until([&] { return Count("start:" + kCamA) == 2 && Connected(); }));
  EXPECT_TRUE(IsWindowVisible(page_->video_window()->GetHWND()));
  EXPECT_TRUE(Find<COptionUI>("group_btn")->IsSelected());
  ASSERT_TRUE(Until([&] { return Count("mode:2") == 2; })) << "the restarted service gets the chosen mode";
}

// A user outside the service's group: the page says that the service is there but keeps this
// user out, and what helps; no camera event or wait for the service overwrites it.
TEST_F(MainPageTest, AUserTheServiceKeepsOutIsToldWhyAndWhatHelps) {
  constexpr char kText[] = "摄像头服务已安装，但当前用户无权使用。请将用户加入 vantra 组后重新登录。";
  denied_ = true;
  WriteIni(kCamA, 0);
  SetCameras({{"Cam A", kCamA}});
  Open();
  EXPECT_EQ(StateText(), "无权使用摄像头服务");
  EXPECT_EQ(Find<CTextUI>("mode_text")->GetText(), kText);
  // The same ten seconds that bring up the not-running text in the ordinary case.
  ui_test::AdvanceClock(10000);
  EXPECT_EQ(StateText(), "无权使用摄像头服务") << "not \"服务未运行\"";
  SetCameras({});
  Plug("removal", kCamA);
  // The list falling back to its placeholder shows that the removal was handled, so the unchanged
  // text below is not merely a matter of looking too early.
  ASSERT_TRUE(Until([&] { return Combo()->GetText() == "无"; }));
  EXPECT_EQ(StateText(), "无权使用摄像头服务");
  EXPECT_EQ(Find<CTextUI>("mode_text")->GetText(), kText);
  EXPECT_TRUE(ui_test::Snapshot(page_->GetHWND(), "main_page_service_denied.png"));
}

TEST_F(MainPageTest, ChoosingACameraStartsItAndGreysTheListUntilTheCaptureResult) {
  WriteIni(kCamA, 0);
  SetCameras({{"Cam A", kCamA}, {"Cam B", kCamB}});
  service_.OpenPipe();
  Open();
  ASSERT_TRUE(Until([&] { return service_.Received("start:" + kCamA); }));
  EXPECT_TRUE(Connected());
  EXPECT_EQ(Find<CLabelUI>("state_text")->GetTextColor(), 0xFF3A6DF4u);
  EXPECT_TRUE(Find<COptionUI>("people_btn")->IsSelected());
  // The chosen mode in the accent colour, the others in the page's text colour.
  EXPECT_EQ(Find<CLabelUI>("people_text")->GetTextColor(), 0xFF3A6DF4u);
  EXPECT_EQ(Find<CLabelUI>("group_text")->GetTextColor(), 0xFF505050u);
  EXPECT_TRUE(IsWindowVisible(page_->video_window()->GetHWND()));
  // Camera and mode both equal the saved ones, so there is nothing to apply.
  EXPECT_FALSE(ApplyEnabled());

  // Index 1 is the second camera, as the list keeps the order given to SetCameras.
  ASSERT_TRUE(ui_test::SelectComboItem(page_->GetHWND(), "device_combo", 1));
  ASSERT_TRUE(Until([&] { return service_.Received("start:" + kCamB); }));
  // The list stays grey from the choice until a success, a failure or the timeout, so a second
  // choice cannot overtake a pending one.
  EXPECT_FALSE(Combo()->IsEnabled());
  EXPECT_TRUE(ApplyEnabled());
  service_.Signal(kCaptureSuccessEventName);
  ASSERT_TRUE(Until([&] { return Combo()->IsEnabled(); }));
  EXPECT_TRUE(notices_.empty());

  // Back to the saved camera with the saved mode: nothing to apply.
  ASSERT_TRUE(ui_test::SelectComboItem(page_->GetHWND(), "device_combo", 0));
  EXPECT_FALSE(ApplyEnabled());
  service_.Signal(kCaptureFailedEventName);
  // Both conditions are awaited together, so the test does not depend on whether the list or the
  // notice comes first.
  ASSERT_TRUE(Until([&] { return Combo()->IsEnabled() && !notices_.empty(); }));
  // Comparing the whole vector also checks that the failure gives one notice and that the earlier
  // success gave none.
  EXPECT_EQ(notices_, std::vector<std::string>{"打开设备失败，请检查设备是否被占用或连接、驱动等其他问题！"});
  // The camera did not open: the page says so, shows no picture and offers nothing to apply.
  EXPECT_FALSE(Connected());
  EXPECT_FALSE(IsWindowVisible(page_->video_window()->GetHWND()));
  EXPECT_FALSE(ApplyEnabled());
  EXPECT_FALSE(Find<COptionUI>("people_btn")->IsEnabled());
  EXPECT_EQ(Find<CLabelUI>("people_text")->GetTextColor(), 0xFF999999u) << "greyed with its button";
  EXPECT_TRUE(ui_test::Snapshot(page_->GetHWND(), "main_page_capture_failed.png"));
  // The service opening it after all (its own retry) brings the connected look back.
  service_.Signal(kCaptureSuccessEventName);
  ASSERT_TRUE(Until([&] { return Connected(); }));
  EXPECT_TRUE(Find<COptionUI>("people_btn")->IsSelected());

  // No capture result at all: the list comes back after the timeout.
  ASSERT_TRUE(ui_test::SelectComboItem(page_->GetHWND(), "device_combo", 1));
  EXPECT_FALSE(Combo()->IsEnabled());
  // Equal to capture_result_timeout_ms in Options; the two must be changed together.
  ui_test::AdvanceClock(20000);
  EXPECT_TRUE(Combo()->IsEnabled());
}

TEST_F(MainPageTest, AModeIsSentAtOnceAndApplySavesItAndReconfigures) {
  WriteIni(kCamA, 0);
  SetCameras({{"Cam A", kCamA}});
  service_.OpenPipe();
  Open();
  ASSERT_TRUE(Until([&] { return service_.Received("start:" + kCamA); }));
  // Choosing a mode sends it at once as a trial. The ini file is written only by the apply button,
  // which also sends camera and mode together in one reconfig message.
  ASSERT_TRUE(ui_test::Click(page_->GetHWND(), "group_btn"));
  ASSERT_TRUE(Until([&] { return service_.Received("mode:2"); }));
  EXPECT_EQ(Find<CLabelUI>("group_text")->GetTextColor(), 0xFF3A6DF4u);
  EXPECT_EQ(Find<CLabelUI>("people_text")->GetTextColor(), 0xFF505050u);
  EXPECT_EQ(Find<CLabelUI>("mode_text")->GetText(), "您能够看到摄像头拍摄的全部内容，会议室一览无余。");
  EXPECT_TRUE(ApplyEnabled());
  ASSERT_TRUE(ui_test::Click(page_->GetHWND(), "apply_btn"));
  ASSERT_TRUE(Until([&] { return service_.Received("reconfig:" + kCamA + ":2"); }));
  EXPECT_FALSE(ApplyEnabled());
  // Read back from the file and not from the page, so this checks what the next start would find.
  EXPECT_EQ(settings::ReadSetting(settings::kMode, Ini()), 2);
  EXPECT_EQ(settings::ReadSetting(settings::kName, Ini()), kCamA);
}

TEST_F(MainPageTest, PluggingInTheSavedCameraStartsItAndAnotherIsOnlyListed) {
  WriteIni(kCamA, 1);
  service_.OpenPipe();
  Open();
  WaitForPipeReady();
  EXPECT_EQ(Combo()->GetText(), "无");
  SetCameras({{"Cam A", kCamA}});
  // The arrived camera is the saved one, so it is started without a click, and with the saved mode
  // 1.
  Plug("arrival", kCamA);
  ASSERT_TRUE(Until([&] { return service_.Received("start:" + kCamA); }));
  EXPECT_EQ(Combo()->GetCount(), 1);
  EXPECT_EQ(Combo()->GetText(), "Cam A");
  EXPECT_TRUE(Connected());
  EXPECT_TRUE(Find<COptionUI>("combined_btn")->IsSelected());

  // The first camera is listed again because SetCameras replaces the list; leaving it out would
  // look like an unplugging.
  SetCameras({{"Cam A", kCamA}, {"Cam B", kCamB}});
  Plug("arrival", kCamB);
  ASSERT_TRUE(Until([&] { return Combo()->GetCount() == 2; }));
  EXPECT_EQ(Combo()->GetText(), "Cam A");
  EXPECT_FALSE(service_.Received("start:" + kCamB));
}

TEST_F(MainPageTest, UnpluggingTheChosenCameraFallsBackToTheLastOneThenToNone) {
  WriteIni(kCamB, 0);
  SetCameras({{"Cam A", kCamA}, {"Cam B", kCamB}});
  service_.OpenPipe();
  Open();
  ASSERT_TRUE(Until([&] { return service_.Received("start:" + kCamB); }));
  SetCameras({{"Cam A", kCamA}});
  Plug("removal", kCamB);
  // The camera that is left is started although the ini file still names the other one.
  ASSERT_TRUE(Until([&] { return service_.Received("start:" + kCamA); }));
  EXPECT_EQ(Combo()->GetCount(), 1);
  EXPECT_EQ(Combo()->GetText(), "Cam A");

  SetCameras({});
  Plug("removal", kCamA);
  ASSERT_TRUE(Until([&] { return Combo()->GetText() == "无"; }));
  EXPECT_EQ(page_->current_camera(), "无");
  EXPECT_FALSE(Connected());
  EXPECT_FALSE(IsWindowVisible(page_->video_window()->GetHWND()));
}

TEST_F(MainPageTest, ACaptureStartOfTheServiceIsAnsweredWithRestart) {
  WriteIni("", 0);
  service_.OpenPipe();
  Open();
  WaitForPipeReady();
  service_.Signal(kStartCaptureEventName);
  // The answer is made of the current choice and the mode: with no camera and mode 0, the
  // placeholder name and 0.
  EXPECT_TRUE(Until([&] { return service_.Received("restart:无:0"); }));
}

// The service signals a capture start once it is up, while the page sends "start:" when the
// pipe comes: whichever goes first, the service gets one of them each time it comes.
TEST_F(MainPageTest, TheServiceGetsOneCaptureStartEachTimeItComes) {
  constexpr char kSkipped[] = "the capture start was already sent.";
  // Counts the log lines that say a signal was passed over. Stepping on by one character finds the
  // next occurrence after each hit.
  const auto skipped = [&] {
    const std::string log = ReadTestLog();
    size_t count = 0;
    for (size_t at = log.find(kSkipped); at != std::string::npos; at = log.find(kSkipped, at + 1)) ++count;
    return count;
  };
  // Adds both forms of a start, as either may be the one that reaches the service.
  const auto starts = [&] { return Count("start:" + kCamA) + Count("restart:" + kCamA + ":0"); };
  WriteIni(kCamA, 0);
  SetCameras({{"Cam A", kCamA}});
  service_.OpenPipe();
  Open();
  ASSERT_TRUE(Until([&] { return service_.Received("start:" + kCamA); }));
  service_.Signal(kStartCaptureEventName);
  ASSERT_TRUE(Until([&] { return skipped() == 1; }));
  EXPECT_EQ(starts(), 1u);

  // A restarted service signals at once, before the page has handled the pipe's return.
  service_.StopPipe();
  ASSERT_TRUE(Until([&] { return StateText() == "服务未运行"; }));
  // Signalled while the pipe is still down, so the page may meet the signal before or after the
  // pipe's return.
  service_.Signal(kStartCaptureEventName);
  service_.StartPipe();
  // Two orders are accepted. If the page sends its start first, the signal is skipped and the log
  // count reaches 2; if the signal is handled first, a restart message goes out. In both cases the
  // total below is 2: one from the first run and one from this.
  ASSERT_TRUE(Until([&] { return Connected() && (skipped() == 2 || service_.Received("restart:" + kCamA + ":0")); }));
  // Sent last, so once it has arrived the starts sent before it have been recorded too, and an
  // extra one would be counted.
  ASSERT_EQ(page_->SendPipeMessage("marker"), 0);
  ASSERT_TRUE(Until([&] { return service_.Received("marker"); }));
  EXPECT_EQ(starts(), 2u);
  EXPECT_TRUE(page_->player().IsPlaying());
}

// Hidden in the tray, the page starts no preview when the service's pipe comes, first or
// again after a restart of the service; showing it starts the preview.
TEST_F(MainPageTest, AHiddenPageKeepsItsPreviewOffUntilItIsShown) {
  WriteIni(kCamA, 0);
  SetCameras({{"Cam A", kCamA}});
  Open();
  // Hidden before the pipe exists, so the page learns of the service only while it is out of
  // sight.
  page_->ShowWindow(false);
  service_.OpenPipe();
  ASSERT_TRUE(Until([&] { return Connected(); }));
  EXPECT_FALSE(page_->player_started());
  EXPECT_FALSE(page_->player().IsPlaying());
  // Only the value 1 is ruled out here, since nothing has written this setting yet; after
  // StopPreview further down it must be exactly 0.
  EXPECT_NE(settings::ReadSetting(settings::kPreview, Ini()), 1);
  EXPECT_EQ(Count("start:" + kCamA), 0u);

  page_->ShowWindow(true);
  // Showing the window and starting the preview are two calls, and the test makes both in the
  // frame's place.
  page_->StartPreview();
  EXPECT_TRUE(page_->player_started());
  EXPECT_TRUE(page_->player().IsPlaying());
  EXPECT_EQ(settings::ReadSetting(settings::kPreview, Ini()), 1);
  ASSERT_TRUE(Until([&] { return Count("start:" + kCamA) == 1; }));

  // Hidden again (the frame stops the preview), the service restarts.
  page_->StopPreview();
  page_->ShowWindow(false);
  service_.StopPipe();
  ASSERT_TRUE(Until([&] { return StateText() == "服务未运行"; }));
  service_.StartPipe();
  ASSERT_TRUE(Until([&] { return Connected(); }));
  // Gives a start sent by mistake time to be recorded before the count is checked.
  ASSERT_EQ(page_->SendPipeMessage("marker"), 0);
  ASSERT_TRUE(Until([&] { return service_.Received("marker"); }));
  EXPECT_FALSE(page_->player().IsPlaying());
  EXPECT_EQ(settings::ReadSetting(settings::kPreview, Ini()), 0);
  EXPECT_EQ(Count("start:" + kCamA), 1u);

  page_->ShowWindow(true);
  page_->StartPreview();
  EXPECT_TRUE(page_->player().IsPlaying());
  ASSERT_TRUE(Until([&] { return Count("start:" + kCamA) == 2; }));
}

// An event file the page made would be its user's, and the root service and the other members
// refuse objects of another owner: the page waits for the service's events instead.
TEST_F(MainPageTest, ThePageOpensTheServicesCaptureEventsAndNeverMakesThem) {
  WriteIni("", 0);
  // The pipe alone, without the events that OpenPipe would make first.
  service_.StartPipe();
  Open();
  WaitForPipeReady();
  // The page must have tried to open an event before the check below, or their absence would prove
  // nothing.
  ASSERT_TRUE(Until([&] {
    return ReadTestLog().find("OpenEvent Global\\StartCaptureEvent failed: not found") != std::string::npos;
  }));
  for (const char* name : {kStartCaptureEventName, kCaptureSuccessEventName, kCaptureFailedEventName}) {
    EXPECT_FALSE(service_.HasEvent(name)) << name;
  }
  service_.MakeCaptureEvents();
  // The page may not have opened the new event yet; the signal stays set until it does.
  service_.Signal(kStartCaptureEventName);
  EXPECT_TRUE(Until([&] { return service_.Received("restart:无:0"); }));
}

TEST_F(MainPageTest, ThePreviewShowsTheSectionsFramesInTheVideoChild) {
  WriteIni(kCamA, 0);
  SetCameras({{"Cam A", kCamA}});
  // Written before the page opens, so the section is there when the preview starts.
  service_.WriteFrame(1920, 1080, 81, 90, 240);  // red
  service_.OpenPipe();
  Open();
  ASSERT_TRUE(Until([&] { return service_.Received("start:" + kCamA); }));
  EXPECT_TRUE(page_->player().renderer_ready());
  // Looks at one pixel of the rendered page, at x 562 and y 214. The limits are loose because the
  // conversion from YUV gives values near pure red, not exact ones.
  const auto red = [&] {
    const uint32_t pixel = ui_test::Render(page_->GetHWND()).Pixel(242 + 320, 34 + 180);
    return (pixel >> 16 & 0xFF) > 200 && (pixel >> 8 & 0xFF) < 60 && (pixel & 0xFF) < 60;
  };
  ASSERT_TRUE(Until(red));
  EXPECT_TRUE(ui_test::Snapshot(page_->GetHWND(), "main_page_preview.png"));

  // Stopping and starting again: the player pauses and resumes with the next frame.
  page_->StopPreview();
  EXPECT_TRUE(Until([&] { return service_.Received("stop:" + kCamA); })) << "the pipe server reads on its own thread";
  EXPECT_FALSE(page_->player().IsPlaying());
  EXPECT_EQ(settings::ReadSetting(settings::kPreview, Ini()), 0);
  page_->StartPreview();
  EXPECT_TRUE(page_->player().IsPlaying());
  // Another colour and another size: a picture left from before the pause would still be red, and
  // the new header must be followed for the 1280 x 720 frame to appear.
  service_.WriteFrame(1280, 720, 145, 54, 34);  // green
  EXPECT_TRUE(Until([&] {
    const uint32_t pixel = ui_test::Render(page_->GetHWND()).Pixel(242 + 320, 34 + 180);
    return (pixel >> 8 & 0xFF) > 200 && (pixel >> 16 & 0xFF) < 60;
  }));
}

}  // namespace
