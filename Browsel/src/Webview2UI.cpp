/*
 * Hosts an embedded browser in a toolkit control. DoInit starts a chain of callbacks: environment,
 * then controller, then view and settings, after which the stored options are applied, the event
 * handlers registered and the host notified. Browser options set before that are only kept in
 * fields; later changes also go to the live objects. Callbacks hold a weak reference to alive_, so
 * one that begins after the control is deleted does nothing. A failed start becomes error text in
 * the control, while a guarded settings call that is refused ends the process.
 */
#include "Browsel/Webview2UI.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "Browsel/CheckFailure.h"
#include "platform/os/os.h"
#include "platform/os/shell.h"

namespace DuiLib {
namespace {

// Source named in the failure reports, and the line of each guarded call site.
constexpr char kSource[] = "Webview2UI";
// These numbers appear as the line in the failure text, for example 249 for the script setting.
// They are fixed labels, not positions in this file, so moving code must not change them.
enum CheckSite : int {
  kSiteEnvironment = 61,
  kSiteExternalDrop = 104,
  kSiteContextMenus = 111,
  kSiteAcceleratorKeys = 118,
  kSiteStatusBar = 124,
  kSiteZoomControl = 130,
  kSiteController = 135,
  kSiteScriptEnabled = 249,
  kSiteScriptDialogs = 257,
  kSiteWebMessages = 265,
  kSiteErrorPage = 273,
};

bool IsTrue(const char* value) { return value != nullptr && strcasecmp(value, "true") == 0; }

// Neither name may be null here; SetAttribute returns on a null name before it compares.
bool NameIs(const char* name, const char* expected) { return strcasecmp(name, expected) == 0; }

void Check(HRESULT hr, int line) { browsel::CheckFailure(hr, kSource, line); }

}  // namespace

// For "https-evil:x" the first colon is at 10 and the characters before it are legal in a scheme,
// so the length test rejects it. "1https:x" fails in the loop, because a scheme must start with a
// letter. An address with no colon, or with one at position 0, has no scheme and is refused.
bool IsHttpsAddress(const CDuiString& url) {
  const size_t colon = url.find(':');
  if (colon == CDuiString::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && (i == 0 || !other)) return false;
  }
  return colon == 5 && strncasecmp(url.c_str(), "https", 5) == 0;
}

// alive_ owns a small cell that holds this pointer. Callbacks keep weak references to the cell
// rather than the bare pointer, because the browser may call after the control is deleted.
CWebview2UI::CWebview2UI() : alive_(std::make_shared<CWebview2UI*>(this)) {
  // An error is shown centred and wrapped in the control's rectangle.
  m_uTextStyle = DT_CENTER | DT_VCENTER | DT_WORDBREAK;
  m_dwTextColor = 0xFF7A7F8A;
}

CWebview2UI::~CWebview2UI() {
  if (m_pManager != nullptr) m_pManager->RemoveMessageFilter(this);
  // Goes before the browser objects, so that a callback first entered during the teardown below
  // finds no control to call.
  alive_.reset();
  settings_.Reset();
  webView_.Reset();
  if (controller_) controller_->Close();
  controller_.Reset();
  environment_.Reset();
}

const char* CWebview2UI::GetClass() const { return "Webview2UI"; }

void* CWebview2UI::GetInterface(const char* name) {
  if (name != nullptr && strcasecmp(name, "Webview2") == 0) return this;
  return CLabelUI::GetInterface(name);
}

void CWebview2UI::SetPos(RECT rc, bool need_invalidate) {
  CLabelUI::SetPos(rc, need_invalidate);
  // The browser does not follow the toolkit's layout by itself, so each new rectangle is passed
  // on. Rectangles set before the controller exists are caught up when it arrives, from GetPos().
  if (controller_) controller_->put_Bounds(rc);
}

void CWebview2UI::SetVisible(bool visible) {
  if (visible == m_bVisible) return;
  CLabelUI::SetVisible(visible);
  // Asks IsVisible() instead of using the argument: a control that is shown while its parent is
  // hidden must keep the browser hidden.
  if (controller_) controller_->put_IsVisible(IsVisible());
}

void CWebview2UI::SetInternVisible(bool visible) {
  // The browser is not inside the control's parent: a hidden parent hides it here.
  CLabelUI::SetInternVisible(visible);
  if (controller_) controller_->put_IsVisible(IsVisible());
}

void CWebview2UI::SetAttribute(const char* name, const char* value) {
  if (name == nullptr) return;
  if (NameIs(name, "homepage")) {
    homepage_ = value != nullptr ? value : "";
  } else if (NameIs(name, "autonavi")) {
    // A null value counts as false, as does other text such as "1" or "yes".
    autoNavigate_ = IsTrue(value);
  } else if (NameIs(name, "scriptEnable")) {
    SetIsScriptEnabled(IsTrue(value));
  } else if (NameIs(name, "defaultScriptDialogs")) {
    SetAreDefaultScriptDialogsEnabled(IsTrue(value));
  } else if (NameIs(name, "webMessageEnabled")) {
    SetIsWebMessageEnabled(IsTrue(value));
  } else if (NameIs(name, "builtInErrorPageEnabled")) {
    SetIsBuiltInErrorPageEnabled(IsTrue(value));
  } else if (NameIs(name, "allowExternalDrop")) {
    SetAllowExternalDrop(IsTrue(value));
  } else if (NameIs(name, "contextMenusEnabled")) {
    SetContextMenusEnabled(IsTrue(value));
  } else if (NameIs(name, "acceleratorKeysEnabled")) {
    SetAcceleratorKeysEnabled(IsTrue(value));
  } else if (NameIs(name, "statusBarEnabled")) {
    SetStatusBarEnabled(IsTrue(value));
  } else if (NameIs(name, "zoomControlEnabled")) {
    SetZoomControlEnabled(IsTrue(value));
  } else if (NameIs(name, "mustHttps")) {
    mustHttps_ = IsTrue(value);
  } else {
    // Names not matched above, such as bkcolor, are left to the label.
    CLabelUI::SetAttribute(name, value);
  }
}

void CWebview2UI::SetHomepage(const CDuiString& url) { homepage_ = url; }
CDuiString CWebview2UI::GetHomepage() const { return homepage_; }
void CWebview2UI::SetAutoNavigate(bool autoNavigate) { autoNavigate_ = autoNavigate; }
void CWebview2UI::SetMustHttps(bool mustHttps) { mustHttps_ = mustHttps; }

void CWebview2UI::SetIsScriptEnabled(bool enabled) {
  // An unchanged value returns before the browser is touched. For a real change the field is
  // updated first; without settings_ the value simply waits there until the controller arrives.
  // The setters below work the same way.
  if (enabled == scriptEnabled_) return;
  scriptEnabled_ = enabled;
  if (settings_) Check(settings_->put_IsScriptEnabled(enabled), kSiteScriptEnabled);
}

void CWebview2UI::SetAreDefaultScriptDialogsEnabled(bool enabled) {
  if (enabled == defaultScriptDialogs_) return;
  defaultScriptDialogs_ = enabled;
  if (settings_) Check(settings_->put_AreDefaultScriptDialogsEnabled(enabled), kSiteScriptDialogs);
}

void CWebview2UI::SetIsWebMessageEnabled(bool enabled) {
  if (enabled == webMessageEnabled_) return;
  webMessageEnabled_ = enabled;
  if (settings_) Check(settings_->put_IsWebMessageEnabled(enabled), kSiteWebMessages);
}

void CWebview2UI::SetIsBuiltInErrorPageEnabled(bool enabled) {
  if (enabled == builtInErrorPageEnabled_) return;
  builtInErrorPageEnabled_ = enabled;
  if (settings_) Check(settings_->put_IsBuiltInErrorPageEnabled(enabled), kSiteErrorPage);
}

void CWebview2UI::SetAllowExternalDrop(bool allow) {
  if (allow == allowExternalDrop_) return;
  allowExternalDrop_ = allow;
  put_AllowExternalDrop();
}

void CWebview2UI::SetContextMenusEnabled(bool enabled) {
  if (enabled == contextMenusEnabled_) return;
  contextMenusEnabled_ = enabled;
  put_ContextMenusEnabled();
}

void CWebview2UI::SetAcceleratorKeysEnabled(bool enabled) {
  if (enabled == acceleratorKeysEnabled_) return;
  acceleratorKeysEnabled_ = enabled;
  put_AcceleratorKeysEnabled();
}

void CWebview2UI::SetStatusBarEnabled(bool enabled) {
  if (enabled == statusBarEnabled_) return;
  statusBarEnabled_ = enabled;
  put_StatusBarEnabled();
}

void CWebview2UI::SetZoomControlEnabled(bool enabled) {
  if (enabled == zoomControlEnabled_) return;
  zoomControlEnabled_ = enabled;
  put_ZoomControlEnabled();
}

void CWebview2UI::put_AllowExternalDrop() {
  ComPtr<ICoreWebView2Controller4> controller4;
  // This option belongs to a later controller interface. A browser that lacks it keeps its own
  // behaviour, and that is not treated as a failure; only a refusal by an interface that exists
  // is.
  if (controller_ && SUCCEEDED(controller_.As(&controller4))) {
    Check(controller4->put_AllowExternalDrop(allowExternalDrop_), kSiteExternalDrop);
  }
}

void CWebview2UI::put_ContextMenusEnabled() {
  if (settings_) Check(settings_->put_AreDefaultContextMenusEnabled(contextMenusEnabled_), kSiteContextMenus);
}

void CWebview2UI::put_AcceleratorKeysEnabled() {
  ComPtr<ICoreWebView2Settings3> settings3;
  // As with external drop, a missing interface is passed over quietly and only a refused call is
  // fatal.
  if (settings_ && SUCCEEDED(settings_.As(&settings3))) {
    Check(settings3->put_AreBrowserAcceleratorKeysEnabled(acceleratorKeysEnabled_), kSiteAcceleratorKeys);
  }
}

void CWebview2UI::put_StatusBarEnabled() {
  if (settings_) Check(settings_->put_IsStatusBarEnabled(statusBarEnabled_), kSiteStatusBar);
}

void CWebview2UI::put_ZoomControlEnabled() {
  if (settings_) Check(settings_->put_IsZoomControlEnabled(zoomControlEnabled_), kSiteZoomControl);
}

void CWebview2UI::SetVirtualHostNameToFolderMapping(const char* host, const char* folder) {
  if (host == nullptr) return;
  hostFolders_[host] = folder != nullptr ? folder : "";
  ComPtr<ICoreWebView2_3> webView3;
  if (webView_ && SUCCEEDED(webView_.As(&webView3))) {
    webView3->SetVirtualHostNameToFolderMapping(host, hostFolders_[host].c_str(),
                                                COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY_CORS);
  }
}

void CWebview2UI::AddScriptToExecuteOnDocumentCreated(const char* script) {
  if (webView_) webView_->AddScriptToExecuteOnDocumentCreated(script, nullptr);
}

void CWebview2UI::ExecuteScript(const char* script, ICoreWebView2ExecuteScriptCompletedHandler* handler) {
  if (webView_) webView_->ExecuteScript(script, handler);
}

void CWebview2UI::GotoHomePage() {
  if (webView_) webView_->Navigate(homepage_.c_str());
}

void CWebview2UI::Navigate(const char* url) {
  // The https rule is not applied here but in the NavigationStarting handler, which also sees
  // navigations that the page itself begins.
  if (webView_) webView_->Navigate(url);
}

void CWebview2UI::ConfirmCacheFolder() {
  const std::string appData = vantra::os::LocalAppDataFolder();
  const std::string name = vantra::os::FileStem(vantra::os::ExecutablePath());
  // With a data folder of /data and an executable named browsel_tests this gives
  // /data/browsel_tests/webcache. If either part is unknown the path stays empty, no folder is
  // made, and the browser is started with the empty path.
  userDataFolder_ = appData.empty() || name.empty() ? CDuiString() : appData + "/" + name + "/webcache";
  if (userDataFolder_.empty()) return;
  // A folder that cannot be made is reported by the browser when it starts.
  std::error_code error;
  std::filesystem::create_directories(userDataFolder_, error);
  // The profile holds browsing data, so only its owner may enter. A folder that already exists is
  // no error to create_directories, so its mode is set again on later starts too.
  if (!error) chmod(userDataFolder_.c_str(), 0700);
}

LRESULT CWebview2UI::MessageHandler(UINT uMsg, WPARAM, LPARAM, bool& bHandled) {
  // The control only watches the window's messages; leaving this false lets them go on to their
  // usual handling.
  bHandled = false;
  // The window's surface goes next; the browser leaves it first.
  if (uMsg == WM_DESTROY && controller_) controller_->Close();
  return 0;
}

void CWebview2UI::DoInit() {
  if (m_pManager == nullptr) return;
  // The filter is what brings WM_DESTROY to MessageHandler. The destructor removes it, because the
  // manager would otherwise keep a pointer to a deleted control.
  m_pManager->AddMessageFilter(this);
  ConfirmCacheFolder();
  const HWND hwnd = m_pManager->GetPaintWindow();
  // Without a window the start ends here: the profile folder has been made, but no browser is
  // requested and no error text is set.
  if (!IsWindow(hwnd)) return;
  // A strong reference in the callback would keep the cell, and the pointer in it, after the
  // control is deleted, so the lock could no longer tell that it is gone.
  const std::weak_ptr<CWebview2UI*> alive = alive_;
  const HRESULT hr = CreateCoreWebView2EnvironmentWithOptions(
      nullptr, userDataFolder_.c_str(), nullptr,
      webview2::Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
          [alive, hwnd](HRESULT result, ICoreWebView2Environment* environment) {
            const std::shared_ptr<CWebview2UI*> self = alive.lock();
            return self ? (*self)->OnEnvironmentCreated(result, environment, hwnd) : S_OK;
          })
          .Get());
  // A request refused at once ends in the same error text as one that fails later in the callback.
  if (FAILED(hr)) ShowStartError(hr, kSiteEnvironment);
}

HRESULT CWebview2UI::OnEnvironmentCreated(HRESULT result, ICoreWebView2Environment* environment, HWND hwnd) {
  // A success code that comes without an object is also a failed start, reported as E_POINTER.
  if (FAILED(result) || environment == nullptr) {
    ShowStartError(FAILED(result) ? result : E_POINTER, kSiteEnvironment);
    return S_OK;
  }
  environment_ = environment;
  const std::weak_ptr<CWebview2UI*> alive = alive_;
  const HRESULT hr = environment_->CreateCoreWebView2Controller(
      hwnd, webview2::Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                [alive](HRESULT done, ICoreWebView2Controller* controller) {
                  const std::shared_ptr<CWebview2UI*> self = alive.lock();
                  return self ? (*self)->OnCreateCoreWebView2ControllerCompleted(done, controller) : S_OK;
                })
                .Get());
  if (FAILED(hr)) ShowStartError(hr, kSiteController);
  return S_OK;
}

// Reports a failed start without ending the process. The call site goes to standard error only;
// the control shows the code, for example 0x80070005 for E_ACCESSDENIED, and GetStartError returns
// the same text.
void CWebview2UI::ShowStartError(HRESULT result, int line) {
  std::fprintf(stderr, "%s\n", browsel::FailureText(kSource, line, result).c_str());
  char text[200];
  std::snprintf(text, sizeof text, "网页内容无法显示：网页组件未能启动（错误代码 0x%08x）。",
                static_cast<unsigned>(result));
  startError_ = text;
  SetText(startError_);
}

HRESULT CWebview2UI::OnCreateCoreWebView2ControllerCompleted(HRESULT result, ICoreWebView2Controller* controller) {
  if (FAILED(result) || controller == nullptr) {
    if (SUCCEEDED(result)) result = E_POINTER;
    ShowStartError(result, kSiteController);
    return result;
  }
  controller_ = controller;
  // Visibility changes made while the browser was starting had no controller to go to, so the
  // present state is applied now.
  controller_->put_IsVisible(IsVisible());
  controller_->get_CoreWebView2(webView_.ReleaseAndGetAddressOf());
  if (webView_) webView_->get_Settings(settings_.ReleaseAndGetAddressOf());

  ComPtr<ICoreWebView2Controller2> controller2;
  if (!webView_ || !settings_ || FAILED(controller_.As(&controller2))) {
    // A browser without these cannot be shown as the control asks; it is taken down.
    ShowStartError(E_NOINTERFACE, kSiteController);
    // Clearing the members makes the rest of the class treat the browser as absent: the setters go
    // back to storing values and Navigate does nothing.
    settings_.Reset();
    webView_.Reset();
    controller_->Close();
    controller_.Reset();
    return E_NOINTERFACE;
  }
  COREWEBVIEW2_COLOR background;
  // The colour is 0xAARRGGBB, so 0xFF0000FF becomes R 0, G 0, B 255. The control's own alpha is
  // dropped and the browser's background is always opaque.
  background.A = 255;
  background.R = static_cast<uint8_t>((m_dwBackColor >> 16) & 0xFF);
  background.G = static_cast<uint8_t>((m_dwBackColor >> 8) & 0xFF);
  background.B = static_cast<uint8_t>(m_dwBackColor & 0xFF);
  controller2->put_DefaultBackgroundColor(background);

  // Writes the stored values directly. Going through the setters would do nothing, since they
  // return when the value equals the field.
  settings_->put_IsScriptEnabled(scriptEnabled_);
  settings_->put_AreDefaultScriptDialogsEnabled(defaultScriptDialogs_);
  settings_->put_IsWebMessageEnabled(webMessageEnabled_);
  settings_->put_IsBuiltInErrorPageEnabled(builtInErrorPageEnabled_);

  controller_->put_Bounds(GetPos());

  put_AllowExternalDrop();
  put_ContextMenusEnabled();
  put_AcceleratorKeysEnabled();
  put_StatusBarEnabled();
  put_ZoomControlEnabled();

  // Must come before the notification and the first navigation, or NavigationStarting would be
  // missed and the https check with it.
  RegisterHandlers();

  // Filled in before the notification, so the host can still replace it. With mustHttps on,
  // about:blank is not https and its navigation is cancelled.
  if (homepage_.empty()) homepage_ = "about:blank";
  const std::weak_ptr<CWebview2UI*> alive = alive_;
  // Runs the host's handler inside the call, so a homepage, an auto-navigate choice or a folder
  // mapping set there already counts for the navigation below.
  if (m_pManager != nullptr) m_pManager->SendNotify(this, "OnWebView2Created", 0, 0);
  // The host may have closed the window meanwhile.
  if (alive.expired()) return S_OK;
  if (autoNavigate_ && webView_) webView_->Navigate(homepage_.c_str());
  return S_OK;
}

void CWebview2UI::Send(const char* type, ICoreWebView2* sender, IUnknown* args) {
  if (m_pManager == nullptr) return;
  // Both objects travel as plain pointers with no reference added; a receiver that wants to keep
  // one beyond the call must take its own.
  m_pManager->SendNotify(this, type, reinterpret_cast<WPARAM>(sender), reinterpret_cast<LPARAM>(args));
}

void CWebview2UI::RegisterHandlers() {
  const std::weak_ptr<CWebview2UI*> alive = alive_;
  // Each registration overwrites the token and none is kept, because handlers are not removed one
  // by one. After the control's end their weak references make them do nothing.
  EventRegistrationToken token;
  webView_->add_NavigationStarting(
      webview2::Callback<ICoreWebView2NavigationStartingEventHandler>(
          [alive](ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) {
            const std::shared_ptr<CWebview2UI*> self = alive.lock();
            if (!self) return S_OK;
            // Read at each event, so SetMustHttps takes effect from the next navigation. The
            // cancel is set before the notification, which lets the host see the decision in the
            // arguments.
            if ((*self)->mustHttps_) {
              std::string uri;
              args->get_Uri(&uri);
              // The scheme as parsed: "https-evil:" or "httpsx:" is no https.
              if (!IsHttpsAddress(uri)) args->put_Cancel(true);
            }
            (*self)->Send("NavigationStarting", sender, args);
            return S_OK;
          })
          .Get(),
      &token);
  webView_->add_NavigationCompleted(Forward<ICoreWebView2NavigationCompletedEventHandler>("NavigationCompleted").Get(),
                                    &token);
  webView_->add_WebMessageReceived(Forward<ICoreWebView2WebMessageReceivedEventHandler>("WebMessageReceived").Get(),
                                   &token);
  webView_->add_FrameNavigationCompleted(
      Forward<ICoreWebView2NavigationCompletedEventHandler>("FrameNavigationCompleted").Get(), &token);
}

template <typename Handler, typename Args>
ComPtr<Handler> CWebview2UI::Forward(const char* type) {
  // The handler captures type as a bare pointer, so it must outlive the handler; the callers pass
  // string literals.
  const std::weak_ptr<CWebview2UI*> alive = alive_;
  return webview2::Callback<Handler>([alive, type](ICoreWebView2* sender, Args* args) {
    if (const std::shared_ptr<CWebview2UI*> self = alive.lock()) (*self)->Send(type, sender, args);
    return S_OK;
  });
}

}  // namespace DuiLib

extern "C" DuiLib::CControlUI* CreateControl(const char* name) {
  if (name == nullptr || strcasecmp(name, "WebView2") != 0) return nullptr;
  // Ownership passes to the caller.
  return new DuiLib::CWebview2UI();
}
