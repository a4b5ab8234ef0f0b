#include "CrashRecord.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>

#include "common/logger.h"
#include "log_folder.h"

namespace {

TEST(CrashRecordDeathTest, AFatalSignalLeavesOneRecordInTheRunLog) {
  TestLogFolder();
  Logger::GetInstance()->Write("before the crash");
  // Forked, so that the child writes into this process's log file.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        InstallUnhandledExceptionHandler();
        std::raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  const std::string log = ReadTestLog();
  // The record's date is the run log's own local date form.
  const time_t now = time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  EXPECT_NE(log.rfind(Logger::TimeText(local).substr(0, 10)), std::string::npos) << log;
  EXPECT_THAT(log, ::testing::ContainsRegex(
                       "\n[A-Z][a-z][a-z] [A-Z][a-z][a-z] [0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] 20[0-9][0-9]\n"
                       " Information\\. Unhandled exception: signal 11, code [0-9]+, address 0x[0-9a-f]+\\.\n$"));
}

}  // namespace
