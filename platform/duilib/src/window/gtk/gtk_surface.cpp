// The GTK surface: each top-level window is an undecorated GtkWindow holding a GtkLayout;
// the layout holds the drawing area the controls paint on, then the child windows (each a
// GtkLayout of its own) and the native widgets of host controls, in z order. A layout,
// unlike a fixed container, does not grow with children that reach past its edges.
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "internal.h"

namespace DuiLib::detail {
namespace {

struct GtkParts {
  GtkWidget* window = nullptr;  // top-level only
  GtkWidget* layer = nullptr;   // the GtkLayout holding area, child windows, natives
  GtkWidget* area = nullptr;
  // Host controls' widgets placed in layer, each holding a reference of ours.
  std::vector<GtkWidget*> natives;
};

GtkParts* PartsOf(WindowRecord* rec) { return static_cast<GtkParts*>(rec->surface); }

HWND HandleOf(gpointer data) { return static_cast<HWND>(data); }

gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer data) {
  WindowRecord* rec = FindRecord(HandleOf(data));
  if (rec == nullptr) return FALSE;
  double x1, y1, x2, y2;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  PaintWindow(rec, cr,
              RECT{static_cast<long>(x1), static_cast<long>(y1), static_cast<long>(x2) + 1,
                   static_cast<long>(y2) + 1});
  return TRUE;
}

POINT PointOf(double x, double y) { return POINT{static_cast<long>(x), static_cast<long>(y)}; }

gboolean OnButtonPress(GtkWidget* area, GdkEventButton* ev, gpointer data) {
  WindowRecord* rec = FindRecord(HandleOf(data));
  if (rec == nullptr) return FALSE;
  // A press on the controls takes the keys back from a native widget that had them.
  GtkWidget* top = gtk_widget_get_toplevel(area);
  if (GTK_IS_WINDOW(top)) gtk_window_set_focus(GTK_WINDOW(top), nullptr);
  UINT msg = 0;
  if (ev->button == 1)
    msg = ev->type == GDK_2BUTTON_PRESS ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN;
  else if (ev->button == 3 && ev->type == GDK_BUTTON_PRESS)
    msg = WM_RBUTTONDOWN;
  if (msg != 0) RouteMouse(rec, msg, PointOf(ev->x, ev->y));
  return TRUE;
}

gboolean OnButtonRelease(GtkWidget*, GdkEventButton* ev, gpointer data) {
  WindowRecord* rec = FindRecord(HandleOf(data));
  if (rec == nullptr) return FALSE;
  if (ev->button == 1)
    RouteMouse(rec, WM_LBUTTONUP, PointOf(ev->x, ev->y));
  else if (ev->button == 3)
    RouteMouse(rec, WM_RBUTTONUP, PointOf(ev->x, ev->y));
  return TRUE;
}

gboolean OnMotion(GtkWidget*, GdkEventMotion* ev, gpointer data) {
  WindowRecord* rec = FindRecord(HandleOf(data));
  if (rec != nullptr) RouteMouse(rec, WM_MOUSEMOVE, PointOf(ev->x, ev->y));
  return TRUE;
}

gboolean OnLeave(GtkWidget*, GdkEventCrossing*, gpointer data) {
  WindowRecord* rec = FindRecord(HandleOf(data));
  // Far outside every control: the hover state ends.
  if (rec != nullptr) RouteMouse(rec, WM_MOUSEMOVE, POINT{-30000, -30000});
  return FALSE;
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
  // The window procedure decides; a window disabled by a modal dialog is not asked.
  WindowRecord* rec = FindRecord(HandleOf(data));
  if (rec != nullptr && rec->enabled) PostMessage(rec->hwnd, WM_CLOSE, IDCANCEL, 0);
  return TRUE;
}

gboolean OnConfigure(GtkWidget*, GdkEventConfigure* ev, gpointer data) {
  WindowRecord* rec = FindRecord(HandleOf(data));
  if (rec == nullptr || rec->child) return FALSE;
  long w = RectWidth(rec->rect), h = RectHeight(rec->rect);
  if (rec->rect.left == ev->x && rec->rect.top == ev->y) return FALSE;
  HWND hwnd = rec->hwnd;
  rec->rect = RECT{ev->x, ev->y, ev->x + w, ev->y + h};
  Dispatch(rec, WM_MOVE, 0, 0);
  // Moved onto a monitor of another scale: the window hears it as the system says it.
  MonitorInfo mon;
  rec = FindRecord(hwnd);
  if (rec != nullptr && GetMonitorFromRect(rec->rect, &mon)) {
    if (rec->monitor_dpi != 0 && rec->monitor_dpi != mon.dpi) {
      RECT suggested = rec->rect;
      auto dpi = static_cast<uint16_t>(mon.dpi);
      rec->monitor_dpi = mon.dpi;
      Dispatch(rec, WM_DPICHANGED, MakeWParam(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    } else {
      rec->monitor_dpi = mon.dpi;
    }
  }
  return FALSE;
}

gboolean OnWindowState(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
  WindowRecord* rec = FindRecord(HandleOf(data));
  if (rec == nullptr || (ev->changed_mask & GDK_WINDOW_STATE_ICONIFIED) == 0) return FALSE;
  bool iconic = (ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  // Minimised or restored by the window manager (the taskbar): same messages as ours.
  if (iconic && !rec->iconic) {
    rec->iconic = true;
    Dispatch(rec, WM_NCACTIVATE, 0, 0);
  } else if (!iconic && rec->iconic) {
    Dispatch(rec, WM_NCACTIVATE, 1, 0);
    if (WindowRecord* still = FindRecord(HandleOf(data))) still->iconic = false;
  }
  return FALSE;
}

// The keys the toolkit knows, as WM_KEYDOWN codes; 0 for any other.
WPARAM KeyOf(guint keyval) {
  switch (keyval) {
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:  // Shift+Tab
    case GDK_KEY_KP_Tab:
      return VK_TAB;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      return VK_RETURN;
    case GDK_KEY_Escape:
      return VK_ESCAPE;
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
      return VK_SPACE;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home:
      return VK_HOME;
    case GDK_KEY_End:
    case GDK_KEY_KP_End:
      return VK_END;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
      return VK_LEFT;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
      return VK_UP;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
      return VK_RIGHT;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
      return VK_DOWN;
    case GDK_KEY_F4:
      return VK_F4;
    default:
      return 0;
  }
}

gboolean OnKeyPress(GtkWidget* window, GdkEventKey* ev, gpointer data) {
  WindowRecord* rec = FindRecord(HandleOf(data));
  WPARAM key = KeyOf(ev->keyval);
  if (rec == nullptr || key == 0) return FALSE;
  // A native widget with the focus (a web view) keeps its keys; Escape still closes.
  if (gtk_window_get_focus(GTK_WINDOW(window)) != nullptr && key != VK_ESCAPE) return FALSE;
  bool shift = (ev->state & GDK_SHIFT_MASK) != 0 || ev->keyval == GDK_KEY_ISO_Left_Tab;
  RouteKey(rec, key, shift ? LPARAM{MK_SHIFT} : LPARAM{0});
  return TRUE;
}

gboolean OnFocusOut(GtkWidget*, GdkEvent*, gpointer data) {
  // Another window took the focus: pop-ups inside this one close.
  DismissChildPopupsOf(HandleOf(data));
  return FALSE;
}

gboolean OnPopupFocusOut(GtkWidget*, GdkEvent*, gpointer data) {
  // A click outside the program moved the focus away: the menu or list closes.
  PostMessage(HandleOf(data), WM_CLOSE, IDCANCEL, 0);
  return FALSE;
}

// The GtkWindow of the top-level window a window lies in; nullptr when there is none.
GtkWindow* TopWindowOf(HWND hwnd) {
  WindowRecord* top = FindRecord(TopLevelOf(hwnd));
  GtkParts* p = top != nullptr ? PartsOf(top) : nullptr;
  return p != nullptr && p->window != nullptr ? GTK_WINDOW(p->window) : nullptr;
}

void SizeParts(WindowRecord* rec) {
  GtkParts* p = PartsOf(rec);
  int w = static_cast<int>(std::max(RectWidth(rec->rect), 1L));
  int h = static_cast<int>(std::max(RectHeight(rec->rect), 1L));
  gtk_widget_set_size_request(p->area, w, h);
  gtk_widget_set_size_request(p->layer, w, h);
  if (p->window != nullptr) {
    gtk_window_resize(GTK_WINDOW(p->window), w, h);
    gtk_window_move(GTK_WINDOW(p->window), static_cast<int>(rec->rect.left),
                    static_cast<int>(rec->rect.top));
  } else if (WindowRecord* parent = FindRecord(rec->parent)) {
    if (GtkParts* pp = PartsOf(parent)) {
      gtk_layout_move(GTK_LAYOUT(pp->layer), p->layer, static_cast<int>(rec->rect.left),
                      static_cast<int>(rec->rect.top));
    }
  }
}

// A layered window is shaped by its own pixels: what it paints at least half opaque is the
// window, the rest shows what lies below (X has no per-pixel alpha for child windows).
void ShapeLayered(WindowRecord* rec) {
  GtkParts* p = PartsOf(rec);
  int w = static_cast<int>(RectWidth(rec->rect));
  int h = static_cast<int>(RectHeight(rec->rect));
  if (p == nullptr || (rec->ex_style & WS_EX_LAYERED) == 0 || w <= 0 || h <= 0) return;
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(img);
  PaintWindow(rec, cr, RECT{0, 0, w, h});
  cairo_destroy(cr);
  cairo_region_t* region = gdk_cairo_region_create_from_surface(img);
  gtk_widget_shape_combine_region(p->window != nullptr ? p->window : p->layer, region);
  cairo_region_destroy(region);
  cairo_surface_destroy(img);
}

class GtkSurface : public Surface {
 public:
  void Create(WindowRecord* rec) override {
    auto* p = new GtkParts();
    rec->surface = p;
    gpointer data = rec->hwnd;
    p->layer = gtk_layout_new(nullptr, nullptr);
    p->area = gtk_drawing_area_new();
    gtk_widget_add_events(p->area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                       GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK);
    g_signal_connect(p->area, "draw", G_CALLBACK(OnDraw), data);
    g_signal_connect(p->area, "button-press-event", G_CALLBACK(OnButtonPress), data);
    g_signal_connect(p->area, "button-release-event", G_CALLBACK(OnButtonRelease), data);
    g_signal_connect(p->area, "motion-notify-event", G_CALLBACK(OnMotion), data);
    g_signal_connect(p->area, "leave-notify-event", G_CALLBACK(OnLeave), data);
    gtk_layout_put(GTK_LAYOUT(p->layer), p->area, 0, 0);
    gtk_widget_show(p->area);
    if (rec->child) {
      WindowRecord* parent = FindRecord(rec->parent);
      gtk_layout_put(GTK_LAYOUT(PartsOf(parent)->layer), p->layer, static_cast<int>(rec->rect.left),
                     static_cast<int>(rec->rect.top));
    } else {
      p->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      GtkWindow* win = GTK_WINDOW(p->window);
      gtk_window_set_decorated(win, FALSE);
      gtk_window_set_title(win, rec->title.c_str());
      gtk_window_set_resizable(win, FALSE);
      if ((rec->ex_style & WS_EX_TOOLWINDOW) != 0) {
        gtk_window_set_skip_taskbar_hint(win, TRUE);
        gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_DIALOG);
      }
      if ((rec->ex_style & WS_EX_TOPMOST) != 0) gtk_window_set_keep_above(win, TRUE);
      if (GtkWindow* owner = TopWindowOf(rec->parent)) gtk_window_set_transient_for(win, owner);
      gtk_container_add(GTK_CONTAINER(p->window), p->layer);
      g_signal_connect(p->window, "delete-event", G_CALLBACK(OnDelete), data);
      g_signal_connect(p->window, "key-press-event", G_CALLBACK(OnKeyPress), data);
      g_signal_connect(p->window, "focus-out-event", G_CALLBACK(OnFocusOut), data);
      g_signal_connect(p->window, "configure-event", G_CALLBACK(OnConfigure), data);
      g_signal_connect(p->window, "window-state-event", G_CALLBACK(OnWindowState), data);
    }
    SizeParts(rec);
  }

  void Destroy(WindowRecord* rec) override {
    GtkParts* p = PartsOf(rec);
    if (p == nullptr) return;
    rec->surface = nullptr;
    // A host control that lets go of its widget after this finds no window: its widget
    // leaves now, with our reference, and outlives the window if someone else holds it.
    for (GtkWidget* w : p->natives) {
      if (gtk_widget_get_parent(w) == p->layer) gtk_container_remove(GTK_CONTAINER(p->layer), w);
      g_object_unref(w);
    }
    g_signal_handlers_disconnect_matched(p->area, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                         rec->hwnd);
    if (p->window != nullptr) {
      g_signal_handlers_disconnect_matched(p->window, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                           rec->hwnd);
      gtk_widget_destroy(p->window);
    } else {
      gtk_widget_destroy(p->layer);
    }
    delete p;
  }

  void Show(WindowRecord* rec, bool show) override {
    GtkParts* p = PartsOf(rec);
    if (p == nullptr) return;
    GtkWidget* top = p->window != nullptr ? p->window : p->layer;
    if (show) {
      ShapeLayered(rec);
      gtk_widget_show(p->layer);
      if (p->window != nullptr) {
        gtk_window_move(GTK_WINDOW(p->window), static_cast<int>(rec->rect.left),
                        static_cast<int>(rec->rect.top));
        gtk_widget_show(p->window);
      }
    } else {
      gtk_widget_hide(top);
    }
  }

  void Place(WindowRecord* rec) override {
    if (PartsOf(rec) == nullptr) return;
    SizeParts(rec);
    if (rec->visible) ShapeLayered(rec);
  }

  void SetTitle(WindowRecord* rec) override {
    GtkParts* p = PartsOf(rec);
    if (p != nullptr && p->window != nullptr) {
      gtk_window_set_title(GTK_WINDOW(p->window), rec->title.c_str());
    }
  }

  void Invalidate(WindowRecord* rec) override {
    GtkParts* p = PartsOf(rec);
    if (p != nullptr) gtk_widget_queue_draw(p->area);
  }

  void Iconify(WindowRecord* rec, bool iconic) override {
    GtkParts* p = PartsOf(rec);
    if (p == nullptr || p->window == nullptr) return;
    if (iconic) {
      gtk_window_iconify(GTK_WINDOW(p->window));
    } else {
      gtk_window_deiconify(GTK_WINDOW(p->window));
      gtk_window_present(GTK_WINDOW(p->window));
    }
  }

  void SetTopmost(WindowRecord* rec, bool topmost) override {
    GtkParts* p = PartsOf(rec);
    if (p != nullptr && p->window != nullptr) {
      gtk_window_set_keep_above(GTK_WINDOW(p->window), topmost ? TRUE : FALSE);
    }
  }

  void BeginMoveDrag(WindowRecord* rec, POINT pt) override {
    GtkParts* p = PartsOf(rec);
    if (p != nullptr && p->window != nullptr && gtk_widget_get_realized(p->window)) {
      gtk_window_begin_move_drag(GTK_WINDOW(p->window), 1, static_cast<int>(pt.x),
                                 static_cast<int>(pt.y), GDK_CURRENT_TIME);
    }
  }

  void MakePopup(WindowRecord* rec) override {
    GtkParts* p = PartsOf(rec);
    if (p == nullptr || p->window == nullptr) return;
    GtkWindow* win = GTK_WINDOW(p->window);
    gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_POPUP_MENU);
    gtk_window_set_skip_taskbar_hint(win, TRUE);
    gtk_window_set_skip_pager_hint(win, TRUE);
    gtk_window_set_keep_above(win, TRUE);
    g_signal_connect(p->window, "focus-out-event", G_CALLBACK(OnPopupFocusOut), rec->hwnd);
    if (gtk_widget_get_visible(p->window)) gtk_window_present(win);
  }

  void SetModal(WindowRecord* rec, HWND owner, bool modal) override {
    GtkParts* p = PartsOf(rec);
    if (p == nullptr || p->window == nullptr) return;
    GtkWindow* win = GTK_WINDOW(p->window);
    if (GtkWindow* top = TopWindowOf(owner); modal && top != nullptr) {
      gtk_window_set_transient_for(win, top);
      gtk_window_set_destroy_with_parent(win, TRUE);
    }
    // The window manager's hint only (kept above its owner, focused in its place): the
    // toolkit blocks the owner itself, and a GTK grab would block the program's menus too.
    gtk_widget_realize(p->window);
    gdk_window_set_modal_hint(gtk_widget_get_window(p->window), modal ? TRUE : FALSE);
  }

  void SetTooltip(WindowRecord* rec, const std::string& text) override {
    GtkParts* p = PartsOf(rec);
    if (p == nullptr) return;
    // Cleared first: a tip shown for the previous control closes, and the new one opens at
    // the pointer instead of where the old one stood.
    gtk_widget_set_tooltip_text(p->area, nullptr);
    if (!text.empty()) gtk_widget_set_tooltip_text(p->area, text.c_str());
  }

  void SetHandCursor(WindowRecord* rec, bool hand) override {
    GtkParts* p = PartsOf(rec);
    GdkWindow* window = p != nullptr ? gtk_widget_get_window(p->area) : nullptr;
    if (window == nullptr) return;
    GdkCursor* cursor =
        hand ? gdk_cursor_new_from_name(gdk_window_get_display(window), "pointer") : nullptr;
    gdk_window_set_cursor(window, cursor);
    if (cursor != nullptr) g_object_unref(cursor);
  }

  void Wait(std::optional<uint64_t> deadline_ms) override {
    bool fired = false;
    guint source = 0;
    if (deadline_ms) {
      uint64_t now = NowMs();
      guint delay = *deadline_ms > now ? static_cast<guint>(*deadline_ms - now) : 0;
      source = g_timeout_add(
          delay,
          [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
          },
          &fired);
    }
    g_main_context_iteration(nullptr, TRUE);
    if (source != 0 && !fired) g_source_remove(source);
  }

  void Wake() override { g_main_context_wakeup(nullptr); }

  std::vector<MonitorInfo> Monitors() override {
    std::vector<MonitorInfo> out;
    GdkDisplay* display = gdk_display_get_default();
    int n = gdk_display_get_n_monitors(display);
    double resolution = gdk_screen_get_resolution(gdk_display_get_default_screen(display));
    for (int i = 0; i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle geo, work;
      gdk_monitor_get_geometry(m, &geo);
      gdk_monitor_get_workarea(m, &work);
      MonitorInfo info;
      info.rcMonitor = RECT{geo.x, geo.y, geo.x + geo.width, geo.y + geo.height};
      info.rcWork = RECT{work.x, work.y, work.x + work.width, work.y + work.height};
      // GTK already scales windows by the integer monitor scale (GDK_SCALE): layout follows
      // the font resolution (Xft.dpi) on top of that, as one value for the whole X screen.
      info.dpi = resolution > 0 ? static_cast<int>(resolution + 0.5) : 96;
      info.primary = gdk_monitor_is_primary(m) != FALSE;
      out.push_back(info);
    }
    return out;
  }

  bool CursorPos(POINT* pt) override {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return false;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    *pt = POINT{x, y};
    return true;
  }

  void* Widget(WindowRecord* rec) override {
    GtkParts* p = PartsOf(rec);
    return p != nullptr ? p->area : nullptr;
  }

  void PlaceNative(WindowRecord* rec, void* widget, const RECT& rc, bool visible) override {
    GtkParts* p = PartsOf(rec);
    if (p == nullptr) return;
    GtkWidget* w = GTK_WIDGET(widget);
    if (gtk_widget_get_parent(w) != p->layer) {
      if (std::find(p->natives.begin(), p->natives.end(), w) == p->natives.end()) {
        g_object_ref_sink(w);
        p->natives.push_back(w);
      }
      gtk_layout_put(GTK_LAYOUT(p->layer), w, static_cast<int>(rc.left), static_cast<int>(rc.top));
    } else {
      gtk_layout_move(GTK_LAYOUT(p->layer), w, static_cast<int>(rc.left), static_cast<int>(rc.top));
    }
    gtk_widget_set_size_request(w, static_cast<int>(std::max(RectWidth(rc), 1L)),
                                static_cast<int>(std::max(RectHeight(rc), 1L)));
    gtk_widget_set_visible(w, visible && RectWidth(rc) > 0 && RectHeight(rc) > 0);
  }

  void RemoveNative(WindowRecord* rec, void* widget) override {
    GtkParts* p = PartsOf(rec);
    if (p == nullptr) return;
    GtkWidget* w = GTK_WIDGET(widget);
    const auto held = std::find(p->natives.begin(), p->natives.end(), w);
    if (held == p->natives.end()) return;
    p->natives.erase(held);
    if (gtk_widget_get_parent(w) == p->layer) gtk_container_remove(GTK_CONTAINER(p->layer), w);
    g_object_unref(w);
  }

  void SetDefaultIcon(void* pixbuf) override { gtk_window_set_default_icon(GDK_PIXBUF(pixbuf)); }
};

}  // namespace

std::unique_ptr<Surface> MakeGtkSurface() {
  const char* x11 = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) return nullptr;
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::make_unique<GtkSurface>();
}

}  // namespace DuiLib::detail
