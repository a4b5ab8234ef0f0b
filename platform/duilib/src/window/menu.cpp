// The popup menu.
#include "duilib/menu.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "internal.h"

namespace DuiLib {

using namespace detail;

namespace {
// Builds a popup menu window from a skin, sizes it, fits it to a monitor's work area and reports
// the chosen item to the owner window. A click goes from CMenuElementUI::Activate as a
// "menuitemclick" notification to CMenuWnd::Notify, which posts the item's details and closes the
// menu. A menu deletes itself after its window has gone, so code that keeps a pointer must ask
// IsAlive, which looks it up in this set.
std::set<const CMenuWnd*> g_live_menus;  // UI thread only
constexpr int kDefaultItemHeight = 30;
constexpr int kDefaultMenuWidth = 140;
}  // namespace

const char* CMenuElementUI::GetClass() const { return "MenuElementUI"; }

void* CMenuElementUI::GetInterface(const char* name) {
  if (EqualsNoCase(name, "MenuElement")) return this;
  return CButtonUI::GetInterface(name);
}

void CMenuElementUI::SetAttribute(const char* name, const char* value) {
  if (strcmp(name, "checked") == 0) {
    m_bChecked = ParseBool(value);
  } else {
    CButtonUI::SetAttribute(name, value);
  }
}

bool CMenuElementUI::Activate() {
  // Goes straight to CControlUI's version, so CButtonUI's own Activate does not run for a menu
  // item.
  if (!CControlUI::Activate()) return false;
  if (m_pManager != nullptr) m_pManager->SendNotify(this, "menuitemclick");
  return true;
}

CMenuWnd::CMenuWnd() { g_live_menus.insert(this); }
CMenuWnd::~CMenuWnd() { g_live_menus.erase(this); }

bool CMenuWnd::IsAlive(const CMenuWnd* menu) {
  // Compares the pointer's value without reading through it, so the question can be asked about a
  // menu that was already deleted.
  return menu != nullptr && g_live_menus.count(menu) != 0;
}

void CMenuWnd::Destroy(CMenuWnd* menu) {
  if (IsAlive(menu)) menu->DestroyMenu();
}

CMenuWnd* CMenuWnd::CreateMenu(const CDuiString& skin, POINT point, CPaintManagerUI* owner) {
  auto* menu = new CMenuWnd();
  menu->m_sSkin = skin;
  menu->m_ptBase = point;
  menu->m_hOwner = owner != nullptr ? owner->GetPaintWindow() : nullptr;
  HWND top = menu->m_hOwner;
  // Climbs from a child window to its top-level window, which becomes the popup's parent. m_hOwner
  // keeps the window first given, and that one receives the click message.
  while (WindowRecord* rec = FindRecord(top)) {
    if (!rec->child) break;
    top = rec->parent;
  }
  if (menu->Create(top, "", WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST, point.x, point.y, 0, 0) ==
      nullptr) {
    delete menu;
    return nullptr;
  }
  RegisterPopup(menu->GetHWND());
  menu->ResizeMenu();
  DuiLib::ShowWindow(menu->GetHWND(), SW_SHOW);
  return menu;
}

CControlUI* CMenuWnd::CreateControl(const char* class_name) {
  if (strcmp(class_name, "Menu") == 0) return new CVerticalLayoutUI();
  return nullptr;
}

void CMenuWnd::ResizeMenu() {
  CControlUI* root = m_pm.GetRoot();
  SIZE size = m_pm.GetInitSize();
  // If either dimension is missing, both are worked out again from the root control.
  if ((size.cx <= 0 || size.cy <= 0) && root != nullptr) {
    // Without a size in the skin the menu is as tall as its items.
    auto* list = static_cast<CContainerUI*>(root->GetInterface("IContainer"));
    long height = 0;
    if (list != nullptr) {
      RECT inset = list->GetInset();
      height = inset.top + inset.bottom;
      for (int i = 0; i < list->GetCount(); ++i) {
        CControlUI* item = list->GetItemAt(i);
        if (!item->IsVisible()) continue;
        int h = item->GetFixedHeight();
        // Without scaling, insets of 2 and 2 with visible items of fixed height 40, 0 and 0 give 4
        // + 40 + 30 + 30 = 104.
        height += h > 0 ? h : m_pm.ScaleValue(kDefaultItemHeight);
      }
    }
    int w = root->GetFixedWidth();
    size = SIZE{w > 0 ? w : m_pm.ScaleValue(kDefaultMenuWidth), height};
  }
  MonitorInfo mon;
  if (!GetMonitorFromPoint(m_ptBase, &mon) && !GetMonitorFromPoint(POINT{1, 1}, &mon)) {
    mon.rcWork = RECT{0, 0, 1920, 1080};
  }
  // With a work area ending at 1920 and a width of 140, a click at x 1900 places the menu at 1780.
  // The lower bound is applied last, so a menu larger than the work area keeps its left and top
  // edges in view.
  long x = std::max(mon.rcWork.left, std::min(m_ptBase.x, mon.rcWork.right - size.cx));
  long y = std::max(mon.rcWork.top, std::min(m_ptBase.y, mon.rcWork.bottom - size.cy));
  SetWindowPos(GetHWND(), HWND_TOPMOST, static_cast<int>(x), static_cast<int>(y),
               static_cast<int>(size.cx), static_cast<int>(size.cy), 0);
}

void CMenuWnd::DestroyMenu() { DestroyWindow(GetHWND()); }

void CMenuWnd::Notify(TNotifyUI& msg) {
  if (msg.sType != "menuitemclick" || msg.pSender == nullptr) return;
  auto* item = static_cast<CMenuElementUI*>(msg.pSender->GetInterface("MenuElement"));
  if (item == nullptr) return;
  auto* info = new TMenuClickInfo();
  info->szName = item->GetName();
  info->szUserData = item->GetUserData();
  info->szText = item->GetText();
  info->bChecked = item->IsChecked();
  // A refused post, as with a null owner, leaves info owned here, so it is freed.
  if (!DuiLib::PostMessage(m_hOwner, UIMSG_MENUCLICK, 0, reinterpret_cast<LPARAM>(info))) {
    delete info;
  }
  Close(IDOK);
}

void CMenuWnd::OnFinalMessage(HWND hwnd) {
  WindowImplBase::OnFinalMessage(hwnd);
  // Erased before the deferred delete, so IsAlive is already false while the object still exists.
  // The destructor's second erase then finds nothing.
  g_live_menus.erase(this);
  // The window may close inside one of its own handlers: delete once the queue runs.
  DeferDelete([this] { delete this; });
}

}  // namespace DuiLib
