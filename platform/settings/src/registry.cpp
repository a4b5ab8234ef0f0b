/*
 * Keeps registry-style keys and values on disk: a key is a folder below the root and its values
 * sit in one JSON file inside it. KeyFolder turns a hive and a backslash path into that folder and
 * refuses paths that could lead elsewhere. A key has to be created before it can be opened; the
 * opened handle holds just the folder and the access asked for. Queries read the file anew, and
 * both setters go through Set, which rewrites the file from its current text.
 */
#include "platform/settings/registry.h"

#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "file_update.h"
#include "platform/os/folders.h"

namespace vantra::settings {
namespace {

using json = nlohmann::json;

constexpr char kValuesFile[] = "values.json";

const char* HiveName(RegHive hive) {
  switch (hive) {
    case RegHive::kLocalMachine: return "HKEY_LOCAL_MACHINE";
  }
  return nullptr;
}

// The key's folder, or nothing for a refused path.
std::optional<std::string> KeyFolder(RegHive hive, std::string_view subkey) {
  const char* hive_name = HiveName(hive);
  if (hive_name == nullptr) return std::nullopt;
  std::string folder = RegistryKey::RootFolder() + "/" + hive_name;
  // "SYSTEM\Demo" becomes "/system/demo" below the hive. An empty subkey names the hive itself and
  // one trailing backslash is accepted, but a leading or doubled one leaves an empty part and is
  // refused.
  while (!subkey.empty()) {
    size_t sep = subkey.find('\\');
    std::string part(subkey.substr(0, sep));
    subkey = sep == std::string_view::npos ? std::string_view() : subkey.substr(sep + 1);
    if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos ||
        part.find('\0') != std::string::npos) {
      return std::nullopt;
    }
    // Lower-casing ASCII letters gives different spellings of a key one folder on a case-sensitive
    // file system; other bytes, such as those of UTF-8 text, stay as they are.
    for (char& c : part) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    folder += "/" + part;
  }
  return folder;
}

std::optional<json> Parse(const std::string& text) {
  // An empty file counts as a key without values, so a first write can start from it; text that is
  // not a JSON object gives nullopt.
  if (text.empty()) return json::object();
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  return doc;
}

// The stored spelling of a value name that matches name without regard to case.
std::optional<std::string> FindName(const json& doc, std::string_view name) {
  for (const auto& item : doc.items()) {
    if (detail::EqualsNoCase(item.key(), name)) return item.key();
  }
  return std::nullopt;
}

}  // namespace

// One store for the machine, whoever asks: the service and the desktop application must see
// the same values, and only users allowed to write there can change them.
std::string RegistryKey::RootFolder() { return os::RegistryRootPath(); }

std::optional<RegistryKey> RegistryKey::Open(RegHive hive, std::string_view subkey, RegAccess access) {
  std::optional<std::string> folder = KeyFolder(hive, subkey);
  if (!folder) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::is_directory(*folder, ec)) return std::nullopt;
  // The execute bit is what lets a process reach files inside a folder, so both modes ask for it.
  int mode = access == RegAccess::kSetValue ? (R_OK | W_OK | X_OK) : (R_OK | X_OK);
  if (::access(folder->c_str(), mode) != 0) return std::nullopt;
  return RegistryKey(*folder, access);
}

bool RegistryKey::Create(RegHive hive, std::string_view subkey) {
  std::optional<std::string> folder = KeyFolder(hive, subkey);
  if (!folder) return false;
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  // create_directories also returns false for a folder that is already there, so the folder itself
  // is checked and creating a key twice succeeds.
  return std::filesystem::is_directory(*folder, ec);
}

std::optional<RegValue> RegistryKey::Query(std::string_view name) const {
  std::optional<std::string> text = detail::ReadWholeFile(folder_ + "/" + kValuesFile);
  if (!text) return std::nullopt;
  std::optional<json> doc = Parse(*text);
  if (!doc) return std::nullopt;
  std::optional<std::string> stored = FindName(*doc, name);
  if (!stored) return std::nullopt;
  // Indexing with the stored spelling finds the existing entry; the caller's spelling could miss
  // it and insert a null.
  const json& entry = (*doc)[*stored];
  if (!entry.is_object()) return std::nullopt;
  std::string type = entry.value("type", "");
  const json& data = entry.contains("data") ? entry["data"] : json();
  RegValue value;
  // The range is checked before the conversion, which would otherwise turn 4294967296 into 0.
  if (type == "REG_DWORD" && data.is_number_unsigned() && data.get<uint64_t>() <= UINT32_MAX) {
    value.type = RegType::kDword;
    value.dword = data.get<uint32_t>();
  } else if (type == "REG_SZ" && data.is_string()) {
    value.type = RegType::kString;
    value.text = data.get<std::string>();
  } else {
    return std::nullopt;
  }
  return value;
}

bool RegistryKey::SetDword(std::string_view name, uint32_t value) {
  RegValue v;
  v.type = RegType::kDword;
  v.dword = value;
  return Set(name, v);
}

bool RegistryKey::SetString(std::string_view name, std::string_view value) {
  RegValue v;
  v.type = RegType::kString;
  v.text = value;
  return Set(name, v);
}

bool RegistryKey::Set(std::string_view name, const RegValue& value) {
  if (access_ != RegAccess::kSetValue) return false;
  return !detail::UpdateFile(folder_ + "/" + kValuesFile, [&](const std::string& old_text) -> std::optional<std::string> {
    std::optional<json> doc = Parse(old_text);
    if (!doc) return std::nullopt;  // an unreadable file is left for a person to look at
    // Reusing the stored spelling makes "User_Exp" replace "user_exp" instead of adding a second
    // entry that differs only in case.
    std::string stored = FindName(*doc, name).value_or(std::string(name));
    if (value.type == RegType::kDword) {
      (*doc)[stored] = {{"type", "REG_DWORD"}, {"data", value.dword}};
    } else {
      (*doc)[stored] = {{"type", "REG_SZ"}, {"data", value.text}};
    }
    // Bad text passes the assignment above unnoticed and makes dump throw; catching it here turns
    // that into a failed write.
    try {
      return doc->dump(2) + "\n";
    } catch (const json::exception&) {
      return std::nullopt;  // text that is not UTF-8
    }
  }, "values that cannot be stored").has_value();
}

}  // namespace vantra::settings
