#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "session/session.h"

namespace vantra::session {

pid_t FindProcessByExecutableName(const std::string& name, std::optional<uid_t> owner) {
  if (name.empty()) return 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  pid_t found = 0;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || end == entry->d_name || *end != '\0') continue;
    // Not /proc/<pid>/comm: that is cut to 15 characters and set by the program itself.
    const std::string folder = std::string("/proc/") + entry->d_name;
    struct stat st {};
    if (owner && (stat(folder.c_str(), &st) != 0 || st.st_uid != *owner)) continue;
    char target[4096];
    std::string link = folder + "/exe";
    ssize_t n = readlink(link.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target) continue;
    std::string path(target, static_cast<size_t>(n));
    if (path.substr(path.rfind('/') + 1) == name) {
      found = static_cast<pid_t>(pid);
      break;
    }
  }
  closedir(proc);
  return found;
}

}  // namespace vantra::session
