// Skin XML -> control tree.
#include "duilib/builder.h"

#include <cstring>
#include <string>
#include <pugixml.hpp>

#include "internal.h"

namespace DuiLib {

using namespace detail;

// Builds a tree of controls from skin XML given inline or as a file. CDialogBuilder::Create parses
// it, passes window attributes, fonts and attribute defaults to the manager, and has Build::Node
// make the controls recursively, with CreateBuiltinControl as the first source for an element
// name. Build carries the error text and the too_deep flag through the recursion, and Create
// checks the flag afterwards. Names are matched by case, and an unlisted one yields null here.
CControlUI* CreateBuiltinControl(const char* name) {
  if (name == nullptr) return nullptr;
  struct Entry {
    const char* name;
    CControlUI* (*make)();
  };
  static const Entry kControls[] = {
      {"Control", [] { return new CControlUI(); }},
      {"Container", [] { return static_cast<CControlUI*>(new CContainerUI()); }},
      {"VerticalLayout", [] { return static_cast<CControlUI*>(new CVerticalLayoutUI()); }},
      {"HorizontalLayout", [] { return static_cast<CControlUI*>(new CHorizontalLayoutUI()); }},
      {"TabLayout", [] { return static_cast<CControlUI*>(new CTabLayoutUI()); }},
      {"Label", [] { return static_cast<CControlUI*>(new CLabelUI()); }},
      {"Text", [] { return static_cast<CControlUI*>(new CTextUI()); }},
      {"Button", [] { return static_cast<CControlUI*>(new CButtonUI()); }},
      {"Option", [] { return static_cast<CControlUI*>(new COptionUI()); }},
      {"CheckBox", [] { return static_cast<CControlUI*>(new CCheckBoxUI()); }},
      {"Progress", [] { return static_cast<CControlUI*>(new CProgressUI()); }},
      {"Combo", [] { return static_cast<CControlUI*>(new CComboUI()); }},
      {"ListLabelElement", [] { return static_cast<CControlUI*>(new CListLabelElementUI()); }},
      {"NativeHost", [] { return static_cast<CControlUI*>(new CNativeHostUI()); }},
      {"MenuElement", [] { return static_cast<CControlUI*>(new CMenuElementUI()); }},
  };
  for (const Entry& e : kControls) {
    if (strcmp(e.name, name) == 0) return e.make();
  }
  return nullptr;
}

namespace {

// Controls nest at most this deep: building, layout, painting and deleting all recurse
// through the tree, and a skin never needs more.
constexpr int kMaxNesting = 256;

// What the recursion shares during one Create call. The pointers are borrowed; callback and
// manager may be null, but error must point to a string.
struct Build {
  IDialogBuilderCallback* callback;
  CPaintManagerUI* manager;
  CDuiString* error;
  bool too_deep = false;

  // Asks the built-in table first, then the caller's callback, then the plug-ins in list order.
  // The first non-null control wins, so a callback or plug-in cannot replace a built-in name.
  CControlUI* Make(const char* name) {
    if (CControlUI* c = CreateBuiltinControl(name)) return c;
    if (callback != nullptr) {
      if (CControlUI* c = callback->CreateControl(name)) return c;
    }
    for (LPCREATECONTROL factory : CPaintManagerUI::GetPlugins()) {
      if (CControlUI* c = factory(name)) return c;
    }
    return nullptr;
  }

  // Builds one element and, depth first, its subtree. The root counts as depth 1, so 256 levels
  // are built and an element at 257 sets too_deep. The null returned there drops only that branch;
  // Create discards the rest.
  CControlUI* Node(const pugi::xml_node& node, int depth = 1) {
    if (depth > kMaxNesting) {
      too_deep = true;
      return nullptr;
    }
    CControlUI* control = Make(node.name());
    if (control == nullptr) {
      // Unknown elements are skipped with their children, as a missing plug-in would be.
      if (error->empty()) *error = std::string("unknown element ") + node.name();
      return nullptr;
    }
    if (manager != nullptr) {
      if (const char* defaults = manager->GetDefaultAttributeList(node.name())) {
        // Defaults go in before the element's own attributes, so that the skin's explicit values
        // are set last.
        control->SetAttributeList(defaults);
      }
    }
    for (const pugi::xml_attribute& a : node.attributes()) {
      control->SetAttribute(a.name(), a.value());
    }
    auto* container = static_cast<CContainerUI*>(control->GetInterface("IContainer"));
    for (const pugi::xml_node& child : node.children()) {
      if (child.type() != pugi::node_element) continue;
      CControlUI* c = Node(child, depth + 1);
      if (c == nullptr) continue;
      if (container != nullptr) {
        container->Add(c);
      } else {
        // A parent that is not a container cannot take the child, so it is deleted here or it
        // would leak. An unknown element or excess depth below it has still been recorded.
        delete c;
      }
    }
    return control;
  }

  void WindowAttributes(const pugi::xml_node& window) {
    if (manager == nullptr) return;
    for (const pugi::xml_attribute& a : window.attributes()) {
      const char* n = a.name();
      if (strcmp(n, "size") == 0) {
        SIZE s = ParseSize(a.value());
        manager->SetInitSize(static_cast<int>(s.cx), static_cast<int>(s.cy));
      } else if (strcmp(n, "caption") == 0) {
        manager->SetCaptionRect(ParseRect(a.value()));
      } else if (strcmp(n, "defaultfontcolor") == 0) {
        manager->SetDefaultFontColor(ParseColor(a.value()));
      }
    }
  }

  void Font(const pugi::xml_node& node) {
    if (manager == nullptr) return;
    TFontInfo f;
    // Without an id the font gets -1 and is not added to the manager, yet default="true" can still
    // make it the default font.
    f.id = node.attribute("id") ? ParseInt(node.attribute("id").value()) : -1;
    f.sFontName = node.attribute("name").as_string("Noto Sans CJK SC");
    f.iSize = node.attribute("size") ? ParseInt(node.attribute("size").value()) : 12;
    f.bBold = ParseBool(node.attribute("bold").as_string());
    f.bUnderline = ParseBool(node.attribute("underline").as_string());
    f.bItalic = ParseBool(node.attribute("italic").as_string());
    if (f.id >= 0) manager->AddFont(f);
    if (ParseBool(node.attribute("default").as_string())) manager->SetDefaultFont(f);
  }
};

}  // namespace

// Returns null on failure, with the reason in m_sError. A skipped unknown element leaves its
// message there even when a tree is returned, so success is judged by the pointer.
CControlUI* CDialogBuilder::Create(const CDuiString& skin, IDialogBuilderCallback* callback,
                                   CPaintManagerUI* manager, CControlUI* parent) {
  m_sError.clear();
  pugi::xml_document doc;
  pugi::xml_parse_result parsed;
  // Plain elements and attributes only: no doctype, no entities beyond the XML five.
  unsigned options = pugi::parse_default & ~pugi::parse_doctype;
  if (!skin.empty() && skin.front() == '<') {
    parsed = doc.load_string(skin.c_str(), options);
  } else {
    std::string path =
        (!skin.empty() && skin.front() == '/') ? skin : CPaintManagerUI::GetResourcePath() + skin;
    parsed = doc.load_file(path.c_str(), options);
  }
  if (!parsed) {
    m_sError = parsed.description();
    return nullptr;
  }
  Build build{callback, manager, &m_sError};
  pugi::xml_node root = doc.document_element();
  CControlUI* result = nullptr;
  if (strcmp(root.name(), "Window") == 0) {
    build.WindowAttributes(root);
    // Children are handled in document order and Node runs at once, so a Default has to stand
    // before the control it is meant to affect.
    for (const pugi::xml_node& child : root.children()) {
      if (child.type() != pugi::node_element) continue;
      if (strcmp(child.name(), "Font") == 0) {
        build.Font(child);
      } else if (strcmp(child.name(), "Default") == 0) {
        if (manager != nullptr) {
          manager->AddDefaultAttributeList(child.attribute("name").as_string(),
                                           child.attribute("value").as_string());
        }
      } else if (strcmp(child.name(), "Image") == 0) {
        continue;
      } else if (result == nullptr) {
        // Only the first element that yields a control is used; an unknown one leaves result null
        // and lets the next sibling try.
        result = build.Node(child);
      }
    }
  } else {
    result = build.Node(root);
  }
  // The tree lacks the branch that was too deep, so it is deleted rather than returned incomplete,
  // and this message replaces any earlier one.
  if (build.too_deep) {
    delete result;
    result = nullptr;
    m_sError = "controls nest more than " + std::to_string(kMaxNesting) + " deep";
  }
  if (result == nullptr && m_sError.empty()) m_sError = "no control in the skin";
  // Built into an existing container: the tree joins it at once.
  auto* container =
      parent != nullptr ? static_cast<CContainerUI*>(parent->GetInterface("IContainer")) : nullptr;
  if (result != nullptr && container != nullptr) container->Add(result);
  return result;
}

}  // namespace DuiLib
