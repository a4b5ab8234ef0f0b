// "Check for updates" when no newer version is known: the current version.
// Closes with 0 on "knownbtn" or "exitbtn". Threading: UI thread only.
#pragma once

#include "duilib/UIlib.h"

class CLatestWnd : public DuiLib::WindowImplBase {
 protected:
  const char* GetWindowClassName() const override { return "LatestWnd"; }
  DuiLib::CDuiString GetSkinFile() override { return "latest_wnd.xml"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;
};
