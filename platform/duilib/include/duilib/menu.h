// The popup menu built from a menu skin.
// Threading: UI thread only (see duilib/UIlib.h).
#pragma once

#include "duilib/controls.h"
#include "duilib/window.h"

namespace DuiLib {

// Posted with UIMSG_MENUCLICK to the owner's window; the receiver deletes it.
struct TMenuClickInfo {
  CDuiString szName;
  CDuiString szUserData;
  CDuiString szText;
  bool bChecked = false;
};

// One entry of a menu: <MenuElement name="exit" text="退出" userdata="..."/>.
class CMenuElementUI : public CButtonUI {
 public:
  const char* GetClass() const override;
  void* GetInterface(const char* name) override;
  bool Activate() override;
  void SetAttribute(const char* name, const char* value) override;
  bool IsChecked() const { return m_bChecked; }

 private:
  bool m_bChecked = false;
};

// A borderless top-most popup listing the skin's menu elements. A click on an element
// posts UIMSG_MENUCLICK with a new TMenuClickInfo to the owner's window and closes the
// menu; losing the pointer's click elsewhere closes it too.
class CMenuWnd : public WindowImplBase {
 public:
  // Shows the menu skin (<Window><Menu><MenuElement .../></Menu></Window>) with its top-left
  // corner at point (screen), fitted to the screen. The object deletes itself when its
  // window closes.
  static CMenuWnd* CreateMenu(const CDuiString& skin, POINT point, CPaintManagerUI* owner);
  // Moves the menu so that it lies inside the monitor that holds its corner.
  void ResizeMenu();
  // Closes and deletes the menu (a live one; see IsAlive).
  void DestroyMenu();
  // A menu deletes itself once it closes (after a click, or a click elsewhere): holders
  // of a pointer check it here before using it. Destroy(menu) is safe on any pointer.
  static bool IsAlive(const CMenuWnd* menu);
  static void Destroy(CMenuWnd* menu);

 protected:
  const char* GetWindowClassName() const override { return "MenuWnd"; }
  CDuiString GetSkinFile() override { return m_sSkin; }
  CControlUI* CreateControl(const char* class_name) override;
  void Notify(TNotifyUI& msg) override;
  void OnFinalMessage(HWND hwnd) override;

 private:
  CMenuWnd();
  ~CMenuWnd() override;
  CDuiString m_sSkin;
  POINT m_ptBase;
  HWND m_hOwner = nullptr;
};

}  // namespace DuiLib
