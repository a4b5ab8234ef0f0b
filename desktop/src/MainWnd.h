// The main page: camera and framing mode, and the preview. Here it shows its skin and takes
// the frame's preview requests; choosing cameras and modes, the service link and the player
// come with their own parts.
//
// What the frame relies on: StartPreview / StopPreview (the preview runs while the frame is
// shown and stops while it is hidden or minimised), IsPlayerReady, ApplyDpi.
//
// Threading: UI thread only.
#pragma once

#include "PageWnd.h"

class CMainWnd : public CPageWnd {
 public:
  virtual void StartPreview();
  virtual void StopPreview();
  // The player is set up: the preview can be shown.
  virtual bool IsPlayerReady() const { return false; }
  // Gives the page (and the video child lying over "image_label") a new DPI.
  virtual void ApplyDpi(int dpi);

 protected:
  const char* GetWindowClassName() const override { return "MainWnd"; }
  DuiLib::CDuiString GetSkinFile() override { return "main_wnd.xml"; }
};
