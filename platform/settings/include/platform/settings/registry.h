// A typed key/value store laid out like the system registry: keys named by
// backslash-separated paths under a hive, each holding named values of a type.
//
// Storage: a folder per key under the registry root, then the hive name, then the key path
// with its ASCII letters lower-cased (key and value names are matched without regard to
// case). A key's values live in "values.json" in its folder. The root is the one
// platform/os/folders.h chooses ($VANTRA_REGISTRY_ROOT, else "registry" in the state folder
// /var/lib/vantra) for every user: the machine's processes share one store, and only users
// allowed to write there change it. In a folder its group may write, values are shared with
// that group (see profile.h). Keys are made
// by installation (Create), never by opening them.
//
// Thread and process safety: any thread of any process may read or write at any time; every
// write replaces the values file by an atomic rename under an advisory lock on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantra::settings {

enum class RegHive { kLocalMachine = 1 };

// Type numbers as the registry stores them.
enum class RegType { kString = 1, kDword = 4 };

enum class RegAccess {
  kQueryValue = 1,  // read values
  kSetValue = 2,    // read and write values; needs write permission on the key's folder
};

struct RegValue {
  RegType type = RegType::kString;
  uint32_t dword = 0;  // kDword
  std::string text;    // kString, UTF-8
};

class RegistryKey {
 public:
  // Opens an existing key; nothing when the key does not exist, its path is refused (empty,
  // "." or ".." parts) or the access is not granted.
  static std::optional<RegistryKey> Open(RegHive hive, std::string_view subkey, RegAccess access);

  // Creates a key and its parents, as an installation does. False when it cannot.
  static bool Create(RegHive hive, std::string_view subkey);

  // The folder all hives live in.
  static std::string RootFolder();

  // The named value; nothing when it is missing or the values file cannot be read.
  std::optional<RegValue> Query(std::string_view name) const;

  // Sets a value, replacing one of any type with that name. False when the key was opened
  // for reading only or the file cannot be written.
  bool SetDword(std::string_view name, uint32_t value);
  bool SetString(std::string_view name, std::string_view value);

 private:
  RegistryKey(std::string folder, RegAccess access) : folder_(std::move(folder)), access_(access) {}
  bool Set(std::string_view name, const RegValue& value);

  std::string folder_;
  RegAccess access_;
};

}  // namespace vantra::settings
