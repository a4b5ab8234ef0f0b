// The control with a real browser on a display (run through xvfb_run.sh).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Browsel/CheckFailure.h"
#include "Browsel/Webview2UI.h"
#include "platform/testing/temp_dir.h"
#include "webview2/testing/gtk_loop.h"

using namespace DuiLib;
using webview2_testing::RunUntil;
using webview2_testing::XmlWnd;

namespace {

// The attributes are pasted into the element as they are, so they must already be valid XML. The
// name "web" is the one Open looks up.
std::string Skin(const std::string& attributes) {
  return R"(<Window size="320,240"><VerticalLayout bkcolor="#FFFFFFFF"><WebView2 name="web" )" + attributes +
         "/></VerticalLayout></Window>";
}

// A copy of what a notification carried, taken while it runs, because the arguments belong to the
// browser and are not kept.
struct Seen {
  std::string type;
  std::string uri;  // NavigationStarting: the address; WebMessageReceived: the JSON
  bool flag = false;  // NavigationStarting: cancelled; completions: success
};

class BrowselTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InitToolkit(Backend::kGtk) || GetBackend() != Backend::kGtk) GTEST_SKIP() << "no X display";
    webview2::SetFaultInjector(nullptr);
    // Set before a control opens, so that the profile folder is made in the temporary directory
    // and not in the user's own data.
    setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    CPaintManagerUI::LoadPlugin("libBrowsel.so");
  }
  void TearDown() override {
    // The window goes while the fixture is still whole, since its notifications write to seen_.
    if (wnd_ && IsWindow(wnd_->GetHWND())) DestroyWindow(wnd_->GetHWND());
    webview2::SetFaultInjector(nullptr);
  }

  // The browser may still be starting when this returns, so tests wait with RunUntil. on_created
  // runs inside "OnWebView2Created", before the first automatic navigation. The returned control
  // belongs to the window.
  CWebview2UI* Open(const std::string& attributes, std::function<void(CWebview2UI*)> on_created = nullptr) {
    wnd_ = std::make_unique<XmlWnd>(Skin(attributes));
    wnd_->on_notify = [this, on_created](TNotifyUI& msg) {
      Seen seen{msg.sType};
      if (msg.sType == "OnWebView2Created") {
        if (on_created) on_created(static_cast<CWebview2UI*>(msg.pSender));
      } else if (msg.sType == "NavigationStarting") {
        auto* args = reinterpret_cast<ICoreWebView2NavigationStartingEventArgs*>(msg.lParam);
        args->get_Uri(&seen.uri);
        // The control has made its https decision before it notifies, so the flag already shows
        // the result.
        args->get_Cancel(&seen.flag);
      } else if (msg.sType == "NavigationCompleted") {
        reinterpret_cast<ICoreWebView2NavigationCompletedEventArgs*>(msg.lParam)->get_IsSuccess(&seen.flag);
      } else if (msg.sType == "WebMessageReceived") {
        reinterpret_cast<ICoreWebView2WebMessageReceivedEventArgs*>(msg.lParam)->get_WebMessageAsJson(&seen.uri);
        EXPECT_EQ(reinterpret_cast<ICoreWebView2*>(msg.wParam), static_cast<CWebview2UI*>(msg.pSender)->GetWebView2());
      } else {
        // Other notifications, frame completions among them, are not recorded and so do not
        // disturb the counts or the order in seen_.
        return;
      }
      seen_.push_back(seen);
    };
    wnd_->Open();
    return static_cast<CWebview2UI*>(wnd_->pm().FindControl("web"));
  }
  int Count(const std::string& type) const {
    int n = 0;
    for (const Seen& s : seen_) n += s.type == type;
    return n;
  }
  // The result points into seen_ and holds only until the next notification is recorded; the tests
  // ask again after each wait.
  const Seen* Last(const std::string& type) const {
    for (auto it = seen_.rbegin(); it != seen_.rend(); ++it) {
      if (it->type == type) return &*it;
    }
    return nullptr;
  }

  // Declared before the window and so destroyed after it: the profile folder outlasts the browser
  // that uses it.
  TempDir dir_;
  std::unique_ptr<XmlWnd> wnd_;
  std::vector<Seen> seen_;
};

// A cancelled navigation is still announced and still completes, with success false. The empty
// homepage becomes about:blank, whose scheme is "about", so even the first navigation is
// cancelled.
TEST_F(BrowselTest, MustHttpsCancelsBlankAndHttpButStillNotifies) {
  CWebview2UI* web = Open("");
  ASSERT_NE(web, nullptr);
  ASSERT_TRUE(RunUntil([&] { return Count("NavigationCompleted") == 1; }));
  ASSERT_GE(seen_.size(), 3u);
  EXPECT_EQ(seen_[0].type, "OnWebView2Created");
  EXPECT_EQ(seen_[1].type, "NavigationStarting");
  EXPECT_EQ(seen_[1].uri, "about:blank") << "an empty homepage is about:blank";
  EXPECT_TRUE(seen_[1].flag);
  EXPECT_FALSE(Last("NavigationCompleted")->flag);
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "browsel_gtk_tests" / "webcache"));

  for (const char* address : {"http://127.0.0.1:9/", "https-evil:x"}) {
    web->Navigate(address);
    // On the second address the count is already 2, so the comparison of the address is what makes
    // the wait meaningful.
    ASSERT_TRUE(RunUntil([&] { return Count("NavigationStarting") >= 2 && Last("NavigationStarting")->uri == address; }));
    EXPECT_TRUE(Last("NavigationStarting")->flag) << address;
  }
  // One completion from the homepage and one from each of the two addresses make three.
  ASSERT_TRUE(RunUntil([&] { return Count("NavigationCompleted") == 3; }));
  EXPECT_FALSE(Last("NavigationCompleted")->flag);
}

TEST_F(BrowselTest, WithoutMustHttpsBlankLoads) {
  Open(R"(mustHttps="false")");
  ASSERT_TRUE(RunUntil([&] { return Count("NavigationCompleted") == 1; }));
  EXPECT_FALSE(Last("NavigationStarting")->flag);
  EXPECT_TRUE(Last("NavigationCompleted")->flag);
}

// The skin turns auto-navigation off and the creation callback turns it on, so the page loads only
// if the control reads its settings after the notification. Names under .invalid do not resolve,
// so the page can come only from the mapped folder.
TEST_F(BrowselTest, HomepageSetOnCreationLoadsFromTheVirtualHostAndTalksBack) {
  std::filesystem::create_directories(dir_.path() / "web");
  TempDir::Write(dir_.File("web/hello.htm"),
                 "<html><body><script>chrome.webview.postMessage({from: 'page'});</script></body></html>");
  const std::string folder = dir_.File("web");
  CWebview2UI* web = Open(R"(autonavi="false" bkcolor="#FF0000FF")", [folder](CWebview2UI* control) {
    control->SetHomepage("https://pages.invalid/hello.htm");
    control->SetAutoNavigate(true);
    control->SetVirtualHostNameToFolderMapping("pages.invalid", folder.c_str());
  });
  ASSERT_TRUE(RunUntil([&] { return Count("WebMessageReceived") == 1 && Count("NavigationCompleted") == 1; }));
  EXPECT_EQ(Last("NavigationStarting")->uri, "https://pages.invalid/hello.htm");
  EXPECT_FALSE(Last("NavigationStarting")->flag);
  EXPECT_TRUE(Last("NavigationCompleted")->flag);
  // The page posted an object with single quotes and a space; it arrives as compact JSON text.
  EXPECT_EQ(Last("WebMessageReceived")->uri, R"({"from":"page"})");

  // The toolkit's 0xAARRGGBB blue is blue in the browser.
  ComPtr<ICoreWebView2Controller2> controller2;
  ASSERT_EQ(ComPtr<ICoreWebView2Controller>(web->GetWebView2Controller()).As(&controller2), S_OK);
  COREWEBVIEW2_COLOR color;
  controller2->get_DefaultBackgroundColor(&color);
  EXPECT_EQ(color.A, 255);
  EXPECT_EQ(color.R, 0);
  EXPECT_EQ(color.G, 0);
  EXPECT_EQ(color.B, 255);
  // The browser follows the control.
  RECT bounds;
  web->GetWebView2Controller()->get_Bounds(&bounds);
  EXPECT_EQ(bounds, web->GetPos());
  // Starts as true, so the false expected below has to come from the browser.
  bool visible = true;
  web->SetVisible(false);
  web->GetWebView2Controller()->get_IsVisible(&visible);
  EXPECT_FALSE(visible);
  web->SetVisible(true);
  web->GetWebView2Controller()->get_IsVisible(&visible);
  EXPECT_TRUE(visible);
  // Hidden on its own while its parent is hidden: showing the parent keeps it hidden.
  web->SetInternVisible(false);
  web->GetWebView2Controller()->get_IsVisible(&visible);
  EXPECT_FALSE(visible);
  // Two separate flags are at work: the control's own is now off, so lifting the parent's must not
  // bring the browser back.
  web->SetVisible(false);
  web->SetInternVisible(true);
  web->GetWebView2Controller()->get_IsVisible(&visible);
  EXPECT_FALSE(visible);
}

TEST_F(BrowselTest, BrowserThatCannotStartLeavesTheProgramRunning) {
  // Armed before Open, because the environment is requested as soon as the control joins the
  // window.
  webview2::SetFaultInjector([](std::string_view call) { return call == "CreateEnvironment" ? E_ACCESSDENIED : S_OK; });
  CWebview2UI* web = Open("");
  ASSERT_TRUE(RunUntil([&] { return !web->GetStartError().empty(); }));
  // 0x80070005 is E_ACCESSDENIED, the code injected above, now part of the text the control shows.
  EXPECT_NE(web->GetText().find("0x80070005"), std::string::npos);
  EXPECT_EQ(Count("OnWebView2Created"), 0);
}

// Stands in for the modal dialog, which would wait for a click, and marks its line with "box:" so
// that the death test can tell it from the plain report.
void PrintBox(const char* text) { fprintf(stderr, "box: %s\n", text); }

TEST_F(BrowselTest, RefusedSettingShowsTheFailureAndEndsTheProcess) {
  // The toolkit may have threads running, so the child process runs the test afresh instead of
  // continuing from a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child opens its own window and arms the fault only when the browser is up, so it strikes
  // the setter's call. Scripts are enabled by default, which makes false a real change that
  // reaches the browser. The expected text carries site 249 and E_FAIL, 0x80004005.
  EXPECT_DEATH(
      {
        browsel::SetFailureBox(&PrintBox);
        CWebview2UI* web = Open("");
        RunUntil([&] { return web->GetWebView2() != nullptr; });
        webview2::SetFaultInjector(
            [](std::string_view call) { return call == "put_IsScriptEnabled" ? E_FAIL : S_OK; });
        web->SetIsScriptEnabled(false);
      },
      "box: Failure at \"Webview2UI\"\\(249\\): 0x80004005");
}

}  // namespace
