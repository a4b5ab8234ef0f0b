/*
 * Drives the guide page of a frame through button clicks and a test clock, then reads back the
 * step, the labels and the picture that a user would see. SetUp fetches the page and its window
 * for each test. The page turns its own steps as the clock advances until a step button is
 * clicked, and an application button starts the play again.
 */
#include <gtest/gtest.h>

#include "GuideWnd.h"
#include "frame_fixture.h"

using namespace DuiLib;
namespace ui_test = DuiLib::testing;

namespace {

class GuideTest : public FrameTest {
 protected:
  void SetUp() override {
    guide_ = MakeFrame()->guide_page();
    hwnd_ = guide_->GetHWND();
  }
  CControlUI* Control(const char* name) { return guide_->GetPaintManager().FindControl(name); }
  std::string Text(const char* name) { return Control(name)->GetText(); }

  CGuideWnd* guide_ = nullptr;
  HWND hwnd_ = nullptr;
};

TEST_F(GuideTest, PlaysItselfAndWrapsToStepOne) {
  EXPECT_EQ(guide_->current_app(), 0);
  EXPECT_EQ(Text("steptext"), "第1步");
  EXPECT_EQ(Text("prompttext"), "进入会议中，找到左下角开启视频，点击向上箭头；");
  EXPECT_EQ(Control("piclabel")->GetBkImage(), "guide/wemeet1.png");
  EXPECT_FALSE(Control("lastbtn")->IsEnabled());

  // The clock is moved by hand: one period takes step index 0 to 1, the last step here, and a
  // second one wraps back to 0.
  ui_test::AdvanceClock(CGuideWnd::kStepPeriodMs);
  EXPECT_EQ(Text("steptext"), "第2步");
  EXPECT_EQ(Control("piclabel")->GetBkImage(), "guide/wemeet2.png");
  EXPECT_FALSE(Control("nextbtn")->IsEnabled()) << "the last step";
  EXPECT_TRUE(Control("lastbtn")->IsEnabled());
  ui_test::AdvanceClock(CGuideWnd::kStepPeriodMs);
  EXPECT_EQ(guide_->current_step(), 0);
  EXPECT_EQ(Text("steptext"), "第1步");
}

TEST_F(GuideTest, StepButtonsStopThePlayAndApplicationButtonsRestartIt) {
  ASSERT_TRUE(ui_test::Click(hwnd_, "dingbtn"));
  EXPECT_EQ(guide_->current_app(), 2);
  ASSERT_TRUE(ui_test::Click(hwnd_, "nextbtn"));
  ASSERT_TRUE(ui_test::Click(hwnd_, "nextbtn"));
  EXPECT_EQ(Text("steptext"), "第3步");
  EXPECT_EQ(Text("prompttext"), "在设置弹窗中找到并点击视频列表；");
  ui_test::AdvanceClock(3 * CGuideWnd::kStepPeriodMs);
  EXPECT_EQ(guide_->current_step(), 2) << "stepping by hand stops the play";
  ASSERT_TRUE(ui_test::Click(hwnd_, "lastbtn"));
  EXPECT_EQ(guide_->current_step(), 1);

  ASSERT_TRUE(ui_test::Click(hwnd_, "teamsbtn"));
  // Counted from index 0, three periods give index 3, the fourth step, hence the picture
  // teams4.png.
  ui_test::AdvanceClock(3 * CGuideWnd::kStepPeriodMs);
  EXPECT_EQ(guide_->current_step(), 3);
  EXPECT_EQ(Text("prompttext"), "在页面右侧找到噪声抑制，点击下拉箭头选择Norvane Lumivex即可。");
  EXPECT_EQ(Control("piclabel")->GetBkImage(), "guide/teams4.png");
  EXPECT_TRUE(ui_test::Snapshot(hwnd_, "guide_app4_step4.png"));
}

TEST_F(GuideTest, AnyOtherApplicationHasOneUnnumberedStep) {
  ASSERT_TRUE(ui_test::Click(hwnd_, "otherbtn"));
  EXPECT_EQ(Text("steptext"), "操作步骤");
  EXPECT_EQ(Text("prompttext"), "如果您使用其他视频会议平台，可将摄像头切换至Norvane Lumivex。");
  EXPECT_FALSE(Control("nextbtn")->IsEnabled());
  EXPECT_FALSE(Control("lastbtn")->IsEnabled());
  // With a single step there is nothing to turn to, so a full period changes nothing.
  ui_test::AdvanceClock(CGuideWnd::kStepPeriodMs);
  EXPECT_EQ(Text("steptext"), "操作步骤");
}

}  // namespace
