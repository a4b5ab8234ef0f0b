#include "common/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <vector>

#include "platform/os/folders.h"
#include "platform/os/safe_file.h"
#include "platform/os/os.h"

namespace {

constexpr mode_t kFolderMode = 0750;
constexpr mode_t kFileMode = 0640;

std::mutex g_options_mutex;
bool g_options_taken = false;  // guarded by g_options_mutex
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
  localtime_r(&now, &local);
  return local;
}

}  // namespace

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
      std::lock_guard<std::mutex> lock(g_options_mutex);
      options = ProcessOptions();
      g_options_taken = true;
    }
    try {
      auto logger = std::make_shared<Logger>(std::move(options));
      g_instance = new std::shared_ptr<Logger>(std::move(logger));
    } catch (...) {
      std::lock_guard<std::mutex> lock(g_options_mutex);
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
  folder += '/';

  std::tm start = Now();
  char stamp[64];
  snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", start.tm_year + 1900, start.tm_mon + 1, start.tm_mday,
           start.tm_hour, start.tm_min, start.tm_sec);
  path_ = folder + options_.prefix + stamp + ".log";
  // Neither a link nor a FIFO planted under the name is followed or waited on.
  const int fd = vantra::os::OpenRegularFile(path_, O_RDWR | O_APPEND | O_CREAT, vantra::os::FileOwner::kSelf,
                                             kFileMode).fd;
  if (fd < 0) return;
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 07777) != kFileMode) fchmod(fd, kFileMode);
  file_ = fdopen(fd, "a+");
  if (file_ == nullptr) close(fd);
}

Logger::~Logger() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ != nullptr) fclose(file_);
  file_ = nullptr;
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

void Logger::Write(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  int length = vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string text;
  if (length > 0) {
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    vsnprintf(buffer.data(), buffer.size(), format, args);
    text.assign(buffer.data(), static_cast<size_t>(length));
  }
  va_end(args);
  text.resize(vantra::os::Utf8PrefixBytes(text, MessageLimit(options_.variant)));
  WriteRecord(text);
}

void Logger::WriteRecord(std::string_view text) {
  if (file_ == nullptr) return;
  std::string record = TimeText(Now()) + " ";
  if (options_.variant == LogRecordVariant::kService) {
    unsigned id = options_.thread_id ? options_.thread_id() : static_cast<unsigned>(gettid());
    record += "thread " + std::to_string(id) + ": ";
  } else {
    record += "Information. ";
  }
  record.append(text);
  record += '\n';
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ == nullptr) return;
  fwrite(record.data(), 1, record.size(), file_);
  fflush(file_);
}
