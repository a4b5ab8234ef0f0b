#include "Grabora/CaptureLog.h"

#include <spdlog/async.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <cstdio>
#include <ctime>
#include <mutex>

#include "common/app_settings.h"
#include "common/logger.h"
#include "platform/os/folders.h"

namespace grabora {

namespace {

constexpr size_t kRotatedParts = 1;
std::mutex g_host_mutex;
std::string g_host_folder;

std::string TestHostFolder() {
  std::lock_guard lock(g_host_mutex);
  return g_host_folder;
}

}  // namespace

std::string SettingsFile() {
  const std::string host = TestHostFolder();
  return host.empty() ? vantra::settings::SettingsFilePath() : host + vantra::settings::kSettingsFileName;
}

std::string LogFolder() {
  const std::string host = TestHostFolder();
  return host.empty() ? vantra::os::LogFolderPath() : host + "logs";
}

void SetHostFolder(const std::string& folder_with_slash) {
  std::lock_guard lock(g_host_mutex);
  g_host_folder = folder_with_slash;
}

Logger& Logger::Instance() {
  static Logger instance;
  return instance;
}

Logger::Logger() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%d%02d%02d%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  file_name_ = LogFolder() + "/" + prefix_ + stamp + ".log";
  // The run's own files (the file and its rotated parts) and what earlier runs left stay
  // within the run log's bounds together.
  const LogBounds bounds;
  RemoveOldestLogFiles(LogFolder(), prefix_, file_name_, (kRotatedParts + 1) * bounds.max_file_bytes, bounds);
  try {
    // spdlog's default pool: 8192 queued lines, one worker, blocking when full.
    logger_ = spdlog::create_async<spdlog::sinks::rotating_file_sink_mt>("capture", file_name_, bounds.max_file_bytes,
                                                                         kRotatedParts);
    SetLevel("debug");
  } catch (const spdlog::spdlog_ex& e) {
    std::printf("[Logger] Initialization failed: %s\n", e.what());
    logger_.reset();
  }
}

Logger::~Logger() {
  // The worker is joined first, so its last line is written before the logger is freed. The
  // other order frees it wherever the last reference drops, ordered only by spdlog's
  // reference count, which ThreadSanitizer cannot see in the uninstrumented library.
  spdlog::shutdown();
  logger_.reset();
}

void Logger::SetLevel(const std::string& level) {
  static const char* const kNames[] = {"trace", "debug", "info", "warn", "error", "critical"};
  for (int i = 0; i < 6; ++i) {
    if (level == kNames[i]) {
      level_ = level;
      if (logger_) {
        logger_->set_level(static_cast<spdlog::level::level_enum>(i));
        logger_->flush_on(static_cast<spdlog::level::level_enum>(i));
      }
      return;
    }
  }
}

}  // namespace grabora
