/*
 * Assembles the dump's path in a static buffer ahead of time, so the filter has no text to build
 * in a crashing process. An empty path means no dump.
 */
#include "CrashDump.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr char kDumpName[] = "vantra_service.dmp";
constexpr size_t kMaxPath = 260;

// Built before any crash: the filter only reads it.
char g_dump_path[kMaxPath] = "vantra_service.dmp";

}  // namespace

void SetCrashDumpFolder(std::string_view folder) {
  // sizeof counts the NUL, so the name takes 19 bytes: a folder of 241 fits, 242 does not.
  if (folder.size() + sizeof kDumpName > kMaxPath) {
    g_dump_path[0] = '\0';
    return;
  }
  std::memcpy(g_dump_path, folder.data(), folder.size());
  std::memcpy(g_dump_path + folder.size(), kDumpName, sizeof kDumpName);
}

long WriteCrashDump(const firmware::ExceptionPointers* exception) {
  if (g_dump_path[0] == '\0') return 1;
  const int fd = ::open(g_dump_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return 1;
  firmware::WriteDump(fd, exception);
  ::close(fd);
  return 1;
}
