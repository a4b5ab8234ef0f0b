/*
 * Exercises the window layer in a headless scope: nested modal loops, quitting, posts from other
 * threads, timers, DPI changes, monitor lookup and child windows. Tests open TestWnd windows, then
 * either pump messages through ShowModal, MessageLoop or RunUntilIdle, or move a fake clock with
 * AdvanceClock. Outcomes come from window queries and from lambdas hooked on on_message and
 * on_notify; an on_message hook returns true to claim a message. Work meant to run inside a
 * blocking loop has to be queued before that loop is entered.
 */
#include <gtest/gtest.h>

#include <thread>

#include "test_window.h"

using namespace DuiLib;
using duilib_test::TestWnd;

namespace {

const char* kDialogSkin = R"(<Window size="200,100">
  <VerticalLayout>
    <Button name="ok" height="40"/>
    <Label name="tick" height="40"/>
  </VerticalLayout>
</Window>)";

class LoopTest : public ::testing::Test {
 protected:
  // As a fixture member it outlives the windows local to a test body, so they are destroyed while
  // the scope still exists.
  DuiLib::testing::HeadlessScope scope_;
};

TEST_F(LoopTest, ModalLoopsNestAndReturnTheirCloseCodes) {
  TestWnd owner(kDialogSkin, "Owner");
  ASSERT_NE(owner.Open(), nullptr);
  std::vector<std::string> order;
  UINT inner_result = 0;

  TestWnd outer(kDialogSkin, "Outer");
  ASSERT_NE(outer.Open(owner.GetHWND()), nullptr);
  // Queued first because ShowModal blocks; the task then runs inside outer's loop, and its
  // reference captures stay valid since this function is still on the stack.
  PostTask([&] {
    order.push_back("outer running");
    EXPECT_FALSE(IsWindowEnabled(owner.GetHWND()));  // the owner is disabled meanwhile
    TestWnd inner(kDialogSkin, "Inner");
    inner.Open(outer.GetHWND());
    PostTask([&] {
      order.push_back("inner running");
      // Ends only the inner loop: inner.ShowModal returns 5 and the outer task carries on from
      // there.
      inner.Close(5);
    });
    inner_result = inner.ShowModal();
    order.push_back("inner returned");
    outer.Close(7);
  });
  UINT outer_result = outer.ShowModal();
  order.push_back("outer returned");

  EXPECT_EQ(inner_result, 5u);
  EXPECT_EQ(outer_result, 7u);
  EXPECT_EQ(order, (std::vector<std::string>{"outer running", "inner running", "inner returned",
                                             "outer returned"}));
  EXPECT_TRUE(IsWindowEnabled(owner.GetHWND()));
  EXPECT_FALSE(IsWindow(outer.GetHWND()));
}

TEST_F(LoopTest, QuitInsideNestedModalsEndsThemAllAndTheMainLoop) {
  TestWnd outer(kDialogSkin, "Outer");
  outer.Open();
  UINT inner_result = 0;
  PostTask([&] {
    TestWnd inner(kDialogSkin, "Inner");
    inner.Open(outer.GetHWND());
    // The quit is already pending when the inner loop starts, with two modal loops on the stack.
    // Both return IDCANCEL and pass the quit on, which is how MessageLoop can still return 3
    // below.
    PostQuitMessage(3);
    inner_result = inner.ShowModal();
  });
  UINT outer_result = outer.ShowModal();
  EXPECT_EQ(inner_result, UINT{IDCANCEL});
  EXPECT_EQ(outer_result, UINT{IDCANCEL});
  EXPECT_TRUE(IsWindow(outer.GetHWND()));  // left for its owner to tear down
  EXPECT_EQ(CPaintManagerUI::MessageLoop(), 3);
}

TEST_F(LoopTest, MessagesPostedFromOtherThreadsRunOnTheUiThread) {
  TestWnd wnd(kDialogSkin);
  HWND hwnd = wnd.Open();
  std::thread::id ui = std::this_thread::get_id();
  std::vector<std::thread::id> handled_on;
  std::vector<LPARAM> payloads;
  wnd.on_message = [&](UINT msg, WPARAM, LPARAM l) {
    if (msg >= WM_USER + 2000) {
      handled_on.push_back(std::this_thread::get_id());
      payloads.push_back(l);
      // Four threads post 50 messages each, so the 200th is the last and the loop cannot end with
      // payloads outstanding.
      if (payloads.size() == 200) PostQuitMessage(0);
      return true;
    }
    return false;
  };
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([hwnd, t] {
      // The payload carries thread and sequence: message 7 of thread 2 is 2007, and 2007 / 1000
      // gives 2 again. This works while a thread posts fewer than 1000 messages.
      for (int i = 0; i < 50; ++i) PostMessage(hwnd, WM_USER + 2000, 0, t * 1000 + i);
    });
  }
  EXPECT_EQ(CPaintManagerUI::MessageLoop(), 0);
  for (auto& p : posters) p.join();
  ASSERT_EQ(payloads.size(), 200u);
  for (auto id : handled_on) EXPECT_EQ(id, ui);
  // Each thread's messages keep their order.
  for (int t = 0; t < 4; ++t) {
    // Starts below zero because the first payload of thread 0 is 0 and must still compare as
    // greater.
    LPARAM last = -1;
    for (LPARAM p : payloads) {
      if (p / 1000 != t) continue;
      EXPECT_GT(p, last);
      last = p;
    }
  }
}

TEST_F(LoopTest, ControlTimersFollowTheFakeClock) {
  TestWnd wnd(kDialogSkin);
  wnd.Open();
  CControlUI* tick = wnd.pm().FindControl("tick");
  std::vector<uint64_t> fired_at;
  wnd.on_notify = [&](TNotifyUI& msg) {
    if (msg.sType == "timer" && msg.wParam == 10000) fired_at.push_back(DuiLib::testing::Now());
  };
  ASSERT_TRUE(wnd.pm().SetTimer(tick, 10000, 2000));
  DuiLib::testing::AdvanceClock(1999);
  EXPECT_TRUE(fired_at.empty());
  DuiLib::testing::AdvanceClock(1);
  // One jump of 4000 ms has to deliver two ticks, each seeing its own due time (4000 and 6000) on
  // the clock, not the end of the jump.
  DuiLib::testing::AdvanceClock(4000);
  EXPECT_EQ(fired_at, (std::vector<uint64_t>{2000, 4000, 6000}));

  // Setting the timer again restarts its period; killing it stops it.
  DuiLib::testing::AdvanceClock(1000);
  // The clock stands at 7000, so the old period would end at 8000. Restarting moves the next tick
  // to 9000; the 1999 ms step reaches 8999 and must add nothing.
  wnd.pm().SetTimer(tick, 10000, 2000);
  DuiLib::testing::AdvanceClock(1999);
  EXPECT_EQ(fired_at.size(), 3u);
  DuiLib::testing::AdvanceClock(1);
  EXPECT_EQ(fired_at.back(), 9000u);
  wnd.pm().KillTimer(tick, 10000);
  DuiLib::testing::AdvanceClock(10000);
  EXPECT_EQ(fired_at.size(), 4u);
}

TEST_F(LoopTest, WindowTimersAndTimersThatStopThemselves) {
  TestWnd wnd(kDialogSkin);
  HWND hwnd = wnd.Open();
  int window_ticks = 0;
  wnd.on_message = [&](UINT msg, WPARAM w, LPARAM) {
    if (msg == WM_TIMER && w == 7) {
      // Stops the timer from within its own tick. Without this, 1000 ms at a 33 ms period would
      // give 30 ticks instead of 3.
      if (++window_ticks == 3) KillTimer(hwnd, 7);
      return true;
    }
    return false;
  };
  ASSERT_TRUE(SetTimer(hwnd, 7, 33));
  DuiLib::testing::AdvanceClock(1000);
  EXPECT_EQ(window_ticks, 3);

  // A zero period is raised to the 10 ms minimum instead of spinning.
  int fast_ticks = 0;
  wnd.on_message = [&](UINT msg, WPARAM w, LPARAM) {
    if (msg == WM_TIMER && w == 9) ++fast_ticks;
    return msg == WM_TIMER;
  };
  SetTimer(hwnd, 9, 0);
  DuiLib::testing::AdvanceClock(100);
  // 100 ms at the 10 ms minimum gives ten ticks, counting the one due exactly at 100.
  EXPECT_EQ(fast_ticks, 10);
  KillTimer(hwnd, 9);

  // A window's timers go with it.
  SetTimer(hwnd, 8, 10);
  DestroyWindow(hwnd);
  DuiLib::testing::AdvanceClock(100);
  EXPECT_FALSE(KillTimer(hwnd, 8));
}

TEST_F(LoopTest, DpiChangeRescalesTheWindowAndPostsTheToolkitMessage) {
  TestWnd wnd(kDialogSkin);
  HWND hwnd = wnd.Open();
  DuiLib::testing::RunUntilIdle();
  // Drops what opening the window recorded, so the count below covers the DPI change alone.
  wnd.messages.clear();
  DuiLib::testing::SendDpiChanged(hwnd, 144);
  RECT rc;
  GetClientRect(hwnd, &rc);
  // 144 / 96 is 1.5, which turns the skin's 200 by 100 into 300 by 150.
  EXPECT_EQ(RectWidth(rc), 300);
  EXPECT_EQ(RectHeight(rc), 150);
  EXPECT_EQ(wnd.pm().GetDPI(), 144);
  DuiLib::testing::RunUntilIdle();
  EXPECT_EQ(std::count(wnd.messages.begin(), wnd.messages.end(), UINT{UIMSG_SET_DPI}), 1);

  // A window that handles WM_DPICHANGED itself keeps its DPI.
  wnd.on_message = [](UINT msg, WPARAM, LPARAM) { return msg == WM_DPICHANGED; };
  DuiLib::testing::SendDpiChanged(hwnd, 192);
  EXPECT_EQ(wnd.pm().GetDPI(), 144);
}

TEST_F(LoopTest, MonitorsCentringAndFindWindow) {
  MonitorInfo left, right;
  left.rcMonitor = left.rcWork = RECT{-1280, 0, 0, 1024};
  left.dpi = 144;
  right.rcMonitor = right.rcWork = RECT{0, 0, 1920, 1080};
  right.dpi = 96;
  right.primary = true;
  DuiLib::testing::SetMonitors({left, right});
  // The primary flag decides here, not the list order: the left monitor comes first but has 144.
  EXPECT_EQ(GetMainMonitorDpi(), 96);
  MonitorInfo found;
  ASSERT_TRUE(GetMonitorFromRect(RECT{-700, 10, -100, 200}, &found));
  EXPECT_EQ(found.dpi, 144);
  EXPECT_FALSE(GetMonitorFromRect(RECT{5000, 5000, 5100, 5100}, &found));

  TestWnd wnd(kDialogSkin, "FrameClass");
  HWND hwnd = wnd.Open();
  wnd.SetWindowTitle("标题");
  wnd.CenterWindow();
  RECT rc;
  GetWindowRect(hwnd, &rc);
  // Centred on the 1920 by 1080 primary monitor: (1920 - 200) / 2 = 860 and (1080 - 100) / 2 =
  // 490.
  EXPECT_TRUE(rc == (RECT{860, 490, 1060, 590}));
  EXPECT_EQ(FindWindow(nullptr, "标题"), hwnd);
  EXPECT_EQ(FindWindow("FrameClass", nullptr), hwnd);
  EXPECT_EQ(FindWindow("Other", nullptr), nullptr);
}

TEST_F(LoopTest, ChildWindowsLiveInsideTheirParent) {
  TestWnd frame(kDialogSkin, "Frame");
  HWND parent = frame.Open();
  ShowWindow(parent, SW_SHOW);
  auto* page = new TestWnd(kDialogSkin, "Page");
  // The object is freed along with its window, so the test must neither delete page nor use it
  // after the parent is destroyed.
  page->delete_on_final = true;
  HWND child = page->Create(parent, "page", WS_CHILD | WS_VISIBLE, 0, RECT{10, 20, 110, 70});
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(GetParent(child), parent);
  RECT rc;
  GetClientRect(child, &rc);
  EXPECT_EQ(RectWidth(rc), 100);  // the size given at creation wins over the skin's
  EXPECT_TRUE(IsWindowVisible(child));
  ShowWindow(parent, SW_HIDE);
  EXPECT_FALSE(IsWindowVisible(child));
  ShowWindow(parent, SW_SHOW);
  // A click by name reaches the control in whichever window holds it.
  ASSERT_TRUE(DuiLib::testing::ClickAnywhere("ok"));
  // Both windows have a button named ok; a sum of 1 shows that exactly one was clicked without
  // fixing which.
  EXPECT_EQ(page->Count("click", "ok") + frame.Count("click", "ok"), 1);
  // SWP_NOSIZE makes the two zero sizes ignored. The position is relative to the parent, hence the
  // subtraction of the two window rectangles below.
  SetWindowPos(child, nullptr, 30, 40, 0, 0, SWP_NOSIZE);
  GetWindowRect(child, &rc);
  RECT prc;
  GetWindowRect(parent, &prc);
  EXPECT_EQ(rc.left - prc.left, 30);
  EXPECT_EQ(rc.top - prc.top, 40);
  // Destroying the parent takes the child (whose object deletes itself) along.
  DestroyWindow(parent);
  EXPECT_FALSE(IsWindow(child));
}

}  // namespace
