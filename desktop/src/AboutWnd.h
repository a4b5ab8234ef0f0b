// About: product name and version; opens the user agreement ("agreebtn") and the user
// experience programme ("licensebtn") as modal dialogs over itself; "exitbtn" closes with 1.
// Threading: UI thread only.
#pragma once

#include "duilib/UIlib.h"

class CAboutWnd : public DuiLib::WindowImplBase {
 protected:
  const char* GetWindowClassName() const override { return "AboutWnd"; }
  DuiLib::CDuiString GetSkinFile() override { return "about_wnd.xml"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;
};
