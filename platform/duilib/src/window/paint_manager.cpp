// The paint manager: control tree, notifications, timers, DPI, input routing, and the
// process-wide set-up (paths, plug-ins, message loop).
#include "duilib/paint_manager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <dlfcn.h>
#include <map>
#include <unistd.h>

#include "common/app_dir.h"
#include "internal.h"

namespace DuiLib {

namespace {

// The focus ring has two lines, a dark one outside and a white one inside it: whatever the
// colours of the control and of what lies around it, one line stands out from each at 3:1
// or more (the dark one from white and the accent blue, the white one from dark controls).
constexpr ARGB kFocusRingOuterColor = 0xFF1A1A1A;
constexpr ARGB kFocusRingInnerColor = 0xFFFFFFFF;
// Turns a DPI into a scale factor for all managers of the process. SetDpiScaleFunction never
// leaves it null, so GetScale calls it without a check.
DpiScaleFunction g_scale_fn = [](uint32_t dpi) { return GetDpiScale(dpi); };
CDuiString g_instance_path;
CDuiString g_resource_path;
// Factories found by LoadPlugin, each kept once; Term empties the list.
std::vector<LPCREATECONTROL> g_plugins;
// The managers alive now, in order of construction. Being in this list is the test for life:
// SendNotify looks a pointer up here before it touches the object behind it.
std::vector<CPaintManagerUI*> g_managers;

}  // namespace

// State of one manager. The root is the one control it owns and deletes; focus, hover, capture and
// the option groups are borrowed pointers that ReapObjects must clear before a control goes away.
// Notifiers and filters are borrowed as well.
struct CPaintManagerUI::Impl {
  HWND hwnd = nullptr;
  CDuiString name;
  CControlUI* root = nullptr;
  std::vector<INotifyUI*> notifiers;
  std::vector<IMessageFilterUI*> filters;
  // A group that loses its last member is erased, so lists in here are not left empty.
  std::map<CDuiString, std::vector<CControlUI*>> option_groups;
  std::map<int, TFontInfo> fonts;
  TFontInfo default_font;
  std::map<CDuiString, CDuiString> default_attrs;
  // Kept unscaled, like the caption. Scaling happens on reading, so repeated DPI changes do not
  // add up rounding errors.
  SIZE init_size;
  RECT caption;
  int dpi = 96;
  bool update_needed = true;
  // Set again by each AttachDialog, so "windowinit" is sent once for every attached root.
  bool first_layout = true;
  CControlUI* focus = nullptr;
  bool focus_marked = false;  // the focus came by keyboard: its mark shows
  CControlUI* hover = nullptr;
  // Gets mouse moves and the button release wherever the pointer is.
  CControlUI* capture = nullptr;
  ARGB default_font_color = 0xFF000000;
  ARGB disabled_color = 0xFFA7A6AA;
};

CPaintManagerUI::CPaintManagerUI() : impl_(std::make_unique<Impl>()) {
  impl_->default_font.sFontName = "Noto Sans CJK SC";
  impl_->default_font.iSize = 12;
  g_managers.push_back(this);
}

// Timers and the window record let go of the manager before the tree is deleted. The entry in
// g_managers goes last; from then on queued notifications for this manager are dropped.
CPaintManagerUI::~CPaintManagerUI() {
  detail::RemoveTimersOf(this);
  if (detail::WindowRecord* rec = detail::FindRecord(impl_->hwnd)) {
    // Another manager may have been bound to the same window by Init since; its link must stay.
    if (rec->manager == this) rec->manager = nullptr;
  }
  CControlUI* root = impl_->root;
  // Cleared before the delete, so that code run by the controls' destructors finds no tree through
  // the manager.
  impl_->root = nullptr;
  delete root;
  g_managers.erase(std::remove(g_managers.begin(), g_managers.end(), this), g_managers.end());
}

// Binds the manager to its window. The link back from the window is made only if the window
// already has a record, so the window has to exist first.
void CPaintManagerUI::Init(HWND hwnd, const char* name) {
  impl_->hwnd = hwnd;
  impl_->name = name != nullptr ? name : "";
  if (detail::WindowRecord* rec = detail::FindRecord(hwnd)) rec->manager = this;
}

HWND CPaintManagerUI::GetPaintWindow() const { return impl_->hwnd; }
CWindowWnd* CPaintManagerUI::GetWindow() const { return GetWindowObject(impl_->hwnd); }
CDuiString CPaintManagerUI::GetName() const { return impl_->name; }

// ---------------------------------------------------------------- tree

bool CPaintManagerUI::AttachDialog(CControlUI* root) {
  CControlUI* old = impl_->root;
  // The old tree is unhooked before it is deleted; a lookup made by a destructor then finds
  // nothing instead of a half-destroyed control.
  impl_->root = nullptr;
  // The old controls get no KILLFOCUS or MOUSELEAVE event; they are simply forgotten.
  impl_->focus = impl_->hover = impl_->capture = nullptr;
  delete old;
  impl_->root = root;
  impl_->update_needed = true;
  impl_->first_layout = true;
  // A null root still removes the old tree; false tells the caller that nothing is attached now.
  if (root == nullptr) return false;
  root->SetManager(this, nullptr, true);
  InitControls(root, nullptr);
  Invalidate();
  return true;
}

// Puts a control under this manager. With no parent given, the control keeps the parent it already
// has.
bool CPaintManagerUI::InitControls(CControlUI* control, CControlUI* parent) {
  if (control == nullptr) return false;
  control->SetManager(this, parent != nullptr ? parent : control->GetParent(), true);
  return true;
}

CControlUI* CPaintManagerUI::GetRoot() const { return impl_->root; }

CControlUI* CPaintManagerUI::FindControl(const char* name) const {
  if (impl_->root == nullptr || name == nullptr) return nullptr;
  std::string wanted = name;
  return impl_->root->FindControl(
      [&](CControlUI* c) { return c->GetName() == wanted ? c : nullptr; }, UIFIND_ALL);
}

// Hit test over visible controls that accept hits, topmost first. It compares with the positions
// of the last layout, which is why mouse moves and presses run UpdateLayout before they call it.
CControlUI* CPaintManagerUI::FindControl(POINT pt) const {
  if (impl_->root == nullptr) return nullptr;
  return impl_->root->FindControl(
      [pt](CControlUI* c) { return PtInRect(c->GetPos(), pt) ? c : nullptr; },
      UIFIND_VISIBLE | UIFIND_HITTEST | UIFIND_TOP_FIRST);
}

CControlUI* CPaintManagerUI::FindSubControlByName(CControlUI* parent, const char* name) const {
  if (parent == nullptr || name == nullptr) return nullptr;
  std::string wanted = name;
  return parent->FindControl([&](CControlUI* c) { return c->GetName() == wanted ? c : nullptr; },
                             UIFIND_ALL);
}

// The pointer leads into the map: it stays good while other groups come and go, but dies when this
// group loses its last member. Null means there is no such group.
std::vector<CControlUI*>* CPaintManagerUI::GetOptionGroup(const CDuiString& group) {
  auto it = impl_->option_groups.find(group);
  return it == impl_->option_groups.end() ? nullptr : &it->second;
}

// Creates the group on first use. Adding a control twice has no effect.
void CPaintManagerUI::AddOptionGroup(const CDuiString& group, CControlUI* control) {
  auto& list = impl_->option_groups[group];
  if (std::find(list.begin(), list.end(), control) == list.end()) list.push_back(control);
}

void CPaintManagerUI::RemoveOptionGroup(const CDuiString& group, CControlUI* control) {
  auto it = impl_->option_groups.find(group);
  if (it == impl_->option_groups.end()) return;
  auto& list = it->second;
  list.erase(std::remove(list.begin(), list.end(), control), list.end());
  if (list.empty()) impl_->option_groups.erase(it);
}

// Makes the manager forget a control: input pointers, timers and group membership. It sends no
// events, so it can be used on a control that is being destroyed. All groups are searched because
// the caller does not say which ones hold the control.
void CPaintManagerUI::ReapObjects(CControlUI* control) {
  if (impl_->focus == control) impl_->focus = nullptr;
  if (impl_->hover == control) impl_->hover = nullptr;
  if (impl_->capture == control) impl_->capture = nullptr;
  KillTimer(control);
  for (auto it = impl_->option_groups.begin(); it != impl_->option_groups.end();) {
    auto& list = it->second;
    list.erase(std::remove(list.begin(), list.end(), control), list.end());
    // erase returns the next entry, which keeps the loop valid after a group is removed.
    it = list.empty() ? impl_->option_groups.erase(it) : std::next(it);
  }
}

// ---------------------------------------------------------------- notifications

bool CPaintManagerUI::AddNotifier(INotifyUI* notifier) {
  auto& n = impl_->notifiers;
  // Null and duplicates are refused, so one notifier is not called twice for the same message.
  if (notifier == nullptr || std::find(n.begin(), n.end(), notifier) != n.end()) return false;
  n.push_back(notifier);
  return true;
}

bool CPaintManagerUI::RemoveNotifier(INotifyUI* notifier) {
  auto& n = impl_->notifiers;
  auto it = std::find(n.begin(), n.end(), notifier);
  if (it == n.end()) return false;
  n.erase(it);
  return true;
}

// Delivers a message to the notifiers, at once or from the queue. A queued message is a copy that
// comes back through this method, so it is stamped again and carries the time of delivery, not of
// the request.
void CPaintManagerUI::SendNotify(TNotifyUI& msg, bool async) {
  msg.dwTimestamp = detail::NowMs();
  if (async) {
    // Delivered from the queue, to this manager if it still exists then.
    TNotifyUI copy = msg;
    CPaintManagerUI* self = this;
    PostTask([self, copy]() mutable {
      // Only the address is compared here; the manager is not touched until it is known to be
      // alive.
      if (std::find(g_managers.begin(), g_managers.end(), self) != g_managers.end()) {
        self->SendNotify(copy, false);
      }
    });
    return;
  }
  // A notifier may remove itself or others while this runs: walk a copy and skip the
  // ones that have gone meanwhile.
  std::vector<INotifyUI*> notifiers = impl_->notifiers;
  // Copied before the loop, because a notifier may destroy the manager and impl_ with it.
  HWND hwnd = impl_->hwnd;
  for (INotifyUI* n : notifiers) {
    // Must come before impl_ is read below: the previous notifier may have deleted this manager.
    if (std::find(g_managers.begin(), g_managers.end(), this) == g_managers.end()) return;
    auto& live = impl_->notifiers;
    if (std::find(live.begin(), live.end(), n) == live.end()) continue;
    // If a notifier destroyed the window, the rest are not called. A manager that had no window to
    // begin with skips this test and still notifies.
    if (hwnd != nullptr && detail::FindRecord(hwnd) == nullptr) return;
    n->Notify(msg);
  }
}

// Builds the message from its parts; a null type becomes an empty string.
void CPaintManagerUI::SendNotify(CControlUI* control, const char* type, WPARAM wParam,
                                 LPARAM lParam, bool async) {
  TNotifyUI msg;
  msg.pSender = control;
  msg.sType = type != nullptr ? type : "";
  msg.wParam = wParam;
  msg.lParam = lParam;
  SendNotify(msg, async);
}

bool CPaintManagerUI::AddMessageFilter(IMessageFilterUI* filter) {
  auto& f = impl_->filters;
  // Filters are asked in the order they were added, so an earlier one can keep a message from the
  // later ones.
  if (filter == nullptr || std::find(f.begin(), f.end(), filter) != f.end()) return false;
  f.push_back(filter);
  return true;
}

bool CPaintManagerUI::RemoveMessageFilter(IMessageFilterUI* filter) {
  auto& f = impl_->filters;
  auto it = std::find(f.begin(), f.end(), filter);
  if (it == f.end()) return false;
  f.erase(it);
  return true;
}

// ---------------------------------------------------------------- timers

bool CPaintManagerUI::SetTimer(CControlUI* control, UINT id, UINT elapse_ms) {
  if (control == nullptr) return false;
  detail::Timer t;
  // The window and the control are what KillTimer looks for, the manager is what RemoveAllTimers
  // and the destructor look for.
  t.hwnd = impl_->hwnd;
  t.manager = this;
  t.control = control;
  t.id = id;
  t.elapse_ms = elapse_ms;
  detail::AddTimer(t);
  return true;
}

bool CPaintManagerUI::KillTimer(CControlUI* control, UINT id) {
  return detail::RemoveTimer(impl_->hwnd, control, id, false);
}

// With no id given, the final true asks for all timers of the control.
void CPaintManagerUI::KillTimer(CControlUI* control) {
  detail::RemoveTimer(impl_->hwnd, control, 0, true);
}

void CPaintManagerUI::RemoveAllTimers() { detail::RemoveTimersOf(this); }

// ---------------------------------------------------------------- geometry and DPI

SIZE CPaintManagerUI::GetInitSize() const { return ScaleSize(impl_->init_size); }

// Takes unscaled units. With a scale of 1.5, 800 x 600 makes the window 1200 x 900. Before the
// window exists the size is only stored.
void CPaintManagerUI::SetInitSize(int cx, int cy) {
  impl_->init_size = SIZE{cx, cy};
  if (detail::FindRecord(impl_->hwnd) != nullptr) {
    SIZE s = GetInitSize();
    // The flags keep position, stacking order and activation; the two zeros are therefore not used
    // as a position.
    SetWindowPos(impl_->hwnd, nullptr, 0, 0, static_cast<int>(s.cx), static_cast<int>(s.cy),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

RECT CPaintManagerUI::GetCaptionRect() const { return ScaleRect(impl_->caption); }
void CPaintManagerUI::SetCaptionRect(RECT rc) { impl_->caption = rc; }

// Gives a zero size when the window has no client rectangle to report.
SIZE CPaintManagerUI::GetClientSize() const {
  RECT rc;
  if (!GetClientRect(impl_->hwnd, &rc)) return SIZE{};
  return SIZE{RectWidth(rc), RectHeight(rc)};
}

int CPaintManagerUI::GetDPI() const { return impl_->dpi; }

double CPaintManagerUI::GetScale() const {
  // The lower bound keeps the conversion to unsigned from ever seeing zero or a negative number.
  return g_scale_fn(static_cast<uint32_t>(std::max(impl_->dpi, 1)));
}

void CPaintManagerUI::SetDPI(int dpi) {
  if (dpi <= 0) return;
  // Stored first, because GetInitSize below already has to use the new scale. The window goes back
  // to its scaled initial size; a size the user gave it is not carried over.
  impl_->dpi = dpi;
  if (impl_->init_size.cx > 0 && impl_->init_size.cy > 0 &&
      detail::FindRecord(impl_->hwnd) != nullptr) {
    SIZE s = GetInitSize();
    SetWindowPos(impl_->hwnd, nullptr, 0, 0, static_cast<int>(s.cx), static_cast<int>(s.cy),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  NeedUpdate();
  // Posted, not sent: whoever handles it runs later, when scale and window size are already
  // settled.
  if (impl_->hwnd != nullptr) PostMessage(impl_->hwnd, UIMSG_SET_DPI, static_cast<WPARAM>(dpi), 0);
}

// At a scale of 1.5, 3 gives 4.5 and becomes 5, and -3 becomes -5.
int CPaintManagerUI::ScaleValue(int value) const {
  // Rounded to the nearest pixel, halves away from zero.
  return static_cast<int>(std::lround(value * GetScale()));
}

// Scales the edges, not the width, so rectangles that share an edge still share it. The width can
// differ from a scaled width: at 1.5, edges 1 and 2 become 2 and 3, one pixel apart, while
// ScaleValue(1) is 2.
RECT CPaintManagerUI::ScaleRect(RECT rc) const {
  return RECT{ScaleValue(static_cast<int>(rc.left)), ScaleValue(static_cast<int>(rc.top)),
              ScaleValue(static_cast<int>(rc.right)), ScaleValue(static_cast<int>(rc.bottom))};
}

SIZE CPaintManagerUI::ScaleSize(SIZE sz) const {
  return SIZE{ScaleValue(static_cast<int>(sz.cx)), ScaleValue(static_cast<int>(sz.cy))};
}

// Null brings the default back. No window is resized or laid out here; the new function counts
// from the next call of GetScale.
void CPaintManagerUI::SetDpiScaleFunction(DpiScaleFunction fn) {
  g_scale_fn = fn != nullptr ? fn : [](uint32_t dpi) { return GetDpiScale(dpi); };
}

DpiScaleFunction CPaintManagerUI::GetDpiScaleFunction() { return g_scale_fn; }

// ---------------------------------------------------------------- fonts and defaults

void CPaintManagerUI::AddFont(const TFontInfo& font) { impl_->fonts[font.id] = font; }

// Never returns null: an unknown id gives the default font. The pointer leads into the manager's
// own storage, and AddFont with the same id changes what it shows.
const TFontInfo* CPaintManagerUI::GetFontInfo(int id) const {
  auto it = impl_->fonts.find(id);
  return it == impl_->fonts.end() ? &impl_->default_font : &it->second;
}

void CPaintManagerUI::SetDefaultFont(const TFontInfo& font) { impl_->default_font = font; }

// A second list for the same control name replaces the first; the two are not merged.
void CPaintManagerUI::AddDefaultAttributeList(const char* control_name, const char* attr_list) {
  if (control_name == nullptr || attr_list == nullptr) return;
  impl_->default_attrs[control_name] = attr_list;
}

// The text belongs to the map, so the pointer is good only until that entry is set again or the
// manager is destroyed. Null means no defaults.
const char* CPaintManagerUI::GetDefaultAttributeList(const char* control_name) const {
  if (control_name == nullptr) return nullptr;
  auto it = impl_->default_attrs.find(control_name);
  return it == impl_->default_attrs.end() ? nullptr : it->second.c_str();
}

ARGB CPaintManagerUI::GetDefaultFontColor() const { return impl_->default_font_color; }
void CPaintManagerUI::SetDefaultFontColor(ARGB color) { impl_->default_font_color = color; }
ARGB CPaintManagerUI::GetDefaultDisabledColor() const { return impl_->disabled_color; }

// ---------------------------------------------------------------- painting and layout

void CPaintManagerUI::Invalidate() {
  // There is no record before the window exists or after it is gone; the call then does nothing.
  detail::WindowRecord* rec = detail::FindRecord(impl_->hwnd);
  // Layout run by a paint marks controls dirty; that paint draws them already.
  if (rec != nullptr && !rec->painting) detail::GetSurface().Invalidate(rec);
}

// The rectangle is ignored and the whole window is marked.
void CPaintManagerUI::Invalidate(const RECT&) { Invalidate(); }

// Only marks the layout as due; the next UpdateLayout does the work, so many calls in a row cost
// one layout.
void CPaintManagerUI::NeedUpdate() {
  impl_->update_needed = true;
  Invalidate();
}

bool CPaintManagerUI::IsUpdateNeeded() const { return impl_->update_needed; }

// Lays the tree out if the manager, the root or a visible control below it asks for it, and
// otherwise returns without changes. Layout starts from the root in all cases.
void CPaintManagerUI::UpdateLayout() {
  if (impl_->root == nullptr) return;
  bool any = impl_->update_needed || impl_->root->IsUpdateNeeded();
  if (!any) {
    // A shown control deeper in the tree may ask for layout; re-run from the root then.
    any = impl_->root->FindControl([](CControlUI* c) { return c->IsUpdateNeeded() ? c : nullptr; },
                                   UIFIND_VISIBLE) != nullptr;
  }
  if (!any) return;
  // Cleared before the layout runs, so that a NeedUpdate made during SetPos stays pending for the
  // next pass.
  impl_->update_needed = false;
  RECT rc;
  GetClientRect(impl_->hwnd, &rc);
  // While the client area is empty, the scaled initial size stands in for it, so controls still
  // get usable positions.
  if (RectWidth(rc) <= 0 || RectHeight(rc) <= 0) {
    SIZE s = GetInitSize();
    rc = RECT{0, 0, s.cx, s.cy};
  }
  impl_->root->SetPos(rc, true);
  if (impl_->first_layout) {
    // Cleared before the notification: a handler that leads back into UpdateLayout must not cause
    // a second "windowinit". The send comes last, so no state is read after a handler has run.
    impl_->first_layout = false;
    SendNotify(impl_->root, "windowinit");
  }
}

void CPaintManagerUI::Paint(PaintContext& ctx, const RECT& rc_paint) {
  if (impl_->root == nullptr) return;
  impl_->root->DoPaint(ctx, rc_paint);
  // Drawn after the tree, so the ring lies over the control and its children.
  CControlUI* focus = impl_->focus;
  if (focus != nullptr && impl_->focus_marked && focus->IsVisible() && focus->IsEnabled()) {
    // Just inside the control, so that neighbours and clipping never hide it.
    RECT rc = focus->GetPos();
    const int inset = std::max(1, ScaleValue(1));
    const int line = std::max(1, ScaleValue(2));
    rc = RECT{rc.left + inset, rc.top + inset, rc.right - inset, rc.bottom - inset};
    detail::StrokeRect(ctx, rc, kFocusRingOuterColor, line);
    rc = RECT{rc.left + line, rc.top + line, rc.right - line, rc.bottom - line};
    detail::StrokeRect(ctx, rc, kFocusRingInnerColor, line);
  }
}

// ---------------------------------------------------------------- input

bool CPaintManagerUI::PreMessageHandler(UINT, WPARAM, LPARAM, LRESULT&) { return false; }

namespace {
// The halves are read as signed 16-bit numbers, since with a captured mouse the pointer can be
// left of or above the window. A low word of 0xFFFB means -5, not 65531.
POINT PointFrom(LPARAM lParam) {
  return POINT{static_cast<int16_t>(LoWord(static_cast<uintptr_t>(lParam))),
               static_cast<int16_t>(HiWord(static_cast<uintptr_t>(lParam)))};
}
}  // namespace

// Offers a message to the filters first, then turns mouse and key messages into events for single
// controls. True means the message is used up; lRes is written only when a filter handled it.
bool CPaintManagerUI::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
  for (IMessageFilterUI* f : std::vector<IMessageFilterUI*>(impl_->filters)) {
    bool handled = false;
    LRESULT r = f->MessageHandler(uMsg, wParam, lParam, handled);
    if (handled) {
      lRes = r;
      return true;
    }
  }
  switch (uMsg) {
    case WM_SIZE:
      NeedUpdate();
      return false;
    case WM_MOUSEMOVE: {
      // Hit testing needs current positions; a pending layout would send the event to the wrong
      // control.
      UpdateLayout();
      POINT pt = PointFrom(lParam);
      CControlUI* hit = FindControl(pt);
      // Leave and enter go out only when the control under the pointer changes. Hover follows the
      // pointer even while another control holds the capture.
      if (hit != impl_->hover) {
        TEventUI ev;
        ev.ptMouse = pt;
        ev.dwTimestamp = detail::NowMs();
        if (impl_->hover != nullptr) {
          ev.Type = UIEVENT_MOUSELEAVE;
          ev.pSender = impl_->hover;
          impl_->hover->Event(ev);
        }
        // Switched between the two events: during MOUSELEAVE GetHoverControl still gives the old
        // control, during MOUSEENTER the new one.
        impl_->hover = hit;
        if (detail::WindowRecord* rec = detail::FindRecord(impl_->hwnd)) {
          detail::Surface& surface = detail::GetSurface();
          // Also called with empty text when nothing is hit, so the last control's tooltip does
          // not stay behind.
          surface.SetTooltip(rec, hit != nullptr ? hit->GetToolTip() : std::string());
          surface.SetHandCursor(rec,
                                hit != nullptr && (hit->GetControlFlags() & UIFLAG_SETCURSOR) != 0);
        }
        if (hit != nullptr) {
          ev.Type = UIEVENT_MOUSEENTER;
          ev.pSender = hit;
          hit->Event(ev);
        }
      }
      // The capturing control goes first, so a drag continues after the pointer has left it.
      CControlUI* target = impl_->capture != nullptr ? impl_->capture : hit;
      if (target != nullptr) {
        TEventUI ev;
        ev.Type = UIEVENT_MOUSEMOVE;
        ev.pSender = target;
        ev.ptMouse = pt;
        target->Event(ev);
      }
      return false;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      UpdateLayout();
      POINT pt = PointFrom(lParam);
      CControlUI* hit = FindControl(pt);
      if (hit == nullptr) return false;
      // Taken before the focus moves, so that focus handlers can still cancel the press by
      // changing the capture.
      impl_->capture = hit;
      SetFocus(hit);
      if (impl_->capture != hit) return true;  // a focus handler took the capture away
      TEventUI ev;
      ev.Type = uMsg == WM_LBUTTONDOWN ? UIEVENT_BUTTONDOWN : UIEVENT_DBLCLICK;
      ev.pSender = hit;
      ev.ptMouse = pt;
      ev.dwTimestamp = detail::NowMs();
      hit->Event(ev);
      return true;
    }
    case WM_LBUTTONUP: {
      POINT pt = PointFrom(lParam);
      CControlUI* target = impl_->capture;
      // Released before the event, so a capture set by the BUTTONUP handler is kept. The event
      // goes to the control that was pressed, even if the pointer is over another one now; ptMouse
      // lets it tell the difference.
      impl_->capture = nullptr;
      if (target == nullptr) return false;
      TEventUI ev;
      ev.Type = UIEVENT_BUTTONUP;
      ev.pSender = target;
      ev.ptMouse = pt;
      ev.dwTimestamp = detail::NowMs();
      target->Event(ev);
      return true;
    }
    case WM_RBUTTONUP: {
      POINT pt = PointFrom(lParam);
      // Goes to the control under the pointer; capture and focus do not change.
      CControlUI* hit = FindControl(pt);
      if (hit == nullptr) return false;
      TEventUI ev;
      ev.Type = UIEVENT_RBUTTONUP;
      ev.pSender = hit;
      ev.ptMouse = pt;
      hit->Event(ev);
      return true;
    }
    case WM_KEYDOWN: {
      CControlUI* focus = impl_->focus;
      // A hidden or disabled control may still hold the focus but must not react to keys; the
      // message is then left unhandled.
      if (focus == nullptr || !focus->IsVisible() || !focus->IsEnabled()) return false;
      return focus->DoKeyDown(wParam, lParam);
    }
    default:
      return false;
  }
}

void CPaintManagerUI::SetCapture(CControlUI* control) { impl_->capture = control; }
CControlUI* CPaintManagerUI::GetFocus() const { return impl_->focus; }
// Moves the focus and tells both controls. The new state is stored before any event, so handlers
// already see it. Null clears the focus, and the mark with it.
void CPaintManagerUI::SetFocus(CControlUI* control, bool by_keyboard) {
  CControlUI* old = impl_->focus;
  bool marked = control != nullptr && by_keyboard;
  // The same control with a different mark goes on: it gets no events, only a repaint.
  if (old == control && impl_->focus_marked == marked) return;
  impl_->focus = control;
  impl_->focus_marked = marked;
  if (old != control) {
    TEventUI ev;
    ev.dwTimestamp = detail::NowMs();
    if (old != nullptr) {
      ev.Type = UIEVENT_KILLFOCUS;
      ev.pSender = old;
      old->Event(ev);
    }
    // A handler may have moved the focus again; only the one still focused hears it.
    if (control != nullptr && impl_->focus == control) {
      ev.Type = UIEVENT_SETFOCUS;
      ev.pSender = control;
      control->Event(ev);
    }
  }
  // Needed even when only the mark changed, because the ring has to appear or vanish.
  Invalidate();
}

bool CPaintManagerUI::IsFocusMarked() const {
  return impl_->focus != nullptr && impl_->focus_marked;
}
CControlUI* CPaintManagerUI::GetHoverControl() const { return impl_->hover; }

// ---------------------------------------------------------------- process-wide

void CPaintManagerUI::SetInstancePath(const CDuiString& path) {
  g_instance_path = path;
  // The path ends with a slash so that others can simply append to it: "/opt/app" becomes
  // "/opt/app/". An empty path stays empty, which makes GetInstancePath use the application
  // directory.
  if (!g_instance_path.empty() && g_instance_path.back() != '/') g_instance_path += '/';
}

CDuiString CPaintManagerUI::GetInstancePath() {
  if (g_instance_path.empty()) g_instance_path = GetAppDirectory();
  return g_instance_path;
}

bool CPaintManagerUI::SetCurrentPath(const CDuiString& path) { return chdir(path.c_str()) == 0; }

// Empty when getcwd fails, for example because the path does not fit the buffer.
CDuiString CPaintManagerUI::GetCurrentPath() {
  char buf[4096];
  return getcwd(buf, sizeof(buf)) != nullptr ? CDuiString(buf) : CDuiString();
}

void CPaintManagerUI::SetResourcePath(const CDuiString& path) {
  g_resource_path = path;
  if (!g_resource_path.empty() && g_resource_path.back() != '/') g_resource_path += '/';
}

// An absolute resource path is used as it is, a relative one lies below the instance path: "skin"
// with "/opt/app" gives "/opt/app/skin/".
CDuiString CPaintManagerUI::GetResourcePath() {
  if (!g_resource_path.empty() && g_resource_path.front() == '/') return g_resource_path;
  return GetInstancePath() + g_resource_path;
}

// Loads a library and keeps its CreateControl factory. A name without a leading slash is taken
// relative to the instance path, not to the working directory.
bool CPaintManagerUI::LoadPlugin(const char* module_name) {
  if (module_name == nullptr || *module_name == '\0') return false;
  CDuiString path = module_name;
  if (path.front() != '/') path = GetInstancePath() + path;
  // RTLD_NOW makes an unresolved symbol fail here, not at some later call; RTLD_LOCAL keeps the
  // plug-in's symbols from serving libraries loaded later.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "duilib: cannot load plug-in %s: %s\n", path.c_str(), dlerror());
    return false;
  }
  auto factory = reinterpret_cast<LPCREATECONTROL>(dlsym(lib, "CreateControl"));
  if (factory == nullptr) {
    dlclose(lib);
    return false;
  }
  // Loading the same library again gives the same factory address, which is kept once and still
  // counts as success. The library stays open because the factory is code inside it.
  if (std::find(g_plugins.begin(), g_plugins.end(), factory) == g_plugins.end()) {
    g_plugins.push_back(factory);
  }
  return true;
}

const std::vector<LPCREATECONTROL>& CPaintManagerUI::GetPlugins() { return g_plugins; }

int CPaintManagerUI::MessageLoop() {
  detail::RunLoop([] { return false; });
  // Read before ClearQuit, which drops the request so that a later MessageLoop can run again.
  int code = detail::QuitCode();
  detail::ClearQuit();
  return code;
}

bool CPaintManagerUI::PumpOneMessage() { return detail::PumpOne(); }

void CPaintManagerUI::Term() {
  // Handles are collected first, because destroying windows changes the set of records being
  // walked. Only top-level windows are listed; child windows are left to their parents.
  std::vector<HWND> tops;
  for (detail::WindowRecord* rec : detail::AllRecords()) {
    if (!rec->child) tops.push_back(rec->hwnd);
  }
  for (HWND hwnd : tops) DestroyWindow(hwnd);
  detail::FlushDeferred();
  detail::ResetQueue();
  g_plugins.clear();
  detail::ClearImageCache();
}

// If several managers share a name, the one constructed first is found. An empty name matches the
// first manager without a name.
CPaintManagerUI* CPaintManagerUI::GetPaintManager(const char* name) {
  if (name == nullptr) return nullptr;
  for (CPaintManagerUI* pm : g_managers) {
    if (pm->impl_->name == name) return pm;
  }
  return nullptr;
}

}  // namespace DuiLib
