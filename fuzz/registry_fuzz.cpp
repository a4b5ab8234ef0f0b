// The registry store: any values file, then a read and writes of one value. A write that
// reports success reads back as written.
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "platform/settings/registry.h"

// Input: value name line, a string value line, then the values file's text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantra::settings;
  static const bool ready = [] {
    setenv("VANTRA_REGISTRY_ROOT", fuzz::ProcessFolder().c_str(), 1);
    return RegistryKey::Create(RegHive::kLocalMachine, "SOFTWARE\\Vantra");
  }();
  FUZZ_CHECK(ready);
  fuzz::Input in(data, size);
  const std::string name = in.Until('\n');
  const std::string text = in.Until('\n');
  const auto dword = fuzz::Input(data, size).Take<uint32_t>();
  fuzz::WriteFile(fuzz::ProcessFolder() / "HKEY_LOCAL_MACHINE" / "software" / "vantra" / "values.json", in.Rest());

  auto key = RegistryKey::Open(RegHive::kLocalMachine, "SOFTWARE\\Vantra", RegAccess::kSetValue);
  FUZZ_CHECK(key.has_value());
  (void)key->Query(name);
  if (key->SetString(name, text)) {
    const auto back = key->Query(name);
    FUZZ_CHECK(back && back->type == RegType::kString && back->text == text);
  }
  if (key->SetDword(name, dword)) {
    const auto back = key->Query(name);
    FUZZ_CHECK(back && back->type == RegType::kDword && back->dword == dword);
  }
  return 0;
}
