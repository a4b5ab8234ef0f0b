// What both back ends share between the surface and the window procedure: painting a
// window, routing mouse input (caption drags, popup dismissal) and the popup list.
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

void DismissPopupsExcept(HWND hwnd) {
  std::vector<HWND> popups = g_popups;
  for (HWND p : popups) {
    if (p != hwnd) PostMessage(p, WM_CLOSE, IDCANCEL, 0);
  }
}

void RouteMouse(WindowRecord* rec, UINT msg, POINT pt) {
  HWND hwnd = rec->hwnd;
  bool press = msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_LBUTTONDBLCLK;
  if (press) {
    HWND top = hwnd;
    for (WindowRecord* r = rec; r != nullptr && r->child; r = FindRecord(r->parent)) {
      top = r->parent;
    }
    DismissPopupsExcept(top);
  }
  // A window disabled by a modal dialog takes no input.
  for (WindowRecord* r = rec; r != nullptr; r = r->child ? FindRecord(r->parent) : nullptr) {
    if (!r->enabled) return;
  }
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
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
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
