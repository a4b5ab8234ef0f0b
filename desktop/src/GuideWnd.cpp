/*
 * Plays picture guides for choosing the camera in meeting programs. app_ and step_ (both from 0)
 * pick an entry of the Apps() table and a step in it; SelectApp and ChangeStep move them, set the
 * buttons and let ShowStep draw. A timer advances the steps and wraps to the first, until a manual
 * step stops it; picking an app other than otherbtn starts it again.
 */
#include "GuideWnd.h"

#include <cstdio>
#include <string>

#include "AppMessages.h"

using namespace DuiLib;

namespace {

// Index of otherbtn in Apps(), so it must follow any reordering of the table; InitWindow likewise
// relies on wemeetbtn being entry 0.
constexpr int kOtherApp = 4;

// images and texts must have equal length: ShowStep indexes both with step_, while the step count
// comes from images alone.
struct GuideApp {
  const char* button;
  std::vector<const char*> images;
  std::vector<const char*> texts;
};

const std::vector<GuideApp>& Apps() {
  static const char* const kOpen = "进入会议中，找到左下角开启视频，点击向上箭头；";
  static const char* const kPick = "在底部弹出的弹窗内找到Norvane Lumivex，点击完成选择。";
  static const std::vector<GuideApp> apps = {
      {"wemeetbtn", {"guide/wemeet1.png", "guide/wemeet2.png"}, {kOpen, kPick}},
      {"zoombtn", {"guide/zoom1.png", "guide/zoom2.png"}, {kOpen, kPick}},
      {"dingbtn",
       {"guide/ding1.png", "guide/ding2.png", "guide/ding3.png", "guide/ding4.png"},
       {"进入会议中，找到并点击右下角更多按钮；", "在弹出的更多列表中点击设置按钮；", "在设置弹窗中找到并点击视频列表；",
        "在视频画面下方找到视频下拉列表，选择Norvane Lumivex即可。"}},
      {"teamsbtn",
       {"guide/teams1.png", "guide/teams2.png", "guide/teams3.png", "guide/teams4.png"},
       {"进入会议中，在页面右上方找到更多按钮；", "在弹出的更多列表中点击设置；", "在设置列表中找到并点击设备设置；",
        "在页面右侧找到噪声抑制，点击下拉箭头选择Norvane Lumivex即可。"}},
      {"otherbtn", {"guide/other.png"}, {"如果您使用其他视频会议平台，可将摄像头切换至Norvane Lumivex。"}},
  };
  return apps;
}

}  // namespace

void CGuideWnd::InitWindow() {
  step_text_ = m_pm.FindControl("steptext");
  prompt_text_ = m_pm.FindControl("prompttext");
  picture_ = m_pm.FindControl("piclabel");
  last_button_ = m_pm.FindControl("lastbtn");
  next_button_ = m_pm.FindControl("nextbtn");
  SelectApp(0);
  if (auto* option = static_cast<COptionUI*>(m_pm.FindControl("wemeetbtn"))) option->Selected(true, false);
  RestartTimer();
}

void CGuideWnd::SelectApp(int app) {
  if (app < 0 || app >= static_cast<int>(Apps().size())) return;
  app_ = app;
  step_ = 0;
  if (last_button_ != nullptr) last_button_->SetEnabled(false);
  if (next_button_ != nullptr) next_button_->SetEnabled(Apps()[app].images.size() > 1);
  ShowStep();
}

void CGuideWnd::ChangeStep(int delta) {
  const int count = static_cast<int>(Apps()[app_].images.size());
  const int step = step_ + delta;
  // A step outside the range is ignored. With two images, +1 from step 0 gives step 1, which
  // enables lastbtn and disables nextbtn.
  if (step < 0 || step >= count) return;
  step_ = step;
  if (last_button_ != nullptr) last_button_->SetEnabled(step_ > 0);
  if (next_button_ != nullptr) next_button_->SetEnabled(step_ < count - 1);
  ShowStep();
}

void CGuideWnd::ShowStep() {
  const GuideApp& app = Apps()[app_];
  if (picture_ != nullptr) picture_->SetBkImage(app.images[step_]);
  if (prompt_text_ != nullptr) prompt_text_->SetText(app.texts[step_]);
  if (step_text_ != nullptr) {
    char text[32];
    std::snprintf(text, sizeof text, "第%d步", step_ + 1);
    step_text_->SetText(app_ == kOtherApp ? "操作步骤" : text);
  }
}

// Setting a timer with the same id replaces the running one, so a newly picked app gets a full
// period for its first step.
void CGuideWnd::RestartTimer() { SetTimer(GetHWND(), kStepTimerId, kStepPeriodMs); }

void CGuideWnd::StopTimer() { KillTimer(GetHWND(), kStepTimerId); }

void CGuideWnd::Notify(TNotifyUI& msg) {
  const CDuiString name = ClickedName(msg);
  if (name == "gotohomebtn") {
    PostToTarget(ShowMainPage);
  } else if (name == "lastbtn" || name == "nextbtn") {
    ChangeStep(name == "lastbtn" ? -1 : +1);
    // A reader who pages by hand keeps the chosen step.
    StopTimer();
  } else if (!name.empty()) {
    for (int i = 0; i < static_cast<int>(Apps().size()); ++i) {
      if (name != Apps()[i].button) continue;
      SelectApp(i);
      // The guide for any other application does not play by itself.
      if (i != kOtherApp) RestartTimer();
    }
  }
  CPageWnd::Notify(msg);
}

LRESULT CGuideWnd::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  if (uMsg == WM_TIMER && wParam == kStepTimerId) {
    const int count = static_cast<int>(Apps()[app_].images.size());
    // Four images run 0, 1, 2, 3 and back to 0 through SelectApp, which also resets the buttons.
    if (step_ < count - 1) {
      ChangeStep(+1);
    } else {
      SelectApp(app_);
    }
    bHandled = TRUE;
    return 0;
  }
  // A double click on the caption area changes nothing.
  if (uMsg == WM_NCLBUTTONDBLCLK) {
    bHandled = TRUE;
    return 0;
  }
  return CPageWnd::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}
