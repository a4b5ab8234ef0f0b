// Any skin markup: the builder makes a control tree (or refuses the skin), the tree is laid
// out and deleted. Numbers, nesting and attribute values must not overflow or recurse
// without bound.
#include <string>

#include "duilib/UIlib.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The builder reads a text with a leading '<' as markup, anything else as a file name.
  std::string skin(reinterpret_cast<const char*>(data), size);
  if (skin.empty() || skin.front() != '<') skin.insert(0, "<");
  DuiLib::CDialogBuilder builder;
  DuiLib::CControlUI* root = builder.Create(skin);
  if (root == nullptr) return 0;
  root->SetPos(DuiLib::RECT{0, 0, 1280, 720}, false);
  delete root;
  return 0;
}
