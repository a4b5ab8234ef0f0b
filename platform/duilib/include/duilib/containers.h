// Containers and layouts: Container, VerticalLayout, HorizontalLayout, TabLayout.
// Threading: UI thread only (see duilib/UIlib.h).
#pragma once

#include <vector>

#include "duilib/control.h"

namespace DuiLib {

// Owns its children: removing a child deletes it unless auto-destroy is off.
class CContainerUI : public CControlUI {
 public:
  CContainerUI();
  ~CContainerUI() override;

  const char* GetClass() const override;
  void* GetInterface(const char* name) override;

  CControlUI* GetItemAt(int index) const;
  int GetItemIndex(CControlUI* control) const;
  bool SetItemIndex(CControlUI* control, int index);
  int GetCount() const;
  virtual bool Add(CControlUI* control);
  virtual bool AddAt(CControlUI* control, int index);
  virtual bool Remove(CControlUI* control);
  virtual bool RemoveAt(int index);
  virtual void RemoveAll();
  void SetAutoDestroy(bool auto_destroy);

  RECT GetInset() const;        // scaled
  void SetInset(RECT rc);       // design units
  int GetChildPadding() const;  // scaled
  void SetChildPadding(int padding);

  void SetVisible(bool visible = true) override;
  void SetInternVisible(bool visible = true) override;
  void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
  void SetAttribute(const char* name, const char* value) override;
  void SetPos(RECT rc, bool need_invalidate = true) override;
  void DoPaint(PaintContext& ctx, const RECT& rc_paint) override;
  CControlUI* FindControl(const FindControlProc& proc, UINT flags) override;

  // Finds a descendant by name.
  CControlUI* FindSubControl(const char* name);

 protected:
  // Places a float child: its pos is relative to this container's rectangle.
  void SetFloatPos(int index);
  // Stacks the flow children along one axis inside rc minus the inset: fixed extents
  // first, the rest share what is left; across the axis a child fills unless fixed.
  void LayoutLinear(RECT rc, bool vertical);

  std::vector<CControlUI*> m_items;
  RECT m_rcInset;
  int m_iChildPadding = 0;
  bool m_bAutoDestroy = true;
};

// Children top to bottom; fixed heights first, the rest share what is left.
class CVerticalLayoutUI : public CContainerUI {
 public:
  const char* GetClass() const override;
  void* GetInterface(const char* name) override;
  void SetPos(RECT rc, bool need_invalidate = true) override;
};

// Children left to right; fixed widths first, the rest share what is left.
class CHorizontalLayoutUI : public CContainerUI {
 public:
  const char* GetClass() const override;
  void* GetInterface(const char* name) override;
  void SetPos(RECT rc, bool need_invalidate = true) override;
};

// Shows exactly one child at a time, all at the container's full rectangle.
class CTabLayoutUI : public CContainerUI {
 public:
  const char* GetClass() const override;
  void* GetInterface(const char* name) override;
  bool Add(CControlUI* control) override;
  bool AddAt(CControlUI* control, int index) override;
  bool Remove(CControlUI* control) override;
  void RemoveAll() override;
  int GetCurSel() const;
  bool SelectItem(int index);
  bool SelectItem(CControlUI* control);
  void SetPos(RECT rc, bool need_invalidate = true) override;
  void SetAttribute(const char* name, const char* value) override;

 protected:
  int m_iCurSel = -1;
};

}  // namespace DuiLib
