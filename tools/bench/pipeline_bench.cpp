// What the vision pipeline costs on real faces, through the C interface:
//   TrackingIteration    one static_Track (push + detect + track + vote) per 1280x720 frame
//                        with the configured head model ("unfolded:1": the same network
//                        with its input scaling in a layer of its own), every thread of the
//                        process held to the core the benchmark starts on (taskset chooses
//                        it); memcpy_ratio = wall time per frame / one memcpy of the frame
//                        measured just before
//   PushAutoFrame        Push + AutoFrame "PEOPLE6VERT", NV12 in and out, 720p and 1080p
//   EndToEndLatency      from the Push of a frame in which a face moved to the first
//                        AutoFrame output that shows it moved (threaded session, 30 fps)
// Each reports wall time and process CPU time (all threads); Memcpy720p is the baseline
// measured in the same run.
#include "FaceScene.h"
#include "MemcpyBaseline.h"
#include "vantraplus.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using vantra::faces::Actor;
using vantra::faces::FaceScene;
using vantra::faces::SceneSpec;

struct Frames {
  cv::Size size;
  std::vector<std::vector<uint8_t>> nv12;
};

// count frames of the demonstration scene (textured, three people) at the given size.
Frames DemoFrames(cv::Size size, int count) {
  const FaceScene scene(FaceScene::DefaultPhotoPath(), FaceScene::Scaled(FaceScene::Demo(), size));
  Frames frames{size, std::vector<std::vector<uint8_t>>(static_cast<size_t>(count))};
  for (int i = 0; i < count; ++i) scene.RenderNV12(45 + i, frames.nv12[static_cast<size_t>(i)]);
  return frames;
}

TrackerImage Nv12Image(std::vector<uint8_t>& buffer, cv::Size size, int index) {
  return TrackerImage{0, index, 3, size.width, size.height * 3 / 2, 1, size.width, buffer.data()};
}

// config.json with another head model, written beside the program (the model folder is
// taken relative to the configuration's folder) and removed again.
class HeadModelConfig {
 public:
  HeadModelConfig(const std::string& model_dir, const std::string& model_name)
      : path_(std::filesystem::read_symlink("/proc/self/exe").parent_path() /
              ("bench_config_" + std::to_string(getpid()) + ".json")) {
    std::ifstream in(path_.parent_path() / "config.json");
    auto doc = nlohmann::json::parse(in);
    doc["QVLITE"]["model_dir"] = model_dir;
    doc["QVLITE"]["head_detector_model_name"] = model_name;
    std::ofstream(path_) << doc.dump(2);
  }
  ~HeadModelConfig() { std::filesystem::remove(path_); }
  HeadModelConfig(const HeadModelConfig&) = delete;
  HeadModelConfig& operator=(const HeadModelConfig&) = delete;
  std::string name() const { return path_.filename().string(); }

 private:
  std::filesystem::path path_;
};

class Session {
 public:
  explicit Session(bool threaded, const std::string& config = "config.json") : threaded_(threaded) {
    const int32_t rc = threaded ? HumanTracker_Init(&handle_, config.c_str()) : HumanTracker_static_Init(&handle_, config.c_str());
    if (rc != 0) throw std::runtime_error("Init failed: " + std::to_string(rc));
  }
  ~Session() { threaded_ ? HumanTracker_Release(&handle_) : HumanTracker_static_Release(&handle_); }
  void Set(const char* key, const std::string& value) {
    if (HumanTracker_SetAttr(handle_, key, value.c_str()) != 0) throw std::runtime_error(std::string("SetAttr ") + key);
  }
  int64_t handle() const { return handle_; }

 private:
  bool threaded_;
  int64_t handle_ = -1;
};

// Holds every thread of the process (the pools of the libraries included, and every thread
// started meanwhile) to the processor the caller runs on; gives the old set back when it goes.
class OneCore {
 public:
  OneCore() {
    if (sched_getaffinity(0, sizeof(saved_), &saved_) != 0) return;
    const int cpu = sched_getcpu();
    if (cpu < 0 || !CPU_ISSET(cpu, &saved_)) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pinned_ = SetForAllThreads(one);
  }
  ~OneCore() {
    if (pinned_) SetForAllThreads(saved_);
  }
  OneCore(const OneCore&) = delete;
  OneCore& operator=(const OneCore&) = delete;
  bool pinned() const { return pinned_; }

 private:
  static bool SetForAllThreads(const cpu_set_t& set) {
    bool all = true;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      const pid_t tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
      all = sched_setaffinity(tid, sizeof(set), &set) == 0 && all;
    }
    return all;
  }

  cpu_set_t saved_{};
  bool pinned_ = false;
};

void Memcpy720p(benchmark::State& state) {
  std::vector<uint8_t> a(1280 * 720 * 3 / 2, 1), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Memcpy720p)->MeasureProcessCPUTime()->UseRealTime();

void TrackingIteration(benchmark::State& state) {
  Frames frames = DemoFrames({1280, 720}, 90);
  const OneCore one_core;
  if (!one_core.pinned()) state.SkipWithError("cannot hold the process to one core");
  std::optional<HeadModelConfig> unfolded;
  if (state.range(0) == 1) unfolded.emplace("testdata/faces", "head_faces_unfolded.onnx");
  Session session(false, unfolded ? unfolded->name() : "config.json");
  session.Set("QVLITE::head_detection_fps", "30");  // every call detects
  const double memcpy_s = bench::memcpySeconds(frames.nv12[0].size());
  int i = 0;
  for (auto _ : state) {
    auto& buffer = frames.nv12[static_cast<size_t>(i % 90)];
    const TrackerImage in = Nv12Image(buffer, frames.size, i);
    HumanTrackerBox* boxes = nullptr;
    int32_t count = 0;
    if (HumanTracker_static_Track(session.handle(), &in, &boxes, &count) != 0) state.SkipWithError("static_Track");
    HumanTracker_FreeBoxes(&boxes, &count);
    ++i;
  }
  state.counters["memcpy_ratio"] = bench::memcpyRatio(state, memcpy_s);
}
BENCHMARK(TrackingIteration)
    ->ArgName("unfolded")
    ->DenseRange(0, 1)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void PushAutoFrame(benchmark::State& state) {
  const cv::Size size = state.range(0) == 1080 ? cv::Size(1920, 1080) : cv::Size(1280, 720);
  Frames frames = DemoFrames(size, 30);
  Session session(false);
  session.Set("QVLITE::autoframe_output_resolution", "[" + std::to_string(size.width) + "," + std::to_string(size.height) + "]");
  // Give the render stage people to frame: tracks from one second of frames.
  for (int i = 0; i < 30; ++i) {
    const TrackerImage in = Nv12Image(frames.nv12[static_cast<size_t>(i)], size, i);
    HumanTrackerBox* boxes = nullptr;
    int32_t count = 0;
    HumanTracker_static_Track(session.handle(), &in, &boxes, &count);
    HumanTracker_FreeBoxes(&boxes, &count);
  }
  std::vector<uint8_t> out(static_cast<size_t>(size.area()) * 3 / 2);
  int i = 0;
  for (auto _ : state) {
    const TrackerImage in = Nv12Image(frames.nv12[static_cast<size_t>(i % 30)], size, i);
    TrackerImage output = Nv12Image(out, size, 0);
    if (HumanTracker_Push(session.handle(), &in) != 0 ||
        HumanTracker_AutoFrame(session.handle(), "PEOPLE6VERT", &output) != 0)
      state.SkipWithError("Push/AutoFrame");
    ++i;
  }
}
BENCHMARK(PushAutoFrame)->Arg(720)->Arg(1080)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// One face that steps sideways by a fifth of its width every iteration; frames are pushed
// at 30 fps into a threaded session. Latency = from the Push of the first moved frame to the
// first AutoFrame whose tracks (the ones the render stage framed with) show the move.
void EndToEndLatency(benchmark::State& state) {
  const cv::Size size(1280, 720);
  SceneSpec spec;
  Actor face;
  face.face_px = 100;
  std::vector<uint8_t> nv12_left, nv12_right;
  face.start = {600.0f, 360.0f};
  spec.actors = {face};
  FaceScene(FaceScene::DefaultPhotoPath(), spec).RenderNV12(0, nv12_left);
  face.start = {620.0f, 360.0f};
  spec.actors = {face};
  FaceScene(FaceScene::DefaultPhotoPath(), spec).RenderNV12(0, nv12_right);

  Session session(true);
  std::vector<uint8_t> out(static_cast<size_t>(size.area()) * 3 / 2);
  int index = 0;
  auto next = std::chrono::steady_clock::now();
  auto pushed = next;
  // Pushes one frame at the 30 fps cadence, renders, and returns the track's centre x
  // (-1 without a track).
  auto step = [&](std::vector<uint8_t>& frame) {
    std::this_thread::sleep_until(next);
    next += std::chrono::microseconds(33333);
    const TrackerImage in = Nv12Image(frame, size, index++);
    TrackerImage output = Nv12Image(out, size, 0);
    pushed = std::chrono::steady_clock::now();
    HumanTracker_Push(session.handle(), &in);
    HumanTracker_AutoFrame(session.handle(), "PEOPLE6VERT", &output);
    HumanTrackerBox* boxes = nullptr;
    int32_t count = 0;
    HumanTracker_AcquireBoxes(session.handle(), &boxes, &count);
    const float x = count > 0 ? static_cast<float>(boxes[0].left) + static_cast<float>(boxes[0].width) / 2 : -1.0f;
    HumanTracker_FreeBoxes(&boxes, &count);
    return x;
  };
  // Warm-up: the tracker reports the face after 30 processed frames (at most 20 s here).
  for (int i = 0; i < 600 && step(nv12_left) < 0; ++i) {
  }

  bool at_left = true;
  for (auto _ : state) {
    float before = -1;
    for (int i = 0; i < 15; ++i) before = step(at_left ? nv12_left : nv12_right);
    at_left = !at_left;
    const float direction = at_left ? -1.0f : 1.0f;
    auto t0 = pushed;
    int frames = 0;
    while (++frames < 150) {
      const float x = step(at_left ? nv12_left : nv12_right);
      if (frames == 1) t0 = pushed;
      if (before >= 0 && x >= 0 && (x - before) * direction >= 10.0f) break;
    }
    const auto t1 = std::chrono::steady_clock::now();
    if (frames >= 150) state.SkipWithError("the tracks never showed the move");
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    state.counters["frames"] = frames;
  }
}
BENCHMARK(EndToEndLatency)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
