/*
 * Checks how runtime, state, registry, log and record paths are chosen from a FolderEnvironment,
 * and how MakeFolders creates folders. The fixture fills env_ with variables, an executable folder
 * and a can_write callback that point into a temporary root, so the choices follow the test's data
 * and not the machine. The table tests copy env_ for each row and set up the folders the row
 * describes before asking for a path. One test changes the real environment and one the umask;
 * both put the old value back before their checks run.
 */
#include "platform/os/folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <set>

#include "platform/os/os.h"
#include "platform/testing/temp_dir.h"

namespace vantra::os {
namespace {

// A fake machine: the system folders live under a temporary root, and the test says which
// folders this "process" may write.
class FoldersTest : public ::testing::Test {
 protected:
  FoldersTest() {
    // The root is given with a trailing slash while Sys joins without one, so the expected paths
    // match only if the doubled slash is dropped. The executable folder below ends in a slash for
    // the same reason.
    env_.variables["VANTRA_TEST_SYSTEM_ROOT"] = root_.path().string() + "/";
    env_.executable_folder = Sys("/opt/vantra/");
    // Reads writable_ at the time of the call, so copies of env_ see later changes to the set too.
    // The match is by exact text: a folder asked for with a trailing slash would not count as
    // writable.
    env_.can_write = [this](const std::string& folder) { return writable_.contains(folder); };
    for (const char* folder : {"/run", "/var/lib", "/var/log", "/opt/vantra"}) MakeSys(folder);
  }
  std::string Sys(const std::string& path) const { return root_.path().string() + path; }
  void MakeSys(const std::string& path) const { std::filesystem::create_directories(Sys(path)); }

  TempDir root_;
  FolderEnvironment env_;
  std::set<std::string> writable_;
};

TEST_F(FoldersTest, RuntimeFolderIsTheInstalledOneForEveryUserOnceItExists) {
  // The rows show the order of choice. VANTRA_RUNTIME_DIR wins, even for root; next comes an
  // existing /run/vantra, ahead of the user's XDG folder. Root gets /run/vantra even before it
  // exists, while another user falls back to vantra under XDG_RUNTIME_DIR, or to nullopt without
  // one.
  struct Case {
    const char* vantra;
    const char* xdg;
    bool root;
    bool installed;
    std::optional<std::string> expected;  // under the fake root when it starts with "/run"
  } cases[] = {
      {"/tmp/rt/", "/run/user/1000", false, true, "/tmp/rt"},
      {"/tmp/rt", nullptr, true, false, "/tmp/rt"},
      {nullptr, "/run/user/1000", false, true, "/run/vantra"},
      {nullptr, nullptr, false, true, "/run/vantra"},
      {nullptr, "/run/user/1000", true, false, "/run/vantra"},
      {nullptr, "/run/user/1000", false, false, "/run/user/1000/vantra"},
      {nullptr, nullptr, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    FolderEnvironment env = env_;
    if (c.vantra) env.variables["VANTRA_RUNTIME_DIR"] = c.vantra;
    if (c.xdg) env.variables["XDG_RUNTIME_DIR"] = c.xdg;
    env.is_root = c.root;
    // An earlier row may have left this folder behind, and its presence is all that "installed"
    // means here.
    std::filesystem::remove_all(Sys("/run/vantra"));
    if (c.installed) MakeSys("/run/vantra");
    std::optional<std::string> expected = c.expected;
    // Only the exact text /run/vantra moves under the fake root. /run/user/1000/vantra comes from
    // a variable, whose path is taken as it stands.
    if (expected && expected == "/run/vantra") expected = Sys(*expected);
    EXPECT_EQ(RuntimeFolderPath(env), expected) << (c.vantra ? c.vantra : "-") << " " << (c.xdg ? c.xdg : "-")
                                                << " root " << c.root << " installed " << c.installed;
  }
}

TEST_F(FoldersTest, SettingsLiveInTheSettingsFolderWhenInstalledElseBesideTheExecutable) {
  // With no settings folder and no variable, state falls back to the executable's folder, while
  // the registry already points below /var/lib/vantra, which does not exist yet.
  EXPECT_EQ(StateFolderPath(env_), Sys("/opt/vantra"));
  EXPECT_EQ(RegistryRootPath(env_), Sys("/var/lib/vantra/registry"));

  // Root's state folder alone is not the installed settings folder.
  MakeSys("/var/lib/vantra");
  EXPECT_EQ(StateFolderPath(env_), Sys("/opt/vantra"));
  MakeSys("/var/lib/vantra/settings");
  EXPECT_EQ(StateFolderPath(env_), Sys("/var/lib/vantra/settings"));
  EXPECT_EQ(RegistryRootPath(env_), Sys("/var/lib/vantra/registry"));

  // The registry follows the state folder when that comes from this variable, unlike the installed
  // case above, where it stays beside settings. VANTRA_REGISTRY_ROOT then moves the registry
  // alone.
  env_.variables["VANTRA_STATE_DIR"] = "/srv/state/";
  EXPECT_EQ(StateFolderPath(env_), "/srv/state");
  EXPECT_EQ(RegistryRootPath(env_), "/srv/state/registry");
  env_.variables["VANTRA_REGISTRY_ROOT"] = "/srv/reg";
  EXPECT_EQ(RegistryRootPath(env_), "/srv/reg");
}

TEST_F(FoldersTest, RecordsGoToTheFirstFolderThisProcessMayWrite) {
  env_.variables["HOME"] = "/home/ann";
  struct Case {
    bool system_logs;   // /var/log/vantra exists
    bool service;       // and this process may write it
    bool beside;        // may write the executable's folder
    const char* xdg_state;
    // The two differ only in the fallback places, where logs get a subfolder of their own. In the
    // last row the relative XDG_STATE_HOME is ignored and HOME decides.
    std::string logs, records;
    const char* log_dir = nullptr;  // $VANTRA_LOG_DIR
  } cases[] = {
      // A test's own folder wins even where the installed one is writable.
      {true, true, true, nullptr, "/tmp/run/logs", "/tmp/run/logs", "/tmp/run/logs/"},
      {true, true, true, nullptr, Sys("/var/log/vantra"), Sys("/var/log/vantra")},
      {true, false, true, nullptr, Sys("/opt/vantra/logs"), Sys("/opt/vantra")},
      {false, false, true, nullptr, Sys("/opt/vantra/logs"), Sys("/opt/vantra")},
      {true, false, false, nullptr, "/home/ann/.local/state/vantra/logs", "/home/ann/.local/state/vantra"},
      {true, false, false, "/xdg/state/", "/xdg/state/vantra/logs", "/xdg/state/vantra"},
      {false, false, false, "relative", "/home/ann/.local/state/vantra/logs", "/home/ann/.local/state/vantra"},
  };
  for (const Case& c : cases) {
    FolderEnvironment env = env_;
    if (c.xdg_state) env.variables["XDG_STATE_HOME"] = c.xdg_state;
    if (c.log_dir) env.variables["VANTRA_LOG_DIR"] = c.log_dir;
    std::filesystem::remove_all(Sys("/var/log/vantra"));
    if (c.system_logs) MakeSys("/var/log/vantra");
    // The env copies share this set through the callback, so it has to be emptied for each row.
    writable_.clear();
    if (c.service) writable_.insert(Sys("/var/log/vantra"));
    if (c.beside) writable_.insert(Sys("/opt/vantra"));
    EXPECT_EQ(LogFolderPath(env), c.logs);
    EXPECT_EQ(RecordFolderPath(env), c.records);
  }

  // Nowhere else to go: the executable's folder, whose writes then fail.
  env_.variables.erase("HOME");
  writable_.clear();
  EXPECT_EQ(LogFolderPath(env_), Sys("/opt/vantra/logs"));
}

TEST_F(FoldersTest, TheLogFolderVariableWinsOverTheInstalledFolder) {
  MakeSys("/var/log/vantra");
  writable_ = {Sys("/var/log/vantra"), Sys("/opt/vantra")};
  env_.variables["VANTRA_LOG_DIR"] = "/srv/logs/";
  EXPECT_EQ(LogFolderPath(env_), "/srv/logs");
  EXPECT_EQ(RecordFolderPath(env_), "/srv/logs");
}

TEST_F(FoldersTest, CurrentReadsTheProcessEnvironment) {
  const char* old = getenv("VANTRA_STATE_DIR");
  // Copied because setenv may invalidate the text getenv returned; old then only tells a set
  // variable from an unset one.
  const std::string saved = old ? old : "";
  setenv("VANTRA_STATE_DIR", Sys("/state").c_str(), 1);
  const FolderEnvironment env = FolderEnvironment::Current();
  if (old) setenv("VANTRA_STATE_DIR", saved.c_str(), 1); else unsetenv("VANTRA_STATE_DIR");
  EXPECT_EQ(StateFolderPath(env), Sys("/state"));
  EXPECT_EQ(env.executable_folder + "/", std::filesystem::path(ExecutablePath()).parent_path().string() + "/");
  EXPECT_FALSE(env.Variable("HOME").empty());
}

TEST_F(FoldersTest, MakeFoldersMakesPrivateParentsWhateverTheUmask) {
  // Under this mask a plain mkdir with 0750 would give 0750 & ~077 = 0700, so finding 0750 below
  // shows that the mask does not decide the last folder's mode. The parents get 0700, not the
  // requested mode.
  const mode_t old = umask(077);
  const bool made = MakeFolders(Sys("/home/ann/.local/state/vantra/logs/"), 0750);
  umask(old);
  ASSERT_TRUE(made);
  struct stat st {};
  ASSERT_EQ(stat(Sys("/home/ann/.local/state/vantra/logs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  ASSERT_EQ(stat(Sys("/home/ann/.local").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // An existing folder keeps its mode; a file in the way is no folder.
  ASSERT_EQ(chmod(Sys("/home").c_str(), 0755), 0);
  EXPECT_TRUE(MakeFolders(Sys("/home"), 0700));
  ASSERT_EQ(stat(Sys("/home").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  TempDir::Write(Sys("/file"), "x");
  EXPECT_FALSE(MakeFolders(Sys("/file/logs"), 0750));
}

}  // namespace
}  // namespace vantra::os
