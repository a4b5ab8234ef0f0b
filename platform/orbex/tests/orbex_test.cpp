// The local usage-statistics library: what initialize2 refuses, and events as JSON lines.
#include "orbex/orbex.h"
#include "platform/testing/scoped_env.h"

#include "platform/testing/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Copies at most N - 1 characters and writes no terminator, so the field must already be zero
// behind the text. A shorter text put over a longer one keeps the old tail.
template <size_t N>
void Put(char16_t (&field)[N], std::u16string_view text) {
  text.copy(field, N - 1);
}

class Orbex : public ::testing::Test {
 protected:
  void SetUp() override {
    Put(record_.app_token, u"KQZT4RW07729");
    Put(record_.cache_folder, folder_.u16string());
  }
  // The library's open file is global to the process, so it is closed before the next test and
  // before the temporary folder goes. finish returns 0 when nothing is open, so tests may have
  // called it already.
  void TearDown() override {
    finish(true);
  }
  // Reads only the current file, not the older one. A line that is not complete JSON makes parse
  // throw and fails the test.
  std::vector<nlohmann::json> Events() const {
    std::vector<nlohmann::json> events;
    std::ifstream in(folder_ / "orbex_events.jsonl");
    for (std::string line; std::getline(in, line);) events.push_back(nlohmann::json::parse(line));
    return events;
  }

  TempDir tmp_;
  // Built from tmp_, which must therefore be declared first. The folder is not made here;
  // initialize2 has to create it.
  const fs::path folder_ = tmp_.path() / "cache";
  StatisticsInitRecord record_{};
};

TEST_F(Orbex, InitialisationRefusesAMissingTokenOrAnUnusableFolder) {
  EXPECT_EQ(initialize2(0, nullptr), -3);
  StatisticsInitRecord no_token = record_;
  no_token.app_token[0] = 0;
  EXPECT_EQ(initialize2(0, &no_token), -1);
  fs::create_directories(folder_.parent_path());
  std::ofstream(folder_.string() + "_file") << "x";  // a file where the folder should be
  StatisticsInitRecord blocked = record_;
  // A folder cannot be made below a regular file, so creating it fails and the event file cannot
  // be opened. The new text begins with the old path and is longer, so nothing of the old one is
  // left.
  Put(blocked.cache_folder, (folder_.u16string() + u"_file/sub"));
  EXPECT_EQ(initialize2(0, &blocked), -2);
  fs::remove(folder_.string() + "_file");
  // With no bits masked off, the exact 0640 below has to come from the library. The umask belongs
  // to the whole process, so it is put back at once; EXPECT lets that line run even after a
  // failure.
  const mode_t old = ::umask(0);
  EXPECT_EQ(initialize2(0, &record_), 0);
  ::umask(old);
  EXPECT_TRUE(fs::is_directory(folder_));
  EXPECT_EQ(fs::status(folder_ / "orbex_events.jsonl").permissions(), fs::perms(0640)) << "whatever the umask";
}

TEST_F(Orbex, ARelativeFolderLiesInTheProcessRecordFolder) {
  // An installed system whose log folder this process may write, as the service does.
  ScopedEnv machine("VANTRA_TEST_SYSTEM_ROOT", tmp_.path().string());
  // The log folder is chosen only when it exists, so it must be there before initialize2 is
  // called.
  fs::create_directories(tmp_.path() / "var/log/vantra");
  StatisticsInitRecord relative = record_;
  // Without this, "logs" would be followed by the rest of the absolute path that SetUp put there.
  std::fill(std::begin(relative.cache_folder), std::end(relative.cache_folder), 0);
  Put(relative.cache_folder, u"logs");
  EXPECT_EQ(initialize2(0, &relative), 0);
  EXPECT_TRUE(fs::exists(tmp_.path() / "var/log/vantra/logs/orbex_events.jsonl"));
}

TEST_F(Orbex, EventsAreAcceptedOnlyBetweenInitialisationAndFinish) {
  // An empty value is valid and is kept as "", unlike the null value refused below.
  const StatisticsEventPair pairs[] = {{u"AppVersion", u"1.0.2.3"}, {u"StartTime", u""}, {u"StopTime", u"2024-03-01 08:05:09"}};
  EXPECT_EQ(trackEvent2(u"Device", u"UseTime", nullptr, 1, 3, pairs), -1);
  ASSERT_EQ(initialize2(0, &record_), 0);
  EXPECT_EQ(trackEvent2(u"Device", u"UseTime", nullptr, 1, 3, pairs), 0);
  EXPECT_EQ(trackEvent2(u"Device", u"UseTime", nullptr, 1, 2, nullptr), -3);
  const StatisticsEventPair broken[] = {{u"Key", nullptr}};
  EXPECT_EQ(trackEvent2(u"Device", u"UseTime", nullptr, 1, 1, broken), -3);
  EXPECT_EQ(finish(true), 0);
  EXPECT_EQ(trackEvent2(u"Device", u"UseTime", nullptr, 1, 3, pairs), -1);

  const auto events = Events();
  // Five calls were made and four refused; the refused ones must leave no line behind.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["category"], "Device");
  EXPECT_EQ(events[0]["action"], "UseTime");
  EXPECT_EQ(events[0]["values"]["AppVersion"], "1.0.2.3");
  EXPECT_EQ(events[0]["values"]["StartTime"], "");
  EXPECT_EQ(events[0]["values"]["StopTime"], "2024-03-01 08:05:09");
}

TEST_F(Orbex, TheEventsKeptStayWithinTwoFilesOfAMebibyteAndTheOldestGo) {
  ASSERT_EQ(initialize2(0, &record_), 0);
  const std::u16string big(50000, u'x');
  for (int i = 0; i < 50; ++i) {
    // Names run A to Z, then A2 to X2: i = 49 gives 'A' + 23 with "2". number must outlive the
    // call because the pair holds only a pointer into it.
    const std::u16string number = std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) + (i < 26 ? u"" : u"2");
    const StatisticsEventPair pairs[] = {{u"N", number.c_str()}, {u"Fill", big.c_str()}};
    ASSERT_EQ(trackEvent2(u"Device", u"UseTime", nullptr, 1, 2, pairs), 0) << i;
  }
  EXPECT_EQ(finish(true), 0);
  // A line is a little over 50,000 bytes, so 20 fit in 1,048,576 and the 21st starts a new file.
  // Files change at events 20 and 40, leaving 40 to 49 here and 20 to 39 in the older file; the
  // second change replaced the one with "A".
  const uintmax_t newer = fs::file_size(folder_ / "orbex_events.jsonl");
  const uintmax_t older = fs::file_size(folder_ / "orbex_events.1.jsonl");
  EXPECT_LE(newer, 1u << 20);
  EXPECT_LE(older, 1u << 20);
  // 50 events of about 50 kB: the first files' events are gone, the newest is kept whole.
  const auto events = Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["values"]["N"], "X2");
  std::ifstream in(folder_ / "orbex_events.1.jsonl");
  std::string first;
  ASSERT_TRUE(std::getline(in, first));
  EXPECT_NE(nlohmann::json::parse(first)["values"]["N"], "A") << "the oldest events went";
}

}  // namespace
