// vantra_settings_probe: a member's settings save, as the desktop application makes it, for
// the installed-system tests. "vantra_settings_probe MODE" writes the mode into the shared
// settings file and reads it back; it prints "saved" or "not saved: <reason>" and exits 0 or
// 1. A save that blocks shows as the caller's time limit running out.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/app_settings.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vantra_settings_probe MODE\n");
    return 2;
  }
  const int mode = std::atoi(argv[1]);
  const std::string path = vantra::settings::SettingsFilePath();
  errno = 0;
  if (!vantra::settings::WriteSetting(vantra::settings::kMode, mode, path)) {
    const int error = errno;
    std::printf("not saved: %s (%s)\n", error != 0 ? std::strerror(error) : "no reason given", path.c_str());
    return 1;
  }
  if (vantra::settings::ReadSetting(vantra::settings::kMode, path) != mode) {
    std::printf("not saved: the mode read back differs (%s)\n", path.c_str());
    return 1;
  }
  std::printf("saved (%s)\n", path.c_str());
  return 0;
}
