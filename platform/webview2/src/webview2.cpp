// The engine: one WebKitWebContext per environment, one WebKitWebView per controller.
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "com_object.h"
#include "duilib/window.h"
#include "virtual_host.h"

namespace webview2 {
namespace {

// Held by Fault() while the injector runs, and not recursive: an injector must not call
// SetFaultInjector or any method here that asks Fault().
std::mutex g_fault_mutex;
FaultInjector g_fault_injector;

}  // namespace

// An empty injector switches injection off again, since Fault() then answers S_OK.
void SetFaultInjector(FaultInjector injector) {
  std::lock_guard<std::mutex> lock(g_fault_mutex);
  g_fault_injector = std::move(injector);
}

namespace detail {
namespace {

// Each view stores its WebViewImpl under this key, so that the URI scheme callbacks, which are
// given just the WebKitWebView, can find it.
constexpr char kObjectKey[] = "vantra-webview2";
// Scheme of the error pages shown for failed loads.
constexpr char kErrorScheme[] = "webview2-error:";
// Invalid window handle.
constexpr HRESULT kErrorInvalidWindow = static_cast<HRESULT>(0x80070578);

// Asks the injector whether the named call is to fail. Callers ask before they change any state,
// so an injected failure leaves the object as it was.
HRESULT Fault(std::string_view call) {
  std::lock_guard<std::mutex> lock(g_fault_mutex);
  return g_fault_injector ? g_fault_injector(call) : S_OK;
}

// The page side of web messages: window.chrome.webview.postMessage(value) and the
// "message" events the host posts; child frames also say when they have loaded.
constexpr char kBridgeScript[] = R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.webview2) return;
  if (window.top !== window) {
    window.addEventListener('load', function () { handlers.webview2frame.postMessage(location.href); });
  }
  var webview = new EventTarget();
  webview.postMessage = function (message) {
    var json = JSON.stringify(message);
    if (json === undefined) throw new TypeError('the message cannot be written as JSON');
    handlers.webview2.postMessage([location.href, json]);
  };
  window.chrome = window.chrome || {};
  window.chrome.webview = webview;
})();)JS";

// ---------------------------------------------------------------- event lists

template <typename Handler>
class EventList {
 public:
  // Tokens come from a counter that is not reset, so a removed token is not handed out again. The
  // same handler added twice gets two entries with two tokens and is called twice.
  HRESULT Add(Handler* handler, EventRegistrationToken* token) {
    if (handler == nullptr || token == nullptr) return E_POINTER;
    *token = ++next_;
    entries_.emplace_back(*token, ComPtr<Handler>(handler));
    return S_OK;
  }
  // An unknown or already removed token is no error: the loop finds nothing and S_OK comes back.
  HRESULT Remove(EventRegistrationToken token) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first == token) {
        // Erasing invalidates the iterator, so the loop has to end here; tokens are unique, so
        // there is nothing more to find.
        entries_.erase(it);
        break;
      }
    }
    return S_OK;
  }
  // Runs over a copy of the list: a handler added during the event is first called at the next
  // one, and a handler removed during the event is still called this time. The copy also holds the
  // handlers while they run, so one may remove itself.
  template <typename... Args>
  void Raise(Args... args) {
    // Handlers may add or remove handlers while they run.
    const auto entries = entries_;
    for (const auto& entry : entries) entry.second->Invoke(args...);
  }
  void Clear() { entries_.clear(); }

 private:
  EventRegistrationToken next_ = 0;
  std::vector<std::pair<EventRegistrationToken, ComPtr<Handler>>> entries_;
};

// ---------------------------------------------------------------- event arguments

class StartingArgs final : public ComObject<ICoreWebView2NavigationStartingEventArgs> {
 public:
  // Made by Start() for one announcement, passed to the handlers, and then asked through
  // cancelled() what they decided.
  StartingArgs(std::string uri, uint64_t id, bool user, bool redirect)
      : uri_(std::move(uri)), id_(id), user_(user), redirect_(redirect) {}
  HRESULT get_Uri(std::string* uri) override { return Out(uri, uri_); }
  HRESULT get_IsUserInitiated(bool* user) override { return Out(user, user_); }
  HRESULT get_IsRedirected(bool* redirected) override { return Out(redirected, redirect_); }
  HRESULT get_Cancel(bool* cancel) override { return Out(cancel, cancel_); }
  // The last write counts. A later handler can take back the cancel of an earlier one, because
  // Start() looks at the flag after all of them have run.
  HRESULT put_Cancel(bool cancel) override {
    cancel_ = cancel;
    return S_OK;
  }
  HRESULT get_NavigationId(uint64_t* id) override { return Out(id, id_); }
  bool cancelled() const { return cancel_; }

 private:
  // Shared body of the getters: a null out pointer gives E_POINTER, anything else receives the
  // value.
  template <typename T>
  static HRESULT Out(T* out, const T& value) {
    if (out == nullptr) return E_POINTER;
    *out = value;
    return S_OK;
  }
  std::string uri_;
  uint64_t id_;
  bool user_;
  bool redirect_;
  bool cancel_ = false;
};

// Carries the outcome of a page load, a cancelled navigation or a frame load. The status says
// something when success is false; successful loads carry UNKNOWN.
class CompletedArgs final : public ComObject<ICoreWebView2NavigationCompletedEventArgs> {
 public:
  CompletedArgs(uint64_t id, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status)
      : id_(id), success_(success), status_(status) {}
  HRESULT get_IsSuccess(bool* success) override {
    if (success == nullptr) return E_POINTER;
    *success = success_;
    return S_OK;
  }
  HRESULT get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
    if (status == nullptr) return E_POINTER;
    *status = status_;
    return S_OK;
  }
  HRESULT get_NavigationId(uint64_t* id) override {
    if (id == nullptr) return E_POINTER;
    *id = id_;
    return S_OK;
  }

 private:
  uint64_t id_;
  bool success_;
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
};

// Holds the address the page sent along and the JSON text that JSON.stringify made of its message.
// The text is parsed when a handler asks for a string, not before.
class MessageArgs final : public ComObject<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::string source, std::string json) : source_(std::move(source)), json_(std::move(json)) {}
  HRESULT get_Source(std::string* source) override {
    if (source == nullptr) return E_POINTER;
    *source = source_;
    return S_OK;
  }
  HRESULT get_WebMessageAsJson(std::string* json) override {
    if (json == nullptr) return E_POINTER;
    *json = json_;
    return S_OK;
  }
  // Succeeds when the message is a JSON string: the text "hi" with its quotes yields hi without
  // them. A message such as 42 or {"a":1} clears the output and gives E_INVALIDARG, so the caller
  // has to read it as JSON instead.
  HRESULT TryGetWebMessageAsString(std::string* text) override {
    if (text == nullptr) return E_POINTER;
    // With exceptions turned off, malformed text becomes a discarded value, which is not a string
    // and so ends in the same E_INVALIDARG.
    const nlohmann::json value = nlohmann::json::parse(json_, nullptr, false);
    if (!value.is_string()) {
      text->clear();
      return E_INVALIDARG;
    }
    *text = value.get<std::string>();
    return S_OK;
  }

 private:
  std::string source_;
  std::string json_;
};

// ---------------------------------------------------------------- web view

class WebViewImpl final : public ComObject<ICoreWebView2_3, ICoreWebView2> {
 public:
  explicit WebViewImpl(WebKitWebContext* context);

  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  WebKitWebView* view() const { return view_; }
  bool closed() const { return closed_; }
  // Called from the controller's Close(). The flag is set before the load is stopped, so the load
  // signals that stopping sets off find a closed view and raise no completion.
  void OnClosed() {
    closed_ = true;
    webkit_web_view_stop_loading(view_);
  }

  // Flags the settings and the controller change.
  bool script_dialogs = true;
  // Read in OnMessage for each message, so a change counts from the next one. The page keeps its
  // postMessage function; what it posts is dropped while this is off.
  bool web_messages = true;
  bool error_page = true;
  bool context_menus = true;
  bool status_bar = true;
  bool zoom_control = true;
  bool accelerator_keys = true;
  // Written by the controller, unlike the flags above, which belong to SettingsImpl; the two drag
  // handlers read it.
  bool allow_external_drop = true;

  std::optional<std::string> ResolveRequest(const char* uri) const;
  const std::string& error_html() const { return error_html_; }

  HRESULT get_Settings(ICoreWebView2Settings** settings) override;
  HRESULT get_Source(std::string* uri) override {
    if (uri == nullptr) return E_POINTER;
    const char* current = webkit_web_view_get_uri(view_);
    *uri = current != nullptr ? ToPublicUri(current) : std::string();
    return S_OK;
  }
  HRESULT Navigate(const char* uri) override;
  // The text has no address of its own, so it is announced to the handlers as about:blank. If a
  // handler cancels, S_OK is still returned and the cancelled completion follows from a posted
  // task.
  HRESULT NavigateToString(const char* html) override {
    if (closed_) return E_UNEXPECTED;
    if (html == nullptr) return E_INVALIDARG;
    uint64_t id = 0;
    if (!Start("about:blank", false, false, &id)) return S_OK;
    // Set after the announcement and right before the load, so that OnDecidePolicy lets this load
    // pass without announcing it a second time.
    expect_own_ = true;
    webkit_web_view_load_html(view_, html, nullptr);
    return S_OK;
  }
  // Leaves expect_own_ alone, so the policy decision for the reload is announced from
  // OnDecidePolicy like a navigation of the page.
  HRESULT Reload() override {
    if (closed_) return E_UNEXPECTED;
    webkit_web_view_reload(view_);
    return S_OK;
  }
  // A load that is still running ends in OnLoadFailed with WebKit's cancelled error, which is
  // reported as OPERATION_CANCELED and shows no error page.
  HRESULT Stop() override {
    if (closed_) return E_UNEXPECTED;
    webkit_web_view_stop_loading(view_);
    return S_OK;
  }
  HRESULT AddScriptToExecuteOnDocumentCreated(
      const char* script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
  HRESULT ExecuteScript(const char* script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
  HRESULT PostWebMessageAsJson(const char* json) override;
  HRESULT add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                 EventRegistrationToken* token) override {
    return starting_.Add(handler, token);
  }
  HRESULT remove_NavigationStarting(EventRegistrationToken token) override { return starting_.Remove(token); }
  HRESULT add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                  EventRegistrationToken* token) override {
    return completed_.Add(handler, token);
  }
  HRESULT remove_NavigationCompleted(EventRegistrationToken token) override { return completed_.Remove(token); }
  HRESULT add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                       EventRegistrationToken* token) override {
    return frame_completed_.Add(handler, token);
  }
  HRESULT remove_FrameNavigationCompleted(EventRegistrationToken token) override {
    return frame_completed_.Remove(token);
  }
  HRESULT add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                 EventRegistrationToken* token) override {
    return messages_.Add(handler, token);
  }
  HRESULT remove_WebMessageReceived(EventRegistrationToken token) override { return messages_.Remove(token); }
  HRESULT SetVirtualHostNameToFolderMapping(const char* host, const char* folder,
                                            COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND kind) override;
  // Works on a closed view too, and a host that was not mapped is no error. The page on show
  // stays, but its further requests to the host find no file, because the map is consulted for
  // each request.
  HRESULT ClearVirtualHostNameToFolderMapping(const char* host) override {
    if (host == nullptr) return E_INVALIDARG;
    hosts_.erase(LowerAscii(host));
    return S_OK;
  }

 private:
  // Private, so the object cannot be deleted directly or put on the stack: it goes when Release()
  // drops the last reference.
  ~WebViewImpl() override;

  // Raises NavigationStarting for uri; false (and a cancelled completion later) when a
  // handler cancelled it.
  bool Start(const std::string& uri, bool user, bool redirect, uint64_t* id);
  void PostCancelled(uint64_t id);

  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self);
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer self);
  static gboolean OnTlsFailed(WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags, gpointer self);
  static void OnMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static void OnFrameLoaded(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer self);
  static gboolean OnScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer self);
  static gboolean OnScroll(GtkWidget*, GdkEventScroll* event, gpointer self);
  static gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean OnDragMotion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer self);
  static gboolean OnDragDrop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer self);

  WebKitWebView* view_ = nullptr;
  // A reference of our own beside the one the view holds; the destructor releases it last.
  WebKitUserContentManager* content_ = nullptr;
  // Keys are stored lower-cased, so every lookup has to lower-case the host as well.
  HostMap hosts_;
  EventList<ICoreWebView2NavigationStartingEventHandler> starting_;
  EventList<ICoreWebView2NavigationCompletedEventHandler> completed_;
  EventList<ICoreWebView2NavigationCompletedEventHandler> frame_completed_;
  EventList<ICoreWebView2WebMessageReceivedEventHandler> messages_;
  // Numbers page navigations and frame loads alike, so no two events of a view share an id by
  // accident.
  uint64_t next_navigation_ = 0;
  // Kept apart from loading_navigation_ because a navigation can be decided while an earlier load
  // still runs: with load 1 under way and navigation 2 allowed, this is 2, yet the completion of
  // the first load still reports 1.
  uint64_t current_navigation_ = 0;  // decided last
  uint64_t loading_navigation_ = 0;  // whose load runs now
  // Set when a reported load starts and cleared when it finishes, so each start leads to at most
  // one completion.
  bool loading_ = false;
  // Filled in by OnLoadFailed and read when the finished event arrives; the next reported start
  // clears it.
  bool failed_ = false;
  // Tells OnLoadFailed that the failure it is about to handle comes from the certificate.
  bool tls_failed_ = false;
  // The error page shown for the last failed load; its load is not reported.
  std::string error_html_;
  // True from the start of an error page load to its finished event, which is then swallowed.
  bool internal_load_ = false;
  COREWEBVIEW2_WEB_ERROR_STATUS error_ = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  // The next navigation decision is for a load this object started (already announced).
  bool expect_own_ = false;
  int next_script_ = 0;
  bool closed_ = false;
};

// Keeps no values of its own: the flags live in WebViewImpl and the script switch in WebKit's
// settings, so all settings objects of one view agree. After the view is closed the setters give
// E_UNEXPECTED while the getters go on answering; web_ keeps the view object alive for them.
class SettingsImpl final : public ComObject<ICoreWebView2Settings3, ICoreWebView2Settings> {
 public:
  explicit SettingsImpl(WebViewImpl* web) : web_(web) {}

  HRESULT get_IsScriptEnabled(bool* enabled) override {
    return Get(enabled, webkit_settings_get_enable_javascript(Engine()) != FALSE);
  }
  // The one setter that writes to WebKit's settings instead of a flag, which is why it does not go
  // through Put().
  HRESULT put_IsScriptEnabled(bool enabled) override {
    if (HRESULT hr = Check("put_IsScriptEnabled"); FAILED(hr)) return hr;
    webkit_settings_set_enable_javascript(Engine(), enabled ? TRUE : FALSE);
    return S_OK;
  }
  HRESULT get_IsWebMessageEnabled(bool* enabled) override { return Get(enabled, web_->web_messages); }
  HRESULT put_IsWebMessageEnabled(bool enabled) override { return Put("put_IsWebMessageEnabled", &web_->web_messages, enabled); }
  HRESULT get_AreDefaultScriptDialogsEnabled(bool* enabled) override { return Get(enabled, web_->script_dialogs); }
  HRESULT put_AreDefaultScriptDialogsEnabled(bool enabled) override {
    return Put("put_AreDefaultScriptDialogsEnabled", &web_->script_dialogs, enabled);
  }
  // This engine has no status bar: the flag is kept for the caller only.
  HRESULT get_IsStatusBarEnabled(bool* enabled) override { return Get(enabled, web_->status_bar); }
  HRESULT put_IsStatusBarEnabled(bool enabled) override { return Put("put_IsStatusBarEnabled", &web_->status_bar, enabled); }
  HRESULT get_IsZoomControlEnabled(bool* enabled) override { return Get(enabled, web_->zoom_control); }
  HRESULT put_IsZoomControlEnabled(bool enabled) override {
    return Put("put_IsZoomControlEnabled", &web_->zoom_control, enabled);
  }
  HRESULT get_AreDefaultContextMenusEnabled(bool* enabled) override { return Get(enabled, web_->context_menus); }
  HRESULT put_AreDefaultContextMenusEnabled(bool enabled) override {
    return Put("put_AreDefaultContextMenusEnabled", &web_->context_menus, enabled);
  }
  HRESULT get_IsBuiltInErrorPageEnabled(bool* enabled) override { return Get(enabled, web_->error_page); }
  HRESULT put_IsBuiltInErrorPageEnabled(bool enabled) override {
    return Put("put_IsBuiltInErrorPageEnabled", &web_->error_page, enabled);
  }
  HRESULT get_AreBrowserAcceleratorKeysEnabled(bool* enabled) override { return Get(enabled, web_->accelerator_keys); }
  HRESULT put_AreBrowserAcceleratorKeysEnabled(bool enabled) override {
    return Put("put_AreBrowserAcceleratorKeysEnabled", &web_->accelerator_keys, enabled);
  }

 private:
  // Borrowed from the view, so it must not be released here.
  WebKitSettings* Engine() const { return webkit_web_view_get_settings(web_->view()); }
  // A closed view answers E_UNEXPECTED before the injector is asked.
  HRESULT Check(std::string_view call) const {
    if (web_->closed()) return E_UNEXPECTED;
    return Fault(call);
  }
  static HRESULT Get(bool* out, bool value) {
    if (out == nullptr) return E_POINTER;
    *out = value;
    return S_OK;
  }
  // The field points into the view that web_ holds. When the check fails, the field keeps its old
  // value.
  HRESULT Put(std::string_view call, bool* field, bool value) const {
    if (HRESULT hr = Check(call); FAILED(hr)) return hr;
    *field = value;
    return S_OK;
  }

  ComPtr<WebViewImpl> web_;
};

// The content manager comes first because a view can be given one only while it is being
// constructed. The signals carry a plain this pointer that holds no reference, so the destructor
// has to disconnect them before the object goes.
WebViewImpl::WebViewImpl(WebKitWebContext* context) {
  content_ = webkit_user_content_manager_new();
  // Connected before the names are registered below, so no message can come in without a receiver.
  g_signal_connect(content_, "script-message-received::webview2", G_CALLBACK(OnMessage), this);
  g_signal_connect(content_, "script-message-received::webview2frame", G_CALLBACK(OnFrameLoaded), this);
  webkit_user_content_manager_register_script_message_handler(content_, "webview2");
  webkit_user_content_manager_register_script_message_handler(content_, "webview2frame");
  // Injected at document start, so window.chrome.webview is there before the page's own scripts
  // run, and into all frames, because child frames report their load through it.
  WebKitUserScript* bridge = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, bridge);
  // The manager holds its own reference to the script; this drops ours.
  webkit_user_script_unref(bridge);

  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_, nullptr));
  // A new widget has a floating reference. Sinking it makes the reference ours, so the view
  // survives being taken out of its window.
  g_object_ref_sink(view_);
  g_object_set_data(G_OBJECT(view_), kObjectKey, this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(OnLoadFailed), this);
  g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(OnTlsFailed), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(OnContextMenu), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(OnScriptDialog), this);
  g_signal_connect(view_, "scroll-event", G_CALLBACK(OnScroll), this);
  g_signal_connect(view_, "key-press-event", G_CALLBACK(OnKey), this);
  g_signal_connect(view_, "drag-motion", G_CALLBACK(OnDragMotion), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(OnDragDrop), this);
}

// The key and the signals go before the load is stopped, so neither a scheme request nor a
// load-failed signal caused by stopping can reach an object that is being destroyed.
WebViewImpl::~WebViewImpl() {
  g_object_set_data(G_OBJECT(view_), kObjectKey, nullptr);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_, this);
  webkit_user_content_manager_unregister_script_message_handler(content_, "webview2");
  webkit_user_content_manager_unregister_script_message_handler(content_, "webview2frame");
  webkit_web_view_stop_loading(view_);
  g_object_unref(view_);
  g_object_unref(content_);
}

std::optional<std::string> WebViewImpl::ResolveRequest(const char* uri) const {
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  if (parsed == nullptr) return std::nullopt;
  std::optional<std::string> file;
  const char* host = g_uri_get_host(parsed);
  const auto it = host != nullptr ? hosts_.find(LowerAscii(host)) : hosts_.end();
  if (it != hosts_.end()) file = ResolveVirtualPath(it->second, g_uri_get_path(parsed));
  // The host and path strings belong to parsed, so it is released after their last use.
  g_uri_unref(parsed);
  return file;
}

// Each call makes a new object, whose first reference goes to the caller and is the caller's to
// release.
HRESULT WebViewImpl::get_Settings(ICoreWebView2Settings** settings) {
  if (settings == nullptr) return E_POINTER;
  if (closed_) return E_UNEXPECTED;
  *settings = new SettingsImpl(this);
  return S_OK;
}

// The handlers run inside this call, so their verdict is known on return. The id becomes current
// only if no handler cancelled. A cancelled navigation still uses up its number: if 3 is
// cancelled, the next one is 4.
bool WebViewImpl::Start(const std::string& uri, bool user, bool redirect, uint64_t* id) {
  *id = ++next_navigation_;
  // A handler may release the last outside reference to the view; this one keeps the members valid
  // for the rest of the method.
  const ComPtr<WebViewImpl> keep(this);
  const ComPtr<StartingArgs> args = Make<StartingArgs>(uri, *id, user, redirect);
  starting_.Raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2NavigationStartingEventArgs*>(args.Get()));
  if (args->cancelled()) {
    PostCancelled(*id);
    return false;
  }
  current_navigation_ = *id;
  return true;
}

// Posted instead of raised on the spot, so the host hears of the cancellation after the call that
// started the navigation has returned. If the view is closed by then, nothing is raised.
void WebViewImpl::PostCancelled(uint64_t id) {
  ComPtr<WebViewImpl> keep(this);
  // The task holds its own reference, so the view exists when it runs even if the host has let go.
  DuiLib::PostTask([keep, id] {
    if (keep->closed_) return;
    const ComPtr<CompletedArgs> args = Make<CompletedArgs>(id, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
    keep->completed_.Raise(static_cast<ICoreWebView2*>(keep.Get()),
                           static_cast<ICoreWebView2NavigationCompletedEventArgs*>(args.Get()));
  });
}

// S_OK says that the address was accepted, not that the page loaded; the outcome comes with
// NavigationCompleted. The address check and the injected fault come before Start(), so a call
// that returns an error has raised no event and used no id.
HRESULT WebViewImpl::Navigate(const char* uri) {
  if (closed_) return E_UNEXPECTED;
  // The address must be absolute: "page.htm" has no scheme and is refused.
  if (uri == nullptr || !g_uri_is_valid(uri, G_URI_FLAGS_NONE, nullptr)) return E_INVALIDARG;
  if (HRESULT hr = Fault("Navigate"); FAILED(hr)) return hr;
  uint64_t id = 0;
  const std::string target(uri);
  if (!Start(target, false, false, &id)) return S_OK;
  // Handlers see the public address; it is translated after they have run, so a host that one of
  // them maps during the event already counts for this load.
  const std::string engine = ToEngineUri(target, hosts_).value_or(target);
  // The load below brings a policy decision of its own, which must not raise the event again.
  expect_own_ = true;
  webkit_web_view_load_uri(view_, engine.c_str());
  return S_OK;
}

// Rules on each navigation before it loads. The error page and loads announced elsewhere in this
// class pass unannounced; anything else goes through Start(), where the host can cancel it. TRUE
// means that the decision has been made here, FALSE leaves it to WebKit.
gboolean WebViewImpl::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
  auto* self = static_cast<WebViewImpl*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No pop-up windows: the browser lives in its one control.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // What remains are decisions about responses, which WebKit's default handling takes care of.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  if (self->closed_) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* requested = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Tested before expect_own_, so that the error page does not use up a flag meant for a
  // navigation of the host.
  if (requested != nullptr && g_str_has_prefix(requested, kErrorScheme)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // The flag is good for one decision. The load already has its id from an earlier Start();
  // announcing it here again would give one navigation two ids.
  if (self->expect_own_) {
    self->expect_own_ = false;
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // A navigation the page started (a link, a script, a form).
  const std::string uri = ToPublicUri(requested != nullptr ? requested : "");
  // Start() holds a reference just until it returns, but closed_, hosts_ and view_ are still
  // needed after it.
  const ComPtr<WebViewImpl> keep(self);
  uint64_t id = 0;
  // closed_ is read after Start() because a handler may close the controller during the event; the
  // navigation then ends even though nobody cancelled it.
  if (!self->Start(uri, webkit_navigation_action_is_user_gesture(action) != FALSE,
                   webkit_navigation_action_is_redirect(action) != FALSE, &id) ||
      self->closed_) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // For a request that had no address this is empty too, so the comparison below does not touch a
  // null pointer.
  const std::optional<std::string> engine = ToEngineUri(uri, self->hosts_);
  if (engine && *engine != requested) {
    // An https address of a mapped host: loaded again through the host's folder.
    webkit_policy_decision_ignore(decision);
    self->expect_own_ = true;
    webkit_web_view_load_uri(self->view_, engine->c_str());
    return TRUE;
  }
  webkit_policy_decision_use(decision);
  return TRUE;
}

// Turns the engine's load events into NavigationCompleted. The start resets the failure state and
// fixes the id, OnLoadFailed may fill in an error in between, and the finish reports both.
// Redirected and committed events match no branch.
void WebViewImpl::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WebViewImpl*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    // The view already reports the new address when a load starts, so the prefix tells an error
    // page from a real one.
    const char* loading = webkit_web_view_get_uri(self->view_);
    self->internal_load_ = loading != nullptr && g_str_has_prefix(loading, kErrorScheme);
    // Leaves the failure state and expect_own_ untouched, so the error page does not disturb a
    // navigation the host has begun meanwhile.
    if (self->internal_load_) return;
    // OnDecidePolicy normally clears this. A flag left over would let the page's next navigation
    // pass without an event.
    self->expect_own_ = false;
    self->loading_ = true;
    self->failed_ = false;
    self->tls_failed_ = false;
    self->error_ = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    self->loading_navigation_ = self->current_navigation_;
  } else if (event == WEBKIT_LOAD_FINISHED && std::exchange(self->internal_load_, false)) {
    // The exchange in the condition has cleared the mark as it was tested, so the next finished
    // event is reported again.
    return;
  } else if (event == WEBKIT_LOAD_FINISHED && self->loading_) {
    // Cleared before the handlers run, so a further finished event without a new start reports
    // nothing.
    self->loading_ = false;
    if (self->closed_) return;
    const ComPtr<WebViewImpl> keep(self);
    const ComPtr<CompletedArgs> args = Make<CompletedArgs>(
        self->loading_navigation_, !self->failed_,
        self->failed_ ? self->error_ : COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
    self->completed_.Raise(static_cast<ICoreWebView2*>(self),
                           static_cast<ICoreWebView2NavigationCompletedEventArgs*>(args.Get()));
  }
}

// Records the failure and puts up the error page, but raises no event: WebKit sends the finished
// event after load-failed, and OnLoadChanged reports from there. TRUE keeps WebKit from showing
// its own error page.
gboolean WebViewImpl::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* self = static_cast<WebViewImpl*>(data);
  self->failed_ = true;
  // Errors that no branch below names stay UNKNOWN; they still count as failures and show the
  // error page.
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  // Takes precedence over the error code, since OnTlsFailed has already settled the cause.
  if (self->tls_failed_) {
    status = COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID;
  } else if (error != nullptr) {
    // Ignoring a navigation in OnDecidePolicy can come back as a policy error. It counts as a
    // cancellation, so the user sees no error page for it.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        error->domain == WEBKIT_POLICY_ERROR) {
      status = COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED;
    } else if (error->domain == G_RESOLVER_ERROR) {
      status = COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED;
    } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED)) {
      status = COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT;
    } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
      status = COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT;
    }
  }
  self->error_ = status;
  // The error page is an ordinary load of our own, so a navigation the host starts on hearing
  // of the failure replaces it (the engine's own page would come later and replace that).
  if (self->error_page && status != COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED && uri != nullptr &&
      !g_str_has_prefix(uri, kErrorScheme)) {
    // Message and address are put into HTML, so both are escaped: a "<" becomes "&lt;" and shows
    // as text. The prefix test above keeps a failing error page from loading another one.
    char* text = g_markup_escape_text(error != nullptr ? error->message : "", -1);
    char* address = g_markup_escape_text(ToPublicUri(uri).c_str(), -1);
    // Has to be stored before the load below begins, because OnErrorPageRequest reads it when the
    // engine fetches the page.
    self->error_html_ = std::string("<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head>"
                                    "<body style=\"font-family:sans-serif;color:#505050\"><h3>&#9888; ") +
                        address + "</h3><p>" + text + "</p></body></html>";
    g_free(text);
    g_free(address);
    // Any address in this scheme would do: OnErrorPageRequest looks at the view, not at the part
    // after the colon.
    webkit_web_view_load_uri(self->view_, (std::string(kErrorScheme) + "//page").c_str());
  }
  return TRUE;
}

// WebKit reports a bad certificate here first. FALSE passes it on to load-failed, where the flag
// selects CERTIFICATE_IS_INVALID.
gboolean WebViewImpl::OnTlsFailed(WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags, gpointer data) {
  static_cast<WebViewImpl*>(data)->tls_failed_ = true;
  return FALSE;  // the load fails
}

namespace {

// Empty when the element is missing or not a string, which can happen because a page may call the
// message handler directly with an array of its own.
std::string StringAt(JSCValue* array, guint index) {
  JSCValue* item = jsc_value_object_get_property_at_index(array, index);
  std::string out;
  if (item != nullptr && jsc_value_is_string(item)) {
    char* text = jsc_value_to_string(item);
    out = text;
    g_free(text);
  }
  // The element was returned with a reference for us, string or not.
  if (item != nullptr) g_object_unref(item);
  return out;
}

}  // namespace

// Receives the pair of address and JSON text that the bridge script posts. The address is turned
// into its public form, so handlers see https for mapped hosts; the JSON is passed on unparsed.
void WebViewImpl::OnMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<WebViewImpl*>(data);
  if (self->closed_ || !self->web_messages) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The bridge posts arrays, so anything else came from elsewhere and is dropped.
  if (!jsc_value_is_array(value)) return;
  const ComPtr<WebViewImpl> keep(self);
  const ComPtr<MessageArgs> args = Make<MessageArgs>(ToPublicUri(StringAt(value, 0)), StringAt(value, 1));
  self->messages_.Raise(static_cast<ICoreWebView2*>(self),
                        static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args.Get()));
}

// Raised when a child frame's load event reaches the bridge script, whatever web_messages says.
// The posted address is not used. The id is fresh from the navigation counter and therefore
// matches no NavigationStarting event.
void WebViewImpl::OnFrameLoaded(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  auto* self = static_cast<WebViewImpl*>(data);
  if (self->closed_) return;
  const ComPtr<WebViewImpl> keep(self);
  const ComPtr<CompletedArgs> args =
      Make<CompletedArgs>(++self->next_navigation_, true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
  self->frame_completed_.Raise(static_cast<ICoreWebView2*>(self),
                               static_cast<ICoreWebView2NavigationCompletedEventArgs*>(args.Get()));
}

// TRUE tells WebKit that the event has been dealt with, so no menu opens.
gboolean WebViewImpl::OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                    gpointer data) {
  return static_cast<WebViewImpl*>(data)->context_menus ? FALSE : TRUE;
}

gboolean WebViewImpl::OnScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer data) {
  // Without default dialogs a script's alert, confirm or prompt is answered as dismissed.
  return static_cast<WebViewImpl*>(data)->script_dialogs ? FALSE : TRUE;
}

// Zooms while Ctrl is held; other scrolling goes on to the page. Each notch multiplies or divides
// by 1.1, so one up and one down cancel out, and two up from 1.0 give 1.21.
gboolean WebViewImpl::OnScroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
  auto* self = static_cast<WebViewImpl*>(data);
  if ((event->state & GDK_CONTROL_MASK) == 0) return FALSE;
  // Swallowed instead of passed on, so the page does not react to the wheel when zooming is off.
  if (!self->zoom_control) return TRUE;
  double level = webkit_web_view_get_zoom_level(self->view_);
  if (event->direction == GDK_SCROLL_UP) level *= 1.1;
  if (event->direction == GDK_SCROLL_DOWN) level /= 1.1;
  // Holds the level between 0.25 and 5.0: from 4.8 a notch up would give 5.28 and ends at 5.0.
  webkit_web_view_set_zoom_level(self->view_, std::clamp(level, 0.25, 5.0));
  return TRUE;
}

// Takes F5 and Ctrl with a lower-case r; Ctrl+Shift+R arrives as a capital R and goes on to the
// page.
gboolean WebViewImpl::OnKey(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<WebViewImpl*>(data);
  const bool reload =
      event->keyval == GDK_KEY_F5 || ((event->state & GDK_CONTROL_MASK) != 0 && event->keyval == GDK_KEY_r);
  if (!reload) return FALSE;
  // The key is used up either way, so with accelerators off the page does not get it.
  if (self->accelerator_keys) webkit_web_view_reload(self->view_);
  return TRUE;
}

// The source widget is null when a drag comes from another application. Drags that begin in this
// one pass whatever the flag says.
gboolean WebViewImpl::OnDragMotion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  if (static_cast<WebViewImpl*>(data)->allow_external_drop || gtk_drag_get_source_widget(context) != nullptr) {
    return FALSE;
  }
  // An action of zero tells the source that it cannot drop here, and TRUE keeps WebKit's own
  // handler from accepting the drag.
  gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
  return TRUE;
}

// Covers a drop that comes in although the motion was refused. It is finished as failed and
// without deletion, so the source keeps its data.
gboolean WebViewImpl::OnDragDrop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  if (static_cast<WebViewImpl*>(data)->allow_external_drop || gtk_drag_get_source_widget(context) != nullptr) {
    return FALSE;
  }
  gtk_drag_finish(context, FALSE, FALSE, time);
  return TRUE;
}

// Applies to documents created from now on; the one on show is not touched. Like the bridge, the
// script runs in all frames at document start.
HRESULT WebViewImpl::AddScriptToExecuteOnDocumentCreated(
    const char* script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  if (closed_) return E_UNEXPECTED;
  if (script == nullptr) return E_INVALIDARG;
  WebKitUserScript* user = webkit_user_script_new(script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, user);
  webkit_user_script_unref(user);
  // Ids count up from "1" within the view.
  const std::string id = std::to_string(++next_script_);
  if (handler != nullptr) {
    ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> keep(handler);
    // Runs after this call has returned. It does not look at closed_, so the handler gets its id
    // even if the view is closed meanwhile.
    DuiLib::PostTask([keep, id] { keep->Invoke(S_OK, id); });
  }
  return S_OK;
}

namespace {

// The user data of one ExecuteScript call. It holds the view and the handler until the script has
// finished, even if the host releases both before that.
struct ScriptCall {
  ComPtr<WebViewImpl> web;
  ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> handler;
};

// The handler is told S_OK in any case: a script that throws gives no value, and its result is
// then reported as "null".
void OnScriptDone(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes the structure back from the engine at once, so it is freed at the end of this function
  // on all paths.
  std::unique_ptr<ScriptCall> call(static_cast<ScriptCall*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::string json = "null";
  if (value != nullptr) {
    // A value that JSON cannot express, such as undefined, gives no text and leaves "null" in
    // place.
    if (char* text = jsc_value_to_json(value, 0)) {
      json = text;
      g_free(text);
    }
    g_object_unref(value);
  }
  g_clear_error(&error);
  // The handler is optional, and a view closed while the script ran reports nothing.
  if (call->handler && !call->web->closed()) call->handler->Invoke(S_OK, json);
}

}  // namespace

HRESULT WebViewImpl::ExecuteScript(const char* script, ICoreWebView2ExecuteScriptCompletedHandler* handler) {
  if (closed_) return E_UNEXPECTED;
  if (script == nullptr) return E_INVALIDARG;
  // Handed to the engine as user data; OnScriptDone deletes it.
  auto* call = new ScriptCall{ComPtr<WebViewImpl>(this), ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>(handler)};
  // The length -1 means that the script ends at its null byte. Without a world name it runs in the
  // page's own script world and sees the page's variables.
  webkit_web_view_evaluate_javascript(view_, script, -1, nullptr, nullptr, nullptr, OnScriptDone, call);
  return S_OK;
}

// Delivers the message by running a script that fires a "message" event on window.chrome.webview.
// S_OK means that the JSON was well-formed and the script was handed over; whether a listener
// heard it is not reported.
HRESULT WebViewImpl::PostWebMessageAsJson(const char* json) {
  if (closed_) return E_UNEXPECTED;
  if (json == nullptr) return E_INVALIDARG;
  // Only well-formed JSON reaches the page, written out again by the parser.
  const nlohmann::json value = nlohmann::json::parse(json, nullptr, false);
  // The parser was told not to throw, so bad text shows up here: {a:1} is refused, {"a":1} is
  // accepted.
  if (value.is_discarded()) return E_INVALIDARG;
  // The parser's output is also a JavaScript expression and can stand in the script as it is,
  // giving {data: {"a":1}}. In a page without the bridge the && chain stops early and nothing
  // happens.
  const std::string script =
      "window.chrome && window.chrome.webview && window.chrome.webview.dispatchEvent(new MessageEvent('message', "
      "{data: " + value.dump() + "}));";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  return S_OK;
}

// Mapping a host again replaces its folder. Whether the folder exists is not checked here:
// requests to a missing one find no file later.
HRESULT WebViewImpl::SetVirtualHostNameToFolderMapping(const char* host, const char* folder,
                                                       COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND kind) {
  if (closed_) return E_UNEXPECTED;
  if (host == nullptr || *host == '\0' || folder == nullptr || *folder == '\0') return E_INVALIDARG;
  // A range check, so it relies on the enum's valid values lying between these two.
  if (kind < COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY || kind > COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY_CORS) {
    return E_INVALIDARG;
  }
  if (HRESULT hr = Fault("SetVirtualHostNameToFolderMapping"); FAILED(hr)) return hr;
  // Pages of other origins never reach the folder: every kind denies them here.
  hosts_[LowerAscii(host)] = folder;
  return S_OK;
}

// ---------------------------------------------------------------- controller

class ControllerImpl final
    : public ComObject<ICoreWebView2Controller4, ICoreWebView2Controller2, ICoreWebView2Controller> {
 public:
  // Gives the view the same white that color_ starts with, so the getter and the screen agree. The
  // widget is not placed in the window yet; that happens with the first put_Bounds or
  // put_IsVisible.
  ControllerImpl(DuiLib::HWND parent, ComPtr<WebViewImpl> web) : parent_(parent), web_(std::move(web)) {
    const GdkRGBA white{1, 1, 1, 1};
    webkit_web_view_set_background_color(web_->view(), &white);
  }

  HRESULT get_IsVisible(bool* visible) override {
    if (visible == nullptr) return E_POINTER;
    *visible = visible_;
    return S_OK;
  }
  // Hiding does not touch bounds_, so the view comes back where it was.
  HRESULT put_IsVisible(bool visible) override {
    if (HRESULT hr = Check("put_IsVisible"); FAILED(hr)) return hr;
    visible_ = visible;
    Place();
    return S_OK;
  }
  HRESULT get_Bounds(DuiLib::RECT* bounds) override {
    if (bounds == nullptr) return E_POINTER;
    *bounds = bounds_;
    return S_OK;
  }
  HRESULT put_Bounds(DuiLib::RECT bounds) override {
    if (HRESULT hr = Check("put_Bounds"); FAILED(hr)) return hr;
    bounds_ = bounds;
    Place();
    return S_OK;
  }
  HRESULT get_ParentWindow(DuiLib::HWND* parent) override {
    if (parent == nullptr) return E_POINTER;
    *parent = parent_;
    return S_OK;
  }
  // Give() adds a reference for the caller. After Close() the view can no longer be fetched,
  // though references handed out before stay valid.
  HRESULT get_CoreWebView2(ICoreWebView2** web_view) override {
    if (closed_) return E_UNEXPECTED;
    return Give(web_, web_view);
  }
  // A second call does nothing. The destructor calls it too, so a controller that is released
  // without Close() still takes its widget out of the window. The web view object may live on in
  // the host's hands, marked as closed.
  HRESULT Close() override {
    if (closed_) return S_OK;
    closed_ = true;
    DuiLib::RemoveNativeWidget(parent_, web_->widget());
    web_->OnClosed();
    return S_OK;
  }
  HRESULT get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) override {
    if (color == nullptr) return E_POINTER;
    *color = color_;
    return S_OK;
  }
  HRESULT put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override {
    // The background is either fully transparent or fully opaque. This comes before the closed
    // check, so an alpha of 128 gives E_INVALIDARG even on a closed controller.
    if (color.A != 0 && color.A != 255) return E_INVALIDARG;
    if (HRESULT hr = Check("put_DefaultBackgroundColor"); FAILED(hr)) return hr;
    color_ = color;
    // Bytes become fractions between 0 and 1: 51 turns into 0.2.
    const GdkRGBA rgba{color.R / 255.0, color.G / 255.0, color.B / 255.0, color.A / 255.0};
    webkit_web_view_set_background_color(web_->view(), &rgba);
    return S_OK;
  }
  HRESULT get_AllowExternalDrop(bool* allow) override {
    if (allow == nullptr) return E_POINTER;
    *allow = web_->allow_external_drop;
    return S_OK;
  }
  HRESULT put_AllowExternalDrop(bool allow) override {
    if (HRESULT hr = Check("put_AllowExternalDrop"); FAILED(hr)) return hr;
    web_->allow_external_drop = allow;
    return S_OK;
  }

 private:
  ~ControllerImpl() override { Close(); }
  HRESULT Check(std::string_view call) const {
    if (closed_) return E_UNEXPECTED;
    return Fault(call);
  }
  // Passes bounds and visibility together, so the host may set the two in either order.
  void Place() { DuiLib::PlaceNativeWidget(parent_, web_->widget(), bounds_, visible_); }

  DuiLib::HWND parent_;
  ComPtr<WebViewImpl> web_;
  DuiLib::RECT bounds_;
  bool visible_ = true;
  bool closed_ = false;
  COREWEBVIEW2_COLOR color_{255, 255, 255, 255};
};

// ---------------------------------------------------------------- environment

void OnSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  // The scheme is registered for the whole context while host mappings belong to one view, so the
  // requesting view decides which folder is used.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  // The destructor of WebViewImpl clears the key, so a request that comes later gets null here and
  // ends as not found.
  auto* web = view != nullptr ? static_cast<WebViewImpl*>(g_object_get_data(G_OBJECT(view), kObjectKey)) : nullptr;
  std::optional<std::string> file;
  if (web != nullptr) file = web->ResolveRequest(webkit_uri_scheme_request_get_uri(request));
  GFileInputStream* stream = nullptr;
  struct stat st{};
  // The size read here is given to WebKit below as the length of the stream.
  if (file && stat(file->c_str(), &st) == 0) {
    GFile* handle = g_file_new_for_path(file->c_str());
    stream = g_file_read(handle, nullptr, nullptr);
    g_object_unref(handle);
  }
  // An unmapped host, a refused path and a file that cannot be opened all end in the same error.
  // The request has to be finished on this path too, or the page would go on waiting for it.
  if (stream == nullptr) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // A stream exists only if a file was found, so file holds a value here.
  webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(stream), st.st_size, MimeTypeOf(*file));
  g_object_unref(stream);
}

// Serves the text that OnLoadFailed stored in the requesting view; without a WebViewImpl the page
// is empty.
void OnErrorPageRequest(WebKitURISchemeRequest* request, gpointer) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto* web = view != nullptr ? static_cast<WebViewImpl*>(g_object_get_data(G_OBJECT(view), kObjectKey)) : nullptr;
  const std::string html = web != nullptr ? web->error_html() : std::string();
  // The stream is read after this function has returned, so it gets a copy of its own, which it
  // frees with g_free.
  GInputStream* stream = g_memory_input_stream_new_from_data(g_strdup(html.c_str()), static_cast<gssize>(html.size()), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(html.size()), "text/html");
  g_object_unref(stream);
}

// Takes over the context reference from MakeEnvironment and releases it in the destructor. All
// views created here share this context and with it the data and cache folders.
class EnvironmentImpl final : public ComObject<ICoreWebView2Environment> {
 public:
  EnvironmentImpl(std::string folder, WebKitWebContext* context) : folder_(std::move(folder)), context_(context) {}

  // The result, good or bad, reaches the handler from a posted task; S_OK here means just that the
  // task is on its way. The injected fault is asked for now and carried along, while the window is
  // checked when the task runs, because it may be destroyed in between.
  HRESULT CreateCoreWebView2Controller(DuiLib::HWND parent,
                                       ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (handler == nullptr) return E_POINTER;
    const HRESULT fault = Fault("CreateController");
    ComPtr<EnvironmentImpl> keep(this);
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
    DuiLib::PostTask([keep, done, parent, fault] {
      HRESULT hr = fault;
      if (SUCCEEDED(hr) && !DuiLib::IsWindow(parent)) hr = kErrorInvalidWindow;
      if (FAILED(hr)) {
        done->Invoke(hr, nullptr);
        return;
      }
      const ComPtr<WebViewImpl> web = Make<WebViewImpl>(keep->context_);
      // The task's pointers are released when it ends. A handler that wants the controller has to
      // take its own reference during Invoke, otherwise the controller is destroyed and closes
      // itself.
      const ComPtr<ControllerImpl> controller = Make<ControllerImpl>(parent, web);
      done->Invoke(S_OK, controller.Get());
    });
    return S_OK;
  }
  HRESULT get_UserDataFolder(std::string* folder) override {
    if (folder == nullptr) return E_POINTER;
    *folder = folder_;
    return S_OK;
  }

 private:
  ~EnvironmentImpl() override { g_object_unref(context_); }
  std::string folder_;
  WebKitWebContext* context_;
};

// The view is a GTK widget, so another window backend is refused before anything is created on
// disk. out is set on success only.
HRESULT MakeEnvironment(const std::string& folder, ComPtr<ICoreWebView2Environment>* out) {
  if (DuiLib::GetBackend() != DuiLib::Backend::kGtk) return kErrorEngineMissing;
  // New folders are open to the current user alone. An existing folder counts as success and keeps
  // its mode, which is why write access is tested separately.
  if (folder.empty() || g_mkdir_with_parents(folder.c_str(), 0700) != 0 || access(folder.c_str(), W_OK) != 0) {
    return kErrorDataFolder;
  }
  const std::string data = folder + "/data";
  const std::string cache = folder + "/cache";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  // The context holds its own reference to the manager.
  g_object_unref(manager);
  webkit_web_context_register_uri_scheme(context, kVirtualScheme, OnSchemeRequest, nullptr, nullptr);
  // The constant ends in a colon so that it can serve as an address prefix; registration needs the
  // bare name, "webview2-error".
  const std::string error_scheme(kErrorScheme, std::strlen(kErrorScheme) - 1);
  webkit_web_context_register_uri_scheme(context, error_scheme.c_str(), OnErrorPageRequest, nullptr, nullptr);
  // Lets an https page include content from mapped hosts without it counting as mixed content.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        kVirtualScheme);
  // Attach takes over the first reference of the new object, so none is added.
  out->Attach(new EnvironmentImpl(folder, context));
  return S_OK;
}

}  // namespace
}  // namespace detail
}  // namespace webview2

// Reports through the handler from a posted task. When an error is returned directly, for a null
// handler or a given browser folder, the handler is not called. The options are not read.
HRESULT CreateCoreWebView2EnvironmentWithOptions(const char* browser_folder, const char* user_data_folder,
                                                 ICoreWebView2EnvironmentOptions*,
                                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  using namespace webview2::detail;
  if (handler == nullptr) return E_POINTER;
  if (browser_folder != nullptr && *browser_folder != '\0') return E_INVALIDARG;
  const HRESULT fault = Fault("CreateEnvironment");
  // Copied because the caller's string may be gone when the task runs. Null becomes an empty name,
  // which MakeEnvironment answers with kErrorDataFolder.
  const std::string folder = user_data_folder != nullptr ? user_data_folder : "";
  ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(handler);
  DuiLib::PostTask([done, folder, fault] {
    ComPtr<ICoreWebView2Environment> environment;
    const HRESULT hr = FAILED(fault) ? fault : MakeEnvironment(folder, &environment);
    // The local pointer lets go right after this, so the handler has to take a reference to keep
    // the environment.
    done->Invoke(hr, SUCCEEDED(hr) ? environment.Get() : nullptr);
  });
  return S_OK;
}
