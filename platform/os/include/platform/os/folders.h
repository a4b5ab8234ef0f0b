// Where every process of the system keeps what it shares and what it writes. One rule for
// the service, the desktop application, the virtual camera's consumer and the libraries they
// load, so that the root service and the members of group "vantra" meet in the same folders.
//
// A development run (the installed folders absent) keeps everything beside the executable.
// An installed system has the folders its unit and tmpfiles.d make:
//   /run/vantra                named objects (the runtime folder)
//   /var/lib/vantra/settings   the settings file "vantra.ini", which members of group
//                              "vantra" write (the settings folder)
//   /var/log/vantra            the service's run logs and crash dump
// and a user who cannot write the executable's folder keeps logs and crash records in
// $XDG_STATE_HOME/vantra (default ~/.local/state/vantra).
//
// Variables read (empty counts as unset):
//   VANTRA_RUNTIME_DIR       the runtime folder
//   VANTRA_STATE_DIR         the settings folder
//   VANTRA_REGISTRY_ROOT     the registry's root folder
//   VANTRA_LOG_DIR           the folder of the run logs and other records
//   XDG_RUNTIME_DIR, XDG_STATE_HOME, HOME   the user's own folders
//   VANTRA_TEST_SYSTEM_ROOT  tests: /run, /var/lib and /var/log are looked up under this folder
//
// Folder paths carry no trailing '/'. Nothing here makes a folder except MakeFolders.
//
// Thread safety: every function may run on any thread; FolderEnvironment::Current() reads the
// process's environment at each call, so set variables before other threads start.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantra::os {

// What the rules look at. Tests build one by hand; the system uses Current().
struct FolderEnvironment {
  // The variables above by name; a missing or empty value is unset.
  std::map<std::string, std::string, std::less<>> variables;
  bool is_root = false;           // effective user is root
  std::string executable_folder;  // folder of the running executable
  // Whether this process may make files in an existing folder; empty: the effective user's
  // permissions. Root may write anywhere, so tests of other users' rules replace it.
  std::function<bool(const std::string& folder)> can_write;

  // This process's environment, effective user and executable; HOME comes from the password
  // database when the variable is unset.
  static FolderEnvironment Current();

  std::string Variable(std::string_view name) const;
};

// $VANTRA_RUNTIME_DIR, else /run/vantra when it exists (the installed service's) or when
// this process is root, else $XDG_RUNTIME_DIR/vantra; nothing when none applies.
std::optional<std::string> RuntimeFolderPath(const FolderEnvironment& env = FolderEnvironment::Current());

// The folder of "vantra.ini": $VANTRA_STATE_DIR, else /var/lib/vantra/settings when it
// exists, else the executable's folder.
std::string StateFolderPath(const FolderEnvironment& env = FolderEnvironment::Current());

// The registry's root: $VANTRA_REGISTRY_ROOT, else "registry" in $VANTRA_STATE_DIR (a test's
// or development run's own), else /var/lib/vantra/registry (also in a development run: the
// registry is the machine's). The system keeps nothing there and no installation makes it.
std::string RegistryRootPath(const FolderEnvironment& env = FolderEnvironment::Current());

// The folder the run logs go into: $VANTRA_LOG_DIR, else /var/log/vantra when it exists and this process may write
// it (the installed service), else "logs" beside the executable when this process may write
// the executable's folder, else $XDG_STATE_HOME/vantra/logs (else ~/.local/state/vantra/logs).
std::string LogFolderPath(const FolderEnvironment& env = FolderEnvironment::Current());

// The folder of a process's other records (crash dumps, the usage-statistics cache), by the
// same choice: $VANTRA_LOG_DIR, /var/log/vantra, the executable's folder, or
// $XDG_STATE_HOME/vantra.
std::string RecordFolderPath(const FolderEnvironment& env = FolderEnvironment::Current());

// Makes path and its missing parents: the parents with mode 0700 (a user's private state),
// path itself with mode, whatever the umask. An existing path keeps its mode. True when
// path is a folder afterwards.
bool MakeFolders(const std::string& path, mode_t mode);

}  // namespace vantra::os
