// The combo box, its list items and its drop-down window.
#include <algorithm>
#include <cstring>

#include "internal.h"

namespace DuiLib {

using namespace detail;

namespace {

// Unscaled height, passed through ScaleValue before use as pixels. It serves rows whose item has
// no fixed height and is also the least height of the whole popup.
constexpr int kDefaultItemHeight = 25;

// One row of the drop-down: draws the combo's item `index` and selects it when clicked.
// The list's highlight (pointer or arrow keys) shows as the hot colour.
class ComboRowUI : public CControlUI {
 public:
  // The row keeps an index, not an item pointer, so it is valid only while the item list stays as
  // it was. AddAt, RemoveAt and RemoveAll therefore close the list before they change anything.
  ComboRowUI(CComboUI* owner, CComboWnd* list, int index)
      : owner_(owner), list_(list), index_(index) {}
  const char* GetClass() const override { return "ComboRowUI"; }
  UINT GetControlFlags() const override { return UIFLAG_SETCURSOR; }
  int Index() const { return index_; }

  void DoEvent(TEventUI& event) override;
  void DoPaint(PaintContext& ctx, const RECT&) override {
    auto* item = static_cast<CListLabelElementUI*>(owner_->GetItemAt(index_));
    if (item == nullptr) return;
    // The selected colour wins when a row is both selected and highlighted. A row that is neither
    // paints no background, so the list's own colour shows through.
    if (owner_->GetCurSel() == index_)
      FillRect(ctx, m_rcItem, owner_->ItemSelectedBkColor());
    else if (owner_->GetDropDownHighlight() == index_)
      FillRect(ctx, m_rcItem, owner_->ItemHotBkColor());
    RECT rc{m_rcItem.left + Scale(6), m_rcItem.top, m_rcItem.right - Scale(4), m_rcItem.bottom};
    // m_pManager is the popup's manager here, not the combo's, so the font must have been
    // registered there while WM_CREATE was handled.
    const TFontInfo* font = m_pManager->GetFontInfo(owner_->FontIndex());
    UINT style =
        DT_VCENTER | DT_SINGLELINE | (owner_->ItemEndEllipsis() ? UINT{DT_END_ELLIPSIS} : 0u);
    DrawText(ctx, rc, item->GetText(), *font, ctx.scale, owner_->ItemTextColor(), style);
  }

 private:
  CComboUI* owner_;
  CComboWnd* list_;
  int index_;
};

}  // namespace

// The drop-down list: a borderless popup below the combo, one row per item.
class CComboWnd : public CWindowWnd, public INotifyUI {
 public:
  // The highlight starts on the current selection, so arrow keys move on from there. It is -1 when
  // nothing is selected.
  explicit CComboWnd(CComboUI* owner) : owner_(owner), highlight_(owner->GetCurSel()) {}

  // Sums the row heights, caps them at the drop box height, then raises the result to at least one
  // default row. At scale 1, ten default rows make 250, which a box height of 150 cuts to 150. An
  // empty combo gives 0 and ends at 25. The floor is applied last, so it also beats a smaller box
  // height.
  void Open() {
    CPaintManagerUI* owner_pm = owner_->GetManager();
    HWND owner_hwnd = owner_pm->GetPaintWindow();
    POINT origin = ClientOrigin(owner_hwnd);
    RECT pos = owner_->GetPos();
    int height = 0;
    for (int i = 0; i < owner_->GetCount(); ++i) height += RowHeight(i);
    height = std::min(height, owner_pm->ScaleValue(owner_->m_iDropBoxHeight));
    height = std::max(height, owner_pm->ScaleValue(kDefaultItemHeight));
    HWND top = owner_hwnd;
    // Climbs out of child windows, so that the popup is created on the nearest window that is not
    // itself a child.
    while (WindowRecord* rec = FindRecord(top)) {
      if (!rec->child) break;
      top = rec->parent;
    }
    Create(top, "", WS_POPUP, WS_EX_TOOLWINDOW, origin.x + pos.left, origin.y + pos.bottom,
           RectWidth(pos), height);
    RegisterPopup(GetHWND());
    // Shown without activation, because the keyboard stays with the combo: CComboUI::DoKeyDown
    // moves the highlight and makes the choice.
    DuiLib::ShowWindow(GetHWND(), SW_SHOWNOACTIVATE);
  }

  void Notify(TNotifyUI& msg) override {
    if (msg.sType != "click" || msg.pSender == nullptr) return;
    auto* row = static_cast<ComboRowUI*>(msg.pSender);
    int index = row->Index();
    // The pointer is copied because CloseDropDown calls Detach, which sets owner_ to null before
    // SelectItem is reached.
    CComboUI* owner = owner_;
    // Close first, so that a handler of "itemselect" sees the list closed.
    owner->CloseDropDown();
    owner->SelectItem(index, true, true);
  }

  // Called by CloseDropDown before the window is destroyed. From then on WM_CLOSE, SetHighlight
  // and OnFinalMessage no longer reach the combo through owner_.
  void Detach() { owner_ = nullptr; }

  int Highlight() const { return highlight_; }
  // Both the pointer and the arrow keys come through here. The whole popup is repainted because
  // two rows change, the one losing the highlight and the one gaining it.
  void SetHighlight(int index) {
    if (owner_ == nullptr || index == highlight_) return;
    highlight_ = index;
    pm_.Invalidate();
  }

 protected:
  const char* GetWindowClassName() const override { return "ComboWnd"; }

  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg == WM_CREATE) {
      pm_.Init(GetHWND());
      // The scale has to be set before the rows are built, since their heights are divided by
      // pm_.GetScale() below.
      pm_.SetDPI(owner_->GetManager()->GetDPI());
      // The rows ask for the combo's font index; -1 is the owner's default font.
      const TFontInfo* font = owner_->GetManager()->GetFontInfo(owner_->FontIndex());
      pm_.AddFont(*font);
      pm_.SetDefaultFont(*font);
      auto* list = new CVerticalLayoutUI();
      list->SetBkColor(0xFFFFFFFF);
      list->SetBorderColor(0xFFC6C6C6);
      list->SetBorderSize(1);
      for (int i = 0; i < owner_->GetCount(); ++i) {
        auto* row = new ComboRowUI(owner_, this, i);
        // GetFixedHeight returns pixels already scaled by the combo's manager, while
        // SetFixedHeight wants the unscaled value, which the row scales again itself. The division
        // undoes the first scaling and 0.5 rounds: 45 pixels at scale 1.5 give 30.5, stored as 30.
        // Without it the row would be scaled twice.
        row->SetFixedHeight(
            owner_->GetItemAt(i)->GetFixedHeight() > 0
                ? static_cast<int>(owner_->GetItemAt(i)->GetFixedHeight() / pm_.GetScale() + 0.5)
                : kDefaultItemHeight);
        list->Add(row);
      }
      pm_.AttachDialog(list);
      // Brings the "click" sent by a row to Notify above.
      pm_.AddNotifier(this);
      return 0;
    }
    if (msg == WM_CLOSE) {
      // While the combo is still attached, closing goes through CloseDropDown so that its
      // m_pWindow is cleared as well. Once detached, the message takes the normal route below.
      if (owner_ != nullptr) {
        owner_->CloseDropDown();
        return 0;
      }
    }
    LRESULT res = 0;
    if (pm_.MessageHandler(msg, wParam, lParam, res)) return res;
    return CWindowWnd::HandleMessage(msg, wParam, lParam);
  }

  void OnFinalMessage(HWND) override {
    // Covers a window that goes away without CloseDropDown: the combo would otherwise keep a
    // pointer to a deleted object. After CloseDropDown owner_ is already null and nothing is done
    // here.
    if (owner_ != nullptr && owner_->m_pWindow == this) owner_->m_pWindow = nullptr;
    // The window may be going away inside one of its own handlers (a row's click):
    // the object lives until the queue runs again.
    DeferDelete([this] { delete this; });
  }

 private:
  // Result in scaled pixels. The item's own height comes back scaled, so only the default needs
  // ScaleValue. A height of 0, which the list item constructor sets, means the default.
  int RowHeight(int index) const {
    CControlUI* item = owner_->GetItemAt(index);
    int h = item != nullptr ? item->GetFixedHeight() : 0;
    return h > 0 ? h : owner_->GetManager()->ScaleValue(kDefaultItemHeight);
  }

  CComboUI* owner_;
  int highlight_;
  CPaintManagerUI pm_;
};

// Entering a row moves the highlight, and there is no case for leaving, so the last row stays
// highlighted when the pointer moves off the list. A release outside the row's rectangle chooses
// nothing.
void ComboRowUI::DoEvent(TEventUI& event) {
  switch (event.Type) {
    case UIEVENT_MOUSEENTER:
      list_->SetHighlight(index_);
      break;
    case UIEVENT_BUTTONUP:
      if (PtInRect(m_rcItem, event.ptMouse)) m_pManager->SendNotify(this, "click");
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------- list items

CListLabelElementUI::CListLabelElementUI() { m_cxyFixed.cy = 0; }
const char* CListLabelElementUI::GetClass() const { return "ListLabelElementUI"; }
// SelectItem and Reindex ask for "ListItem" before they cast, so other kinds of control may sit in
// the combo and are passed over there.
void* CListLabelElementUI::GetInterface(const char* name) {
  if (EqualsNoCase(name, "ListLabelElement") || EqualsNoCase(name, "ListItem")) return this;
  return CLabelUI::GetInterface(name);
}
int CListLabelElementUI::GetIndex() const { return m_iIndex; }
void CListLabelElementUI::SetIndex(int index) { m_iIndex = index; }
bool CListLabelElementUI::IsSelected() const { return m_bSelected; }
// Changes the item's own flag and repaints, nothing more. The combo's m_iCurSel is kept by
// CComboUI::SelectItem, so calling this directly leaves the two out of step.
bool CListLabelElementUI::Select(bool select) {
  if (m_bSelected == select) return true;
  m_bSelected = select;
  Invalidate();
  return true;
}
void CListLabelElementUI::DoEvent(TEventUI& event) { CLabelUI::DoEvent(event); }
void CListLabelElementUI::PaintBkColor(PaintContext& ctx) { CLabelUI::PaintBkColor(ctx); }

// ---------------------------------------------------------------- combo

CComboUI::CComboUI() = default;

// An open list must be detached before the combo dies, or its window would go on using the dead
// owner.
CComboUI::~CComboUI() { CloseDropDown(); }

const char* CComboUI::GetClass() const { return "ComboUI"; }
void* CComboUI::GetInterface(const char* name) {
  if (EqualsNoCase(name, "Combo")) return this;
  return CContainerUI::GetInterface(name);
}
UINT CComboUI::GetControlFlags() const {
  return IsEnabled() ? UIFLAG_TABSTOP | UIFLAG_SETCURSOR : 0;
}

// The text shown is that of the selected item, not the string stored by SetText. With no selection
// it is empty.
CDuiString CComboUI::GetText() const {
  CControlUI* item = GetItemAt(m_iCurSel);
  return item != nullptr ? item->GetText() : CDuiString();
}

int CComboUI::GetCurSel() const { return m_iCurSel; }

// Index -1 clears the selection, and anything else outside the items is refused. Choosing the
// current index again succeeds without an event. The unnamed second argument has no effect.
bool CComboUI::SelectItem(int index, bool, bool trigger_event) {
  if (index == m_iCurSel) return true;
  if (index < -1 || index >= GetCount()) return false;
  int old = m_iCurSel;
  if (auto* prev = static_cast<CListLabelElementUI*>(
          GetItemAt(old) != nullptr ? GetItemAt(old)->GetInterface("ListItem") : nullptr)) {
    prev->Select(false);
  }
  m_iCurSel = index;
  if (index >= 0) {
    if (auto* item =
            static_cast<CListLabelElementUI*>(GetItemAt(index)->GetInterface("ListItem"))) {
      item->Select(true);
    }
  }
  Invalidate();
  // Sent last, so a handler already finds the new selection in place. Going from item 2 to item 5
  // sends 5 as wParam and 2 as lParam. Clearing the selection sends nothing.
  if (index >= 0 && trigger_event && m_pManager != nullptr) {
    m_pManager->SendNotify(this, "itemselect", static_cast<WPARAM>(index),
                           static_cast<LPARAM>(old));
  }
  return true;
}

// Inserting or removing an item shifts those behind it, so the stored indexes are written afresh
// from the container's order.
void CComboUI::Reindex() {
  for (int i = 0; i < GetCount(); ++i) {
    if (auto* item = static_cast<CListLabelElementUI*>(GetItemAt(i)->GetInterface("ListItem"))) {
      item->SetIndex(i);
    }
  }
}

bool CComboUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

bool CComboUI::AddAt(CControlUI* control, int index) {
  CloseDropDown();
  if (!CContainerUI::AddAt(control, index)) return false;
  // Keeps the same item selected when another goes in at or before it: with item 2 selected,
  // inserting at 1 makes it 3, while inserting at 3 leaves it at 2. No event is sent, as the
  // choice itself has not changed.
  if (m_iCurSel >= index) ++m_iCurSel;
  Reindex();
  return true;
}

bool CComboUI::Remove(CControlUI* control) {
  int index = GetItemIndex(control);
  return index >= 0 && RemoveAt(index);
}

bool CComboUI::RemoveAt(int index) {
  CloseDropDown();
  if (!CContainerUI::RemoveAt(index)) return false;
  // With item 4 selected, removing 1 moves the selection to 3, removing 4 clears it to -1, and
  // removing 6 leaves it alone. Clearing it this way sends no "itemselect".
  if (index == m_iCurSel)
    m_iCurSel = -1;
  else if (index < m_iCurSel)
    --m_iCurSel;
  Reindex();
  Invalidate();
  return true;
}

void CComboUI::RemoveAll() {
  CloseDropDown();
  // Reset before the items go, so the selection does not point at an item that is being removed.
  m_iCurSel = -1;
  CContainerUI::RemoveAll();
  Invalidate();
}

// Works as a toggle: a second call closes an open list and still returns true. A hidden or
// disabled combo, or one without a manager, returns false.
bool CComboUI::Activate() {
  if (!CControlUI::Activate() || m_pManager == nullptr) return false;
  if (m_pWindow != nullptr) {
    CloseDropDown();
    return true;
  }
  m_pWindow = new CComboWnd(this);
  m_pWindow->Open();
  // Open may end with the window already destroyed, in which case OnFinalMessage has cleared
  // m_pWindow and arranged the deletion. An object still here without a live window gets no such
  // cleanup and is deleted by hand.
  if (m_pWindow != nullptr && !IsWindow(m_pWindow->GetHWND())) {
    delete m_pWindow;
    m_pWindow = nullptr;
    return false;
  }
  m_pManager->SendNotify(this, "dropdown");
  return true;
}

bool CComboUI::IsDropDownOpen() const { return m_pWindow != nullptr; }

int CComboUI::GetDropDownHighlight() const {
  return m_pWindow != nullptr ? m_pWindow->Highlight() : -1;
}

// Returns whether the key was used. With the list closed, arrows, Home and End change the
// selection at once and send the event; with it open they only move the highlight, and Return or
// Space confirms it.
bool CComboUI::DoKeyDown(WPARAM key, LPARAM) {
  if (!IsVisible() || !IsEnabled() || GetCount() == 0) return false;
  const bool open = m_pWindow != nullptr;
  const int from = open ? m_pWindow->Highlight() : m_iCurSel;
  int to = from;
  switch (key) {
    case VK_UP:
    case VK_LEFT:
      to = from < 0 ? 0 : std::max(from - 1, 0);
      break;
    case VK_DOWN:
    case VK_RIGHT:
      // With no selection, -1 + 1 leads to the first item. At the last of five items, min(5, 4)
      // stays at 4, so there is no wrap-around.
      to = std::min(from + 1, GetCount() - 1);
      break;
    case VK_HOME:
      to = 0;
      break;
    case VK_END:
      to = GetCount() - 1;
      break;
    case VK_SPACE:
    case VK_RETURN:
    case VK_F4:
      if (!open) return Activate();
      // F4 closes without choosing, unlike Space and Return.
      if (key == VK_F4) {
        CloseDropDown();
      } else {
        // Read before closing, since CloseDropDown clears m_pWindow.
        int chosen = m_pWindow->Highlight();
        // Closed first, as a click on a row does, so "itemselect" sees the list closed.
        CloseDropDown();
        if (chosen >= 0) SelectItem(chosen, true, true);
      }
      return true;
    case VK_ESCAPE:
      // Escape is left unused while the list is closed, so the caller can act on it.
      if (!open) return false;
      CloseDropDown();
      return true;
    default:
      return false;
  }
  if (open) {
    m_pWindow->SetHighlight(to);
  } else if (to != m_iCurSel) {
    SelectItem(to, true, true);
  }
  return true;
}

// The order matters: m_pWindow is cleared and the window detached before it is destroyed, so
// nothing that runs during destruction can come back to the combo through them, and a nested call
// returns at the null check.
void CComboUI::CloseDropDown() {
  CComboWnd* wnd = m_pWindow;
  if (wnd == nullptr) return;
  m_pWindow = nullptr;
  wnd->Detach();
  // The window deletes itself at its final message.
  DestroyWindow(wnd->GetHWND());
  Invalidate();
}

void CComboUI::SetEnabled(bool enabled) {
  if (!enabled) CloseDropDown();
  CContainerUI::SetEnabled(enabled);
}

void CComboUI::SetTextColor(ARGB color) {
  m_dwTextColor = color;
  Invalidate();
}
void CComboUI::SetFont(int index) {
  m_iFont = index;
  Invalidate();
}
// The three item colours are used by the rows alone, which read them at each paint, so the combo
// itself is not repainted.
void CComboUI::SetItemTextColor(ARGB color) { m_dwItemTextColor = color; }
void CComboUI::SetItemHotBkColor(ARGB color) { m_dwItemHotBkColor = color; }
void CComboUI::SetItemSelectedBkColor(ARGB color) { m_dwItemSelectedBkColor = color; }
// Unscaled upper limit for the popup's height. Open reads it, so a list already showing keeps its
// size.
void CComboUI::SetDropBoxHeight(int cy) { m_iDropBoxHeight = cy; }
void CComboUI::SetNormalImage(const CDuiString& image) {
  m_sNormalImage = image;
  Invalidate();
}

void CComboUI::SetAttribute(const char* name, const char* value) {
  if (strcmp(name, "textcolor") == 0) {
    SetTextColor(ParseColor(value));
  } else if (strcmp(name, "disabledtextcolor") == 0) {
    m_dwDisabledTextColor = ParseColor(value);
  } else if (strcmp(name, "font") == 0) {
    SetFont(ParseInt(value));
  } else if (strcmp(name, "itemtextcolor") == 0) {
    SetItemTextColor(ParseColor(value));
  } else if (strcmp(name, "itemhotbkcolor") == 0) {
    SetItemHotBkColor(ParseColor(value));
  } else if (strcmp(name, "itemselectedbkcolor") == 0) {
    SetItemSelectedBkColor(ParseColor(value));
  } else if (strcmp(name, "dropboxsize") == 0) {
    // Only the height of the pair counts; the popup takes its width from the combo.
    SetDropBoxHeight(static_cast<int>(ParseSize(value).cy));
  } else if (strcmp(name, "endellipsis") == 0) {
    m_bEndEllipsis = ParseBool(value);
  } else if (strcmp(name, "itemendellipsis") == 0) {
    m_bItemEndEllipsis = ParseBool(value);
  } else if (strcmp(name, "normalimage") == 0) {
    SetNormalImage(value);
  } else if (strcmp(name, "disabledimage") == 0) {
    m_sDisabledImage = value;
  } else if (strcmp(name, "textpadding") == 0) {
    m_rcTextPadding = ParseRect(value);
  } else {
    CContainerUI::SetAttribute(name, value);
  }
  Invalidate();
}

// Calls the CControlUI version directly, passing over the container's, and gives the items empty
// rectangles.
void CComboUI::SetPos(RECT rc, bool need_invalidate) {
  // The items live in the drop-down, not inside the combo's own rectangle.
  CControlUI::SetPos(rc, need_invalidate);
  for (CControlUI* item : m_items) item->SetPos(RECT{}, false);
}

void CComboUI::DoEvent(TEventUI& event) {
  switch (event.Type) {
    // The list opens on the press, not the release. The press stops here even when the combo is
    // disabled, so the container does not see it.
    case UIEVENT_BUTTONDOWN:
      if (IsEnabled()) Activate();
      return;
    default:
      CContainerUI::DoEvent(event);
  }
}

// Draws a triangle pointing down near the right edge. At scale 1, with right 100, top 0 and bottom
// 24, its corners are (84,10), (92,10) and (88,14). DoPaint ends the text at 80 or earlier, clear
// of it.
void CComboUI::DrawDropArrow(PaintContext& ctx) {
  // Without a skin picture the combo still shows that it opens.
  int size = Scale(4);
  long cx = m_rcItem.right - Scale(12);
  long cy = (m_rcItem.top + m_rcItem.bottom) / 2;
  FillTriangle(ctx, POINT{cx - size, cy - size / 2}, POINT{cx + size, cy - size / 2},
               POINT{cx, cy + size / 2}, IsEnabled() ? 0xFF808080 : 0xFFC0C0C0);
}

void CComboUI::DoPaint(PaintContext& ctx, const RECT&) {
  PaintBkColor(ctx);
  PaintBkImage(ctx);
  // A disabled combo without its own picture falls back to the normal one. If that is empty too,
  // the arrow is drawn.
  CDuiString image =
      IsEnabled() ? m_sNormalImage : (m_sDisabledImage.empty() ? m_sNormalImage : m_sDisabledImage);
  if (!image.empty()) {
    DrawImage(ctx, image);
  } else {
    DrawDropArrow(ctx);
  }
  RECT pad = m_pManager != nullptr ? m_pManager->ScaleRect(m_rcTextPadding) : m_rcTextPadding;
  if (image.empty()) pad.right = std::max<long>(pad.right, Scale(20));  // room for the arrow
  RECT rc{m_rcItem.left + pad.left, m_rcItem.top + pad.top, m_rcItem.right - pad.right,
          m_rcItem.bottom - pad.bottom};
  UINT style = DT_VCENTER | DT_SINGLELINE | (m_bEndEllipsis ? UINT{DT_END_ELLIPSIS} : 0u);
  // Without a manager there is no font, and the text is left out.
  const TFontInfo* font = m_pManager != nullptr ? m_pManager->GetFontInfo(m_iFont) : nullptr;
  if (font != nullptr) {
    DrawText(ctx, rc, GetText(), *font, ctx.scale,
             IsEnabled() ? m_dwTextColor : m_dwDisabledTextColor, style);
  }
  PaintBorder(ctx);
}

// ---------------------------------------------------------------- native host

CNativeHostUI::CNativeHostUI() = default;

// Takes the widget out of the window before the host goes. PlaceWidget then returns early, as
// m_pWidget is null.
CNativeHostUI::~CNativeHostUI() { AttachWidget(nullptr); }

const char* CNativeHostUI::GetClass() const { return "NativeHostUI"; }
void* CNativeHostUI::GetInterface(const char* name) {
  if (EqualsNoCase(name, "NativeHost")) return this;
  return CControlUI::GetInterface(name);
}

// The old widget is removed before the new one is placed, and null just detaches. With no manager
// yet, the pointer is only stored, and SetManager places it later.
void CNativeHostUI::AttachWidget(void* gtk_widget) {
  if (m_pWidget == gtk_widget) return;
  if (m_pWidget != nullptr && m_pManager != nullptr) {
    RemoveNativeWidget(m_pManager->GetPaintWindow(), m_pWidget);
  }
  m_pWidget = gtk_widget;
  PlaceWidget();
}

void* CNativeHostUI::GetWidget() const { return m_pWidget; }

void CNativeHostUI::SetPos(RECT rc, bool need_invalidate) {
  CControlUI::SetPos(rc, need_invalidate);
  PlaceWidget();
}

void CNativeHostUI::SetVisible(bool visible) {
  CControlUI::SetVisible(visible);
  PlaceWidget();
}

void CNativeHostUI::SetInternVisible(bool visible) {
  CControlUI::SetInternVisible(visible);
  PlaceWidget();
}

void CNativeHostUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
  CControlUI::SetManager(manager, parent, init);
  PlaceWidget();
}

// The native widget has its own place in the window, so the setters above call this after each
// change of position, visibility or manager. IsVisible joins both visibility flags, so either can
// hide the widget.
void CNativeHostUI::PlaceWidget() {
  if (m_pWidget == nullptr || m_pManager == nullptr) return;
  PlaceNativeWidget(m_pManager->GetPaintWindow(), m_pWidget, m_rcItem, IsVisible());
}

}  // namespace DuiLib
