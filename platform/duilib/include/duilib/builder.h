// Builds a control tree from a skin file (XML).
// Threading: UI thread only (see duilib/UIlib.h).
#pragma once

#include "duilib/control.h"

namespace DuiLib {

// Asked for element names the builder does not know, before the plug-ins are.
class IDialogBuilderCallback {
 public:
  virtual CControlUI* CreateControl(const char* class_name) = 0;

 protected:
  ~IDialogBuilderCallback() = default;
};

class CDialogBuilder {
 public:
  // Loads the skin (a path relative to the resource path, or absolute, or an XML text
  // starting with '<'), applies the <Window> attributes, fonts and defaults to manager,
  // and returns the root control (owned by the caller until attached; with a container as
  // parent, added to it and owned by it). nullptr when the file cannot be read or parsed;
  // the reason is in GetLastError().
  CControlUI* Create(const CDuiString& skin, IDialogBuilderCallback* callback = nullptr,
                     CPaintManagerUI* manager = nullptr, CControlUI* parent = nullptr);
  const CDuiString& GetLastError() const { return m_sError; }

 private:
  CDuiString m_sError;
};

// Makes a built-in control for an element name ("Button", "VerticalLayout", ...);
// nullptr for a name the toolkit does not know.
CControlUI* CreateBuiltinControl(const char* class_name);

}  // namespace DuiLib
