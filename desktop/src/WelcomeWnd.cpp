/*
 * Turns a click on "guidebtn" into a ShowGuidePage request.
 */
#include "WelcomeWnd.h"

#include "AppMessages.h"

void CWelcomeWnd::Notify(DuiLib::TNotifyUI& msg) {
  if (ClickedName(msg) == "guidebtn") PostToTarget(ShowGuidePage);
  CPageWnd::Notify(msg);
}
