// vantra_settings_probe: a member's settings save, as the desktop application makes it, for
// the installed-system tests. "vantra_settings_probe MODE" writes the mode into the shared
// settings file and reads it back; it prints "saved" or "not saved: <reason>" and exits 0 or
// 1. A save that blocks shows as the caller's time limit running out.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/app_settings.h"
#include "platform/settings/profile.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vantra_settings_probe MODE\n");
    return 2;
  }
  const int mode = std::atoi(argv[1]);
  const std::string path = vantra::settings::SettingsFilePath();
  if (!vantra::settings::WriteSetting(vantra::settings::kMode, mode, path)) {
    const auto error = vantra::settings::LastWriteError();
    std::printf("not saved: %s (%s)\n", error ? error->reason.c_str() : "no reason given", path.c_str());
    return 1;
  }
  if (vantra::settings::ReadSetting(vantra::settings::kMode, path) != mode) {
    std::printf("not saved: the mode read back differs (%s)\n", path.c_str());
    return 1;
  }
  std::printf("saved (%s)\n", path.c_str());
  return 0;
}
