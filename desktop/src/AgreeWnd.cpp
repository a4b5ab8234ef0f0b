/*
 * Shows a page from a local folder in a web view under an https host name. Once the view exists,
 * the homepage's host is replaced by the configured one and that same name is mapped to the
 * folder; if the two differed, the page would not come from the folder.
 */
#include "AgreeWnd.h"

#include "Browsel/Webview2UI.h"
#include "DialogWnd.h"
#include "common/app_dir.h"
#include "common/app_settings.h"
#include "common/logger.h"

#include <atomic>

using namespace DuiLib;

std::string WebFolder() { return GetAppDirectory() + "web"; }

std::string VirtualHost() {
  using vantra::settings::kVirtualHost;
  const std::string host = vantra::settings::ReadSetting(kVirtualHost);
  vantra::settings::TextSetting stored = kVirtualHost;
  // Reading again without the form check gives the text as configured, so a refused value can be
  // told from a missing one or from the default itself.
  stored.well_formed = nullptr;
  static std::atomic<bool> logged{false};
  if (host == kVirtualHost.default_value && !logged) {
    const std::string text = vantra::settings::ReadSetting(stored);
    // exchange lets just one caller write the message, even if several get here together.
    if (text != host && !logged.exchange(true)) {
      Logger::GetInstance()->Write("The virtual host \"%s\" is no bare host name; %s is used.",
                                   EscapeLogText(text).c_str(), host.c_str());
    }
  }
  return host;
}

void MapWebFolder(CControlUI* control) {
  auto* web = control != nullptr ? static_cast<CWebview2UI*>(control->GetInterface("Webview2")) : nullptr;
  if (web == nullptr) return;
  const ComPtr<ICoreWebView2> view(web->GetWebView2());
  ComPtr<ICoreWebView2_3> view3;
  // Folder mapping needs the ICoreWebView2_3 interface; without it the view is left unmapped.
  if (!view || FAILED(view.As(&view3))) return;
  const std::string host = VirtualHost();
  view3->ClearVirtualHostNameToFolderMapping(host.c_str());
  view3->SetVirtualHostNameToFolderMapping(host.c_str(), WebFolder().c_str(),
                                           COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY_CORS);
}

std::string WithHost(const std::string& url, const std::string& host) {
  constexpr char kScheme[] = "https://";
  if (url.compare(0, sizeof kScheme - 1, kScheme) != 0) return url;
  const size_t path = url.find_first_of("/?#", sizeof kScheme - 1);
  return kScheme + host + (path == std::string::npos ? std::string() : url.substr(path));
}

void CAgreeWnd::Notify(TNotifyUI& msg) {
  if (msg.sType == "OnWebView2Created") {
    // The skin names the page under the default host name.
    if (auto* web = static_cast<CWebview2UI*>(msg.pSender->GetInterface("Webview2"))) {
      web->SetHomepage(WithHost(web->GetHomepage(), VirtualHost()));
    }
    MapWebFolder(msg.pSender);
  } else if (ClickedControl(msg) == "exitbtn") {
    Close(1);
  }
  WindowImplBase::Notify(msg);
}
