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
  void TearDown() override {
    finish(true);
  }
  std::vector<nlohmann::json> Events() const {
    std::vector<nlohmann::json> events;
    std::ifstream in(folder_ / "orbex_events.jsonl");
    for (std::string line; std::getline(in, line);) events.push_back(nlohmann::json::parse(line));
    return events;
  }

  TempDir tmp_;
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
  Put(blocked.cache_folder, (folder_.u16string() + u"_file/sub"));
  EXPECT_EQ(initialize2(0, &blocked), -2);
  fs::remove(folder_.string() + "_file");
  const mode_t old = ::umask(0);
  EXPECT_EQ(initialize2(0, &record_), 0);
  ::umask(old);
  EXPECT_TRUE(fs::is_directory(folder_));
  EXPECT_EQ(fs::status(folder_ / "orbex_events.jsonl").permissions(), fs::perms(0640)) << "whatever the umask";
}

TEST_F(Orbex, ARelativeFolderLiesInTheProcessRecordFolder) {
  // An installed system whose log folder this process may write, as the service does.
  ScopedEnv machine("VANTRA_TEST_SYSTEM_ROOT", tmp_.path().string());
  fs::create_directories(tmp_.path() / "var/log/vantra");
  StatisticsInitRecord relative = record_;
  std::fill(std::begin(relative.cache_folder), std::end(relative.cache_folder), 0);
  Put(relative.cache_folder, u"logs");
  EXPECT_EQ(initialize2(0, &relative), 0);
  EXPECT_TRUE(fs::exists(tmp_.path() / "var/log/vantra/logs/orbex_events.jsonl"));
}

TEST_F(Orbex, EventsAreAcceptedOnlyBetweenInitialisationAndFinish) {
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
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["category"], "Device");
  EXPECT_EQ(events[0]["action"], "UseTime");
  EXPECT_EQ(events[0]["values"]["AppVersion"], "1.0.2.3");
  EXPECT_EQ(events[0]["values"]["StartTime"], "");
  EXPECT_EQ(events[0]["values"]["StopTime"], "2024-03-01 08:05:09");
}

}  // namespace
