// The control base, the notification record and the event record.
// Threading: UI thread only (see duilib/UIlib.h).
#pragma once

#include <functional>
#include <string>

#include "duilib/types.h"

namespace DuiLib {

class CControlUI;
class CPaintManagerUI;

// A notification a control sends to its window's notifiers ("click", "itemselect",
// "selectchanged", "timer", "windowinit", or any name a plug-in control chooses).
struct TNotifyUI {
  CDuiString sType;
  CDuiString sVirtualWnd;
  CControlUI* pSender = nullptr;
  uint64_t dwTimestamp = 0;
  POINT ptMouse;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

class INotifyUI {
 public:
  virtual void Notify(TNotifyUI& msg) = 0;

 protected:
  ~INotifyUI() = default;
};

// Sees every window message before the paint manager handles it.
class IMessageFilterUI {
 public:
  virtual LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) = 0;

 protected:
  ~IMessageFilterUI() = default;
};

// Input and timer events delivered to one control.
enum EventType {
  UIEVENT_NONE = 0,
  UIEVENT_MOUSEMOVE,
  UIEVENT_MOUSEENTER,
  UIEVENT_MOUSELEAVE,
  UIEVENT_BUTTONDOWN,
  UIEVENT_BUTTONUP,
  UIEVENT_DBLCLICK,
  UIEVENT_RBUTTONUP,
  UIEVENT_TIMER,
  UIEVENT_KILLFOCUS,
  UIEVENT_SETFOCUS,
};

struct TEventUI {
  EventType Type = UIEVENT_NONE;
  CControlUI* pSender = nullptr;
  uint64_t dwTimestamp = 0;
  POINT ptMouse;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// Opaque drawing context handed to DoPaint (a cairo context inside the toolkit).
struct PaintContext;

// Control flags: UIFLAG_TABSTOP marks controls that Tab gives the focus to; UIFLAG_SETCURSOR
// marks controls that take clicks (a press on one inside the caption area is a click, not a
// window drag).
enum : UINT {
  UIFLAG_TABSTOP = 0x1,
  UIFLAG_SETCURSOR = 0x2,
};

// Flags of FindControl's tree walk.
enum : UINT {
  UIFIND_ALL = 0x0,
  UIFIND_VISIBLE = 0x1,
  UIFIND_ENABLED = 0x2,
  UIFIND_HITTEST = 0x4,
  UIFIND_TOP_FIRST = 0x8,
};

using FindControlProc = std::function<CControlUI*(CControlUI*)>;

// Sizes and positions given to a control (fixed width and height, pos, padding) are in
// design units at 96 DPI; the paint manager scales them by its DPI at layout. GetPos and
// the Get*Fixed* readers return window pixels at the current DPI.
class CControlUI {
 public:
  CControlUI();
  virtual ~CControlUI();
  CControlUI(const CControlUI&) = delete;
  CControlUI& operator=(const CControlUI&) = delete;

  virtual CDuiString GetName() const;
  virtual void SetName(const CDuiString& name);
  // The class name ("ControlUI", "ButtonUI", ...).
  virtual const char* GetClass() const;
  // This control when name is its interface name (compared without case), else nullptr.
  virtual void* GetInterface(const char* name);
  virtual UINT GetControlFlags() const;

  CPaintManagerUI* GetManager() const;
  virtual void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true);
  virtual CControlUI* GetParent() const;

  virtual CDuiString GetText() const;
  virtual void SetText(const CDuiString& text);
  CDuiString GetToolTip() const;
  void SetToolTip(const CDuiString& text);
  CDuiString GetUserData() const;
  void SetUserData(const CDuiString& text);
  uintptr_t GetTag() const;
  void SetTag(uintptr_t tag);

  ARGB GetBkColor() const;
  void SetBkColor(ARGB color);
  ARGB GetBorderColor() const;
  void SetBorderColor(ARGB color);
  int GetBorderSize() const;
  void SetBorderSize(int size);
  CDuiString GetBkImage() const;
  void SetBkImage(const CDuiString& image);

  virtual bool IsVisible() const;
  virtual void SetVisible(bool visible = true);
  // Called by the parent when its own visibility changes.
  virtual void SetInternVisible(bool visible = true);
  virtual bool IsEnabled() const;
  virtual void SetEnabled(bool enabled = true);
  bool IsMouseEnabled() const;
  void SetMouseEnabled(bool enabled = true);
  bool IsFloat() const;
  void SetFloat(bool is_float = true);

  // Placement in window pixels, set by the layout.
  virtual const RECT& GetPos() const;
  virtual void SetPos(RECT rc, bool need_invalidate = true);
  RECT GetPadding() const;     // scaled
  void SetPadding(RECT rc);    // design units
  SIZE GetFixedXY() const;     // scaled
  void SetFixedXY(SIZE xy);    // design units
  int GetFixedWidth() const;   // scaled
  void SetFixedWidth(int cx);  // design units
  int GetFixedHeight() const;
  void SetFixedHeight(int cy);
  int GetMinWidth() const;
  void SetMinWidth(int cx);
  int GetMaxWidth() const;
  void SetMaxWidth(int cx);
  int GetMinHeight() const;
  void SetMinHeight(int cy);
  int GetMaxHeight() const;
  void SetMaxHeight(int cy);
  // The size the control asks its layout for; 0 for a side that takes what is left.
  virtual SIZE EstimateSize(SIZE available);

  // Marks the control for repaint; NeedUpdate/NeedParentUpdate also re-run the layout.
  virtual void Invalidate();
  bool IsUpdateNeeded() const;
  virtual void NeedUpdate();
  void NeedParentUpdate();

  // Applies one skin attribute; unknown names are ignored. Names are matched exactly
  // (the skins spell them in lower case).
  virtual void SetAttribute(const char* name, const char* value);
  // Applies 'name="value" name2="value2"' lists (the skins' "Default" entries).
  void SetAttributeList(const CDuiString& list);

  // Called once, after the control has joined a window.
  virtual void DoInit();
  virtual void Init();
  virtual void DoEvent(TEventUI& event);
  void Event(TEventUI& event);
  virtual bool Activate();
  // A key pressed while the control has the focus (WM_KEYDOWN's key and modifiers); true
  // when the control used it. The window handles keys the control leaves (Tab, Enter to
  // the default button, Escape).
  virtual bool DoKeyDown(WPARAM key, LPARAM modifiers);

  virtual CControlUI* FindControl(const FindControlProc& proc, UINT flags);

  // Painting, in window pixels; rc_paint is the dirty area.
  virtual void DoPaint(PaintContext& ctx, const RECT& rc_paint);
  virtual void PaintBkColor(PaintContext& ctx);
  virtual void PaintBkImage(PaintContext& ctx);
  virtual void PaintStatusImage(PaintContext& ctx);
  virtual void PaintText(PaintContext& ctx);
  virtual void PaintBorder(PaintContext& ctx);
  // Draws an image description ("file.png" or "file='a.png' source='0,0,8,8' dest='...'")
  // into the control's rectangle; false when the image cannot be loaded.
  bool DrawImage(PaintContext& ctx, const CDuiString& image);

  // Scales a design-unit length by the manager's DPI (identity without a manager).
  int Scale(int value) const;

 protected:
  CPaintManagerUI* m_pManager = nullptr;
  CControlUI* m_pParent = nullptr;
  CDuiString m_sName;
  CDuiString m_sText;
  CDuiString m_sToolTip;
  CDuiString m_sUserData;
  CDuiString m_sBkImage;
  uintptr_t m_pTag = 0;
  ARGB m_dwBackColor = 0;
  ARGB m_dwBorderColor = 0;
  int m_nBorderSize = 0;
  bool m_bVisible = true;
  bool m_bInternVisible = true;
  bool m_bEnabled = true;
  bool m_bMouseEnabled = true;
  bool m_bFloat = false;
  bool m_bUpdateNeeded = true;
  bool m_bInited = false;
  RECT m_rcItem;
  RECT m_rcPadding;
  SIZE m_cXY;
  SIZE m_cxyFixed;
  SIZE m_cxyMin;
  SIZE m_cxyMax{9999, 9999};
};

}  // namespace DuiLib
