#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/app_dir.h"
#include "platform/testing/poll_until.h"
#include "platform/testing/temp_dir.h"

extern char** environ;

namespace {

const std::string kProbe = GetAppDirectory() + "desktop_app_probe";

// Starts the probe with extra environment entries; the process id.
pid_t StartProbe(const TempDir& dir, const std::string& mode, const std::map<std::string, std::string>& extra = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back("VANTRA_PROBE_DIR=" + dir.path().string());
  env.push_back("VANTRA_PROBE_MODE=" + mode);
  for (const auto& [key, value] : extra) env.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(kProbe.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, kProbe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return pid;
}

// Exit code of the process, or -1 when it did not end in time (it is killed then).
int WaitExit(pid_t pid, int timeout_s = 30) {
  int status = 0;
  if (!PollUntil([&] { return ::waitpid(pid, &status, WNOHANG) != 0; }, std::chrono::seconds(timeout_s),
                 std::chrono::milliseconds(5))) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> Events(const TempDir& dir) {
  std::vector<std::string> lines;
  std::istringstream in(TempDir::Read(dir.File("events.txt")));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Waits (bounded) until the events hold the line count times.
bool WaitForCount(const TempDir& dir, const std::string& event, long count, int timeout_s = 30) {
  return PollUntil(
      [&] {
        const std::vector<std::string> events = Events(dir);
        return std::count(events.begin(), events.end(), event) >= count;
      },
      std::chrono::seconds(timeout_s), std::chrono::milliseconds(5));
}

bool WaitForEvent(const TempDir& dir, const std::string& event) { return WaitForCount(dir, event, 1); }

std::string RunLog(const TempDir& dir) {
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "logs")) {
    text += TempDir::Read(entry.path().string());
  }
  return text;
}

TEST(AppProcessTest, ASecondStartWakesTheFirstAndEndsWithZero) {
  TempDir dir;
  const pid_t first = StartProbe(dir, "wait");
  ASSERT_GT(first, 0);
  ASSERT_TRUE(WaitForEvent(dir, "ready"));
  const pid_t second = StartProbe(dir, "wait");
  EXPECT_EQ(WaitExit(second), 0);
  // The first gets the wake-up, starts its preview (and the probe then quits).
  EXPECT_EQ(WaitExit(first), 0);
  // Only the first made a frame; each process noted its end.
  std::vector<std::string> events = Events(dir);
  EXPECT_EQ(std::count(events.begin(), events.end(), "exit"), 2);
  events.erase(std::remove(events.begin(), events.end(), "exit"), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{"ready", "start", "page destroyed"}));
  EXPECT_NE(RunLog(dir).find("handle start preview message"), std::string::npos);
}

TEST(AppProcessTest, AnAcceptedRestartStartsExactlyOneNewCopyAfterTheOldLoopEnded) {
  TempDir dir;
  const pid_t old_copy = StartProbe(dir, "dpi");
  ASSERT_GT(old_copy, 0);
  EXPECT_EQ(WaitExit(old_copy), 0);
  // The new copy is not our child: wait for its notes ("restarted", then its page going).
  ASSERT_TRUE(WaitForCount(dir, "page destroyed", 2)) << TempDir::Read(dir.File("events.txt"));
  const std::vector<std::string> events = Events(dir);
  // The old copy's loop and page end before the new copy starts, and the new copy is a first
  // instance (a second one would note nothing).
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0], "accepted");
  EXPECT_EQ(events[1], "page destroyed");
  EXPECT_EQ(std::count(events.begin(), events.end(), "restarted"), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "exit"), 1);
  EXPECT_EQ(events.size(), 5u) << TempDir::Read(dir.File("events.txt"));
}

TEST(AppProcessTest, APlantedLibraryEndsTheProgramEvenWhenTheNoticeIsClosed) {
  TempDir planted;
  // A working copy of the program's own toolkit, found first through the search path.
  const std::string toolkit = planted.File("libduilib.so");
  std::filesystem::copy_file(GetAppDirectory() + "libduilib.so", toolkit);
  const std::string hook = planted.File("hook.so");
  std::filesystem::copy_file(PLANTED_PROBE_PATH, hook);
  const struct {
    const char* variable;
    std::string value;
    std::string logged;
  } cases[] = {
      {"LD_LIBRARY_PATH", planted.path().string(), toolkit},
      {"LD_PRELOAD", hook, hook},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const pid_t pid = StartProbe(dir, "guard", {{c.variable, c.value}});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitExit(pid), 0) << c.variable;
    EXPECT_EQ(Events(dir), (std::vector<std::string>{"notice closed", "service stopped", "exit"})) << c.variable;
    const std::string log = RunLog(dir);
    EXPECT_NE(log.find(c.logged + " is not safe."), std::string::npos) << c.variable << "\n" << log;
  }
}

}  // namespace
