// The paint manager: one per window; owns the control tree built from the skin, lays it
// out at the window's DPI, paints it, routes input to controls, sends notifications and
// runs control timers. Its static part holds the process-wide set-up (paths, plug-ins,
// the message loop).
// Threading: UI thread only, except where a function says otherwise (see duilib/UIlib.h).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "duilib/control.h"

namespace DuiLib {

class CWindowWnd;

// A plug-in's factory: makes the control for an XML element name it knows, else nullptr.
using LPCREATECONTROL = CControlUI* (*)(const char* name);

struct TFontInfo {
  int id = -1;
  CDuiString sFontName;
  int iSize = 12;  // pixel height at 96 DPI
  bool bBold = false;
  bool bUnderline = false;
  bool bItalic = false;
};

// Layout scale of a DPI; the default is the shared helper's table (96 -> 1.0, 144 -> 1.5).
using DpiScaleFunction = double (*)(uint32_t dpi);

class CPaintManagerUI {
 public:
  CPaintManagerUI();
  ~CPaintManagerUI();
  CPaintManagerUI(const CPaintManagerUI&) = delete;
  CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

  // Binds the manager to a window; name tags notifications (sVirtualWnd is empty).
  void Init(HWND hwnd, const char* name = nullptr);
  HWND GetPaintWindow() const;
  CWindowWnd* GetWindow() const;
  CDuiString GetName() const;

  // ---- control tree
  // Takes ownership of the root; the previous tree is deleted.
  bool AttachDialog(CControlUI* root);
  // Runs DoInit on controls that have not been initialised yet.
  bool InitControls(CControlUI* control, CControlUI* parent = nullptr);
  CControlUI* GetRoot() const;
  // Exact, case-sensitive name match; nullptr when absent.
  CControlUI* FindControl(const char* name) const;
  CControlUI* FindControl(POINT pt) const;
  CControlUI* FindSubControlByName(CControlUI* parent, const char* name) const;
  // Every option of a group (used by COptionUI to keep one selected).
  std::vector<CControlUI*>* GetOptionGroup(const CDuiString& group);
  void AddOptionGroup(const CDuiString& group, CControlUI* control);
  void RemoveOptionGroup(const CDuiString& group, CControlUI* control);
  // Called by a control being deleted so that no pointer to it stays behind.
  void ReapObjects(CControlUI* control);

  // ---- notifications: synchronous and re-entrant. Every notifier runs inside SendNotify;
  // a notifier may send further notifications, add or remove notifiers, or close windows.
  bool AddNotifier(INotifyUI* notifier);
  bool RemoveNotifier(INotifyUI* notifier);
  void SendNotify(TNotifyUI& msg, bool async = false);
  void SendNotify(CControlUI* control, const char* type, WPARAM wParam = 0, LPARAM lParam = 0,
                  bool async = false);
  bool AddMessageFilter(IMessageFilterUI* filter);
  bool RemoveMessageFilter(IMessageFilterUI* filter);

  // ---- control timers: each period sends UIEVENT_TIMER to the control (wParam = id),
  // which controls turn into the notification "timer". Setting an existing id restarts it;
  // periods below 10 ms count as 10 ms.
  bool SetTimer(CControlUI* control, UINT id, UINT elapse_ms);
  bool KillTimer(CControlUI* control, UINT id);
  void KillTimer(CControlUI* control);
  void RemoveAllTimers();

  // ---- geometry and DPI
  SIZE GetInitSize() const;          // scaled
  void SetInitSize(int cx, int cy);  // design units; also resizes the window
  RECT GetCaptionRect() const;       // scaled
  void SetCaptionRect(RECT rc);
  SIZE GetClientSize() const;
  int GetDPI() const;
  double GetScale() const;
  // Rescales every size of the tree and the window for a new DPI, then posts UIMSG_SET_DPI.
  void SetDPI(int dpi);
  int ScaleValue(int value) const;
  RECT ScaleRect(RECT rc) const;
  SIZE ScaleSize(SIZE sz) const;
  static void SetDpiScaleFunction(DpiScaleFunction fn);
  static DpiScaleFunction GetDpiScaleFunction();

  // ---- fonts and default attributes from the skin
  void AddFont(const TFontInfo& font);
  const TFontInfo* GetFontInfo(int id) const;  // -1 or unknown: the default font
  void SetDefaultFont(const TFontInfo& font);
  void AddDefaultAttributeList(const char* control_name, const char* attr_list);
  const char* GetDefaultAttributeList(const char* control_name) const;
  ARGB GetDefaultFontColor() const;
  void SetDefaultFontColor(ARGB color);
  ARGB GetDefaultDisabledColor() const;

  // ---- painting and layout
  void Invalidate();
  void Invalidate(const RECT& rc);
  void NeedUpdate();
  bool IsUpdateNeeded() const;
  // Runs the pending layout now (the window does this before painting).
  void UpdateLayout();
  // Paints the tree into the given context (used by both back ends).
  void Paint(PaintContext& ctx, const RECT& rc_paint);

  // ---- input (the back ends feed these; the testing API does too)
  // Handles a window message for the controls; true when the message was consumed.
  // WM_KEYDOWN goes to the focused control; the window's keys (Tab, default and cancel
  // buttons) are handled by the toolkit when no control used the key.
  bool MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);
  bool PreMessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);
  void SetCapture(CControlUI* control);
  CControlUI* GetFocus() const;
  // Gives the control the keyboard focus (nullptr: none). Focus that comes by keyboard
  // (Tab) shows a mark around the control; focus from a click does not.
  void SetFocus(CControlUI* control, bool by_keyboard = false);
  bool IsFocusMarked() const;
  CControlUI* GetHoverControl() const;

  // ---- process-wide set-up
  // Folder of the executable (with a trailing '/'), the base of relative resource paths.
  static void SetInstancePath(const CDuiString& path);
  static CDuiString GetInstancePath();
  // Makes the process's current folder the given one; false on failure.
  static bool SetCurrentPath(const CDuiString& path);
  static CDuiString GetCurrentPath();
  // Folder of skins and images; a relative path is taken from the instance path.
  static void SetResourcePath(const CDuiString& path);
  static CDuiString GetResourcePath();
  // Loads a control plug-in (dlopen; a relative name is looked for in the instance path)
  // and registers its exported CreateControl as a factory for unknown element names.
  // False when the library or its factory is missing; nothing is registered then.
  static bool LoadPlugin(const char* module_name);
  static const std::vector<LPCREATECONTROL>& GetPlugins();
  // Runs the UI thread's message loop until WM_QUIT; returns the quit code.
  static int MessageLoop();
  // Dispatches one queued message or task without blocking; false when none was queued.
  static bool PumpOneMessage();
  // Destroys every window, the timers and the plug-ins' registration; the libraries stay
  // loaded because their code may still be referenced by objects being torn down.
  static void Term();

  static CPaintManagerUI* GetPaintManager(const char* name);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace DuiLib
