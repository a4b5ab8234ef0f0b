// Helpers of the modal dialogs: each dialog object lives for one modal run.
// Threading: UI thread only.
#pragma once

#include "duilib/UIlib.h"

// Creates the dialog's window owned by owner, at dpi, centred over the window center_over
// (its owner when null), runs it modally, destroys it and deletes the object. Returns the
// code the dialog closed with.
DuiLib::UINT RunDialog(DuiLib::WindowImplBase* dialog, DuiLib::HWND owner, const char* name, DuiLib::DWORD style,
                       DuiLib::DWORD ex_style, int dpi, DuiLib::HWND center_over = nullptr);

// Runs an already created dialog modally, then destroys it and deletes the object.
DuiLib::UINT RunModalAndDelete(DuiLib::WindowImplBase* dialog);

// Name of the control a click notification came from; empty for anything else.
inline DuiLib::CDuiString ClickedControl(const DuiLib::TNotifyUI& msg) {
  return msg.sType == "click" && msg.pSender != nullptr ? msg.pSender->GetName() : DuiLib::CDuiString();
}

// Sets a control's text when the control exists.
void SetControlText(DuiLib::CPaintManagerUI& pm, const char* name, const DuiLib::CDuiString& text);
