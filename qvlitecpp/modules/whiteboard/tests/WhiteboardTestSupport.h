// Scripted executors and synthetic board pictures for the whiteboard tests.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "NNExecutor.h"
#include "WBDetector.h"

namespace wb_test {

constexpr int64_t kSecond = 1000000000;

// Drives the whiteboard clock by hand while it lives.
class ManualClock {
 public:
  explicit ManualClock(int64_t start_ns) {
    // The time is set before the clock is installed, so no reader sees what an earlier test left
    // behind.
    now() = start_ns;
    wb::setClock(&read);
  }
  ~ManualClock() { wb::setClock(nullptr); }
  // A single time shared by all instances, static because read() is installed as a plain function
  // without an object. The reference lets a test advance it with +=. It is a plain integer, so
  // change it only while no other thread reads the clock.
  static int64_t& now() {
    static int64_t t = 0;
    return t;
  }

 private:
  static int64_t read() { return now(); }
};

// Answers with fixed shapes; `answer` fills the outputs (by default all zeros).
class ScriptedExecutor : public qvlite::NNExecutor {
 public:
  ScriptedExecutor(qvlite::ShapeList inputs, qvlite::ShapeList outputs)
      : inputs_(std::move(inputs)), outputs_(std::move(outputs)) {}

  std::function<void(std::vector<std::vector<float>>&)> answer;
  std::atomic<int> calls{0};

  // Ignores the inputs. Each output starts as zeros, `answer` edits the values in place, and the
  // result is copied out as raw float bytes. A shape of {1, 54, 12, 20} gives 12960 floats, or
  // 51840 bytes.
  bool infer(const std::vector<qvlite::ByteBuffer>&, std::vector<qvlite::ByteBuffer>& outputs) override {
    ++calls;
    std::vector<std::vector<float>> values;
    for (const auto& shape : outputs_) {
      size_t n = 1;
      for (auto d : shape) n *= static_cast<size_t>(d);
      values.emplace_back(n, 0.f);
    }
    if (answer) answer(values);
    outputs.clear();
    for (const auto& v : values) {
      qvlite::ByteBuffer b(v.size() * sizeof(float));
      std::memcpy(b.data(), v.data(), b.size());
      outputs.push_back(std::move(b));
    }
    return true;
  }
  // Appends to the caller's list without clearing it, unlike infer, which replaces its outputs.
  void getInputShapes(qvlite::ShapeList& s) override { s.insert(s.end(), inputs_.begin(), inputs_.end()); }
  void getOutputShapes(qvlite::ShapeList& s) override { s.insert(s.end(), outputs_.begin(), outputs_.end()); }

 private:
  qvlite::ShapeList inputs_, outputs_;
};

inline std::shared_ptr<ScriptedExecutor> boardExecutor() {
  // The grids are the 640 x 384 input divided by 8, 16 and 32, for example 384 / 32 = 12 rows and
  // 640 / 32 = 20 columns.
  return std::make_shared<ScriptedExecutor>(qvlite::ShapeList{{1, 3, 384, 640}},
                                            qvlite::ShapeList{{1, 54, 48, 80}, {1, 54, 24, 40}, {1, 54, 12, 20}});
}

// Segmentation answers: `person` decides per pixel whether plane 1 wins.
inline std::shared_ptr<ScriptedExecutor> segExecutor(std::function<bool(int, int)> person = nullptr) {
  auto e = std::make_shared<ScriptedExecutor>(qvlite::ShapeList{{1, 3, 192, 192}}, qvlite::ShapeList{{1, 2, 192, 192}});
  e->answer = [person](std::vector<std::vector<float>>& out) {
    // Plane 0 keeps its zeros, so 1 in plane 1 wins the pixel and -1 loses it. Without a `person`
    // function plane 1 loses everywhere.
    for (int y = 0; y < 192; ++y)
      for (int x = 0; x < 192; ++x) out[0][192 * 192 + y * 192 + x] = person && person(x, y) ? 1.f : -1.f;
  };
  return e;
}

// Resolved from the running program, not the working directory, so tests can be started from any
// folder.
inline std::filesystem::path binDir() { return std::filesystem::canonical("/proc/self/exe").parent_path(); }

inline std::string modelPath(const char* name) { return (binDir() / "models" / "whiteboard" / name).string(); }

// A board seen at an angle: a bright quadrilateral (corners from the top-left clockwise)
// on a darker wall, with lines of dark writing inside it.
inline cv::Mat boardScene(cv::Size size, const std::vector<cv::Point>& corners, bool writing = true) {
  cv::Mat frame(size, CV_8UC3, cv::Scalar(70, 75, 80));
  cv::fillConvexPoly(frame, corners, cv::Scalar(228, 232, 230), cv::LINE_AA);
  if (writing) {
    const cv::Point tl = corners[0], br = corners[2];
    for (int line = 0; line < 4; ++line) {
      // The four baselines lie at 1/6 to 4/6 of the height between the two corners: with y from 60
      // to 660 they are 160, 260, 360 and 460.
      const int y = tl.y + (br.y - tl.y) * (line + 1) / 6;
      cv::putText(frame, "E = m c^2 + x", cv::Point(tl.x + (br.x - tl.x) / 8, y), cv::FONT_HERSHEY_SIMPLEX,
                  static_cast<double>(size.width) / 1200.0, cv::Scalar(120, 50, 40), std::max(2, size.width / 480),
                  cv::LINE_AA);
    }
  }
  return frame;
}

}  // namespace wb_test
