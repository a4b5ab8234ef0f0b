/*
 * Runs modal dialogs from creation to deletion. RunDialog creates the window, sets its DPI, places
 * it and hands it to RunModalAndDelete, which takes ownership, so the dialog pointer is dead once
 * either function returns.
 */
#include "DialogWnd.h"

using namespace DuiLib;

UINT RunModalAndDelete(WindowImplBase* dialog) {
  const UINT result = dialog->ShowModal();
  // A dialog left by WM_QUIT is still there.
  if (IsWindow(dialog->GetHWND())) DestroyWindow(dialog->GetHWND());
  delete dialog;
  return result;
}

UINT RunDialog(WindowImplBase* dialog, HWND owner, const char* name, DWORD style, DWORD ex_style, int dpi,
               HWND center_over) {
  dialog->Create(owner, name, style, ex_style);
  dialog->GetPaintManager().SetDPI(dpi);
  RECT over;
  RECT own;
  if (center_over != nullptr && GetWindowRect(center_over, &over) && GetWindowRect(dialog->GetHWND(), &own)) {
    // Centres by half the difference in size: a dialog 400 wide over a window from 100 to 1100
    // gets 100 + (1000 - 400) / 2 = 400.
    const long x = over.left + (RectWidth(over) - RectWidth(own)) / 2;
    const long y = over.top + (RectHeight(over) - RectHeight(own)) / 2;
    SetWindowPos(dialog->GetHWND(), nullptr, static_cast<int>(x), static_cast<int>(y), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    dialog->CenterWindow();
  }
  return RunModalAndDelete(dialog);
}

void SetControlText(CPaintManagerUI& pm, const char* name, const CDuiString& text) {
  if (CControlUI* control = pm.FindControl(name)) control->SetText(text);
}
