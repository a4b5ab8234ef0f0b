/*
 * Runs small scripts through RunHidden and checks what it captures, how it reports the end of the
 * tool and when it does not start one. Shell supplies /bin/sh and default limits of five seconds
 * and 10000 bytes; some tests lower them to force a timeout or a cut.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include "platform/os/os.h"

namespace vantra::os {
namespace {

CapturedRun Shell(const std::string& script, int timeout_ms = 5000, size_t max_bytes = 10000) {
  return RunHidden({"/bin/sh", "-c", script}, timeout_ms, max_bytes);
}

TEST(RunHidden, CapturesStdoutAndStderrUntilTheEnd) {
  CapturedRun run = Shell("printf 'out '; printf 'err ' >&2; printf 'late'; exit 3");
  ASSERT_TRUE(run.started);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.output, "out err late");
  EXPECT_EQ(run.exit_status, 3);
}

TEST(RunHidden, OutputInSeveralPiecesIsReadWhole) {
  // The second piece comes after the first read has returned.
  CapturedRun run = Shell("printf first; sleep 0.1; printf second");
  EXPECT_EQ(run.output, "firstsecond");
  EXPECT_FALSE(run.timed_out);
}

TEST(RunHidden, ToolThatPrintsNothingEnds) {
  CapturedRun run = Shell("exit 0");
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.output, "");
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 0);
}

TEST(RunHidden, ToolThatNeverExitsIsKilledWithWhatItStarted) {
  // The tool starts a grandchild that holds the pipe too; both must go at the deadline.
  CapturedRun run = Shell("printf partial; sleep 60 & sleep 60", 1500);
  ASSERT_TRUE(run.started);
  EXPECT_TRUE(run.timed_out);
  EXPECT_EQ(run.output, "partial");
  // A killed tool is reported the way a shell does it, as 128 plus the signal number: 128 + 9 =
  // 137.
  EXPECT_EQ(run.exit_status, 128 + SIGKILL);
}

TEST(RunHidden, LongOutputIsCutAtMaxBytes) {
  // The doubled backslash leaves \0 for tr, which turns the zero bytes into x. Of the 100000 bytes
  // offered, the first 1000 are kept.
  CapturedRun run = Shell("head -c 100000 /dev/zero | tr '\\0' x", 5000, 1000);
  EXPECT_TRUE(run.truncated);
  EXPECT_EQ(run.output, std::string(1000, 'x'));
}

TEST(RunHidden, RefusesRelativeOrMissingPrograms) {
  EXPECT_FALSE(RunHidden({"sh", "-c", "true"}, 1000, 100).started);
  EXPECT_FALSE(RunHidden({}, 1000, 100).started);
  EXPECT_FALSE(RunHidden({"/nonexistent/tool"}, 1000, 100).started);
}

}  // namespace
}  // namespace vantra::os
