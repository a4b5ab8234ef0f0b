// The toolkit's test API over the headless back end.
#include "duilib/testing/harness.h"

#include <cairo.h>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "common/app_dir.h"
#include "internal.h"

namespace DuiLib::testing {

using detail::FindRecord;
using detail::WindowRecord;

// The queue, clock, monitors, cursor and tray host belong to the process, not to this object, so
// each is put into a known state here and a test starts from the same point whatever ran before
// it.
HeadlessScope::HeadlessScope() {
  if (!InitToolkit(Backend::kHeadless)) {
    throw std::runtime_error("the toolkit already runs on another back end");
  }
  detail::ResetQueue();
  detail::SetFakeClock(true, 0);
  detail::SetHeadlessMonitors({});
  detail::SetHeadlessCursor(POINT{100, 100});
  detail::SetHeadlessTrayHost(false);
}

HeadlessScope::~HeadlessScope() {
  // Term goes first so that anything it posts is still pumped below.
  CPaintManagerUI::Term();
  // Deferred deletions (menus, drop-downs) run before the queue is dropped.
  RunUntilIdle();
  detail::ResetQueue();
  detail::SetFakeClock(false);
}

void SetMonitors(const std::vector<MonitorInfo>& monitors) {
  detail::SetHeadlessMonitors(monitors);
}

void SetCursorPos(POINT pt) { detail::SetHeadlessCursor(pt); }
void SetTrayHost(bool present) { detail::SetHeadlessTrayHost(present); }

// Pumps until nothing is left or a quit is pending, and returns how many steps ran. The quit test
// comes first: with a quit pending this returns 0 at once, and goes on doing so until TakeQuit
// clears it.
int RunUntilIdle() {
  int n = 0;
  while (!detail::QuitPending() && detail::PumpOne()) ++n;
  return n;
}

bool TakeQuit(int* exit_code) {
  if (!detail::QuitPending()) return false;
  // The code is read before the quit is cleared. With no quit pending, exit_code is left
  // untouched.
  if (exit_code != nullptr) *exit_code = detail::QuitCode();
  detail::ClearQuit();
  return true;
}

// Steps the clock from one due timer to the next instead of jumping to the end, so a handler sees
// the time its timer was due. From 0, with timers due at 30 and 70, AdvanceClock(100) stops at 30
// and 70 and ends at 100.
void AdvanceClock(uint64_t ms) {
  uint64_t target = detail::NowMs() + ms;
  // Work already queued runs at the old time, and timers it sets still count towards the target.
  RunUntilIdle();
  for (;;) {
    std::optional<uint64_t> due = detail::NextTimerDue();
    if (!due || *due > target) break;
    // An overdue timer fires at the present time; the clock is not set back for it.
    if (*due > detail::NowMs()) detail::SetFakeNow(*due);
    detail::FireOneDueTimer(detail::NowMs());
    // Drained before the next due time is read, because a handler can set or kill timers.
    RunUntilIdle();
  }
  detail::SetFakeNow(target);
  RunUntilIdle();
}

uint64_t Now() { return detail::NowMs(); }

// Takes pt in the window's own coordinates and routes move, press and release directly, without
// the queue. The record is looked up again after each step, since a handler may destroy the window
// and leave the old pointer dangling.
void ClickAt(HWND hwnd, POINT pt) {
  WindowRecord* rec = FindRecord(hwnd);
  if (rec == nullptr) return;
  detail::RouteMouse(rec, WM_MOUSEMOVE, pt);
  if ((rec = FindRecord(hwnd)) == nullptr) return;
  detail::RouteMouse(rec, WM_LBUTTONDOWN, pt);
  if ((rec = FindRecord(hwnd)) == nullptr) return;
  detail::RouteMouse(rec, WM_LBUTTONUP, pt);
}

// True means the name was known and the key was routed, not that a control acted on it.
bool Key(HWND hwnd, const std::string& name) {
  static const struct {
    const char* name;
    WPARAM key;
  } kKeys[] = {{"Tab", VK_TAB},     {"Enter", VK_RETURN}, {"Space", VK_SPACE}, {"Escape", VK_ESCAPE},
               {"Up", VK_UP},       {"Down", VK_DOWN},    {"Left", VK_LEFT},   {"Right", VK_RIGHT},
               {"Home", VK_HOME},   {"End", VK_END},      {"F4", VK_F4}};
  std::string base = name;
  LPARAM modifiers = 0;
  // One prefix of six characters is cut off, so "Shift+Tab" looks up "Tab" with MK_SHIFT set.
  if (base.rfind("Shift+", 0) == 0) {
    base = base.substr(6);
    modifiers = MK_SHIFT;
  }
  // Keys enter at the top-level window, so a child's handle works as well as its parent's.
  WindowRecord* top = FindRecord(detail::TopLevelOf(hwnd));
  if (top == nullptr) return false;
  for (const auto& k : kKeys) {
    if (base == k.name) {
      detail::RouteKey(top, k.key, modifiers);
      return true;
    }
  }
  return false;
}

// Searches the window tree breadth first from the top level and returns the first focus found.
// When there is none, marked keeps its old value.
CControlUI* FocusedControl(HWND hwnd, bool* marked) {
  WindowRecord* top = FindRecord(detail::TopLevelOf(hwnd));
  if (top == nullptr) return nullptr;
  std::vector<HWND> windows{top->hwnd};
  // The list grows while it is walked; an index stays valid where an iterator would not.
  for (size_t i = 0; i < windows.size(); ++i) {
    if (WindowRecord* rec = FindRecord(windows[i])) {
      windows.insert(windows.end(), rec->children.begin(), rec->children.end());
    }
  }
  for (HWND w : windows) {
    WindowRecord* rec = FindRecord(w);
    if (rec == nullptr || rec->manager == nullptr || rec->manager->GetFocus() == nullptr) continue;
    if (marked != nullptr) *marked = rec->manager->IsFocusMarked();
    return rec->manager->GetFocus();
  }
  return nullptr;
}

namespace {

CControlUI* FindIn(HWND hwnd, const char* name) {
  WindowRecord* rec = FindRecord(hwnd);
  if (rec == nullptr || rec->manager == nullptr) return nullptr;
  // Layout is brought up to date first, so callers can use the position of the control they get.
  rec->manager->UpdateLayout();
  return rec->manager->FindControl(name);
}

POINT Centre(const RECT& rc) { return POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2}; }

}  // namespace

bool Click(HWND hwnd, const char* name) {
  CControlUI* c = FindIn(hwnd, name);
  if (c == nullptr || !c->IsVisible() || !c->IsEnabled()) return false;
  ClickAt(hwnd, Centre(c->GetPos()));
  return true;
}

// Returns the first match in record order, even a hidden or disabled one, unlike ClickAnywhere.
CControlUI* FindControlAnywhere(const char* name) {
  for (WindowRecord* rec : detail::AllRecords()) {
    if (CControlUI* c = FindIn(rec->hwnd, name)) return c;
  }
  return nullptr;
}

bool ClickAnywhere(const char* name) {
  for (WindowRecord* rec : detail::AllRecords()) {
    CControlUI* c = FindIn(rec->hwnd, name);
    if (c != nullptr && c->IsVisible() && c->IsEnabled() && IsWindowVisible(rec->hwnd)) {
      // Returning at once matters: the click may open or destroy windows, and the walk over the
      // records must not go on after that.
      return Click(rec->hwnd, name);
    }
  }
  return false;
}

// Picks an item as a user would: opens the list if it is closed, clicks the row, then checks the
// combo's own selection. The index runs from 0 to GetCount() - 1.
bool SelectComboItem(HWND hwnd, const char* combo_name, int index) {
  CControlUI* c = FindIn(hwnd, combo_name);
  auto* combo = c != nullptr ? static_cast<CComboUI*>(c->GetInterface("Combo")) : nullptr;
  if (combo == nullptr || index < 0 || index >= combo->GetCount()) return false;
  if (!combo->IsDropDownOpen() && !Click(hwnd, combo_name)) return false;
  if (!combo->IsDropDownOpen()) return false;
  HWND drop = FindWindow("ComboWnd", nullptr);
  WindowRecord* rec = FindRecord(drop);
  if (rec == nullptr || rec->manager == nullptr) return false;
  // The rows need a layout before their rectangles can be clicked.
  rec->manager->UpdateLayout();
  auto* list = static_cast<CContainerUI*>(rec->manager->GetRoot()->GetInterface("IContainer"));
  CControlUI* row = list != nullptr ? list->GetItemAt(index) : nullptr;
  if (row == nullptr) return false;
  ClickAt(drop, Centre(row->GetPos()));
  return combo->GetCurSel() == index;
}

void Post(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  PostMessage(hwnd, uMsg, wParam, lParam);
}

void SendDpiChanged(HWND hwnd, int dpi) {
  RECT rc;
  if (!GetWindowRect(hwnd, &rc)) return;
  auto d = static_cast<uint16_t>(dpi);
  // Both halves of wParam carry the DPI: 144 gives 0x00900090. The message is sent, not posted,
  // because lParam points at a local rectangle.
  SendMessage(hwnd, WM_DPICHANGED, MakeWParam(d, d), reinterpret_cast<LPARAM>(&rc));
}

// Returns 0xAARRGGBB from bytes stored as B, G, R, A. At width 10, pixel (3, 2) starts at byte (2
// * 10 + 3) * 4 = 92. A point outside gives 0, the same as a fully transparent pixel.
uint32_t Image::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return 0;
  const uint8_t* p =
      bgra.data() +
      (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
  return (static_cast<uint32_t>(p[3]) << 24) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[1]) << 8) | p[0];
}

namespace {

void PaintTree(WindowRecord* rec, cairo_t* cr) {
  RECT client{0, 0, RectWidth(rec->rect), RectHeight(rec->rect)};
  detail::PaintWindow(rec, cr, client);
  // Walks a copy, so a change to the child list during painting cannot upset the loop.
  for (HWND child : std::vector<HWND>(rec->children)) {
    WindowRecord* c = FindRecord(child);
    if (c == nullptr || !c->visible) continue;
    // Save and restore confine the shift to one child, while nested shifts add up: a window at (5,
    // 5) inside a child at (50, 20) lands at (55, 25).
    cairo_save(cr);
    cairo_translate(cr, static_cast<double>(c->rect.left), static_cast<double>(c->rect.top));
    PaintTree(c, cr);
    cairo_restore(cr);
  }
}

}  // namespace

Image Render(HWND hwnd) {
  Image image;
  WindowRecord* rec = FindRecord(hwnd);
  if (rec == nullptr) return image;
  if (rec->manager != nullptr) rec->manager->UpdateLayout();
  image.width = static_cast<int>(RectWidth(rec->rect));
  image.height = static_cast<int>(RectHeight(rec->rect));
  if (image.width <= 0 || image.height <= 0) return Image();
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height);
  cairo_t* cr = cairo_create(surface);
  PaintTree(rec, cr);
  cairo_destroy(cr);
  // Cairo requires a flush before its pixels are read directly.
  cairo_surface_flush(surface);
  int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  image.bgra.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4);
  // Copied row by row because Cairo's stride may exceed width * 4, while Image rows are packed.
  for (int y = 0; y < image.height; ++y) {
    std::copy_n(data + static_cast<ptrdiff_t>(y) * stride, static_cast<size_t>(image.width) * 4,
                image.bgra.data() + static_cast<size_t>(y) * static_cast<size_t>(image.width) * 4);
  }
  cairo_surface_destroy(surface);
  return image;
}

bool WritePng(const Image& image, const std::string& path) {
  if (image.width <= 0 || image.height <= 0) return false;
  std::string full = path;
  if (full.empty() || full.front() != '/') full = ArtifactDir() + full;
  // An error here is not reported by itself; it shows up as a failed write below.
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(full).parent_path(), ec);
  // Cairo needs a writable buffer, and it must outlive the surface.
  std::vector<uint8_t> copy = image.bgra;
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      copy.data(), CAIRO_FORMAT_ARGB32, image.width, image.height, image.width * 4);
  cairo_status_t status = cairo_surface_write_to_png(surface, full.c_str());
  cairo_surface_destroy(surface);
  return status == CAIRO_STATUS_SUCCESS;
}

bool Snapshot(HWND hwnd, const std::string& path) { return WritePng(Render(hwnd), path); }

std::string ArtifactDir() {
  std::string dir = GetAppDirectory() + "artifacts/desktop/";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

int MissingGlyphs(const std::string& text, const TFontInfo& font) {
  return detail::CountMissingGlyphs(text, font);
}

std::string FontFamilyFor(const std::string& text, const TFontInfo& font) {
  return detail::ChosenFontFamily(text, font);
}

std::vector<HWND> LiveWindows() {
  std::vector<HWND> out;
  for (WindowRecord* rec : detail::AllRecords()) {
    // A window in the middle of its destruction still has a record but does not count as live.
    if (!rec->destroying) out.push_back(rec->hwnd);
  }
  return out;
}

}  // namespace DuiLib::testing
