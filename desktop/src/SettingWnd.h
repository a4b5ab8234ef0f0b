// The settings pop-up below the caption's menu button: update check, guide and about.
// The dialogs it opens for "versionbtn" and "aboutbtn" are not here yet: those clicks only
// hide the pop-up.
// Threading: UI thread only.
#pragma once

#include "PageWnd.h"

class CSettingWnd : public CPageWnd {
 protected:
  const char* GetWindowClassName() const override { return "MainWnd"; }
  DuiLib::CDuiString GetSkinFile() override { return "setting_wnd.xml"; }
  void Notify(DuiLib::TNotifyUI& msg) override;
  DuiLib::LRESULT HandleCustomMessage(DuiLib::UINT uMsg, DuiLib::WPARAM wParam, DuiLib::LPARAM lParam,
                                      DuiLib::BOOL& bHandled) override;
};
