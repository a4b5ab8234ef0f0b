#include "VisionLog.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/temp_dir.h"

namespace fs = std::filesystem;
using qvlite::Logger;

namespace {

std::vector<std::string> readLines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Log files go into a temporary folder that lives as long as the test program.
fs::path freshFolder(const std::string& name) {
  static const TempDir temp;
  const fs::path dir = temp.path() / name;
  fs::create_directories(dir);
  return dir;
}

const std::regex kTimePrefix(R"(^\[\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\])");

}  // namespace

// The log is process-wide and its first file stays for the life of the process, so the
// whole lifecycle runs in one test.
TEST(VisionLog, LifecycleFirstFileWinsAndLineFormat) {
  // Before any file: file-only lines vanish, console lines still print; both return -1.
  testing::internal::CaptureStdout();
  EXPECT_EQ(-1, Logger::log(false, true, "%s", "dropped"));
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  testing::internal::CaptureStdout();
  EXPECT_EQ(-1, Logger::log(true, true, "%s", "to console"));
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::regex_search(console, std::regex(R"(^\[[^\]]+\] to console\n$)"))) << console;

  // A file that cannot be opened leaves the log closed, and a later file still opens.
  EXPECT_EQ(-1, Logger::init("/nonexistent-folder/for/sure/vision.log"));
  EXPECT_EQ(-1, Logger::log(false, true, "%s", "nowhere"));

  const fs::path dir = freshFolder("lifecycle");
  const std::string first = (dir / "first.log").string();
  const std::string second = (dir / "second.log").string();
  EXPECT_EQ(0, Logger::init(first));
  EXPECT_EQ(0, Logger::init(first));   // the same name keeps the one stream
  EXPECT_EQ(-1, Logger::init(second));  // another name: the first file stays

  const std::string long_text(5000, 'x');
  EXPECT_EQ(0, Logger::log(false, true, "init tracker spawn"));
  EXPECT_EQ(0, Logger::log(false, true, "%s", long_text.c_str()));
  EXPECT_EQ(0, Logger::log(false, true, "%s", "%s%n caller text stays literal"));
  EXPECT_EQ(0, Logger::logWithTag(false, false, "tag", "%d-%d", 4, 2));
  EXPECT_EQ(0, Logger::log(false, true, "%s\n", "report"));

  EXPECT_FALSE(fs::exists(second));
  const auto lines = readLines(first);
  ASSERT_EQ(7u, lines.size());
  EXPECT_TRUE(std::regex_search(lines[0], std::regex(R"(^\[[^\]]+\]Logger init success! logfilename=")" +
                                                     std::regex_replace(first, std::regex(R"([.^$|()\[\]{}*+?\\])"),
                                                                        R"(\$&)") +
                                                     "\"$")))
      << lines[0];
  EXPECT_TRUE(std::regex_search(lines[1], kTimePrefix));
  EXPECT_EQ(" init tracker spawn", lines[1].substr(21));
  EXPECT_EQ(" " + long_text, lines[2].substr(21));
  EXPECT_EQ(" %s%n caller text stays literal", lines[3].substr(21));
  EXPECT_EQ("tag 4-2", lines[4]);
  EXPECT_EQ(" report", lines[5].substr(21));
  EXPECT_EQ("", lines[6]);  // a text ending in a line break leaves an empty line
}

TEST(VisionLog, TimeStringIsBracketedLocalTime) {
  const std::string t = qvlite::getTimeString();
  EXPECT_EQ(21u, t.size());
  EXPECT_TRUE(std::regex_match(t, std::regex(R"(\[\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\])"))) << t;
}
