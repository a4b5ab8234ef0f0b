/*
 * Fills in the product name and version when the window is set up, and turns button clicks into a
 * dialog over this window or into closing it; every notification then goes on to the base class.
 */
#include "AboutWnd.h"

#include <cstdio>

#include "AgreeWnd.h"
#include "AppVersion.h"
#include "DialogWnd.h"
#include "LicenseWnd.h"

using namespace DuiLib;

namespace {

constexpr DWORD kStyle = WS_POPUP | WS_VISIBLE;
constexpr DWORD kExStyle = WS_EX_TOOLWINDOW;

}  // namespace

void CAboutWnd::InitWindow() {
  char text[128];
  // snprintf cuts a longer text to 127 characters and still ends it with a zero.
  std::snprintf(text, sizeof text, "%s %s", kAppProductName, kAppVersion);
  SetControlText(m_pm, "nametext", text);
}

void CAboutWnd::Notify(TNotifyUI& msg) {
  const CDuiString name = ClickedControl(msg);
  if (name == "agreebtn") {
    RunDialog(new CAgreeWnd(), GetHWND(), "agreement", kStyle, kExStyle, GetMainMonitorDpi());
  } else if (name == "licensebtn") {
    RunDialog(new CLicenseWnd(), GetHWND(), "license", kStyle, kExStyle, GetMainMonitorDpi());
  } else if (name == "exitbtn") {
    Close(1);
  }
  WindowImplBase::Notify(msg);
}
