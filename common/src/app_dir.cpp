/*
 * Locates the folder of the running executable and maps a fixed list of monitor DPI values to
 * scale factors, 1.0 for the rest.
 */
#include "common/app_dir.h"

#include "platform/os/os.h"

std::string GetAppDirectory() {
  std::string path = vantra::os::ExecutablePath();
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  // Keeps the slash, so callers append a file name directly.
  path.resize(slash + 1);
  return path;
}

double GetDpiScale(uint32_t dpi) {
  switch (dpi) {
    case 120: return 1.25;
    case 144: return 1.5;
    case 168: return 1.75;
    case 192: return 2.0;
    case 216: return 2.25;
    case 240: return 2.5;
    case 288: return 3.0;
    case 336: return 3.5;
    case 384: return 4.0;
    default: return 1.0;
  }
}
