// The dialogs on the headless toolkit: their texts, the settings pop-up's routing, the
// consent check box and the download dialog's progress.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <thread>

#include "AboutWnd.h"
#include "AgreeWnd.h"
#include "AppMessages.h"
#include "GuideWnd.h"
#include "DialogWnd.h"
#include "InstallWnd.h"
#include "LicenseWnd.h"
#include "SettingWnd.h"
#include "frame_fixture.h"
#include "common/app_settings.h"
#include "platform/settings/registry.h"

using namespace DuiLib;
namespace ui_test = DuiLib::testing;
namespace settings = vantra::settings;

namespace {

// An update manager whose state the test sets and whose download the test plays.
class ScriptedUpdateManager : public CountingUpdateManager {
 public:
  // The tests use 1 for an update the user may put off and 2 for a mandatory one.
  void SetState(int state) { update_state_ = state; }
  // Starts no thread: it counts the call and reports start_ok, and the test then sends the
  // progress itself.
  bool StartDownloadThread() override {
    ++starts;
    return start_ok;
  }
  // Counts first, then lets the base do its work, so that reports sent after a cancel are dropped
  // as in the real manager.
  void StopDownload() override {
    ++stops;
    UpdateManager::StopDownload();
  }
  void Progress(int percent) { ReportProgress(percent); }
  int starts = 0;
  int stops = 0;
  bool start_ok = true;
};

// Gives a "<missing ...>" text when the window or the control is not there, so a failed comparison
// names the control instead of crashing on a null pointer.
std::string Text(HWND hwnd, const char* name) {
  auto* window = dynamic_cast<WindowImplBase*>(GetWindowObject(hwnd));
  CControlUI* control = window != nullptr ? window->GetPaintManager().FindControl(name) : nullptr;
  return control != nullptr ? control->GetText() : "<missing " + std::string(name) + ">";
}

class DialogTest : public FrameTest {
 protected:
  // The environment is set before the frame is made, so the frame and its dialogs work on the
  // temporary folder. Each test starts with the settings pop-up open.
  void SetUp() override {
    CPaintManagerUI::LoadPlugin("libBrowsel.so");
    setenv("VANTRA_REGISTRY_ROOT", dir_.File("registry").c_str(), 1);
    // The licence dialog keeps the consent in the frame's settings file.
    setenv("VANTRA_STATE_DIR", dir_.path().c_str(), 1);
    setenv("XDG_DATA_HOME", dir_.File("data").c_str(), 1);
    FrameServices services = Services();
    // The frame and the test share this manager: what the test sets or counts on it is what the
    // dialogs see.
    services.update_manager = manager_;
    frame_hwnd_ = MakeFrame(std::move(services))->GetHWND();
    // The pop-up's handle is fetched only after this click has opened it.
    ASSERT_TRUE(ui_test::Click(frame_hwnd_, "menubtn"));
    popup_ = frame_->settings_popup()->GetHWND();
  }
  void TearDown() override {
    unsetenv("VANTRA_REGISTRY_ROOT");
    unsetenv("VANTRA_STATE_DIR");
    unsetenv("XDG_DATA_HOME");
  }

  std::shared_ptr<ScriptedUpdateManager> manager_ = std::make_shared<ScriptedUpdateManager>();
  HWND frame_hwnd_ = nullptr;
  HWND popup_ = nullptr;
};

TEST_F(DialogTest, VersionButtonShowsTheCurrentVersionWithoutAnUpdate) {
  std::string version;
  std::string head;
  // Set up before the click, because the dialog is modal and the click returns only once it has
  // closed. Whatever is checked later must be copied out inside the callback, while the controls
  // exist.
  WithNextWindow("LatestWnd", [&](HWND latest) {
    version = Text(latest, "versiontext");
    head = Text(latest, "headtext");
    EXPECT_TRUE(ui_test::Snapshot(latest, "latest_dialog.png"));
    EXPECT_TRUE(ui_test::Click(latest, "knownbtn"));
  });
  ASSERT_TRUE(ui_test::Click(popup_, "versionbtn"));
  EXPECT_EQ(version, "当前版本 1.1.1");
  EXPECT_EQ(head, "已是最新版本");
  EXPECT_FALSE(IsWindowVisible(popup_)) << "the pop-up hides first";
  EXPECT_EQ(FindWindow("LatestWnd", nullptr), nullptr);

  // Without an update host no check runs: the dialog does not claim the latest version.
  manager_->configured = false;
  WithNextWindow("LatestWnd", [&](HWND latest) {
    head = Text(latest, "headtext");
    version = Text(latest, "versiontext");
    EXPECT_TRUE(ui_test::Snapshot(latest, "latest_dialog_unconfigured.png"));
    EXPECT_TRUE(ui_test::Key(latest, "Enter")) << "the default button";
  });
  // The first dialog hid the pop-up, so it is opened again before its button can be pressed.
  ASSERT_TRUE(ui_test::Click(frame_hwnd_, "menubtn"));
  ASSERT_TRUE(ui_test::Click(popup_, "versionbtn"));
  EXPECT_EQ(head, "未配置更新检查");
  EXPECT_EQ(version, "当前版本 1.1.1");
  EXPECT_EQ(FindWindow("LatestWnd", nullptr), nullptr);
}

TEST_F(DialogTest, TheKeyboardReachesThePopupAndItsDialogWhichHoldsTheFrame) {
  // Tab from the caption's first button round to the pop-up's "关于"; Enter opens it.
  bool frame_ignored = false;
  WithNextWindow("AboutWnd", [&](HWND about) {
    // The frame and its pages take no keys or clicks while the dialog is open.
    EXPECT_FALSE(IsWindowEnabled(frame_hwnd_));
    ui_test::Key(frame_hwnd_, "Escape");
    ui_test::Click(frame_hwnd_, "menubtn");
    ui_test::RunUntilIdle();
    // Still true only if Escape sent to the frame did not close the dialog and the click on the
    // menu button did not bring the pop-up back.
    frame_ignored = IsWindow(about) && !IsWindowVisible(popup_);
    EXPECT_TRUE(ui_test::Key(about, "Escape"));
  });
  CControlUI* focused = nullptr;
  // Bounded at 40 steps, so a focus order that never reaches the button fails the check below
  // instead of looping for ever.
  for (int i = 0; i < 40 && (focused == nullptr || focused->GetName() != "aboutbtn"); ++i) {
    ASSERT_TRUE(ui_test::Key(frame_hwnd_, "Tab"));
    focused = ui_test::FocusedControl(frame_hwnd_);
  }
  ASSERT_NE(focused, nullptr);
  ASSERT_EQ(focused->GetName(), "aboutbtn");
  EXPECT_TRUE(ui_test::Snapshot(frame_hwnd_, "keyboard_settings_focus.png"));
  ASSERT_TRUE(ui_test::Key(frame_hwnd_, "Enter"));
  EXPECT_TRUE(frame_ignored);
  EXPECT_EQ(FindWindow("AboutWnd", nullptr), nullptr) << "Escape closed it";
  EXPECT_TRUE(IsWindowEnabled(frame_hwnd_));
}

TEST_F(DialogTest, ThePopupClosesOnAPressElsewhereOrEscape) {
  ASSERT_TRUE(IsWindowVisible(popup_));
  // A press on the main page below it.
  ui_test::ClickAt(frame_->main_page()->GetHWND(), POINT{100, 100});
  ui_test::RunUntilIdle();
  EXPECT_FALSE(IsWindowVisible(popup_));
  ASSERT_NE(frame_->settings_popup(), nullptr) << "hidden, not destroyed";

  ASSERT_TRUE(ui_test::Click(frame_hwnd_, "menubtn"));
  ui_test::RunUntilIdle();
  ASSERT_TRUE(IsWindowVisible(popup_));
  EXPECT_TRUE(ui_test::Key(frame_hwnd_, "Escape"));
  ui_test::RunUntilIdle();
  EXPECT_FALSE(IsWindowVisible(popup_));
  // Escape went to the pop-up alone; the frame stays open.
  EXPECT_TRUE(IsWindowVisible(frame_hwnd_));
}

TEST_F(DialogTest, UpdateButtonStartsTheDownloadDialog) {
  // With a state of 1 the version button opens UpdateWnd instead of LatestWnd.
  manager_->SetState(1);
  std::string version;
  std::string progress;
  WithNextWindow("UpdateWnd", [&](HWND update) {
    version = Text(update, "versiontext");
    // The download dialog shows up after this one closed.
    WithNextWindow("InstallWnd", [&](HWND install) {
      // Reports come from the download thread.
      std::thread([this] { manager_->Progress(40); }).join();
      // join() only ends the sending thread; the window's queue must run before the dialog shows
      // the report and its text can be read.
      ui_test::RunUntilIdle();
      progress = Text(install, "progresstext");
      auto* bar = static_cast<CProgressUI*>(ui_test::FindControlAnywhere("progressbar"));
      EXPECT_EQ(bar->GetValue(), 40);
      EXPECT_TRUE(ui_test::Snapshot(install, "install_dialog.png"));
      // Closes the download dialog, which nothing else in this test does.
      manager_->Progress(100);
    });
    EXPECT_TRUE(ui_test::Click(update, "updatebtn"));
  });
  ASSERT_TRUE(ui_test::Click(popup_, "versionbtn"));
  ui_test::RunUntilIdle();
  EXPECT_EQ(version, "当前版本 1.1.1");
  EXPECT_EQ(progress, "正在下载: 40%");
  EXPECT_EQ(manager_->starts, 1);
  // A download that reaches 100 is not stopped by the dialog; only a cancel does that.
  EXPECT_EQ(manager_->stops, 0);
  EXPECT_EQ(FindWindow("InstallWnd", nullptr), nullptr) << "100 % closes it";
}

TEST_F(DialogTest, OrdinaryUpdateOnlyClosesMandatoryOneEndsTheProgram) {
  // The order matters: the stop count is kept across both rounds and is expected to be 0 after
  // state 1 and 1 after state 2.
  for (const int state : {1, 2}) {
    manager_->SetState(state);
    // The first round's click on the version button hid the pop-up, so the second round has to
    // open it again.
    if (!IsWindowVisible(popup_)) {
      ASSERT_TRUE(ui_test::Click(frame_hwnd_, "menubtn"));
    }
    WithNextWindow("UpdateWnd", [](HWND update) { EXPECT_TRUE(ui_test::Click(update, "exitbtn")); });
    ASSERT_TRUE(ui_test::Click(popup_, "versionbtn"));
    int code = 0;
    if (state == 1) {
      EXPECT_EQ(FindWindow("UpdateWnd", nullptr), nullptr);
      EXPECT_FALSE(ui_test::TakeQuit(&code));
      EXPECT_EQ(service_stops_, 0);
    } else {
      // The modal loop ended by the quit; the dialog stayed until then.
      EXPECT_TRUE(ui_test::TakeQuit(&code));
      EXPECT_EQ(service_stops_, 1) << "the service is stopped first";
    }
  }
}

TEST_F(DialogTest, AcceptedUpdatePromptOfTheFrameRunsTheDownload) {
  bool shown = false;
  // Both answers are prepared before the message is posted: the prompt is confirmed first, and the
  // download dialog then opens from within the same run of the queue.
  ClickInNextMessageBox("confirm_btn");
  WithNextWindow("InstallWnd", [&](HWND install) {
    shown = true;
    EXPECT_EQ(FindWindow("InstallWnd", "安装进度"), install);
    EXPECT_EQ(GetParent(install), nullptr) << "a top-level window, owned by nobody";
    manager_->Progress(100);
  });
  ui_test::Post(frame_hwnd_, NewVersionFound);
  ui_test::RunUntilIdle();
  EXPECT_TRUE(shown);
  EXPECT_EQ(manager_->starts, 1);
  EXPECT_EQ(FindWindow("InstallWnd", nullptr), nullptr);
}

TEST_F(DialogTest, DownloadDialogCancelAndLateReports) {
  UINT result = 0;
  WithNextWindow("InstallWnd", [&](HWND install) {
    EXPECT_TRUE(ui_test::Click(install, "cancelbtn"));
    // Had this report still reached the dialog, 100 would have counted as a finished download and
    // the result below would differ.
    manager_->Progress(100);  // dropped with the callback
  });
  result = RunInstallDialog(manager_, frame_hwnd_, 96);
  EXPECT_EQ(result, CInstallWnd::kCancelled);
  EXPECT_EQ(manager_->stops, 1);

  // A download that cannot start leaves the dialog for the user to close.
  manager_->start_ok = false;
  // Built by hand rather than through RunInstallDialog, so the test can call OnDownloadProgress on
  // it directly.
  auto* dialog = new CInstallWnd(manager_);
  WithNextWindow("InstallWnd", [&](HWND install) {
    // Called on the window's own thread, so the text is up to date at once and the queue need not
    // run.
    dialog->OnDownloadProgress(55);
    EXPECT_EQ(Text(install, "progresstext"), "正在下载: 55%");
    EXPECT_TRUE(ui_test::Click(install, "exitbtn"));
    // Comes after the exit button, so it must not turn the cancelled result into a finished one.
    dialog->OnDownloadProgress(100);
  });
  result = RunDialog(dialog, frame_hwnd_, "install", WS_POPUP | WS_VISIBLE, WS_EX_TOOLWINDOW, 96);
  EXPECT_EQ(result, CInstallWnd::kCancelled);
}

TEST_F(DialogTest, AboutShowsTheVersionAndOpensTheAgreement) {
  std::string name;
  std::string error;
  WithNextWindow("AboutWnd", [&](HWND about) {
    name = Text(about, "nametext");
    EXPECT_TRUE(ui_test::Snapshot(about, "about_dialog.png"));
    WithNextWindow("AgreeWnd", [&](HWND agree) {
      // No display: the web view says it cannot start, the program goes on.
      ui_test::RunUntilIdle();
      // The web view shows its start error as its own text, which is how the test reads it.
      error = Text(agree, "webview");
      EXPECT_TRUE(ui_test::Click(agree, "exitbtn"));
    });
    // Returns only when the agreement dialog has been closed by the callback above; the about
    // dialog is closed after that.
    EXPECT_TRUE(ui_test::Click(about, "agreebtn"));
    EXPECT_TRUE(ui_test::Click(about, "exitbtn"));
  });
  ASSERT_TRUE(ui_test::Click(popup_, "aboutbtn"));
  EXPECT_EQ(name, "NorvaneQuorviaDaxo 1.1.1");
  EXPECT_NE(error.find("网页内容无法显示"), std::string::npos) << error;
  EXPECT_EQ(FindWindow("AboutWnd", nullptr), nullptr);
}

TEST(AgreementPage, ServedUnderTheConfiguredHost) {
  // Only the host is replaced: it runs from "://" to the next '/' or '?', or to the end. A URL
  // without "://", such as about:blank, stays as it is.
  EXPECT_EQ(WithHost("https://vantra.invalid/agreement.htm", "pages.invalid"), "https://pages.invalid/agreement.htm");
  EXPECT_EQ(WithHost("https://vantra.invalid", "pages.invalid"), "https://pages.invalid");
  EXPECT_EQ(WithHost("https://a.invalid?x=1", "b.invalid"), "https://b.invalid?x=1");
  EXPECT_EQ(WithHost("about:blank", "pages.invalid"), "about:blank");
}

// A host a member writes into the shared settings is used only as a bare name: with a port
// or an address the web views would load the pages from the network.
TEST(AgreementPage, AVirtualHostThatIsNoBareNameFallsBackToTheDefaultAndIsLoggedOnce) {
  TestLogFolder();
  TempDir dir;
  setenv("VANTRA_STATE_DIR", dir.path().c_str(), 1);
  TempDir::Write(dir.File("vantra.ini"), "[server]\nvirtualhost=pages.invalid\n");
  EXPECT_EQ(VirtualHost(), "pages.invalid");
  for (const char* stored : {"127.0.0.1:8443", "vantra.invalid:443"}) {
    // The file is rewritten with no reset in between, so VirtualHost has to read the setting anew
    // on each call.
    TempDir::Write(dir.File("vantra.ini"), std::string("[server]\nvirtualhost=") + stored + "\n");
    EXPECT_EQ(VirtualHost(), "vantra.invalid") << stored;
    EXPECT_EQ(VirtualHost(), "vantra.invalid") << stored;
  }
  unsetenv("VANTRA_STATE_DIR");
  const std::string log = ReadTestLog();
  const std::string line = "The virtual host \"127.0.0.1:8443\" is no bare host name; vantra.invalid is used.";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  // The first and the last match are the same place, so the line occurs once, although the bad
  // values were read four times.
  EXPECT_EQ(log.find(line), log.rfind(line)) << "logged once";
  // Looks behind the first line for any other host, so the second bad value must not be logged
  // either. Since the limit holds for the whole process, no earlier test may cause this fallback.
  EXPECT_EQ(log.find("is no bare host name", log.find(line) + line.size()), std::string::npos) << "once in the process";
}

TEST_F(DialogTest, InstructionButtonShowsTheGuide) {
  ASSERT_TRUE(ui_test::Click(popup_, "instructbtn"));
  ui_test::RunUntilIdle();
  EXPECT_FALSE(IsWindowVisible(popup_));
  EXPECT_TRUE(IsWindowVisible(frame_->guide_page()->GetHWND()));
}

// The consent box of the licence dialog against the stored "user_exp".
struct ConsentCase {
  // Also the suffix of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  bool writable;               // the settings file can be written
  const char* stored;          // the stored text, or null (no value)
  bool ticked;                 // shown when the dialog opens
  // Equals ticked when the write fails: the box goes back to what is stored.
  bool ticked_after_click;
  // The number expected in the file after the click. Without one, the test checks instead that the
  // folder still stands in the file's place.
  std::optional<uint32_t> after_click;  // nothing: nothing stored
};

// googletest finds this by its name and prints the case's name; without it a failure would show
// the struct's raw bytes.
void PrintTo(const ConsentCase& c, std::ostream* os) { *os << c.name; }

class ConsentTest : public DialogTest, public ::testing::WithParamInterface<ConsentCase> {};

TEST_P(ConsentTest, BoxShowsAndStoresTheConsent) {
  const ConsentCase& c = GetParam();
  // A folder in the file's place: every write fails.
  if (!c.writable) {
    // The file must go first, since a folder cannot be created where a file exists.
    std::filesystem::remove(Ini());
    std::filesystem::create_directory(Ini());
  }
  if (c.stored != nullptr) WriteIni(std::string("[statistics]\nuser_exp=") + c.stored + "\n");
  bool opened = false;
  bool after = false;
  WithNextWindow("LicenseWnd", [&](HWND license) {
    auto* box = static_cast<CCheckBoxUI*>(ui_test::FindControlAnywhere("useragree"));
    // Read inside the callback, because the box goes away with its dialog.
    opened = box->GetCheck();
    EXPECT_TRUE(ui_test::Click(license, "useragree"));
    after = box->GetCheck();
    EXPECT_TRUE(ui_test::Click(license, "exitbtn"));
  });
  EXPECT_EQ(RunDialog(new CLicenseWnd(), frame_hwnd_, "license", WS_POPUP | WS_VISIBLE, WS_EX_TOOLWINDOW, 96), 0u);
  EXPECT_EQ(opened, c.ticked);
  EXPECT_EQ(after, c.ticked_after_click);
  if (c.after_click) {
    EXPECT_EQ(settings::ReadUserExp(Ini()), *c.after_click);
  } else {
    EXPECT_TRUE(std::filesystem::is_directory(Ini()));
  }
}

// Only a stored "1" counts as consent. "2" opens unticked just like a missing value or a text, and
// the click then stores 1; from "1" the click stores 0.
INSTANTIATE_TEST_SUITE_P(
    States, ConsentTest,
    ::testing::Values(ConsentCase{"Absent", true, nullptr, false, true, 1u},
                      ConsentCase{"NotANumber", true, "yes", false, true, 1u},
                      ConsentCase{"One", true, "1", true, false, 0u},
                      ConsentCase{"Two", true, "2", false, true, 1u},
                      ConsentCase{"FailedWrite", false, nullptr, false, false, std::nullopt}),
    [](const ::testing::TestParamInfo<ConsentCase>& param) { return param.param.name; });

}  // namespace
