/*
 * Formats log records and appends them to a file under a rate bound, a size bound and a bound on
 * old files. WriteRecord builds the record, then under mutex_ takes a token and calls Append,
 * which moves to the next part through OpenFile when the file is full; OpenFile in turn prunes the
 * folder. OpenFile, TakeToken and Append do not lock, so their callers must hold mutex_, the
 * constructor excepted. GetInstance and Configure share the process options under a mutex of their
 * own.
 */
#include "common/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <chrono>
#include <filesystem>
#include <vector>

#include "platform/os/folders.h"
#include "platform/os/safe_file.h"
#include "platform/os/os.h"

namespace {

constexpr mode_t kFolderMode = 0750;
constexpr mode_t kFileMode = 0640;

std::mutex g_options_mutex;
bool g_options_taken = false;  // guarded by g_options_mutex
// Built on first use, so a Configure call from another file's static initializer finds it
// constructed. Callers hold g_options_mutex.
LoggerOptions& ProcessOptions() {
  static LoggerOptions options = LoggerOptions::Desktop();
  return options;
}

vantra::os::OnceFlag g_once;
// Never destroyed: code that logs while the process ends still finds the logger. Every
// record is flushed, so nothing is lost when the process goes.
std::shared_ptr<Logger>* g_instance = nullptr;

std::tm SystemLocalTime() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // Fills the caller's struct, where localtime would share one static buffer between threads.
  localtime_r(&now, &local);
  return local;
}

int64_t SteadyClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Length of the well-formed UTF-8 character at the front of text (2 to 4 bytes, lead byte
// 0xC2 or above), or 0.
size_t Utf8CharLength(std::string_view text, char32_t* code_point) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  // Text must not be empty: its first byte is read without a check.
  const unsigned char lead = byte(0);
  size_t length = 0;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = value << 6 | (byte(i) & 0x3F);
  }
  // Indexed by length: the smallest value that needs that many bytes. E0 80 AF decodes to 0x2F,
  // below 0x800, and is refused as overlong.
  const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code_point = value;
  return length;
}

void AppendHexByte(std::string* out, unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  *out += "\\x";
  *out += kHex[c >> 4];
  *out += kHex[c & 0xF];
}

// The files <prefix>*.log in folder other than keep, oldest first.
struct LogFile {
  std::filesystem::path path;
  std::filesystem::file_time_type written;
  uint64_t bytes;
};
std::vector<LogFile> PrefixFiles(const std::string& folder, const std::string& prefix, const std::string& keep) {
  std::vector<LogFile> files;
  std::error_code error;
  // An error ends the walk, and the files found so far are still returned.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // The length test comes first: it keeps name.size() - 4 from wrapping and the prefix from
    // overlapping ".log". With "app_" a name needs at least 8 characters.
    if (name.size() < prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 4, 4, ".log") != 0 || it->path().string() == keep) {
      continue;
    }
    std::error_code ignored;
    // Only the logger's own kind of file: a link or anything else planted here stays.
    if (!it->is_regular_file(ignored) || it->is_symlink(ignored)) continue;
    const uint64_t bytes = it->file_size(ignored);
    files.push_back({it->path(), it->last_write_time(ignored), ignored ? 0 : bytes});
  }
  std::sort(files.begin(), files.end(), [](const LogFile& a, const LogFile& b) {
    // The path breaks ties between equal write times, which keeps the order of removal definite.
    return a.written != b.written ? a.written < b.written : a.path < b.path;
  });
  return files;
}

}  // namespace

std::string EscapeLogText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
    } else if (c == '\n' || c == '\r' || c == '\t') {
      out += '\\';
      out += c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
      ++i;
    } else {
      char32_t code_point = 0;
      // Controls below 0x20 and DEL are not decoded; their length of 0 sends them to the
      // single-byte escape below.
      const size_t length = c >= 0x80 ? Utf8CharLength(text.substr(i), &code_point) : 0;
      // The bound 0xA0 shuts out the C1 controls: C2 85 is well formed but decodes to 0x85, so it
      // comes out as \xc2\x85.
      const bool printable = length > 0 && code_point >= 0xA0 && code_point != 0x2028 && code_point != 0x2029;
      if (printable) {
        out.append(text.substr(i, length));
        i += length;
      } else {
        // A control's bytes, or one byte that starts no well-formed character.
        const size_t bytes = length > 0 ? length : 1;
        // After a malformed byte the scan resumes at the very next one, so good text behind it
        // survives.
        for (size_t k = 0; k < bytes; ++k) AppendHexByte(&out, static_cast<unsigned char>(text[i + k]));
        i += bytes;
      }
    }
  }
  return out;
}

void RemoveOldestLogFiles(const std::string& folder, const std::string& prefix, const std::string& keep_path,
                          uint64_t reserved_bytes, const LogBounds& bounds) {
  std::vector<LogFile> others = PrefixFiles(folder, prefix, keep_path);
  uint64_t total = reserved_bytes;
  for (const LogFile& other : others) total += other.bytes;
  // The kept file counts as one although it is not in the list: with max_files 32, at most 31
  // others may stay.
  size_t count = others.size() + 1;
  for (const LogFile& oldest : others) {
    if (total <= bounds.max_total_bytes && count <= bounds.max_files) break;
    std::error_code ignored;
    // A file that cannot be removed still counts, so the loop goes on to newer ones.
    if (std::filesystem::remove(oldest.path, ignored)) {
      total -= oldest.bytes;
      --count;
    }
  }
}

LoggerOptions LoggerOptions::Desktop() { return LoggerOptions{}; }

LoggerOptions LoggerOptions::Service() {
  LoggerOptions options;
  options.prefix = "service_";
  options.variant = LogRecordVariant::kService;
  return options;
}

std::shared_ptr<Logger> Logger::GetInstance() {
  vantra::os::RunOnce(g_once, [] {
    LoggerOptions options;
    {
      // This lock must end with the block: the catch below locks the same non-recursive mutex and
      // would otherwise deadlock.
      std::lock_guard<std::mutex> lock(g_options_mutex);
      options = ProcessOptions();
      // Set together with the copy, so a later Configure returns false instead of changing options
      // that no logger would read.
      g_options_taken = true;
    }
    try {
      auto logger = std::make_shared<Logger>(std::move(options));
      g_instance = new std::shared_ptr<Logger>(std::move(logger));
    } catch (...) {
      std::lock_guard<std::mutex> lock(g_options_mutex);
      // No logger exists after a failed creation, so Configure is open again before the next
      // attempt.
      g_options_taken = false;
      throw;
    }
  });
  return *g_instance;
}

bool Logger::Configure(LoggerOptions options) {
  std::lock_guard<std::mutex> lock(g_options_mutex);
  if (g_options_taken) return false;
  ProcessOptions() = std::move(options);
  return true;
}

Logger::Logger(LoggerOptions options) : options_(std::move(options)) {
  // A given folder gets "/logs" added; the process's own log folder is used as it comes.
  std::string folder = options_.folder;
  if (folder.empty()) {
    folder = vantra::os::LogFolderPath();
  } else {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    folder += "/logs";
  }
  // A failure shows at open. Modes are set whatever the umask: records are read by the owner
  // and the group only.
  vantra::os::MakeFolders(folder, kFolderMode);
  folder_ = folder + '/';

  // Taken once: later parts reuse this stamp, so the files of one start share a name up to the
  // part number.
  std::tm start = Now();
  char stamp[64];
  snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", start.tm_year + 1900, start.tm_mon + 1, start.tm_mday,
           start.tm_hour, start.tm_min, start.tm_sec);
  base_ = options_.prefix + stamp;
  path_ = folder_ + base_ + ".log";
  // The bucket starts full: a burst of 1000 records is 1000000 thousandths.
  tokens_milli_ = int64_t{options_.bounds.burst_records} * 1000;
  refilled_ms_ = SteadyMs();
  OpenFile();
}

Logger::~Logger() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Append spends no token, so the last count is written even when the bucket is empty. It can
  // also change parts and fail to open the new one, hence the second null test before fclose.
  if (file_ != nullptr && suppressed_ > 0) {
    Append(SuppressedRecord(Now()));
  }
  if (file_ != nullptr) fclose(file_);
  file_ = nullptr;
}

void Logger::OpenFile() {
  if (file_ != nullptr) fclose(file_);
  file_ = nullptr;
  file_bytes_ = 0;
  // Neither a link nor a FIFO planted under the name is followed or waited on.
  const int fd = vantra::os::OpenRegularFile(path_, O_RDWR | O_APPEND | O_CREAT, vantra::os::FileOwner::kSelf,
                                             kFileMode).fd;
  // file_ stays null, and since WriteRecord returns early on that, nothing tries to open a file
  // again: this logger is silent from here on.
  if (fd < 0) return;
  struct stat st {};
  if (fstat(fd, &st) == 0) {
    // The umask may have narrowed the mode at creation, and a file that already existed may have
    // another; fchmod ignores the umask.
    if (st.st_uid == geteuid() && (st.st_mode & 07777) != kFileMode) fchmod(fd, kFileMode);
    // Two starts within one second share a name, so the file may already hold records, which count
    // towards its bound.
    file_bytes_ = static_cast<uint64_t>(st.st_size);
  }
  file_ = fdopen(fd, "a+");
  // fdopen takes over the descriptor only when it succeeds.
  if (file_ == nullptr) close(fd);

  // The total is checked at opening only, with the size this file has now; what it grows by
  // afterwards counts at the next opening.
  RemoveOldestLogFiles(folder_, options_.prefix, path_, file_bytes_, options_.bounds);
}

bool Logger::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return file_ != nullptr;
}

std::string Logger::path() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return path_;
}

size_t Logger::MessageLimit(LogRecordVariant variant) {
  return variant == LogRecordVariant::kService ? 254 : 1022;
}

std::string Logger::TimeText(const std::tm& local) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const char* day = local.tm_wday >= 0 && local.tm_wday < 7 ? kDays[local.tm_wday] : "???";
  const char* month = local.tm_mon >= 0 && local.tm_mon < 12 ? kMonths[local.tm_mon] : "???";
  char text[64];
  snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %d\n", day, month, local.tm_mday, local.tm_hour,
           local.tm_min, local.tm_sec, local.tm_year + 1900);
  return std::string(text).substr(0, 29);
}

std::tm Logger::Now() const { return options_.local_time ? options_.local_time() : SystemLocalTime(); }

int64_t Logger::SteadyMs() const { return options_.steady_ms ? options_.steady_ms() : SteadyClockMs(); }

bool Logger::TakeToken() {
  // In thousandths of a record, so refills add up exactly.
  const LogBounds& bounds = options_.bounds;
  const int64_t now = SteadyMs();
  if (now > refilled_ms_) {
    const int64_t full = int64_t{bounds.burst_records} * 1000;
    // At 200 records a second, 5 ms add 5 * 200 = 1000 thousandths, one record. The inner min caps
    // the refill after a long pause, the outer one the sum, so idle time never saves up more than
    // one burst.
    tokens_milli_ = std::min(full, tokens_milli_ + std::min(full, (now - refilled_ms_) * bounds.records_per_second));
    refilled_ms_ = now;
  }
  // Less than one whole record is left; the fraction stays and adds to the next refill.
  if (tokens_milli_ < 1000) {
    ++suppressed_;
    return false;
  }
  tokens_milli_ -= 1000;
  return true;
}

// The caller makes sure that file_ is open; it may be null on return, when the next part could not
// be opened.
void Logger::Append(const std::string& record) {
  // A record never starts a part of its own past the bound, nor is split between two.
  if (file_bytes_ > 0 && file_bytes_ + record.size() > options_.bounds.max_file_bytes) {
    path_ = folder_ + base_ + "." + std::to_string(++part_) + ".log";
    OpenFile();
    if (file_ == nullptr) return;
  }
  fwrite(record.data(), 1, record.size(), file_);
  fflush(file_);
  file_bytes_ += record.size();
}

void Logger::Write(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  // A va_list is used up by the call that reads it, so the measuring pass needs a copy.
  va_copy(measure, args);
  int length = vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string text;
  // A format error gives a negative length; the text stays empty and the record is written without
  // a message.
  if (length > 0) {
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    vsnprintf(buffer.data(), buffer.size(), format, args);
    text.assign(buffer.data(), static_cast<size_t>(length));
  }
  va_end(args);
  // Only Write cuts: a text passed straight to WriteRecord keeps its full length.
  text.resize(vantra::os::Utf8PrefixBytes(text, MessageLimit(options_.variant)));
  WriteRecord(text);
}

std::string Logger::Record(const std::tm& local, std::string_view text) const {
  std::string record = TimeText(local) + " ";
  if (options_.variant == LogRecordVariant::kService) {
    unsigned id = options_.thread_id ? options_.thread_id() : static_cast<unsigned>(gettid());
    record += "thread " + std::to_string(id) + ": ";
  } else {
    record += "Information. ";
  }
  record.append(text);
  record += '\n';
  return record;
}

std::string Logger::SuppressedRecord(const std::tm& local) const {
  return Record(local, "Log records suppressed: " + std::to_string(suppressed_) + ".");
}

void Logger::WriteRecord(std::string_view text) {
  // The record is built before the lock to keep the locked part short, so records of two threads
  // can stand in the file slightly out of time order.
  const std::tm now = Now();
  const std::string record = Record(now, text);
  std::lock_guard<std::mutex> lock(mutex_);
  // The file is tested first, so a logger without one neither spends tokens nor counts suppressed
  // records.
  if (file_ == nullptr || !TakeToken()) return;
  // At most one count a second, so a steady flood adds no more than that to the records.
  const int64_t now_ms = SteadyMs();
  // counted_ms_ starts far in the past, which makes the first count due at once. After 50 dropped
  // records, the next one that passes is preceded by "Log records suppressed: 50."; the count
  // itself takes no token.
  if (suppressed_ > 0 && now_ms - counted_ms_ >= 1000) {
    Append(SuppressedRecord(now));
    suppressed_ = 0;
    counted_ms_ = now_ms;
  }
  // Writing the count may have moved to a new part that failed to open.
  if (file_ != nullptr) Append(record);
}
