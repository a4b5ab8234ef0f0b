// The user's own folders, as the shell names them.
// Thread safety: any thread; the environment is read at every call.
#pragma once

#include <string>

namespace vantra::os {

// The user's home folder: $HOME when it is an absolute path, else the password database's
// entry of the real user. Empty when none is known.
std::string HomeFolder();

// Folder of the user's local application data: $XDG_DATA_HOME when it is an absolute path,
// else $HOME/.local/share, else the password database's home + "/.local/share". Empty when
// none is known. The folder may not exist yet.
std::string LocalAppDataFolder();

// File name of path without its folder and its last extension ("/a/b/Prog.exe" -> "Prog").
std::string FileStem(const std::string& path);

}  // namespace vantra::os
