// The engine on a real display (run through xvfb_run.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/testing/temp_dir.h"
#include "webview2/testing/gtk_loop.h"
#include "webview2/webview2.h"

using namespace DuiLib;
using webview2::Callback;
using webview2_testing::RunUntil;
using webview2_testing::XmlWnd;

namespace {

// The skin's size equals the bounds Start hands the controller, so the web view and its window are
// 400 by 300 alike.
constexpr char kSkin[] = R"(<Window size="400,300"><VerticalLayout bkcolor="#FFFFFFFF"/></Window>)";

// Start must come first in a test, since it fills controller_ and web_. Record then needs web_,
// and has to run before the navigation whose events a test wants to see. Completions arrive while
// the message loop runs, so the tests wait with RunUntil on the sizes of the vectors and only then
// read their entries.
class EngineTest : public ::testing::Test {
 protected:
  // A skip here keeps the test body from running, but TearDown still runs. That is why TearDown
  // checks the controller and the window before it touches them.
  void SetUp() override {
    if (!InitToolkit(Backend::kGtk) || GetBackend() != Backend::kGtk) GTEST_SKIP() << "no X display";
    // The injector is set through a free function and not tied to the fixture, so it is cleared
    // before and after a test. Otherwise a fault set by one test could fail the next one.
    webview2::SetFaultInjector(nullptr);
    wnd_.Open();
  }
  // The order matters: the controller closes while its parent window still exists, then the
  // references go, and the window is destroyed last.
  void TearDown() override {
    webview2::SetFaultInjector(nullptr);
    // A test may have closed the controller itself, as SettingsAndControllerState does, so Close
    // has to accept a second call.
    if (controller_) controller_->Close();
    web_.Reset();
    controller_.Reset();
    if (IsWindow(wnd_.GetHWND())) DestroyWindow(wnd_.GetHWND());
  }

  // Environment and controller in the window; false when either failed.
  HRESULT Start(const std::string& folder) {
    // E_PENDING stands for "the handler has not run yet", which lets the wait tell silence from a
    // reported result. If the wait gives up, E_PENDING is returned, and a test that expects S_OK
    // fails on it.
    HRESULT result = E_PENDING;
    ComPtr<ICoreWebView2Environment> env;
    const HRESULT hr = CreateCoreWebView2EnvironmentWithOptions(
        nullptr, folder.c_str(), nullptr,
        Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            [&](HRESULT r, ICoreWebView2Environment* e) {
              result = r;
              // The ComPtr holds the environment after the handler returns, because the controller
              // is requested from it further down.
              env = e;
              return S_OK;
            })
            .Get());
    if (FAILED(hr)) return hr;
    EXPECT_EQ(result, E_PENDING) << "completion never runs inside the call";
    if (!RunUntil([&] { return result != E_PENDING; }) || FAILED(result)) return result;
    // Without this reset the second wait would see the S_OK of the first step, end at once and go
    // on with no controller.
    result = E_PENDING;
    // The call's own return value is not looked at. A failure is expected through the handler,
    // where the wait below picks it up.
    env->CreateCoreWebView2Controller(
        wnd_.GetHWND(), Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                            [&](HRESULT r, ICoreWebView2Controller* c) {
                              result = r;
                              controller_ = c;
                              return S_OK;
                            })
                            .Get());
    if (!RunUntil([&] { return result != E_PENDING; }) || FAILED(result)) return result;
    controller_->put_Bounds(RECT{0, 0, 400, 300});
    // Start can run more than once in a test, so the reference web_ may already hold is released
    // before the new one is stored.
    controller_->get_CoreWebView2(web_.ReleaseAndGetAddressOf());
    return S_OK;
  }

  // The handlers capture this and append to the fixture's vectors, so the tests can compare whole
  // sequences of events.
  void Record() {
    // Each add call overwrites the same token. That is enough because no handler is removed again.
    EventRegistrationToken token;
    web_->add_NavigationStarting(Callback<ICoreWebView2NavigationStartingEventHandler>(
                                     [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                                       std::string uri;
                                       args->get_Uri(&uri);
                                       started_.push_back(uri);
                                       // A test picks cancellation through the address alone:
                                       // "about:blank#cancel" and "about:blank#cancel-me" are both
                                       // stopped here, while "about:blank" goes through.
                                       if (uri.find("cancel") != std::string::npos) args->put_Cancel(true);
                                       return S_OK;
                                     })
                                     .Get(),
                                 &token);
    web_->add_NavigationCompleted(Callback<ICoreWebView2NavigationCompletedEventHandler>(
                                      [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                                        bool ok = false;
                                        COREWEBVIEW2_WEB_ERROR_STATUS status{};
                                        args->get_IsSuccess(&ok);
                                        args->get_WebErrorStatus(&status);
                                        completed_.push_back({ok, status});
                                        return S_OK;
                                      })
                                      .Get(),
                                  &token);
    web_->add_WebMessageReceived(Callback<ICoreWebView2WebMessageReceivedEventHandler>(
                                     [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                                       std::string json, source, text;
                                       args->get_WebMessageAsJson(&json);
                                       args->get_Source(&source);
                                       messages_.push_back(source + " " + json);
                                       // A string message adds a second entry with its bare text.
                                       // Posting an object therefore grows messages_ by one and
                                       // posting 'plain' by two, which is what the expected counts
                                       // in the tests build on.
                                       if (SUCCEEDED(args->TryGetWebMessageAsString(&text))) messages_.push_back(text);
                                       return S_OK;
                                     })
                                     .Get(),
                                 &token);
  }

  XmlWnd wnd_{kSkin};
  // Holds the browser profile and the pages to be served, so tests share neither with each other.
  TempDir dir_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> web_;
  std::vector<std::string> started_;
  // The first value is the success flag and the second the error status, one pair for each
  // completed top-level navigation.
  std::vector<std::pair<bool, COREWEBVIEW2_WEB_ERROR_STATUS>> completed_;
  std::vector<std::string> messages_;
};

// Walks one web view through four navigations: a mapped page, a path outside the mapping, the
// first page again once the mapping is gone, and a blank page. The index into completed_ follows
// that order.
TEST_F(EngineTest, MappedFolderServesPagesThatTalkBack) {
  ASSERT_EQ(Start(dir_.File("profile")), S_OK);
  // The test did not create this folder, so its presence shows that the engine did.
  EXPECT_TRUE(std::filesystem::is_directory(dir_.File("profile")));
  std::filesystem::create_directories(dir_.File("web"));
  TempDir::Write(dir_.File("web/page.htm"),
                 "<html><head><meta charset='utf-8'><title>页面</title></head><body>"
                 "<script>chrome.webview.postMessage({hello: '世界'}); chrome.webview.postMessage('plain');"
                 "</script></body></html>");
  Record();
  ComPtr<ICoreWebView2_3> web3;
  ASSERT_EQ(web_.As(&web3), S_OK);
  // The host is mapped as "App.Invalid" but requested and later cleared as "app.invalid", so the
  // lookup has to ignore case.
  ASSERT_EQ(web3->SetVirtualHostNameToFolderMapping("App.Invalid", dir_.File("web").c_str(),
                                                    COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY_CORS),
            S_OK);
  ASSERT_EQ(web_->Navigate("https://app.invalid/page.htm"), S_OK);
  // Two posts make three entries: one for the object, two for the string.
  ASSERT_TRUE(RunUntil([&] { return completed_.size() == 1 && messages_.size() == 3; }));
  EXPECT_EQ(started_, std::vector<std::string>{"https://app.invalid/page.htm"});
  EXPECT_TRUE(completed_[0].first);
  EXPECT_EQ(messages_[0], "https://app.invalid/page.htm {\"hello\":\"世界\"}");
  // The JSON form of a string keeps its quotes, while the next entry holds the same text without
  // them.
  EXPECT_EQ(messages_[1], "https://app.invalid/page.htm \"plain\"");
  EXPECT_EQ(messages_[2], "plain");
  std::string source;
  web_->get_Source(&source);
  EXPECT_EQ(source, "https://app.invalid/page.htm");

  std::string title;
  web_->ExecuteScript("document.title", Callback<ICoreWebView2ExecuteScriptCompletedHandler>(
                                            [&](HRESULT, const std::string& json) {
                                              title = json;
                                              return S_OK;
                                            })
                                            .Get());
  // The result is JSON, so even an empty title would arrive as a pair of quotes and end this wait.
  ASSERT_TRUE(RunUntil([&] { return !title.empty(); }));
  EXPECT_EQ(title, "\"页面\"");

  // Outside the folder, and after the mapping is gone: the load fails.
  ASSERT_EQ(web_->Navigate("https://app.invalid/../secret.htm"), S_OK);
  ASSERT_TRUE(RunUntil([&] { return completed_.size() == 2; }));
  EXPECT_FALSE(completed_[1].first);
  web3->ClearVirtualHostNameToFolderMapping("app.invalid");
  ASSERT_EQ(web_->Navigate("https://app.invalid/page.htm"), S_OK);
  ASSERT_TRUE(RunUntil([&] { return completed_.size() == 3; }));
  // This address loaded at the start of the test, so what changed in between is the mapping.
  EXPECT_FALSE(completed_[2].first);
  // The engine's error pages are no navigations of their own.
  ASSERT_EQ(web_->Navigate("about:blank"), S_OK);
  ASSERT_TRUE(RunUntil([&] { return completed_.size() == 4; }));
  EXPECT_TRUE(completed_[3].first);
  // Four Navigate calls give four starts. An error page announced as a navigation would push the
  // count to 5 or 6.
  EXPECT_EQ(started_.size(), 4u) << ::testing::PrintToString(started_);
}

TEST_F(EngineTest, DocumentScriptsRunInEveryFrameAndFramesReportTheirLoad) {
  ASSERT_EQ(Start(dir_.File("profile")), S_OK);
  std::filesystem::create_directories(dir_.File("web"));
  TempDir::Write(dir_.File("web/outer.htm"), "<html><body><iframe src='inner.htm'></iframe></body></html>");
  TempDir::Write(dir_.File("web/inner.htm"), "<html><body>inner</body></html>");
  Record();
  // Frame loads are counted apart, because completed_ is meant to grow for the outer page alone.
  int frames = 0;
  EventRegistrationToken token;
  web_->add_FrameNavigationCompleted(Callback<ICoreWebView2NavigationCompletedEventHandler>(
                                         [&](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) {
                                           ++frames;
                                           return S_OK;
                                         })
                                         .Get(),
                                     &token);
  std::string id;
  // Registered before Navigate, so that the script is in place when the outer page and its frame
  // are created.
  web_->AddScriptToExecuteOnDocumentCreated(
      "chrome.webview.postMessage(window.top === window ? 'top' : 'frame');",
      Callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>([&](HRESULT, const std::string& i) {
        id = i;
        return S_OK;
      }).Get());
  ComPtr<ICoreWebView2_3> web3;
  ASSERT_EQ(web_.As(&web3), S_OK);
  web3->SetVirtualHostNameToFolderMapping("app.invalid", dir_.File("web").c_str(),
                                          COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY_CORS);
  web_->Navigate("https://app.invalid/outer.htm");
  // Two documents post one string each, and a string makes two entries, hence four messages.
  ASSERT_TRUE(RunUntil([&] { return completed_.size() == 1 && frames == 1 && messages_.size() == 4; }));
  EXPECT_FALSE(id.empty());
  // Searching the vector keeps the check independent of which document posts first.
  EXPECT_NE(std::find(messages_.begin(), messages_.end(), "https://app.invalid/inner.htm \"frame\""), messages_.end());
  EXPECT_NE(std::find(messages_.begin(), messages_.end(), "https://app.invalid/outer.htm \"top\""), messages_.end());

  // Without web messages the page's posts are dropped.
  ComPtr<ICoreWebView2Settings> settings;
  web_->get_Settings(settings.GetAddressOf());
  settings->put_IsWebMessageEnabled(false);
  web_->Navigate("https://app.invalid/outer.htm");
  // Both loads finish again, so the script has had its chance to post. The count staying at 4 then
  // means the posts were dropped.
  ASSERT_TRUE(RunUntil([&] { return completed_.size() == 2 && frames == 2; }));
  EXPECT_EQ(messages_.size(), 4u);
}

TEST_F(EngineTest, CancelledNavigationsCompleteAsCancelled) {
  ASSERT_EQ(Start(dir_.File("profile")), S_OK);
  Record();
  ASSERT_EQ(web_->Navigate("about:blank#cancel"), S_OK);
  // Nothing runs the loop between Navigate and this check, so it holds only if the handler was
  // called synchronously.
  EXPECT_EQ(started_.size(), 1u) << "NavigationStarting runs inside Navigate";
  ASSERT_TRUE(RunUntil([&] { return completed_.size() == 1; }));
  EXPECT_FALSE(completed_[0].first);
  EXPECT_EQ(completed_[0].second, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
  ASSERT_EQ(web_->Navigate("about:blank"), S_OK);
  ASSERT_TRUE(RunUntil([&] { return completed_.size() == 2; }));
  EXPECT_TRUE(completed_[1].first);
  // A navigation the page starts is announced too.
  ASSERT_EQ(web_->NavigateToString("<script>location.href = 'about:blank#cancel-me';</script>"), S_OK);
  // The four starts are the cancelled address, the blank page, the document from the string and
  // the address its script sets, which is why index 3 is checked next.
  ASSERT_TRUE(RunUntil([&] { return started_.size() == 4; }));
  EXPECT_EQ(started_[3], "about:blank#cancel-me");
  EXPECT_EQ(web_->Navigate("no scheme"), E_INVALIDARG);
}

TEST_F(EngineTest, SettingsAndControllerState) {
  ASSERT_EQ(Start(dir_.File("profile")), S_OK);
  ComPtr<ICoreWebView2Settings> settings;
  ASSERT_EQ(web_->get_Settings(settings.GetAddressOf()), S_OK);
  ComPtr<ICoreWebView2Settings3> settings3;
  ASSERT_EQ(settings.As(&settings3), S_OK);
  bool on = false;
  settings3->put_AreBrowserAcceleratorKeysEnabled(false);
  settings3->get_AreBrowserAcceleratorKeysEnabled(&on);
  EXPECT_FALSE(on);
  settings->put_IsScriptEnabled(false);
  settings->get_IsScriptEnabled(&on);
  EXPECT_FALSE(on);

  ComPtr<ICoreWebView2Controller4> controller4;
  ASSERT_EQ(controller_.As(&controller4), S_OK);
  // The members go alpha, red, green, blue, so this is opaque blue. The half-transparent 128 on
  // the next line is refused.
  EXPECT_EQ(controller4->put_DefaultBackgroundColor({255, 0, 0, 255}), S_OK);
  EXPECT_EQ(controller4->put_DefaultBackgroundColor({128, 0, 0, 255}), E_INVALIDARG);
  COREWEBVIEW2_COLOR color;
  controller4->get_DefaultBackgroundColor(&color);
  // Blue and red differ on purpose of the check: with the channels in the reverse order, R would
  // read 255.
  EXPECT_EQ(color.B, 255);
  EXPECT_EQ(color.R, 0);
  // The controller and the web view are separate objects, so the controller does not answer for a
  // web view interface.
  ComPtr<ICoreWebView2_3> not_a_controller;
  EXPECT_EQ(controller_.As(&not_a_controller), E_NOINTERFACE);

  // The injector is asked by call name. S_OK lets a call proceed, so just this one setter fails
  // and its neighbour still works.
  webview2::SetFaultInjector([](std::string_view call) { return call == "put_IsZoomControlEnabled" ? E_FAIL : S_OK; });
  EXPECT_EQ(settings->put_IsZoomControlEnabled(false), E_FAIL);
  EXPECT_EQ(settings->put_IsStatusBarEnabled(false), S_OK);

  controller_->Close();
  // The settings reference was taken before Close and is still held, yet its calls now report
  // E_UNEXPECTED.
  EXPECT_EQ(settings->put_IsStatusBarEnabled(true), E_UNEXPECTED);
  EXPECT_EQ(web_->Navigate("about:blank"), E_UNEXPECTED);
}

TEST_F(EngineTest, EnvironmentFailuresReachTheHandler) {
  TempDir::Write(dir_.File("file"), "x");
  // "file" is a regular file, so no folder can be created beneath it.
  EXPECT_EQ(Start(dir_.File("file") + "/profile"), kErrorDataFolder);
  EXPECT_EQ(Start(""), kErrorDataFolder);
  // The environment is created normally here, and the fault hits the second step of Start, whose
  // handler delivers E_ACCESSDENIED.
  webview2::SetFaultInjector([](std::string_view call) { return call == "CreateController" ? E_ACCESSDENIED : S_OK; });
  EXPECT_EQ(Start(dir_.File("profile")), E_ACCESSDENIED);
  EXPECT_EQ(CreateCoreWebView2EnvironmentWithOptions(nullptr, "x", nullptr, nullptr), E_POINTER);
}

}  // namespace
