/*
 * Checks the key paths, file loading, log placement, locked session store and integer readers of
 * the configuration module. The key tests work on copies of one constant document, while the file
 * tests write small JSON files into a folder of their own beside the test binary and remove it
 * afterwards. The log test opens the process-wide vision log and expects to be the first to do so,
 * so configurations written by other tests must leave out "logfilename".
 */
#include "ConfigStore.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VisionLog.h"
#include "platform/os/folders.h"

namespace fs = std::filesystem;
using namespace qvlite;

namespace {

// The member with an empty name is there on purpose: it makes "QVLITE::" and "QVLITE::::deep" real
// paths, which shows that empty parts are looked up and not skipped.
const nlohmann::json kConfig = nlohmann::json::parse(R"({
  "QVLITE": {"hardware": "GPU", "head_detection_fps": 30, "": {"deep": 1},
             "autoframe_output_resolution": [1280, 720]},
  "AutoFrame": {}
})");

// A folder beside the test binary, since configuration paths are taken relative to it.
struct ConfigFolder {
  // The process id keeps runs at the same time from sharing a folder.
  explicit ConfigFolder(const std::string& name)
      : relative("config_store_test/" + name + "_" + std::to_string(::getpid())),
        absolute(fs::canonical("/proc/self/exe").parent_path() / relative) {
    // Process ids are reused, so a killed run may have left a folder of the same name.
    fs::remove_all(absolute);
    fs::create_directories(absolute);
  }
  ~ConfigFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(absolute, ec);
  }
  std::string write(const std::string& file, const std::string& text) const {
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned. The returned path is relative and needs resolve = true to be found.
    std::ofstream(absolute / file) << text;
    return relative + "/" + file;
  }
  // Must stay declared before absolute: members are initialised in declaration order, and absolute
  // is built from relative.
  std::string relative;
  fs::path absolute;
};

}  // namespace

TEST(ConfigKeys, PathsSplitAtEveryDoubleColonAndKeepEmptyParts) {
  EXPECT_EQ((std::vector<std::string>{"QVLITE", "hardware"}), splitKeyPath("QVLITE::hardware"));
  EXPECT_EQ((std::vector<std::string>{"QVLITE", ""}), splitKeyPath("QVLITE::"));
  // Matches are taken from the left: the first "::" gives "", the next one follows "a", and the
  // third colon of ":::" stays with "b".
  EXPECT_EQ((std::vector<std::string>{"", "a", ":b"}), splitKeyPath("::a:::b"));
  EXPECT_EQ((std::vector<std::string>{"one"}), splitKeyPath("one"));
}

TEST(ConfigKeys, HasConfigKeyTable) {
  struct Case {
    const char* key;
    bool found;
  };
  // The empty key splits into one empty part, which the root does not have, although "QVLITE" has
  // such a member.
  for (const Case& c : std::vector<Case>{{"QVLITE::hardware", true},
                                         {"QVLITE", true},
                                         {"QVLITE::hardware::more", false},  // a text is not an object
                                         {"qvlite::hardware", false},
                                         {"QVLITE::HARDWARE", false},
                                         {"QVLITE::", true},  // the member with an empty name
                                         {"QVLITE::::deep", true},
                                         {"QVLITE::absent", false},
                                         {"", false}})
    EXPECT_EQ(c.found, hasConfigKey(kConfig, c.key)) << c.key;
}

TEST(ConfigKeys, ReadsCopyAndNameTheMissingPart) {
  nlohmann::json config = kConfig;
  nlohmann::json copy = getConfigNode(config, "QVLITE::autoframe_output_resolution");
  // Growing the copy must not reach the document, whose list keeps its two numbers.
  copy.push_back(1);
  EXPECT_EQ(2u, config["QVLITE"]["autoframe_output_resolution"].size());

  struct Case {
    const char* key;
    const char* error;
  };
  // The error names the first part that could not be reached, not the whole key. In the last case
  // "hardware" is found but is a text, so the part after it is reported.
  for (const Case& c : std::vector<Case>{{"QVLITE::absent::x", "Key not found in JSON: absent"},
                                         {"Nope", "Key not found in JSON: Nope"},
                                         {"QVLITE::hardware::x", "Key not found in JSON: x"}}) {
    try {
      getConfigNode(config, c.key);
      ADD_FAILURE() << c.key;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(c.error, e.what()) << c.key;
    }
  }
  EXPECT_EQ(kConfig, config);  // reads never add members
}

TEST(ConfigKeys, SetNodeStoresTextsAsTextsAndListsAsNumbers) {
  nlohmann::json config = kConfig;
  // The number 30 gives way to the text "15"; setNode does not convert to the type it replaces.
  setNode(config, "QVLITE::head_detection_fps", std::string("15"));
  EXPECT_EQ(nlohmann::json("15"), config["QVLITE"]["head_detection_fps"]);
  setNode(config, "QVLITE::autoframe_output_resolution", std::string("x"));
  EXPECT_TRUE(config["QVLITE"]["autoframe_output_resolution"].is_string());
  // The last part did not exist before: setNode creates it, but only within an existing parent.
  setNode(config, "QVLITE::camera_input_resolution", std::vector<int32_t>{1920, 1080});
  EXPECT_EQ(nlohmann::json::parse("[1920,1080]"), config["QVLITE"]["camera_input_resolution"]);
  setNode(config, "QVLITE::", std::string("empty name"));
  EXPECT_EQ(nlohmann::json("empty name"), config["QVLITE"][""]);
  // Two ways for the parent to fail: the first is absent, the second is a text and cannot hold
  // members.
  EXPECT_THROW(setNode(config, "Missing::x", std::string("v")), std::runtime_error);
  EXPECT_THROW(setNode(config, "QVLITE::hardware::x", std::string("v")), std::runtime_error);
  // The failed call must not have left an empty parent behind.
  EXPECT_FALSE(config.contains("Missing"));
}

TEST(ConfigFile, LoadsStrictJsonAndReportsAMissingFile) {
  const ConfigFolder folder("load");
  nlohmann::json config;
  // The message goes out through printf, so stdout has to be captured around the call.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(init_config(config, folder.relative + "/absent.json", true));
  const std::string printed = testing::internal::GetCapturedStdout();
  // The message shows the resolved path, not the relative one that was passed in.
  EXPECT_EQ("QVLITE::init_config failed config_json_path \"" + (folder.absolute / "absent.json").string() +
                "\" not exists!\n",
            printed);

  // An empty file exists, so it gets past the false return and fails in the parser instead.
  EXPECT_THROW(init_config(config, folder.write("empty.json", ""), true), nlohmann::json::exception);
  EXPECT_THROW(init_config(config, folder.write("comment.json", "{ /* no */ \"a\": 1 }"), true),
               nlohmann::json::exception);
  EXPECT_TRUE(init_config(config, folder.write("good.json", R"({"QVLITE": {"hardware": "CPU"}})"), true));
  EXPECT_EQ("CPU", config["QVLITE"]["hardware"]);
  // An absolute path is put under the executable's folder as well.
  EXPECT_FALSE(init_config(config, "/" + folder.relative + "/absent.json", false));
  // The same kind of path is found this time, because resolve = true puts it under the
  // executable's folder despite its leading slash.
  EXPECT_TRUE(init_config(config, "/" + folder.relative + "/good.json", true));
}

// The installed executable's folder is not writable: a relative log name lies in the log
// folder every process of the system uses, an absolute one stays as given.
TEST(ConfigFile, LogFileNameIsRelativeToTheLogFolder) {
  vantra::os::FolderEnvironment installed;
  installed.executable_folder = "/usr/lib/vantra";
  installed.is_root = true;
  installed.variables["VANTRA_TEST_SYSTEM_ROOT"] = "/nonexistent/";
  installed.can_write = [](const std::string& folder) { return folder != "/usr/lib/vantra"; };
  installed.variables["XDG_STATE_HOME"] = "/home/m/.local/state";
  const struct {
    const char* name;
    const char* path;
  } cases[] = {
      {"qvlite.log", "/home/m/.local/state/vantra/logs/qvlite.log"},
      {"./vision.log", "/home/m/.local/state/vantra/logs/vision.log"},
      {".\\vision.log", "/home/m/.local/state/vantra/logs/vision.log"},
      {"sub/a.log", "/home/m/.local/state/vantra/logs/sub/a.log"},
      {"/var/tmp/vision.log", "/var/tmp/vision.log"},
  };
  for (const auto& c : cases) EXPECT_EQ(visionLogPath(c.name, installed), c.path) << c.name;

  // Opened through the configuration, in the log folder of this process (here the installed
  // one under a test root). The log is the process's first: a second configuration naming the
  // same file without the "./" keeps it (init returns 0 for the same name).
  const ConfigFolder folder("logname");
  // The same folder that the variable set next makes the process use, so nothing is written to the
  // real /var/log.
  const fs::path log_folder = folder.absolute / "var/log/vantra";
  ::setenv("VANTRA_TEST_SYSTEM_ROOT", (folder.absolute.string() + "/").c_str(), 1);
  fs::create_directories(log_folder);
  nlohmann::json config;
  // In the raw string the JSON text holds an escaped backslash, so the parsed name is .\vision.log
  // and its first two characters are dropped.
  ASSERT_TRUE(init_config(config, folder.write("c.json", R"({"QVLITE": {"logfilename": ".\\vision.log"}})"), true));
  EXPECT_TRUE(fs::exists(log_folder / "vision.log"));
  // Catches a name wrongly resolved against the folder of the JSON file.
  EXPECT_FALSE(fs::exists(folder.absolute / "vision.log")) << "not beside the configuration";
  EXPECT_EQ(0, Logger::init((log_folder / "vision.log").string()));
  // "./vision.log" comes down to the same full path as before, so the log already open stays in
  // use.
  ASSERT_TRUE(init_config(config, folder.write("d.json", R"({"QVLITE": {"logfilename": "./vision.log"}})"), true));
  EXPECT_EQ(0, Logger::log(false, true, "%s", "one line"));
  ::unsetenv("VANTRA_TEST_SYSTEM_ROOT");
}

TEST(SessionConfigStore, EmptinessAndLockedAccess) {
  SessionConfig config;
  // A new store holds null; after loading "{}" it holds an object without members. Both count as
  // empty.
  EXPECT_TRUE(config.empty());
  const ConfigFolder folder("session");
  ASSERT_TRUE(config.load(folder.write("s.json", "{}"), true));
  EXPECT_TRUE(config.empty());
  ASSERT_TRUE(config.load(folder.write("t.json", R"({"QVLITE": {"print_fps_log": 1}})"), true));
  EXPECT_FALSE(config.empty());
  EXPECT_TRUE(config.has("QVLITE::print_fps_log"));
  config.set("QVLITE::print_fps_log", std::string("0"));
  EXPECT_EQ(nlohmann::json("0"), config.get("QVLITE::print_fps_log"));
  // Counts the members of the root, here just "QVLITE", and shows that read() passes on the
  // callback's result.
  EXPECT_EQ(1u, config.read([](const nlohmann::json& root) { return root.size(); }));
  config.clear();
  EXPECT_TRUE(config.empty());
}

// The values sit on both sides of the 32-bit limits and cover the parser's signed, unsigned and
// floating kinds: 2147483647 is accepted and 2147483648 is not.
TEST(ConfigNumbers, IntegersAreRangeCheckedBeforeConversion) {
  const nlohmann::json section = nlohmann::json::parse(R"({
    "small": 5, "fraction": 7.9, "negative": -2147483648, "max": 2147483647, "too_big": 2147483648,
    "huge": 1e300, "tiny": -1e300, "unsigned": 18446744073709551615, "text": "5",
    "sizes": [640, 360.5], "bad_sizes": [640, 1e300], "not_array": 3})");
  EXPECT_EQ(5, readConfigInt(section, "small"));
  EXPECT_EQ(7, readConfigInt(section, "fraction"));
  EXPECT_EQ(INT32_MIN, readConfigInt(section, "negative"));
  EXPECT_EQ(INT32_MAX, readConfigInt(section, "max"));
  // std::exception is the common base needed here: the numbers throw std::out_of_range, while
  // "bad_sizes" is an array and throws the JSON library's own type error.
  for (const char* key : {"too_big", "huge", "tiny", "unsigned", "bad_sizes"})
    EXPECT_THROW(readConfigInt(section, key), std::exception) << key;
  EXPECT_THROW(readConfigInt(section, "text"), nlohmann::json::type_error);
  // This is the JSON library's out_of_range, thrown by at() for a missing key, and a different
  // type from the std::out_of_range expected below.
  EXPECT_THROW(readConfigInt(section, "absent"), nlohmann::json::out_of_range);
  // Each element follows the rule for single values, so 360.5 becomes 360.
  EXPECT_EQ((std::vector<int32_t>{640, 360}), readConfigIntArray(section, "sizes"));
  EXPECT_THROW(readConfigIntArray(section, "bad_sizes"), std::out_of_range);
  EXPECT_THROW(readConfigIntArray(section, "not_array"), nlohmann::json::type_error);
}
