// Real windows on an X display (run through xvfb_run.sh): the window is drawn, native
// widgets sit at their control's rectangle, and posts from threads wake the loop.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <thread>

#include "test_window.h"

using namespace DuiLib;
using duilib_test::TestWnd;

namespace {

const char* kDemoSkin = R"(<Window size="480,300" caption="0,0,0,40">
  <Font id="0" name="Noto Sans CJK SC" size="14"/>
  <Font id="1" name="Noto Sans CJK SC" size="18" bold="true"/>
  <VerticalLayout bkcolor="#FFF5F7FA">
    <HorizontalLayout height="40" bkcolor="#FF3A6DF4" inset="12,0,6,0">
      <Label text="NorvaneQuorviaDaxo" font="1" textcolor="#FFFFFFFF"/>
      <Button name="minbtn" width="36" text="—" textcolor="#FFFFFFFF" hotbkcolor="#FF5A85F6"/>
      <Button name="closebtn" width="36" text="×" textcolor="#FFFFFFFF" hotbkcolor="#FFE81123"/>
    </HorizontalLayout>
    <VerticalLayout inset="20,16,20,16" childpadding="10">
      <Label name="state_text" height="28" font="1" text="摄像头已连接" textcolor="#FF3A6DF4"/>
      <HorizontalLayout height="32" childpadding="8">
        <Option name="people_btn" group="mode" width="90" text="人像模式" selected="true"
                bkcolor="#FFFFFFFF" selectedbkcolor="#FFD6E2FD" bordercolor="#FFC6C6C6"
                bordersize="1" align="center"/>
        <Option name="group_btn" group="mode" width="90" text="全景模式" bkcolor="#FFFFFFFF"
                selectedbkcolor="#FFD6E2FD" bordercolor="#FFC6C6C6" bordersize="1"
                align="center"/>
        <Combo name="device_combo" width="200" bkcolor="#FFFFFFFF" bordercolor="#FFC6C6C6"
               bordersize="1" textpadding="8,0,8,0">
          <ListLabelElement text="无" userdata="无"/>
        </Combo>
      </HorizontalLayout>
      <Text height="44" font="0" textcolor="#FF505050"
            text="当前模式下，参会人员将分别取景呈现，表情更清晰。连接摄像头后，您将可以使用更多智能人像画面。"/>
      <HorizontalLayout height="60" childpadding="10">
        <NativeHost name="video" width="120"/>
        <Progress name="progressbar" width="200" height="12" padding="0,24,0,0" value="60"
                  bkcolor="#FFE0E0E0" forecolor="#FF3A6DF4"/>
      </HorizontalLayout>
    </VerticalLayout>
  </VerticalLayout>
</Window>)";

gboolean PaintRed(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_paint(cr);
  return TRUE;
}

// Runs the real loop for about ms milliseconds of wall time.
void RunFor(UINT ms) {
  TestWnd ticker(R"(<Window size="10,10"><VerticalLayout/></Window>)", "Ticker");
  HWND h = ticker.Open();
  ticker.on_message = [h](UINT msg, WPARAM, LPARAM) {
    if (msg == WM_TIMER) {
      KillTimer(h, 1);
      PostQuitMessage(0);
      return true;
    }
    return false;
  };
  SetTimer(h, 1, ms);
  CPaintManagerUI::MessageLoop();
}

class GtkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InitToolkit(Backend::kGtk) || GetBackend() != Backend::kGtk) {
      GTEST_SKIP() << "no X display";
    }
  }
};

TEST_F(GtkTest, DemoWindowIsDrawnWithItsNativeChild) {
  TestWnd wnd(kDemoSkin, "DemoWnd");
  HWND hwnd = wnd.Open();
  ASSERT_NE(hwnd, nullptr);
  wnd.SetWindowTitle("NorvaneQuorviaDaxo");
  GtkWidget* red = gtk_drawing_area_new();
  g_signal_connect(red, "draw", G_CALLBACK(PaintRed), nullptr);
  auto* host = wnd.Find<CNativeHostUI>("video");
  host->AttachWidget(red);
  wnd.CenterWindow();
  ShowWindow(hwnd, SW_SHOW);
  RunFor(400);

  auto* area = static_cast<GtkWidget*>(GetWindowWidget(hwnd));
  ASSERT_NE(area, nullptr);
  GdkWindow* gdk = gtk_widget_get_window(area);
  ASSERT_NE(gdk, nullptr);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk, 0, 0, 480, 300);
  ASSERT_NE(shot, nullptr);
  std::string path = DuiLib::testing::ArtifactDir() + "duilib_gtk_demo.png";
  EXPECT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr));

  int stride = gdk_pixbuf_get_rowstride(shot);
  int channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* px = gdk_pixbuf_read_pixels(shot);
  auto rgb = [&](long x, long y) {
    const guchar* p = px + y * stride + x * channels;
    return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
  };
  EXPECT_EQ(rgb(200, 5), 0x3A6DF4u);  // caption bar
  RECT video = host->GetPos();
  EXPECT_EQ(rgb((video.left + video.right) / 2, (video.top + video.bottom) / 2), 0xFF0000u);
  // The Chinese state text left ink in its row.
  RECT state = wnd.pm().FindControl("state_text")->GetPos();
  int ink = 0;
  for (long y = state.top; y < state.bottom; ++y) {
    for (long x = state.left; x < state.left + 6 * 18; ++x) ink += rgb(x, y) != 0xF5F7FAu;
  }
  EXPECT_GT(ink, 200);
  g_object_unref(shot);

  // Hiding the host control hides the native widget.
  host->SetVisible(false);
  EXPECT_FALSE(gtk_widget_get_visible(red));
  DestroyWindow(hwnd);
}

TEST_F(GtkTest, PostsFromOtherThreadsWakeTheLoop) {
  TestWnd wnd(R"(<Window size="50,50"><VerticalLayout/></Window>)");
  HWND hwnd = wnd.Open();
  int got = 0;
  wnd.on_message = [&](UINT msg, WPARAM, LPARAM) {
    if (msg == WM_USER + 7 && ++got == 3) PostQuitMessage(9);
    return msg == WM_USER + 7;
  };
  std::thread poster([hwnd] {
    for (int i = 0; i < 3; ++i) PostMessage(hwnd, WM_USER + 7);
  });
  EXPECT_EQ(CPaintManagerUI::MessageLoop(), 9);
  poster.join();
  EXPECT_EQ(got, 3);
  DestroyWindow(hwnd);
}

TEST_F(GtkTest, TrayIsAbsentWithoutAHost) {
  TestWnd wnd(R"(<Window size="50,50"><VerticalLayout/></Window>)");
  HWND hwnd = wnd.Open();
  CTrayIcon tray;
  tray.CreateTrayIcon(hwnd, "logo.png", "NorvaneQuorviaDaxo");
  EXPECT_TRUE(tray.IsCreated());
  EXPECT_FALSE(tray.IsShown());  // Xvfb has no tray host
  DestroyWindow(hwnd);
}

}  // namespace
