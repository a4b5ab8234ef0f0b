// Launching in a session (the process's own one, and as another user when run as root), the
// session source, and finding processes by their executable's exact name.
#include "session/session.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/os/os.h"
#include "platform/testing/poll_until.h"
#include "platform/testing/temp_dir.h"

namespace vantra::session {
namespace {

using namespace std::chrono_literals;

// The script renames its output into place, so a file seen is complete.
bool WaitForFile(const std::string& path) {
  return PollUntil([&] { return std::filesystem::exists(path); }, 10s, 2ms);
}

// A program that records its environment, working folder and open descriptors.
std::vector<std::string> Recorder(const std::string& out) {
  // The braces send the output of env, echo and ls through one redirection into out.tmp, and mv
  // runs only once the group has finished. sed puts a label before the count, so four descriptors
  // come out as the line "fds=4", which a test can search for as text.
  return {"/bin/sh", "-c",
          "{ env; echo cwd=$(pwd); ls /proc/self/fd | wc -l | sed 's/^/fds=/'; } > " + out + ".tmp; mv " + out +
              ".tmp " + out};
}

TEST(LaunchInSession, RunsTheProgramWithTheSessionEnvironmentOnly) {
  TempDir dir;
  ::setenv("VANTRA_SECRET_OF_THE_CALLER", "1", 1);
  // Describes the user this test already runs as, so the launch needs no root. The fields set
  // below replace the real ones, to give known texts to look for.
  std::optional<ActiveSession> own = OwnSession();
  ASSERT_TRUE(own.has_value());
  // Has to be a folder that exists: the cwd check below expects the program to start there, while
  // a missing home makes it start in "/".
  own->home = dir.path().string();
  own->display = ":42";
  own->bus_address = "unix:path=/nowhere/bus";
  const std::string out = dir.File("env.txt");
  pid_t pid = 0;
  // The result is a std::error_code, which is false on success, hence ASSERT_FALSE for a launch
  // that worked.
  ASSERT_FALSE(LaunchInSession(*own, "/bin/sh", Recorder(out), &pid));
  EXPECT_GT(pid, 0);
  ASSERT_TRUE(WaitForFile(out));
  const std::string text = TempDir::Read(out);
  // The line break at the end of the searched text closes the value: without it ":42" would also
  // match ":421".
  EXPECT_NE(text.find("DISPLAY=:42\n"), std::string::npos) << text;
  EXPECT_NE(text.find("DBUS_SESSION_BUS_ADDRESS=unix:path=/nowhere/bus\n"), std::string::npos);
  EXPECT_NE(text.find("HOME=" + dir.path().string() + "\n"), std::string::npos);
  EXPECT_NE(text.find("cwd=" + dir.path().string() + "\n"), std::string::npos);
  // The variable was set before the launch, so a child that inherited the caller's environment
  // would show it here.
  EXPECT_EQ(text.find("VANTRA_SECRET_OF_THE_CALLER"), std::string::npos) << "the caller's environment stays out";
  EXPECT_EQ(text.find("WAYLAND_DISPLAY"), std::string::npos) << "unknown values are left out";
  // stdin, stdout, stderr and the one ls itself opens.
  EXPECT_NE(text.find("fds=4\n"), std::string::npos) << text;
  ::unsetenv("VANTRA_SECRET_OF_THE_CALLER");
}

TEST(LaunchInSession, ReportsWhyTheProgramCouldNotRun) {
  TempDir dir;
  std::optional<ActiveSession> own = OwnSession();
  ASSERT_TRUE(own.has_value());
  // The file exists but has no execute bit, which stops even root from running it. That keeps this
  // case apart from the missing file.
  const std::string plain = dir.File("not_executable");
  TempDir::Write(plain, "data");
  ::chmod(plain.c_str(), 0644);
  struct Case {
    std::string path;
    std::errc error;
  } cases[] = {{dir.File("missing"), std::errc::no_such_file_or_directory},
               {"relative/program", std::errc::invalid_argument},
               {plain, std::errc::permission_denied}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Comparing error codes compares their category as well as their number, so the failure must
    // arrive in the generic category that make_error_code uses.
    EXPECT_EQ(LaunchInSession(*own, c.path, {c.path}), std::make_error_code(c.error));
  }
}

TEST(LaunchInSession, RunsAsTheSessionUserWithItsGroups) {
  if (geteuid() != 0) GTEST_SKIP() << "switching users needs root";
  // Opened to everyone on the next line, because the shell creates and renames its files there as
  // uid 65534.
  TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  ActiveSession nobody;
  nobody.uid = 65534;
  nobody.gid = 65534;
  nobody.user = "nobody";
  nobody.home = "/nonexistent";  // missing: the program starts in "/"
  const std::string out = dir.File("nobody.txt");
  ASSERT_FALSE(LaunchInSession(nobody, "/bin/sh",
                               {"/bin/sh", "-c", "{ id -u; id -g; id -G; pwd; } > " + out + ".tmp; mv " + out +
                                                     ".tmp " + out}));
  ASSERT_TRUE(WaitForFile(out));
  // The lines are the user, the group, the whole group list and the working folder. A single id on
  // the third line shows that root's supplementary groups were dropped.
  EXPECT_EQ(TempDir::Read(out), "65534\n65534\n65534\n/\n");
}

TEST(FindActiveSession, TakesTheInjectedSourceThenTheOwnSessionWhenAsked) {
  ActiveSession fake;
  fake.user = "someone";
  // The lambda holds its own copy of fake, so it does not depend on the local variable.
  SetSessionSourceForTesting([fake] { return fake; });
  ASSERT_TRUE(FindActiveSession().has_value());
  EXPECT_EQ(FindActiveSession()->user, "someone");
  // The source outlives this call, so it is taken out before the environment variable is tried,
  // and no later test sees it.
  SetSessionSourceForTesting(nullptr);
  ::setenv("VANTRA_TEST_SESSION", "self", 1);
  std::optional<ActiveSession> self = FindActiveSession();
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(self->uid, getuid());
  ::setenv("VANTRA_TEST_SESSION", "nobody", 1);
  // Kept here and checked after the variable is unset, as a failed ASSERT leaves the test at once.
  std::optional<ActiveSession> nobody = FindActiveSession();
  ::setenv("VANTRA_TEST_SESSION", "no-such-user-here", 1);
  // A name without an account gives no session; it does not fall back to the caller's own.
  EXPECT_FALSE(FindActiveSession().has_value());
  ::unsetenv("VANTRA_TEST_SESSION");
  ASSERT_TRUE(nobody.has_value());
  EXPECT_EQ(nobody->uid, 65534u);
  EXPECT_EQ(nobody->user, "nobody");
}

TEST(IsUserInGroup, PrimaryAndSupplementaryGroupsCountOthersDoNot) {
  std::optional<ActiveSession> own = OwnSession();
  ASSERT_TRUE(own.has_value());
  // IsUserInGroup takes a group's name, so the numeric gid is first looked up in the group
  // database.
  const group* primary = getgrgid(own->gid);
  ASSERT_NE(primary, nullptr);
  EXPECT_TRUE(IsUserInGroup(*own, primary->gr_name));
  EXPECT_FALSE(IsUserInGroup(*own, "no-such-group-vantra-test"));
  ActiveSession nobody = *own;
  nobody.user = "nobody";
  nobody.uid = 65534;
  nobody.gid = 65534;
  EXPECT_FALSE(IsUserInGroup(nobody, "root"));
  nobody.user.clear();  // an unknown user belongs to nothing
  EXPECT_FALSE(IsUserInGroup(nobody, primary->gr_name));
}

TEST(FindProcessByExecutableName, ComparesTheWholeFileNameExactly) {
  const std::string self = std::filesystem::path(os::ExecutablePath()).filename().string();
  ASSERT_GT(self.size(), 15u) << "the name must be longer than what /proc/<pid>/comm keeps";
  EXPECT_NE(FindProcessByExecutableName(self), 0);
  std::string upper = self;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  EXPECT_EQ(FindProcessByExecutableName(upper), 0) << "letter case counts";
  // The first 15 characters are just what /proc/<pid>/comm would show, so a search that trusted
  // comm would wrongly find this process.
  EXPECT_EQ(FindProcessByExecutableName(self.substr(0, 15)), 0) << "a cut name is another name";
  EXPECT_EQ(FindProcessByExecutableName(""), 0);
  EXPECT_NE(FindProcessByExecutableName(self, getuid()), 0);
  EXPECT_EQ(FindProcessByExecutableName(self, getuid() + 1), 0) << "another user's process does not count";
}

TEST(FindProcessByExecutableName, TestRootLimitsItToProgramsUnderThatFolder) {
  const std::filesystem::path exe = os::ExecutablePath();
  const std::string self = exe.filename().string();
  TempDir elsewhere;
  // The folder as given may name the program's folder through a link.
  const std::string link = elsewhere.File("bin");
  // The link lies inside elsewhere, yet elsewhere itself must not match below: the program's real
  // path is not under it.
  std::filesystem::create_directory_symlink(exe.parent_path(), link);
  const std::string parent = exe.parent_path().string();
  // The last root is the parent folder less its final character, such as "/a/bi" for "/a/bin". It
  // is a prefix of the program's path as text but no folder above it, so a plain prefix comparison
  // would fail this case.
  const struct {
    std::string root;
    bool found;
  } cases[] = {{parent, true}, {parent + "/", true}, {link, true}, {elsewhere.path().string(), false},
               {parent.substr(0, parent.size() - 1), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    ::setenv("VANTRA_TEST_PROCESS_ROOT", c.root.c_str(), 1);
    EXPECT_EQ(FindProcessByExecutableName(self) != 0, c.found);
  }
  ::unsetenv("VANTRA_TEST_PROCESS_ROOT");
}

}  // namespace
}  // namespace vantra::session
