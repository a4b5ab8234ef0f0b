// Real windows on an X display (run through xvfb_run.sh): the window is drawn, native
// widgets sit at their control's rectangle, and posts from threads wake the loop.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "test_window.h"

using namespace DuiLib;
using duilib_test::TestWnd;

namespace {

// The tests depend on this skin's names, sizes and colours: the caption fill, the page fill behind
// state_text, the place of device_combo and the NativeHost called video.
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
  // TRUE stops further draw handling, so the plain red stays as painted.
  return TRUE;
}

// Runs the real loop for about ms milliseconds of wall time.
void RunFor(UINT ms) {
  // This window is there to own the timer that ends the loop.
  TestWnd ticker(R"(<Window size="10,10"><VerticalLayout/></Window>)", "Ticker");
  HWND h = ticker.Open();
  ticker.on_message = [h](UINT msg, WPARAM, LPARAM) {
    if (msg == WM_TIMER) {
      // A window timer repeats until it is killed, so it is stopped at its first tick.
      KillTimer(h, 1);
      PostQuitMessage(0);
      return true;
    }
    return false;
  };
  SetTimer(h, 1, ms);
  // The same loop serves the windows under test, which is how they get drawn during the wait. A
  // quit posted by any of them would end the wait early.
  CPaintManagerUI::MessageLoop();
}

class GtkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InitToolkit(Backend::kGtk) || GetBackend() != Backend::kGtk) {
      // A skip raised in SetUp keeps the test body from running at all.
      GTEST_SKIP() << "no X display";
    }
  }
};

// Takes one window through drawing, idling, a pixel check, hiding its native child and opening its
// combo. The order matters: the picture must be taken while the red widget is still visible.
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
  // Showing and drawing go through the X server, so the loop gets real time to finish them before
  // anything is measured.
  RunFor(400);

  auto* area = static_cast<GtkWidget*>(GetWindowWidget(hwnd));
  ASSERT_NE(area, nullptr);
  // Once drawn, a window that nothing changes is not drawn again.
  struct Count {
    GtkWidget* area;
    int draws;
  } count{area, 0};
  guint draw_signal = g_signal_lookup("draw", GTK_TYPE_WIDGET);
  // An emission hook sees the signal for every widget in the process, so the callback has to pick
  // out the drawing area itself.
  gulong hook = g_signal_add_emission_hook(
      draw_signal, 0,
      [](GSignalInvocationHint*, guint, const GValue* params, gpointer data) -> gboolean {
        auto* c = static_cast<Count*>(data);
        // The first parameter of an emission is the object that emits it.
        if (g_value_get_object(&params[0]) == c->area) ++c->draws;
        // TRUE keeps the hook installed; FALSE would remove it after one call.
        return TRUE;
      },
      &count, nullptr);
  // Forces a draw first, so that the zero expected later cannot come from a hook that counts
  // nothing.
  gtk_widget_queue_draw(area);
  RunFor(200);
  EXPECT_GE(count.draws, 1);  // the hook sees draws
  count.draws = 0;
  RunFor(300);
  EXPECT_EQ(count.draws, 0);
  // The hook points at a local variable and must be gone before the function ends.
  g_signal_remove_emission_hook(draw_signal, hook);
  GdkWindow* gdk = gtk_widget_get_window(area);
  ASSERT_NE(gdk, nullptr);
  // Reads back what is really on the display, native child included, instead of rendering a second
  // time.
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk, 0, 0, 480, 300);
  ASSERT_NE(shot, nullptr);
  std::string path = DuiLib::testing::ArtifactDir() + "duilib_gtk_demo.png";
  EXPECT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr));

  int stride = gdk_pixbuf_get_rowstride(shot);
  int channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* px = gdk_pixbuf_read_pixels(shot);
  // Returns 0xRRGGBB and drops any alpha. Rows advance by the row stride, which may include
  // padding, and pixels by the channel count, which may be 3 or 4.
  auto rgb = [&](long x, long y) {
    const guchar* p = px + y * stride + x * channels;
    return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
  };
  // The point is near the top of the 40-pixel caption and left of the buttons, which start at 480
  // - 6 - 36 - 36 = 402.
  EXPECT_EQ(rgb(200, 5), 0x3A6DF4u);  // caption bar
  RECT video = host->GetPos();
  // Red at the centre of the control's rectangle shows that the native widget was placed there and
  // painted.
  EXPECT_EQ(rgb((video.left + video.right) / 2, (video.top + video.bottom) / 2), 0xFF0000u);
  // The Chinese state text left ink in its row.
  RECT state = wnd.pm().FindControl("state_text")->GetPos();
  // Counts pixels that differ from the page colour where the text should be: six characters at
  // size 18 make a strip 108 pixels wide.
  int ink = 0;
  for (long y = state.top; y < state.bottom; ++y) {
    for (long x = state.left; x < state.left + 6 * 18; ++x) ink += rgb(x, y) != 0xF5F7FAu;
  }
  // The strip is 28 rows of 108, or 3024 pixels, so 200 asks for real glyphs and not a few stray
  // dots.
  EXPECT_GT(ink, 200);
  g_object_unref(shot);

  // Hiding the host control hides the native widget.
  host->SetVisible(false);
  EXPECT_FALSE(gtk_widget_get_visible(red));

  // The combo's list opens as a window of its own below the combo.
  auto* combo = wnd.Find<CComboUI>("device_combo");
  for (const char* name : {"会议室摄像头 A", "会议室摄像头 B"}) {
    // The item goes to the combo and is not deleted here.
    auto* item = new CListLabelElementUI();
    item->SetText(name);
    combo->Add(item);
  }
  combo->SelectItem(1);
  ASSERT_TRUE(combo->Activate());
  // The list is a window of its own and needs loop time to appear before its position is read.
  RunFor(300);
  HWND drop = FindWindow("ComboWnd", nullptr);
  ASSERT_NE(drop, nullptr);
  RECT frame_rc, drop_rc;
  GetWindowRect(hwnd, &frame_rc);
  GetWindowRect(drop, &drop_rc);
  RECT combo_rc = combo->GetPos();
  // Control positions are relative to the window, so the frame's origin is added. The combo starts
  // at x = 20 + 90 + 8 + 90 + 8 = 216; with the frame at x = 100 the list must start at 316.
  EXPECT_EQ(drop_rc.left, frame_rc.left + combo_rc.left);
  // The combo's bottom edge is at 40 + 16 + 28 + 10 + 32 = 126, so with the frame at y = 50 the
  // list starts at 176.
  EXPECT_EQ(drop_rc.top, frame_rc.top + combo_rc.bottom);
  // Taken from the root window, because the list is a separate window and would be missing from a
  // picture of the main one.
  GdkPixbuf* screen = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), frame_rc.left,
                                                 frame_rc.top, 480, 300);
  ASSERT_NE(screen, nullptr);
  std::string combo_path = DuiLib::testing::ArtifactDir() + "duilib_gtk_combo.png";
  EXPECT_TRUE(gdk_pixbuf_save(screen, combo_path.c_str(), "png", nullptr, nullptr));
  g_object_unref(screen);
  combo->CloseDropDown();
  // Gives the loop time to finish the closing before the list is looked for.
  RunFor(50);
  EXPECT_EQ(FindWindow("ComboWnd", nullptr), nullptr);
  DestroyWindow(hwnd);
}

// The window keeps a reference to a host control's widget while it shows it, and gives it
// back whichever goes first: the window, or the host control letting go of the widget.
TEST_F(GtkTest, ANativeWidgetIsGivenBackWhicheverGoesFirst) {
  for (const bool window_first : {true, false}) {
    SCOPED_TRACE(window_first ? "window destroyed first" : "host lets go first");
    TestWnd wnd(kDemoSkin, "NativeRefWnd");
    HWND hwnd = wnd.Open();
    ASSERT_NE(hwnd, nullptr);
    GtkWidget* widget = gtk_drawing_area_new();
    // Sinking turns the floating reference into an owned one and leaves the count at 1. It also
    // keeps the widget alive, so its count can still be read after the others let go.
    g_object_ref_sink(widget);  // the test's own reference
    auto* host = wnd.Find<CNativeHostUI>("video");
    host->AttachWidget(widget);
    ShowWindow(hwnd, SW_SHOW);
    RunFor(50);
    // The count is compared with itself later rather than with a fixed number, because how many
    // references a shown widget collects is GTK's affair.
    const guint placed = G_OBJECT(widget)->ref_count;
    EXPECT_GT(placed, 1u);
    host->SetPos(host->GetPos());  // placed again: no further reference
    EXPECT_EQ(G_OBJECT(widget)->ref_count, placed);
    if (window_first) {
      DestroyWindow(hwnd);
      // The host control outlives its native window here, so it can still be told to let go.
      host->AttachWidget(nullptr);
    } else {
      host->AttachWidget(nullptr);
      DestroyWindow(hwnd);
    }
    // Exactly the test's own reference is left: more would be a leak, fewer a release too many.
    EXPECT_EQ(G_OBJECT(widget)->ref_count, 1u);
    g_object_unref(widget);
  }
}

TEST_F(GtkTest, AChildReachingOutsideDoesNotGrowItsParent) {
  TestWnd frame(R"(<Window size="200,100"><VerticalLayout bkcolor="#FFFFFFFF"/></Window>)",
                "Frame");
  HWND parent = frame.Open();
  ShowWindow(parent, SW_SHOW);
  TestWnd popup(R"(<Window size="100,100"><VerticalLayout bkcolor="#FF0000FF"/></Window>)",
                "Popup");
  // The rectangle is in the parent's coordinates. In a parent of 200 by 100 it reaches 50 pixels
  // past both the right and the bottom edge.
  popup.Create(parent, "setting", WS_CHILD | WS_VISIBLE, 0, RECT{150, 50, 250, 150});
  RunFor(200);
  auto* area = static_cast<GtkWidget*>(GetWindowWidget(parent));
  GtkWidget* top = gtk_widget_get_toplevel(area);
  int w = 0, h = 0;
  // The top-level window is measured because a container that asked for room for its child would
  // make that window grow.
  gtk_window_get_size(GTK_WINDOW(top), &w, &h);
  EXPECT_EQ(w, 200);
  EXPECT_EQ(h, 100);
  DestroyWindow(parent);
}

TEST_F(GtkTest, PostsFromOtherThreadsWakeTheLoop) {
  TestWnd wnd(R"(<Window size="50,50"><VerticalLayout/></Window>)");
  HWND hwnd = wnd.Open();
  int got = 0;
  wnd.on_message = [&](UINT msg, WPARAM, LPARAM) {
    // The count rises for this message alone, and the third one ends the loop with 9, the value
    // MessageLoop returns below. The handler runs on the loop's thread, so got needs no lock.
    if (msg == WM_USER + 7 && ++got == 3) PostQuitMessage(9);
    return msg == WM_USER + 7;
  };
  // Posts may arrive before the loop starts or while it sleeps, and both must be delivered. If one
  // were lost, the loop would not see its third message and would not end.
  std::thread poster([hwnd] {
    for (int i = 0; i < 3; ++i) PostMessage(hwnd, WM_USER + 7);
  });
  EXPECT_EQ(CPaintManagerUI::MessageLoop(), 9);
  poster.join();
  EXPECT_EQ(got, 3);
  DestroyWindow(hwnd);
}

// A tray host on a private session bus, on its own thread and connection as a real one
// lives in another process: it records the items that register.
class FakeTrayHost {
 public:
  explicit FakeTrayHost(std::string address) : address_(std::move(address)) {
    // Started in the body, not in the initialiser list: the mutex, the condition variable and the
    // flag are declared after thread_ and must exist before Run touches them.
    thread_ = std::thread([this] { Run(); });
    std::unique_lock<std::mutex> lock(mutex_);
    // The constructor returns once the host has set itself up, so a test can create its icon
    // straight away. The predicate covers a notification sent before the wait begins.
    ready_cv_.wait(lock, [this] { return ready_; });
  }
  ~FakeTrayHost() {
    g_main_loop_quit(loop_);
    // The thread uses this object's members, so it has to end before they are destroyed.
    thread_.join();
  }
  std::string Registered() {
    // The string is written on the host's thread and read on the test's.
    std::lock_guard<std::mutex> lock(mutex_);
    return registered_;
  }

 private:
  void Run() {
    GMainContext* context = g_main_context_new();
    // GDBus delivers calls to the context that is the thread's default when the object is
    // registered. Pushing this one keeps them on the host's thread, away from the toolkit's loop.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    // A connection of its own gives the host its own unique name on the bus, separate from the
    // application's.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "</interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
           GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
          const gchar* service = nullptr;
          // "&s" borrows the string from params, so it is copied before the call is answered.
          g_variant_get(params, "(&s)", &service);
          auto* host = static_cast<FakeTrayHost*>(self);
          std::lock_guard<std::mutex> lock(host->mutex_);
          // Stored before the reply goes out, so a caller that has its answer can rely on the
          // record. The form is "service@sender", which the test splits at the '@'.
          host->registered_ = std::string(service) + "@" + sender;
          g_dbus_method_invocation_return_value(inv, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                      this, nullptr, nullptr);
    // The name is requested after the object is registered, so whoever sees the name also finds
    // the object behind it.
    GVariant* owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
        2000, nullptr, nullptr);
    if (owned != nullptr) g_variant_unref(owned);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set after the loop and the object exist, since the waiting constructor hands the host to
      // the test as soon as it sees this.
      ready_ = true;
    }
    ready_cv_.notify_all();
    // Blocks until the destructor asks the loop to quit; the clean-up below then runs on the
    // thread that made these objects.
    g_main_loop_run(loop_);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::string address_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  std::string registered_;
};

TEST_F(GtkTest, TrayIconRegistersWithAHostAndReportsClicks) {
  if (g_find_program_in_path("dbus-daemon") == nullptr) GTEST_SKIP() << "no dbus-daemon";
  GTestDBus* test_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(test_bus);  // sets DBUS_SESSION_BUS_ADDRESS for this process
  {
    // Host, window and icon live in this inner scope, so they are gone before the bus is shut
    // down.
    FakeTrayHost host(g_test_dbus_get_bus_address(test_bus));
    TestWnd wnd(R"(<Window size="50,50"><VerticalLayout/></Window>)");
    HWND hwnd = wnd.Open();
    std::vector<LPARAM> clicks;
    wnd.on_message = [&](UINT msg, WPARAM, LPARAM l) {
      if (msg != UIMSG_TRAYICON) return false;
      clicks.push_back(l);
      // One left and one right click are expected, so the second ends the loop.
      if (clicks.size() == 2) PostQuitMessage(0);
      return true;
    };
    CTrayIcon tray;
    tray.CreateTrayIcon(hwnd, "/usr/share/icons/hicolor/48x48/apps/logo.png", "NorvaneQuorviaDaxo");
    EXPECT_TRUE(tray.IsShown());
    std::string registered = host.Registered();
    // The part before the '@' is the bus name the item registered under, and the calls below are
    // addressed to it.
    std::string item = registered.substr(0, registered.find('@'));
    EXPECT_EQ(item.rfind("org.kde.StatusNotifierItem-", 0), 0u) << registered;

    // The host reads the item's title and clicks it, from its own connection.
    GDBusConnection* peer = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(test_bus),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    std::string title;
    // These calls block until they are answered, and the answers need the main thread's loop, so
    // they are made from another thread. Each gives up after 5000 ms.
    std::thread clicker([&] {
      GVariant* v = g_dbus_connection_call_sync(
          peer, item.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
          g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Title"), G_VARIANT_TYPE("(v)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (v != nullptr) {
        GVariant* inner = nullptr;
        // The reply to Get is a tuple holding a variant, so the string sits one level further in.
        g_variant_get(v, "(v)", &inner);
        title = g_variant_get_string(inner, nullptr);
        g_variant_unref(inner);
        g_variant_unref(v);
      }
      // Each call waits for its reply before the next is made, which fixes the order of the clicks
      // checked below.
      for (const char* method : {"Activate", "ContextMenu"}) {
        GVariant* r = g_dbus_connection_call_sync(
            peer, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", method,
            g_variant_new("(ii)", 10, 10), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (r != nullptr) g_variant_unref(r);
      }
    });
    CPaintManagerUI::MessageLoop();
    // After the join, title can be read without a lock.
    clicker.join();
    EXPECT_EQ(title, "NorvaneQuorviaDaxo");
    EXPECT_EQ(clicks, (std::vector<LPARAM>{WM_LBUTTONUP, WM_RBUTTONUP}));
    tray.DeleteTrayIcon();
    g_object_unref(peer);
    DestroyWindow(hwnd);
  }
  g_test_dbus_down(test_bus);
  g_object_unref(test_bus);
}

TEST_F(GtkTest, TrayIsAbsentWithoutAHost) {
  TestWnd wnd(R"(<Window size="50,50"><VerticalLayout/></Window>)");
  HWND hwnd = wnd.Open();
  CTrayIcon tray;
  tray.CreateTrayIcon(hwnd, "logo.png", "NorvaneQuorviaDaxo");
  // Created and shown are separate states: the icon counts as created even when no host is there
  // to display it.
  EXPECT_TRUE(tray.IsCreated());
  EXPECT_FALSE(tray.IsShown());  // Xvfb has no tray host
  DestroyWindow(hwnd);
}

TEST_F(GtkTest, ApplicationIconBecomesEveryWindowsIcon) {
  // An array, not a pointer to a literal, because mkstemps writes the chosen name into it. The 4
  // is the length of ".png", which must stay at the end.
  char path[] = "/tmp/duilib_icon_XXXXXX.png";
  const int fd = mkstemps(path, 4);
  ASSERT_GE(fd, 0);
  close(fd);
  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 24, 24);
  // The colour is 0xRRGGBBAA, so the last byte makes the picture opaque.
  gdk_pixbuf_fill(picture, 0x3A6DF4FF);
  ASSERT_TRUE(gdk_pixbuf_save(picture, path, "png", nullptr, nullptr));
  g_object_unref(picture);

  // The failing calls come first, so the single icon found afterwards also shows that they added
  // nothing.
  EXPECT_FALSE(SetApplicationIcon(std::string(path) + ".missing"));
  EXPECT_FALSE(SetApplicationIcon(""));
  ASSERT_TRUE(SetApplicationIcon(path));
  GList* icons = gtk_window_get_default_icon_list();
  ASSERT_EQ(g_list_length(icons), 1u);
  // A width of 24 shows that the picture was kept at its own size.
  EXPECT_EQ(gdk_pixbuf_get_width(GDK_PIXBUF(icons->data)), 24);
  // The list belongs to the caller but the pixbufs in it do not, so the list alone is freed.
  g_list_free(icons);
  unlink(path);
}

}  // namespace
