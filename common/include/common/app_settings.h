// The persisted settings of the system: every section, key and default of "vantra.ini",
// which the desktop application writes and the service and the capture library read.
//
// Each key is a constant with its section, name and default; ReadSetting/WriteSetting go
// through the private-profile functions with the full path of the file (by default
// "vantra.ini" in the state folder of platform/os/folders.h: /var/lib/vantra on an installed
// system, shared by the root service and the members of group vantra; the executable's
// folder in a development run). A missing file, section or key reads as the key's default,
// and so do a number outside the key's range and a text not of the key's form: the file is
// outside input to the service.
// Nothing is ever deleted from the file.
//
// Thread and process safety: any thread of any process may read or write at any time
// (see platform/settings/profile.h); the desktop application writes from its user-interface
// thread only.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantra::settings {

inline constexpr char kSettingsFileName[] = "vantra.ini";

// os::StateFolderPath() + "/vantra.ini".
std::string SettingsFilePath();

struct IntSetting {
  const char* section;
  const char* key;
  int default_value;
  int min_value = INT_MIN;  // a stored number outside [min_value, max_value] reads as the default
  int max_value = INT_MAX;
};

struct TextSetting {
  const char* section;
  const char* key;
  const char* default_value;
  size_t size_chars;  // read into this many characters: at most size_chars - 1 are kept
  // The form a stored text must have; one that fails reads as the default. Null: any text.
  bool (*well_formed)(std::string_view text) = nullptr;
};

// Left and top edge of the frame window for the next start, in screen pixels; -1 centres it.
inline constexpr IntSetting kStartPosX{"FrameWnd", "StartPosX", -1};
inline constexpr IntSetting kStartPosY{"FrameWnd", "StartPosY", -1};
// DPI of the monitor the window was on when the position was saved.
inline constexpr IntSetting kStartMonitorDpi{"FrameWnd", "StartMonitorDpi", -1};
// 0 = first run: the welcome page is shown instead of the main page.
inline constexpr IntSetting kInit{"system", "init", 0};
// Non-zero adds per-frame timing lines to the capture log and the service log (set by hand).
inline constexpr IntSetting kWriteLog{"system", "writelog", 0};
// Saved framing mode number: 0 people, 1 combined, 2 group.
inline constexpr IntSetting kMode{"video", "mode", 0, 0, 2};
// Saved camera identifier (device path cut before its last '#'), or "无" for no camera.
inline constexpr TextSetting kName{"video", "name", "", 80};
// 1 while the desktop preview runs; the service starts capturing at start-up when set.
inline constexpr IntSetting kPreview{"video", "preview", 0};
// Camera frame size requested from the capture library; 0 lets the library choose.
inline constexpr IntSetting kWidth{"video", "width", 0, 0, 7680};
inline constexpr IntSetting kHeight{"video", "height", 0, 0, 4320};

// Host names the desktop application uses, in a section of their own.
// Host of the update service queried over HTTPS; empty means no update service is known,
// and no query is made.
inline constexpr TextSetting kUpdateHost{"server", "updatehost", "", 256};
// True for a bare DNS host name: at most 253 characters, dot-separated labels of 1 to 63
// ASCII letters, digits and hyphens, no label beginning or ending with a hyphen, and a last
// label that a browser would not read as a number (digits only, or "0x" and hex digits), so
// no IP address. No port, scheme, path, user information or trailing dot.
bool IsBareHostName(std::string_view text);

// Host name under which the local web folder is served to the web views. The reserved
// ".invalid" name can never be reached over the network. Any text but a bare host name reads
// as the default: the web views would fetch anything else from the network.
inline constexpr TextSetting kVirtualHost{"server", "virtualhost", "vantra.invalid", 256, &IsBareHostName};

// True for an application token of the usage-statistics library: 12 upper-case ASCII letters
// and digits.
bool IsAppToken(std::string_view text);

// The usage-statistics library's application token, a deployment setting: 12 upper-case
// letters and digits. The root service reads it from the file members of group vantra write,
// so any other text reads as the default.
inline constexpr TextSetting kAppToken{"statistics", "apptoken", "KQZT4RW07729", 128, &IsAppToken};

int ReadSetting(const IntSetting& setting, const std::string& path = SettingsFilePath());
std::string ReadSetting(const TextSetting& setting, const std::string& path = SettingsFilePath());

// Integers are written as decimal text ("-" for negative values). False when the file
// cannot be written; callers may ignore it.
bool WriteSetting(const IntSetting& setting, int value, const std::string& path = SettingsFilePath());
bool WriteSetting(const TextSetting& setting, std::string_view value,
                  const std::string& path = SettingsFilePath());

// The service's own key in the registry's local-machine hive, made by installation as root's.
inline constexpr char kServiceRegistryKey[] = "SYSTEM\\CurrentControlSet\\Services\\NorvaneQuorviaDaxoService";

// The user's consent to usage statistics: "user_exp" in section "statistics" of the settings
// file, a DWORD as decimal text: 1 = consent, 0 = none. Members of group vantra write and read
// it from the licence dialog; the service reads it only to decide whether to send the usage
// event, so it chooses no host, path or program. The registry holds no user's choice.
inline constexpr char kUserExpSection[] = "statistics";
inline constexpr char kUserExpValue[] = "user_exp";

// The stored DWORD; 0 when the value is missing, not a decimal number of 32 bits, or the
// file is unreadable.
uint32_t ReadUserExp(const std::string& path = SettingsFilePath());
// True exactly when "user_exp" is 1.
inline bool UserConsents() { return ReadUserExp() == 1; }
// Stores value as decimal text. False when the settings file cannot be written.
bool WriteUserExp(uint32_t value, const std::string& path = SettingsFilePath());

}  // namespace vantra::settings
