// The control base: properties, skin attributes, events and painting.
#include <cstring>
#include <strings.h>

#include "internal.h"

namespace DuiLib {

using namespace detail;

CControlUI::CControlUI() = default;

// A control that was given a manager reports its end to it; one without a manager has nobody to
// tell.
CControlUI::~CControlUI() {
  if (m_pManager != nullptr) m_pManager->ReapObjects(this);
}

CDuiString CControlUI::GetName() const { return m_sName; }
void CControlUI::SetName(const CDuiString& name) { m_sName = name; }
const char* CControlUI::GetClass() const { return "ControlUI"; }

// Derived classes test their own names first and then call their base, so the search ends here,
// with null for an unknown name. Case does not matter.
void* CControlUI::GetInterface(const char* name) {
  if (EqualsNoCase(name, "Control")) return this;
  return nullptr;
}

UINT CControlUI::GetControlFlags() const { return 0; }
CPaintManagerUI* CControlUI::GetManager() const { return m_pManager; }

// Manager and parent are stored before Init runs, so DoInit can use both. Init is skipped without
// a manager or when it has already run, so moving the control to another parent does not repeat
// it.
void CControlUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
  m_pManager = manager;
  m_pParent = parent;
  if (init && m_pManager != nullptr && !m_bInited) Init();
}

CControlUI* CControlUI::GetParent() const { return m_pParent; }

CDuiString CControlUI::GetText() const { return m_sText; }

void CControlUI::SetText(const CDuiString& text) {
  // Equal text returns early to save a repaint. A real change asks for a repaint but not for a new
  // layout.
  if (m_sText == text) return;
  m_sText = text;
  Invalidate();
}

CDuiString CControlUI::GetToolTip() const { return m_sToolTip; }
void CControlUI::SetToolTip(const CDuiString& text) { m_sToolTip = text; }
CDuiString CControlUI::GetUserData() const { return m_sUserData; }
void CControlUI::SetUserData(const CDuiString& text) { m_sUserData = text; }
uintptr_t CControlUI::GetTag() const { return m_pTag; }
void CControlUI::SetTag(uintptr_t tag) { m_pTag = tag; }

ARGB CControlUI::GetBkColor() const { return m_dwBackColor; }
// Colour 0 means no background, as PaintBkColor then draws nothing.
void CControlUI::SetBkColor(ARGB color) {
  m_dwBackColor = color;
  Invalidate();
}
ARGB CControlUI::GetBorderColor() const { return m_dwBorderColor; }
void CControlUI::SetBorderColor(ARGB color) {
  m_dwBorderColor = color;
  Invalidate();
}
// Sizes are stored unscaled and scaled when read: a border set to 2 reads as 3 at scale 1.5.
// Passing a getter's result back to its setter would scale it twice. The width, height, padding
// and position pairs below follow the same rule.
int CControlUI::GetBorderSize() const { return Scale(m_nBorderSize); }
void CControlUI::SetBorderSize(int size) {
  m_nBorderSize = size;
  Invalidate();
}
CDuiString CControlUI::GetBkImage() const { return m_sBkImage; }
void CControlUI::SetBkImage(const CDuiString& image) {
  if (m_sBkImage == image) return;
  m_sBkImage = image;
  Invalidate();
}

// Two separate flags must both be true, so showing the control through one does not undo a hide
// made through the other.
bool CControlUI::IsVisible() const { return m_bVisible && m_bInternVisible; }

void CControlUI::SetVisible(bool visible) {
  if (m_bVisible == visible) return;
  m_bVisible = visible;
  // A layout is asked for rather than a plain repaint, since Invalidate does nothing once the
  // control is hidden.
  NeedParentUpdate();
}

// Sets the flag without asking for layout or repaint, which is left to the caller.
void CControlUI::SetInternVisible(bool visible) { m_bInternVisible = visible; }
bool CControlUI::IsEnabled() const { return m_bEnabled; }

void CControlUI::SetEnabled(bool enabled) {
  if (m_bEnabled == enabled) return;
  m_bEnabled = enabled;
  Invalidate();
}

bool CControlUI::IsMouseEnabled() const { return m_bMouseEnabled; }
void CControlUI::SetMouseEnabled(bool enabled) { m_bMouseEnabled = enabled; }
bool CControlUI::IsFloat() const { return m_bFloat; }
void CControlUI::SetFloat(bool is_float) {
  if (m_bFloat == is_float) return;
  m_bFloat = is_float;
  NeedParentUpdate();
}

const RECT& CControlUI::GetPos() const { return m_rcItem; }

void CControlUI::SetPos(RECT rc, bool need_invalidate) {
  // An inverted rectangle shrinks to zero size instead of going negative: left 50 with right 30
  // becomes right 50.
  if (rc.right < rc.left) rc.right = rc.left;
  if (rc.bottom < rc.top) rc.bottom = rc.top;
  m_rcItem = rc;
  // Being placed completes the update that NeedUpdate asked for. The rectangle is stored before
  // Invalidate, which repaints m_rcItem; the area the control has left is not invalidated here.
  m_bUpdateNeeded = false;
  if (need_invalidate) Invalidate();
}

// Before a manager is set, values come back unscaled, so sizes read at that stage may differ from
// those read later.
int CControlUI::Scale(int value) const {
  return m_pManager != nullptr ? m_pManager->ScaleValue(value) : value;
}

RECT CControlUI::GetPadding() const {
  return m_pManager != nullptr ? m_pManager->ScaleRect(m_rcPadding) : m_rcPadding;
}
void CControlUI::SetPadding(RECT rc) {
  m_rcPadding = rc;
  NeedParentUpdate();
}
SIZE CControlUI::GetFixedXY() const {
  return m_pManager != nullptr ? m_pManager->ScaleSize(m_cXY) : m_cXY;
}
void CControlUI::SetFixedXY(SIZE xy) {
  m_cXY = xy;
  NeedParentUpdate();
}
int CControlUI::GetFixedWidth() const { return Scale(static_cast<int>(m_cxyFixed.cx)); }
void CControlUI::SetFixedWidth(int cx) {
  // A negative width is ignored and the old one kept, while 0 is accepted. SetFixedHeight does the
  // same; the minimum and maximum setters have no such check.
  if (cx < 0) return;
  m_cxyFixed.cx = cx;
  NeedParentUpdate();
}
int CControlUI::GetFixedHeight() const { return Scale(static_cast<int>(m_cxyFixed.cy)); }
void CControlUI::SetFixedHeight(int cy) {
  if (cy < 0) return;
  m_cxyFixed.cy = cy;
  NeedParentUpdate();
}
int CControlUI::GetMinWidth() const { return Scale(static_cast<int>(m_cxyMin.cx)); }
void CControlUI::SetMinWidth(int cx) {
  m_cxyMin.cx = cx;
  NeedParentUpdate();
}
int CControlUI::GetMaxWidth() const { return Scale(static_cast<int>(m_cxyMax.cx)); }
void CControlUI::SetMaxWidth(int cx) {
  m_cxyMax.cx = cx;
  NeedParentUpdate();
}
int CControlUI::GetMinHeight() const { return Scale(static_cast<int>(m_cxyMin.cy)); }
void CControlUI::SetMinHeight(int cy) {
  m_cxyMin.cy = cy;
  NeedParentUpdate();
}
int CControlUI::GetMaxHeight() const { return Scale(static_cast<int>(m_cxyMax.cy)); }
void CControlUI::SetMaxHeight(int cy) {
  m_cxyMax.cy = cy;
  NeedParentUpdate();
}

// The base ignores the space on offer and answers with its fixed size in scaled pixels.
SIZE CControlUI::EstimateSize(SIZE) { return SIZE{GetFixedWidth(), GetFixedHeight()}; }

void CControlUI::Invalidate() {
  if (m_pManager != nullptr && IsVisible()) m_pManager->Invalidate(m_rcItem);
}

bool CControlUI::IsUpdateNeeded() const { return m_bUpdateNeeded; }

// Marks the control and tells the manager. The mark stays until SetPos clears it.
void CControlUI::NeedUpdate() {
  m_bUpdateNeeded = true;
  if (m_pManager != nullptr) m_pManager->NeedUpdate();
}

// A change of size or visibility can affect the siblings, so the parent is the one marked. A
// control without a parent marks itself.
void CControlUI::NeedParentUpdate() {
  if (m_pParent != nullptr) {
    m_pParent->NeedUpdate();
  } else {
    NeedUpdate();
  }
}

// Names are compared with case, and a null argument or an unknown name is silently ignored.
void CControlUI::SetAttribute(const char* name, const char* value) {
  if (name == nullptr || value == nullptr) return;
  if (strcmp(name, "name") == 0) {
    SetName(value);
  } else if (strcmp(name, "pos") == 0) {
    // The rectangle becomes an offset and a size: left 10, top 20, right 110, bottom 50 gives
    // position 10,20, width 100 and height 30.
    RECT rc = ParseRect(value);
    SetFixedXY(SIZE{rc.left, rc.top});
    SetFixedWidth(static_cast<int>(RectWidth(rc)));
    SetFixedHeight(static_cast<int>(RectHeight(rc)));
  } else if (strcmp(name, "float") == 0) {
    SetFloat(ParseBool(value));
  } else if (strcmp(name, "padding") == 0) {
    SetPadding(ParseRect(value));
  } else if (strcmp(name, "width") == 0) {
    SetFixedWidth(ParseInt(value));
  } else if (strcmp(name, "height") == 0) {
    SetFixedHeight(ParseInt(value));
  } else if (strcmp(name, "minwidth") == 0) {
    SetMinWidth(ParseInt(value));
  } else if (strcmp(name, "maxwidth") == 0) {
    SetMaxWidth(ParseInt(value));
  } else if (strcmp(name, "minheight") == 0) {
    SetMinHeight(ParseInt(value));
  } else if (strcmp(name, "maxheight") == 0) {
    SetMaxHeight(ParseInt(value));
  } else if (strcmp(name, "text") == 0) {
    SetText(value);
  } else if (strcmp(name, "tooltip") == 0) {
    SetToolTip(value);
  } else if (strcmp(name, "userdata") == 0) {
    SetUserData(value);
  } else if (strcmp(name, "bkcolor") == 0) {
    SetBkColor(ParseColor(value));
  } else if (strcmp(name, "bordercolor") == 0) {
    SetBorderColor(ParseColor(value));
  } else if (strcmp(name, "bordersize") == 0) {
    SetBorderSize(ParseInt(value));
  } else if (strcmp(name, "bkimage") == 0) {
    SetBkImage(value);
  } else if (strcmp(name, "visible") == 0) {
    SetVisible(ParseBool(value));
  } else if (strcmp(name, "enabled") == 0) {
    SetEnabled(ParseBool(value));
  } else if (strcmp(name, "mouse") == 0) {
    SetMouseEnabled(ParseBool(value));
  }
}

// Attributes are applied in the order written, so a later one overrides an earlier one. The first
// malformed pair ends the loop, and whatever was applied before it stays.
void CControlUI::SetAttributeList(const CDuiString& list) {
  // name="value" pairs separated by blanks; values may use '"' or '\''.
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && isspace(static_cast<unsigned char>(list[i]))) ++i;
    // For width="80" the '=' is at 5, the quotes are at 6 and 9, the value is 80 and the next
    // search starts at 10.
    size_t eq = list.find('=', i);
    if (eq == std::string::npos || eq + 1 >= list.size()) break;
    std::string name = list.substr(i, eq - i);
    while (!name.empty() && isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
    size_t q = eq + 1;
    while (q < list.size() && isspace(static_cast<unsigned char>(list[q]))) ++q;
    if (q >= list.size()) break;
    char quote = list[q];
    if (quote != '"' && quote != '\'') break;
    // The closing quote must be of the same kind as the opening one, so the other kind may appear
    // inside a value. There is no escape for the quote in use.
    size_t end = list.find(quote, q + 1);
    if (end == std::string::npos) break;
    SetAttribute(name.c_str(), list.substr(q + 1, end - q - 1).c_str());
    i = end + 1;
  }
}

void CControlUI::DoInit() {}

void CControlUI::Init() {
  // Set before DoInit, so that a SetManager call made from inside it does not start it again.
  m_bInited = true;
  DoInit();
}

// The base turns a timer event into a "timer" notification with both parameters passed on, and
// drops other events.
void CControlUI::DoEvent(TEventUI& event) {
  if (event.Type == UIEVENT_TIMER && m_pManager != nullptr) {
    m_pManager->SendNotify(this, "timer", event.wParam, event.lParam);
  }
}

void CControlUI::Event(TEventUI& event) { DoEvent(event); }
// Only reports whether activation is allowed; CComboUI::Activate checks this before it opens its
// list.
bool CControlUI::Activate() { return IsVisible() && IsEnabled(); }
bool CControlUI::DoKeyDown(WPARAM, LPARAM) { return false; }

// Each test applies only when its flag is set. A control that passes is handed to proc, whose
// answer, null included, is returned as it is.
CControlUI* CControlUI::FindControl(const FindControlProc& proc, UINT flags) {
  if ((flags & UIFIND_VISIBLE) != 0 && !IsVisible()) return nullptr;
  if ((flags & UIFIND_ENABLED) != 0 && !IsEnabled()) return nullptr;
  // Hit tests compare the point in proc; a control with mouse input off is skipped.
  if ((flags & UIFIND_HITTEST) != 0 && !m_bMouseEnabled) return nullptr;
  return proc(this);
}

// Later layers cover earlier ones, so the border ends on top. The status image and text steps are
// empty here, for derived classes to fill.
void CControlUI::DoPaint(PaintContext& ctx, const RECT&) {
  PaintBkColor(ctx);
  PaintBkImage(ctx);
  PaintStatusImage(ctx);
  PaintText(ctx);
  PaintBorder(ctx);
}

void CControlUI::PaintBkColor(PaintContext& ctx) {
  if (m_dwBackColor != 0) FillRect(ctx, m_rcItem, m_dwBackColor);
}

void CControlUI::PaintBkImage(PaintContext& ctx) {
  if (!m_sBkImage.empty()) DrawImage(ctx, m_sBkImage);
}

void CControlUI::PaintStatusImage(PaintContext&) {}
void CControlUI::PaintText(PaintContext&) {}

void CControlUI::PaintBorder(PaintContext& ctx) {
  // The test uses the unscaled size and the drawing the scaled one. Colour 0 or size 0 means no
  // border.
  if (m_dwBorderColor != 0 && m_nBorderSize > 0) {
    StrokeRect(ctx, m_rcItem, m_dwBorderColor, GetBorderSize());
  }
}

bool CControlUI::DrawImage(PaintContext& ctx, const CDuiString& image) {
  ImageDesc desc;
  if (!ParseImageDesc(image, &desc)) return false;
  // The loaded image is not used here: the call only finds out whether the file can be loaded, so
  // that false is returned before any drawing.
  if (LoadImage(desc.file) == nullptr) return false;
  DrawImageDesc(ctx, m_rcItem, desc, m_pManager != nullptr ? m_pManager->GetScale() : 1.0);
  return true;
}

}  // namespace DuiLib
