// The user experience programme: its page (license.htm from the web folder, through the
// virtual host) and the consent check box "useragree", which shows and changes "user_exp".
// "exitbtn" closes with 0. A consent that cannot be stored is not shown as given: the box
// goes back to the stored state.
// Threading: UI thread only.
#pragma once

#include "duilib/UIlib.h"

class CLicenseWnd : public DuiLib::WindowImplBase {
 public:
  bool consent() const { return userConsent; }

 protected:
  const char* GetWindowClassName() const override { return "LicenseWnd"; }
  DuiLib::CDuiString GetSkinFile() override { return "license_wnd.xml"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;

 private:
  bool userConsent = true;
};
