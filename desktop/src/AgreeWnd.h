// The user agreement: a web view showing the skin's homepage, an https address of the
// virtual host under which the web folder beside the executable is served (the page's host
// becomes the configured virtual host name). "exitbtn" closes with 1.
// Threading: UI thread only.
#pragma once

#include "duilib/UIlib.h"

class CAgreeWnd : public DuiLib::WindowImplBase {
 protected:
  const char* GetWindowClassName() const override { return "AgreeWnd"; }
  DuiLib::CDuiString GetSkinFile() override { return "agree_wnd.xml"; }
  void Notify(DuiLib::TNotifyUI& msg) override;
};

// The folder the virtual host serves: "web/" beside the executable.
std::string WebFolder();
// url with the host of an https address replaced by host; other addresses unchanged.
std::string WithHost(const std::string& url, const std::string& host);
// The virtual host name: "[server] virtualhost" when it is a bare host name, else the default;
// the first refused text of the process is logged once.
std::string VirtualHost();
// Serves WebFolder() under the virtual host name (VirtualHost()) in the web view that sent
// "OnWebView2Created"; an earlier mapping of the name is dropped first.
void MapWebFolder(DuiLib::CControlUI* web_view_control);
