// Base of the windows that live inside the frame (pages and the settings pop-up): each is
// told at creation the window its messages go to, and posts them there.
//
// Threading: UI thread only.
#pragma once

#include "duilib/UIlib.h"

class CPageWnd : public DuiLib::WindowImplBase {
 public:
  void SetMessageTarget(DuiLib::HWND target) { target_ = target; }
  DuiLib::HWND GetMessageTarget() const { return target_; }

 protected:
  // False when no target was set or it is gone.
  bool PostToTarget(DuiLib::UINT message, DuiLib::WPARAM wParam = 0, DuiLib::LPARAM lParam = 0) {
    return DuiLib::PostMessage(target_, message, wParam, lParam);
  }
  // Name of the control a click notification came from; empty for anything else.
  static DuiLib::CDuiString ClickedName(const DuiLib::TNotifyUI& msg) {
    return msg.sType == "click" && msg.pSender != nullptr ? msg.pSender->GetName() : DuiLib::CDuiString();
  }

 private:
  DuiLib::HWND target_ = nullptr;
};
