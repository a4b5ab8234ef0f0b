// The video child window that lies over the main page's mode picture; the preview's
// renderer draws into it.
//
// Threading: UI thread only.
#pragma once

#include "duilib/UIlib.h"

class CVideoWnd : public DuiLib::WindowImplBase {
 protected:
  const char* GetWindowClassName() const override { return "VideoWnd"; }
  DuiLib::CDuiString GetSkinFile() override { return "video_wnd.xml"; }
};
