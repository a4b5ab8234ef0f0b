// Internals shared by the toolkit's rooms: the window records, the message queue, the
// clock and timers, and the surface a back end provides. Not part of the public API.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "duilib/UIlib.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace DuiLib {

struct PaintContext {
  cairo_t* cr = nullptr;
  double scale = 1.0;
};

namespace detail {

// One window. Owned by the registry from Create until destruction has finished.
struct WindowRecord {
  HWND hwnd = nullptr;
  CWindowWnd* obj = nullptr;  // null once the object has gone
  std::string class_name;
  std::string title;
  DWORD style = 0;
  DWORD ex_style = 0;
  HWND parent = nullptr;  // WS_CHILD: the parent; otherwise the owner
  bool child = false;
  std::vector<HWND> children;  // creation order = z order, bottom first
  RECT rect;                   // screen for top-level windows, parent client for child windows
  bool visible = false;
  bool iconic = false;
  bool enabled = true;
  bool destroying = false;
  bool painting = false;
  int monitor_dpi = 0;  // DPI of the monitor a top-level window was last seen on
  CPaintManagerUI* manager = nullptr;
  UINT* modal_result = nullptr;  // set while ShowModal runs
  HWND key_window = nullptr;     // top-level: the window of its tree whose control has the focus
  UINT close_code = IDOK;
  std::vector<uint8_t> bitmap;  // BGRA shown under the controls
  int bitmap_width = 0;
  int bitmap_height = 0;
  void* surface = nullptr;  // back-end data
};

WindowRecord* FindRecord(HWND hwnd);
std::vector<WindowRecord*> AllRecords();
WindowRecord* NewRecord();
void DeleteRecord(HWND hwnd);
LRESULT Dispatch(WindowRecord* rec, UINT msg, WPARAM wParam, LPARAM lParam);
// The default window procedure (close destroys, system commands minimise/restore).
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Top-left of the window's client area in screen coordinates.
POINT ClientOrigin(HWND hwnd);

// ---- clock and queue
uint64_t NowMs();
void SetFakeClock(bool on, uint64_t start_ms = 0);
bool FakeClockActive();
void SetFakeNow(uint64_t ms);

struct Posted {
  HWND hwnd = nullptr;
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::function<void()> task;
};

void Enqueue(Posted item);
// Dispatches one queued item; false when the queue was empty.
bool PumpOne();
bool QuitPending();
int QuitCode();
void ClearQuit();
void SetQuit(int code);
// Runs the loop until stop() returns true or a WM_QUIT is pending.
void RunLoop(const std::function<bool()>& stop);
void ResetQueue();
// Deletes an object once the handler now running has returned: windows that close inside
// one of their own handlers use it. Runs before the next queued item, and at Term.
void DeferDelete(std::function<void()> deleter);
void FlushDeferred();

// ---- timers (window timers have control == nullptr)
struct Timer {
  HWND hwnd = nullptr;
  CPaintManagerUI* manager = nullptr;
  CControlUI* control = nullptr;
  UINT id = 0;
  UINT elapse_ms = 0;
  uint64_t due_ms = 0;
  uint64_t seq = 0;
};
void AddTimer(const Timer& timer);
bool RemoveTimer(HWND hwnd, CControlUI* control, UINT id, bool any_id);
void RemoveTimersOf(CPaintManagerUI* manager);
void RemoveTimersOfWindow(HWND hwnd);
std::optional<uint64_t> NextTimerDue();
// Fires the earliest timer due at or before now; false when none is due.
bool FireOneDueTimer(uint64_t now);

// ---- popups dismissed by a click elsewhere (combo drop-downs, menus, child pop-ups)
void RegisterPopup(HWND hwnd);
void UnregisterPopup(HWND hwnd);
bool IsPopup(HWND hwnd);
// Posts WM_CLOSE(IDCANCEL) to every visible popup that neither is nor holds `clicked`.
void DismissPopupsExcept(HWND clicked);
// Posts WM_CLOSE(IDCANCEL) to the visible child popups inside the top-level window.
void DismissChildPopupsOf(HWND top);
// The top-level window a window lies in (itself when it is top-level).
HWND TopLevelOf(HWND hwnd);

// ---- the surface of the chosen back end
class Surface {
 public:
  virtual ~Surface() = default;
  virtual void Create(WindowRecord* rec) = 0;
  virtual void Destroy(WindowRecord* rec) = 0;
  virtual void Show(WindowRecord* rec, bool show) = 0;
  virtual void Place(WindowRecord* rec) = 0;  // rect changed
  virtual void SetTitle(WindowRecord* rec) = 0;
  virtual void Invalidate(WindowRecord* rec) = 0;
  virtual void Iconify(WindowRecord* rec, bool iconic) = 0;
  virtual void SetTopmost(WindowRecord* rec, bool topmost) = 0;
  virtual void BeginMoveDrag(WindowRecord* rec, POINT screen_pt) = 0;
  // A drop-down or menu: kept above, out of the taskbar, closed when it loses focus.
  virtual void MakePopup(WindowRecord* rec) = 0;
  // A dialog running modally over its top-level owner (nullptr: none), or no longer.
  virtual void SetModal(WindowRecord* rec, HWND owner, bool modal) = 0;
  virtual void SetTooltip(WindowRecord* rec, const std::string& text) = 0;
  // The pointer over a control that takes clicks shows a hand.
  virtual void SetHandCursor(WindowRecord* rec, bool hand) = 0;
  // Blocks until a post arrives, input is handled or deadline_ms passes.
  virtual void Wait(std::optional<uint64_t> deadline_ms) = 0;
  virtual void Wake() = 0;
  virtual std::vector<MonitorInfo> Monitors() = 0;
  virtual bool CursorPos(POINT* pt) = 0;
  virtual void* Widget(WindowRecord* rec) = 0;
  virtual void PlaceNative(WindowRecord* rec, void* widget, const RECT& rc, bool visible) = 0;
  virtual void RemoveNative(WindowRecord* rec, void* widget) = 0;
  // The GdkPixbuf* every window shows as its icon.
  virtual void SetDefaultIcon(void* pixbuf) = 0;
};

Surface& GetSurface();
// Wakes the UI thread's wait; any thread.
void WakeUiThread();
std::unique_ptr<Surface> MakeHeadlessSurface();
std::unique_ptr<Surface> MakeGtkSurface();  // nullptr when no display can be opened
// Test overrides of the headless surface.
void SetHeadlessMonitors(const std::vector<MonitorInfo>& monitors);
void SetHeadlessCursor(POINT pt);
// Whether a tray host shows the tray icons made from now on.
void SetHeadlessTrayHost(bool present);

// Paints a window's bitmap and controls into cr at its client origin (0, 0).
void PaintWindow(WindowRecord* rec, cairo_t* cr, const RECT& rc_paint);
// Delivers a mouse message at a client point through the window's handler, with the
// caption and popup rules the back ends share.
void RouteMouse(WindowRecord* rec, UINT msg, POINT client_pt);
// Delivers a key pressed in a top-level window: to the window whose control has the
// focus, then the window's own keys (Tab order over the whole tree, Enter to the default
// button, Escape to a popup, an open list or the cancel button). Ignored while the window
// is disabled by a modal dialog.
void RouteKey(WindowRecord* top, WPARAM key, LPARAM modifiers);
// The window whose controls get the keys of its top-level window from now on.
void NoteKeyWindow(HWND hwnd);

// ---- rendering helpers (render/)
struct ImageDesc {
  std::string file;
  RECT source;
  bool has_source = false;
  RECT dest;
  bool has_dest = false;
  RECT corner;
  int fade = 255;
};
bool ParseImageDesc(const std::string& text, ImageDesc* desc);
// Loaded once per resolved path; nullptr when the file cannot be read.
cairo_surface_t* LoadImage(const std::string& file);
void ClearImageCache();
void FillRect(PaintContext& ctx, const RECT& rc, ARGB color);
void StrokeRect(PaintContext& ctx, const RECT& rc, ARGB color, int width);
void FillTriangle(PaintContext& ctx, POINT a, POINT b, POINT c, ARGB color);
// Limits drawing to rc until the matching PopClip.
void PushClip(PaintContext& ctx, const RECT& rc);
void PopClip(PaintContext& ctx);
void DrawImageDesc(PaintContext& ctx, const RECT& item, const ImageDesc& desc, double scale);
void DrawText(PaintContext& ctx, const RECT& rc, const std::string& text, const TFontInfo& font,
              double scale, ARGB color, UINT style);
// Glyphs pango could not find in any font for the text (drawn as boxes).
int CountMissingGlyphs(const std::string& text, const TFontInfo& font);
// The family of the first font pango chose for the text.
std::string ChosenFontFamily(const std::string& text, const TFontInfo& font);

// ---- parsing helpers (markup/)
bool ParseBool(const char* value);
ARGB ParseColor(const char* value);
// Numbers in markup are held to +-kMarkupNumberLimit: no skin needs more, and sums of them
// scaled by any DPI stay far inside an int.
inline constexpr long kMarkupNumberLimit = 1000000;
int ParseInt(const char* value);
RECT ParseRect(const char* value);
SIZE ParseSize(const char* value);
bool EqualsNoCase(const char* a, const char* b);

}  // namespace detail
}  // namespace DuiLib
