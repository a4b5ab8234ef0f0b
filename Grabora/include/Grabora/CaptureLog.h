// The capture library's own log: an asynchronous rotating spdlog logger "capture" writing
// "capture_<local time>.log" in the host process's log folder, within the run log's size
// bounds (common/logger.h LogBounds: a file and one rotated part of max_file_bytes each; the
// oldest "capture_" files of earlier runs are removed when the log is made).
// It is created on first use only, so a process that never logs creates no file.
//
// Threading: any thread may log; lines are queued and written by spdlog's single worker.
#pragma once

#include <spdlog/spdlog.h>

#include <memory>
#include <string>

namespace grabora {

// The settings file the library reads and the folder its log goes into: the system's
// "vantra.ini" and the host process's log folder (platform/os/folders.h), unless a test
// points both into one folder with SetHostFolder ("vantra.ini" and "logs/" in it; set it
// before the first capturer or log line).
std::string SettingsFile();
std::string LogFolder();
void SetHostFolder(const std::string& folder_with_slash);

class Logger {
 public:
  static Logger& Instance();
  // "trace" ... "critical" set the level and the flush level; any other text changes nothing.
  void SetLevel(const std::string& level);

  template <typename... Args>
  void Debug(spdlog::format_string_t<Args...> format, Args&&... args) {
    if (logger_) logger_->debug(format, std::forward<Args>(args)...);
  }
  const std::shared_ptr<spdlog::logger>& logger() const { return logger_; }
  const std::string& file_name() const { return file_name_; }

 private:
  Logger();
  ~Logger();
  std::shared_ptr<spdlog::logger> logger_;
  std::string prefix_ = "capture_";
  std::string level_ = "debug";
  std::string file_name_;
};

}  // namespace grabora
