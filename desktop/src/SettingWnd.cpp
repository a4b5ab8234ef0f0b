#include "SettingWnd.h"

#include "AppMessages.h"

using namespace DuiLib;

void CSettingWnd::Notify(TNotifyUI& msg) {
  const CDuiString name = ClickedName(msg);
  if (name == "versionbtn" || name == "aboutbtn") {
    ShowWindow(false);
  } else if (name == "instructbtn") {
    ShowWindow(false);
    PostToTarget(ShowGuidePage);
  }
  CPageWnd::Notify(msg);
}

LRESULT CSettingWnd::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  if (uMsg == ExitApplication) {
    // The update dialog of a mandatory update ends the program through the frame.
    PostToTarget(ExitApplication);
    bHandled = TRUE;
    return 0;
  }
  return CPageWnd::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}
