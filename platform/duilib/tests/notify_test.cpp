/*
 * Checks how control events reach a window: combo selection, grouped options, check boxes, caption
 * buttons, notifiers that change during delivery, and windows destroyed from their own handler.
 * The fixture opens one window with a three-item combo, and TestWnd's records of notifications and
 * messages are read through Count, notes and messages. Selection handlers run before the
 * triggering call returns, whereas closing goes through the queue and shows its effect only after
 * RunUntilIdle. Tests that watch for one event clear the records or take a baseline count first.
 */
#include <gtest/gtest.h>

#include "test_window.h"

using namespace DuiLib;
using duilib_test::TestWnd;

namespace {

const char* kControlsSkin = R"(<Window size="300,200" caption="0,0,0,30">
  <VerticalLayout>
    <HorizontalLayout height="30">
      <Control/>
      <Button name="minbtn" width="30"/>
      <Button name="closebtn" width="30"/>
    </HorizontalLayout>
    <HorizontalLayout height="30">
      <Option name="people_btn" group="mode" width="60"/>
      <Option name="group_btn" group="mode" width="60"/>
      <CheckBox name="agree" width="60"/>
      <Button name="apply_btn" width="60"/>
    </HorizontalLayout>
    <Combo name="device_combo" height="30"/>
    <Combo name="other_combo" height="30"/>
    <Control/>
  </VerticalLayout>
</Window>)";

// The visible text and the identifier are kept apart: a row shows Camera A while its user data
// holds the device path. Callers pass the raw pointer straight to Add and keep no copy, so the
// combo is left as its only holder.
CListLabelElementUI* Item(const char* text, const char* id) {
  auto* item = new CListLabelElementUI();
  item->SetText(text);
  item->SetToolTip(text);
  item->SetUserData(id);
  item->SetFixedHeight(25);
  return item;
}

class NotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wnd_ = new TestWnd(kControlsSkin);
    hwnd_ = wnd_->Open();
    // A fatal failure here makes gtest skip the test body, but TearDown still runs.
    ASSERT_NE(hwnd_, nullptr);
    ShowWindow(hwnd_, SW_SHOW);
    combo_ = wnd_->Find<CComboUI>("device_combo");
    combo_->Add(Item("无", "无"));
    combo_->Add(Item("Camera A", "\\\\?\\usb#vid_1&pid_2"));
    combo_->Add(Item("Camera B", "\\\\?\\usb#vid_3&pid_4"));
  }
  // Runs before the fixture's members are destroyed, so the window goes while scope_ is alive.
  // Since the object is deleted here even after its window has closed, delete_on_final must stay
  // off for wnd_ or it would be freed twice.
  void TearDown() override { delete wnd_; }

  DuiLib::testing::HeadlessScope scope_;
  TestWnd* wnd_ = nullptr;
  HWND hwnd_ = nullptr;
  CComboUI* combo_ = nullptr;
};

TEST_F(NotifyTest, SelectItemRunsTheHandlerBeforeItReturns) {
  // Neither a valid index nor the -1 of an empty selection, so a handler that never ran cannot
  // pass for one that did.
  int seen_sel = -2;
  wnd_->on_notify = [&](TNotifyUI& msg) {
    if (msg.sType == "itemselect" && msg.pSender == combo_) {
      // The new index is already in place when the notification goes out; handlers can rely on
      // reading the current selection.
      seen_sel = combo_->GetCurSel();
      // The handler may change the combo it was called from (the page disables it).
      combo_->SetEnabled(false);
    }
  };
  ASSERT_TRUE(combo_->SelectItem(1));
  EXPECT_EQ(seen_sel, 1);
  EXPECT_FALSE(combo_->IsEnabled());
  EXPECT_EQ(wnd_->Count("itemselect", "device_combo"), 1);
  EXPECT_EQ(combo_->GetText(), "Camera A");

  // Selecting the current item again or an index out of range sends nothing.
  EXPECT_TRUE(combo_->SelectItem(1));
  // With three items, 3 is the first index past the end. It fails, while reselecting 1 above
  // succeeds even though the handler has disabled the combo.
  EXPECT_FALSE(combo_->SelectItem(3));
  EXPECT_EQ(wnd_->Count("itemselect"), 1);
}

TEST_F(NotifyTest, NotificationsNestAndHandlersMayRemoveThemselves) {
  auto* other = wnd_->Find<CComboUI>("other_combo");
  other->Add(Item("x", "x"));
  std::vector<std::string> order;
  wnd_->on_notify = [&](TNotifyUI& msg) {
    order.push_back(msg.sType + ":" + msg.pSender->GetName() + ":enter");
    // The sender check also ends the recursion: the nested event comes from other_combo, does not
    // match, and so selects nothing further.
    if (msg.sType == "itemselect" && msg.pSender == combo_) {
      other->SelectItem(0);  // nested notification runs to its end first
    }
    order.push_back(msg.sType + ":" + msg.pSender->GetName() + ":leave");
  };
  combo_->SelectItem(2);
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[0], "itemselect:device_combo:enter");
  EXPECT_EQ(order[1], "itemselect:other_combo:enter");
  EXPECT_EQ(order[2], "itemselect:other_combo:leave");
  EXPECT_EQ(order[3], "itemselect:device_combo:leave");

  // A second notifier that removes the first one while a notification runs.
  struct Remover : INotifyUI {
    CPaintManagerUI* pm;
    INotifyUI* victim;
    int calls = 0;
    // Changes the notifier list while SendNotify is working through it, so the manager must
    // neither skip its own bookkeeping nor call the entry just removed.
    void Notify(TNotifyUI&) override {
      ++calls;
      pm->RemoveNotifier(victim);
    }
  } remover;
  remover.pm = &wnd_->pm();
  remover.victim = wnd_;
  // Put the remover first so that the window is removed before its turn.
  wnd_->pm().RemoveNotifier(wnd_);
  wnd_->pm().AddNotifier(&remover);
  wnd_->pm().AddNotifier(wnd_);
  size_t before = wnd_->notes.size();
  wnd_->pm().SendNotify(combo_, "custom");
  EXPECT_EQ(remover.calls, 1);
  // The window records what it is sent in notes, so an unchanged size shows that its turn was
  // passed over.
  EXPECT_EQ(wnd_->notes.size(), before);
  // The remover is local to this test while the manager lives until TearDown; leaving it
  // registered would keep a dangling pointer in the list.
  wnd_->pm().RemoveNotifier(&remover);
}

TEST_F(NotifyTest, SelectingThroughTheDropDownLikeAPerson) {
  ASSERT_TRUE(DuiLib::testing::SelectComboItem(hwnd_, "device_combo", 2));
  EXPECT_EQ(combo_->GetCurSel(), 2);
  EXPECT_FALSE(combo_->IsDropDownOpen());
  EXPECT_EQ(wnd_->Count("itemselect", "device_combo"), 1);
  // The list reports closed at once, but its popup window is looked up only after the queue has
  // been pumped.
  DuiLib::testing::RunUntilIdle();
  EXPECT_EQ(FindWindow("ComboWnd", nullptr), nullptr);

  // A disabled combo opens nothing.
  combo_->SetEnabled(false);
  EXPECT_FALSE(DuiLib::testing::SelectComboItem(hwnd_, "device_combo", 0));
  EXPECT_EQ(combo_->GetCurSel(), 2);
}

TEST_F(NotifyTest, ClickOnADropDownsOwnerElsewhereClosesIt) {
  ASSERT_TRUE(DuiLib::testing::Click(hwnd_, "device_combo"));
  ASSERT_TRUE(combo_->IsDropDownOpen());
  DuiLib::testing::Click(hwnd_, "apply_btn");
  DuiLib::testing::RunUntilIdle();
  EXPECT_FALSE(combo_->IsDropDownOpen());
  // Closing by a click elsewhere chooses nothing, so the combo keeps its initial empty selection.
  EXPECT_EQ(combo_->GetCurSel(), -1);

  // Removing items while open closes the list; the selection follows removals.
  combo_->SelectItem(2);
  ASSERT_TRUE(DuiLib::testing::Click(hwnd_, "device_combo"));
  combo_->RemoveAt(0);
  EXPECT_FALSE(combo_->IsDropDownOpen());
  // Item 2 was selected; removing item 0 moves it down to index 1. Removing index 1 then takes the
  // selected item itself, which resets the index to -1 and empties the text.
  EXPECT_EQ(combo_->GetCurSel(), 1);
  combo_->RemoveAt(1);
  EXPECT_EQ(combo_->GetCurSel(), -1);
  EXPECT_EQ(combo_->GetText(), "");
}

TEST_F(NotifyTest, OptionsInAGroupSelectOneAtATime) {
  auto* people = wnd_->Find<COptionUI>("people_btn");
  auto* group = wnd_->Find<COptionUI>("group_btn");
  auto* agree = wnd_->Find<CCheckBoxUI>("agree");
  ASSERT_TRUE(DuiLib::testing::Click(hwnd_, "people_btn"));
  EXPECT_TRUE(people->IsSelected());
  ASSERT_TRUE(DuiLib::testing::Click(hwnd_, "group_btn"));
  EXPECT_TRUE(group->IsSelected());
  EXPECT_FALSE(people->IsSelected());
  // A second click keeps a grouped option selected.
  ASSERT_TRUE(DuiLib::testing::Click(hwnd_, "group_btn"));
  EXPECT_TRUE(group->IsSelected());
  // The second click changes no state, yet it still counts as a click notification.
  EXPECT_EQ(wnd_->Count("click", "group_btn"), 2);

  // A check box toggles; SetCheck without events sends nothing.
  ASSERT_TRUE(DuiLib::testing::Click(hwnd_, "agree"));
  EXPECT_TRUE(agree->GetCheck());
  ASSERT_TRUE(DuiLib::testing::Click(hwnd_, "agree"));
  EXPECT_FALSE(agree->GetCheck());
  // The two clicks above may already have raised this event, so the check compares against a
  // baseline instead of zero.
  int changes = wnd_->Count("selectchanged", "agree");
  agree->SetCheck(true, false);
  EXPECT_EQ(wnd_->Count("selectchanged", "agree"), changes);

  // Disabled and hidden buttons cannot be clicked.
  wnd_->Find<CButtonUI>("apply_btn")->SetEnabled(false);
  EXPECT_FALSE(DuiLib::testing::Click(hwnd_, "apply_btn"));
  EXPECT_EQ(wnd_->Count("click", "apply_btn"), 0);
}

TEST_F(NotifyTest, MinimiseReportsActivationOnlyWhileMinimised) {
  // A click on the caption's empty part is a non-client press, not a control click.
  DuiLib::testing::ClickAt(hwnd_, POINT{10, 10});
  EXPECT_EQ(std::count(wnd_->messages.begin(), wnd_->messages.end(), UINT{WM_NCLBUTTONDOWN}), 1);

  wnd_->messages.clear();
  ASSERT_TRUE(DuiLib::testing::Click(hwnd_, "minbtn"));
  EXPECT_TRUE(IsIconic(hwnd_));
  ASSERT_EQ(std::count(wnd_->messages.begin(), wnd_->messages.end(), UINT{WM_NCACTIVATE}), 1);

  wnd_->messages.clear();
  bool iconic_when_activated = false;
  // Only observes: returning false leaves the message to its normal handling, so the restore can
  // complete.
  wnd_->on_message = [&](UINT msg, WPARAM w, LPARAM) {
    // Samples the state during the restore, where activation must arrive while the window still
    // counts as minimised.
    if (msg == WM_NCACTIVATE && w == 1) iconic_when_activated = IsIconic(hwnd_);
    return false;
  };
  ShowWindow(hwnd_, SW_RESTORE);
  EXPECT_FALSE(IsIconic(hwnd_));
  EXPECT_TRUE(iconic_when_activated);

  // Shown and not minimised, activation changes stay with the window base.
  wnd_->messages.clear();
  SendMessage(hwnd_, WM_NCACTIVATE, 0, 0);
  EXPECT_EQ(std::count(wnd_->messages.begin(), wnd_->messages.end(), UINT{WM_NCACTIVATE}), 0);
}

TEST_F(NotifyTest, CloseButtonClosesThroughTheQueueAndHandlersMayKeepTheWindow) {
  bool keep = true;
  // Claiming WM_CLOSE after hiding the window is what keeps it alive. The flag is captured by
  // reference, so clearing it later lets the next close go through with the same hook.
  wnd_->on_message = [&](UINT msg, WPARAM, LPARAM) {
    if (msg == WM_CLOSE && keep) {
      ShowWindow(hwnd_, SW_HIDE);
      return true;
    }
    return false;
  };
  ASSERT_TRUE(DuiLib::testing::Click(hwnd_, "closebtn"));
  EXPECT_TRUE(IsWindow(hwnd_));  // posted, not yet handled
  DuiLib::testing::RunUntilIdle();
  EXPECT_TRUE(IsWindow(hwnd_));
  EXPECT_FALSE(IsWindowVisible(hwnd_));

  keep = false;
  PostMessage(hwnd_, WM_CLOSE);
  DuiLib::testing::RunUntilIdle();
  EXPECT_FALSE(IsWindow(hwnd_));
  EXPECT_TRUE(wnd_->final_message);
  // Messages to a window that is gone are dropped.
  EXPECT_TRUE(PostMessage(hwnd_, WM_USER + 5));
  // Posting to the dead handle still succeeds; the message is taken off the queue and counted as
  // one, but reaches no window.
  EXPECT_EQ(DuiLib::testing::RunUntilIdle(), 1);
}

TEST(NotifyReentry, AWindowMayDestroyAndDeleteItselfInsideItsOwnClick) {
  DuiLib::testing::HeadlessScope scope;
  auto* dialog = new TestWnd(kControlsSkin);
  // Built without the fixture, whose TearDown deletes its window; this dialog frees itself, so the
  // pointer must not be used once the click has been sent.
  dialog->delete_on_final = true;
  HWND hwnd = dialog->Open();
  ShowWindow(hwnd, SW_SHOW);
  dialog->on_notify = [hwnd](TNotifyUI& msg) {
    // Destroys the window while its button is still delivering the click, so the code further up
    // the stack must not touch either object afterwards. The lambda holds the handle by value and
    // needs nothing from the dialog.
    if (msg.sType == "click" && msg.pSender->GetName() == "apply_btn") DestroyWindow(hwnd);
  };
  EXPECT_TRUE(DuiLib::testing::Click(hwnd, "apply_btn"));
  EXPECT_FALSE(IsWindow(hwnd));
  DuiLib::testing::RunUntilIdle();
}

}  // namespace
