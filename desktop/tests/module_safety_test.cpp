/*
 * Checks how the program decides that a loaded library was planted: it bears the name of one of
 * the program's own libraries but lies outside the program folder, or it was preloaded. Most tests
 * hand CheckModuleSafety an invented folder, preload string and module list, so nothing has to be
 * loaded; the last one loads a real library and uses the real list. The result is true when
 * something planted is found, and the log then names the file.
 */
#include "ModuleSafety.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "log_folder.h"
#include "platform/testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct GuardCase {
  const char* path;
  bool planted;
};

class ModuleSafetyTableTest : public ::testing::TestWithParam<GuardCase> {};

TEST_P(ModuleSafetyTableTest, OwnLibrariesFromOutsideTheProgramFolderArePlanted) {
  TestLogFolder();
  ModuleSafetyOptions options;
  options.program_folder = "/opt/app/";
  options.preload = "";
  const std::string path = GetParam().path;
  options.list_modules = [path] {
    // The first two entries are harmless by themselves, so the result depends on the path of the
    // case alone.
    return std::vector<std::string>{"/opt/app/NorvaneQuorviaDaxo", "/usr/lib/x86_64-linux-gnu/libc.so.6", path};
  };
  EXPECT_EQ(CheckModuleSafety(options), GetParam().planted) << path;
}

// Whole folders are compared, not the beginning of the text: "/opt/application/" starts with
// "/opt/app" and still lies outside. Dots are resolved first, so "/opt/app/../libduilib.so"
// becomes "/opt/libduilib.so", which is outside as well.
INSTANTIATE_TEST_SUITE_P(
    Paths, ModuleSafetyTableTest,
    ::testing::Values(GuardCase{"/opt/app/libduilib.so", false},      // where it belongs
                      GuardCase{"/opt/app/./libBrowsel.so", false},   // the same folder, spelt longer
                      GuardCase{"/tmp/evil/libduilib.so", true},      // a search path put before the folder
                      GuardCase{"/tmp/evil/libBrowsel.so", true},
                      GuardCase{"/opt/app/sub/libduilib.so", true},   // below the folder is not in it
                      GuardCase{"/opt/application/libduilib.so", true},
                      GuardCase{"/opt/app/../libduilib.so", true},
                      GuardCase{"/usr/lib/libduilib.so", true},       // not even a system folder
                      GuardCase{"/tmp/evil/libduilib.so.bak", false}, // another file name
                      GuardCase{"/tmp/evil/LIBDUILIB.SO", false},     // names keep their case
                      GuardCase{"/usr/lib/x86_64-linux-gnu/libgtk-3.so.0", false}));

TEST(ModuleSafetyTest, EverySharedObjectOfTheProgramFolderIsOwnAndLinksIntoItCount) {
  TestLogFolder();
  TempDir app;
  TempDir elsewhere;
  for (const char* name : {"libextra.so.1", "libplain.so", "notes.txt", "libfake.sox"}) TempDir::Write(app.File(name), "x");
  const std::vector<std::string> names = OwnLibraryNames(app.path().string());
  for (const char* name : {"libduilib.so", "libBrowsel.so", "libextra.so.1", "libplain.so"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  // Two names are known in advance and were not put into the folder; two come from the files found
  // there. The text file and the name ending in ".sox" do not count.
  EXPECT_EQ(names.size(), 4u);

  // A link elsewhere that resolves into the folder names the program's own file.
  fs::create_symlink(app.File("libextra.so.1"), elsewhere.File("libextra.so.1"));
  // A real file under an own name, in contrast to the link beside it.
  TempDir::Write(elsewhere.File("libplain.so"), "planted");
  ModuleSafetyOptions options;
  options.program_folder = app.path().string();
  options.preload = "";
  options.list_modules = [&] { return std::vector<std::string>{elsewhere.File("libextra.so.1")}; };
  EXPECT_FALSE(CheckModuleSafety(options));
  // The link is passed over, the second entry is reported, and the third would count too but stays
  // out of the log.
  options.list_modules = [&] {
    return std::vector<std::string>{elsewhere.File("libextra.so.1"), elsewhere.File("libplain.so"),
                                    "/tmp/later/libduilib.so"};
  };
  EXPECT_TRUE(CheckModuleSafety(options));
  const std::string log = ReadTestLog();
  EXPECT_NE(log.find("Information. " + elsewhere.File("libplain.so") + " is not safe.\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("/tmp/later/libduilib.so"), std::string::npos) << "only the first is logged";
}

TEST(ModuleSafetyTest, AnyPreloadedLibraryIsPlanted) {
  TestLogFolder();
  ModuleSafetyOptions options;
  options.program_folder = "/opt/app";
  options.list_modules = [] { return std::vector<std::string>{"/opt/app/libduilib.so"}; };
  // Spaces and colons separate the entries, so a string made only of them names no library.
  for (const char* empty : {"", " ", ": :"}) {
    options.preload = empty;
    EXPECT_FALSE(CheckModuleSafety(options)) << "'" << empty << "'";
  }
  // The first real entry is reported even though its name is not an own one and the module list
  // holds nothing wrong.
  options.preload = " :/home/u/.hidden/hook.so other.so";
  EXPECT_TRUE(CheckModuleSafety(options));
  EXPECT_NE(ReadTestLog().find("/home/u/.hidden/hook.so is not safe."), std::string::npos);
}

TEST(ModuleSafetyTest, OnlyTheFirst1024ModulesAreExamined) {
  ModuleSafetyOptions options;
  options.program_folder = "/opt/app";
  options.preload = "";
  options.list_modules = [] {
    // 1024 harmless entries push the planted one to place 1025, just past the limit, so the result
    // is false.
    std::vector<std::string> modules(1024, "/usr/lib/libfine.so");
    modules.push_back("/tmp/libduilib.so");
    return modules;
  };
  EXPECT_FALSE(CheckModuleSafety(options));
}

TEST(ModuleSafetyTest, ALibraryLoadedUnderAnOwnNameFromElsewhereIsFound) {
  TestLogFolder();
  // Folder and module list are left at their defaults, which describe the running test program.
  ModuleSafetyOptions options;
  options.preload = "";  // the test runner's environment is not the program's
  EXPECT_FALSE(CheckModuleSafety(options)) << "the test program loads its own libraries from its folder";
  TempDir dir;
  const std::string planted = dir.File("libBrowsel.so");
  fs::copy_file(PLANTED_PROBE_PATH, planted);
  // Loading it for real puts the copy into the process's module list, where its file name and
  // folder decide, not its content.
  void* handle = dlopen(planted.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  const std::vector<std::string> modules = ListLoadedModules();
  EXPECT_NE(std::find(modules.begin(), modules.end(), planted), modules.end());
  EXPECT_TRUE(CheckModuleSafety(options));
  EXPECT_NE(ReadTestLog().find(planted + " is not safe."), std::string::npos);
  // Otherwise the copy would stay loaded, and a later check of the real list in this process would
  // find it.
  dlclose(handle);
}

}  // namespace
