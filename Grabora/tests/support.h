// Test fixtures of the capture library: synthetic cameras described by a JSON file, a
// scratch host folder for "vantra.ini" and "logs/", and bounded waits.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Grabora/CaptureLog.h"
#include "Grabora/Grabora.h"
#include "platform/testing/poll_until.h"

namespace grabora_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Frames are taken as soon as they come: between looks the wait only yields.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = 10000ms) {
  return PollUntil(pred, limit, std::chrono::microseconds(0));
}

// A link as the platform shapes it: "\\?\usb#vid_xxxx&pid_yyyy&mi_00#<instance>#{category}\global".
inline std::string UsbLink(const std::string& vid_pid, const std::string& instance = "6&1a2b&0&0000") {
  return R"(\\?\usb#)" + vid_pid + "&mi_00#" + instance + R"(#{e5323777-f976-4f5b-9b55-b94699c46e44}\global)";
}

// One synthetic camera; `types` as [subtype, width, height] triples.
inline nlohmann::json Camera(const std::string& name, const std::string& link,
                             const std::vector<std::tuple<std::string, int, int>>& types) {
  nlohmann::json cam{{"name", name}, {"link", link}, {"types", nlohmann::json::array()}};
  for (const auto& [sub, w, h] : types) cam["types"].push_back({{"subtype", sub}, {"width", w}, {"height", h}});
  return cam;
}

// A scratch folder as host folder, and a camera description in VANTRA_SYNTHETIC_CAMERAS.
class CaptureFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("grabora_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    grabora::SetHostFolder(folder_.string() + "/");
    CameraDeviceManager::Instance().preferred_link.clear();
  }
  void TearDown() override {
    if (device_) FStopCapture(device_);
    device_.reset();
    CameraDeviceManager::Instance().devices.clear();
    ::unsetenv("VANTRA_SYNTHETIC_CAMERAS");
    fs::remove_all(folder_);
  }

  void Cameras(const nlohmann::json& devices) {
    fs::path file = folder_ / "cameras.json";
    std::ofstream(file) << nlohmann::json{{"devices", devices}}.dump();
    ::setenv("VANTRA_SYNTHETIC_CAMERAS", file.c_str(), 1);
  }

  void WriteIni(const std::string& text) { std::ofstream(folder_ / "vantra.ini") << text; }

  // A caller-owned record with its pixel area right behind it, as the service keeps it.
  struct Buffer {
    explicit Buffer(size_t pixels) : bytes(sizeof(NLX::Frame) + pixels, 0) {
      record()->data = bytes.data() + sizeof(NLX::Frame);
    }
    NLX::Frame* record() { return reinterpret_cast<NLX::Frame*>(bytes.data()); }
    std::vector<uint8_t> pixels() const { return {bytes.begin() + sizeof(NLX::Frame), bytes.end()}; }
    std::vector<uint8_t> bytes;
  };

  // Waits until a frame with index >= `index` has been copied into `buffer`.
  bool WaitForFrame(Buffer& buffer, uint64_t index) {
    return WaitFor([&] {
      NLX::Frame* f = buffer.record();
      return FCaptureNextFrame(device_, &f) == 0 && f->width != 0 && f->index >= index;
    });
  }

  fs::path folder_;
  std::shared_ptr<CameraDevice> device_;
};

}  // namespace grabora_test
