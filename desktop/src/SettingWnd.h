// The settings pop-up below the caption's menu button: "versionbtn" shows the update dialog
// (a newer version is known) or the current version, "instructbtn" the guide page,
// "aboutbtn" the about dialog; each hides the pop-up first. It runs the download dialog on
// StartInstall and passes ExitApplication on to the frame. Closing it (a click elsewhere,
// Escape) only hides it.
// Threading: UI thread only.
#pragma once

#include <memory>

#include "PageWnd.h"

class UpdateManager;

class CSettingWnd : public CPageWnd {
 public:
  void SetUpdateManager(std::shared_ptr<UpdateManager> manager) { updateManager = std::move(manager); }

 protected:
  const char* GetWindowClassName() const override { return "MainWnd"; }
  DuiLib::CDuiString GetSkinFile() override { return "setting_wnd.xml"; }
  void Notify(DuiLib::TNotifyUI& msg) override;
  DuiLib::LRESULT HandleCustomMessage(DuiLib::UINT uMsg, DuiLib::WPARAM wParam, DuiLib::LPARAM lParam,
                                      DuiLib::BOOL& bHandled) override;

 private:
  std::shared_ptr<UpdateManager> updateManager;
};
