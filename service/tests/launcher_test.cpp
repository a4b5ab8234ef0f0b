// The launcher's refusals: no session, and a session of root (a desktop program never runs
// as root).
#include "Launcher.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/testing/temp_dir.h"

namespace {

TEST(Launcher, StartsNothingWithoutASessionOrForRoot) {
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

}  // namespace
