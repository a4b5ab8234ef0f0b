// The guide page: for each of five meeting applications, the steps that choose the virtual
// camera, one picture and one text per step, played every 2 s until the user steps by hand.
// Threading: UI thread only.
#pragma once

#include <vector>

#include "PageWnd.h"

class CGuideWnd : public CPageWnd {
 public:
  static constexpr DuiLib::UINT kStepTimerId = 10000;
  static constexpr DuiLib::UINT kStepPeriodMs = 2000;

  // Shows step 1 of application number app (0 to 4).
  void SelectApp(int app);
  // Moves by delta steps (+1 or -1) within the current application.
  void ChangeStep(int delta);
  int current_app() const { return app_; }
  int current_step() const { return step_; }

 protected:
  const char* GetWindowClassName() const override { return "GuideWnd"; }
  DuiLib::CDuiString GetSkinFile() override { return "guide_wnd.xml"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  DuiLib::LRESULT HandleCustomMessage(DuiLib::UINT uMsg, DuiLib::WPARAM wParam, DuiLib::LPARAM lParam,
                                      DuiLib::BOOL& bHandled) override;

 private:
  void ShowStep();
  void RestartTimer();
  void StopTimer();

  DuiLib::CControlUI* step_text_ = nullptr;
  DuiLib::CControlUI* prompt_text_ = nullptr;
  DuiLib::CControlUI* picture_ = nullptr;
  DuiLib::CControlUI* last_button_ = nullptr;
  DuiLib::CControlUI* next_button_ = nullptr;
  int app_ = 0;
  int step_ = 0;
};
