// The settings file: any file text, then a read and a write of one key. Whatever the file
// holds, a write that reports success reads back (blanks and one pair of quotes around the
// value are dropped on reading).
#include <string>

#include "fuzz_support.h"
#include "platform/settings/profile.h"

namespace {

std::string ExpectedReadBack(std::string_view value) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return std::string(value);
}

}  // namespace

// Input: section line, key line, value line, then the file's text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantra::settings;
  fuzz::Input in(data, size);
  const std::string section = in.Until('\n');
  const std::string key = in.Until('\n');
  const std::string value = in.Until('\n');
  const std::string path = (fuzz::ProcessFolder() / "vantra.ini").string();
  fuzz::WriteFile(path, in.Rest());

  (void)GetPrivateProfileInt(section, key, -7, path);
  (void)GetPrivateProfileString(section, key, value, key.size() % 64, path);
  if (WritePrivateProfileString(section, key, value, path)) {
    FUZZ_CHECK(GetPrivateProfileString(section, key, "\x01", 1 << 20, path) == ExpectedReadBack(value));
  }
  return 0;
}
