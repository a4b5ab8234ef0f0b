#include "platform/os/shell.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace {

// Sets an environment variable for one scope, restoring the old value afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value != nullptr) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Shell, LocalAppDataFollowsTheEnvironment) {
  {
    ScopedEnv data("XDG_DATA_HOME", "/data/home");
    EXPECT_EQ(vantra::os::LocalAppDataFolder(), "/data/home");
  }
  ScopedEnv relative("XDG_DATA_HOME", "relative/path");
  {
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(vantra::os::LocalAppDataFolder(), "/home/someone/.local/share");
  }
  ScopedEnv no_home("HOME", nullptr);
  const std::string folder = vantra::os::LocalAppDataFolder();
  EXPECT_EQ(folder.front(), '/');
  EXPECT_NE(folder.find("/.local/share"), std::string::npos);
}

TEST(Shell, FileStemDropsFolderAndLastExtension) {
  EXPECT_EQ(vantra::os::FileStem("/opt/app/NorvaneQuorviaDaxo"), "NorvaneQuorviaDaxo");
  EXPECT_EQ(vantra::os::FileStem("/opt/app/Prog.exe"), "Prog");
  EXPECT_EQ(vantra::os::FileStem("/a.d/b.tar.gz"), "b.tar");
  EXPECT_EQ(vantra::os::FileStem("/a/.hidden"), ".hidden");
}

}  // namespace
