// The guard against planted libraries: a library of the listed names that the process loaded
// from outside the system's library folders means someone may have put it there to run code
// in this (privileged) program.
//
// Names are compared with the loaded file's whole name, without regard to case; a path is in
// a system folder when it lies below one of the folders, compared by whole path components
// after symbolic links are resolved.
//
// Threading: pure functions over the lister's result; call from any thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct ModuleSafetyOptions {
  // Paths of the loaded modules in load order; empty means the process's own modules
  // (the executable and every loaded shared object).
  std::function<std::vector<std::string>()> list_modules;
  // Folders the system's libraries live in; empty means /lib, /lib32, /lib64, /usr/lib,
  // /usr/lib32 and /usr/lib64.
  std::vector<std::string> system_folders;
};

// The twelve library names the guard looks for.
const std::vector<std::string>& PlantedLibraryNames();

// The paths of the process's loaded modules (at most 1024), resolved to real paths where
// possible.
std::vector<std::string> ListLoadedModules();

// True when the process must not go on: a listed library was loaded from outside the
// system folders. Logs "%s is not safe." with the module's path for the first one found.
bool CheckModuleSafety(const ModuleSafetyOptions& options = {});
