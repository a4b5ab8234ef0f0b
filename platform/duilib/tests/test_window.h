// A skinned window for the toolkit's tests: takes its skin as XML text and records the
// notifications and custom messages it sees.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "duilib/testing/harness.h"

namespace duilib_test {

// Tests steer the window through the public hooks and flags, then read what it recorded. The skin
// is held here as text and handed over through GetSkinFile.
class TestWnd : public DuiLib::WindowImplBase {
 public:
  explicit TestWnd(std::string skin, std::string class_name = "TestWnd")
      : skin_(std::move(skin)), class_name_(std::move(class_name)) {}

  // Position and size are passed as zero; the layout tests expect the size from the skin's Window
  // element.
  DuiLib::HWND Open(DuiLib::HWND parent = nullptr, DuiLib::DWORD style = DuiLib::WS_POPUP) {
    return Create(parent, "test", style, 0, 0, 0, 0, 0);
  }

  DuiLib::CPaintManagerUI& pm() { return m_pm; }
  template <typename T>
  T* Find(const char* name) {
    return static_cast<T*>(m_pm.FindControl(name));
  }

  // Copies the sender's name instead of its pointer, so a record stays readable after the control
  // is gone.
  struct Seen {
    std::string type;
    std::string sender;
    DuiLib::WPARAM wParam;
  };
  std::vector<Seen> notes;
  std::vector<DuiLib::UINT> messages;
  std::function<void(DuiLib::TNotifyUI&)> on_notify;
  std::function<bool(DuiLib::UINT, DuiLib::WPARAM, DuiLib::LPARAM)> on_message;
  bool final_message = false;
  // Set this only for a window made with new, and do not touch the object after its final message.
  bool delete_on_final = false;

  void Notify(DuiLib::TNotifyUI& msg) override {
    notes.push_back({msg.sType, msg.pSender != nullptr ? msg.pSender->GetName() : "", msg.wParam});
    // Taken before the handler runs, because reading it from a deleted window afterwards would be
    // invalid.
    DuiLib::HWND self = GetHWND();
    if (on_notify) on_notify(msg);
    // A handler may have destroyed (and deleted) this window.
    if (DuiLib::IsWindow(self)) WindowImplBase::Notify(msg);
  }

  // An empty sender counts the type from every sender.
  int Count(const std::string& type, const std::string& sender = "") const {
    int n = 0;
    for (const Seen& s : notes) n += (s.type == type && (sender.empty() || s.sender == sender));
    return n;
  }

 protected:
  DuiLib::CDuiString GetSkinFile() override { return skin_; }
  const char* GetWindowClassName() const override { return class_name_.c_str(); }

  DuiLib::LRESULT HandleCustomMessage(DuiLib::UINT msg, DuiLib::WPARAM w, DuiLib::LPARAM l,
                                      DuiLib::BOOL& handled) override {
    messages.push_back(msg);
    // Without a hook, messages are recorded but reported as unhandled.
    handled = on_message ? on_message(msg, w, l) : FALSE;
    return 0;
  }

  void OnFinalMessage(DuiLib::HWND hwnd) override {
    WindowImplBase::OnFinalMessage(hwnd);
    final_message = true;
    // Must stay last, as no member may be used after it.
    if (delete_on_final) delete this;
  }

 private:
  std::string skin_;
  std::string class_name_;
};

}  // namespace duilib_test
