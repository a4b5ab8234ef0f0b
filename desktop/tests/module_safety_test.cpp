#include "ModuleSafety.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "log_folder.h"
#include "platform/testing/temp_dir.h"

namespace {

struct GuardCase {
  const char* path;
  bool planted;
};

class ModuleSafetyTableTest : public ::testing::TestWithParam<GuardCase> {};

TEST_P(ModuleSafetyTableTest, ListedWholeNamesOutsideTheSystemFoldersArePlanted) {
  TestLogFolder();
  ModuleSafetyOptions options;
  const std::string path = GetParam().path;
  options.list_modules = [path] { return std::vector<std::string>{"/usr/lib/x86_64-linux-gnu/libc.so.6", path}; };
  EXPECT_EQ(CheckModuleSafety(options), GetParam().planted) << path;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ModuleSafetyTableTest,
    ::testing::Values(GuardCase{"/opt/app/urlmon.dll", true},        // beside the executable
                      GuardCase{"/opt/app/URLMON.DLL", true},        // any case
                      GuardCase{"/home/u/WindowsCodecs.dll", true},  // the last name of the list
                      GuardCase{"/usr/lib/urlmon.dll", false},       // system folder
                      GuardCase{"/usr/lib/x86_64-linux-gnu/wine/CRYPTSP.dll", false},  // below it
                      GuardCase{"/opt/app/myurlmon.dll", false},     // a longer name is another file
                      GuardCase{"/opt/app/urlmon.dll.bak", false},
                      GuardCase{"/opt/usr/lib/urlmon.dll", true},    // system folder text, not the folder
                      GuardCase{"/usr/libx/urlmon.dll", true},
                      GuardCase{"/usr/lib/../../opt/urlmon.dll", true}));

TEST(ModuleSafetyTest, FirstPlantedModuleIsLoggedAndCustomFoldersCount) {
  ModuleSafetyOptions options;
  options.system_folders = {"/sys32"};
  options.list_modules = [] {
    return std::vector<std::string>{"/sys32/ncrypt.dll", "/tmp/a/Profapi.dll", "/tmp/b/urlmon.dll"};
  };
  EXPECT_TRUE(CheckModuleSafety(options));
  const std::string log = ReadTestLog();
  EXPECT_NE(log.find("Information. /tmp/a/Profapi.dll is not safe.\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("/tmp/b/urlmon.dll"), std::string::npos);
}

TEST(ModuleSafetyTest, OnlyTheFirst1024ModulesAreExamined) {
  ModuleSafetyOptions options;
  options.list_modules = [] {
    std::vector<std::string> modules(1024, "/usr/lib/libfine.so");
    modules.push_back("/tmp/urlmon.dll");
    return modules;
  };
  EXPECT_FALSE(CheckModuleSafety(options));
}

TEST(ModuleSafetyTest, ALibraryLoadedUnderAListedNameIsFound) {
  TestLogFolder();
  EXPECT_FALSE(CheckModuleSafety()) << "the test program itself loads nothing planted";
  TempDir dir;
  const std::string planted = dir.File("UrlMon.dll");
  std::filesystem::copy_file(PLANTED_PROBE_PATH, planted);
  void* handle = dlopen(planted.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  const std::vector<std::string> modules = ListLoadedModules();
  const std::string real = std::filesystem::canonical(planted).string();
  EXPECT_NE(std::find(modules.begin(), modules.end(), real), modules.end());
  EXPECT_TRUE(CheckModuleSafety());
  EXPECT_NE(ReadTestLog().find(real + " is not safe."), std::string::npos);
  dlclose(handle);
}

}  // namespace
