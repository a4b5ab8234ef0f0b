// Set-up shared by the service's fuzz targets: no camera is present, and the service's run
// log is switched off (its folder cannot hold "logs/"), so millions of runs leave no files.
#pragma once

#include <cstdlib>
#include <string>

#include "common/logger.h"
#include "fuzz_support.h"

namespace fuzz {

inline void QuietServiceWithoutCameras() {
  static const bool done = [] {
    const std::filesystem::path quiet = ProcessFolder() / "quiet";
    std::filesystem::create_directories(quiet);
    std::ofstream(quiet / "logs") << "a file where the log folder would go";
    LoggerOptions options = LoggerOptions::Service();
    options.folder = quiet.string();
    Logger::Configure(options);

    const std::string cameras = (ProcessFolder() / "cameras.json").string();
    std::ofstream(cameras) << "{\"devices\": []}";
    setenv("VANTRA_SYNTHETIC_CAMERAS", cameras.c_str(), 1);
    return true;
  }();
  (void)done;
}

}  // namespace fuzz
