// Set-up shared by the vision library's fuzz targets: a configuration beside the executable
// (the library reads configurations only from there) that runs the generated synthetic head
// model on the processor and writes no log file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "vantraplus.h"

namespace fuzz {

inline const std::filesystem::path& ExecutableFolder() {
  static const std::filesystem::path folder = std::filesystem::canonical("/proc/self/exe").parent_path();
  return folder;
}

inline nlohmann::json VisionConfig() {
  return nlohmann::json::parse(R"({
    "QVLITE": {"logfilename": "", "model_dir": "models/track", "head_detector_model_name": "head.onnx",
               "hardware": "CPU", "speaker_method": "NONE", "input_rgb_img": 1, "head_detection_fps": 30,
               "draw_trackroi": 0, "framing_method": "PEOPLE6VERT", "autoframe_output_resolution": [320, 180],
               "camera_input_resolution": [320, 180], "video_logging_fnames": [],
               "video_logging_resolution": [320, 180], "video_logging_skipcount": 0, "video_logging_fps": 30,
               "video_logging_maxcount": 10, "print_fps_log": 0},
    "AutoFrame": {}})");
}

// The folder for configurations, with the generated models linked in; relative to the
// executable's folder, as the library wants the configuration path.
inline std::string VisionFolder() {
  static const std::string relative = [] {
    const std::filesystem::path folder = FolderRemovedAtExit(ExecutableFolder());
    std::filesystem::create_symlink(ExecutableFolder() / "models", folder / "models");
    return folder.filename().string();
  }();
  return relative;
}

// Writes text as the configuration file `name` and returns its path for Init.
inline std::string WriteVisionConfig(const std::string& name, std::span<const uint8_t> text) {
  fuzz::WriteFile(ExecutableFolder() / VisionFolder() / name, text);
  return VisionFolder() + "/" + name;
}

// The fuzzer ends the process with exit(): sessions are released before the library's own
// static objects go.
inline void ReleaseAtExit(int64_t handle) {
  static std::vector<int64_t> handles;
  if (handles.empty()) std::atexit([] {
    for (int64_t& h : handles) HumanTracker_Release(&h);
  });
  handles.push_back(handle);
}

}  // namespace fuzz
