// Test helpers for real windows on an X display: run the toolkit's loop until a state holds
// (bounded by wall time), and a window whose skin is XML text.
// Threading: UI thread only.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <string>

#include "duilib/UIlib.h"

namespace webview2_testing {

// Runs posted messages and GLib events until done() is true or timeout_ms pass; returns
// done(). A minute by default: a browser's first page starts its helper processes, which
// takes more than 20 seconds on a loaded machine.
inline bool RunUntil(const std::function<bool()>& done, int timeout_ms = 60000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (DuiLib::CPaintManagerUI::PumpOneMessage()) continue;
    // Blocks until an event arrives, a post wakes the loop, or 20 ms pass.
    bool fired = false;
    const guint tick = g_timeout_add(
        20,
        [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &fired);
    g_main_context_iteration(nullptr, TRUE);
    if (!fired) g_source_remove(tick);
  }
  return true;
}

// A popup window built from skin XML text, recording the notifications it gets.
class XmlWnd : public DuiLib::WindowImplBase {
 public:
  explicit XmlWnd(std::string skin) : skin_(std::move(skin)) {}
  DuiLib::HWND Open(int x = 40, int y = 40) {
    DuiLib::HWND hwnd = Create(nullptr, "test", DuiLib::WS_POPUP | DuiLib::WS_VISIBLE, 0, x, y, 0, 0);
    return hwnd;
  }
  DuiLib::CPaintManagerUI& pm() { return m_pm; }
  std::function<void(DuiLib::TNotifyUI&)> on_notify;
  void Notify(DuiLib::TNotifyUI& msg) override {
    if (on_notify) on_notify(msg);
    WindowImplBase::Notify(msg);
  }

 protected:
  DuiLib::CDuiString GetSkinFile() override { return skin_; }
  const char* GetWindowClassName() const override { return "XmlWnd"; }

 private:
  std::string skin_;
};

}  // namespace webview2_testing
