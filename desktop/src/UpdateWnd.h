// A newer version is known: "updatebtn" asks the settings pop-up for the download dialog
// (StartInstall) and closes with 1; "exitbtn" closes with 1, or, for a mandatory update,
// asks for the end of the program (ExitApplication) and stays until then.
// Threading: UI thread only.
#pragma once

#include "duilib/UIlib.h"

class CUpdateWnd : public DuiLib::WindowImplBase {
 public:
  static constexpr int kNewer = 1;
  static constexpr int kMandatory = 2;

  // state: the update manager's update state; target: the window the requests go to.
  CUpdateWnd(int state, DuiLib::HWND target) : updateState(state), target_(target) {}

 protected:
  const char* GetWindowClassName() const override { return "UpdateWnd"; }
  DuiLib::CDuiString GetSkinFile() override { return "update_wnd.xml"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;

 private:
  int updateState;
  DuiLib::HWND target_;
};
