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
  if (setting.well_formed != nullptr && !setting.well_formed(text)) return setting.default_value;
  return text;
}

bool IsAppToken(std::string_view text) {
  const auto upper_or_digit = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  return text.size() == 12 && std::all_of(text.begin(), text.end(), upper_or_digit);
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
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

bool WriteUserExp(uint32_t value, const std::string& path) {
  return WritePrivateProfileString(kUserExpSection, kUserExpValue, std::to_string(value), path);
}

}  // namespace vantra::settings
