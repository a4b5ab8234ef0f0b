// The web-view control: a toolkit control that hosts an embedded browser. Any skin element
// named "WebView2" (any letter case) becomes one once the library is loaded as a plug-in.
//
// When the control joins a window it makes the browser profile folder
// (<local application data>/<executable name>/webcache) and starts the browser; when the
// browser is ready it applies the control's settings, sends "OnWebView2Created" and, unless
// told otherwise, navigates to the homepage. With mustHttps (the default) every navigation
// whose address is not https is cancelled. The control sends these notifications, always
// synchronously (the host's Notify runs inside the call):
//   "OnWebView2Created"         wParam 0, lParam 0
//   "NavigationStarting"        wParam ICoreWebView2*, lParam its navigation-starting args
//   "NavigationCompleted"       wParam ICoreWebView2*, lParam its navigation-completed args
//   "FrameNavigationCompleted"  wParam ICoreWebView2*, lParam its navigation-completed args
//   "WebMessageReceived"        wParam ICoreWebView2*, lParam its web-message args
//
// A browser that cannot start (no engine, no profile folder) leaves the control showing an
// error text in its rectangle; the rest of the program carries on. A settings change that
// the browser refuses is a fault: a message box names it and the process ends.
//
// Threading: UI thread only, like every control.
#pragma once

#include <map>
#include <memory>

#include "duilib/UIlib.h"
#include "webview2/webview2.h"

#ifndef BROWSEL_API
#define BROWSEL_API __attribute__((visibility("default")))
#endif

namespace DuiLib {

template <typename Signature>
struct FirstArgsOf;
// The event-arguments type of an event handler's signature.
template <typename Args>
struct FirstArgsOf<HRESULT(ICoreWebView2*, Args*)> {
  using type = Args;
};

class BROWSEL_API CWebview2UI : public CLabelUI, public IMessageFilterUI {
 public:
  CWebview2UI();
  ~CWebview2UI() override;

  const char* GetClass() const override;
  // This control for "Webview2" (any case); other names go to the base.
  void* GetInterface(const char* name) override;
  void SetPos(RECT rc, bool need_invalidate = true) override;
  void SetVisible(bool visible = true) override;
  void SetInternVisible(bool visible = true) override;
  void DoInit() override;
  // Takes the browser out of its window when the window is destroyed.
  LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  // Names compared without case; a value is true exactly when it is "true" in any case.
  void SetAttribute(const char* name, const char* value) override;

  // Setting the homepage does not navigate.
  void SetHomepage(const CDuiString& url);
  CDuiString GetHomepage() const;
  void SetAutoNavigate(bool autoNavigate);
  void SetMustHttps(bool mustHttps);
  // Stored, and applied to the browser's settings when they exist.
  void SetIsScriptEnabled(bool enabled);
  void SetAreDefaultScriptDialogsEnabled(bool enabled);
  void SetIsWebMessageEnabled(bool enabled);
  void SetIsBuiltInErrorPageEnabled(bool enabled);
  void SetAllowExternalDrop(bool allow);
  void SetContextMenusEnabled(bool enabled);
  void SetAcceleratorKeysEnabled(bool enabled);
  void SetStatusBarEnabled(bool enabled);
  void SetZoomControlEnabled(bool enabled);
  // Remembers host -> folder (a later folder replaces an earlier one) and, once the browser
  // exists, serves the folder at https://<host>/. A null host does nothing.
  void SetVirtualHostNameToFolderMapping(const char* host, const char* folder);
  // These four do nothing before the browser exists.
  void AddScriptToExecuteOnDocumentCreated(const char* script);
  void ExecuteScript(const char* script, ICoreWebView2ExecuteScriptCompletedHandler* handler);
  void GotoHomePage();
  void Navigate(const char* url);

  // The browser's objects, without a new reference (null before they exist).
  ICoreWebView2Environment* GetGetWebView2Env() const { return environment_.Get(); }
  ICoreWebView2Controller* GetWebView2Controller() const { return controller_.Get(); }
  ICoreWebView2* GetWebView2() const { return webView_.Get(); }

  // The browser profile folder (set when the control joins a window).
  CDuiString GetUserDataFolder() const { return userDataFolder_; }
  bool IsAutoNavigate() const { return autoNavigate_; }
  bool IsMustHttps() const { return mustHttps_; }
  bool IsScriptEnabled() const { return scriptEnabled_; }
  bool IsWebMessageEnabled() const { return webMessageEnabled_; }
  bool IsContextMenusEnabled() const { return contextMenusEnabled_; }
  bool IsZoomControlEnabled() const { return zoomControlEnabled_; }
  // Why the browser could not start; empty while it runs or is starting.
  CDuiString GetStartError() const { return startError_; }

 protected:
  void ConfirmCacheFolder();
  HRESULT OnCreateCoreWebView2ControllerCompleted(HRESULT result, ICoreWebView2Controller* controller);
  void put_AllowExternalDrop();
  void put_ContextMenusEnabled();
  void put_AcceleratorKeysEnabled();
  void put_StatusBarEnabled();
  void put_ZoomControlEnabled();

 private:
  HRESULT OnEnvironmentCreated(HRESULT result, ICoreWebView2Environment* environment, HWND hwnd);
  void RegisterHandlers();
  void ShowStartError(HRESULT result, int line);
  void Send(const char* type, ICoreWebView2* sender, IUnknown* args);
  // An event handler that only sends the notification type.
  template <typename Handler, typename Args = typename FirstArgsOf<typename Handler::Signature>::type>
  ComPtr<Handler> Forward(const char* type);

  bool autoNavigate_ = true;
  bool scriptEnabled_ = true;
  bool defaultScriptDialogs_ = true;
  bool webMessageEnabled_ = true;
  bool builtInErrorPageEnabled_ = false;
  bool allowExternalDrop_ = false;
  bool contextMenusEnabled_ = false;
  bool acceleratorKeysEnabled_ = false;
  bool statusBarEnabled_ = false;
  bool zoomControlEnabled_ = false;
  bool mustHttps_ = true;
  CDuiString homepage_;
  CDuiString userDataFolder_;
  std::map<CDuiString, CDuiString> hostFolders_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webView_;
  ComPtr<ICoreWebView2Settings> settings_;
  CDuiString startError_;
  // Completion handlers and events reach the control only while this lives.
  std::shared_ptr<CWebview2UI*> alive_;
};

// True when the address's scheme (the text before its first ':', letters, digits, '+', '-'
// and '.') is "https" in any case.
BROWSEL_API bool IsHttpsAddress(const CDuiString& url);

}  // namespace DuiLib

// The plug-in entry: a new control for "WebView2" in any case; null for any other name.
extern "C" BROWSEL_API DuiLib::CControlUI* CreateControl(const char* name);
