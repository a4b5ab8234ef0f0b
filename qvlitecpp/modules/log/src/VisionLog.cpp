/*
 * Writes formatted log lines to the console, a file or both. Logger::init opens the one shared
 * file; the log calls hand their arguments to logV, which formats and writes under a single mutex
 * so that lines from several threads don't mix.
 */
#include "VisionLog.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <vector>

namespace qvlite {
namespace {

struct LogState {
  std::mutex mutex;
  std::ofstream stream;
  std::string file_name;
};

LogState& state() {
  static LogState s;
  return s;
}

void writeLine(std::ostream& out, bool with_time, const char* tag, const char* text) {
  if (with_time) out << getTimeString();
  out << tag << ' ' << text << '\n';
  out.flush();
}

// Returns 0 only when the line was sent to the file; a line printed just on the console still
// gives -1.
int logV(bool to_console, bool with_time, const char* tag, const char* format, va_list args) {
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  const bool file_open = s.stream.is_open() && s.stream.good();
  if (!file_open && !to_console) return -1;

  va_list measure;
  // vsnprintf uses up its va_list, so measuring needs a copy and leaves args for the real pass.
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0) return -1;  // an argument that cannot be formatted: no line at all
  std::vector<char> text(static_cast<size_t>(length) + 1);
  if (std::vsnprintf(text.data(), text.size(), format, args) < 0) return -1;

  if (to_console) writeLine(std::cout, with_time, tag ? tag : "", text.data());
  if (!file_open) return -1;
  writeLine(s.stream, with_time, tag ? tag : "", text.data());
  return 0;
}

}  // namespace

std::string getTimeString() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[64];
  std::strftime(buf, sizeof buf, "[%Y/%m/%d %H:%M:%S]", &local);
  return buf;
}

int Logger::init(const std::string& logfilename) {
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.stream.is_open() && logfilename == s.file_name) return 0;
  // The first file stays in use; a different name is refused.
  if (s.stream.is_open()) return -1;
  s.stream.open(logfilename, std::ios::out | std::ios::app);
  if (!s.stream.is_open()) {
    s.stream.setstate(std::ios::failbit);
    s.file_name.clear();
    return -1;
  }
  // Written directly, because logV would lock the same non-recursive mutex again.
  s.stream << getTimeString() << "Logger init success! logfilename=\"" << logfilename << "\"\n";
  s.stream.flush();
  s.file_name = logfilename;
  return 0;
}

int Logger::log(bool to_console, bool with_time, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int rc = logV(to_console, with_time, "", format, args);
  va_end(args);
  return rc;
}

int Logger::logWithTag(bool to_console, bool with_time, const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int rc = logV(to_console, with_time, tag, format, args);
  va_end(args);
  return rc;
}

}  // namespace qvlite
