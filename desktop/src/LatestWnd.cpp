#include "LatestWnd.h"

#include "AppVersion.h"
#include "DialogWnd.h"

using namespace DuiLib;

void CLatestWnd::InitWindow() {
  SetControlText(m_pm, "versiontext", std::string("当前版本 ") + kAppVersion);
  // Without an update host no check ran: "latest" would be a guess.
  if (!checkConfigured) SetControlText(m_pm, "headtext", "未配置更新检查");
}

void CLatestWnd::Notify(TNotifyUI& msg) {
  const CDuiString name = ClickedControl(msg);
  if (name == "knownbtn" || name == "exitbtn") Close(0);
  WindowImplBase::Notify(msg);
}
