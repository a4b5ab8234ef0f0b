// What the service hands the usage-statistics library, through fakes of its three calls and
// once through the library itself.
#include "OrbexManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"

namespace {

// What the fakes were last given, and the result they hand back. The library's calls are plain
// function pointers that cannot capture a fixture, so this is shared through a global.
struct Seen {
  StatisticsInitRecord record{};
  std::u16string category, action;
  std::map<std::u16string, std::u16string> values;
  // -1 tells "no event tracked" from an event with zero pairs.
  int count = -1;
  int result = 0;
};
Seen g_seen;

int FakeInitialize(int, const StatisticsInitRecord* record) {
  // Copied by value, so a test can still read the record after Init has returned.
  g_seen.record = *record;
  return g_seen.result;
}
int FakeTrack(const char16_t* category, const char16_t* action, const void*, int, int count,
              const StatisticsEventPair* pairs) {
  g_seen.category = category;
  g_seen.action = action;
  g_seen.count = count;
  // Entries add up over several events in one test: a later event overwrites equal keys but
  // removes none.
  for (int i = 0; i < count; ++i) g_seen.values[pairs[i].key] = pairs[i].value;
  return g_seen.result;
}
int FakeFinish(bool) { return 0; }

// std::tm counts years from 1900 and months from 0, so 2024 and 3 become 124 and 2.
std::tm At(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

class OrbexManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { g_seen = Seen{}; }
  OrbexManager Manager() {
    OrbexManager::Options options;
    options.app_token = "KQZT4RW07729";
    options.device_id = [] { return std::string("4C4C4544"); };
    // Reads now_ at each call, so a test moves the manager's clock by assigning now_; the fixture
    // must outlive the manager.
    options.local_time = [this] { return now_; };
    options.library = {&FakeInitialize, &FakeTrack, &FakeFinish};
    return OrbexManager(options);
  }
  std::tm now_ = At(2024, 3, 1, 8, 5, 9);
};

TEST_F(OrbexManagerTest, InitialisationRecordHoldsTheFixedValues) {
  OrbexManager manager = Manager();
  // The fake's result has to come back unchanged, whether zero, negative or positive, and repeated
  // calls on one manager must still reach the library.
  for (int result : {0, -1, -2, 7}) {
    g_seen.result = result;
    EXPECT_EQ(manager.Init(), result);
  }
  const StatisticsInitRecord& r = g_seen.record;
  EXPECT_EQ(std::u16string(r.app_token), u"KQZT4RW07729");
  EXPECT_EQ(std::u16string(r.app_version), u"1.0.0.1");
  EXPECT_EQ(r.flags, 1u);
  EXPECT_EQ(std::u16string(r.cache_folder), u"logs");
  EXPECT_EQ(std::u16string(r.mode), u"PRELOAD");
  EXPECT_EQ(r.extra[0], 0);
  EXPECT_EQ(r.reserved, 0u);
  EXPECT_EQ(r.options, 1u);
  EXPECT_EQ(r.app_token[12], 0);  // unused characters stay zero
}

TEST_F(OrbexManagerTest, UseTimeCarriesVersionIdentifierAndBothTimes) {
  OrbexManager manager = Manager();
  EXPECT_EQ(manager.SendUseTime(), 0);  // before any use: empty start time
  EXPECT_EQ(g_seen.values[u"StartTime"], u"");

  // The clock moves on between MarkStart and SendUseTime, so swapped or shared times would show;
  // the single-digit stop time also checks the zero padding.
  now_ = At(2024, 2, 29, 23, 59, 58);
  manager.MarkStart();
  now_ = At(2024, 3, 1, 8, 5, 9);
  g_seen.result = -5;  // a refused event is only logged
  EXPECT_EQ(manager.SendUseTime(), -5);
  EXPECT_EQ(g_seen.category, u"Device");
  EXPECT_EQ(g_seen.action, u"UseTime");
  EXPECT_EQ(g_seen.count, 4);
  // Not the version in the initialisation record, which is 1.0.0.1.
  EXPECT_EQ(g_seen.values[u"AppVersion"], u"1.0.2.3");
  EXPECT_EQ(g_seen.values[u"UserId"], u"4C4C4544");
  EXPECT_EQ(g_seen.values[u"StartTime"], u"2024-02-29 23:59:58");
  EXPECT_EQ(g_seen.values[u"StopTime"], u"2024-03-01 08:05:09");
}

TEST(FormValue, DecodesPlusAndPercentAndLeavesTimeTextsAsTheyAre) {
  // Digits are not checked for being hexadecimal: 'z' counts 35, so "%zz" gives 595 % 256 = 83,
  // which is 'S'. A '%' with fewer than two characters after it stays.
  const std::pair<std::string, std::string> cases[] = {
      {"2024-03-01 08:05:09", "2024-03-01 08:05:09"},
      {"a+b", "a b"},
      {"%41%62", "Ab"},
      {"%4a", "J"},   // letters count from 10 in either case
      {"%zz", std::string(1, static_cast<char>((16 * 35 + 35) % 256))},
      {"50%", "50%"},  // nothing to decode after it
      {"5%4", "5%4"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(DecodeFormValue(in), out) << in;
}

TEST(OrbexLibrary, TheRealLibraryRecordsTheEventBesideTheExecutable) {
  // A development run on a machine with nothing installed.
  TempDir machine;
  ScopedEnv root("VANTRA_TEST_SYSTEM_ROOT", machine.path().string());
  const auto events = std::filesystem::path("logs") / "orbex_events.jsonl";
  // Only the first line is read below, so a file left by an earlier run would hide this run's
  // event.
  std::filesystem::remove(events);
  // No library or clock is set here, so the defaults are used.
  OrbexManager::Options options;
  options.app_token = "KQZT4RW07729";
  options.device_id = [] { return std::string("ID"); };
  OrbexManager manager(options);
  ASSERT_EQ(manager.Init(), 0);
  manager.MarkStart();
  ASSERT_EQ(manager.SendUseTime(), 0);
  manager.Finish();
  std::ifstream in(events);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_NE(line.find("\"UserId\":\"ID\""), std::string::npos) << line;
  std::filesystem::remove(events);
}

}  // namespace
