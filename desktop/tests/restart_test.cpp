/*
 * Runs StartNewCopy on a real shell script that writes down its own argument count and open
 * descriptors, then on two paths that must give -1.
 */
#include "Restart.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/testing/temp_dir.h"

namespace {

TEST(RestartTest, NewCopyGetsNoArgumentsAndNoInheritedDescriptors) {
  TempDir dir;
  const std::string script = dir.File("copy.sh");
  const std::string out = dir.File("out.txt");
  TempDir::Write(script, "#!/bin/sh\necho \"args=$#\" > '" + out + "'\nls /proc/$$/fd >> '" + out + "'\n");
  ::chmod(script.c_str(), 0755);
  // A descriptor the old copy left inheritable must not reach the new one.
  int leaked[2];
  // Plain pipe() sets no close-on-exec flag, so both ends would pass through an exec unless
  // StartNewCopy prevents it.
  ASSERT_EQ(::pipe(leaked), 0);

  const pid_t pid = StartNewCopy(script);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(leaked[0]);
  ::close(leaked[1]);

  const std::string text = TempDir::Read(out);
  EXPECT_EQ(text.rfind("args=0\n", 0), 0u) << text;
  // ls prints one name per line, so the line breaks around the number keep descriptor 5 from
  // matching inside 15.
  EXPECT_EQ(text.find("\n" + std::to_string(leaked[0]) + "\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("\n" + std::to_string(leaked[1]) + "\n"), std::string::npos) << text;
}

TEST(RestartTest, RelativeOrMissingExecutableIsNotStarted) {
  EXPECT_EQ(StartNewCopy("relative/prog"), -1);
  EXPECT_EQ(StartNewCopy("/nonexistent/vantra-prog"), -1);
}

}  // namespace
