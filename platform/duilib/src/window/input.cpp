// What both back ends share between the surface and the window procedure: painting a
// window, routing mouse and key input (caption drags, popup dismissal, keyboard focus) and
// the popup list.
#include <algorithm>
#include <cairo.h>

#include "internal.h"

namespace DuiLib::detail {
namespace {

std::vector<HWND> g_popups;  // UI thread only

constexpr WPARAM kHitCaption = 2;

bool InCaption(CPaintManagerUI* pm, const RECT& client, POINT pt) {
  RECT cap = pm->GetCaptionRect();
  if (cap.bottom <= 0) return false;
  RECT area{cap.left, cap.top, client.right - cap.right, cap.bottom};
  return PtInRect(area, pt);
}

}  // namespace

void RegisterPopup(HWND hwnd) {
  if (std::find(g_popups.begin(), g_popups.end(), hwnd) == g_popups.end()) {
    g_popups.push_back(hwnd);
    if (WindowRecord* rec = FindRecord(hwnd)) GetSurface().MakePopup(rec);
  }
}

void UnregisterPopup(HWND hwnd) {
  g_popups.erase(std::remove(g_popups.begin(), g_popups.end(), hwnd), g_popups.end());
}

bool IsPopup(HWND hwnd) { return std::find(g_popups.begin(), g_popups.end(), hwnd) != g_popups.end(); }

HWND TopLevelOf(HWND hwnd) {
  HWND top = hwnd;
  for (WindowRecord* r = FindRecord(hwnd); r != nullptr && r->child; r = FindRecord(r->parent)) {
    top = r->parent;
  }
  return top;
}

namespace {

// True when inner is outer or lies inside it (child windows).
bool Holds(HWND outer, HWND inner) {
  for (WindowRecord* r = FindRecord(inner); r != nullptr; r = r->child ? FindRecord(r->parent) : nullptr) {
    if (r->hwnd == outer) return true;
  }
  return false;
}

}  // namespace

void DismissPopupsExcept(HWND clicked) {
  std::vector<HWND> popups = g_popups;
  for (HWND p : popups) {
    if (!Holds(p, clicked) && IsWindowVisible(p)) PostMessage(p, WM_CLOSE, IDCANCEL, 0);
  }
}

void DismissChildPopupsOf(HWND top) {
  std::vector<HWND> popups = g_popups;
  for (HWND p : popups) {
    WindowRecord* rec = FindRecord(p);
    if (rec != nullptr && rec->child && p != top && TopLevelOf(p) == top && IsWindowVisible(p)) {
      PostMessage(p, WM_CLOSE, IDCANCEL, 0);
    }
  }
}

namespace {

// ---- keyboard focus over a top-level window and its child windows

struct TabStop {
  HWND hwnd = nullptr;
  CControlUI* control = nullptr;
};

void CollectTabStops(HWND hwnd, std::vector<TabStop>* out) {
  WindowRecord* rec = FindRecord(hwnd);
  if (rec == nullptr || rec->destroying || !rec->visible || !rec->enabled) return;
  if (rec->manager != nullptr && rec->manager->GetRoot() != nullptr) {
    rec->manager->UpdateLayout();
    rec->manager->GetRoot()->FindControl(
        [&](CControlUI* c) -> CControlUI* {
          if ((c->GetControlFlags() & UIFLAG_TABSTOP) != 0 && c->IsMouseEnabled() &&
              RectWidth(c->GetPos()) > 0 && RectHeight(c->GetPos()) > 0) {
            out->push_back(TabStop{hwnd, c});
          }
          return nullptr;
        },
        UIFIND_VISIBLE | UIFIND_ENABLED);
  }
  for (HWND child : std::vector<HWND>(rec->children)) CollectTabStops(child, out);
}

// The window of the tree whose control has the keyboard focus; the top itself by default.
HWND KeyWindow(WindowRecord* top) {
  HWND w = top->key_window;
  WindowRecord* rec = FindRecord(w);
  if (rec == nullptr || rec->destroying || TopLevelOf(w) != top->hwnd || !IsWindowVisible(w)) {
    return top->hwnd;
  }
  return w;
}

CPaintManagerUI* ManagerOf(HWND hwnd) {
  WindowRecord* rec = FindRecord(hwnd);
  return rec != nullptr ? rec->manager : nullptr;
}

void SetKeyFocus(WindowRecord* top, const TabStop& stop) {
  HWND old = KeyWindow(top);
  if (old != stop.hwnd) {
    if (CPaintManagerUI* pm = ManagerOf(old)) pm->SetFocus(nullptr);
  }
  if (WindowRecord* rec = FindRecord(top->hwnd)) rec->key_window = stop.hwnd;
  if (CPaintManagerUI* pm = ManagerOf(stop.hwnd)) pm->SetFocus(stop.control, true);
}

void MoveFocus(WindowRecord* top, bool forward) {
  std::vector<TabStop> stops;
  CollectTabStops(top->hwnd, &stops);
  if (stops.empty()) return;
  HWND key = KeyWindow(top);
  CPaintManagerUI* pm = ManagerOf(key);
  CControlUI* current = pm != nullptr ? pm->GetFocus() : nullptr;
  auto n = static_cast<int>(stops.size());
  int at = -1;
  for (int i = 0; i < n; ++i) {
    if (stops[i].hwnd == key && stops[i].control == current) at = i;
  }
  int next = at < 0 ? (forward ? 0 : n - 1) : (at + (forward ? 1 : n - 1)) % n;
  SetKeyFocus(top, stops[next]);
}

// The first visible, enabled button of the tree marked default (or cancel).
CButtonUI* FindMarkedButton(HWND top, bool cancel) {
  std::vector<TabStop> stops;
  CollectTabStops(top, &stops);
  for (const TabStop& stop : stops) {
    auto* button = static_cast<CButtonUI*>(stop.control->GetInterface("Button"));
    if (button != nullptr && (cancel ? button->IsCancel() : button->IsDefault())) return button;
  }
  return nullptr;
}

// Escape first closes what lies above the window: its open popups (lists, menus, child
// pop-ups), then the window itself when it is one.
bool CloseTopmostPopups(HWND top) {
  bool closed = false;
  for (HWND p : std::vector<HWND>(g_popups)) {
    WindowRecord* rec = FindRecord(p);
    if (rec == nullptr || !IsWindowVisible(p)) continue;
    HWND owner_top = rec->child ? TopLevelOf(p) : TopLevelOf(rec->parent);
    if (p == top || owner_top == top) {
      PostMessage(p, WM_CLOSE, IDCANCEL, 0);
      closed = true;
    }
  }
  return closed;
}

}  // namespace

void NoteKeyWindow(HWND hwnd) {
  WindowRecord* top = FindRecord(TopLevelOf(hwnd));
  if (top == nullptr) return;
  HWND old = KeyWindow(top);
  if (old != hwnd) {
    if (CPaintManagerUI* pm = ManagerOf(old)) pm->SetFocus(nullptr);
  }
  top->key_window = hwnd;
}

void RouteKey(WindowRecord* top, WPARAM key, LPARAM modifiers) {
  // A list or menu that a window manager focused passes keys to the window it belongs to,
  // whose focused control drives it (arrows, Enter, Escape).
  if (!top->child && top->parent != nullptr && IsPopup(top->hwnd)) {
    if (WindowRecord* owner = FindRecord(TopLevelOf(top->parent))) top = owner;
  }
  HWND top_hwnd = top->hwnd;
  if (!top->enabled) return;
  WindowRecord* target = FindRecord(KeyWindow(top));
  // The window procedure returns 0 for a key it used (DefWindowProc does not).
  if (Dispatch(target, WM_KEYDOWN, key, modifiers) == 0) return;
  top = FindRecord(top_hwnd);
  if (top == nullptr || !top->enabled) return;
  switch (key) {
    case VK_TAB:
      MoveFocus(top, (modifiers & MK_SHIFT) == 0);
      break;
    case VK_RETURN:
      if (CButtonUI* button = FindMarkedButton(top_hwnd, false)) button->Activate();
      break;
    case VK_ESCAPE:
      if (CloseTopmostPopups(top_hwnd)) break;
      if (CButtonUI* button = FindMarkedButton(top_hwnd, true)) button->Activate();
      break;
    default:
      break;
  }
}

void RouteMouse(WindowRecord* rec, UINT msg, POINT pt) {
  HWND hwnd = rec->hwnd;
  bool press = msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_LBUTTONDBLCLK;
  if (press) DismissPopupsExcept(hwnd);
  // A window disabled by a modal dialog takes no input.
  for (WindowRecord* r = rec; r != nullptr; r = r->child ? FindRecord(r->parent) : nullptr) {
    if (!r->enabled) return;
  }
  // Keys go where the last press went.
  if (press) NoteKeyWindow(hwnd);
  LPARAM lp =
      static_cast<LPARAM>(MakeWParam(static_cast<uint16_t>(pt.x), static_cast<uint16_t>(pt.y)));
  if ((msg == WM_LBUTTONDOWN || msg == WM_LBUTTONDBLCLK) && rec->manager != nullptr) {
    RECT client{0, 0, RectWidth(rec->rect), RectHeight(rec->rect)};
    CControlUI* hit = rec->manager->FindControl(pt);
    bool interactive = hit != nullptr && (hit->GetControlFlags() & UIFLAG_SETCURSOR) != 0;
    if (!interactive && InCaption(rec->manager, client, pt)) {
      POINT origin = ClientOrigin(hwnd);
      POINT screen{origin.x + pt.x, origin.y + pt.y};
      LPARAM slp = static_cast<LPARAM>(
          MakeWParam(static_cast<uint16_t>(screen.x), static_cast<uint16_t>(screen.y)));
      UINT nc = msg == WM_LBUTTONDOWN ? WM_NCLBUTTONDOWN : WM_NCLBUTTONDBLCLK;
      Dispatch(rec, nc, kHitCaption, slp);
      rec = FindRecord(hwnd);
      if (rec != nullptr && nc == WM_NCLBUTTONDOWN && !rec->child) {
        GetSurface().BeginMoveDrag(rec, screen);
      }
      return;
    }
  }
  Dispatch(rec, msg, 0, lp);
}

void PaintWindow(WindowRecord* rec, cairo_t* cr, const RECT& rc_paint) {
  long w = RectWidth(rec->rect);
  long h = RectHeight(rec->rect);
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, static_cast<double>(w), static_cast<double>(h));
  cairo_clip(cr);
  // A layered window leaves what its controls do not cover transparent.
  if ((rec->ex_style & WS_EX_LAYERED) == 0) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
  }
  if (!rec->bitmap.empty()) {
    cairo_surface_t* img = cairo_image_surface_create_for_data(
        rec->bitmap.data(), CAIRO_FORMAT_RGB24, rec->bitmap_width, rec->bitmap_height,
        rec->bitmap_width * 4);
    cairo_save(cr);
    cairo_scale(cr, static_cast<double>(w) / rec->bitmap_width,
                static_cast<double>(h) / rec->bitmap_height);
    cairo_set_source_surface(cr, img, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(img);
  }
  if (rec->manager != nullptr) {
    rec->painting = true;
    rec->manager->UpdateLayout();
    // A "windowinit" handler may change the tree once more.
    if (rec->manager->IsUpdateNeeded()) rec->manager->UpdateLayout();
    rec->painting = false;
    PaintContext ctx;
    ctx.cr = cr;
    ctx.scale = rec->manager->GetScale();
    rec->manager->Paint(ctx, rc_paint);
  }
  cairo_restore(cr);
}

}  // namespace DuiLib::detail
