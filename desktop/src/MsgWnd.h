// The message box: a title, a text and up to three buttons, shown modally by the two
// message-box functions or without a modal loop by the frame's restart prompt.
//
// Results: 1 for "confirm_btn" and "known_btn", 0 for "cancel_btn" and "exitbtn". After
// "known_btn" the data receiver (when one is set) gets OnData("MsgWnd", 0, this, -1); a box
// with a receiver that ends any other way gives it OnData("MsgWnd", 1, this, -1), so the
// receiver always learns that its box is gone.
//
// Threading: UI thread only.
#pragma once

#include "DataReceive.h"
#include "duilib/UIlib.h"

class CMsgWnd : public DuiLib::WindowImplBase {
 public:
  static constexpr int kKnownCode = 0;
  static constexpr int kClosedCode = 1;

  void SetTitle(const DuiLib::CDuiString& title);  // "MessageTitle", when not empty
  void SetMessage(const DuiLib::CDuiString& text);  // "MessageText", when not empty
  // When text is not empty it becomes the caption of "known_btn" (acknowledge) or of
  // "confirm_btn".
  void SetButtonText(const DuiLib::CDuiString& text, bool acknowledge);
  // Hides "cancel_btn", "confirm_btn" and "exitbtn"; shows "known_btn".
  void ShowKnownButtonOnly();
  void SetDataReceiver(IDataReceiveAble* receiver) { receiver_ = receiver; }

 protected:
  const char* GetWindowClassName() const override { return "MsgWnd"; }
  DuiLib::CDuiString GetSkinFile() override { return "msg_wnd.xml"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  void OnFinalMessage(DuiLib::HWND hwnd) override;

 private:
  IDataReceiveAble* receiver_ = nullptr;
  bool reported_ = false;
};

// Modal notice: "知道了" the only button. Returns the box's result. With an owner, the
// owner's window ignores input meanwhile and the box closes with it.
int ShowNoticeMessage(const DuiLib::CDuiString& text, int dpi, DuiLib::HWND owner = nullptr);
// Modal update prompt: the confirm button reads "更新", the other buttons as the skin has them.
int ShowUpdateMessage(const DuiLib::CDuiString& text, int dpi, DuiLib::HWND owner = nullptr);
// Modal question with the skin's confirm and cancel buttons, owned by owner.
int ShowConfirmMessage(DuiLib::HWND owner, const DuiLib::CDuiString& text, int dpi);
