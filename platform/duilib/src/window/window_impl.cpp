// WindowImplBase: a window whose content is a skin, with the default message handling.
#include <cstdio>

#include "internal.h"

namespace DuiLib {

namespace {

// Routes the builder's unknown element names to the window's CreateControl.
class BuilderCallback : public IDialogBuilderCallback {
 public:
  explicit BuilderCallback(std::function<CControlUI*(const char*)> fn) : fn_(std::move(fn)) {}
  CControlUI* CreateControl(const char* class_name) override { return fn_(class_name); }

 private:
  std::function<CControlUI*(const char*)> fn_;
};

}  // namespace

WindowImplBase::WindowImplBase() = default;
WindowImplBase::~WindowImplBase() = default;

// Undoes the two registrations made in OnCreate; an override that does not call this leaves them
// in m_pm.
void WindowImplBase::OnFinalMessage(HWND) {
  m_pm.RemoveNotifier(this);
  m_pm.RemoveMessageFilter(this);
}

void WindowImplBase::Notify(TNotifyUI& msg) {
  if (msg.sType == "click") OnClick(msg);
}

void WindowImplBase::OnClick(TNotifyUI& msg) {
  if (msg.pSender == nullptr) return;
  CDuiString name = msg.pSender->GetName();
  if (name == "closebtn") {
    // Closing is posted and happens later, while the two system commands below are sent and take
    // effect before OnClick returns.
    Close(IDOK);
  } else if (name == "minbtn") {
    SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
  } else if (name == "restorebtn") {
    SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
  }
}

CControlUI* WindowImplBase::CreateControl(const char*) { return nullptr; }

LRESULT WindowImplBase::HandleCustomMessage(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}

LRESULT WindowImplBase::OnCreate(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = TRUE;
  m_pm.Init(GetHWND());
  m_pm.AddMessageFilter(this);
  RECT rc;
  // Read before the skin is built, while the rect still holds the size given to Create. If that
  // was empty, the resize further down is skipped.
  GetClientRect(GetHWND(), &rc);
  CDialogBuilder builder;
  BuilderCallback callback([this](const char* name) { return CreateControl(name); });
  CControlUI* root = builder.Create(GetSkinFolder() + GetSkinFile(), &callback, &m_pm);
  // A skin that cannot be loaded is only reported: creation goes on with a null root and still
  // returns 0, so InitWindow cannot count on controls being there.
  if (root == nullptr) {
    std::fprintf(stderr, "duilib: cannot load skin \"%s\": %s\n",
                 (GetSkinFolder() + GetSkinFile()).c_str(), builder.GetLastError().c_str());
  }
  // A size given at creation wins over the skin's.
  if (RectWidth(rc) > 0 && RectHeight(rc) > 0) ResizeClient(RectWidth(rc), RectHeight(rc));
  m_pm.AttachDialog(root);
  m_pm.AddNotifier(this);
  // Comes last, so a subclass finds the skin attached and its notifications connected.
  InitWindow();
  return 0;
}

LRESULT WindowImplBase::OnClose(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}

LRESULT WindowImplBase::OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}

// bHandled arrives as TRUE, so for a window that is not minimised the message ends here. For a
// minimised one the return value is dropped and the later handlers decide.
LRESULT WindowImplBase::OnNcActivate(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
  // Only a minimised window lets its owner see activation changes.
  if (IsIconic(GetHWND())) bHandled = FALSE;
  return (wParam == 0) ? 1 : 0;
}

LRESULT WindowImplBase::OnSize(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  m_pm.NeedUpdate();
  return 0;
}

LRESULT WindowImplBase::OnSysCommand(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}

LRESULT WindowImplBase::OnDpiChanged(UINT, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  bHandled = TRUE;
  // The new DPI is set before the move. Only the position of the suggested rect is used; the size
  // is left alone.
  m_pm.SetDPI(HiWord(wParam));
  if (const RECT* suggested = reinterpret_cast<const RECT*>(lParam)) {
    SetWindowPos(GetHWND(), nullptr, suggested->left, suggested->top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return 0;
}

// Offers a message to one handler after another until one claims it: the On... method,
// HandleCustomMessage, the DPI step, m_pm and finally the base class. By default WM_CLOSE passes
// OnClose and HandleCustomMessage unclaimed and, unless m_pm takes it, ends in DefWindowProc,
// which destroys the window.
LRESULT WindowImplBase::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  LRESULT lRes = 0;
  // Starts as TRUE, so an On... override that does not touch the flag claims the message and stops
  // the default handling.
  BOOL bHandled = TRUE;
  switch (uMsg) {
    case WM_CREATE:
      lRes = OnCreate(uMsg, wParam, lParam, bHandled);
      break;
    case WM_CLOSE:
      lRes = OnClose(uMsg, wParam, lParam, bHandled);
      break;
    case WM_DESTROY:
      lRes = OnDestroy(uMsg, wParam, lParam, bHandled);
      break;
    case WM_NCACTIVATE:
      lRes = OnNcActivate(uMsg, wParam, lParam, bHandled);
      break;
    case WM_SIZE:
      lRes = OnSize(uMsg, wParam, lParam, bHandled);
      break;
    case WM_SYSCOMMAND:
      lRes = OnSysCommand(uMsg, wParam, lParam, bHandled);
      break;
    default:
      bHandled = FALSE;
      break;
  }
  if (bHandled) return lRes;
  lRes = HandleCustomMessage(uMsg, wParam, lParam, bHandled);
  if (bHandled) return lRes;
  // Placed after HandleCustomMessage so that a subclass can take over the DPI change.
  if (uMsg == WM_DPICHANGED) {
    lRes = OnDpiChanged(uMsg, wParam, lParam, bHandled);
    if (bHandled) return lRes;
  }
  if (m_pm.MessageHandler(uMsg, wParam, lParam, lRes)) return lRes;
  return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

// The filter hook registered by OnCreate. It claims nothing by default; a subclass overrides it to
// take messages.
LRESULT WindowImplBase::MessageHandler(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = false;
  return 0;
}

}  // namespace DuiLib
