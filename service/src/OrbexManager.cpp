/*
 * Fills the statistics library's records and passes them on through three replaceable function
 * pointers. The constructor supplies a token, device and clock source where the options leave them
 * empty, so later calls use them unchecked. Each use needs MarkStart before SendUseTime, since
 * startTime is the only state carried from one to the other, and nothing here enforces that order.
 * Library results are logged and returned.
 */
#include "OrbexManager.h"

#include "common/app_settings.h"
#include "common/device_id.h"
#include "common/logger.h"
#include "platform/os/os.h"

#include <cstdio>
#include <stdexcept>
#include <string_view>

namespace {

constexpr std::u16string_view kAppVersion = u"1.0.0.1";
constexpr std::u16string_view kEventAppVersion = u"1.0.2.3";
constexpr std::u16string_view kCacheFolder = u"logs";
constexpr std::u16string_view kMode = u"PRELOAD";

// Cuts text to N - 1 characters and writes no terminator, so the field must be zeroed beforehand.
template <size_t N>
void Put(char16_t (&field)[N], std::u16string_view text) {
  text.copy(field, N - 1);
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return 0;  // never produced by a time text
}

// Text that cannot be converted becomes empty instead of throwing into the caller.
std::u16string Utf16(const std::string& text) {
  try {
    return vantra::os::Utf8ToUtf16(text);
  } catch (const std::range_error&) {
    return {};
  }
}

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

void Log(const char* text) { Logger::GetInstance()->WriteRecord(text); }

}  // namespace

std::string DecodeFormValue(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size()) {
      // "%41" gives 16 * 4 + 1 = 65, "A"; letters past F count too, so "%zz" gives 595 % 256 = 83,
      // "S".
      out.push_back(static_cast<char>((16 * DigitValue(text[i + 1]) + DigitValue(text[i + 2])) % 256));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// std::tm counts years from 1900 and months from 0: tm_year 124 with tm_mon 4 prints as 2024-05.
void FormatTime(const std::tm& local, char16_t (&out)[20]) {
  // Fields cut to their widths, so the text always fits its 19 characters.
  const auto field = [](int value, unsigned modulo) { return static_cast<unsigned>(value) % modulo; };
  char text[20];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", field(local.tm_year + 1900, 10000),
                field(local.tm_mon + 1, 100), field(local.tm_mday, 100), field(local.tm_hour, 100),
                field(local.tm_min, 100), field(local.tm_sec, 100));
  // The text holds neither "+" nor "%", so decoding leaves it unchanged.
  const std::u16string wide = Utf16(DecodeFormValue(text));
  const size_t n = wide.copy(out, 19);
  out[n] = 0;
}

void FormatNow(char16_t (&out)[20]) { FormatTime(LocalNow(), out); }

OrbexManager::OrbexManager() : OrbexManager(Options{}) {}

OrbexManager::OrbexManager(Options options) : options_(std::move(options)) {
  if (options_.app_token.empty()) options_.app_token = vantra::settings::ReadSetting(vantra::settings::kAppToken);
  if (!options_.device_id) options_.device_id = [] { return GetDeviceId(); };
  if (!options_.local_time) options_.local_time = &LocalNow;
}

void OrbexManager::Now(char16_t (&out)[20]) const { FormatTime(options_.local_time(), out); }

void OrbexManager::MarkStart() { Now(startTime); }

int OrbexManager::Init() {
  StatisticsInitRecord record{};
  Put(record.app_token, Utf16(options_.app_token));
  Put(record.app_version, kAppVersion);
  record.flags = 1;
  Put(record.cache_folder, kCacheFolder);
  Put(record.mode, kMode);
  record.reserved = 0;
  record.options = 1;
  const int result = options_.library.initialize(0, &record);
  switch (result) {
    case -2: Log("Failed to access the local cache file!"); break;
    case -1: Log("AppToken is null!"); break;
    case 0: Log("Init orbex success!"); break;
    default: Log("Unknown error!"); break;
  }
  return result;
}

// Sends the event even when the device identifier cannot be had. startTime is not cleared
// afterwards, so a second call without MarkStart reports the same beginning again.
int OrbexManager::SendUseTime() {
  std::u16string device;
  try {
    device = Utf16(options_.device_id());
  } catch (const std::exception&) {
    device.clear();  // an identifier that is not text is sent empty
  }
  char16_t stop[20];
  Now(stop);
  const std::u16string start(startTime);
  // The pairs hold bare pointers: device, start and stop must live until track returns.
  const StatisticsEventPair pairs[] = {{u"AppVersion", kEventAppVersion.data()},
                                       {u"UserId", device.c_str()},
                                       {u"StartTime", start.c_str()},
                                       {u"StopTime", stop}};
  const int result = options_.library.track(u"Device", u"UseTime", nullptr, 1, 4, pairs);
  if (result != 0) Log("Orbex send failed!");
  return result;
}

void OrbexManager::Finish() { options_.library.finish(true); }
