#include "UpdateWnd.h"

#include "AppMessages.h"
#include "AppVersion.h"
#include "DialogWnd.h"

using namespace DuiLib;

void CUpdateWnd::InitWindow() { SetControlText(m_pm, "versiontext", std::string("当前版本 ") + kAppVersion); }

void CUpdateWnd::Notify(TNotifyUI& msg) {
  const CDuiString name = ClickedControl(msg);
  if (name == "updatebtn") {
    DuiLib::PostMessage(target_, StartInstall);
    Close(1);
  } else if (name == "exitbtn") {
    if (updateState == kMandatory) {
      DuiLib::PostMessage(target_, ExitApplication);
    } else {
      Close(1);
    }
  }
  WindowImplBase::Notify(msg);
}
