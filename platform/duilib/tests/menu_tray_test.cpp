/*
 * Checks popup menus and the tray icon through the messages they deliver to a host window. The
 * hook set in SetUp stores a menu choice in clicked_ and tray mouse codes in tray_, and tests pump
 * the queue with RunUntilIdle before reading them. A CMenuWnd pointer may outlive its menu, so
 * tests ask IsAlive instead of calling methods on it.
 */
#include <gtest/gtest.h>

#include "test_window.h"

using namespace DuiLib;
using duilib_test::TestWnd;

namespace {

const char* kFrameSkin = R"(<Window size="300,200"><VerticalLayout/></Window>)";

const char* kMenuSkin = R"(<Window>
  <Menu width="120" bkcolor="#FFFFFFFF">
    <MenuElement name="mainwnd" text="显示主界面" height="30"/>
    <MenuElement name="exit" text="退出" userdata="bye" height="30"/>
  </Menu>
</Window>)";

class MenuTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hwnd_ = frame_.Open();
    frame_.on_message = [this](UINT msg, WPARAM, LPARAM l) {
      if (msg == UIMSG_MENUCLICK) {
        // The message hands over a heap object, so the receiver must delete it once the strings
        // are copied; claiming the message without that would leak it.
        auto* info = reinterpret_cast<TMenuClickInfo*>(l);
        clicked_ = info->szName + "|" + info->szUserData + "|" + info->szText;
        delete info;
        return true;
      }
      if (msg == UIMSG_TRAYICON) {
        tray_.push_back(static_cast<UINT>(l));
        return true;
      }
      return false;
    };
  }

  // Declared before frame_ so that it is built first and destroyed last; swapping them would leave
  // the window outliving its scope.
  DuiLib::testing::HeadlessScope scope_;
  TestWnd frame_{kFrameSkin, "Frame"};
  HWND hwnd_ = nullptr;
  std::string clicked_;
  std::vector<UINT> tray_;
};

TEST_F(MenuTrayTest, MenuFitsTheScreenAndPostsTheClickedItem) {
  // Opened near the bottom-right corner, the menu moves back onto the monitor.
  CMenuWnd* menu = CMenuWnd::CreateMenu(kMenuSkin, POINT{1900, 1070}, &frame_.pm());
  ASSERT_NE(menu, nullptr);
  menu->ResizeMenu();
  RECT rc;
  ASSERT_TRUE(GetWindowRect(menu->GetHWND(), &rc));
  // The menu is 120 wide and two 30 px rows high. From 1900,1070 it would overrun the 1920 by 1080
  // screen, so it ends at the edges: 1920 - 120 = 1800 and 1080 - 60 = 1020.
  EXPECT_TRUE(rc == (RECT{1800, 1020, 1920, 1080})) << rc.left << "," << rc.top;

  // Saved now because the click ends the menu, after which its handle can no longer be asked for
  // through the pointer.
  HWND menu_hwnd = menu->GetHWND();
  ASSERT_TRUE(DuiLib::testing::Click(menu_hwnd, "exit"));
  DuiLib::testing::RunUntilIdle();
  EXPECT_EQ(clicked_, "exit|bye|退出");
  EXPECT_FALSE(IsWindow(menu_hwnd));
  EXPECT_FALSE(CMenuWnd::IsAlive(menu));
  CMenuWnd::Destroy(menu);  // safe on a menu that has gone
}

TEST_F(MenuTrayTest, ClickElsewhereClosesTheMenuWithoutAClick) {
  CMenuWnd* menu = CMenuWnd::CreateMenu(kMenuSkin, POINT{10, 10}, &frame_.pm());
  ASSERT_NE(menu, nullptr);
  DuiLib::testing::ClickAt(hwnd_, POINT{150, 150});
  DuiLib::testing::RunUntilIdle();
  EXPECT_FALSE(CMenuWnd::IsAlive(menu));
  EXPECT_EQ(clicked_, "");

  // Replacing a live menu by a new one.
  CMenuWnd* first = CMenuWnd::CreateMenu(kMenuSkin, POINT{10, 10}, &frame_.pm());
  CMenuWnd::Destroy(first);
  // Created before the queue is pumped, so nothing left over from closing the first menu may take
  // the second one down.
  CMenuWnd* second = CMenuWnd::CreateMenu(kMenuSkin, POINT{20, 20}, &frame_.pm());
  DuiLib::testing::RunUntilIdle();
  EXPECT_FALSE(CMenuWnd::IsAlive(first));
  EXPECT_TRUE(CMenuWnd::IsAlive(second));
}

TEST_F(MenuTrayTest, TrayWithoutAHostIsAbsentAndTakesInjectedClicks) {
  CTrayIcon tray;
  tray.CreateTrayIcon(hwnd_, "logo.png", "NorvaneQuorviaDaxo");
  EXPECT_TRUE(tray.IsCreated());
  EXPECT_FALSE(tray.IsShown());
  EXPECT_EQ(tray.GetTooltipText(), "NorvaneQuorviaDaxo");
  tray.InjectClick(WM_LBUTTONUP);
  tray.InjectClick(WM_RBUTTONUP);
  DuiLib::testing::RunUntilIdle();
  // The mouse message travels as the LPARAM, and the order of the clicks is kept.
  EXPECT_EQ(tray_, (std::vector<UINT>{WM_LBUTTONUP, WM_RBUTTONUP}));
  tray.DeleteTrayIcon();
  tray.InjectClick(WM_LBUTTONUP);
  DuiLib::testing::RunUntilIdle();
  EXPECT_EQ(tray_.size(), 2u);
}

}  // namespace
