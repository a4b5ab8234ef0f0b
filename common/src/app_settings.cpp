/*
 * Reads and writes typed settings in a profile file whose default place SettingsFilePath gives. A
 * setting object brings its section, key, default and limits; both ReadSetting overloads check the
 * stored value against them and fall back to the default, while the writers store what they get
 * unchecked. Validation therefore belongs to reading, which also covers files edited by hand.
 */
#include "common/app_settings.h"

#include <algorithm>
#include <charconv>

#include "platform/os/folders.h"
#include "platform/settings/profile.h"

namespace vantra::settings {

std::string SettingsFilePath() { return os::StateFolderPath() + "/" + kSettingsFileName; }

int ReadSetting(const IntSetting& setting, const std::string& path) {
  const int value = GetPrivateProfileInt(setting.section, setting.key, setting.default_value, path);
  return value < setting.min_value || value > setting.max_value ? setting.default_value : value;
}

std::string ReadSetting(const TextSetting& setting, const std::string& path) {
  std::string text =
      GetPrivateProfileString(setting.section, setting.key, setting.default_value, setting.size_chars, path);
  // A setting without a well_formed function takes any text.
  if (setting.well_formed != nullptr && !setting.well_formed(text)) return setting.default_value;
  return text;
}

bool IsAppToken(std::string_view text) {
  const auto upper_or_digit = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  return text.size() == 12 && std::all_of(text.begin(), text.end(), upper_or_digit);
}

bool IsBareHostName(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto is_hex = [&](char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  const auto is_label_char = [&](char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; };
  std::string_view label;
  // Each pass cuts off one label, and the last one stays in label for the number test below. "a."
  // leaves an empty rest after the dot, so the next pass rejects it.
  for (std::string_view rest = text;;) {
    const size_t dot = rest.find('.');
    label = rest.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-' ||
        !std::all_of(label.begin(), label.end(), is_label_char)) {
      return false;
    }
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  // A browser reads a name whose last label is a number as an IPv4 address.
  const bool decimal = std::all_of(label.begin(), label.end(), is_digit);
  // "0x" alone counts as hex too, since all_of over no characters is true.
  const bool hex = label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X') &&
                   std::all_of(label.begin() + 2, label.end(), is_hex);
  return !decimal && !hex;
}

bool WriteSetting(const IntSetting& setting, int value, const std::string& path) {
  return WritePrivateProfileString(setting.section, setting.key, std::to_string(value), path);
}

bool WriteSetting(const TextSetting& setting, std::string_view value, const std::string& path) {
  return WritePrivateProfileString(setting.section, setting.key, value, path);
}

uint32_t ReadUserExp(const std::string& path) {
  const std::string text = GetPrivateProfileString(kUserExpSection, kUserExpValue, "", 32, path);
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that fits no number, so the end must be checked as
  // well: "1x" parses 1 but gives 0.
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

bool WriteUserExp(uint32_t value, const std::string& path) {
  return WritePrivateProfileString(kUserExpSection, kUserExpValue, std::to_string(value), path);
}

}  // namespace vantra::settings
