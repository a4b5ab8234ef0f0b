/*
 * Checks that SettingsSaver reports a failing settings file once per failing state, not once per
 * save, and gives each kind of failure its own notice. Real conditions cause the failures, a FIFO
 * in place of the file and a lock held on it, and the notices arrive through a callback that
 * collects them.
 */
#include "SettingsSaver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "log_folder.h"
#include "platform/testing/temp_dir.h"

namespace {

namespace settings = vantra::settings;

TEST(SettingsSaver, AFailingSettingsFileIsToldOncePerFailingStateAndLoggedWithItsReason) {
  TestLogFolder();
  TempDir dir;
  const std::string ini = dir.File("vantra.ini");
  std::vector<std::string> notices;
  SettingsSaver saver([&](const std::string& text) { notices.push_back(text); });

  // A member put a FIFO where the settings file is: mode, camera and position all fail.
  ASSERT_EQ(mkfifo(ini.c_str(), 0666), 0);
  // The first failure gives the notice; the next two fail for the same reason and stay silent,
  // though they save other settings.
  EXPECT_FALSE(saver.Save(settings::kMode, 2, ini));
  EXPECT_FALSE(saver.Save(settings::kName, "Scene Camera", ini));
  EXPECT_FALSE(saver.Save(settings::kStartPosX, 10, ini));
  ASSERT_EQ(notices, std::vector<std::string>{"设置无法保存：设置文件不是可用的普通文件。"});
  const std::string log = ReadTestLog();
  EXPECT_NE(log.find("settings cannot be saved (mode): " + ini + " is a FIFO"), std::string::npos) << log;
  EXPECT_EQ(log.find("settings cannot be saved (name)"), std::string::npos) << "one record per reason";

  // Another reason is another state: a lock somebody keeps.
  std::filesystem::remove(ini);
  TempDir::Write(ini, "");
  // A flock lock belongs to the open file description, so this second opening shuts out the saver
  // even within one process.
  const int holder = open(ini.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  EXPECT_FALSE(saver.Save(settings::kMode, 2, ini));
  EXPECT_FALSE(saver.Save(settings::kMode, 2, ini));
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1], "设置无法保存：设置文件被其他程序占用。");

  // A save that works ends the failing state; the next failure is told again.
  close(holder);
  // Closing the holder released its lock, so this save works. It also resets the state: the FIFO
  // below is told again, as notice three.
  EXPECT_TRUE(saver.Save(settings::kMode, 2, ini));
  EXPECT_EQ(settings::ReadSetting(settings::kMode, ini), 2);
  std::filesystem::remove(ini);
  ASSERT_EQ(mkfifo(ini.c_str(), 0666), 0);
  EXPECT_FALSE(saver.Save(settings::kMode, 1, ini));
  EXPECT_EQ(notices.size(), 3u);
}

TEST(SettingsSaver, EveryKindOfFailureHasItsNotice) {
  using Kind = settings::WriteError::Kind;
  std::vector<std::string> seen;
  for (Kind kind : {Kind::kRefused, Kind::kUnsafeFile, Kind::kTooLarge, Kind::kLocked, Kind::kNoAccess,
                    Kind::kFailed}) {
    const std::string text = SettingsSaver::NoticeText(kind);
    // rfind from position 0 can match only at the start, so this tests the common prefix.
    EXPECT_EQ(text.rfind("设置无法保存：", 0), 0u) << text;
    for (const std::string& other : seen) EXPECT_NE(text, other);
    seen.push_back(text);
  }
}

}  // namespace
