// Windows: the window base CWindowWnd, the skinned window WindowImplBase, and the free
// functions that act on window handles (post, show, move, query), the message queue and
// the monitors.
// Threading: UI thread only, except the free functions PostMessage, PostTask and
// PostQuitMessage, which any thread may call (see duilib/UIlib.h).
#pragma once

#include <functional>
#include <vector>

#include "duilib/control.h"
#include "duilib/paint_manager.h"

namespace DuiLib {

// Which surface windows get. kAuto picks GTK when a display can be opened, else headless.
// The back end is chosen once, by the first call or the first window; later calls that ask
// for another one return false.
enum class Backend { kAuto = 1, kGtk = 2, kHeadless = 3 };
bool InitToolkit(Backend backend = Backend::kAuto);
Backend GetBackend();
// True on the thread that owns the windows (the thread that first initialised the toolkit).
bool IsUiThread();

class CWindowWnd {
 public:
  CWindowWnd();
  virtual ~CWindowWnd();
  CWindowWnd(const CWindowWnd&) = delete;
  CWindowWnd& operator=(const CWindowWnd&) = delete;

  HWND GetHWND() const;
  operator HWND() const { return GetHWND(); }

  // Creates the window. With WS_CHILD and a parent, the window lies inside the parent's
  // client area at (x, y); otherwise it is a top-level window (parent = owner). Sends
  // WM_CREATE; shows the window when the style has WS_VISIBLE. nullptr on failure.
  HWND Create(HWND parent, const char* name, DWORD style, DWORD ex_style, int x = 0, int y = 0,
              int cx = 0, int cy = 0);
  HWND Create(HWND parent, const char* name, DWORD style, DWORD ex_style, const RECT& rc);
  // Runs a nested message loop until this window is destroyed; returns the code given to
  // Close. The owner's top-level window (if any), child windows included, is disabled
  // meanwhile, and hiding or destroying it closes the dialog. One dialog at a time: while
  // one runs, only a dialog owned by it may run; any other returns IDCANCEL at once,
  // hidden, brings the running one forward and says so on standard error. A caller that
  // must not lose its dialog asks GetModalDialog first and defers it with PostWhenNoModal.
  // A WM_QUIT that arrives ends the modal loop with IDCANCEL and is posted again for the
  // outer loop.
  UINT ShowModal();
  // Posts WM_CLOSE with the result; the window then closes unless a handler keeps it.
  void Close(UINT ret = IDOK);
  void ShowWindow(bool show = true, bool take_focus = true);
  void CenterWindow();
  void ResizeClient(int cx = -1, int cy = -1);
  LRESULT SendMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
  bool PostMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
  void SetWindowTitle(const CDuiString& title);
  CDuiString GetWindowTitle() const;

 protected:
  virtual const char* GetWindowClassName() const = 0;
  virtual LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
  // The window is gone (after WM_NCDESTROY); the object may delete itself here.
  virtual void OnFinalMessage(HWND hwnd);

 private:
  friend struct WindowAccess;
  HWND m_hWnd = nullptr;
};

// A window built from a skin file: the paint manager loads GetSkinFolder()+GetSkinFile()
// from the resource path at WM_CREATE, then InitWindow runs. Every message goes first to
// HandleCustomMessage; one it leaves unhandled gets the default handling.
class WindowImplBase : public CWindowWnd, public INotifyUI, public IMessageFilterUI {
 public:
  WindowImplBase();
  ~WindowImplBase() override;

  virtual void InitWindow() {}
  void OnFinalMessage(HWND hwnd) override;
  // Default: "click" on "closebtn" closes (IDOK), on "minbtn" minimises.
  void Notify(TNotifyUI& msg) override;

  CPaintManagerUI& GetPaintManager() { return m_pm; }

 protected:
  virtual CDuiString GetSkinFolder() { return CDuiString(); }
  virtual CDuiString GetSkinFile() = 0;
  const char* GetWindowClassName() const override = 0;
  // Makes a control for an element name the toolkit does not know (before plug-ins).
  virtual CControlUI* CreateControl(const char* class_name);
  virtual LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual void OnClick(TNotifyUI& msg);

  virtual LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnNcActivate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnDpiChanged(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

  CPaintManagerUI m_pm;
};

// ---- window handles. Every function checks the handle: a stale or null one does nothing
// and returns false / an empty value.
CWindowWnd* GetWindowObject(HWND hwnd);
bool IsWindow(HWND hwnd);
bool IsWindowVisible(HWND hwnd);
bool IsIconic(HWND hwnd);  // minimised
bool IsWindowEnabled(HWND hwnd);
bool EnableWindow(HWND hwnd, bool enable);
// SW_HIDE, SW_SHOW, SW_SHOWNORMAL, SW_MINIMIZE, SW_RESTORE... Minimising sends
// WM_NCACTIVATE(0) while the window is already minimised; restoring a minimised window
// sends WM_NCACTIVATE(1) before it stops being minimised (no window manager needed).
bool ShowWindow(HWND hwnd, int cmd);
bool SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags);
bool MoveWindow(HWND hwnd, int x, int y, int cx, int cy, bool repaint = true);
// GetWindowRect answers in screen coordinates, child windows too; SetWindowPos and
// MoveWindow take parent client coordinates for child windows.
bool GetWindowRect(HWND hwnd, RECT* rc);
bool GetClientRect(HWND hwnd, RECT* rc);
HWND GetParent(HWND hwnd);
bool DestroyWindow(HWND hwnd);
bool SetForegroundWindow(HWND hwnd);
// Makes the window a pop-up, as drop-down lists and menus are: a press outside it, Escape
// in its top-level window, or (for a child window) its top-level window losing the focus
// posts it WM_CLOSE with IDCANCEL. A top-level pop-up also closes when it loses the focus.
bool MakePopupWindow(HWND hwnd);
// First top-level window of this process with the class name and/or title (nullptr = any).
HWND FindWindow(const char* class_name, const char* title);

// ---- messages. SendMessage runs the window's handler now (UI thread). PostMessage queues
// the message for the UI thread (any thread); it is dropped when the window is gone by
// then, so a heap payload in lParam must be one the receiver tolerates losing.
LRESULT SendMessage(HWND hwnd, UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
bool PostMessage(HWND hwnd, UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
// Posts WM_QUIT to the UI thread's loop (any thread).
void PostQuitMessage(int exit_code = 0);
// Runs fn on the UI thread, in order with posted messages (any thread).
void PostTask(std::function<void()> fn);
// The modal dialog on top (the innermost ShowModal still running), or nullptr (UI thread).
HWND GetModalDialog();
// Runs fn on the UI thread once no modal dialog runs: posted at once when none does, else
// after the last one has closed, in the order given (UI thread).
void PostWhenNoModal(std::function<void()> fn);

// ---- window timers: WM_TIMER with wParam = id to the window's handler.
bool SetTimer(HWND hwnd, UINT id, UINT elapse_ms);
bool KillTimer(HWND hwnd, UINT id);
// Milliseconds of the toolkit's clock (monotonic; the tests' fake clock when one is set).
uint64_t GetTickCount64();

// ---- monitors, DPI and the pointer.
std::vector<MonitorInfo> GetMonitors();
// The monitor containing most of rc; false when rc lies outside every monitor.
bool GetMonitorFromRect(const RECT& rc, MonitorInfo* info);
// The monitor containing the point; false when none does.
bool GetMonitorFromPoint(POINT pt, MonitorInfo* info);
// DPI of the main monitor (the one containing screen point (1, 1)).
int GetMainMonitorDpi();
bool GetCursorPos(POINT* pt);

// ---- pictures shown in a window under its controls (the preview surface). The window
// keeps a copy of the BGRA pixels and draws it scaled to its client area.
bool SetWindowBitmap(HWND hwnd, const void* bgra, int width, int height, int stride);
void ClearWindowBitmap(HWND hwnd);
// The GtkWidget* of a window (its drawing surface), or nullptr when headless.
void* GetWindowWidget(HWND hwnd);
// Places a GtkWidget* over rc (client pixels) of the window, above its controls; a control
// of its own kind (a web view) calls this from SetPos/SetVisible, as CNativeHostUI does.
// The window keeps a reference until RemoveNativeWidget. Headless: nothing happens.
void PlaceNativeWidget(HWND hwnd, void* gtk_widget, const RECT& rc, bool visible);
void RemoveNativeWidget(HWND hwnd, void* gtk_widget);

// The icon the window manager shows for every window (title bar, task switcher): a picture
// file, absolute or relative to the resource path. False when it cannot be read.
bool SetApplicationIcon(const CDuiString& file);

}  // namespace DuiLib
