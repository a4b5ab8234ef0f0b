// Label, Text, Button, Option, CheckBox and Progress.
#include <algorithm>
#include <cstring>

#include "internal.h"

namespace DuiLib {

using namespace detail;

namespace {

// Implements text, clickable, selectable and progress controls as a chain in which a derived class
// handles its own attributes, events and paint steps and hands the rest to its base. Setters store
// state and mostly call Invalidate, and the Paint methods read that state back later. Mouse and
// key input meet in Activate, which reports through the manager's SendNotify. Options sharing a
// group name find one another through lists kept by the manager, so exclusive selection needs a
// manager to be set. A colour of 0 means "not set" throughout and lets a more general colour show.
const TFontInfo& FontOf(CPaintManagerUI* pm, int index) {
  // Built once on first use and kept until the program ends, so returning a reference to it is
  // sound.
  static const TFontInfo kFallback = [] {
    TFontInfo f;
    f.sFontName = "Noto Sans CJK SC";
    return f;
  }();
  if (pm == nullptr) return kFallback;
  const TFontInfo* f = pm->GetFontInfo(index);
  return f != nullptr ? *f : kFallback;
}

}  // namespace

// ---------------------------------------------------------------- Label

CLabelUI::CLabelUI() = default;
const char* CLabelUI::GetClass() const { return "LabelUI"; }
// A class answers to its own name and passes others up, so a check box also answers to "Option",
// "Button" and "Label". The result is an untyped pointer to the class asked for, so cast it to
// exactly that class.
void* CLabelUI::GetInterface(const char* name) {
  if (EqualsNoCase(name, "Label")) return this;
  return CControlUI::GetInterface(name);
}

void CLabelUI::SetTextStyle(UINT style) {
  m_uTextStyle = style;
  Invalidate();
}
UINT CLabelUI::GetTextStyle() const { return m_uTextStyle; }
void CLabelUI::SetTextColor(ARGB color) {
  m_dwTextColor = color;
  Invalidate();
}
ARGB CLabelUI::GetTextColor() const { return m_dwTextColor; }
void CLabelUI::SetDisabledTextColor(ARGB color) {
  m_dwDisabledTextColor = color;
  Invalidate();
}
ARGB CLabelUI::GetDisabledTextColor() const { return m_dwDisabledTextColor; }
void CLabelUI::SetFont(int index) {
  m_iFont = index;
  Invalidate();
}
int CLabelUI::GetFont() const { return m_iFont; }
RECT CLabelUI::GetTextPadding() const {
  // The padding is stored unscaled and scaled on reading, so a DPI change needs no update here.
  // SetTextPadding expects unscaled numbers, not what this returns.
  return m_pManager != nullptr ? m_pManager->ScaleRect(m_rcTextPadding) : m_rcTextPadding;
}
void CLabelUI::SetTextPadding(RECT rc) {
  m_rcTextPadding = rc;
  Invalidate();
}

void CLabelUI::SetAttribute(const char* name, const char* value) {
  if (strcmp(name, "align") == 0) {
    // Both bits are cleared first so a new value replaces the old alignment. A value naming
    // neither side leaves the text left-aligned.
    m_uTextStyle &= ~(DT_CENTER | DT_RIGHT);
    if (strstr(value, "center") != nullptr) m_uTextStyle |= DT_CENTER;
    if (strstr(value, "right") != nullptr) m_uTextStyle |= DT_RIGHT;
  } else if (strcmp(name, "valign") == 0) {
    m_uTextStyle &= ~(DT_VCENTER | DT_BOTTOM);
    if (strstr(value, "vcenter") != nullptr || strstr(value, "center") != nullptr) {
      m_uTextStyle |= DT_VCENTER;
    }
    if (strstr(value, "bottom") != nullptr) m_uTextStyle |= DT_BOTTOM;
  } else if (strcmp(name, "endellipsis") == 0) {
    if (ParseBool(value))
      m_uTextStyle |= DT_END_ELLIPSIS;
    else
      m_uTextStyle &= ~DT_END_ELLIPSIS;
  } else if (strcmp(name, "wordbreak") == 0) {
    // Word break and single line exclude each other, so switching one on switches the other off.
    if (ParseBool(value)) {
      m_uTextStyle |= DT_WORDBREAK;
      m_uTextStyle &= ~DT_SINGLELINE;
    } else {
      m_uTextStyle &= ~DT_WORDBREAK;
      m_uTextStyle |= DT_SINGLELINE;
    }
  } else if (strcmp(name, "font") == 0) {
    SetFont(ParseInt(value));
  } else if (strcmp(name, "textcolor") == 0) {
    SetTextColor(ParseColor(value));
  } else if (strcmp(name, "disabledtextcolor") == 0) {
    SetDisabledTextColor(ParseColor(value));
  } else if (strcmp(name, "textpadding") == 0) {
    SetTextPadding(ParseRect(value));
  } else {
    CControlUI::SetAttribute(name, value);
  }
  // The align, valign, endellipsis and wordbreak branches change m_uTextStyle directly and rely on
  // this call for their repaint.
  Invalidate();
}

void CLabelUI::PaintText(PaintContext& ctx) {
  if (m_sText.empty()) return;
  ARGB color = m_dwTextColor;
  // Zero stands for "no colour set", so the manager's default applies. The disabled test comes
  // afterwards because it replaces whatever was chosen here.
  if (color == 0 && m_pManager != nullptr) color = m_pManager->GetDefaultFontColor();
  if (!IsEnabled()) {
    color = m_dwDisabledTextColor != 0
                ? m_dwDisabledTextColor
                : (m_pManager != nullptr ? m_pManager->GetDefaultDisabledColor() : 0xFFA7A6AA);
  }
  RECT pad = GetTextPadding();
  // Padding moves the edges inwards: an item from 0 to 100 with left 4 and right 6 gives text from
  // 4 to 94.
  RECT rc{m_rcItem.left + pad.left, m_rcItem.top + pad.top, m_rcItem.right - pad.right,
          m_rcItem.bottom - pad.bottom};
  DrawText(ctx, rc, m_sText, FontOf(m_pManager, m_iFont), ctx.scale, color, m_uTextStyle);
}

// ---------------------------------------------------------------- Text

CTextUI::CTextUI() { m_uTextStyle = DT_WORDBREAK; }
const char* CTextUI::GetClass() const { return "TextUI"; }
void* CTextUI::GetInterface(const char* name) {
  if (EqualsNoCase(name, "Text")) return this;
  return CLabelUI::GetInterface(name);
}

// ---------------------------------------------------------------- Button

const char* CButtonUI::GetClass() const { return "ButtonUI"; }
void* CButtonUI::GetInterface(const char* name) {
  if (EqualsNoCase(name, "Button")) return this;
  return CLabelUI::GetInterface(name);
}
UINT CButtonUI::GetControlFlags() const {
  return IsEnabled() ? (UIFLAG_TABSTOP | UIFLAG_SETCURSOR) : 0;
}

// The base decides whether activation is allowed, and a refusal sends no click. DoKeyDown returns
// this result, so a refused key counts as not handled.
bool CButtonUI::Activate() {
  if (!CControlUI::Activate()) return false;
  if (m_pManager != nullptr) m_pManager->SendNotify(this, "click");
  return true;
}

void CButtonUI::SetEnabled(bool enabled) {
  CControlUI::SetEnabled(enabled);
  // Dropping the pressed state means a button disabled between press and release does not fire on
  // the release. It also keeps an old hover look from returning when the button is enabled again.
  if (!enabled) m_bHot = m_bPushed = false;
}

void CButtonUI::DoEvent(TEventUI& event) {
  switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
    // The second press of a quick pair arrives as a double-click, so it is treated as a press too;
    // otherwise rapid clicking would lose every other click.
    case UIEVENT_DBLCLICK:
      if (IsEnabled() && PtInRect(m_rcItem, event.ptMouse)) {
        m_bPushed = true;
        Invalidate();
      }
      return;
    case UIEVENT_BUTTONUP:
      // A release counts only if the press began on this button. Releasing outside the rectangle
      // clears the pressed state without a click.
      if (m_bPushed) {
        m_bPushed = false;
        Invalidate();
        // Activate comes last, so click handlers already see the button released.
        if (PtInRect(m_rcItem, event.ptMouse)) Activate();
      }
      return;
    case UIEVENT_MOUSEENTER:
      if (IsEnabled()) {
        m_bHot = true;
        Invalidate();
      }
      return;
    case UIEVENT_MOUSELEAVE:
      // The pressed state is left alone, so moving off the button and back before releasing still
      // clicks.
      m_bHot = false;
      Invalidate();
      return;
    default:
      CLabelUI::DoEvent(event);
  }
}

bool CButtonUI::DoKeyDown(WPARAM key, LPARAM) {
  if (key != VK_SPACE && key != VK_RETURN) return false;
  return Activate();
}

void CButtonUI::SetNormalImage(const CDuiString& image) {
  m_sNormalImage = image;
  Invalidate();
}
CDuiString CButtonUI::GetNormalImage() const { return m_sNormalImage; }
void CButtonUI::SetHotImage(const CDuiString& image) {
  m_sHotImage = image;
  Invalidate();
}
void CButtonUI::SetPushedImage(const CDuiString& image) {
  m_sPushedImage = image;
  Invalidate();
}
void CButtonUI::SetDisabledImage(const CDuiString& image) {
  m_sDisabledImage = image;
  Invalidate();
}
void CButtonUI::SetHotTextColor(ARGB color) { m_dwHotTextColor = color; }
void CButtonUI::SetHotBkColor(ARGB color) { m_dwHotBkColor = color; }

void CButtonUI::SetAttribute(const char* name, const char* value) {
  if (strcmp(name, "normalimage") == 0) {
    SetNormalImage(value);
  } else if (strcmp(name, "hotimage") == 0) {
    SetHotImage(value);
  } else if (strcmp(name, "pushedimage") == 0) {
    SetPushedImage(value);
  } else if (strcmp(name, "disabledimage") == 0) {
    SetDisabledImage(value);
  } else if (strcmp(name, "hottextcolor") == 0) {
    SetHotTextColor(ParseColor(value));
  } else if (strcmp(name, "hotbkcolor") == 0) {
    SetHotBkColor(ParseColor(value));
  } else if (strcmp(name, "default") == 0) {
    m_bDefault = ParseBool(value);
  } else if (strcmp(name, "cancel") == 0) {
    m_bCancel = ParseBool(value);
  } else {
    CLabelUI::SetAttribute(name, value);
  }
}

void CButtonUI::PaintBkColor(PaintContext& ctx) {
  if (IsEnabled() && (m_bHot || m_bPushed) && m_dwHotBkColor != 0) {
    FillRect(ctx, m_rcItem, m_dwHotBkColor);
    return;
  }
  CLabelUI::PaintBkColor(ctx);
}

// Disabled takes precedence over pushed, and pushed over hot. If the image for the state is unset
// or cannot be drawn, the normal image is used: a pushed button with a hot image but no pushed
// image shows the normal one, not the hot one.
void CButtonUI::PaintStatusImage(PaintContext& ctx) {
  if (!IsEnabled()) {
    if (!m_sDisabledImage.empty() && DrawImage(ctx, m_sDisabledImage)) return;
  } else if (m_bPushed) {
    if (!m_sPushedImage.empty() && DrawImage(ctx, m_sPushedImage)) return;
  } else if (m_bHot) {
    if (!m_sHotImage.empty() && DrawImage(ctx, m_sHotImage)) return;
  }
  if (!m_sNormalImage.empty()) DrawImage(ctx, m_sNormalImage);
}

void CButtonUI::PaintText(PaintContext& ctx) {
  // The label code paints with m_dwTextColor, so the hot colour is lent to that field for one call
  // and then put back. Writing the field directly avoids the Invalidate in SetTextColor during
  // painting.
  ARGB saved = m_dwTextColor;
  if (IsEnabled() && (m_bHot || m_bPushed) && m_dwHotTextColor != 0) {
    m_dwTextColor = m_dwHotTextColor;
  }
  CLabelUI::PaintText(ctx);
  m_dwTextColor = saved;
}

// ---------------------------------------------------------------- Option

COptionUI::~COptionUI() {
  // The manager's group lists hold plain pointers, so an option must leave its group before it is
  // destroyed.
  if (m_pManager != nullptr && !m_sGroupName.empty()) {
    m_pManager->RemoveOptionGroup(m_sGroupName, this);
  }
}

const char* COptionUI::GetClass() const { return "OptionUI"; }
void* COptionUI::GetInterface(const char* name) {
  if (EqualsNoCase(name, "Option")) return this;
  return CButtonUI::GetInterface(name);
}

void COptionUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
  CButtonUI::SetManager(manager, parent, init);
  // SetGroup without a manager merely records the name; this is where such an option joins its
  // group.
  if (manager != nullptr && !m_sGroupName.empty()) manager->AddOptionGroup(m_sGroupName, this);
}

bool COptionUI::Activate() {
  // The base version is called past CButtonUI::Activate, which would send its own click before the
  // selection had changed. Here "selectchanged" goes out first, if the state changes, and "click"
  // follows once.
  if (!CControlUI::Activate()) return false;
  // A grouped option stays selected on a second click; an ungrouped one toggles.
  Selected(m_sGroupName.empty() ? !m_bSelected : true);
  if (m_pManager != nullptr) m_pManager->SendNotify(this, "click");
  return true;
}

bool COptionUI::DoKeyDown(WPARAM key, LPARAM) {
  // Enter belongs to the window's default button.
  return key == VK_SPACE && Activate();
}

CDuiString COptionUI::GetGroup() const { return m_sGroupName; }

void COptionUI::SetGroup(const CDuiString& group) {
  if (m_sGroupName == group) return;
  // The old group must be left while m_sGroupName still holds its name.
  if (m_pManager != nullptr && !m_sGroupName.empty()) {
    m_pManager->RemoveOptionGroup(m_sGroupName, this);
  }
  m_sGroupName = group;
  if (m_pManager != nullptr && !m_sGroupName.empty()) {
    m_pManager->AddOptionGroup(m_sGroupName, this);
  }
  Selected(m_bSelected, false);
}

bool COptionUI::IsSelected() const { return m_bSelected; }

void COptionUI::Selected(bool selected, bool trigger_event) {
  // Setting the current state again does nothing, so no repeated notification is sent. This also
  // ends the calls between group members early for those already unselected.
  if (m_bSelected == selected) return;
  m_bSelected = selected;
  // Only selecting reaches out to the group; deselecting never selects another. If A is selected
  // and B becomes so, B is marked first, A is cleared and notifies, then B notifies, so a handler
  // for A already finds B selected.
  if (m_bSelected && m_pManager != nullptr && !m_sGroupName.empty()) {
    if (std::vector<CControlUI*>* group = m_pManager->GetOptionGroup(m_sGroupName)) {
      // The loop runs over a copy because the nested calls send notifications, and a handler that
      // adds to or removes from the group would invalidate iterators into the live list.
      for (CControlUI* c : std::vector<CControlUI*>(*group)) {
        auto* other = static_cast<COptionUI*>(c->GetInterface("Option"));
        if (other != nullptr && other != this) other->Selected(false, trigger_event);
      }
    }
  }
  if (trigger_event && m_pManager != nullptr) m_pManager->SendNotify(this, "selectchanged");
  Invalidate();
}

void COptionUI::SetSelectedImage(const CDuiString& image) {
  m_sSelectedImage = image;
  Invalidate();
}
void COptionUI::SetSelectedTextColor(ARGB color) { m_dwSelectedTextColor = color; }
void COptionUI::SetSelectedBkColor(ARGB color) { m_dwSelectedBkColor = color; }

void COptionUI::SetAttribute(const char* name, const char* value) {
  if (strcmp(name, "group") == 0) {
    SetGroup(value);
  } else if (strcmp(name, "selected") == 0) {
    // Selection from markup is silent, also for group members it deselects.
    Selected(ParseBool(value), false);
  } else if (strcmp(name, "selectedimage") == 0) {
    SetSelectedImage(value);
  } else if (strcmp(name, "selectedtextcolor") == 0) {
    SetSelectedTextColor(ParseColor(value));
  } else if (strcmp(name, "selectedbkcolor") == 0) {
    SetSelectedBkColor(ParseColor(value));
  } else {
    CButtonUI::SetAttribute(name, value);
  }
}

void COptionUI::PaintBkColor(PaintContext& ctx) {
  // For the background the selected colour wins over the hot colour, because the button's version
  // is not reached.
  if (m_bSelected && m_dwSelectedBkColor != 0) {
    FillRect(ctx, m_rcItem, m_dwSelectedBkColor);
    return;
  }
  CButtonUI::PaintBkColor(ctx);
}

void COptionUI::PaintStatusImage(PaintContext& ctx) {
  if (m_bSelected && IsEnabled() && !m_sSelectedImage.empty() && DrawImage(ctx, m_sSelectedImage)) {
    return;
  }
  CButtonUI::PaintStatusImage(ctx);
}

void COptionUI::PaintText(PaintContext& ctx) {
  ARGB saved = m_dwTextColor;
  // The button's PaintText may replace this colour in turn, so for text a hot colour wins over the
  // selected one while the option is hovered or pressed.
  if (m_bSelected && m_dwSelectedTextColor != 0) m_dwTextColor = m_dwSelectedTextColor;
  CButtonUI::PaintText(ctx);
  m_dwTextColor = saved;
}

// ---------------------------------------------------------------- CheckBox

const char* CCheckBoxUI::GetClass() const { return "CheckBoxUI"; }
void* CCheckBoxUI::GetInterface(const char* name) {
  if (EqualsNoCase(name, "CheckBox")) return this;
  return COptionUI::GetInterface(name);
}
// A check box is an option under another name: without a group it toggles on a click, and with one
// it behaves like a radio button.
void CCheckBoxUI::SetCheck(bool check, bool trigger_event) { Selected(check, trigger_event); }
bool CCheckBoxUI::GetCheck() const { return IsSelected(); }

// ---------------------------------------------------------------- Progress

const char* CProgressUI::GetClass() const { return "ProgressUI"; }
void* CProgressUI::GetInterface(const char* name) {
  if (EqualsNoCase(name, "Progress")) return this;
  return CLabelUI::GetInterface(name);
}
int CProgressUI::GetMinValue() const { return m_nMin; }
void CProgressUI::SetMinValue(int min) {
  m_nMin = min;
  SetValue(m_nValue);
}
int CProgressUI::GetMaxValue() const { return m_nMax; }
void CProgressUI::SetMaxValue(int max) {
  m_nMax = max;
  SetValue(m_nValue);
}
int CProgressUI::GetValue() const { return m_nValue; }
void CProgressUI::SetValue(int value) {
  // The bounds are ordered first because std::clamp requires low not above high, and min may pass
  // max while the two are set one after the other. With max 100, setting min to 200 gives bounds
  // 100 to 200, so a value of 50 becomes 100.
  int clamped = std::clamp(value, std::min(m_nMin, m_nMax), std::max(m_nMin, m_nMax));
  if (clamped == m_nValue) return;
  m_nValue = clamped;
  Invalidate();
}
void CProgressUI::SetForeColor(ARGB color) {
  m_dwForeColor = color;
  Invalidate();
}
void CProgressUI::SetForeImage(const CDuiString& image) {
  m_sForeImage = image;
  Invalidate();
}

void CProgressUI::SetAttribute(const char* name, const char* value) {
  if (strcmp(name, "min") == 0) {
    SetMinValue(ParseInt(value));
  } else if (strcmp(name, "max") == 0) {
    SetMaxValue(ParseInt(value));
  } else if (strcmp(name, "value") == 0) {
    // The value is clamped at once against the current range, so min and max should be set before
    // it. With max at 100, a value of 150 becomes 100 and a later max of 200 does not bring it
    // back.
    SetValue(ParseInt(value));
  } else if (strcmp(name, "forecolor") == 0) {
    SetForeColor(ParseColor(value));
  } else if (strcmp(name, "foreimage") == 0) {
    SetForeImage(value);
  } else if (strcmp(name, "hor") == 0) {
    m_bHorizontal = ParseBool(value);
  } else {
    CLabelUI::SetAttribute(name, value);
  }
}

void CProgressUI::PaintStatusImage(PaintContext& ctx) {
  // An empty or reversed range draws no bar, which also keeps the division below from dividing by
  // zero.
  if (m_nMax <= m_nMin) return;
  double frac = static_cast<double>(m_nValue - m_nMin) / (m_nMax - m_nMin);
  RECT fill = m_rcItem;
  if (m_bHorizontal) {
    // The bar grows from the left, or from the bottom when vertical. A value of 30 in 0 to 120 is
    // 0.25, so an item 200 wide gets a bar of 50; the cast drops any fraction.
    fill.right = fill.left + static_cast<long>(RectWidth(m_rcItem) * frac);
  } else {
    fill.top = fill.bottom - static_cast<long>(RectHeight(m_rcItem) * frac);
  }
  if (RectWidth(fill) <= 0 || RectHeight(fill) <= 0) return;
  if (!m_sForeImage.empty()) {
    ImageDesc desc;
    // The file is loaded here as a test, since DrawImageDesc reports no failure. A bad description
    // or unreadable file falls through to the plain colour.
    if (ParseImageDesc(m_sForeImage, &desc) && LoadImage(desc.file) != nullptr) {
      DrawImageDesc(ctx, fill, desc, ctx.scale);
      return;
    }
  }
  FillRect(ctx, fill, m_dwForeColor);
}

}  // namespace DuiLib
