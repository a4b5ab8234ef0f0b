// The guard against planted libraries: code that reached this (privileged) program by a
// library it did not mean to load.
//
// Two things mean someone may have planted code:
// - any library preloaded through the environment (LD_PRELOAD);
// - one of the program's own libraries (libduilib.so, libBrowsel.so and every other shared
//   object in the program's folder) loaded from anywhere but that folder, as LD_LIBRARY_PATH
//   or a changed search path would make the loader do.
// A module is in the program's folder when the path the loader names it by, or that path
// with its symbolic links resolved, lies directly in the folder. Names are compared whole
// and with case, as the loader compares them.
//
// Threading: pure functions over the lister's result and the environment; call from any
// thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct ModuleSafetyOptions {
  // Paths of the loaded modules in load order, as the loader names them; empty means the
  // process's own modules (the executable and every loaded shared object).
  std::function<std::vector<std::string>()> list_modules;
  // The program's folder; empty means the folder of the running executable.
  std::string program_folder;
  // The preload list (LD_PRELOAD's form: names separated by blanks or colons); nullopt means
  // the process's environment.
  std::optional<std::string> preload;
};

// The file names of the program's own libraries: those it always loads from its folder, and
// every shared object that lies in the folder.
std::vector<std::string> OwnLibraryNames(const std::string& program_folder);

// The paths of the process's loaded modules (at most 1024), as the loader names them.
std::vector<std::string> ListLoadedModules();

// True when the process must not go on: a library is preloaded through the environment, one
// of the program's own libraries was loaded from outside its folder, or the program cannot
// tell its own folder. Logs "%s is not safe." with the first such library.
bool CheckModuleSafety(const ModuleSafetyOptions& options = {});
