#include "SettingWnd.h"

#include "AboutWnd.h"
#include "AppMessages.h"
#include "DialogWnd.h"
#include "InstallWnd.h"
#include "LatestWnd.h"
#include "UpdateManager.h"
#include "UpdateWnd.h"

using namespace DuiLib;

namespace {

constexpr DWORD kDialogStyle = WS_POPUP | WS_VISIBLE;
constexpr DWORD kDialogExStyle = WS_EX_TOOLWINDOW;

}  // namespace

void CSettingWnd::Notify(TNotifyUI& msg) {
  const CDuiString name = ClickedName(msg);
  const int dpi = m_pm.GetDPI();
  // The dialogs are owned by the pop-up and shown over the frame.
  if (name == "versionbtn") {
    ShowWindow(false);
    const int state = updateManager ? updateManager->GetUpdateState() : 0;
    if (state > 0) {
      RunDialog(new CUpdateWnd(state, GetHWND()), GetHWND(), "update", kDialogStyle, kDialogExStyle, dpi,
                GetMessageTarget());
    } else {
      const bool configured = updateManager && updateManager->IsCheckConfigured();
      RunDialog(new CLatestWnd(configured), GetHWND(), "latest", kDialogStyle, kDialogExStyle, dpi,
                GetMessageTarget());
    }
  } else if (name == "instructbtn") {
    ShowWindow(false);
    PostToTarget(ShowGuidePage);
  } else if (name == "aboutbtn") {
    ShowWindow(false);
    RunDialog(new CAboutWnd(), GetHWND(), "latest", kDialogStyle, kDialogExStyle, dpi, GetMessageTarget());
  }
  CPageWnd::Notify(msg);
}

LRESULT CSettingWnd::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  if (uMsg == WM_CLOSE) {
    // Dismissed (a click elsewhere, Escape, the frame losing the focus): the frame keeps it.
    ShowWindow(false);
    bHandled = TRUE;
    return 0;
  }
  if (uMsg == StartInstall) {
    if (updateManager) RunInstallDialog(updateManager, GetHWND(), m_pm.GetDPI(), GetMessageTarget());
    bHandled = TRUE;
    return 0;
  }
  if (uMsg == ExitApplication) {
    // The update dialog of a mandatory update ends the program through the frame.
    PostToTarget(ExitApplication);
    bHandled = TRUE;
    return 0;
  }
  return CPageWnd::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}
