/*
 * Configures the process's logger once, on first use, to write into a temporary folder kept until
 * exit, and reads that log back.
 */
#include "log_folder.h"

#include "common/logger.h"
#include "platform/testing/temp_dir.h"

const std::string& TestLogFolder() {
  static TempDir folder;
  static const std::string path = [] {
    LoggerOptions options = LoggerOptions::Desktop();
    options.folder = folder.path().string();
    Logger::Configure(options);
    return folder.path().string();
  }();
  return path;
}

std::string ReadTestLog() {
  TestLogFolder();
  return TempDir::Read(Logger::GetInstance()->path());
}
