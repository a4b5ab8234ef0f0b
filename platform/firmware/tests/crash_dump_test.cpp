// Crashing child processes: the filter runs on the crashing thread, the dump is written, and
// the process still ends by its signal.
#include "firmware/crash_dump.h"
#include "platform/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A fixed global buffer, because the filter runs in a signal handler and must not build a path
// there. The child inherits the contents through fork.
char g_dump_path[4096];
long g_filter_result = 1;

long WriteDumpFilter(const firmware::ExceptionPointers* exception) {
  // O_TRUNC empties an earlier dump, so a shorter new one leaves no old text behind it.
  const int fd = ::open(g_dump_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    firmware::WriteDump(fd, exception);
    ::close(fd);
  }
  return g_filter_result;
}

// Runs crash() in a child with the filter installed; returns the child's wait status.
int RunCrashingChild(const std::function<void()>& crash) {
  const pid_t child = ::fork();
  if (child == 0) {
    // Keeps the deliberate crashes from leaving core files.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    // Installed in the child only. The test process keeps no filter, which
    // SetReturnsThePreviousFilter relies on. Should crash() return, the child exits with 0 and the
    // WIFSIGNALED checks fail.
    firmware::SetUnhandledExceptionFilter(&WriteDumpFilter);
    crash();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

void SegmentationFault() {
  // volatile keeps the compiler from dropping the write to address 0.
  volatile int* nowhere = nullptr;
  *nowhere = 1;
}

class CrashDump : public ::testing::Test {
 protected:
  // The test name and process id in the path keep parallel runs apart. The path is copied to the
  // global here, before any test forks.
  void SetUp() override {
    dump_ = fs::temp_directory_path() /
            ("crash_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
             std::to_string(::getpid()) + ".dmp");
    fs::remove(dump_);
    std::snprintf(g_dump_path, sizeof g_dump_path, "%s", dump_.c_str());
  }
  void TearDown() override { fs::remove(dump_); }
  fs::path dump_;
};

TEST_F(CrashDump, FaultWritesTheDumpAndTheProcessStillDiesOfIt) {
  const int status = RunCrashingChild(&SegmentationFault);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  const std::string dump = TempDir::Read(dump_);
  // rfind with position 0 matches only at the start, so the dump must begin with this line.
  EXPECT_EQ(dump.rfind("vantra crash dump 1\n", 0), 0u);
  // The line breaks on both sides match a whole line, so "signal 1" or "signal 110" could not
  // pass.
  EXPECT_NE(dump.find("\nsignal 11\n"), std::string::npos);
  EXPECT_NE(dump.find("\naddress 0x0\n"), std::string::npos);
  // Needs at least one return address right below the heading.
  EXPECT_NE(dump.find("\nstack\n  0x"), std::string::npos);
  EXPECT_NE(dump.find("[stack]"), std::string::npos);  // the memory map
}

TEST_F(CrashDump, ASecondCrashReplacesTheFirstDump) {
  RunCrashingChild(&SegmentationFault);
  // Proves that the first dump was written. Otherwise the missing "signal 11" at the end would
  // show nothing.
  ASSERT_NE(TempDir::Read(dump_).find("\nsignal 11\n"), std::string::npos);
  const int status = RunCrashingChild([] { std::abort(); });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  const std::string dump = TempDir::Read(dump_);
  EXPECT_NE(dump.find("\nsignal 6\n"), std::string::npos);
  EXPECT_EQ(dump.find("\nsignal 11\n"), std::string::npos);
}

TEST_F(CrashDump, TheFilterRunsOnTheCrashingThreadWhateverItReturns) {
  // Set before the fork, because the child gets a copy of the value as it is at that moment.
  g_filter_result = 0;  // pass the exception on: the process ends all the same
  const int status = RunCrashingChild([] {
    // The crash ends the whole process, so the join does not return.
    std::thread worker(&SegmentationFault);
    worker.join();
  });
  // Restored before the assertions, which may leave the test early. The global is shared with the
  // other tests of this process.
  g_filter_result = 1;
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  const std::string dump = TempDir::Read(dump_);
  const size_t process = dump.find("process "), thread = dump.find("thread ");
  ASSERT_NE(process, std::string::npos);
  ASSERT_NE(thread, std::string::npos);
  // The offsets 8 and 7 skip the labels "process " and "thread ", and stol stops at the line
  // break.
  const long pid = std::stol(dump.substr(process + 8)), tid = std::stol(dump.substr(thread + 7));
  EXPECT_GT(tid, 0);
  // On Linux the main thread's id equals the process id, so a difference shows that another thread
  // ran the filter.
  EXPECT_NE(tid, pid);  // not the main thread
}

TEST(CrashDumpFilter, SetReturnsThePreviousFilter) {
  EXPECT_EQ(firmware::SetUnhandledExceptionFilter(&WriteDumpFilter), nullptr);
  // Also leaves the process without a filter, as the test found it.
  EXPECT_EQ(firmware::SetUnhandledExceptionFilter(nullptr), &WriteDumpFilter);
}

}  // namespace
