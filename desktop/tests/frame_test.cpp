/*
 * Drives a real frame on the headless toolkit and checks what a user would see: which page shows,
 * what closing, tray clicks, display changes and DPI changes do, and what is stored for the next
 * start. The tests post messages or click controls, run the queue until idle, then read the
 * windows, the settings file and the fixture's records. What the settings file holds before
 * MakeFrame picks the start-up path, so it is written first. Actions for modal prompts are queued
 * before the step that opens the prompt.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "AppMessages.h"
#include "GuideWnd.h"
#include "MsgWnd.h"
#include "SettingWnd.h"
#include "WelcomeWnd.h"
#include "common/app_settings.h"
#include "frame_fixture.h"

using namespace DuiLib;
namespace ui_test = DuiLib::testing;
namespace settings = vantra::settings;

namespace {

using Calls = std::vector<std::string>;

// A child window's rectangle in its parent's client coordinates.
RECT InClient(HWND parent, HWND child) {
  // Both rectangles are in screen coordinates. Subtracting the parent's window corner gives client
  // coordinates as long as the parent has no border outside its client area.
  RECT outer, inner;
  GetWindowRect(parent, &outer);
  GetWindowRect(child, &inner);
  return RECT{inner.left - outer.left, inner.top - outer.top, inner.right - outer.left, inner.bottom - outer.top};
}

template <typename Window>
int CountWindows() {
  int count = 0;
  // The cast gives null for a window whose object is of another type, and the comparison then adds
  // 0 instead of 1.
  for (HWND w : ui_test::LiveWindows()) count += dynamic_cast<Window*>(GetWindowObject(w)) != nullptr;
  return count;
}

TEST_F(FrameTest, FirstRunShowsTheWelcomePageAndThePagesFollowTheirButtons) {
  CFrameWnd* frame = MakeFrame();
  const HWND hwnd = frame->GetHWND();
  EXPECT_EQ(frame->GetWindowTitle(), "NorvaneQuorviaDaxo");
  EXPECT_EQ(FindWindow("WelcomeWnd", "NorvaneQuorviaDaxo"), hwnd);
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_TRUE(Visible(frame->welcome_page()));
  EXPECT_FALSE(Visible(frame->main_page()));
  EXPECT_FALSE(Visible(frame->guide_page()));
  // The test wrote no settings file, so this 1 comes from the frame's own start-up. It is what
  // makes the next start skip the welcome page.
  EXPECT_EQ(settings::ReadSetting(settings::kInit, Ini()), 1);
  // Pages lie below the caption bar, across the whole client width.
  RECT client;
  GetClientRect(hwnd, &client);
  const RECT page_in_client = InClient(hwnd, frame->welcome_page()->GetHWND());
  EXPECT_EQ(page_in_client.top, CFrameWnd::kCaptionHeight);
  EXPECT_EQ(RectWidth(page_in_client), RectWidth(client));
  EXPECT_EQ(page_in_client.bottom, client.bottom);
  EXPECT_TRUE(ui_test::Snapshot(hwnd, "frame_welcome.png"));

  ASSERT_TRUE(ui_test::Click(frame->welcome_page()->GetHWND(), "guidebtn"));
  ui_test::RunUntilIdle();
  EXPECT_TRUE(Visible(frame->guide_page()));
  EXPECT_FALSE(Visible(frame->welcome_page()));
  EXPECT_TRUE(ui_test::Snapshot(hwnd, "frame_guide.png"));

  ASSERT_TRUE(ui_test::Click(frame->guide_page()->GetHWND(), "gotohomebtn"));
  ui_test::RunUntilIdle();
  EXPECT_TRUE(Visible(frame->main_page()));
  EXPECT_FALSE(Visible(frame->guide_page()));
  EXPECT_TRUE(ui_test::Snapshot(hwnd, "frame_main.png"));
}

TEST_F(FrameTest, SettingsThatCannotBeSavedAreToldOnceAndLogged) {
  // Another member put a FIFO where the settings file is.
  ASSERT_EQ(mkfifo(Ini().c_str(), 0666), 0);
  std::vector<std::string> notices;
  FrameServices services = Services();
  services.settings_notice = [&](const std::string& text) { notices.push_back(text); };
  CFrameWnd* frame = MakeFrame(std::move(services));
  ui_test::RunUntilIdle();
  EXPECT_TRUE(Visible(frame->welcome_page()));
  ASSERT_EQ(notices, std::vector<std::string>{"设置无法保存：设置文件不是可用的普通文件。"});
  // A second attempt to save fails for the same reason and must not add a second notice.
  frame->SaveWindowPosition();
  ui_test::RunUntilIdle();
  EXPECT_EQ(notices.size(), 1u) << "one notice while the file stays unusable";
  // The log entry names the setting, the path and the kind of file, which the notice to the user
  // leaves out.
  EXPECT_NE(ReadTestLog().find("settings cannot be saved (init): " + Ini() + " is a FIFO"), std::string::npos);
}

TEST_F(FrameTest, LaterRunsShowTheMainPage) {
  // The stored init=1 alone decides this: the main page shows at once, with no button pressed.
  WriteIni("[system]\ninit=1\n");
  CFrameWnd* frame = MakeFrame();
  EXPECT_TRUE(Visible(frame->main_page()));
  EXPECT_FALSE(Visible(frame->welcome_page()));
  EXPECT_FALSE(Visible(frame->guide_page()));
}

// How the window is closed: by the window manager, or by the caption's close button.
struct CloseCase {
  const char* name;
  // A plain function pointer is enough because the lambdas below capture nothing.
  void (*close)(HWND hwnd);
};

// Each test of this suite runs once per way of closing, so both ways must have the same effects.
class FrameCloseTest : public FrameTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(FrameCloseTest, WithATrayHostClosingHidesAndASecondCloseQuits) {
  // Set before the frame is made. With a tray to come back from, the first close may hide the
  // window instead of ending the program.
  ui_test::SetTrayHost(true);
  const HWND hwnd = MakeFrame()->GetHWND();
  GetParam().close(hwnd);
  ui_test::RunUntilIdle();
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_FALSE(ui_test::TakeQuit());
  // The stop is recorded although this first run shows the welcome page: closing does not ask
  // which page is in front.
  EXPECT_EQ(preview_, Calls{"stop"});

  // Hidden, only the window manager can close it again (the tray menu's exit aside).
  PostMessage(hwnd, WM_CLOSE);
  ui_test::RunUntilIdle();
  EXPECT_TRUE(ui_test::TakeQuit());
  EXPECT_EQ(service_stops_, 0) << "closing never stops the service";
}

TEST_P(FrameCloseTest, WithoutATrayHostClosingQuitsAndSavesThePosition) {
  WriteIni("[system]\ninit=1\n");
  const HWND hwnd = MakeFrame()->GetHWND();
  RECT rc;
  // Measured now because the window no longer exists when the stored position is compared.
  GetWindowRect(hwnd, &rc);
  GetParam().close(hwnd);
  ui_test::RunUntilIdle();
  EXPECT_TRUE(ui_test::TakeQuit()) << "a hidden window could not be brought back";
  EXPECT_EQ(preview_, Calls{"stop"});
  EXPECT_EQ(service_stops_, 0) << "closing never stops the service";

  // The start-up tears the frame down after the loop: the position is stored then.
  frame_.reset();
  // No position was stored at the start, so the window was centred. With a width of 920 at 96 DPI,
  // the expected x is (1920 - 920) / 2 = 500.
  EXPECT_EQ(settings::ReadSetting(settings::kStartPosX, Ini()), (1920 - RectWidth(rc)) / 2);
  EXPECT_EQ(settings::ReadSetting(settings::kStartPosY, Ini()), (1080 - RectHeight(rc)) / 2);
  EXPECT_EQ(settings::ReadSetting(settings::kInit, Ini()), 1);
}

// The last argument uses each case's name as the test's suffix, so a failure tells which way of
// closing broke. The ASSERT inside the lambda leaves only the lambda, not the test.
INSTANTIATE_TEST_SUITE_P(Closes, FrameCloseTest,
                         ::testing::Values(CloseCase{"WindowManager", [](HWND hwnd) { PostMessage(hwnd, WM_CLOSE); }},
                                           CloseCase{"CloseButton",
                                                     [](HWND hwnd) { ASSERT_TRUE(ui_test::Click(hwnd, "exitbtn")); }}),
                         [](const ::testing::TestParamInfo<CloseCase>& param_info) { return param_info.param.name; });

TEST_F(FrameTest, CaptionButtonsMinimiseAndToggleTheSettingsPopup) {
  CFrameWnd* frame = MakeFrame();
  const HWND hwnd = frame->GetHWND();
  ASSERT_TRUE(ui_test::Click(hwnd, "menubtn"));
  ui_test::RunUntilIdle();
  ASSERT_NE(frame->settings_popup(), nullptr);
  EXPECT_TRUE(Visible(frame->settings_popup()));
  RECT client;
  GetClientRect(hwnd, &client);
  const RECT popup = InClient(hwnd, frame->settings_popup()->GetHWND());
  // The pop-up hangs from the right edge: in a client area 920 wide its left side is at 920 - 176
  // = 744.
  EXPECT_EQ(popup.left, client.right - 176);
  EXPECT_EQ(popup.top, client.top + 48);
  EXPECT_TRUE(ui_test::Snapshot(hwnd, "frame_settings.png"));
  ASSERT_TRUE(ui_test::Click(hwnd, "menubtn"));
  // Checked without running the queue: the second click must hide the pop-up before Click returns.
  EXPECT_FALSE(Visible(frame->settings_popup()));

  // The pop-up's guide button hides it and shows the guide.
  ASSERT_TRUE(ui_test::Click(hwnd, "menubtn"));
  ASSERT_TRUE(ui_test::Click(frame->settings_popup()->GetHWND(), "instructbtn"));
  ui_test::RunUntilIdle();
  EXPECT_FALSE(Visible(frame->settings_popup()));
  EXPECT_TRUE(Visible(frame->guide_page()));

  // The pop-up is opened again so that minimising has something to hide.
  ASSERT_TRUE(ui_test::Click(hwnd, "menubtn"));
  ASSERT_TRUE(ui_test::Click(hwnd, "minbtn"));
  ui_test::RunUntilIdle();
  EXPECT_TRUE(IsIconic(hwnd));
  EXPECT_FALSE(Visible(frame->settings_popup()));
  // One stop for the whole test: neither the pop-up nor the change to the guide page touches the
  // preview, only minimising does.
  EXPECT_EQ(preview_, Calls{"stop"});
}

TEST_F(FrameTest, MinimiseStopsThePreviewAndRestoreStartsIt) {
  const HWND hwnd = MakeFrame()->GetHWND();
  // Losing the focus to another application while shown changes nothing.
  PostMessage(hwnd, WM_NCACTIVATE, 0);
  PostMessage(hwnd, WM_NCACTIVATE, 1);
  ui_test::RunUntilIdle();
  EXPECT_TRUE(preview_.empty());

  ShowWindow(hwnd, SW_MINIMIZE);
  ui_test::RunUntilIdle();
  EXPECT_EQ(preview_, Calls{"stop"});
  ShowWindow(hwnd, SW_RESTORE);
  ui_test::RunUntilIdle();
  // The extra parentheses are needed because the preprocessor would take the comma inside the
  // braces as one between macro arguments.
  EXPECT_EQ(preview_, (Calls{"stop", "start"}));
  EXPECT_FALSE(IsIconic(hwnd));
}

TEST_F(FrameTest, TrayClicksToggleTheWindowAndItsPreview) {
  CFrameWnd* frame = MakeFrame();
  const HWND hwnd = frame->GetHWND();
  // The mouse message travels in the last parameter, so left and right clicks arrive as the same
  // window message.
  PostMessage(hwnd, UIMSG_TRAYICON, 0, WM_LBUTTONUP);
  ui_test::RunUntilIdle();
  EXPECT_FALSE(IsWindowVisible(hwnd));
  PostMessage(hwnd, UIMSG_TRAYICON, 0, WM_LBUTTONUP);
  ui_test::RunUntilIdle();
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_EQ(preview_, (Calls{"stop", "start"}));

  // The right button opens the tray menu at the pointer, 20 right and 30 up.
  ui_test::SetCursorPos(POINT{1000, 900});
  PostMessage(hwnd, UIMSG_TRAYICON, 0, WM_RBUTTONUP);
  ui_test::RunUntilIdle();
  const HWND menu = FindWindow("MenuWnd", nullptr);
  ASSERT_NE(menu, nullptr);
  RECT rc;
  GetWindowRect(menu, &rc);
  EXPECT_EQ(rc.left, 1020);
  EXPECT_EQ(rc.top, 870);
  EXPECT_TRUE(ui_test::Snapshot(menu, "tray_menu.png"));
  // A second right click replaces the menu.
  PostMessage(hwnd, UIMSG_TRAYICON, 0, WM_RBUTTONUP);
  ui_test::RunUntilIdle();
  // The old menu must be destroyed, not just hidden, or every right click would leave another
  // window behind.
  EXPECT_FALSE(IsWindow(menu));
  EXPECT_EQ(CountWindows<CMenuWnd>(), 1);

  ShowWindow(hwnd, SW_HIDE);
  // The clicks above left a stop and a start in the record. Clearing it leaves just what the menu
  // command causes.
  preview_.clear();
  // The record is on the heap because the message is handled after this statement ends. The test
  // keeps no pointer to it and does not delete it.
  PostMessage(hwnd, UIMSG_MENUCLICK, 0, reinterpret_cast<LPARAM>(new TMenuClickInfo{"mainwnd", "", "", false}));
  PostMessage(hwnd, UIMSG_MENUCLICK, 0, 0);  // an empty record is ignored
  ui_test::RunUntilIdle();
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_EQ(preview_, Calls{"start"});
}

TEST_F(FrameTest, ExitFromTheTrayMenuAsksFirst) {
  const HWND hwnd = MakeFrame()->GetHWND();
  // Queued before the exit command, since the prompt holds the queue in its own modal loop. The
  // task finds no box on its first look, posts itself again and then meets the prompt inside that
  // loop.
  ClickInNextMessageBox("cancel_btn");
  PostMessage(hwnd, UIMSG_MENUCLICK, 0, reinterpret_cast<LPARAM>(new TMenuClickInfo{"exit", "", "", false}));
  ui_test::RunUntilIdle();
  // Cancelling must leave no trace: no quit, no service stop, no preview stop and no box left
  // open.
  EXPECT_FALSE(ui_test::TakeQuit());
  EXPECT_EQ(service_stops_, 0);
  EXPECT_TRUE(preview_.empty());
  EXPECT_EQ(FindMessageBox(), nullptr);

  WithNextMessageBox([](HWND box) {
    EXPECT_TRUE(ui_test::Snapshot(box, "exit_prompt.png"));
    EXPECT_TRUE(ui_test::Click(box, "confirm_btn"));
  });
  PostMessage(hwnd, UIMSG_MENUCLICK, 0, reinterpret_cast<LPARAM>(new TMenuClickInfo{"exit", "", "", false}));
  ui_test::RunUntilIdle();
  EXPECT_TRUE(ui_test::TakeQuit());
  // A confirmed exit stops the service, unlike closing the window, where the count stays at 0.
  EXPECT_EQ(service_stops_, 1);
  EXPECT_EQ(preview_, Calls{"stop"});
}

TEST_F(FrameTest, ASecondInstanceWakesTheHiddenWindow) {
  const HWND hwnd = MakeFrame()->GetHWND();
  ShowWindow(hwnd, SW_HIDE);
  PostMessage(hwnd, ActivateInstance);
  ui_test::RunUntilIdle();
  EXPECT_TRUE(IsWindowVisible(hwnd));
  // The record was not cleared, so hiding the window directly with ShowWindow adds no stop. The
  // start comes from the wake-up message.
  EXPECT_EQ(preview_, Calls{"start"});
}

TEST_F(FrameTest, AStoredPositionIsUsedOnceAtItsMonitorsDpi) {
  // The second monitor begins at x = 1920 and runs at 144 DPI, so the stored x of 2100 lies 180
  // pixels inside it.
  ui_test::SetMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, true},
                        {{1920, 0, 3840, 1080}, {1920, 0, 3840, 1040}, 144, false}});
  WriteIni("[FrameWnd]\nStartPosX=2100\nStartPosY=150\nStartMonitorDpi=144\n");
  CFrameWnd* frame = MakeFrame();
  RECT rc;
  GetWindowRect(frame->GetHWND(), &rc);
  EXPECT_EQ(rc.left, 2100);
  EXPECT_EQ(rc.top, 150);
  EXPECT_EQ(frame->dpi(), 144);
  // 920 * 3 / 2 = 1380, the width that the centring sum at the end of this test relies on.
  EXPECT_EQ(RectWidth(rc), 920 * 3 / 2) << "the skin's size at 144 DPI";
  // The pages follow: below a caption of 54 x 1.5, laid out at the same DPI.
  EXPECT_EQ(InClient(frame->GetHWND(), frame->welcome_page()->GetHWND()).top, 81);
  EXPECT_EQ(frame->welcome_page()->GetPaintManager().GetDPI(), 144);
  // The main page is still hidden here, yet it must already have the new DPI, or it would show at
  // the wrong scale later.
  EXPECT_EQ(frame->main_page()->GetPaintManager().GetDPI(), 144);
  EXPECT_TRUE(ui_test::Snapshot(frame->GetHWND(), "frame_welcome_144dpi.png"));
  // Used once: the next start centres unless this run saves a position again.
  EXPECT_EQ(settings::ReadSetting(settings::kStartPosX, Ini()), -1);
  EXPECT_EQ(settings::ReadSetting(settings::kStartPosY, Ini()), -1);
  EXPECT_EQ(settings::ReadSetting(settings::kStartMonitorDpi, Ini()), -1);

  // An orderly exit stores the position that centres the window on its monitor.
  frame_.reset();
  // The centred position is stored, not the current one: 1920 + (1920 - 1380) / 2 = 2190, although
  // the window stood at 2100.
  EXPECT_EQ(settings::ReadSetting(settings::kStartPosX, Ini()), 1920 + (1920 - RectWidth(rc)) / 2);
  // The height is the monitor's full 1080, not the 1040 of its second rectangle.
  EXPECT_EQ(settings::ReadSetting(settings::kStartPosY, Ini()), (1080 - RectHeight(rc)) / 2);
  EXPECT_EQ(settings::ReadSetting(settings::kStartMonitorDpi, Ini()), 144);
}

TEST_F(FrameTest, APositionOnNoMonitorIsNeitherUsedNorSaved) {
  WriteIni("[FrameWnd]\nStartPosX=-5000\nStartPosY=-5000\nStartMonitorDpi=144\n");
  CFrameWnd* frame = MakeFrame();
  RECT rc;
  GetWindowRect(frame->GetHWND(), &rc);
  // The stored DPI of 144 is dropped together with the position, since it belongs to a monitor
  // that is not there.
  EXPECT_EQ(frame->dpi(), 96);
  EXPECT_EQ(rc.left, (1920 - RectWidth(rc)) / 2) << "centred on the main monitor";
  EXPECT_EQ(rc.top, (1080 - RectHeight(rc)) / 2);

  // A window that has left every monitor saves nothing: the next start centres it.
  SetWindowPos(frame->GetHWND(), nullptr, 9000, 9000, 0, 0, SWP_NOSIZE);
  frame_.reset();
  // The old -5000 must be gone as well, or the next start would read it again.
  EXPECT_EQ(settings::ReadSetting(settings::kStartPosX, Ini()), -1);
  EXPECT_EQ(settings::ReadSetting(settings::kStartPosY, Ini()), -1);
}

// The parameter is the name of a button to click, or "close" for a WM_CLOSE to the notice.
class GuardClosingTest : public FrameTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(GuardClosingTest, APlantedLibraryEndsTheProgramHoweverTheNoticeCloses) {
  const std::string way = GetParam();
  // Queued before the frame exists, because the notice opens and must be answered while MakeFrame
  // is still running.
  WithNextMessageBox([way](HWND box) {
    // The box was found by its window class, so the cast relies on that class belonging to CMsgWnd
    // alone.
    auto* control = static_cast<CMsgWnd*>(GetWindowObject(box))->GetPaintManager().FindControl("MessageText");
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->GetText(), "当前程序存在安全风险，程序自动退出。");
    if (way == "close") {
      PostMessage(box, WM_CLOSE, 0);
    } else {
      EXPECT_TRUE(ui_test::Click(box, way.c_str()));
    }
  });
  FrameServices services = Services();
  services.check_module_safety = [] { return true; };
  CFrameWnd* frame = MakeFrame(std::move(services));
  EXPECT_TRUE(frame->module_guard_failed());
  // Nothing that starts threads or talks to the service came up.
  EXPECT_EQ(frame->main_page(), nullptr);
  EXPECT_EQ(frame->welcome_page(), nullptr);
  EXPECT_EQ(updates_->queries, 0);
  EXPECT_TRUE(ui_test::TakeQuit());
  // This path stops the service without asking, whichever way the notice was closed.
  EXPECT_EQ(service_stops_, 1);
}

INSTANTIATE_TEST_SUITE_P(Ways, GuardClosingTest, ::testing::Values("known_btn", "close"));

TEST_F(FrameTest, AScalingChangeAsksOnceForARestart) {
  CFrameWnd* frame = MakeFrame();
  const HWND hwnd = frame->GetHWND();
  ui_test::SendDpiChanged(hwnd, 96);  // the same DPI: no prompt
  ui_test::RunUntilIdle();
  EXPECT_EQ(FindMessageBox(), nullptr);

  ui_test::SendDpiChanged(hwnd, 144);
  ui_test::RunUntilIdle();
  // The queue went idle with the prompt still open, so it does not block like the exit prompt. The
  // test can hold its handle and click it directly.
  const HWND prompt = FindMessageBox();
  ASSERT_NE(prompt, nullptr);
  EXPECT_TRUE(frame->dpi_prompt_open());
  auto& pm = static_cast<CMsgWnd*>(GetWindowObject(prompt))->GetPaintManager();
  EXPECT_EQ(pm.FindControl("MessageText")->GetText(), "系统DPI缩放比例发生更改，请立即重启应用！");
  EXPECT_EQ(pm.FindControl("known_btn")->GetText(), "立即重启");
  // The box is shared with other prompts, so the two buttons that this one does not use must be
  // hidden.
  EXPECT_FALSE(pm.FindControl("confirm_btn")->IsVisible());
  EXPECT_FALSE(pm.FindControl("cancel_btn")->IsVisible());
  EXPECT_TRUE(ui_test::Snapshot(prompt, "dpi_prompt.png"));

  // Another change while the prompt is open asks nothing new.
  ui_test::SendDpiChanged(hwnd, 120);
  ui_test::RunUntilIdle();
  EXPECT_EQ(CountWindows<CMsgWnd>(), 1);
  EXPECT_FALSE(frame->restart_requested());

  ASSERT_TRUE(ui_test::Click(prompt, "known_btn"));
  ui_test::RunUntilIdle();
  // The restart is a flag set beside the quit. Both are needed: a quit without the flag is an
  // ordinary exit.
  EXPECT_TRUE(frame->restart_requested());
  EXPECT_TRUE(ui_test::TakeQuit());
  EXPECT_FALSE(IsWindow(prompt));
  EXPECT_FALSE(frame->dpi_prompt_open());
}

TEST_F(FrameTest, ClosingThePromptOtherwiseMeansNoRestartAndLaterChangesAskAgain) {
  CFrameWnd* frame = MakeFrame();
  ui_test::SendDpiChanged(frame->GetHWND(), 144);
  ui_test::RunUntilIdle();
  const HWND prompt = FindMessageBox();
  ASSERT_NE(prompt, nullptr);
  PostMessage(prompt, WM_CLOSE, 0);
  ui_test::RunUntilIdle();
  EXPECT_FALSE(frame->dpi_prompt_open());
  EXPECT_FALSE(frame->restart_requested());
  EXPECT_FALSE(ui_test::TakeQuit());
  // With the first prompt gone its open state is cleared, so this change is free to ask again.
  ui_test::SendDpiChanged(frame->GetHWND(), 120);
  ui_test::RunUntilIdle();
  EXPECT_NE(FindMessageBox(), nullptr);
}

TEST_F(FrameTest, DisplayStateReachesThePageOnTheUiThreadAndChecksForUpdatesAfter24Hours) {
  DisplayStateCallback display;
  FrameServices services = Services();
  // Keeps the frame's callback in display, so the test can act as the system and report display
  // states itself.
  services.register_display_state = [&display](DisplayStateCallback callback) {
    display = std::move(callback);
    return std::make_shared<int>(0);
  };
  CFrameWnd* frame = MakeFrame(std::move(services));
  const HWND hwnd = frame->GetHWND();
  ASSERT_TRUE(display);
  ASSERT_TRUE(WaitForQueries(1)) << "a check at start";
  // The start check must be over before the clock moves, so that it cannot run into the checks
  // counted below.
  ASSERT_TRUE(WaitForCheckEnd(frame));

  // Called on a system thread, it only posts: nothing happens before the UI thread runs.
  std::thread([&display] { display(0); }).join();
  EXPECT_TRUE(preview_.empty());
  ui_test::RunUntilIdle();
  EXPECT_EQ(preview_, Calls{"stop"});

  // Hide the guide's self-playing timer from the clock jumps below.
  KillTimer(frame->guide_page()->GetHWND(), CGuideWnd::kStepTimerId);
  // 23 hours are 82,800,000 ms, one hour short of the limit.
  ui_test::AdvanceClock(23ull * 3600 * 1000);
  std::thread([&display] { display(1); }).join();
  ui_test::RunUntilIdle();
  EXPECT_EQ(preview_, (Calls{"stop", "start"}));
  EXPECT_EQ(updates_->queries, 1) << "no check 23 h after start";

  // Now 25 hours after the start, past the limit.
  ui_test::AdvanceClock(2ull * 3600 * 1000);
  display(2);  // dimmed counts as on
  ui_test::RunUntilIdle();
  ASSERT_TRUE(WaitForQueries(2));
  ASSERT_TRUE(WaitForCheckEnd(frame));
  // Just one second after the previous check a new one must still run: the 24 hours count from the
  // start, not from the last check.
  ui_test::AdvanceClock(1000);
  display(1);
  ui_test::RunUntilIdle();
  ASSERT_TRUE(WaitForQueries(3)) << "every display-on after the first 24 h checks";

  // A hidden window starts no preview on display-on.
  ShowWindow(hwnd, SW_HIDE);
  // The record still holds earlier starts, so it is emptied to show that this display-on adds
  // none.
  preview_.clear();
  display(1);
  ui_test::RunUntilIdle();
  EXPECT_TRUE(preview_.empty());
}

TEST_F(FrameTest, ANewerVersionIsOfferedAndAcceptedOnTheUiThread) {
  // Set before the frame is made, because the check begins at start-up on its own thread and reads
  // this value there.
  updates_->newer = true;
  int installs = 0;
  FrameServices services = Services();
  services.run_installer = [&installs](HWND, int) { ++installs; };
  // Queued from the check's thread before its finding, so it meets the prompt.
  updates_->on_compare = [] { ClickInNextMessageBox("confirm_btn"); };
  MakeFrame(std::move(services));
  // The check's thread posts its finding; the prompt then runs on the UI thread.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // One run of the queue is not enough: it may go idle before the check's thread has posted
  // anything. The counter needs no lock because the installer call comes on this same thread.
  while (installs == 0 && std::chrono::steady_clock::now() < deadline) {
    ui_test::RunUntilIdle();
    std::this_thread::yield();
  }
  // Exactly one: a single finding must not start the installer twice.
  EXPECT_EQ(installs, 1);
}

}  // namespace
