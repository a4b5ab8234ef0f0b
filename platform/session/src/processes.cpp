#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "session/session.h"

namespace vantra::session {

namespace {

// With $VANTRA_TEST_PROCESS_ROOT set, only programs run from that folder (or below) count,
// so test runs of several checkouts on one machine do not see each other's programs.
std::string ProcessRoot() {
  const char* root = getenv("VANTRA_TEST_PROCESS_ROOT");
  if (root == nullptr || *root == '\0') return "";
  // /proc/<pid>/exe holds the resolved path.
  char* real = realpath(root, nullptr);
  std::string folder = real != nullptr ? real : root;
  free(real);
  if (folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

pid_t FindProcessByExecutableName(const std::string& name, std::optional<uid_t> owner) {
  if (name.empty()) return 0;
  const std::string root = ProcessRoot();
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
    if (!root.empty() && path.compare(0, root.size(), root) != 0) continue;
    if (path.substr(path.rfind('/') + 1) == name) {
      found = static_cast<pid_t>(pid);
      break;
    }
  }
  closedir(proc);
  return found;
}

}  // namespace vantra::session
