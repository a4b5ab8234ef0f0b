// The first-run page: what the program does, and the button that opens the guide.
// Threading: UI thread only.
#pragma once

#include "PageWnd.h"

class CWelcomeWnd : public CPageWnd {
 protected:
  const char* GetWindowClassName() const override { return "WelcomeWnd"; }
  DuiLib::CDuiString GetSkinFile() override { return "welcome_wnd.xml"; }
  void Notify(DuiLib::TNotifyUI& msg) override;
};
