// The service's dump beside its executable: written by a crashing child, replaced by the next.
#include "CrashDump.h"
#include "platform/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Sets the folder, installs the filter and crashes with `signal` in a child process.
int CrashChild(const std::string& folder, int signal) {
  const pid_t child = ::fork();
  if (child == 0) {
    // A zero core limit keeps the deliberate crash from leaving a core file.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    SetCrashDumpFolder(folder);
    // Installed after the fork, so the test process keeps its own signal handling.
    firmware::SetUnhandledExceptionFilter(&WriteCrashDump);
    ::raise(signal);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // This is the raw wait status: a child that survives the signal exits with 0, and WIFSIGNALED is
  // then false.
  return status;
}

TEST(ServiceCrashDump, EachCrashReplacesTheDumpBesideTheExecutable) {
  const fs::path folder = fs::temp_directory_path() / ("service_crash_dump_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path dump = folder / "vantra_service.dmp";

  int status = CrashChild(folder.string() + "/", SIGSEGV);
  ASSERT_TRUE(WIFSIGNALED(status));
  // The child must still die of the original signal after the dump is written.
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_NE(TempDir::Read(dump).find("\nsignal 11\n"), std::string::npos);

  status = CrashChild(folder.string() + "/", SIGFPE);
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::string second = TempDir::Read(dump);
  EXPECT_NE(second.find("\nsignal 8\n"), std::string::npos);
  // Finding only signal 8 shows that the second dump replaced the first instead of being appended.
  EXPECT_EQ(second.find("\nsignal 11\n"), std::string::npos);
  fs::remove_all(folder);
}

TEST(ServiceCrashDump, AFolderTooLongForThePathGivesNoDump) {
  const fs::path folder = fs::temp_directory_path() / ("service_crash_dump_long_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  // 250 characters fit the usual 255-byte limit for one name, so the folder can be created, yet
  // with the 18 characters of the file name the path passes 268.
  const std::string long_folder = folder.string() + "/" + std::string(250, 'x') + "/";
  fs::create_directories(long_folder);
  const int status = CrashChild(long_folder, SIGSEGV);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_FALSE(fs::exists(long_folder + "vantra_service.dmp"));
  fs::remove_all(folder);
}

}  // namespace
