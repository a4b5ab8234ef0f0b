#include "UpdateWnd.h"

#include "AppMessages.h"
#include "AppVersion.h"
#include "DialogWnd.h"

using namespace DuiLib;

void CUpdateWnd::InitWindow() { SetControlText(m_pm, "versiontext", std::string("当前版本 ") + kAppVersion); }

void CUpdateWnd::Notify(TNotifyUI& msg) {
  const CDuiString name = ClickedControl(msg);
  if (name == "updatebtn") {
    // Closed first: the download dialog opens once this one is gone (one dialog at a time).
    Close(1);
    DuiLib::PostMessage(target_, StartInstall);
  } else if (name == "exitbtn") {
    if (updateState == kMandatory) {
      DuiLib::PostMessage(target_, ExitApplication);
    } else {
      Close(1);
    }
  }
  WindowImplBase::Notify(msg);
}
