// Saving the user's settings (mode, camera, window position...). A failed write is logged
// with its reason and told to the user once per failing state, not once per write: the
// notice comes again only after a save succeeded or failed for another reason.
//
// Threading: a SettingsSaver belongs to one thread (the desktop's: the UI thread); notify runs
// on that thread, inside Save.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/app_settings.h"
#include "platform/settings/profile.h"

class SettingsSaver {
 public:
  using Notify = std::function<void(const std::string& text)>;

  // notify: shows the user a notice; empty: the failure is only logged.
  explicit SettingsSaver(Notify notify = {}) : notify_(std::move(notify)) {}
  void SetNotify(Notify notify) { notify_ = std::move(notify); }

  bool Save(const vantra::settings::IntSetting& setting, int value, const std::string& path);
  bool Save(const vantra::settings::TextSetting& setting, std::string_view value, const std::string& path);

  // The notice for a kind of failure: "设置无法保存：" and what is wrong with the file.
  static std::string NoticeText(vantra::settings::WriteError::Kind kind);

 private:
  bool Report(bool saved, const char* key);

  Notify notify_;
  std::optional<vantra::settings::WriteError::Kind> failing_;
  std::string logged_reason_;
};

// The desktop's saver. The frame window sets its notice once it can show one.
SettingsSaver& DesktopSettings();
