/*
 * Builds the message box, fills its skin's controls by name and turns button clicks into a result
 * and at most one report to the receiver. The three Show functions share NewBox and RunModal and
 * differ only in the buttons they prepare in between. Notify reports the acknowledge button,
 * OnFinalMessage the other endings, and reported_ keeps the two from both reporting.
 */
#include "MsgWnd.h"

#include "DialogWnd.h"

using namespace DuiLib;

namespace {

constexpr char kTitle[] = "提示";

// An empty text keeps the skin's caption, and a control the skin lacks is passed over.
void SetLabel(CPaintManagerUI& pm, const char* name, const CDuiString& text) {
  if (text.empty()) return;
  if (CControlUI* control = pm.FindControl(name)) control->SetText(text);
}

void SetVisible(CPaintManagerUI& pm, const char* name, bool visible) {
  if (CControlUI* control = pm.FindControl(name)) control->SetVisible(visible);
}

int RunModal(CMsgWnd* box) { return static_cast<int>(RunModalAndDelete(box)); }

// Texts are set after Create because SetLabel silently drops a text whose control does not exist
// yet. The caller hands the box to RunModal and does not touch it again.
CMsgWnd* NewBox(HWND owner, const CDuiString& text, int dpi) {
  auto* box = new CMsgWnd();
  box->Create(owner, "msgwnd", WS_POPUP | WS_CLIPCHILDREN, WS_EX_TOOLWINDOW);
  box->GetPaintManager().SetDPI(dpi);
  box->CenterWindow();
  box->SetTitle(kTitle);
  box->SetMessage(text);
  return box;
}

}  // namespace

void CMsgWnd::SetTitle(const CDuiString& title) { SetLabel(m_pm, "MessageTitle", title); }

void CMsgWnd::SetMessage(const CDuiString& text) { SetLabel(m_pm, "MessageText", text); }

void CMsgWnd::SetButtonText(const CDuiString& text, bool acknowledge) {
  SetLabel(m_pm, acknowledge ? "known_btn" : "confirm_btn", text);
}

void CMsgWnd::ShowKnownButtonOnly() {
  SetVisible(m_pm, "cancel_btn", false);
  SetVisible(m_pm, "confirm_btn", false);
  SetVisible(m_pm, "exitbtn", false);
  SetVisible(m_pm, "known_btn", true);
}

void CMsgWnd::InitWindow() { CenterWindow(); }

void CMsgWnd::Notify(TNotifyUI& msg) {
  if (msg.sType == "click" && msg.pSender != nullptr) {
    const CDuiString name = msg.pSender->GetName();
    if (name == "confirm_btn") {
      Close(1);
    } else if (name == "cancel_btn" || name == "exitbtn") {
      Close(0);
    } else if (name == "known_btn") {
      Close(1);
      if (receiver_ != nullptr && !reported_) {
        // Set before the call, so that a box closing during OnData does not report a second time.
        // WindowImplBase::Notify still runs on this box afterwards, so the receiver must not
        // destroy it in there.
        reported_ = true;
        receiver_->OnData("MsgWnd", kKnownCode, this, -1);
      }
    }
  }
  WindowImplBase::Notify(msg);
}

void CMsgWnd::OnFinalMessage(HWND hwnd) {
  WindowImplBase::OnFinalMessage(hwnd);
  if (receiver_ != nullptr && !reported_) {
    reported_ = true;
    // Reached with reported_ still false for every ending but an acknowledged one; nothing of the
    // box is used after this call.
    receiver_->OnData("MsgWnd", kClosedCode, this, -1);
  }
}

int ShowNoticeMessage(const CDuiString& text, int dpi, HWND owner) {
  CMsgWnd* box = NewBox(owner, text, dpi);
  box->SetButtonText("知道了", true);
  box->ShowKnownButtonOnly();
  return RunModal(box);
}

int ShowUpdateMessage(const CDuiString& text, int dpi, HWND owner) {
  CMsgWnd* box = NewBox(owner, text, dpi);
  box->SetButtonText("更新", false);
  return RunModal(box);
}

int ShowConfirmMessage(HWND owner, const CDuiString& text, int dpi) { return RunModal(NewBox(owner, text, dpi)); }
