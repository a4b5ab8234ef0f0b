/*
 * Finds the user's folders from the environment, with the password database as the fallback for
 * the home folder, and takes file names apart; relative folders from either source are passed
 * over.
 */
#include "platform/os/shell.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

namespace vantra::os {

std::string HomeFolder() {
  if (const char* env = getenv("HOME"); env != nullptr && env[0] == '/') return env;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    // The returned string is a copy; pw_dir itself points into buffer and dies with it.
    return found->pw_dir;
  }
  return {};
}

std::string LocalAppDataFolder() {
  const char* data = getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return data;
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : home + "/.local/share";
}

std::string FileStem(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  // A dot in front starts no extension: ".profile" stays whole, while "a.tar.gz" gives "a.tar".
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

}  // namespace vantra::os
