/*
 * Turns a snapshot of the environment into the folders for runtime files, state, registry, records
 * and logs. FolderEnvironment::Current takes the snapshot, and the path functions work from it, so
 * a caller can pass one built by hand; only the folder checks still ask the disk. An explicit
 * variable wins over the installed system folder, and other places come after that where a
 * function has them. The path functions create nothing; MakeFolders is a separate step.
 */
#include "platform/os/folders.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os/os.h"
#include "platform/os/shell.h"

namespace vantra::os {
namespace {

constexpr char kRunFolder[] = "/run/vantra";
constexpr char kStateFolder[] = "/var/lib/vantra";
constexpr char kLogsFolder[] = "/var/log/vantra";

// Current copies just these names, so a variable missing here reads as unset through Variable even
// when the process has it.
constexpr const char* kVariables[] = {"VANTRA_RUNTIME_DIR", "VANTRA_STATE_DIR", "VANTRA_REGISTRY_ROOT",
                                      "VANTRA_LOG_DIR",     "XDG_RUNTIME_DIR",  "XDG_STATE_HOME",
                                      "HOME",               "VANTRA_TEST_SYSTEM_ROOT"};

// A lone "/" stays, since stripping it would leave an empty path; "/a//" becomes "/a".
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// An installed system folder, under the test root when one is given.
std::string SystemFolder(const FolderEnvironment& env, const char* folder) {
  // Slashes at the end go because folder starts with one: "/tmp/t/" gives "/tmp/t/run/vantra", and
  // "/" gives "/run/vantra".
  std::string root = env.Variable("VANTRA_TEST_SYSTEM_ROOT");
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root + folder;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CanWrite(const FolderEnvironment& env, const std::string& folder) {
  if (env.can_write) return env.can_write(folder);
  // Making an entry in a folder needs both write and search permission; AT_EACCESS checks them for
  // the effective user.
  return faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

struct RecordFolders {
  std::string records;
  std::string logs;
};

// Logs and other records go to the first place this process may write.
RecordFolders ChooseRecordFolders(const FolderEnvironment& env) {
  if (std::string dir = env.Variable("VANTRA_LOG_DIR"); !dir.empty()) {
    dir = WithoutTrailingSlash(dir);
    return {dir, dir};
  }
  const std::string system = SystemFolder(env, kLogsFolder);
  if (IsFolder(system) && CanWrite(env, system)) return {system, system};
  const std::string beside = WithoutTrailingSlash(env.executable_folder);
  std::string state = env.Variable("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is ignored, as its meaning would change with the working directory.
  if (state.empty() || state.front() != '/') {
    const std::string home = env.Variable("HOME");
    state = home.empty() ? std::string() : home + "/.local/state";
  }
  // With no state folder known the executable's folder is all there is.
  if (CanWrite(env, beside) || state.empty()) return {beside, beside + "/logs"};
  state = WithoutTrailingSlash(state) + "/vantra";
  return {state, state + "/logs"};
}

}  // namespace

FolderEnvironment FolderEnvironment::Current() {
  FolderEnvironment env;
  for (const char* name : kVariables) {
    if (const char* value = getenv(name); value != nullptr && value[0] != '\0') env.variables[name] = value;
  }
  if (!env.variables.contains("HOME")) {
    if (std::string home = HomeFolder(); !home.empty()) env.variables["HOME"] = home;
  }
  env.is_root = geteuid() == 0;
  const std::string exe = ExecutablePath();
  env.executable_folder = exe.substr(0, exe.rfind('/') == std::string::npos ? 0 : exe.rfind('/'));
  return env;
}

std::string FolderEnvironment::Variable(std::string_view name) const {
  auto it = variables.find(name);
  return it == variables.end() ? std::string() : it->second;
}

std::optional<std::string> RuntimeFolderPath(const FolderEnvironment& env) {
  if (std::string dir = env.Variable("VANTRA_RUNTIME_DIR"); !dir.empty()) return WithoutTrailingSlash(dir);
  // The installed service's folder serves every user who may enter it: that is how a member of
  // group vantra meets the root service.
  const std::string system = SystemFolder(env, kRunFolder);
  // Root gets this path even before the folder exists; another user gets it only when it is there.
  if (env.is_root || IsFolder(system)) return system;
  if (std::string xdg = env.Variable("XDG_RUNTIME_DIR"); !xdg.empty()) return WithoutTrailingSlash(xdg) + "/vantra";
  return std::nullopt;
}

std::string StateFolderPath(const FolderEnvironment& env) {
  if (std::string dir = env.Variable("VANTRA_STATE_DIR"); !dir.empty()) return WithoutTrailingSlash(dir);
  const std::string system = SystemFolder(env, kStateFolder);
  if (IsFolder(system)) return system;
  return WithoutTrailingSlash(env.executable_folder);
}

std::string RegistryRootPath(const FolderEnvironment& env) {
  if (std::string dir = env.Variable("VANTRA_REGISTRY_ROOT"); !dir.empty()) return WithoutTrailingSlash(dir);
  if (std::string dir = env.Variable("VANTRA_STATE_DIR"); !dir.empty()) return WithoutTrailingSlash(dir) + "/registry";
  // Unlike StateFolderPath, this default neither checks that the folder exists nor falls back to
  // the executable's folder.
  return SystemFolder(env, kStateFolder) + "/registry";
}

std::string LogFolderPath(const FolderEnvironment& env) { return ChooseRecordFolders(env).logs; }

std::string RecordFolderPath(const FolderEnvironment& env) { return ChooseRecordFolders(env).records; }

bool MakeFolders(const std::string& path, mode_t mode) {
  const std::string folder = WithoutTrailingSlash(path);
  if (folder.empty() || IsFolder(folder)) return !folder.empty();
  const size_t slash = folder.rfind('/');
  // Parents made on the way get 0700, whatever mode says for the last folder. The slash > 0 test
  // ends the recursion below "/".
  if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash), 0700)) return false;
  // The umask cuts mkdir's mode, so chmod sets the exact bits; a folder that already existed keeps
  // its own.
  if (mkdir(folder.c_str(), mode) == 0) return chmod(folder.c_str(), mode) == 0;
  // Another process may have made the folder since the check above; that counts as success, a
  // plain file of that name does not.
  return errno == EEXIST && IsFolder(folder);
}

}  // namespace vantra::os
