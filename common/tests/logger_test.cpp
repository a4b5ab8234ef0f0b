/*
 * Runs the logger against real files in a temporary folder and compares their names, modes, sizes
 * and exact text. A fixture pins the clock and the thread number, so paths and records can be
 * written out literally. Tests that read a log back first let the logger go out of scope, so the
 * file is complete, including anything written on closing. The rate test also replaces the steady
 * clock with a variable it moves by hand, and the last test uses the process-wide instance instead
 * of a local one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "common/logger.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"

namespace {

// Friday 2024-01-05 09:03:07.
std::tm FixedTime() {
  std::tm t{};
  // tm counts years from 1900 and months from 0, so 2024 is stored as 124 and January as 0. The
  // weekday is set by hand because nothing here computes it from the date.
  t.tm_year = 2024 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 5;
  t.tm_hour = 9;
  t.tm_min = 3;
  t.tm_sec = 7;
  t.tm_wday = 5;
  return t;
}

class LoggerTest : public testing::Test {
 protected:
  // Takes the options by value, so the caller's copy stays as it was. Tests that need another
  // folder, bounds or clock change the returned options afterwards.
  LoggerOptions Options(LoggerOptions base = LoggerOptions::Desktop()) {
    base.folder = dir_.path().string();
    base.local_time = FixedTime;
    base.thread_id = [] { return 4242u; };
    return base;
  }
  TempDir dir_;
};

// The start time is written as year, month, day, hour, minute and second without separators:
// 2024-01-05 09:03:07 gives 20240105090307.
TEST_F(LoggerTest, FileIsNamedByPrefixAndStartTimeInLogsBesideTheFolder) {
  struct Case {
    LoggerOptions options;
    const char* name;
  } cases[] = {
      {LoggerOptions::Desktop(), "logs/app_20240105090307.log"},
      {LoggerOptions::Service(), "logs/service_20240105090307.log"},
  };
  for (const Case& c : cases) {
    Logger logger(Options(c.options));
    EXPECT_TRUE(logger.IsOpen());
    EXPECT_EQ(logger.path(), dir_.File(c.name));
    EXPECT_TRUE(std::filesystem::exists(dir_.File(c.name)));
  }
}

TEST_F(LoggerTest, WithoutAFolderTheProcessLogFolderIsUsed) {
  // An installed system's log folder, which this process may write (as the service does).
  ScopedEnv machine("VANTRA_TEST_SYSTEM_ROOT", dir_.path().string());
  std::filesystem::create_directories(dir_.File("var/log/vantra"));
  LoggerOptions options = Options(LoggerOptions::Service());
  // Options() has filled in the temporary folder; clearing it is what makes the logger choose the
  // folder itself. The expected path then has no "logs" part.
  options.folder.clear();
  Logger logger(options);
  EXPECT_TRUE(logger.IsOpen());
  EXPECT_EQ(logger.path(), dir_.File("var/log/vantra/service_20240105090307.log"));
}

TEST_F(LoggerTest, FolderAndFileModesDoNotFollowTheUmask) {
  // With a umask of 0 nothing is masked away, so the exact 0750 and 0640 must come from the
  // logger. The umask belongs to the whole process and is put back before the assertions, since a
  // failing ASSERT leaves the test early.
  const mode_t old = umask(0);
  Logger logger(Options(LoggerOptions::Service()));
  umask(old);
  ASSERT_TRUE(logger.IsOpen());
  EXPECT_EQ(std::filesystem::status(dir_.File("logs")).permissions(), std::filesystem::perms(0750));
  EXPECT_EQ(std::filesystem::status(logger.path()).permissions(), std::filesystem::perms(0640));
}

TEST_F(LoggerTest, RecordsHaveTheTimeLineThenTagAndMessage) {
  {
    Logger desktop(Options());
    // The argument itself holds "%s", which must reach the file unchanged: the message is
    // formatted once and its result is never used as a format again. "%%" in the format comes out
    // as one percent sign.
    desktop.Write("camera %s opened at %d%%", "USB %s cam", 30);
  }
  {
    Logger service(Options(LoggerOptions::Service()));
    service.WriteRecord("ServiceMain start");
    service.Write("mode %d", 2);
  }
  EXPECT_EQ(TempDir::Read(dir_.File("logs/app_20240105090307.log")),
            "Fri Jan 05 09:03:07 2024\n Information. camera USB %s cam opened at 30%\n");
  EXPECT_EQ(TempDir::Read(dir_.File("logs/service_20240105090307.log")),
            "Fri Jan 05 09:03:07 2024\n thread 4242: ServiceMain start\n"
            "Fri Jan 05 09:03:07 2024\n thread 4242: mode 2\n");
}

// The desktop variant keeps 1022 characters and the service variant 254. In the last case 1021
// letters and one three-byte character make 1022 characters in 1024 bytes, so that character stays
// whole and only "tail" is dropped.
TEST_F(LoggerTest, LongMessagesAreCutPerVariant) {
  struct Case {
    LoggerOptions options;
    std::string message;
    std::string kept;
  } cases[] = {
      {LoggerOptions::Desktop(), std::string(5000, 'a'), std::string(1022, 'a')},
      {LoggerOptions::Desktop(), std::string(1022, 'b'), std::string(1022, 'b')},
      {LoggerOptions::Service(), std::string(300, 'c'), std::string(254, 'c')},
      // Characters, not bytes: 1021 ASCII then a three-byte character, then more.
      {LoggerOptions::Desktop(), std::string(1021, 'd') + "\xE6\x97\xA0" + "tail",
       std::string(1021, 'd') + "\xE6\x97\xA0"},
  };
  for (Case& c : cases) {
    // Each case needs its own folder: with the pinned start time, the desktop cases would
    // otherwise all share one file name.
    TempDir dir;
    c.options.folder = dir.path().string();
    c.options.local_time = FixedTime;
    c.options.thread_id = [] { return 7u; };
    {
      Logger logger(c.options);
      logger.Write("%s", c.message.c_str());
    }
    std::string text = TempDir::Read(dir.File("logs/" + c.options.prefix + "20240105090307.log"));
    std::string tag = c.options.variant == LogRecordVariant::kService ? " thread 7: " : " Information. ";
    EXPECT_EQ(text, "Fri Jan 05 09:03:07 2024\n" + tag + c.kept + "\n");
  }
}

TEST_F(LoggerTest, TimeTextHasTwoDigitDaysAndEnglishNames) {
  std::tm t = FixedTime();
  EXPECT_EQ(Logger::TimeText(t), "Fri Jan 05 09:03:07 2024\n");
  // 31 December 2024 was not a Sunday. The expected "Sun" shows that the text follows tm_wday as
  // given and does not work the weekday out from the date.
  t.tm_wday = 0, t.tm_mon = 11, t.tm_mday = 31, t.tm_hour = 23, t.tm_min = 59, t.tm_sec = 59;
  EXPECT_EQ(Logger::TimeText(t), "Sun Dec 31 23:59:59 2024\n");
}

TEST_F(LoggerTest, UnopenableFileLeavesTheLoggerSilent) {
  // A plain file named "logs" keeps the folder from being created. The constructor must still
  // return, and both ways of writing must do nothing rather than fail.
  TempDir::Write(dir_.File("logs"), "a file where the folder should be");
  Logger logger(Options());
  EXPECT_FALSE(logger.IsOpen());
  logger.Write("%s", "dropped");
  logger.WriteRecord("dropped");
}

TEST_F(LoggerTest, RemovedLogsFolderDoesNotStopThePrograms) {
  Logger logger(Options());
  std::filesystem::remove_all(dir_.File("logs"));
  logger.Write("%s", "lost");  // goes to the unlinked file; must not fail
  EXPECT_TRUE(logger.IsOpen());
}

// A record is two lines, so the file is read back in pairs; a record torn by another thread would
// break the time line or the pattern. The final count of 4 * 200 = 800 also shows that the default
// desktop bounds drop none of them.
TEST_F(LoggerTest, RecordsOfConcurrentThreadsStayWhole) {
  constexpr int kThreads = 4;
  constexpr int kRecords = 200;
  {
    Logger logger(Options());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRecords; ++i) logger.Write("writer %d record %d %s", t, i, std::string(300, 'x').c_str());
      });
    }
    for (auto& th : threads) th.join();
  }
  std::istringstream in(TempDir::Read(dir_.File("logs/app_20240105090307.log")));
  const std::regex body(R"( Information\. writer \d record \d+ x{300})");
  std::string time_line;
  std::string body_line;
  int records = 0;
  while (std::getline(in, time_line)) {
    ASSERT_EQ(time_line, "Fri Jan 05 09:03:07 2024");
    ASSERT_TRUE(std::getline(in, body_line));
    ASSERT_TRUE(std::regex_match(body_line, body)) << body_line;
    ++records;
  }
  EXPECT_EQ(records, kThreads * kRecords);
}

TEST(LogEscapeTest, OutsideTextBecomesOneLineOfPrintableText) {
  struct Case {
    std::string text;
    std::string written;
  } cases[] = {
      {"start:Scene Camera", "start:Scene Camera"},
      {"a\nThu Jan 01 00:00:00 2026\n thread 1: forged", "a\\nThu Jan 01 00:00:00 2026\\n thread 1: forged"},
      {"tab\tcr\r", "tab\\tcr\\r"},
      {"\\\\?\\usb#vid_046d \\n", "\\\\?\\usb#vid_046d \\n"},  // backslashes as they are
      {std::string("nul\0esc\x1b[2Jdel\x7f", 15), "nul\\x00esc\\x1b[2Jdel\\x7f"},
      {"摄像头 é", "摄像头 é"},
      {"nel\xc2\x85 csi\xc2\x9b", "nel\\xc2\\x85 csi\\xc2\\x9b"},          // C1 controls
      {"ls\xe2\x80\xa8ps\xe2\x80\xa9", "ls\\xe2\\x80\\xa8ps\\xe2\\x80\\xa9"},  // U+2028, U+2029
      {"over\xc0\xafl", "over\\xc0\\xafl"},                              // overlong '/'
      {"sur\xed\xa0\x80", "sur\\xed\\xa0\\x80"},                          // a surrogate
      {"big\xf4\x90\x80\x80", "big\\xf4\\x90\\x80\\x80"},                  // past U+10FFFF
      {"cut\xe6\x97", "cut\\xe6\\x97"},                                  // cut short
      {"lone\x80\xff", "lone\\x80\\xff"},
  };
  // A line break becomes the two characters "\n", so text from outside cannot begin a record of
  // its own. Existing backslashes are not doubled, so the result cannot be turned back into the
  // input with certainty. Bytes that are not valid UTF-8 are written one by one in hex.
  for (const Case& c : cases) EXPECT_EQ(EscapeLogText(c.text), c.written) << c.written;
}

TEST_F(LoggerTest, RecordsPastTheRateAreCountedAndNamedOnceWhenRecordsPassAgain) {
  int64_t now_ms = 0;
  LoggerOptions options = Options(LoggerOptions::Service());
  // The allowance starts at 3 records and grows by 2 a second, one per 500 ms. At 499 ms the write
  // is still dropped, making 7 + 1 = 8 suppressed; at 500 ms one record passes, preceded by that
  // count, which uses up no allowance itself.
  options.bounds.burst_records = 3;
  options.bounds.records_per_second = 2;
  options.steady_ms = [&now_ms] { return now_ms; };
  {
    Logger logger(options);
    for (int i = 0; i < 10; ++i) logger.Write("burst %d", i);  // 3 pass, 7 are dropped
    now_ms += 499;
    logger.Write("%s", "too early");                       // not yet a whole record's worth
    now_ms += 1;
    logger.Write("%s", "after half a second");
    // A minute would earn 120 records, but the allowance stops at 3, so "later 3" and "later 4"
    // are dropped and counted before "a".
    now_ms += 60 * 1000;                                   // refills to the burst, no more
    for (int i = 0; i < 5; ++i) logger.Write("later %d", i);
    now_ms += 500;                                         // a steady flood: one count a second
    for (const char* text : {"a", "b"}) logger.Write("%s", text);
    // "c" passes without a count before it, because the last one was written only 500 ms earlier.
    // The dropped "b" and "d" are therefore reported on closing.
    now_ms += 500;
    for (const char* text : {"c", "d"}) logger.Write("%s", text);
  }
  const std::string text = TempDir::Read(dir_.File("logs/service_20240105090307.log"));
  std::vector<std::string> messages;
  std::istringstream in(text);
  // Reads the time line and the body as a pair and keeps only the body, as all the times are the
  // same.
  for (std::string time, body; std::getline(in, time) && std::getline(in, body);) messages.push_back(body);
  const std::vector<std::string> expected = {
      " thread 4242: burst 0", " thread 4242: burst 1", " thread 4242: burst 2",
      " thread 4242: Log records suppressed: 8.", " thread 4242: after half a second",
      " thread 4242: later 0", " thread 4242: later 1", " thread 4242: later 2",
      " thread 4242: Log records suppressed: 2.", " thread 4242: a", " thread 4242: c",
      " thread 4242: Log records suppressed: 2.",  // written as the logger closes
  };
  EXPECT_EQ(messages, expected);
}

TEST_F(LoggerTest, FilesAreCutAtTheirSizeAndTheOldestGoWhenThePrefixHoldsTooMuch) {
  namespace fs = std::filesystem;
  fs::create_directories(dir_.File("logs"));
  // Earlier runs: two old service files, and files the bound leaves alone.
  const auto old_file = [&](const std::string& name, size_t bytes, int age_s) {
    TempDir::Write(dir_.File("logs/" + name), std::string(bytes, 'o'));
    fs::last_write_time(dir_.File("logs/" + name), fs::file_time_type::clock::now() - std::chrono::seconds(age_s));
  };
  // Two old files of 1500 bytes make 3000, over the total of 2500, so the older one goes at the
  // start. The other goes when the third new file opens: 1500 + 1000 + 1000 is over the total
  // again, and four files exceed the limit of three.
  old_file("service_20231201000000.log", 1500, 300);
  old_file("service_20231202000000.log", 1500, 200);
  old_file("app_20231201000000.log", 5000, 400);
  old_file("service_notes.txt", 5000, 400);
  // The link has the right prefix and ending but is not a regular file, so it must be neither
  // followed nor removed.
  fs::create_symlink("/etc/passwd", dir_.File("logs/service_link.log"));

  LoggerOptions options = Options(LoggerOptions::Service());
  options.bounds.max_file_bytes = 1000;
  options.bounds.max_total_bytes = 2500;
  options.bounds.max_files = 3;
  const std::string line(60, 'x');  // records of 25 + 14 + 60 + 1 = 100 bytes
  {
    Logger logger(options);
    EXPECT_FALSE(fs::exists(dir_.File("logs/service_20231201000000.log"))) << "the oldest goes first";
    EXPECT_TRUE(fs::exists(dir_.File("logs/service_20231202000000.log")));
    // 25 records of 100 bytes fill two files of 1000 and leave 500 in the third; path() follows to
    // the file in use.
    for (int i = 0; i < 25; ++i) logger.Write("%s", line.c_str());
    EXPECT_EQ(logger.path(), dir_.File("logs/service_20240105090307.2.log"));
  }
  EXPECT_EQ(fs::file_size(dir_.File("logs/service_20240105090307.log")), 1000u) << "ten whole records";
  EXPECT_EQ(fs::file_size(dir_.File("logs/service_20240105090307.1.log")), 1000u);
  EXPECT_EQ(fs::file_size(dir_.File("logs/service_20240105090307.2.log")), 500u);
  EXPECT_FALSE(fs::exists(dir_.File("logs/service_20231202000000.log"))) << "over the bounds once .2 opened";
  EXPECT_TRUE(fs::exists(dir_.File("logs/app_20231201000000.log")));
  EXPECT_TRUE(fs::exists(dir_.File("logs/service_notes.txt")));
  EXPECT_TRUE(fs::is_symlink(dir_.File("logs/service_link.log")));
}

TEST(LoggerInstance, ConfiguredOnceAndSharedByTheProcess) {
  TempDir dir;
  LoggerOptions options = LoggerOptions::Service();
  options.folder = dir.path().string();
  // Configure must come before the first use of the shared instance, so this fails if anything
  // earlier in the process has set it up.
  ASSERT_TRUE(Logger::Configure(options));
  std::shared_ptr<Logger> first = Logger::GetInstance();
  std::shared_ptr<Logger> second = Logger::GetInstance();
  EXPECT_EQ(first.get(), second.get());
  EXPECT_TRUE(first->IsOpen());
  // The real clock is used here, so only the start of the path is compared; rfind with position 0
  // matches at the beginning alone.
  EXPECT_EQ(first->path().rfind(dir.File("logs/service_"), 0), 0u);
  EXPECT_FALSE(Logger::Configure(LoggerOptions::Desktop()));
}

}  // namespace
