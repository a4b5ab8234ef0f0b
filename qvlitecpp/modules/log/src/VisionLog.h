// The vision library's process-wide text log.
//
// One line per call: "[YYYY/MM/DD hh:mm:ss]" (local time), the tag, one space, the text.
// The file is opened once per process by Logger::init; the first file opened stays the
// log for the life of the process. Lines may also be echoed to standard output.
//
// Thread safety: every call may come from any thread; one mutex makes each line atomic
// against other lines and against init. Caller text goes in as an argument of a "%s"
// format, never as the format itself (the format attribute makes the compiler check).
#pragma once

#include <string>

namespace qvlite {

class Logger {
 public:
  // Opens `logfilename` (UTF-8) for appending. 0 when it is (or already was) the log
  // file, -1 when it cannot be opened or another file is already open.
  static int init(const std::string& logfilename);

  // Formats one line and writes it to the file and, with to_console, to standard output.
  // 0 when the line reached the log file, -1 otherwise.
  static int log(bool to_console, bool with_time, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  static int logWithTag(bool to_console, bool with_time, const char* tag, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
};

// "[%Y/%m/%d %H:%M:%S]" of the current local time.
std::string getTimeString();

}  // namespace qvlite
