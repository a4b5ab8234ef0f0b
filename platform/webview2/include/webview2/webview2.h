// The embedded browser the web-view control drives: an environment (one browser profile in
// a user data folder) makes controllers; a controller places one browser in a toolkit
// window (bounds, visibility, background colour, external drop) and hands out its web view
// (navigation, scripts, web messages, events, virtual hosts) and the web view's settings.
//
// Objects are reference counted (AddRef/Release; QueryInterface by interface name) and
// every call returns an HRESULT. Texts are UTF-8. The browser is a WebKitGTK web view
// placed in the window through the toolkit's native-widget host; without a display (the
// toolkit's headless back end) there is no browser engine and environment creation fails
// with kErrorEngineMissing.
//
// A virtual host name mapped to a folder serves that folder's files at
// "https://<host>/<path>": the web view loads them through a URI scheme of its own and
// reports every address of such a page in its https form.
//
// Pages talk to the host with window.chrome.webview.postMessage(value): the value arrives as
// JSON in WebMessageReceived (when web messages are enabled).
//
// Threading: UI thread only. Completion handlers and events run on the UI thread, from the
// toolkit's message loop, never inside the call that started them.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "duilib/types.h"

using HRESULT = int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_PENDING = static_cast<HRESULT>(0x8000000A);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
// The browser engine cannot run here (no display).
inline constexpr HRESULT kErrorEngineMissing = static_cast<HRESULT>(0x80070002);
// The user data folder does not exist and cannot be made, or cannot be written.
inline constexpr HRESULT kErrorDataFolder = static_cast<HRESULT>(0x80070003);

inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }

using EventRegistrationToken = int64_t;

// ---------------------------------------------------------------- base

class IUnknown {
 public:
  // Interfaces are named by their kIid text.
  virtual HRESULT QueryInterface(const char* iid, void** object) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

#define WEBVIEW2_INTERFACE(name) static constexpr const char* kIid = #name

// A counted reference to an interface.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(T* p) : p_(p) {  // NOLINT: takes a new reference, as a copy would
    if (p_ != nullptr) p_->AddRef();
  }
  ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~ComPtr() { Reset(); }
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Drops the reference held now and gives the address an out parameter fills.
  T** ReleaseAndGetAddressOf() {
    Reset();
    return &p_;
  }
  T** GetAddressOf() { return &p_; }
  void Reset() {
    if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
  }
  // Takes over a reference the caller owns.
  void Attach(T* p) {
    Reset();
    p_ = p;
  }
  T* Detach() { return std::exchange(p_, nullptr); }
  template <typename U>
  HRESULT As(ComPtr<U>* out) const {
    if (p_ == nullptr) return E_POINTER;
    return p_->QueryInterface(U::kIid, reinterpret_cast<void**>(out->ReleaseAndGetAddressOf()));
  }

 private:
  T* p_ = nullptr;
};

// ---------------------------------------------------------------- values

struct COREWEBVIEW2_COLOR {
  uint8_t A = 0;
  uint8_t R = 0;
  uint8_t G = 0;
  uint8_t B = 0;
};

enum COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND {
  COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY = 0,
  COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_ALLOW = 1,
  COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY_CORS = 2,
};

enum COREWEBVIEW2_WEB_ERROR_STATUS {
  COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN = 0,
  COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID = 5,
  COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE = 6,
  COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT = 7,
  COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED = 9,
  COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT = 12,
  COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED = 13,
  COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED = 14,
  COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED = 17,
};

// ---------------------------------------------------------------- interfaces

class ICoreWebView2;
class ICoreWebView2Controller;
class ICoreWebView2Environment;

class ICoreWebView2Settings : public IUnknown {
 public:
  WEBVIEW2_INTERFACE(ICoreWebView2Settings);
  virtual HRESULT get_IsScriptEnabled(bool* enabled) = 0;
  virtual HRESULT put_IsScriptEnabled(bool enabled) = 0;
  virtual HRESULT get_IsWebMessageEnabled(bool* enabled) = 0;
  virtual HRESULT put_IsWebMessageEnabled(bool enabled) = 0;
  virtual HRESULT get_AreDefaultScriptDialogsEnabled(bool* enabled) = 0;
  virtual HRESULT put_AreDefaultScriptDialogsEnabled(bool enabled) = 0;
  virtual HRESULT get_IsStatusBarEnabled(bool* enabled) = 0;
  virtual HRESULT put_IsStatusBarEnabled(bool enabled) = 0;
  virtual HRESULT get_IsZoomControlEnabled(bool* enabled) = 0;
  virtual HRESULT put_IsZoomControlEnabled(bool enabled) = 0;
  virtual HRESULT get_AreDefaultContextMenusEnabled(bool* enabled) = 0;
  virtual HRESULT put_AreDefaultContextMenusEnabled(bool enabled) = 0;
  virtual HRESULT get_IsBuiltInErrorPageEnabled(bool* enabled) = 0;
  virtual HRESULT put_IsBuiltInErrorPageEnabled(bool enabled) = 0;
};

class ICoreWebView2Settings3 : public ICoreWebView2Settings {
 public:
  WEBVIEW2_INTERFACE(ICoreWebView2Settings3);
  virtual HRESULT get_AreBrowserAcceleratorKeysEnabled(bool* enabled) = 0;
  virtual HRESULT put_AreBrowserAcceleratorKeysEnabled(bool enabled) = 0;
};

class ICoreWebView2NavigationStartingEventArgs : public IUnknown {
 public:
  WEBVIEW2_INTERFACE(ICoreWebView2NavigationStartingEventArgs);
  virtual HRESULT get_Uri(std::string* uri) = 0;
  virtual HRESULT get_IsUserInitiated(bool* user_initiated) = 0;
  virtual HRESULT get_IsRedirected(bool* redirected) = 0;
  virtual HRESULT get_Cancel(bool* cancel) = 0;
  virtual HRESULT put_Cancel(bool cancel) = 0;
  virtual HRESULT get_NavigationId(uint64_t* id) = 0;
};

class ICoreWebView2NavigationCompletedEventArgs : public IUnknown {
 public:
  WEBVIEW2_INTERFACE(ICoreWebView2NavigationCompletedEventArgs);
  virtual HRESULT get_IsSuccess(bool* success) = 0;
  virtual HRESULT get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) = 0;
  virtual HRESULT get_NavigationId(uint64_t* id) = 0;
};

class ICoreWebView2WebMessageReceivedEventArgs : public IUnknown {
 public:
  WEBVIEW2_INTERFACE(ICoreWebView2WebMessageReceivedEventArgs);
  // Address of the document that posted the message.
  virtual HRESULT get_Source(std::string* source) = 0;
  virtual HRESULT get_WebMessageAsJson(std::string* json) = 0;
  // E_INVALIDARG when the message is not a string.
  virtual HRESULT TryGetWebMessageAsString(std::string* text) = 0;
};

class ICoreWebView2NavigationStartingEventHandler : public IUnknown {
 public:
  WEBVIEW2_INTERFACE(ICoreWebView2NavigationStartingEventHandler);
  using Signature = HRESULT(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*);
  virtual HRESULT Invoke(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

class ICoreWebView2NavigationCompletedEventHandler : public IUnknown {
 public:
  WEBVIEW2_INTERFACE(ICoreWebView2NavigationCompletedEventHandler);
  using Signature = HRESULT(ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*);
  virtual HRESULT Invoke(ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};

class ICoreWebView2WebMessageReceivedEventHandler : public IUnknown {
 public:
  WEBVIEW2_INTERFACE(ICoreWebView2WebMessageReceivedEventHandler);
  using Signature = HRESULT(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*);
  virtual HRESULT Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

class ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : public IUnknown {
 public:
  WEBVIEW2_INTERFACE(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler);
  using Signature = HRESULT(HRESULT, const std::string&);
  virtual HRESULT Invoke(HRESULT result, const std::string& id) = 0;
};

class ICoreWebView2ExecuteScriptCompletedHandler : public IUnknown {
 public:
  WEBVIEW2_INTERFACE(ICoreWebView2ExecuteScriptCompletedHandler);
  using Signature = HRESULT(HRESULT, const std::string&);
  // The script's value as JSON ("null" for undefined or a script that threw).
  virtual HRESULT Invoke(HRESULT result, const std::string& json) = 0;
};

class ICoreWebView2 : public IUnknown {
 public:
  WEBVIEW2_INTERFACE(ICoreWebView2);
  virtual HRESULT get_Settings(ICoreWebView2Settings** settings) = 0;
  virtual HRESULT get_Source(std::string* uri) = 0;
  virtual HRESULT Navigate(const char* uri) = 0;
  virtual HRESULT NavigateToString(const char* html) = 0;
  virtual HRESULT Reload() = 0;
  virtual HRESULT Stop() = 0;
  // Runs script at the start of every later document, in every frame. handler may be null.
  virtual HRESULT AddScriptToExecuteOnDocumentCreated(
      const char* script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
  virtual HRESULT ExecuteScript(const char* script, ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;
  virtual HRESULT PostWebMessageAsJson(const char* json) = 0;
  virtual HRESULT add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                         EventRegistrationToken* token) = 0;
  virtual HRESULT remove_NavigationStarting(EventRegistrationToken token) = 0;
  virtual HRESULT add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                          EventRegistrationToken* token) = 0;
  virtual HRESULT remove_NavigationCompleted(EventRegistrationToken token) = 0;
  // Documents of child frames that finished loading.
  virtual HRESULT add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                               EventRegistrationToken* token) = 0;
  virtual HRESULT remove_FrameNavigationCompleted(EventRegistrationToken token) = 0;
  virtual HRESULT add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                         EventRegistrationToken* token) = 0;
  virtual HRESULT remove_WebMessageReceived(EventRegistrationToken token) = 0;
};

class ICoreWebView2_3 : public ICoreWebView2 {
 public:
  WEBVIEW2_INTERFACE(ICoreWebView2_3);
  // Serves folder at https://<host>/ (host compared without case); a later mapping of the
  // same host replaces the folder. Pages already loaded keep what they loaded.
  virtual HRESULT SetVirtualHostNameToFolderMapping(const char* host, const char* folder,
                                                    COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND kind) = 0;
  virtual HRESULT ClearVirtualHostNameToFolderMapping(const char* host) = 0;
};

class ICoreWebView2Controller : public IUnknown {
 public:
  WEBVIEW2_INTERFACE(ICoreWebView2Controller);
  virtual HRESULT get_IsVisible(bool* visible) = 0;
  virtual HRESULT put_IsVisible(bool visible) = 0;
  // In client pixels of the parent window.
  virtual HRESULT get_Bounds(DuiLib::RECT* bounds) = 0;
  virtual HRESULT put_Bounds(DuiLib::RECT bounds) = 0;
  virtual HRESULT get_ParentWindow(DuiLib::HWND* parent) = 0;
  virtual HRESULT get_CoreWebView2(ICoreWebView2** web_view) = 0;
  // Takes the browser out of the window; later calls fail with E_UNEXPECTED.
  virtual HRESULT Close() = 0;
};

class ICoreWebView2Controller2 : public ICoreWebView2Controller {
 public:
  WEBVIEW2_INTERFACE(ICoreWebView2Controller2);
  // Shown where a page paints no background; alpha is 0 or 255.
  virtual HRESULT get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) = 0;
  virtual HRESULT put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) = 0;
};

class ICoreWebView2Controller4 : public ICoreWebView2Controller2 {
 public:
  WEBVIEW2_INTERFACE(ICoreWebView2Controller4);
  // Whether things dragged in from outside the browser may be dropped on it.
  virtual HRESULT get_AllowExternalDrop(bool* allow) = 0;
  virtual HRESULT put_AllowExternalDrop(bool allow) = 0;
};

class ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : public IUnknown {
 public:
  WEBVIEW2_INTERFACE(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler);
  using Signature = HRESULT(HRESULT, ICoreWebView2Controller*);
  virtual HRESULT Invoke(HRESULT result, ICoreWebView2Controller* controller) = 0;
};

class ICoreWebView2Environment : public IUnknown {
 public:
  WEBVIEW2_INTERFACE(ICoreWebView2Environment);
  // Makes a browser inside parent; the handler gets the controller (or the failure).
  virtual HRESULT CreateCoreWebView2Controller(DuiLib::HWND parent,
                                               ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
  virtual HRESULT get_UserDataFolder(std::string* folder) = 0;
};

class ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : public IUnknown {
 public:
  WEBVIEW2_INTERFACE(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler);
  using Signature = HRESULT(HRESULT, ICoreWebView2Environment*);
  virtual HRESULT Invoke(HRESULT result, ICoreWebView2Environment* environment) = 0;
};

// Options of an environment; none are read by this engine.
class ICoreWebView2EnvironmentOptions : public IUnknown {
 public:
  WEBVIEW2_INTERFACE(ICoreWebView2EnvironmentOptions);
  virtual HRESULT get_AdditionalBrowserArguments(std::string* arguments) = 0;
};

// Starts making an environment whose profile lives in user_data_folder (made with its
// parents when missing). browser_folder must be null or empty (the installed engine).
// The handler runs later on the UI thread with S_OK and the environment, or a failure
// (kErrorEngineMissing, kErrorDataFolder). Returns E_POINTER without a handler.
HRESULT CreateCoreWebView2EnvironmentWithOptions(const char* browser_folder, const char* user_data_folder,
                                                 ICoreWebView2EnvironmentOptions* options,
                                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// ---------------------------------------------------------------- handlers from functions

namespace webview2 {

template <typename Interface, typename Signature>
class CallbackImpl;

template <typename Interface, typename... Args>
class CallbackImpl<Interface, HRESULT(Args...)> final : public Interface {
 public:
  explicit CallbackImpl(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
  HRESULT QueryInterface(const char* iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid != nullptr && (std::strcmp(iid, Interface::kIid) == 0 || std::strcmp(iid, "IUnknown") == 0)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    const uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT Invoke(Args... args) override { return fn_ ? fn_(args...) : S_OK; }

 private:
  std::atomic<uint32_t> refs_{1};
  std::function<HRESULT(Args...)> fn_;
};

// A handler object of the given interface that runs fn.
template <typename Interface>
ComPtr<Interface> Callback(std::function<typename Interface::Signature> fn) {
  ComPtr<Interface> out;
  out.Attach(new CallbackImpl<Interface, typename Interface::Signature>(std::move(fn)));
  return out;
}

// ---- test hooks
// Consulted by every call that can fail, with the call's name ("CreateEnvironment",
// "CreateController", "put_IsScriptEnabled", "put_AllowExternalDrop", ...): a failure code
// it returns is what the call returns (or hands to its completion handler). Null: none.
using FaultInjector = std::function<HRESULT(std::string_view call)>;
void SetFaultInjector(FaultInjector injector);

}  // namespace webview2
