// The run log of the executables: one file per process start in the process's log folder
// (platform/os/folders.h: "logs/" beside the executable in a development run, /var/log/vantra
// for the installed service, ~/.local/state/vantra/logs for a user who cannot write beside
// the executable), named <prefix><local start time as YYYYMMDDhhmmss>.log, opened for
// appending.
//
// A record is the local time in the fixed ctime form ("Fri Jan 05 09:03:07 2024" and a line
// break), a blank, a tag and the message and a line break. The record variant chooses the tag
// and the cut: the desktop application writes "Information. " and keeps 1022 characters of a
// message, the service writes "thread <id>: " and keeps 254.
//
// A logger whose file cannot be opened writes nothing. Folder and open failures are silent.
//
// Thread safety: any thread may write at any time; each record is written whole under the
// logger's lock and flushed, so records of different threads never interleave.
// Log a caller's text with a "%s" format, never as the format itself.
#pragma once

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

enum class LogRecordVariant {
  kDesktop = 1,  // "Information. " tag, 1022 characters
  kService = 2,  // "thread <id>: " tag, 254 characters
};

struct LoggerOptions {
  std::string prefix = "app_";
  LogRecordVariant variant = LogRecordVariant::kDesktop;
  // Folder that holds "logs/"; empty means the process's log folder.
  std::string folder;
  // Local time source; empty means the system clock in the local time zone.
  std::function<std::tm()> local_time;
  // Thread identifier of service records; empty means the calling thread's kernel id.
  std::function<unsigned()> thread_id;

  static LoggerOptions Desktop();  // "app_", desktop records
  static LoggerOptions Service();  // "service_", service records
};

class Logger {
 public:
  // The process's logger, created on first use with the options given to Configure (the
  // desktop options when none were given). When creation throws, the error reaches the
  // caller and the next call tries again. The logger lives until the process ends.
  static std::shared_ptr<Logger> GetInstance();

  // Sets the options of the process's logger; call once, before the first GetInstance.
  // Returns false (and changes nothing) once the logger exists.
  static bool Configure(LoggerOptions options);

  explicit Logger(LoggerOptions options);
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;
  virtual ~Logger();

  // Formats printf-style, cuts the text to the variant's length and writes one record.
  void Write(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Writes one record with a fixed text, as it is.
  void WriteRecord(std::string_view text);

  bool IsOpen() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }

  // Number of characters of a message a record keeps for a variant.
  static size_t MessageLimit(LogRecordVariant variant);

  // The fixed 26-character time text of a record, line break included.
  static std::string TimeText(const std::tm& local);

 private:
  std::tm Now() const;

  LoggerOptions options_;
  std::string path_;
  std::mutex mutex_;
  FILE* file_ = nullptr;
};
