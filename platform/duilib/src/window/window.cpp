// Window records, the window base and the free functions over window handles.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "internal.h"

namespace DuiLib {

// Lets the toolkit call the protected window procedure of any window object.
struct WindowAccess {
  static LRESULT Handle(CWindowWnd* w, UINT m, WPARAM wp, LPARAM lp) {
    return w->HandleMessage(m, wp, lp);
  }
  static void Final(CWindowWnd* w, HWND h) { w->OnFinalMessage(h); }
  static void SetHwnd(CWindowWnd* w, HWND h) { w->m_hWnd = h; }
  static const char* ClassName(CWindowWnd* w) { return w->GetWindowClassName(); }
};

namespace detail {
namespace {

// Owns every record. A handle is only a key into this map, not a pointer, so a handle to a
// destroyed window finds nothing instead of reaching freed memory.
std::map<uintptr_t, std::unique_ptr<WindowRecord>> g_windows;  // UI thread only
// Only counts up, so the handle of a destroyed window is not given to a later one.
uintptr_t g_next_handle = 0x1000;

std::once_flag g_init_once;
Backend g_backend = Backend::kAuto;
std::unique_ptr<Surface> g_surface;
// Raw copy of g_surface's pointer that a posting thread can read without running the setup.
std::atomic<Surface*> g_ready_surface{nullptr};
std::thread::id g_ui_thread;
std::vector<HWND> g_modal_stack;  // UI thread only; innermost last
std::vector<std::function<void()>> g_after_modal;  // UI thread only; PostWhenNoModal's tasks

// The first call decides for the whole process: it fixes the back end and makes its thread the UI
// thread. Later calls do nothing, whatever back end they ask for.
void InitOnce(Backend wanted) {
  std::call_once(g_init_once, [wanted] {
    g_ui_thread = std::this_thread::get_id();
    if (wanted != Backend::kHeadless) g_surface = MakeGtkSurface();
    if (g_surface) {
      g_backend = Backend::kGtk;
    } else {
      // Only an explicit request for GTK is worth a message; kAuto falls back to off-screen
      // drawing silently.
      if (wanted == Backend::kGtk) {
        std::fprintf(stderr, "duilib: no display; windows are drawn off screen\n");
      }
      g_surface = MakeHeadlessSurface();
      g_backend = Backend::kHeadless;
    }
    // Published last, so a thread that reads a non-null pointer in WakeUiThread gets a finished
    // surface.
    g_ready_surface = g_surface.get();
  });
}

}  // namespace

// Sets the toolkit up on first use. If this runs before InitToolkit, the choice is made as kAuto
// and a later request cannot change it.
Surface& GetSurface() {
  InitOnce(Backend::kAuto);
  return *g_surface;
}

void WakeUiThread() {
  // A post made before the UI thread set the toolkit up needs no wake-up: the loop sees
  // the queue when it starts. Setting up here would make the posting thread the UI one.
  if (Surface* surface = g_ready_surface.load()) surface->Wake();
}

// The pointer is good only until DeleteRecord. A message handler may destroy the window, so code
// that goes on after Dispatch has to look the handle up again before using the record.
WindowRecord* FindRecord(HWND hwnd) {
  auto it = g_windows.find(reinterpret_cast<uintptr_t>(hwnd));
  return it == g_windows.end() ? nullptr : it->second.get();
}

// Returns the pointers in ascending handle order, which is the order of creation. The records
// still belong to g_windows, so don't keep the list across anything that may destroy a window.
std::vector<WindowRecord*> AllRecords() {
  std::vector<WindowRecord*> out;
  out.reserve(g_windows.size());
  for (auto& [id, rec] : g_windows) out.push_back(rec.get());
  return out;
}

WindowRecord* NewRecord() {
  auto rec = std::make_unique<WindowRecord>();
  uintptr_t id = g_next_handle++;
  rec->hwnd = reinterpret_cast<HWND>(id);
  WindowRecord* raw = rec.get();
  g_windows[id] = std::move(rec);
  return raw;
}

void DeleteRecord(HWND hwnd) { g_windows.erase(reinterpret_cast<uintptr_t>(hwnd)); }

// The object is null once its CWindowWnd has been destructed; the window then gets the default
// handling alone.
LRESULT Dispatch(WindowRecord* rec, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (rec->obj == nullptr) return DefWindowProc(rec->hwnd, msg, wParam, lParam);
  return WindowAccess::Handle(rec->obj, msg, wParam, lParam);
}

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  (void)lParam;
  switch (msg) {
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits are dropped before the comparison, so 0xF023 is treated as 0xF020.
      switch (wParam & 0xFFF0) {
        case SC_MINIMIZE:
          ShowWindow(hwnd, SW_MINIMIZE);
          return 0;
        case SC_RESTORE:
          ShowWindow(hwnd, SW_RESTORE);
          return 0;
        case SC_CLOSE:
          // Posted rather than sent, so the window closes from the queue and not inside the
          // handler that is running now.
          PostMessage(hwnd, WM_CLOSE);
          return 0;
        default:
          return 0;
      }
    case WM_NCACTIVATE:
      return 1;
    case WM_KEYDOWN:
      return 1;  // not used: the toolkit's own keys apply
    default:
      return 0;
  }
}

// Adds up the offsets from the window to its top-level window: a child at (10, 20) in a window at
// (100, 50) gives (110, 70). The walk stops at the first non-child, because the rect of an owned
// window is already in screen coordinates although it has a parent.
POINT ClientOrigin(HWND hwnd) {
  POINT p;
  for (WindowRecord* rec = FindRecord(hwnd); rec != nullptr;) {
    p.x += rec->rect.left;
    p.y += rec->rect.top;
    if (!rec->child) break;
    rec = FindRecord(rec->parent);
  }
  return p;
}

}  // namespace detail

using detail::FindRecord;
using detail::WindowRecord;

// False means another back end is in force than the one asked for: kGtk without a display, or any
// explicit choice that comes after a different one was set up. kAuto accepts either.
bool InitToolkit(Backend backend) {
  detail::InitOnce(backend);
  return backend == Backend::kAuto || backend == detail::g_backend;
}

Backend GetBackend() {
  detail::GetSurface();
  return detail::g_backend;
}

// If nothing has set the toolkit up yet, this call does so and the calling thread becomes the UI
// thread.
bool IsUiThread() {
  detail::GetSurface();
  return std::this_thread::get_id() == detail::g_ui_thread;
}

// ---------------------------------------------------------------- CWindowWnd

CWindowWnd::CWindowWnd() = default;

CWindowWnd::~CWindowWnd() {
  // A window whose object goes away first is destroyed without calling back into it.
  if (WindowRecord* rec = FindRecord(m_hWnd)) {
    // Cleared first because the derived parts are already gone: Dispatch then goes to
    // DefWindowProc, and DestroyWindow skips WM_NCDESTROY and OnFinalMessage. If the object is
    // deleted from its own WM_DESTROY, the nested DestroyWindow returns at once and the outer one
    // finds a null object.
    rec->obj = nullptr;
    DestroyWindow(m_hWnd);
  }
}

HWND CWindowWnd::GetHWND() const { return m_hWnd; }

HWND CWindowWnd::Create(HWND parent, const char* name, DWORD style, DWORD ex_style,
                        const RECT& rc) {
  return Create(parent, name, style, ex_style, rc.left, rc.top, RectWidth(rc), RectHeight(rc));
}

// The record, the parent's child list and m_hWnd are all filled in before WM_CREATE goes out, so
// the handler can already use its handle like that of any other window.
HWND CWindowWnd::Create(HWND parent, const char* name, DWORD style, DWORD ex_style, int x, int y,
                        int cx, int cy) {
  detail::Surface& surface = detail::GetSurface();
  if (FindRecord(m_hWnd) != nullptr) return nullptr;  // already has a window
  WindowRecord* parent_rec = FindRecord(parent);
  bool child = (style & WS_CHILD) != 0;
  // A child cannot exist without a live parent. A top-level window given an unknown parent is
  // still created, just without an owner.
  if (child && parent_rec == nullptr) return nullptr;

  WindowRecord* rec = detail::NewRecord();
  rec->obj = this;
  rec->class_name = WindowAccess::ClassName(this);
  rec->title = name != nullptr ? name : "";
  rec->style = style;
  rec->ex_style = ex_style;
  rec->parent = parent_rec != nullptr ? parent : nullptr;
  rec->child = child;
  // Negative sizes become zero: x = 10 with cx = -5 gives left = right = 10. An empty rect is
  // allowed; WindowImplBase::OnCreate then leaves the size to the skin.
  rec->rect = RECT{x, y, x + std::max(cx, 0), y + std::max(cy, 0)};
  if (child) parent_rec->children.push_back(rec->hwnd);
  m_hWnd = rec->hwnd;
  HWND hwnd = rec->hwnd;
  surface.Create(rec);

  LRESULT created = detail::Dispatch(rec, WM_CREATE, 0, 0);
  // The WM_CREATE handler may have destroyed the window, which frees the record, so it is looked
  // up again.
  rec = FindRecord(hwnd);
  if (rec == nullptr) return nullptr;
  // A handler refuses creation by returning -1. The window is then taken down the normal way, so
  // the object still gets WM_DESTROY and OnFinalMessage.
  if (created == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  // Shown only after WM_CREATE has succeeded, so a refused window does not appear on screen.
  if ((style & WS_VISIBLE) != 0) DuiLib::ShowWindow(hwnd, SW_SHOW);
  return hwnd;
}

// Runs a nested message loop until the window is gone. The result comes back through the record:
// it holds the address of the local result, and DestroyWindow stores the close code there. After
// the loop only locals and globals are used, not members, since the object may have been deleted
// meanwhile.
UINT CWindowWnd::ShowModal() {
  HWND hwnd = m_hWnd;
  WindowRecord* rec = FindRecord(hwnd);
  if (rec == nullptr) return IDCANCEL;
  // The owner is the top-level window the given parent lies in: the whole of it ignores
  // input meanwhile, child windows included.
  HWND owner = rec->child || rec->parent == nullptr ? nullptr : detail::TopLevelOf(rec->parent);
  // One dialog at a time: another may open only from the dialog on top (its own sub-dialog).
  auto& stack = detail::g_modal_stack;
  while (!stack.empty() && FindRecord(stack.back()) == nullptr) stack.pop_back();
  // While dialog A is on top, a dialog owned by A may open, but one owned by the main window or by
  // nobody is refused. The refused window is hidden, not destroyed, and its caller sees IDCANCEL.
  if (!stack.empty() && owner != stack.back()) {
    DuiLib::ShowWindow(hwnd, SW_HIDE);
    SetForegroundWindow(stack.back());
    std::fprintf(stderr, "duilib: dialog \"%s\" refused while dialog \"%s\" runs\n", rec->title.c_str(),
                 FindRecord(stack.back())->title.c_str());
    return IDCANCEL;
  }
  // Stays IDCANCEL when the loop ends by WM_QUIT with the window still alive.
  UINT result = IDCANCEL;
  rec->modal_result = &result;
  // Remembered so that an owner which was disabled before the dialog opened is not enabled by its
  // end.
  bool owner_was_enabled = IsWindowEnabled(owner);
  if (owner != nullptr) EnableWindow(owner, false);
  stack.push_back(hwnd);
  detail::GetSurface().SetModal(rec, owner, true);
  DuiLib::ShowWindow(hwnd, SW_SHOWNORMAL);
  // The test goes by handle, because the record is freed by the time the loop should end.
  detail::RunLoop([hwnd] { return FindRecord(hwnd) == nullptr; });
  // modal_result points into this stack frame, so it must be cleared before returning, or a later
  // DestroyWindow would write through a dead pointer.
  if (WindowRecord* still = FindRecord(hwnd)) {
    // Left by WM_QUIT: the window stays for its owner to tear down.
    still->modal_result = nullptr;
    detail::GetSurface().SetModal(still, owner, false);
  }
  // Removed by value instead of popped: GetModalDialog may already have dropped the entry while
  // the loop was running.
  stack.erase(std::remove(stack.begin(), stack.end(), hwnd), stack.end());
  if (owner != nullptr && owner_was_enabled) EnableWindow(owner, true);
  // Deferred tasks are released only when no dialog is left, so the end of a sub-dialog keeps them
  // waiting. They go to PostTask in the order they were added.
  if (GetModalDialog() == nullptr) {
    std::vector<std::function<void()>> tasks = std::exchange(detail::g_after_modal, {});
    for (auto& task : tasks) PostTask(std::move(task));
  }
  return result;
}

// Drops entries of destroyed windows from the top, so a dialog stops counting as soon as its
// record is gone, even if its ShowModal has not returned yet.
HWND GetModalDialog() {
  auto& stack = detail::g_modal_stack;
  while (!stack.empty() && FindRecord(stack.back()) == nullptr) stack.pop_back();
  return stack.empty() ? nullptr : stack.back();
}

void PostWhenNoModal(std::function<void()> fn) {
  if (GetModalDialog() == nullptr) {
    PostTask(std::move(fn));
  } else {
    detail::g_after_modal.push_back(std::move(fn));
  }
}

// The close is posted, so the window still exists when this returns and a handler can call it and
// carry on using the object.
void CWindowWnd::Close(UINT ret) { DuiLib::PostMessage(m_hWnd, WM_CLOSE, ret, 0); }

void CWindowWnd::ShowWindow(bool show, bool take_focus) {
  // Taking focus also brings a minimised window back; without it SW_SHOWNOACTIVATE leaves the
  // window minimised.
  DuiLib::ShowWindow(m_hWnd, show ? (take_focus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE) : SW_HIDE);
}

// Centres a child in its parent's client area, and a top-level window over its owner or, without a
// usable one, on the main monitor's work area.
void CWindowWnd::CenterWindow() {
  WindowRecord* rec = FindRecord(m_hWnd);
  if (rec == nullptr) return;
  long w = RectWidth(rec->rect);
  long h = RectHeight(rec->rect);
  RECT area;
  if (rec->child) {
    GetClientRect(rec->parent, &area);
  } else {
    RECT owner_rc;
    MonitorInfo mon;
    // A hidden or minimised owner is ignored, as the dialog would be centred over something the
    // user cannot see.
    bool have_owner = rec->parent != nullptr && IsWindowVisible(rec->parent) &&
                      !IsIconic(rec->parent) && GetWindowRect(rec->parent, &owner_rc);
    // The centre of the owner picks the monitor, so a dialog stays on the screen its owner is
    // mostly on. Without an owner the point (1, 1) stands for the main monitor.
    POINT probe = have_owner ? POINT{(owner_rc.left + owner_rc.right) / 2,
                                     (owner_rc.top + owner_rc.bottom) / 2}
                             : POINT{1, 1};
    if (!GetMonitorFromPoint(probe, &mon) && !GetMonitorFromPoint(POINT{1, 1}, &mon)) {
      mon.rcWork = RECT{0, 0, 1920, 1080};
    }
    area = have_owner ? owner_rc : mon.rcWork;
    // An owner from 100 to 900 and a window 300 wide give 100 + (800 - 300) / 2 = 350.
    long x = area.left + (RectWidth(area) - w) / 2;
    long y = area.top + (RectHeight(area) - h) / 2;
    // Keep the window on the monitor's work area.
    x = std::max(mon.rcWork.left, std::min(x, mon.rcWork.right - w));
    // The upper limit is applied first and the lower one last, so a window too big for the work
    // area keeps its top visible: with an area of 0 to 1040 and a height of 1200, min gives at
    // most -160 and max brings it back to 0.
    y = std::max(mon.rcWork.top, std::min(y, mon.rcWork.bottom - h));
    SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  // A child's position is relative to its parent and is not clamped: a child 400 wide in a parent
  // 300 wide lands at -50.
  SetWindowPos(m_hWnd, nullptr, (RectWidth(area) - w) / 2, (RectHeight(area) - h) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// A negative size keeps that dimension as it is. The record's rect is the client area itself, so
// nothing is added for a frame.
void CWindowWnd::ResizeClient(int cx, int cy) {
  WindowRecord* rec = FindRecord(m_hWnd);
  if (rec == nullptr) return;
  if (cx < 0) cx = RectWidth(rec->rect);
  if (cy < 0) cy = RectHeight(rec->rect);
  SetWindowPos(m_hWnd, nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CWindowWnd::SendMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  return DuiLib::SendMessage(m_hWnd, uMsg, wParam, lParam);
}

bool CWindowWnd::PostMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  return DuiLib::PostMessage(m_hWnd, uMsg, wParam, lParam);
}

void CWindowWnd::SetWindowTitle(const CDuiString& title) {
  if (WindowRecord* rec = FindRecord(m_hWnd)) {
    rec->title = title;
    detail::GetSurface().SetTitle(rec);
  }
}

CDuiString CWindowWnd::GetWindowTitle() const {
  WindowRecord* rec = FindRecord(m_hWnd);
  return rec != nullptr ? rec->title : CDuiString();
}

LRESULT CWindowWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  return detail::DefWindowProc(m_hWnd, uMsg, wParam, lParam);
}

// The last call an object gets for a window: the record is deleted and m_hWnd is null by now.
// DestroyWindow does not touch the object afterwards.
void CWindowWnd::OnFinalMessage(HWND) {}

// ---------------------------------------------------------------- free functions

CWindowWnd* GetWindowObject(HWND hwnd) {
  WindowRecord* rec = FindRecord(hwnd);
  return rec != nullptr ? rec->obj : nullptr;
}

// Turns false as soon as destruction starts, while FindRecord still finds the window and messages
// still reach it.
bool IsWindow(HWND hwnd) {
  WindowRecord* rec = FindRecord(hwnd);
  return rec != nullptr && !rec->destroying;
}

// A child is visible only if every window up to its top-level window is. The owner of a top-level
// window does not count, and a minimised window still counts as visible.
bool IsWindowVisible(HWND hwnd) {
  for (WindowRecord* rec = FindRecord(hwnd); rec != nullptr; rec = FindRecord(rec->parent)) {
    if (!rec->visible) return false;
    if (!rec->child) return true;
  }
  return false;
}

bool IsIconic(HWND hwnd) {
  WindowRecord* rec = FindRecord(hwnd);
  return rec != nullptr && rec->iconic;
}

bool IsWindowEnabled(HWND hwnd) {
  WindowRecord* rec = FindRecord(hwnd);
  return rec != nullptr && rec->enabled;
}

// Returns whether the window was disabled before, not whether the call worked; false is the normal
// answer for an enabled window.
bool EnableWindow(HWND hwnd, bool enable) {
  WindowRecord* rec = FindRecord(hwnd);
  if (rec == nullptr) return false;
  bool was_disabled = !rec->enabled;
  rec->enabled = enable;
  return was_disabled;
}

// Returns whether the window was visible before the call, not success.
bool ShowWindow(HWND hwnd, int cmd) {
  WindowRecord* rec = FindRecord(hwnd);
  if (rec == nullptr || rec->destroying) return false;
  bool was_visible = rec->visible;
  detail::Surface& surface = detail::GetSurface();
  switch (cmd) {
    case SW_HIDE:
      if (!rec->visible) break;
      rec->visible = false;
      surface.Show(rec, false);
      if (!rec->child) {
        // Dialogs and popups of a hidden window close with it rather than stay alone.
        for (WindowRecord* other : detail::AllRecords()) {
          if (other->child || other->parent == nullptr || other->destroying) continue;
          // Other owned windows are left alone. TopLevelOf also catches dialogs whose parent is a
          // child page inside the window being hidden.
          bool dependant = other->modal_result != nullptr || detail::IsPopup(other->hwnd);
          if (dependant && detail::TopLevelOf(other->parent) == hwnd) {
            // Posted, not destroyed here, so that no record in the list is freed while the loop
            // walks it.
            DuiLib::PostMessage(other->hwnd, WM_CLOSE, IDCANCEL, 0);
          }
        }
      }
      detail::Dispatch(rec, WM_SHOWWINDOW, 0, 0);
      break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
      if (rec->child || rec->iconic) break;
      rec->visible = true;
      rec->iconic = true;
      surface.Show(rec, true);
      surface.Iconify(rec, true);
      // Deactivation reaches a window that is already minimised.
      detail::Dispatch(rec, WM_NCACTIVATE, 0, 0);
      break;
    case SW_RESTORE:
    case SW_SHOWNORMAL:
    case SW_SHOW:
    case SW_SHOWNOACTIVATE: {
      // Only SW_RESTORE and SW_SHOWNORMAL bring a minimised window back; the other two make it
      // visible but leave it minimised.
      bool restore = rec->iconic && cmd != SW_SHOW && cmd != SW_SHOWNOACTIVATE;
      if (!rec->visible) {
        rec->visible = true;
        surface.Show(rec, true);
        detail::Dispatch(rec, WM_SHOWWINDOW, 1, 0);
        // The WM_SHOWWINDOW handler may have destroyed the window, and rec would then be freed
        // memory.
        if (FindRecord(hwnd) == nullptr) return was_visible;
      }
      if (restore) {
        // Activation reaches the window while it is still minimised.
        detail::Dispatch(rec, WM_NCACTIVATE, 1, 0);
        if (FindRecord(hwnd) == nullptr) return was_visible;
        // Cleared only after the message, because WindowImplBase::OnNcActivate passes activation
        // on only while IsIconic is true.
        rec->iconic = false;
        surface.Iconify(rec, false);
      }
      break;
    }
    default:
      break;
  }
  return was_visible;
}

bool SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  WindowRecord* rec = FindRecord(hwnd);
  if (rec == nullptr) return false;
  RECT rc = rec->rect;
  if ((flags & SWP_NOMOVE) == 0) {
    long w = RectWidth(rc), h = RectHeight(rc);
    // Moving keeps the size, and the size step below starts from the new corner: (0, 0, 100, 50)
    // moved to (10, 20) becomes (10, 20, 110, 70), then (10, 20, 210, 100) with a size of 200 by
    // 80.
    rc = RECT{x, y, x + w, y + h};
  }
  if ((flags & SWP_NOSIZE) == 0) {
    rc.right = rc.left + std::max(cx, 0);
    rc.bottom = rc.top + std::max(cy, 0);
  }
  bool resized = RectWidth(rc) != RectWidth(rec->rect) || RectHeight(rc) != RectHeight(rec->rect);
  bool moved = rc.left != rec->rect.left || rc.top != rec->rect.top;
  // Stored before any message goes out, so handlers read the new rect. It also means a WM_SIZE
  // handler that sets the same size again finds no change and does not loop.
  rec->rect = rc;
  detail::Surface& surface = detail::GetSurface();
  if (moved || resized) surface.Place(rec);
  // Only the two topmost markers have an effect; any other insert_after leaves the stacking order
  // as it is.
  if (insert_after == HWND_TOPMOST) surface.SetTopmost(rec, true);
  if (insert_after == HWND_NOTOPMOST) surface.SetTopmost(rec, false);
  if (resized) {
    // Both sizes are cut to 16 bits for the message, so a width of 65537 would arrive as 1.
    // GetClientRect gives the full value.
    detail::Dispatch(rec, WM_SIZE, 0,
                     static_cast<LPARAM>(MakeWParam(static_cast<uint16_t>(RectWidth(rc)),
                                                    static_cast<uint16_t>(RectHeight(rc)))));
  }
  // The WM_SIZE handler may have destroyed the window, so the handle is checked before rec is used
  // again.
  if (moved && FindRecord(hwnd) != nullptr) detail::Dispatch(rec, WM_MOVE, 0, 0);
  if ((flags & SWP_SHOWWINDOW) != 0) ShowWindow(hwnd, SW_SHOWNOACTIVATE);
  if ((flags & SWP_HIDEWINDOW) != 0) ShowWindow(hwnd, SW_HIDE);
  return true;
}

bool MoveWindow(HWND hwnd, int x, int y, int cx, int cy, bool) {
  return SetWindowPos(hwnd, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

bool GetWindowRect(HWND hwnd, RECT* rc) {
  WindowRecord* rec = FindRecord(hwnd);
  if (rec == nullptr || rc == nullptr) return false;
  POINT o = detail::ClientOrigin(hwnd);
  *rc = RECT{o.x, o.y, o.x + RectWidth(rec->rect), o.y + RectHeight(rec->rect)};
  return true;
}

bool GetClientRect(HWND hwnd, RECT* rc) {
  WindowRecord* rec = FindRecord(hwnd);
  if (rec == nullptr || rc == nullptr) return false;
  *rc = RECT{0, 0, RectWidth(rec->rect), RectHeight(rec->rect)};
  return true;
}

// For a top-level window this is its owner, so a non-null result does not mean the window is a
// child.
HWND GetParent(HWND hwnd) {
  WindowRecord* rec = FindRecord(hwnd);
  return rec != nullptr ? rec->parent : nullptr;
}

// Order of teardown: WM_DESTROY to the window, then its children and owned windows are destroyed
// completely, then WM_NCDESTROY, the record's deletion and OnFinalMessage. A parent can therefore
// still reach its children in WM_DESTROY but not in WM_NCDESTROY.
bool DestroyWindow(HWND hwnd) {
  WindowRecord* rec = FindRecord(hwnd);
  if (rec == nullptr || rec->destroying) return false;
  // Set before the first message, so a handler that calls DestroyWindow on the same window gets
  // false instead of recursing.
  rec->destroying = true;
  detail::Dispatch(rec, WM_DESTROY, 0, 0);
  // Child windows and owned windows go with their parent.
  std::vector<HWND> dependants;
  for (WindowRecord* other : detail::AllRecords()) {
    if (other->parent == hwnd && !other->destroying) dependants.push_back(other->hwnd);
  }
  // Handles are kept instead of records because destroying one window may take others in the list
  // with it; for those the call finds nothing and returns false.
  for (HWND other : dependants) DestroyWindow(other);
  rec = FindRecord(hwnd);
  if (rec == nullptr) return true;
  detail::RemoveTimersOfWindow(hwnd);
  detail::UnregisterPopup(hwnd);
  if (rec->visible) detail::GetSurface().Show(rec, false);
  detail::GetSurface().Destroy(rec);
  if (WindowRecord* parent = FindRecord(rec->parent)) {
    auto& kids = parent->children;
    // Owned windows are not in this list, so for them the erase removes nothing.
    kids.erase(std::remove(kids.begin(), kids.end(), hwnd), kids.end());
    detail::GetSurface().Invalidate(parent);
  }
  // Hands the close code to the waiting ShowModal. This has to happen before the record, which
  // holds the pointer, is deleted.
  if (rec->modal_result != nullptr) *rec->modal_result = rec->close_code;
  // Read only now, since the object may have been destructed in a handler above, and kept in a
  // local because the record is freed before the last calls.
  CWindowWnd* obj = rec->obj;
  if (obj != nullptr) detail::Dispatch(rec, WM_NCDESTROY, 0, 0);
  detail::DeleteRecord(hwnd);
  if (obj != nullptr) {
    WindowAccess::SetHwnd(obj, nullptr);
    WindowAccess::Final(obj, hwnd);
  }
  return true;
}

// Shows the window again in its present state, so a hidden window stays hidden.
bool SetForegroundWindow(HWND hwnd) {
  WindowRecord* rec = FindRecord(hwnd);
  if (rec == nullptr) return false;
  detail::GetSurface().Show(rec, rec->visible);
  return true;
}

bool MakePopupWindow(HWND hwnd) {
  if (FindRecord(hwnd) == nullptr) return false;
  detail::RegisterPopup(hwnd);
  return true;
}

// A null argument matches anything, and names must match exactly. With several matches the window
// created first wins.
HWND FindWindow(const char* class_name, const char* title) {
  for (WindowRecord* rec : detail::AllRecords()) {
    if (rec->child || rec->destroying) continue;
    if (class_name != nullptr && rec->class_name != class_name) continue;
    if (title != nullptr && rec->title != title) continue;
    return rec->hwnd;
  }
  return nullptr;
}

// Runs the handler directly, before returning, without the queue. The 0 for a gone window looks
// the same as a handler's 0.
LRESULT SendMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  WindowRecord* rec = FindRecord(hwnd);
  if (rec == nullptr) return 0;
  return detail::Dispatch(rec, uMsg, wParam, lParam);
}

std::vector<MonitorInfo> GetMonitors() { return detail::GetSurface().Monitors(); }

namespace {
long Overlap(const RECT& a, const RECT& b) {
  long w = std::min(a.right, b.right) - std::max(a.left, b.left);
  long h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  // Both sides must be positive: for rects apart in both directions, -10 times -10 would otherwise
  // count as an overlap of 100.
  return (w > 0 && h > 0) ? w * h : 0;
}
}  // namespace

// Picks the monitor with the largest shared area; on a tie the first one listed wins. With two
// monitors 1920 wide side by side, a window from 1800 to 2100 has 120 columns on the first and 180
// on the second, so the second is taken. Without any overlap info is left untouched.
bool GetMonitorFromRect(const RECT& rc, MonitorInfo* info) {
  long best = 0;
  bool found = false;
  RECT probe = rc;
  // An empty rect overlaps nothing, so it is looked up as the single pixel at its top-left corner.
  if (RectWidth(probe) <= 0 || RectHeight(probe) <= 0) {
    probe.right = probe.left + 1;
    probe.bottom = probe.top + 1;
  }
  for (const MonitorInfo& m : GetMonitors()) {
    long area = Overlap(probe, m.rcMonitor);
    if (area > best) {
      best = area;
      found = true;
      if (info != nullptr) *info = m;
    }
  }
  return found;
}

bool GetMonitorFromPoint(POINT pt, MonitorInfo* info) {
  for (const MonitorInfo& m : GetMonitors()) {
    if (PtInRect(m.rcMonitor, pt)) {
      if (info != nullptr) *info = m;
      return true;
    }
  }
  return false;
}

int GetMainMonitorDpi() {
  MonitorInfo m;
  return GetMonitorFromPoint(POINT{1, 1}, &m) ? m.dpi : 96;
}

bool GetCursorPos(POINT* pt) { return pt != nullptr && detail::GetSurface().CursorPos(pt); }

bool SetWindowBitmap(HWND hwnd, const void* bgra, int width, int height, int stride) {
  WindowRecord* rec = FindRecord(hwnd);
  // A row needs four bytes per pixel. This also refuses a negative stride, so rows have to run
  // from top to bottom.
  if (rec == nullptr || bgra == nullptr || width <= 0 || height <= 0 || stride < width * 4) {
    return false;
  }
  // The pixels are copied, so the caller may free its buffer afterwards. The size is computed in
  // size_t because 30000 x 30000 x 4 does not fit in an int.
  rec->bitmap.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  const auto* src = static_cast<const uint8_t*>(bgra);
  for (int y = 0; y < height; ++y) {
    // Drops the padding at the end of each row: with a width of 10 and a stride of 48, row 2 is
    // read at byte 96 and written at byte 80.
    std::copy_n(src + static_cast<size_t>(y) * static_cast<size_t>(stride),
                static_cast<size_t>(width) * 4,
                rec->bitmap.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4);
  }
  rec->bitmap_width = width;
  rec->bitmap_height = height;
  detail::GetSurface().Invalidate(rec);
  return true;
}

void ClearWindowBitmap(HWND hwnd) {
  if (WindowRecord* rec = FindRecord(hwnd)) {
    rec->bitmap.clear();
    rec->bitmap_width = rec->bitmap_height = 0;
    detail::GetSurface().Invalidate(rec);
  }
}

void* GetWindowWidget(HWND hwnd) {
  WindowRecord* rec = FindRecord(hwnd);
  return rec != nullptr ? detail::GetSurface().Widget(rec) : nullptr;
}

void PlaceNativeWidget(HWND hwnd, void* gtk_widget, const RECT& rc, bool visible) {
  WindowRecord* rec = FindRecord(hwnd);
  if (rec != nullptr && gtk_widget != nullptr) {
    detail::GetSurface().PlaceNative(rec, gtk_widget, rc, visible);
  }
}

void RemoveNativeWidget(HWND hwnd, void* gtk_widget) {
  WindowRecord* rec = FindRecord(hwnd);
  if (rec != nullptr && gtk_widget != nullptr) detail::GetSurface().RemoveNative(rec, gtk_widget);
}

}  // namespace DuiLib
