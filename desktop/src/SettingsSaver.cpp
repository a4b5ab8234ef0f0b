/*
 * Writes single settings and turns failures into a log line and a user notice. Both Save overloads
 * hand the write's result straight to Report, which fetches the cause from LastWriteError and
 * compares it with what it last logged and showed.
 */
#include "SettingsSaver.h"

#include "common/logger.h"

using vantra::settings::WriteError;

std::string SettingsSaver::NoticeText(WriteError::Kind kind) {
  const char* what = "写入设置文件失败。";
  switch (kind) {
    case WriteError::Kind::kRefused: what = "设置内容无效。"; break;
    case WriteError::Kind::kUnsafeFile: what = "设置文件不是可用的普通文件。"; break;
    case WriteError::Kind::kTooLarge: what = "设置文件过大。"; break;
    case WriteError::Kind::kLocked: what = "设置文件被其他程序占用。"; break;
    case WriteError::Kind::kNoAccess: what = "没有写入设置文件的权限。"; break;
    case WriteError::Kind::kFailed: break;
  }
  return std::string("设置无法保存：") + what;
}

bool SettingsSaver::Save(const vantra::settings::IntSetting& setting, int value, const std::string& path) {
  return Report(vantra::settings::WriteSetting(setting, value, path), setting.key);
}

bool SettingsSaver::Save(const vantra::settings::TextSetting& setting, std::string_view value,
                         const std::string& path) {
  return Report(vantra::settings::WriteSetting(setting, value, path), setting.key);
}

bool SettingsSaver::Report(bool saved, const char* key) {
  if (saved) {
    failing_.reset();
    logged_reason_.clear();
    return true;
  }
  const WriteError error =
      vantra::settings::LastWriteError().value_or(WriteError{WriteError::Kind::kFailed, "unknown reason"});
  // The log follows the reason text and the notice follows the kind: a new reason of the same kind
  // is logged without a second notice.
  if (error.reason != logged_reason_) {
    Logger::GetInstance()->Write("settings cannot be saved (%s): %s", key, error.reason.c_str());
    logged_reason_ = error.reason;
  }
  if (failing_ != error.kind) {
    // Set before the call, so a Save made inside notify_ that fails the same way brings no second
    // notice.
    failing_ = error.kind;
    if (notify_) notify_(NoticeText(error.kind));
  }
  return false;
}

SettingsSaver& DesktopSettings() {
  static SettingsSaver saver;
  return saver;
}
