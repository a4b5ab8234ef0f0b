// Writes a session configuration and a head model into a folder beside the
// test binary (the library reads configurations only from there) and names it by a
// relative path, as the camera service does.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace vantra_test {

inline nlohmann::json defaultQvlite() {
  return nlohmann::json::parse(R"({
    "logfilename": "./runtime_test.log",
    "model_dir": "models",
    "head_detector_model_name": "head_detector.onnx",
    "hardware": "CPU",
    "speaker_method": "NONE",
    "input_rgb_img": 1,
    "head_detection_fps": 30,
    "draw_trackroi": 0,
    "framing_method": "PEOPLE6VERT",
    "autoframe_output_resolution": [640, 360],
    "camera_input_resolution": [1280, 720],
    "video_logging_fnames": [],
    "video_logging_resolution": [640, 360],
    "video_logging_skipcount": 0,
    "video_logging_fps": 30,
    "video_logging_maxcount": 100,
    "print_fps_log": 0
  })");
}

class ConfigFixture {
 public:
  explicit ConfigFixture(const std::string& name)
      : relative_("runtime_test_data/" + name + "_" + std::to_string(::getpid())),
        folder_(std::filesystem::canonical("/proc/self/exe").parent_path() / relative_) {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "models");
    // The generated synthetic head model when the build made one, else a placeholder file
    // (enough for a tracking stage that does not load it).
    const auto generated = folder_.parent_path().parent_path() / "models" / "track" / "head.onnx";
    if (std::filesystem::exists(generated))
      std::filesystem::copy_file(generated, folder_ / "models" / "head_detector.onnx");
    else
      std::ofstream(folder_ / "models" / "head_detector.onnx") << "placeholder";
    root_ = {{"QVLITE", defaultQvlite()}, {"AutoFrame", nlohmann::json::object()}};
  }

  // The folder is the test's own and goes with it.
  ~ConfigFixture() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  ConfigFixture(const ConfigFixture&) = delete;
  ConfigFixture& operator=(const ConfigFixture&) = delete;

  nlohmann::json& qvlite() { return root_["QVLITE"]; }
  nlohmann::json& root() { return root_; }
  const std::filesystem::path& folder() const { return folder_; }

  // Writes the configuration and returns its path relative to the test binary.
  std::string write(const std::string& file = "config.json") const {
    std::ofstream(folder_ / file) << root_.dump(2);
    return relative_ + "/" + file;
  }
  std::string writeText(const std::string& file, const std::string& text) const {
    std::ofstream(folder_ / file) << text;
    return relative_ + "/" + file;
  }

 private:
  std::string relative_;
  std::filesystem::path folder_;
  nlohmann::json root_;
};

}  // namespace vantra_test
