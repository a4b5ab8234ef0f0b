// The controls the skins use: Label, Text, Button, Option, CheckBox, Progress, Combo with
// its list items, and the native host that embeds a GTK widget at a control's rectangle.
// Threading: UI thread only (see duilib/UIlib.h).
#pragma once

#include <vector>

#include "duilib/containers.h"

namespace DuiLib {

// Text alignment flags of the "align"/"valign" attributes.
enum : UINT {
  DT_LEFT = 0x0,
  DT_CENTER = 0x1,
  DT_RIGHT = 0x2,
  DT_VCENTER = 0x4,
  DT_BOTTOM = 0x8,
  DT_WORDBREAK = 0x10,
  DT_SINGLELINE = 0x20,
  DT_END_ELLIPSIS = 0x8000,
};

class CLabelUI : public CControlUI {
 public:
  CLabelUI();
  const char* GetClass() const override;
  void* GetInterface(const char* name) override;

  void SetTextStyle(UINT style);
  UINT GetTextStyle() const;
  void SetTextColor(ARGB color);
  ARGB GetTextColor() const;
  void SetDisabledTextColor(ARGB color);
  ARGB GetDisabledTextColor() const;
  // Font id from the skin's <Font> list; -1 is the window's default font.
  void SetFont(int index);
  int GetFont() const;
  RECT GetTextPadding() const;   // scaled
  void SetTextPadding(RECT rc);  // design units
  void SetAttribute(const char* name, const char* value) override;
  void PaintText(PaintContext& ctx) override;

 protected:
  UINT m_uTextStyle = DT_VCENTER | DT_SINGLELINE;
  ARGB m_dwTextColor = 0;
  ARGB m_dwDisabledTextColor = 0;
  int m_iFont = -1;
  RECT m_rcTextPadding;
};

// A label whose text wraps over several lines.
class CTextUI : public CLabelUI {
 public:
  CTextUI();
  const char* GetClass() const override;
  void* GetInterface(const char* name) override;
};

// Sends "click" on a left-button release over it, and on Space or Enter while it has the
// focus; shows hot, pushed and disabled looks. A window's default button ("default") takes
// Enter wherever the focus is, its cancel button ("cancel") takes Escape.
class CButtonUI : public CLabelUI {
 public:
  const char* GetClass() const override;
  void* GetInterface(const char* name) override;
  UINT GetControlFlags() const override;
  bool Activate() override;
  void SetEnabled(bool enabled = true) override;
  void DoEvent(TEventUI& event) override;
  bool DoKeyDown(WPARAM key, LPARAM modifiers) override;
  bool IsDefault() const { return m_bDefault; }
  bool IsCancel() const { return m_bCancel; }

  void SetNormalImage(const CDuiString& image);
  CDuiString GetNormalImage() const;
  void SetHotImage(const CDuiString& image);
  void SetPushedImage(const CDuiString& image);
  void SetDisabledImage(const CDuiString& image);
  void SetHotTextColor(ARGB color);
  void SetHotBkColor(ARGB color);
  void SetAttribute(const char* name, const char* value) override;
  void PaintStatusImage(PaintContext& ctx) override;
  void PaintBkColor(PaintContext& ctx) override;
  void PaintText(PaintContext& ctx) override;

  bool IsHot() const { return m_bHot; }
  bool IsPushed() const { return m_bPushed; }

 protected:
  CDuiString m_sNormalImage;
  CDuiString m_sHotImage;
  CDuiString m_sPushedImage;
  CDuiString m_sDisabledImage;
  ARGB m_dwHotTextColor = 0;
  ARGB m_dwHotBkColor = 0;
  bool m_bHot = false;
  bool m_bPushed = false;
  bool m_bDefault = false;
  bool m_bCancel = false;
};

// A button with a selected state; options sharing a group name select one at a time.
// Selecting sends "selectchanged" (when the state changed and events are on); a click
// selects and then sends "click". Space does what a click does; Enter goes to the window.
class COptionUI : public CButtonUI {
 public:
  ~COptionUI() override;
  const char* GetClass() const override;
  void* GetInterface(const char* name) override;
  void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
  bool Activate() override;
  bool DoKeyDown(WPARAM key, LPARAM modifiers) override;

  CDuiString GetGroup() const;
  void SetGroup(const CDuiString& group);
  bool IsSelected() const;
  virtual void Selected(bool selected, bool trigger_event = true);
  void SetSelectedImage(const CDuiString& image);
  void SetSelectedTextColor(ARGB color);
  void SetSelectedBkColor(ARGB color);
  void SetAttribute(const char* name, const char* value) override;
  void PaintStatusImage(PaintContext& ctx) override;
  void PaintBkColor(PaintContext& ctx) override;
  void PaintText(PaintContext& ctx) override;

 protected:
  CDuiString m_sGroupName;
  CDuiString m_sSelectedImage;
  ARGB m_dwSelectedTextColor = 0;
  ARGB m_dwSelectedBkColor = 0;
  bool m_bSelected = false;
};

// An option without a group: each click toggles it.
class CCheckBoxUI : public COptionUI {
 public:
  const char* GetClass() const override;
  void* GetInterface(const char* name) override;
  void SetCheck(bool check, bool trigger_event = true);
  bool GetCheck() const;
};

// A bar filled in proportion to value between min and max.
class CProgressUI : public CLabelUI {
 public:
  const char* GetClass() const override;
  void* GetInterface(const char* name) override;
  int GetMinValue() const;
  void SetMinValue(int min);
  int GetMaxValue() const;
  void SetMaxValue(int max);
  int GetValue() const;
  void SetValue(int value);  // clamped to [min, max]
  void SetForeColor(ARGB color);
  void SetForeImage(const CDuiString& image);
  void SetAttribute(const char* name, const char* value) override;
  void PaintStatusImage(PaintContext& ctx) override;

 protected:
  int m_nMin = 0;
  int m_nMax = 100;
  int m_nValue = 0;
  ARGB m_dwForeColor = 0xFF3A6DF4;
  CDuiString m_sForeImage;
  bool m_bHorizontal = true;
};

// One entry of a combo box's list: its text, tooltip, user data and fixed height.
class CListLabelElementUI : public CLabelUI {
 public:
  CListLabelElementUI();
  const char* GetClass() const override;
  void* GetInterface(const char* name) override;
  int GetIndex() const;
  void SetIndex(int index);
  bool IsSelected() const;
  bool Select(bool select = true);
  void DoEvent(TEventUI& event) override;
  void PaintBkColor(PaintContext& ctx) override;

 protected:
  int m_iIndex = -1;
  bool m_bSelected = false;
};

class CComboWnd;

// A drop-down list. Its children are the list items (not laid out in the combo itself);
// the combo shows the selected item's text. SelectItem sends "itemselect" synchronously:
// the window's Notify has run when SelectItem returns.
// Keys while it has the focus: arrows, Home and End select another item; Space, Enter or
// F4 open the list. While the list is open, arrows move its highlight, Enter or Space
// select the highlighted item and Escape closes the list.
class CComboUI : public CContainerUI {
 public:
  CComboUI();
  ~CComboUI() override;
  const char* GetClass() const override;
  void* GetInterface(const char* name) override;
  UINT GetControlFlags() const override;

  CDuiString GetText() const override;
  int GetCurSel() const;
  // index -1 clears the selection; an out-of-range index changes nothing and returns false.
  bool SelectItem(int index, bool take_focus = false, bool trigger_event = true);
  bool Add(CControlUI* control) override;
  bool AddAt(CControlUI* control, int index) override;
  bool Remove(CControlUI* control) override;
  bool RemoveAt(int index) override;
  void RemoveAll() override;

  bool Activate() override;  // opens the drop-down list
  bool DoKeyDown(WPARAM key, LPARAM modifiers) override;
  bool IsDropDownOpen() const;
  // The item the open list highlights; -1 when closed.
  int GetDropDownHighlight() const;
  void CloseDropDown();
  void SetEnabled(bool enabled = true) override;

  void SetTextColor(ARGB color);
  void SetFont(int index);
  void SetItemTextColor(ARGB color);
  void SetItemHotBkColor(ARGB color);
  void SetItemSelectedBkColor(ARGB color);
  void SetDropBoxHeight(int cy);
  void SetNormalImage(const CDuiString& image);
  void SetAttribute(const char* name, const char* value) override;
  void SetPos(RECT rc, bool need_invalidate = true) override;
  void DoEvent(TEventUI& event) override;
  void DoPaint(PaintContext& ctx, const RECT& rc_paint) override;

  // Read by the list items and the drop-down window.
  ARGB ItemTextColor() const { return m_dwItemTextColor; }
  ARGB ItemHotBkColor() const { return m_dwItemHotBkColor; }
  ARGB ItemSelectedBkColor() const { return m_dwItemSelectedBkColor; }
  bool ItemEndEllipsis() const { return m_bItemEndEllipsis; }
  int FontIndex() const { return m_iFont; }

 private:
  friend class CComboWnd;
  void Reindex();
  void DrawDropArrow(PaintContext& ctx);

  int m_iCurSel = -1;
  CComboWnd* m_pWindow = nullptr;
  ARGB m_dwTextColor = 0xFF000000;
  ARGB m_dwDisabledTextColor = 0xFFA7A6AA;
  ARGB m_dwItemTextColor = 0xFF000000;
  ARGB m_dwItemHotBkColor = 0xFFE9F5FF;
  ARGB m_dwItemSelectedBkColor = 0xFFC1E3FF;
  int m_iFont = -1;
  int m_iDropBoxHeight = 150;
  bool m_bEndEllipsis = false;
  bool m_bItemEndEllipsis = false;
  CDuiString m_sNormalImage;
  CDuiString m_sDisabledImage;
  RECT m_rcTextPadding{4, 0, 4, 0};
};

// Hosts a native GTK widget (a web view, a video surface) over the control's rectangle:
// the widget follows the control's position and visibility. Without a display (the
// headless back end) the widget is absent and the control only records its rectangle.
class CNativeHostUI : public CControlUI {
 public:
  CNativeHostUI();
  ~CNativeHostUI() override;
  const char* GetClass() const override;
  void* GetInterface(const char* name) override;
  // Takes a GtkWidget* (passed as void* so callers need no GTK headers); the host keeps a
  // reference and removes the widget when it is destroyed or given another one.
  void AttachWidget(void* gtk_widget);
  void* GetWidget() const;
  void SetPos(RECT rc, bool need_invalidate = true) override;
  void SetVisible(bool visible = true) override;
  void SetInternVisible(bool visible = true) override;
  void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;

 private:
  void PlaceWidget();
  void* m_pWidget = nullptr;
};

}  // namespace DuiLib
