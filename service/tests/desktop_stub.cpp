// Stands in for the desktop application in the service's tests: records that it was started,
// as whom and with which display, in "markers/launched" beside itself, then ends; while
// "markers/hold" exists it stays (at most a minute) so that it counts as running.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

int main() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  std::string folder(self, static_cast<size_t>(n));
  folder.erase(folder.rfind('/') + 1);
  const char* display = getenv("DISPLAY");
  const std::string line = "uid=" + std::to_string(getuid()) + " display=" + (display != nullptr ? display : "") + "\n";
  const int fd = open((folder + "markers/launched").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return 1;
  const bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  close(fd);
  const std::string hold = folder + "markers/hold";
  for (int i = 0; i < 6000 && access(hold.c_str(), F_OK) == 0; ++i) usleep(10000);
  return ok ? 0 : 1;
}
