// The launcher's refusals: no session, a session of root (a desktop program never runs as
// root) and a session of a user outside the members' group; under systemd, the unit it asks
// for.
#include "Launcher.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <stdlib.h>

#include <filesystem>
#include <future>

#include "common/logger.h"
#include "platform/testing/mock_systemd.h"
#include "platform/testing/poll_until.h"
#include "platform/testing/temp_dir.h"

namespace {

TEST(Launcher, StartsNothingWithoutASessionOrForRoot) {
  unsetenv("INVOCATION_ID");  // not under systemd
  TempDir dir;
  const std::string marker = dir.File("started");
  const std::string script = dir.File("program");
  TempDir::Write(script, "#!/bin/sh\ntouch " + marker + "\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  struct Case {
    const char* what;
    std::optional<vantra::session::ActiveSession> session;
  } cases[] = {{"no session", std::nullopt}, {"root's session", vantra::session::ActiveSession{}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vantra::session::SetSessionSourceForTesting([&c] { return c.session; });
    EXPECT_FALSE(CreateProcessAsActiveUser(script));
  }
  vantra::session::SetSessionSourceForTesting(nullptr);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// A member starts (the fixture's own user, in its own primary group); outsiders at the
// console get nothing, and a run of refusals of one user is logged once.
TEST(Launcher, StartsTheDesktopOnlyForMembersOfTheGroup) {
  unsetenv("INVOCATION_ID");  // not under systemd
  TempDir dir;
  LoggerOptions options = LoggerOptions::Service();
  options.folder = dir.path().string() + "/";
  ASSERT_TRUE(Logger::Configure(options));
  const std::string marker = dir.File("started");
  const std::string script = dir.File("program");
  TempDir::Write(script, "#!/bin/sh\necho x >> " + marker + "\n");
  std::filesystem::permissions(script, std::filesystem::perms::all);
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  std::optional<vantra::session::ActiveSession> session = vantra::session::OwnSession();
  ASSERT_TRUE(session.has_value());
  if (session->uid == 0) {  // root's own session never gets one: take nobody's
    session->uid = 65534;
    session->gid = 65534;
    session->user = "nobody";
    session->home = "/";
  }
  const group* primary = getgrgid(session->gid);
  ASSERT_NE(primary, nullptr);
  vantra::session::SetSessionSourceForTesting([&] { return session; });

  setenv("VANTRA_TEST_MEMBER_GROUP", "no-such-group-vantra-test", 1);
  EXPECT_FALSE(CreateProcessAsActiveUser(script));
  EXPECT_FALSE(CreateProcessAsActiveUser(script));
  EXPECT_FALSE(std::filesystem::exists(marker));

  setenv("VANTRA_TEST_MEMBER_GROUP", primary->gr_name, 1);
  EXPECT_TRUE(CreateProcessAsActiveUser(script));
  EXPECT_TRUE(PollUntil([&] { return std::filesystem::exists(marker); }, std::chrono::seconds(10)));

  unsetenv("VANTRA_TEST_MEMBER_GROUP");  // group vantra itself
  const bool in_vantra = vantra::session::IsUserInGroup(*session, "vantra");
  if (!in_vantra) {
    EXPECT_FALSE(CreateProcessAsActiveUser(script));
  }
  vantra::session::SetSessionSourceForTesting(nullptr);

  std::string log;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (entry.path().extension() == ".log") log += TempDir::Read(entry.path().string());
  }
  size_t refusals = 0;
  for (size_t at = log.find("is not in group"); at != std::string::npos; at = log.find("is not in group", at + 1)) {
    ++refusals;
  }
  EXPECT_EQ(refusals, in_vantra ? 1u : 2u) << "once for the unknown group, once again after a start:\n" << log;
  EXPECT_EQ(TempDir::Read(marker), "x\n");
}

// Under systemd the launcher's thread asks systemd's manager for the member's own unit, and
// asks nothing for a user outside the group.
TEST(Launcher, UnderSystemdAsksForTheMembersOwnUnit) {
  TempDir dir;
  MockSystemd systemd;
  ASSERT_TRUE(systemd.Start(dir.File("calls.log")));
  std::optional<vantra::session::ActiveSession> session = vantra::session::OwnSession();
  ASSERT_TRUE(session.has_value());
  if (session->uid == 0) {
    session->uid = 65534;
    session->gid = 65534;
    session->user = "nobody";
  }
  const group* primary = getgrgid(session->gid);
  ASSERT_NE(primary, nullptr);
  vantra::session::SetSessionSourceForTesting([&] { return session; });
  setenv("INVOCATION_ID", "0123456789abcdef0123456789abcdef", 1);
  auto launch = [] {
    std::promise<bool> result;
    LaunchApp([&result](bool started) { result.set_value(started); });
    std::future<bool> answer = result.get_future();
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(2 * kLaunchTimeoutMs)), std::future_status::ready);
    return answer.get();
  };

  setenv("VANTRA_TEST_MEMBER_GROUP", "no-such-group-vantra-test", 1);
  EXPECT_FALSE(launch());
  EXPECT_EQ(TempDir::Read(dir.File("calls.log")).find("StartTransientUnit"), std::string::npos);

  setenv("VANTRA_TEST_MEMBER_GROUP", primary->gr_name, 1);
  EXPECT_TRUE(launch());
  const std::string call = TempDir::Read(dir.File("calls.log"));
  EXPECT_NE(call.find("StartTransientUnit \"" + DesktopUnitName(session->uid) + "\""), std::string::npos) << call;
  EXPECT_NE(call.find("dbus.String('User'), dbus.String('" + std::to_string(session->uid) + "'"), std::string::npos);

  StopLauncher();
  unsetenv("INVOCATION_ID");
  unsetenv("VANTRA_TEST_MEMBER_GROUP");
  vantra::session::SetSessionSourceForTesting(nullptr);
}

}  // namespace
