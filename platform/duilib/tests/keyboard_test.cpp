// Keyboard, modal dialogs and pop-ups as a person meets them, on the headless back end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "test_window.h"

using namespace DuiLib;
using duilib_test::TestWnd;
namespace ui_test = DuiLib::testing;

namespace {

const char* kDialogSkin = R"(<Window size="300,200">
  <VerticalLayout>
    <HorizontalLayout height="30">
      <Button name="first" width="60"/>
      <Button name="off" width="60" enabled="false"/>
      <Button name="hidden" width="60" visible="false"/>
      <Label name="label" width="60"/>
      <Button name="closebtn" width="30" cancel="true"/>
    </HorizontalLayout>
    <HorizontalLayout height="30">
      <Option name="people_btn" group="mode" width="60"/>
      <Option name="group_btn" group="mode" width="60"/>
      <CheckBox name="agree" width="60"/>
      <Button name="ok" width="60" default="true"/>
    </HorizontalLayout>
    <Combo name="combo" height="30"/>
    <Control/>
  </VerticalLayout>
</Window>)";

const char* kPageSkin = R"(<Window size="300,60">
  <HorizontalLayout>
    <Button name="page_a" width="60"/>
    <Button name="page_b" width="60"/>
  </HorizontalLayout>
</Window>)";

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wnd_ = new TestWnd(kDialogSkin);
    hwnd_ = wnd_->Open();
    ASSERT_NE(hwnd_, nullptr);
    ShowWindow(hwnd_, SW_SHOW);
    auto* combo = wnd_->Find<CComboUI>("combo");
    for (const char* text : {"无", "Camera A", "Camera B"}) {
      auto* item = new CListLabelElementUI();
      item->SetText(text);
      combo->Add(item);
    }
    combo->SelectItem(0, false, false);
  }
  void TearDown() override { delete wnd_; }

  std::string Focused(bool* marked = nullptr) {
    CControlUI* c = ui_test::FocusedControl(hwnd_, marked);
    return c != nullptr ? c->GetName() : "";
  }
  std::vector<std::string> TabThrough(const char* key, int presses) {
    std::vector<std::string> order;
    for (int i = 0; i < presses; ++i) {
      EXPECT_TRUE(ui_test::Key(hwnd_, key));
      order.push_back(Focused());
    }
    return order;
  }

  ui_test::HeadlessScope scope_;
  TestWnd* wnd_ = nullptr;
  HWND hwnd_ = nullptr;
};

TEST_F(KeyboardTest, TabVisitsEnabledVisibleControlsInOrderAcrossChildWindows) {
  TestWnd page(kPageSkin, "PageWnd");
  ASSERT_NE(page.Create(hwnd_, "page", WS_CHILD | WS_VISIBLE, 0, 0, 150, 300, 60), nullptr);
  const std::vector<std::string> forward{"first",  "closebtn", "people_btn", "group_btn", "agree",
                                         "ok",     "combo",    "page_a",     "page_b",    "first"};
  EXPECT_EQ(TabThrough("Tab", 10), forward);
  const std::vector<std::string> back{"page_b", "page_a", "combo", "ok"};
  EXPECT_EQ(TabThrough("Shift+Tab", 4), back);

  // A control that becomes disabled drops out; the next Tab goes on from where it stood.
  wnd_->Find<CControlUI>("combo")->SetEnabled(false);
  EXPECT_EQ(TabThrough("Tab", 1), std::vector<std::string>{"page_a"});
  // A hidden child window drops out as a whole.
  page.ShowWindow(false, false);
  EXPECT_EQ(TabThrough("Tab", 1), std::vector<std::string>{"first"});
}

TEST_F(KeyboardTest, FocusMarkShowsForKeyboardFocusOnlyAndIsDrawn) {
  ASSERT_TRUE(ui_test::Click(hwnd_, "ok"));
  bool marked = true;
  EXPECT_EQ(Focused(&marked), "ok");
  EXPECT_FALSE(marked) << "a click focuses without the mark";
  const RECT rc = wnd_->Find<CControlUI>("ok")->GetPos();
  const uint32_t before = ui_test::Render(hwnd_).Pixel(rc.left + 2, (rc.top + rc.bottom) / 2);

  EXPECT_TRUE(ui_test::Key(hwnd_, "Shift+Tab"));
  EXPECT_TRUE(ui_test::Key(hwnd_, "Tab"));
  EXPECT_EQ(Focused(&marked), "ok");
  EXPECT_TRUE(marked);
  const ui_test::Image image = ui_test::Render(hwnd_);
  EXPECT_NE(image.Pixel(rc.left + 2, (rc.top + rc.bottom) / 2), before);
  EXPECT_TRUE(ui_test::WritePng(image, "keyboard_focus_mark.png"));
}

// Relative luminance and contrast ratio of two opaque colours, as the accessibility
// guidelines define them.
double Luminance(uint32_t argb) {
  auto channel = [](uint32_t value) {
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel((argb >> 16) & 0xFF) + 0.7152 * channel((argb >> 8) & 0xFF) + 0.0722 * channel(argb & 0xFF);
}
double Contrast(uint32_t a, uint32_t b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The focus ring on controls of every colour the skins use, over light and dark pages: one of
// its two lines stands out from the control and one from the page around it, at 3:1 at least.
TEST(FocusRingTest, ContrastsWithTheControlAndItsBackground) {
  struct Case {
    const char* name;
    const char* page;
    const char* control;
  } cases[] = {{"accent button on white", "#FFFFFFFF", "#FF3A6DF4"},
               {"hot accent button on the side bar", "#FFF7F8FA", "#FF5A86F7"},
               {"white button on white", "#FFFFFFFF", "#FFFFFFFF"},
               {"dark control on a dark page", "#FF1E222B", "#FF303030"},
               {"accent control on an accent bar", "#FF3A6DF4", "#FF3A6DF4"}};
  ui_test::HeadlessScope scope;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string skin = std::string("<Window size=\"200,80\"><HorizontalLayout bkcolor=\"") + c.page +
                             "\" inset=\"20,20,20,20\"><Button name=\"btn\" width=\"100\" bkcolor=\"" + c.control +
                             "\"/></HorizontalLayout></Window>";
    TestWnd wnd(skin.c_str());
    const HWND hwnd = wnd.Open();
    ASSERT_NE(hwnd, nullptr);
    ShowWindow(hwnd, SW_SHOW);
    ASSERT_TRUE(ui_test::Key(hwnd, "Tab"));
    bool marked = false;
    ASSERT_NE(ui_test::FocusedControl(hwnd, &marked), nullptr);
    ASSERT_TRUE(marked);
    const RECT rc = wnd.Find<CControlUI>("btn")->GetPos();
    const ui_test::Image image = ui_test::Render(hwnd);
    const int y = (rc.top + rc.bottom) / 2;
    const uint32_t page = image.Pixel(rc.left - 5, y);
    const uint32_t control = image.Pixel((rc.left + rc.right) / 2, y);
    // Left edge, from outside in: one pixel of the control, the outer line, the inner line.
    const uint32_t outer = image.Pixel(rc.left + 2, y);
    const uint32_t inner = image.Pixel(rc.left + 4, y);
    EXPECT_GE(std::max(Contrast(outer, page), Contrast(inner, page)), 3.0) << std::hex << page;
    EXPECT_GE(std::max(Contrast(outer, control), Contrast(inner, control)), 3.0) << std::hex << control;
    EXPECT_GE(Contrast(outer, inner), 3.0) << "each line marks the other";
    if (std::string(c.name) == "accent button on white") {
      EXPECT_TRUE(ui_test::WritePng(image, "focus_ring_accent.png"));
    }
  }
}

TEST_F(KeyboardTest, SpaceEnterAndEscapeActAsTheirButtons) {
  // Space toggles a check box and selects an option, each with its click.
  ASSERT_TRUE(ui_test::Click(hwnd_, "people_btn"));
  EXPECT_TRUE(ui_test::Key(hwnd_, "Tab"));  // group_btn
  EXPECT_TRUE(ui_test::Key(hwnd_, "Space"));
  EXPECT_TRUE(wnd_->Find<COptionUI>("group_btn")->IsSelected());
  EXPECT_FALSE(wnd_->Find<COptionUI>("people_btn")->IsSelected());
  EXPECT_TRUE(ui_test::Key(hwnd_, "Tab"));  // agree
  EXPECT_TRUE(ui_test::Key(hwnd_, "Space"));
  EXPECT_TRUE(wnd_->Find<CCheckBoxUI>("agree")->GetCheck());
  EXPECT_TRUE(ui_test::Key(hwnd_, "Space"));
  EXPECT_FALSE(wnd_->Find<CCheckBoxUI>("agree")->GetCheck());
  EXPECT_EQ(wnd_->Count("click", "agree"), 2);

  // Enter on a check box is the default button's; on a focused button it is that button's.
  EXPECT_TRUE(ui_test::Key(hwnd_, "Enter"));
  EXPECT_EQ(wnd_->Count("click", "ok"), 1);
  EXPECT_FALSE(wnd_->Find<CCheckBoxUI>("agree")->GetCheck());
  ASSERT_TRUE(ui_test::Click(hwnd_, "first"));
  EXPECT_TRUE(ui_test::Key(hwnd_, "Enter"));
  EXPECT_EQ(wnd_->Count("click", "first"), 2);
  EXPECT_EQ(wnd_->Count("click", "ok"), 1);

  // A disabled default button takes no Enter.
  wnd_->Find<CControlUI>("ok")->SetEnabled(false);
  ASSERT_TRUE(ui_test::Click(hwnd_, "agree"));
  EXPECT_TRUE(ui_test::Key(hwnd_, "Enter"));
  EXPECT_EQ(wnd_->Count("click", "ok"), 1);

  // Escape is the cancel button's: the window closes as its close button closes it.
  EXPECT_TRUE(ui_test::Key(hwnd_, "Escape"));
  ui_test::RunUntilIdle();
  EXPECT_EQ(wnd_->Count("click", "closebtn"), 1);
  EXPECT_FALSE(IsWindow(hwnd_));
}

TEST_F(KeyboardTest, ArrowsMoveInTheComboAndItsDropDown) {
  auto* combo = wnd_->Find<CComboUI>("combo");
  ASSERT_TRUE(ui_test::Click(hwnd_, "combo"));
  ASSERT_TRUE(combo->IsDropDownOpen());
  EXPECT_TRUE(ui_test::Key(hwnd_, "Escape"));
  EXPECT_FALSE(combo->IsDropDownOpen()) << "Escape closes the list, not the window";
  EXPECT_TRUE(IsWindow(hwnd_));

  // Closed: each arrow selects the next item at once.
  EXPECT_TRUE(ui_test::Key(hwnd_, "Down"));
  EXPECT_EQ(combo->GetCurSel(), 1);
  EXPECT_TRUE(ui_test::Key(hwnd_, "End"));
  EXPECT_TRUE(ui_test::Key(hwnd_, "Down"));
  EXPECT_EQ(combo->GetCurSel(), 2) << "stays on the last item";
  EXPECT_TRUE(ui_test::Key(hwnd_, "Up"));
  EXPECT_EQ(combo->GetCurSel(), 1);
  EXPECT_EQ(wnd_->Count("itemselect", "combo"), 3);

  // Open: arrows move the highlight only; Enter selects it and closes the list.
  EXPECT_TRUE(ui_test::Key(hwnd_, "Space"));
  ASSERT_TRUE(combo->IsDropDownOpen());
  EXPECT_EQ(combo->GetDropDownHighlight(), 1);
  EXPECT_TRUE(ui_test::Key(hwnd_, "Up"));
  // A window manager may focus the list itself: its keys still drive the combo.
  EXPECT_TRUE(ui_test::Key(FindWindow("ComboWnd", nullptr), "Up"));
  EXPECT_EQ(combo->GetDropDownHighlight(), 0);
  EXPECT_EQ(combo->GetCurSel(), 1);
  EXPECT_TRUE(ui_test::Snapshot(FindWindow("ComboWnd", nullptr), "keyboard_combo_highlight.png"));
  EXPECT_TRUE(ui_test::Key(hwnd_, "Enter"));
  EXPECT_FALSE(combo->IsDropDownOpen());
  EXPECT_EQ(combo->GetCurSel(), 0);
  EXPECT_EQ(wnd_->Count("itemselect", "combo"), 4);
  EXPECT_EQ(wnd_->Count("click", "ok"), 0) << "the list took Enter";
  ui_test::RunUntilIdle();
  EXPECT_EQ(FindWindow("ComboWnd", nullptr), nullptr);
}

// Rows of the open list's first item that hold text pixels.
int TextRowsOfFirstItem() {
  const ui_test::Image image = ui_test::Render(FindWindow("ComboWnd", nullptr));
  int rows = 0;
  for (int y = 0; y < image.height && y < 25; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if ((image.Pixel(x, y) & 0xFF) < 0x80) {
        ++rows;
        break;
      }
    }
  }
  return rows;
}

TEST_F(KeyboardTest, TheDropDownUsesTheCombosFont) {
  ASSERT_TRUE(ui_test::Click(hwnd_, "combo"));
  const int small_rows = TextRowsOfFirstItem();
  wnd_->Find<CComboUI>("combo")->CloseDropDown();
  // The combo draws with the window's default font; so must its list.
  TFontInfo big;
  big.id = 0;
  big.sFontName = "Noto Sans CJK SC";
  big.iSize = 20;
  wnd_->pm().AddFont(big);
  wnd_->pm().SetDefaultFont(big);
  ASSERT_TRUE(ui_test::Click(hwnd_, "combo"));
  EXPECT_GT(TextRowsOfFirstItem(), small_rows + 3);
}

// ---- modal dialogs and pop-ups

const char* kBoxSkin = R"(<Window size="120,80">
  <VerticalLayout>
    <Button name="closebtn" height="30" cancel="true"/>
    <Button name="sub" height="30"/>
  </VerticalLayout>
</Window>)";

TEST_F(KeyboardTest, AModalDialogBlocksItsOwnersWholeTreeAndOnlyOneRuns) {
  TestWnd page(kPageSkin, "PageWnd");
  ASSERT_NE(page.Create(hwnd_, "page", WS_CHILD | WS_VISIBLE, 0, 0, 150, 300, 60), nullptr);
  auto* box = new TestWnd(kBoxSkin, "BoxWnd");
  // Owned through the child page: the dialog still holds the whole top-level window.
  ASSERT_NE(box->Create(page.GetHWND(), "box", WS_POPUP, 0), nullptr);
  UINT second = 0;
  UINT sub = 0;
  int deferred = 0;
  HWND deferred_under = box->GetHWND();
  box->on_notify = [&](TNotifyUI& msg) {
    if (msg.sType != "click" || msg.pSender->GetName() != "sub") return;
    // A dialog of the dialog may run; it too ends with Escape.
    auto* inner = new TestWnd(kBoxSkin, "InnerWnd");
    inner->Create(box->GetHWND(), "inner", WS_POPUP, 0);
    PostTask([inner] { ui_test::Key(inner->GetHWND(), "Escape"); });
    sub = inner->ShowModal();
    delete inner;
  };
  PostTask([&] {
    // Clicks and keys in the owner and its page go nowhere.
    EXPECT_FALSE(IsWindowEnabled(hwnd_));
    ui_test::Click(hwnd_, "first");
    ui_test::Click(page.GetHWND(), "page_a");
    ui_test::Key(hwnd_, "Enter");
    EXPECT_EQ(wnd_->Count("click"), 0);
    EXPECT_EQ(page.Count("click"), 0);
    // Another dialog of the owner is refused at once, hidden.
    TestWnd other(kBoxSkin, "OtherWnd");
    other.Create(hwnd_, "other", WS_POPUP, 0);
    second = other.ShowModal();
    EXPECT_FALSE(IsWindowVisible(other.GetHWND()));
    // A caller that must not lose its dialog waits for the running one instead; a dialog of
    // the dialog does not end the wait.
    EXPECT_EQ(GetModalDialog(), box->GetHWND());
    PostWhenNoModal([&] { deferred_under = GetModalDialog(); ++deferred; });
    ui_test::Click(box->GetHWND(), "sub");
    ui_test::Key(box->GetHWND(), "Escape");
  });
  // Escape closed both as their close buttons do (IDOK); the refused one got IDCANCEL.
  EXPECT_EQ(box->ShowModal(), IDOK);
  EXPECT_EQ(deferred, 0) << "runs on the UI thread's queue, not inside ShowModal";
  ui_test::RunUntilIdle();
  EXPECT_EQ(deferred, 1);
  EXPECT_EQ(deferred_under, nullptr);
  EXPECT_EQ(GetModalDialog(), nullptr);
  EXPECT_EQ(second, IDCANCEL);
  EXPECT_EQ(sub, IDOK);
  EXPECT_EQ(box->Count("click", "closebtn"), 1);
  EXPECT_TRUE(IsWindowEnabled(hwnd_));
  delete box;
  ASSERT_TRUE(ui_test::Click(page.GetHWND(), "page_a"));
  EXPECT_EQ(page.Count("click", "page_a"), 1);
}

TEST_F(KeyboardTest, ADialogClosesWhenItsOwnerIsHidden) {
  TestWnd box(kBoxSkin, "BoxWnd");
  ASSERT_NE(box.Create(hwnd_, "box", WS_POPUP, 0), nullptr);
  PostTask([&] { ShowWindow(hwnd_, SW_HIDE); });
  EXPECT_EQ(box.ShowModal(), IDCANCEL);
  EXPECT_FALSE(IsWindow(box.GetHWND()));
}

TEST_F(KeyboardTest, AChildPopupClosesOnAPressOutsideOrEscapeNotOnAPressInside) {
  TestWnd page(kPageSkin, "PageWnd");
  ASSERT_NE(page.Create(hwnd_, "page", WS_CHILD | WS_VISIBLE, 0, 0, 150, 300, 60), nullptr);
  TestWnd popup(kBoxSkin, "PopupWnd");
  ASSERT_NE(popup.Create(hwnd_, "popup", WS_CHILD, 0, 170, 0, 120, 80), nullptr);
  int closes = 0;
  popup.on_message = [&](UINT msg, WPARAM, LPARAM) {
    if (msg != WM_CLOSE) return false;
    ++closes;
    popup.ShowWindow(false, false);
    return true;
  };
  ASSERT_TRUE(MakePopupWindow(popup.GetHWND()));
  popup.ShowWindow(true, false);

  ASSERT_TRUE(ui_test::Click(popup.GetHWND(), "sub"));
  ui_test::RunUntilIdle();
  EXPECT_TRUE(IsWindowVisible(popup.GetHWND()));
  EXPECT_EQ(closes, 0);

  ASSERT_TRUE(ui_test::Click(page.GetHWND(), "page_a"));  // a sibling child window
  ui_test::RunUntilIdle();
  EXPECT_FALSE(IsWindowVisible(popup.GetHWND()));
  EXPECT_EQ(closes, 1);

  popup.ShowWindow(true, false);
  EXPECT_TRUE(ui_test::Key(hwnd_, "Escape"));
  ui_test::RunUntilIdle();
  EXPECT_FALSE(IsWindowVisible(popup.GetHWND()));
  EXPECT_TRUE(IsWindow(hwnd_)) << "Escape closed the pop-up, not the window under it";
  EXPECT_EQ(wnd_->Count("click", "closebtn"), 0);
}

}  // namespace
