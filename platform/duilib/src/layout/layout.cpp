// Containers and the layout of their children: inset, padding, fixed sizes, float, pos.
#include <algorithm>
#include <cstring>

#include "internal.h"

namespace DuiLib {

using namespace detail;

// Holds child controls in an ordered list, owns them while m_bAutoDestroy is set, and places,
// paints and searches them. A change to the list or spacing asks for a new layout through
// NeedUpdate; SetPos then turns the container's rectangle into child rectangles, recursing through
// nested containers. The plain container lays its flow children over one another in the same area,
// the vertical and horizontal ones share an axis through LayoutLinear, and the tab layout shows
// one page at a time by switching visibility. Floating children are placed by SetFloatPos in all
// but the tab layout.
CContainerUI::CContainerUI() = default;

CContainerUI::~CContainerUI() {
  if (m_bAutoDestroy) {
    std::vector<CControlUI*> items;
    // The list is emptied before the deletes, so anything a child's destructor asks of this
    // container does not meet half-destroyed siblings.
    items.swap(m_items);
    for (CControlUI* c : items) delete c;
  }
}

const char* CContainerUI::GetClass() const { return "ContainerUI"; }

void* CContainerUI::GetInterface(const char* name) {
  if (EqualsNoCase(name, "Container") || EqualsNoCase(name, "IContainer")) return this;
  return CControlUI::GetInterface(name);
}

// An index out of range gives nullptr; RemoveAt and SetFloatPos lean on this as their range check.
CControlUI* CContainerUI::GetItemAt(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return m_items[static_cast<size_t>(index)];
}

int CContainerUI::GetItemIndex(CControlUI* control) const {
  auto it = std::find(m_items.begin(), m_items.end(), control);
  return it == m_items.end() ? -1 : static_cast<int>(it - m_items.begin());
}

bool CContainerUI::SetItemIndex(CControlUI* control, int index) {
  int from = GetItemIndex(control);
  if (from < 0 || index < 0 || index >= GetCount()) return false;
  m_items.erase(m_items.begin() + from);
  // The index is the final position, counted after the control has been taken out. Moving A to 2
  // in A B C D gives B C D, then B C A D.
  m_items.insert(m_items.begin() + index, control);
  NeedUpdate();
  return true;
}

int CContainerUI::GetCount() const { return static_cast<int>(m_items.size()); }

bool CContainerUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

bool CContainerUI::AddAt(CControlUI* control, int index) {
  // An index equal to the count appends. On false the control was not stored, so the caller still
  // owns it.
  if (control == nullptr || index < 0 || index > GetCount()) return false;
  m_items.insert(m_items.begin() + index, control);
  // Without a manager the child just learns its parent; SetManager passes the manager down to it
  // later.
  if (m_pManager != nullptr)
    m_pManager->InitControls(control, this);
  else
    control->SetManager(nullptr, this, false);
  if (IsVisible()) NeedUpdate();
  return true;
}

bool CContainerUI::Remove(CControlUI* control) {
  int index = GetItemIndex(control);
  return index >= 0 && RemoveAt(index);
}

bool CContainerUI::RemoveAt(int index) {
  CControlUI* c = GetItemAt(index);
  if (c == nullptr) return false;
  m_items.erase(m_items.begin() + index);
  // The child leaves the list before it is deleted. With auto-destroy on, the caller's pointer is
  // dead after this call; with it off, ownership returns to the caller.
  if (m_bAutoDestroy) delete c;
  NeedUpdate();
  return true;
}

void CContainerUI::RemoveAll() {
  std::vector<CControlUI*> items;
  items.swap(m_items);
  if (m_bAutoDestroy) {
    for (CControlUI* c : items) delete c;
  }
  NeedUpdate();
}

void CContainerUI::SetAutoDestroy(bool auto_destroy) { m_bAutoDestroy = auto_destroy; }

RECT CContainerUI::GetInset() const {
  // The inset is stored unscaled and scaled on reading, as is the child padding. Feeding a result
  // of these getters back into the setters would scale it twice.
  return m_pManager != nullptr ? m_pManager->ScaleRect(m_rcInset) : m_rcInset;
}
void CContainerUI::SetInset(RECT rc) {
  m_rcInset = rc;
  NeedUpdate();
}
int CContainerUI::GetChildPadding() const { return Scale(m_iChildPadding); }
void CContainerUI::SetChildPadding(int padding) {
  m_iChildPadding = padding;
  NeedUpdate();
}

void CContainerUI::SetVisible(bool visible) {
  if (m_bVisible == visible) return;
  CControlUI::SetVisible(visible);
  // Children receive IsVisible() rather than the argument, because the container may still be
  // hidden from above even when its own flag is turned on.
  for (CControlUI* c : m_items) c->SetInternVisible(IsVisible());
}

void CContainerUI::SetInternVisible(bool visible) {
  CControlUI::SetInternVisible(visible);
  for (CControlUI* c : m_items) c->SetInternVisible(IsVisible());
}

void CContainerUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
  for (CControlUI* c : m_items) c->SetManager(manager, this, init);
  CControlUI::SetManager(manager, parent, init);
}

void CContainerUI::SetAttribute(const char* name, const char* value) {
  if (strcmp(name, "inset") == 0) {
    SetInset(ParseRect(value));
  } else if (strcmp(name, "childpadding") == 0) {
    SetChildPadding(ParseInt(value));
  } else {
    CControlUI::SetAttribute(name, value);
  }
}

void CContainerUI::SetFloatPos(int index) {
  CControlUI* c = GetItemAt(index);
  if (c == nullptr || !c->IsFloat()) return;
  // The offset counts from the container's outer rectangle, so the inset does not shift floating
  // children. m_rcItem must therefore be current, and the SetPos methods call the base before
  // placing children.
  SIZE xy = c->GetFixedXY();
  RECT rc{m_rcItem.left + xy.cx, m_rcItem.top + xy.cy, 0, 0};
  rc.right = rc.left + c->GetFixedWidth();
  rc.bottom = rc.top + c->GetFixedHeight();
  c->SetPos(rc, false);
}

void CContainerUI::SetPos(RECT rc, bool need_invalidate) {
  CControlUI::SetPos(rc, need_invalidate);
  if (m_items.empty()) return;
  RECT inset = GetInset();
  RECT area{rc.left + inset.left, rc.top + inset.top, rc.right - inset.right,
            rc.bottom - inset.bottom};
  for (int i = 0; i < GetCount(); ++i) {
    CControlUI* c = m_items[static_cast<size_t>(i)];
    if (!c->IsVisible()) continue;
    if (c->IsFloat()) {
      SetFloatPos(i);
      continue;
    }
    RECT pad = c->GetPadding();
    // Each child gets the whole inner area less its own padding, and a fixed size then cuts it
    // from the top left. In an area from 0 to 100 with left padding 5, a fixed width of 30 gives 5
    // to 35. Children do not push one another aside.
    RECT place{area.left + pad.left, area.top + pad.top, area.right - pad.right,
               area.bottom - pad.bottom};
    if (c->GetFixedWidth() > 0) place.right = place.left + c->GetFixedWidth();
    if (c->GetFixedHeight() > 0) place.bottom = place.top + c->GetFixedHeight();
    // Children are told not to invalidate; need_invalidate was already passed to the base call for
    // the container itself.
    c->SetPos(place, false);
  }
}

void CContainerUI::DoPaint(PaintContext& ctx, const RECT& rc_paint) {
  CControlUI::DoPaint(ctx, rc_paint);
  // Children never draw outside their container.
  PushClip(ctx, m_rcItem);
  // List order is paint order, so a later child covers an earlier one. Skipping a child must not
  // leave the function, since PopClip has to match the PushClip above.
  for (CControlUI* c : m_items) {
    if (!c->IsVisible()) continue;
    const RECT& r = c->GetPos();
    if (RectWidth(r) <= 0 || RectHeight(r) <= 0) continue;
    c->DoPaint(ctx, rc_paint);
  }
  PopClip(ctx);
}

CControlUI* CContainerUI::FindControl(const FindControlProc& proc, UINT flags) {
  if ((flags & UIFIND_VISIBLE) != 0 && !IsVisible()) return nullptr;
  if ((flags & UIFIND_ENABLED) != 0 && !IsEnabled()) return nullptr;
  // This order suits hit testing: floating children from last to first, then the others from last
  // to first, then the container. For A, floating B and C it asks B, C, A, itself. Without the
  // flag the container is asked first and children follow in list order.
  if ((flags & UIFIND_TOP_FIRST) != 0) {
    // Later children lie above earlier ones; float children above the flow.
    for (int pass = 0; pass < 2; ++pass) {
      for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
        if ((*it)->IsFloat() != (pass == 0)) continue;
        if (CControlUI* found = (*it)->FindControl(proc, flags)) return found;
      }
    }
    return CControlUI::FindControl(proc, flags);
  }
  if (CControlUI* self = CControlUI::FindControl(proc, flags)) return self;
  for (CControlUI* c : m_items) {
    if (CControlUI* found = c->FindControl(proc, flags)) return found;
  }
  return nullptr;
}

CControlUI* CContainerUI::FindSubControl(const char* name) {
  if (name == nullptr) return nullptr;
  std::string wanted = name;
  return FindControl([&](CControlUI* c) { return c->GetName() == wanted ? c : nullptr; },
                     UIFIND_ALL);
}

namespace {

// Shares `total` among children along one axis. Returns each child's extent; fixed ones
// keep theirs, the others split what is left (the last takes the remainder).
std::vector<long> ShareAxis(const std::vector<long>& fixed, long total) {
  // With a total of 151 and fixed sizes 0, 50, 0, the fixed child uses 50 and leaves 101. The
  // flexible share is 50, and the last flexible child takes 101 - 50 = 51, so no pixel is lost to
  // rounding.
  long used = 0;
  int flexible = 0;
  for (long f : fixed) {
    if (f > 0)
      used += f;
    else
      ++flexible;
  }
  // Fixed sizes larger than the total leave 0 for the flexible children, never a negative extent.
  long left = std::max(0L, total - used);
  std::vector<long> out(fixed.size());
  long each = flexible > 0 ? left / flexible : 0;
  int seen = 0;
  for (size_t i = 0; i < fixed.size(); ++i) {
    if (fixed[i] > 0) {
      out[i] = fixed[i];
    } else {
      ++seen;
      out[i] = seen == flexible ? left - each * (flexible - 1) : each;
    }
  }
  return out;
}

// Holds an extent to a child's minimum and maximum. A skin whose minimum exceeds its maximum
// gets the minimum, as with min-width against max-width in CSS.
long ClampExtent(long extent, long min_extent, long max_extent) {
  // An extent of 80 with minimum 100 and maximum 60 is cut to 60, then raised to 100.
  return std::max(min_extent, std::min(extent, max_extent));
}

}  // namespace

// Works in two passes: the first collects visible, non-floating children and the space their
// padding and gaps need, the second places them. At scale 1, a height of 200 with gaps of 10 and
// heights fixed at 40, flexible, flexible leaves 180 - 40 = 140, so the tops are 0, 50 and 130 and
// the last child ends at 200.
void CContainerUI::LayoutLinear(RECT rc, bool vertical) {
  RECT inset = GetInset();
  RECT area{rc.left + inset.left, rc.top + inset.top, rc.right - inset.right,
            rc.bottom - inset.bottom};
  std::vector<CControlUI*> flow;
  std::vector<long> fixed;
  long extra = 0;
  for (int i = 0; i < GetCount(); ++i) {
    CControlUI* c = m_items[static_cast<size_t>(i)];
    if (!c->IsVisible()) continue;
    if (c->IsFloat()) {
      SetFloatPos(i);
      continue;
    }
    RECT pad = c->GetPadding();
    extra += vertical ? pad.top + pad.bottom : pad.left + pad.right;
    flow.push_back(c);
    fixed.push_back(vertical ? c->GetFixedHeight() : c->GetFixedWidth());
  }
  if (flow.size() > 1) extra += GetChildPadding() * static_cast<long>(flow.size() - 1);
  long along_total = vertical ? RectHeight(area) : RectWidth(area);
  std::vector<long> extents = ShareAxis(fixed, along_total - extra);
  long pos = vertical ? area.top : area.left;
  for (size_t i = 0; i < flow.size(); ++i) {
    CControlUI* c = flow[i];
    RECT pad = c->GetPadding();
    // Limits apply after the sharing, so space a child gains or gives up is not shared out again.
    // The children after it move instead, and the row may end short of or beyond the area.
    long along = vertical ? ClampExtent(extents[i], c->GetMinHeight(), c->GetMaxHeight())
                          : ClampExtent(extents[i], c->GetMinWidth(), c->GetMaxWidth());
    long across_fixed = vertical ? c->GetFixedWidth() : c->GetFixedHeight();
    long across = across_fixed > 0 ? across_fixed
                  : vertical       ? RectWidth(area) - pad.left - pad.right
                                   : RectHeight(area) - pad.top - pad.bottom;
    across = vertical ? ClampExtent(across, c->GetMinWidth(), c->GetMaxWidth())
                      : ClampExtent(across, c->GetMinHeight(), c->GetMaxHeight());
    RECT place;
    if (vertical) {
      pos += pad.top;
      place = RECT{area.left + pad.left, pos, area.left + pad.left + across, pos + along};
      pos += along + pad.bottom + GetChildPadding();
    } else {
      pos += pad.left;
      place = RECT{pos, area.top + pad.top, pos + along, area.top + pad.top + across};
      pos += along + pad.right + GetChildPadding();
    }
    c->SetPos(place, false);
  }
}

const char* CVerticalLayoutUI::GetClass() const { return "VerticalLayoutUI"; }
void* CVerticalLayoutUI::GetInterface(const char* name) {
  if (EqualsNoCase(name, "VerticalLayout")) return this;
  return CContainerUI::GetInterface(name);
}

void CVerticalLayoutUI::SetPos(RECT rc, bool need_invalidate) {
  // The base is called directly because CContainerUI::SetPos would first lay the children over one
  // another.
  CControlUI::SetPos(rc, need_invalidate);
  LayoutLinear(rc, true);
}

const char* CHorizontalLayoutUI::GetClass() const { return "HorizontalLayoutUI"; }
void* CHorizontalLayoutUI::GetInterface(const char* name) {
  if (EqualsNoCase(name, "HorizontalLayout")) return this;
  return CContainerUI::GetInterface(name);
}

void CHorizontalLayoutUI::SetPos(RECT rc, bool need_invalidate) {
  CControlUI::SetPos(rc, need_invalidate);
  LayoutLinear(rc, false);
}

const char* CTabLayoutUI::GetClass() const { return "TabLayoutUI"; }
void* CTabLayoutUI::GetInterface(const char* name) {
  if (EqualsNoCase(name, "TabLayout")) return this;
  return CContainerUI::GetInterface(name);
}

bool CTabLayoutUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

bool CTabLayoutUI::AddAt(CControlUI* control, int index) {
  if (!CContainerUI::AddAt(control, index)) return false;
  // The first visible page added becomes the current one. Later pages are hidden, and one inserted
  // at or before the current page moves its index up: with page 1 current, inserting at 0 makes it
  // 2.
  if (m_iCurSel == -1 && control->IsVisible()) {
    m_iCurSel = GetItemIndex(control);
  } else {
    if (index <= m_iCurSel && m_iCurSel >= 0 && GetCount() > 1) ++m_iCurSel;
    control->SetVisible(false);
  }
  return true;
}

bool CTabLayoutUI::Remove(CControlUI* control) {
  // The index is looked up before removal, as the control can no longer be found afterwards.
  int index = GetItemIndex(control);
  if (!CContainerUI::Remove(control)) return false;
  if (m_iCurSel == index) {
    m_iCurSel = -1;
    // Losing the current page selects the first remaining one, which also sends "tabselect". With
    // none left the selection stays at -1.
    if (GetCount() > 0) SelectItem(0);
  } else if (index < m_iCurSel) {
    --m_iCurSel;
  }
  return true;
}

void CTabLayoutUI::RemoveAll() {
  m_iCurSel = -1;
  CContainerUI::RemoveAll();
}

int CTabLayoutUI::GetCurSel() const { return m_iCurSel; }

bool CTabLayoutUI::SelectItem(int index) {
  if (index < 0 || index >= GetCount()) return false;
  m_iCurSel = index;
  // Visibility carries the selection: SetPos and painting skip hidden pages, so exactly one must
  // be shown. Selecting the current page again still lays out and notifies.
  for (int i = 0; i < GetCount(); ++i) m_items[static_cast<size_t>(i)]->SetVisible(i == index);
  NeedUpdate();
  if (m_pManager != nullptr) m_pManager->SendNotify(this, "tabselect", static_cast<WPARAM>(index));
  return true;
}

// A control that is not a page has index -1, which the index version refuses.
bool CTabLayoutUI::SelectItem(CControlUI* control) { return SelectItem(GetItemIndex(control)); }

void CTabLayoutUI::SetPos(RECT rc, bool need_invalidate) {
  CControlUI::SetPos(rc, need_invalidate);
  RECT inset = GetInset();
  for (CControlUI* c : m_items) {
    if (!c->IsVisible()) continue;
    RECT pad = c->GetPadding();
    // A page fills the inner area less its padding; its fixed size and float setting are not
    // consulted here.
    c->SetPos(RECT{rc.left + inset.left + pad.left, rc.top + inset.top + pad.top,
                   rc.right - inset.right - pad.right, rc.bottom - inset.bottom - pad.bottom},
              false);
  }
}

void CTabLayoutUI::SetAttribute(const char* name, const char* value) {
  if (strcmp(name, "selectedid") == 0) {
    SelectItem(ParseInt(value));
  } else {
    CContainerUI::SetAttribute(name, value);
  }
}

}  // namespace DuiLib
