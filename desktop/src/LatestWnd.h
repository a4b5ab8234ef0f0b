// "Check for updates" when no newer version is known: the current version, and either that
// it is the latest or, with no update host configured, that no check is configured.
// Closes with 0 on "knownbtn" or "exitbtn". Threading: UI thread only.
#pragma once

#include "duilib/UIlib.h"

class CLatestWnd : public DuiLib::WindowImplBase {
 public:
  explicit CLatestWnd(bool check_configured = true) : checkConfigured(check_configured) {}

 protected:
  const char* GetWindowClassName() const override { return "LatestWnd"; }
  DuiLib::CDuiString GetSkinFile() override { return "latest_wnd.xml"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;

 private:
  bool checkConfigured;
};
