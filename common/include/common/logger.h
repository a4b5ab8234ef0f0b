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
// Bounds (LogBounds): records pass a token bucket (a burst, then a steady number a second);
// the ones past it are dropped and counted, and a record that passes is preceded by one
// "Log records suppressed: <count>." record (at most one a second; the last count is written
// when the logger closes). A file that would grow past its size is
// continued in the next part, <prefix><start time>.<n>.log (n = 1, 2, ...). When a file is
// opened, the oldest files of the same prefix in the folder are removed until those left
// number and hold no more than the bounds allow.
//
// Thread safety: any thread may write at any time; each record is written whole under the
// logger's lock and flushed, so records of different threads never interleave.
// Log a caller's text with a "%s" format, never as the format itself, and text that came
// from outside the process (a request, a name, a settings value) through EscapeLogText.
#pragma once

#include <cstdint>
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

// Text from outside as one safe line: tab, line feed and carriage return become a backslash
// and t, n, r; every other byte that is no printable text becomes a backslash, x and two
// lower-case hex digits: the other C0 controls and DEL, the bytes of the C1 controls and of
// U+2028 and U+2029, and each byte that is not part of well-formed UTF-8 (overlong forms,
// surrogates, past U+10FFFF, cut short). Well-formed printable characters, Chinese included,
// stay as they are, and so does a backslash: device paths ("\\?\usb#...") keep their form,
// and a backslash alone never starts a new line.
std::string EscapeLogText(std::string_view text);

struct LogBounds {
  uint32_t burst_records = 1000;
  uint32_t records_per_second = 200;
  uint64_t max_file_bytes = uint64_t{1} << 20;
  uint64_t max_total_bytes = uint64_t{4} << 20;  // all files of the prefix in the folder
  uint32_t max_files = 32;
};

// Removes the oldest regular files <prefix>*.log in folder (never keep_path, never a link)
// until those left, with reserved_bytes and one file more, fit max_total_bytes and max_files.
// Failures are silent.
void RemoveOldestLogFiles(const std::string& folder, const std::string& prefix, const std::string& keep_path,
                          uint64_t reserved_bytes, const LogBounds& bounds);

struct LoggerOptions {
  std::string prefix = "app_";
  LogRecordVariant variant = LogRecordVariant::kDesktop;
  // Folder that holds "logs/"; empty means the process's log folder.
  std::string folder;
  // Local time source; empty means the system clock in the local time zone.
  std::function<std::tm()> local_time;
  // Thread identifier of service records; empty means the calling thread's kernel id.
  std::function<unsigned()> thread_id;
  LogBounds bounds;
  // Milliseconds of a monotonic clock for the rate bound; empty means the steady clock.
  std::function<int64_t()> steady_ms;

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

  bool IsOpen() const;
  // The file records go to now (the latest part).
  std::string path() const;

  // Number of characters of a message a record keeps for a variant.
  static size_t MessageLimit(LogRecordVariant variant);

  // The fixed 26-character time text of a record, line break included.
  static std::string TimeText(const std::tm& local);

 private:
  std::tm Now() const;
  int64_t SteadyMs() const;
  std::string Record(const std::tm& local, std::string_view text) const;
  std::string SuppressedRecord(const std::tm& local) const;  // caller holds mutex_
  // Opens path_ (caller holds mutex_ or is the constructor) and removes the oldest files.
  void OpenFile();
  // Takes one token; false, counting the record as suppressed, when none is left.
  bool TakeToken();
  void Append(const std::string& record);

  LoggerOptions options_;
  std::string folder_;  // with a trailing '/'
  std::string base_;    // <prefix><start time>
  mutable std::mutex mutex_;
  std::string path_;            // guarded by mutex_
  FILE* file_ = nullptr;        // guarded by mutex_
  uint64_t file_bytes_ = 0;     // guarded by mutex_
  unsigned part_ = 0;           // guarded by mutex_
  int64_t tokens_milli_ = 0;    // guarded by mutex_
  int64_t refilled_ms_ = 0;     // guarded by mutex_
  uint64_t suppressed_ = 0;     // guarded by mutex_
  int64_t counted_ms_ = INT64_MIN / 2;  // guarded by mutex_: when suppressed_ was last written
};
