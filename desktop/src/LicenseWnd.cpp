/*
 * Shows the programme's page in an embedded browser and ties the consent box to the stored
 * setting. The setting is read once in InitWindow; after that each click writes it at once, and
 * userConsent follows what was stored.
 */
#include "LicenseWnd.h"

#include "AgreeWnd.h"
#include "Browsel/Webview2UI.h"
#include "DialogWnd.h"
#include "common/app_settings.h"
#include "common/logger.h"

using namespace DuiLib;
namespace settings = vantra::settings;

namespace {

CCheckBoxUI* ConsentBox(CPaintManagerUI& pm) {
  CControlUI* control = pm.FindControl("useragree");
  return control != nullptr ? static_cast<CCheckBoxUI*>(control->GetInterface("CheckBox")) : nullptr;
}

}  // namespace

void CLicenseWnd::InitWindow() {
  // Any stored value other than 1 counts as no consent.
  userConsent = settings::ReadUserExp() == 1;
  if (CCheckBoxUI* box = ConsentBox(m_pm)) box->SetCheck(userConsent, false);
}

void CLicenseWnd::Notify(TNotifyUI& msg) {
  if (msg.sType == "OnWebView2Created") {
    if (auto* web = static_cast<CWebview2UI*>(msg.pSender->GetInterface("Webview2"))) {
      web->SetHomepage("https://" + VirtualHost() + "/license.htm");
      web->SetAutoNavigate(true);
      MapWebFolder(web);
    }
  } else {
    const CDuiString name = ClickedControl(msg);
    if (name == "useragree") {
      userConsent = !userConsent;
      // The member is flipped before the write and flipped back if that fails; the box already
      // shows the click, so it is reset too.
      if (!settings::WriteUserExp(userConsent ? 1 : 0)) {
        userConsent = !userConsent;
        Logger::GetInstance()->Write("write user_exp failed.");
        if (CCheckBoxUI* box = ConsentBox(m_pm)) box->SetCheck(userConsent, false);
      }
    } else if (name == "exitbtn") {
      Close(0);
    }
  }
  WindowImplBase::Notify(msg);
}
