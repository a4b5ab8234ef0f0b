/*
 * Pins what callers get from the settings file for good, malformed, out-of-range and missing
 * values, by writing a file in a temporary folder and reading it back. Apart from the first, the
 * AppSettings tests pass the file's path themselves; the UserExp fixture points VANTRA_STATE_DIR
 * at its own folder instead, so calls without a path land there. Several expectations spell out
 * the default of a setting, so a changed default has to be changed here too.
 */
#include <gtest/gtest.h>
#include <stdlib.h>


#include "common/app_dir.h"
#include "common/app_settings.h"
#include "platform/settings/registry.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"

namespace vantra::settings {
namespace {

TEST(AppSettings, FileLivesInTheInstalledStateFolderElseBesideTheExecutable) {
  TempDir root;
  ScopedEnv machine("VANTRA_TEST_SYSTEM_ROOT", root.path().string());
  // The temporary root has no settings folder yet, so the path falls back to the executable's
  // folder.
  EXPECT_EQ(SettingsFilePath(), GetAppDirectory() + "vantra.ini");
  std::filesystem::create_directories(root.File("var/lib/vantra/settings"));
  EXPECT_EQ(SettingsFilePath(), root.File("var/lib/vantra/settings/vantra.ini"));
  // The installed folder still exists at this point, which shows that VANTRA_STATE_DIR takes
  // precedence over it.
  ScopedEnv state("VANTRA_STATE_DIR", root.File("state"));
  EXPECT_EQ(SettingsFilePath(), root.File("state/vantra.ini"));
}

TEST(AppSettings, NumbersOutOfTheirRangeReadAsTheDefault) {
  TempDir dir;
  const std::string ini = dir.File("vantra.ini");
  TempDir::Write(ini, "[video]\nmode=3\nwidth=-1\nheight=99999\n[FrameWnd]\nStartPosX=-2000\n");
  // The 3 is not clamped to the nearest allowed mode; it reads as the default, 0.
  EXPECT_EQ(ReadSetting(kMode, ini), 0);
  EXPECT_EQ(ReadSetting(kWidth, ini), 0);
  EXPECT_EQ(ReadSetting(kHeight, ini), 0);
  EXPECT_EQ(ReadSetting(kStartPosX, ini), -2000);  // left of the main monitor
  // These values must pass. Together with the block above, they put the upper limits of width and
  // height at 7680 and 4320 or more, and below 99999.
  TempDir::Write(ini, "[video]\nmode=2\nwidth=7680\nheight=4320\n");
  EXPECT_EQ(ReadSetting(kMode, ini), 2);
  EXPECT_EQ(ReadSetting(kWidth, ini), 7680);
  EXPECT_EQ(ReadSetting(kHeight, ini), 4320);
}

// The root service reads the token from a file members of group vantra write.
TEST(AppSettings, AppTokenNotOfTwelveUpperCaseLettersAndDigitsReadsAsTheDefault) {
  TempDir dir;
  const std::string ini = dir.File("vantra.ini");
  // The last row has the right length, two bytes C3 84 and ten ASCII characters, so only the
  // character test can refuse it.
  const struct {
    const char* stored;
    const char* read;
  } cases[] = {
      {"AB12CD34EF56", "AB12CD34EF56"},
      {"000000000000", "000000000000"},
      {"", "KQZT4RW07729"},
      {"AB12CD34EF5", "KQZT4RW07729"},    // 11 characters
      {"AB12CD34EF567", "KQZT4RW07729"},  // 13
      {"ab12cd34ef56", "KQZT4RW07729"},
      {"AB12CD34EF5%", "KQZT4RW07729"},
      {"AB12 CD34EF5", "KQZT4RW07729"},
      {"\xC3\x84" "B12CD34EF5", "KQZT4RW07729"},  // a non-ASCII letter, 12 bytes
  };
  for (const auto& c : cases) {
    // Writing succeeds for malformed tokens too, as the check is made on reading.
    ASSERT_TRUE(WriteSetting(kAppToken, c.stored, ini));
    EXPECT_EQ(ReadSetting(kAppToken, ini), c.read) << c.stored;
  }
}

TEST(AppSettings, OnlyABareHostNameIsUsedAsTheVirtualHost) {
  TempDir dir;
  const std::string ini = dir.File("vantra.ini");
  // Three such labels with their dots take 3 * 64 = 192 bytes, so a last label of 61 reaches the
  // limit of 253 and one of 62 passes it.
  const std::string label63(63, 'a');
  const struct {
    std::string stored;
    bool bare;
  } cases[] = {
      {"vantra.invalid", true},
      {"Pages-1.Example.invalid", true},
      {"localpages", true},
      {label63 + ".invalid", true},
      {label63 + "a.invalid", false},  // a label of 64
      {label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b'), true},  // 253 characters
      {label63 + "." + label63 + "." + label63 + "." + std::string(62, 'b'), false},
      {"127.0.0.1:8443", false},
      {"127.0.0.1", false},
      {"2130706433", false},
      {"0x7f.1", false},
      {"host.0x7F000001", false},
      {"1.2.3.x1", true},  // a last label that is no number
      {"[::1]", false},
      {"vantra.invalid:443", false},
      {"https://vantra.invalid", false},
      {"vantra.invalid/x", false},
      {"user@vantra.invalid", false},
      {"vantra.invalid.", false},
      {".vantra.invalid", false},
      {"vantra..invalid", false},
      {"-vantra.invalid", false},
      {"vantra-.invalid", false},
      {"van tra.invalid", false},
      {"vantra_x.invalid", false},
      {"\xE4\xBE\x8B.invalid", false},  // not ASCII
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsBareHostName(c.stored), c.bare) << c.stored;
    ASSERT_TRUE(WriteSetting(kVirtualHost, c.stored, ini));
    // Ties the predicate to the setting: a refused name is stored all the same but reads as the
    // default.
    EXPECT_EQ(ReadSetting(kVirtualHost, ini), c.bare ? c.stored : "vantra.invalid") << c.stored;
  }
}

TEST(AppSettings, MissingFileGivesEveryDefault) {
  TempDir dir;
  // The file is never created, so each value below comes from the setting's own default.
  const std::string ini = dir.File("vantra.ini");
  struct Case {
    const IntSetting& setting;
    int value;
  } ints[] = {
      {kStartPosX, -1}, {kStartPosY, -1}, {kStartMonitorDpi, -1}, {kInit, 0},  {kWriteLog, 0},
      {kMode, 0},       {kPreview, 0},    {kWidth, 0},            {kHeight, 0},
  };
  for (const Case& c : ints) EXPECT_EQ(ReadSetting(c.setting, ini), c.value) << c.setting.key;
  EXPECT_EQ(ReadSetting(kName, ini), "");
  EXPECT_EQ(ReadSetting(kUpdateHost, ini), "");
  EXPECT_EQ(ReadSetting(kVirtualHost, ini), "vantra.invalid");
  EXPECT_EQ(ReadSetting(kAppToken, ini), "KQZT4RW07729");
}

TEST(AppSettings, ApplyLeavesCameraAndModeInTheVideoSection) {
  TempDir dir;
  const std::string ini = dir.File("vantra.ini");
  // A device path with backslashes, '#' and '&', which must come back from the file unchanged.
  const std::string camera = "\\\\?\\usb#vid_046d&pid_0825&mi_00#6&2a4d&0&0000";
  ASSERT_TRUE(WriteSetting(kName, camera, ini));
  ASSERT_TRUE(WriteSetting(kMode, 2, ini));
  ASSERT_TRUE(WriteSetting(kStartPosX, -1, ini));
  // Sections and keys stand in the order of their first write, so reordering the writes above
  // changes the expected text.
  EXPECT_EQ(TempDir::Read(ini), "[video]\nname=" + camera + "\nmode=2\n[FrameWnd]\nStartPosX=-1\n");
  EXPECT_EQ(ReadSetting(kName, ini), camera);
  EXPECT_EQ(ReadSetting(kMode, ini), 2);
}

TEST(AppSettings, NameIsReadIntoEightyCharacters) {
  TempDir dir;
  const std::string ini = dir.File("vantra.ini");
  // 100 characters of three bytes each: 79 characters are kept.
  std::string name;
  for (int i = 0; i < 100; ++i) name += "\xE6\x97\xA0";
  ASSERT_TRUE(WriteSetting(kName, name, ini));
  // The limit counts characters, not bytes: 79 * 3 = 237 of the 300 bytes come back, and no
  // character is cut in two.
  EXPECT_EQ(ReadSetting(kName, ini), name.substr(0, 79 * 3));
}

}  // namespace
}  // namespace vantra::settings

namespace vantra::settings {
namespace {

// The consent lives in the settings file members write, under [statistics].
class UserExp : public testing::Test {
 protected:
  // The last argument overwrites a value that is already set, so the tests never touch the real
  // settings file.
  void SetUp() override { setenv("VANTRA_STATE_DIR", dir_.path().c_str(), 1); }
  // Keeps later tests in this process from inheriting the fixture's folder.
  void TearDown() override { unsetenv("VANTRA_STATE_DIR"); }
  // gtest builds a new fixture object for each test, so no settings carry over from one to the
  // next.
  TempDir dir_;
};

TEST_F(UserExp, OnlyTheNumberOneIsConsent) {
  // A 2 reads back as 2 yet is no consent, so the number and the consent are checked separately.
  // The 33-digit row is longer than the size of 32 that ReadUserExp passes, and overflows 32 bits
  // whether it is cut or not.
  struct Case {
    const char* stored;  // the file's contents
    uint32_t value;
  } cases[] = {
      {"", 0},
      {"[statistics]\nuser_exp=1\n", 1},
      {"[statistics]\nuser_exp=2\n", 2},
      {"[statistics]\nuser_exp=0\n", 0},
      {"[statistics]\nuser_exp=4294967295\n", 4294967295u},
      {"[statistics]\nuser_exp=4294967296\n", 0},  // over 32 bits
      {"[statistics]\nuser_exp=-1\n", 0},
      {"[statistics]\nuser_exp=1x\n", 0},
      {"[statistics]\nuser_exp=\n", 0},
      {"[statistics]\nuser_exp=123456789012345678901234567890123\n", 0},
      {"[video]\nuser_exp=1\n", 0},  // another section's
  };
  for (const Case& c : cases) {
    TempDir::Write(SettingsFilePath(), c.stored);
    EXPECT_EQ(ReadUserExp(), c.value) << c.stored;
    EXPECT_EQ(UserConsents(), c.value == 1) << c.stored;
  }
}

TEST_F(UserExp, TickingTwiceLeavesZeroBesideTheOtherSettings) {
  TempDir::Write(SettingsFilePath(), "[video]\nmode=2\n");
  uint32_t flag = ReadUserExp();
  for (int click = 0; click < 2; ++click) {
    // Any value but 1 turns into 1, so the missing entry, read as 0, goes to 1 and then back to 0.
    flag = flag == 1 ? 0 : 1;
    ASSERT_TRUE(WriteUserExp(flag));
    EXPECT_EQ(ReadUserExp(), flag);
  }
  // The new section follows the existing text, and the second write replaces the value instead of
  // adding a second line.
  EXPECT_EQ(TempDir::Read(SettingsFilePath()), "[video]\nmode=2\n[statistics]\nuser_exp=0\n");
}

TEST_F(UserExp, NeitherReadsNorWritesTheRegistry) {
  const std::string registry = dir_.File("registry");
  // Moves the registry into the temporary folder as well, so the key created below is the test's
  // own.
  setenv("VANTRA_REGISTRY_ROOT", registry.c_str(), 1);
  ASSERT_TRUE(RegistryKey::Create(RegHive::kLocalMachine, kServiceRegistryKey));
  auto key = RegistryKey::Open(RegHive::kLocalMachine, kServiceRegistryKey, RegAccess::kSetValue);
  ASSERT_TRUE(key);
  // The registry says 1 while the settings file does not exist, so the 0 read next cannot come
  // from the registry.
  ASSERT_TRUE(key->SetDword(kUserExpValue, 1));
  EXPECT_EQ(ReadUserExp(), 0u);
  ASSERT_TRUE(WriteUserExp(0));
  // The 0 just written went to the file only.
  EXPECT_EQ(key->Query(kUserExpValue)->dword, 1u);
  // TearDown clears only VANTRA_STATE_DIR, so this variable is removed here.
  unsetenv("VANTRA_REGISTRY_ROOT");
}

}  // namespace
}  // namespace vantra::settings
