// The notification-area (tray) icon.
// Threading: UI thread only (see duilib/UIlib.h).
#pragma once

#include <memory>

#include "duilib/types.h"

namespace DuiLib {

// Shows an icon through a StatusNotifierItem on the session bus when a tray host
// (a StatusNotifierWatcher) is there; without one the icon is absent and nothing fails.
// Clicks are posted to the receiver window as `message` with lParam = WM_LBUTTONUP or
// WM_RBUTTONUP.
class CTrayIcon {
 public:
  CTrayIcon();
  ~CTrayIcon();
  CTrayIcon(const CTrayIcon&) = delete;
  CTrayIcon& operator=(const CTrayIcon&) = delete;

  // icon: a file (absolute, or relative to the resource path) or an icon theme name.
  void CreateTrayIcon(HWND receiver, const CDuiString& icon, const CDuiString& tooltip,
                      UINT message = UIMSG_TRAYICON);
  void DeleteTrayIcon();
  bool SetTooltipText(const CDuiString& tooltip);
  CDuiString GetTooltipText() const;
  bool IsCreated() const;
  // True when a tray host shows the icon now.
  bool IsShown() const;
  // Posts a click as the tray host would (the testing API and the bus handler use it).
  void InjectClick(UINT mouse_message);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace DuiLib
