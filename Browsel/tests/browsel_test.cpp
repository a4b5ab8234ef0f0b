// The control without a display: the plug-in entry, skin attributes, the https check, the
// failure text, the profile folder and a browser that cannot start.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "Browsel/CheckFailure.h"
#include "Browsel/Webview2UI.h"
#include "duilib/testing/harness.h"
#include "platform/testing/temp_dir.h"

using namespace DuiLib;

namespace {

// GetSkinFile hands back the skin's XML itself rather than a file name, and pm() opens the
// protected manager so that tests can find controls by name.
class SkinWnd : public WindowImplBase {
 public:
  explicit SkinWnd(std::string skin) : skin_(std::move(skin)) {}
  CPaintManagerUI& pm() { return m_pm; }

 protected:
  CDuiString GetSkinFile() override { return skin_; }
  const char* GetWindowClassName() const override { return "SkinWnd"; }

 private:
  std::string skin_;
};

TEST(Browsel, CreateControlTakesWebView2InAnyCase) {
  for (const char* name : {"WebView2", "webview2", "WEBVIEW2", "wEbViEw2"}) {
    std::unique_ptr<CControlUI> control(CreateControl(name));
    ASSERT_NE(control, nullptr) << name;
    EXPECT_STREQ(control->GetClass(), "Webview2UI");
    // The pointer comes back as void*, so this also checks that the control and its CControlUI
    // base share one address.
    EXPECT_EQ(control->GetInterface("WEBVIEW2"), control.get());
    EXPECT_EQ(control->GetInterface("NativeHost"), nullptr);
  }
  // Near misses: the whole name must match, so one letter more, a shorter name or a leading space
  // gives null.
  for (const char* name : {"WebView", "WebView22", "Label", "", " WebView2"}) {
    EXPECT_EQ(CreateControl(name), nullptr) << name;
  }
  EXPECT_EQ(CreateControl(nullptr), nullptr);
}

TEST(Browsel, HttpsCheckReadsTheScheme) {
  // Only the scheme is judged, so "https:x" passes although it names no host.
  for (const char* yes : {"https://a.invalid/", "HTTPS://a.invalid/x", "https:x"}) EXPECT_TRUE(IsHttpsAddress(yes)) << yes;
  for (const char* no : {"about:blank", "http://a.invalid/", "https-evil:x", "httpsx://a.invalid/", "https",
                         "http", "", ":https", "1https:x", "file:///https://a"}) {
    EXPECT_FALSE(IsHttpsAddress(no)) << no;
  }
}

TEST(Browsel, FailureTextNamesSiteAndCode) {
  EXPECT_EQ(browsel::FailureText("Webview2UI", 249, E_FAIL), "Failure at \"Webview2UI\"(249): 0x80004005");
  EXPECT_EQ(browsel::FailureText("Webview2UI", 61, E_ACCESSDENIED), "Failure at \"Webview2UI\"(61): 0x80070005");
}

TEST(Browsel, SkinAttributesAnyCaseAndNoEngineLeavesAnErrorShown) {
  DuiLib::testing::HeadlessScope scope;
  TempDir dir;
  // The environment is shared by the whole process, so the old value is put back at the end; a
  // variable that was not set is unset again rather than left empty.
  const char* old = getenv("XDG_DATA_HOME");
  const std::string saved = old != nullptr ? old : "";
  setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  // Must come before the window is created, since the skin's WebView2 elements become controls
  // only once the plug-in is loaded.
  ASSERT_TRUE(CPaintManagerUI::LoadPlugin("libBrowsel.so"));
  // Each option given to "web" is the opposite of its default, so an attribute that was not
  // recognised would show up below. For webmessageenabled the value "no" has to turn a default of
  // true into false.
  SkinWnd wnd(R"(<Window size="300,200"><VerticalLayout>
      <webVIEW2 name="web" HomePage="https://x.invalid/a.htm" AUTONAVI="false" mustHttps="FALSE"
                ScriptEnable="false" webmessageenabled="no" ContextMenusEnabled="True" zoomControlEnabled="TRUE"/>
      <WebView2 name="plain"/></VerticalLayout></Window>)");
  wnd.Create(nullptr, "test", WS_POPUP | WS_VISIBLE, 0);
  auto* web = static_cast<CWebview2UI*>(wnd.pm().FindControl("web"));
  ASSERT_NE(web, nullptr);
  EXPECT_EQ(web->GetHomepage(), "https://x.invalid/a.htm");
  EXPECT_FALSE(web->IsAutoNavigate());
  EXPECT_FALSE(web->IsMustHttps());
  EXPECT_FALSE(web->IsScriptEnabled());
  EXPECT_FALSE(web->IsWebMessageEnabled()) << "only \"true\" is true";
  EXPECT_TRUE(web->IsContextMenusEnabled());
  EXPECT_TRUE(web->IsZoomControlEnabled());
  // The second control has no options of its own: it shows the defaults and that the first one's
  // settings stay with it.
  auto* plain = static_cast<CWebview2UI*>(wnd.pm().FindControl("plain"));
  ASSERT_NE(plain, nullptr);
  EXPECT_TRUE(plain->IsAutoNavigate());
  EXPECT_TRUE(plain->IsMustHttps());
  EXPECT_TRUE(plain->IsScriptEnabled());
  EXPECT_FALSE(plain->IsContextMenusEnabled());

  // The profile folder is made when the control joins the window.
  const std::string folder = (dir.path() / "browsel_tests" / "webcache").string();
  EXPECT_EQ(web->GetUserDataFolder(), folder);
  EXPECT_TRUE(std::filesystem::is_directory(folder));

  // Without a display there is no engine: the control says so and nothing else happens.
  DuiLib::testing::RunUntilIdle();
  EXPECT_EQ(web->GetWebView2(), nullptr);
  // 0x80070002 is the system's "file not found" code, here reported for the engine.
  EXPECT_NE(web->GetStartError().find("0x80070002"), std::string::npos) << web->GetStartError();
  EXPECT_EQ(web->GetText(), web->GetStartError());
  // Calls that need the browser do nothing.
  web->Navigate("https://x.invalid/");
  // The null host returns before anything is stored. The script call after it is a real change,
  // from false to true, but with no settings object it only updates the field.
  web->SetVirtualHostNameToFolderMapping(nullptr, "/tmp");
  web->SetIsScriptEnabled(true);
  EXPECT_TRUE(DuiLib::testing::Snapshot(wnd.GetHWND(), "webview_no_engine.png"));
  DestroyWindow(wnd.GetHWND());
  if (old != nullptr) setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");
}

}  // namespace
