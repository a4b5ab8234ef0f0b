// The agreement and licence dialogs on a real display (run through xvfb_run.sh): their web
// views load the local pages through the virtual host, and the screen shows them. The
// screenshots land in build/bin/artifacts/desktop/.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "AboutWnd.h"
#include "AgreeWnd.h"
#include "Browsel/Webview2UI.h"
#include "LicenseWnd.h"
#include "common/app_dir.h"
#include "duilib/testing/harness.h"
#include "platform/os/os.h"
#include "platform/testing/temp_dir.h"
#include "webview2/testing/gtk_loop.h"

using namespace DuiLib;
using webview2_testing::RunUntil;

namespace {

constexpr int kLoadMs = 60000;

// Runs a script in the web view until it answers; the answer as JSON, or "" when none came in
// time. The handler owns its slot: an answer that comes after the wait lands there, not in a
// returned frame.
std::string Evaluate(CWebview2UI* web, const char* script) {
  auto answer = std::make_shared<std::string>();
  web->ExecuteScript(script, webview2::Callback<ICoreWebView2ExecuteScriptCompletedHandler>(
                                 [answer](HRESULT, const std::string& json) {
                                   *answer = json;
                                   return S_OK;
                                 })
                                 .Get());
  RunUntil([&] { return !answer->empty(); }, 10000);
  return *answer;
}

// What a screenshot shows inside rc: dark pixels (text) and light ones (the page). A window
// not yet painted is black, or shows what lay behind it: dark without a light page.
struct Ink {
  long dark = 0, light = 0, total = 0;
  bool IsPage() const { return dark >= 500 && light * 100 >= total * 80; }
};

Ink PageInk(const std::string& png, const RECT& rc) {
  Ink ink;
  GdkPixbuf* shot = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  if (shot == nullptr) return ink;
  const int channels = gdk_pixbuf_get_n_channels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  for (long y = std::max(rc.top, 0L); y < std::min<long>(rc.bottom, gdk_pixbuf_get_height(shot)); ++y) {
    for (long x = std::max(rc.left, 0L); x < std::min<long>(rc.right, gdk_pixbuf_get_width(shot)); ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      ink.dark += p[0] < 128 && p[1] < 128 && p[2] < 128;
      ink.light += p[0] > 230 && p[1] > 230 && p[2] > 230;
      ++ink.total;
    }
  }
  g_object_unref(shot);
  return ink;
}

class DialogScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InitToolkit(Backend::kGtk) || GetBackend() != Backend::kGtk) GTEST_SKIP() << "no X display";
    setenv("XDG_DATA_HOME", dir_.File("data").c_str(), 1);
    setenv("VANTRA_REGISTRY_ROOT", dir_.File("registry").c_str(), 1);
    CPaintManagerUI::SetInstancePath(GetAppDirectory());
    CPaintManagerUI::SetResourcePath(GetAppDirectory() + "skin/res");
    ASSERT_TRUE(CPaintManagerUI::LoadPlugin("libBrowsel.so"));
    about_ = new CAboutWnd();
    about_->Create(nullptr, "latest", WS_POPUP | WS_VISIBLE, WS_EX_TOOLWINDOW);
    about_->CenterWindow();
  }
  void TearDown() override {
    if (about_ != nullptr && IsWindow(about_->GetHWND())) DestroyWindow(about_->GetHWND());
    delete about_;
    unsetenv("XDG_DATA_HOME");
    unsetenv("VANTRA_REGISTRY_ROOT");
  }

  // Opens the dialog over the about dialog, waits for its page, and takes screenshots until
  // the page's text is on the screen. Returns the web view's screen rectangle.
  void ShowAndShoot(WindowImplBase* dialog, const char* name, const char* title, const std::string& png) {
    dialog->Create(about_->GetHWND(), name, WS_POPUP | WS_VISIBLE, WS_EX_TOOLWINDOW);
    dialog->CenterWindow();
    auto* web = static_cast<CWebview2UI*>(dialog->GetPaintManager().FindControl("webview"));
    ASSERT_NE(web, nullptr);
    // A loaded machine may take long to start the browser and load the page.
    ASSERT_TRUE(RunUntil([&] { return web->GetWebView2() != nullptr || !web->GetStartError().empty(); }, kLoadMs));
    ASSERT_EQ(web->GetStartError(), "");
    ASSERT_TRUE(RunUntil([&] { return Evaluate(web, "document.readyState + '|' + document.title") ==
                                      std::string("\"complete|") + title + "\""; }, kLoadMs));
    std::string source;
    web->GetWebView2()->get_Source(&source);
    EXPECT_EQ(source.rfind("https://vantra.invalid/", 0), 0u) << source;

    RECT window;
    GetWindowRect(dialog->GetHWND(), &window);
    const RECT& pos = web->GetPos();
    const RECT on_screen{window.left + pos.left, window.top + pos.top, window.left + pos.right, window.top + pos.bottom};
    // Painting follows the load; the page's text on its light background is the sign it is done.
    Ink ink;
    for (int i = 0; i < 50 && !ink.IsPage(); ++i) {
      RunUntil([] { return false; }, 100);
      const vantra::os::CapturedRun shot =
          vantra::os::RunHidden({"/usr/bin/import", "-window", "root", png}, 10000, 1 << 16);
      ASSERT_TRUE(shot.started && shot.exit_status == 0) << shot.output;
      ink = PageInk(png, on_screen);
    }
    EXPECT_TRUE(ink.IsPage()) << "no page on the screen in " << png << ": " << ink.dark << " dark and "
                              << ink.light << " light of " << ink.total << " pixels";
  }

  TempDir dir_;
  CAboutWnd* about_ = nullptr;
};

TEST_F(DialogScreenTest, AgreementPageIsShown) {
  auto* agree = new CAgreeWnd();
  ShowAndShoot(agree, "agreement", "用户协议", DuiLib::testing::ArtifactDir() + "/agreement_dialog.png");
  DestroyWindow(agree->GetHWND());
  delete agree;
}

TEST_F(DialogScreenTest, LicencePageIsShownWithTheConsentBox) {
  auto* license = new CLicenseWnd();
  ShowAndShoot(license, "license", "用户体验改进计划", DuiLib::testing::ArtifactDir() + "/license_dialog.png");
  DestroyWindow(license->GetHWND());
  delete license;
}

}  // namespace
