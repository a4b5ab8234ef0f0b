/*
 * Checks that LocalAppDataFolder follows XDG_DATA_HOME and then HOME, and how FileStem cuts a path
 * down to a name.
 */
#include "platform/os/shell.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/testing/scoped_env.h"

namespace {

TEST(Shell, LocalAppDataFollowsTheEnvironment) {
  {
    ScopedEnv data("XDG_DATA_HOME", "/data/home");
    EXPECT_EQ(vantra::os::LocalAppDataFolder(), "/data/home");
  }
  // A relative value is ignored, and it stays set for both HOME cases below.
  ScopedEnv relative("XDG_DATA_HOME", "relative/path");
  {
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(vantra::os::LocalAppDataFolder(), "/home/someone/.local/share");
  }
  // Without HOME the result depends on the machine, so only its shape is checked.
  ScopedEnv no_home("HOME", nullptr);
  const std::string folder = vantra::os::LocalAppDataFolder();
  EXPECT_EQ(folder.front(), '/');
  EXPECT_NE(folder.find("/.local/share"), std::string::npos);
}

TEST(Shell, FileStemDropsFolderAndLastExtension) {
  EXPECT_EQ(vantra::os::FileStem("/opt/app/NorvaneQuorviaDaxo"), "NorvaneQuorviaDaxo");
  EXPECT_EQ(vantra::os::FileStem("/opt/app/Prog.exe"), "Prog");
  EXPECT_EQ(vantra::os::FileStem("/a.d/b.tar.gz"), "b.tar");
  // A leading dot belongs to the name and starts no extension.
  EXPECT_EQ(vantra::os::FileStem("/a/.hidden"), ".hidden");
}

}  // namespace
