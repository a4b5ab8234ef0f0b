// The service's capture loop in this process, fed by a synthetic camera that plays the
// real-face scene and read by the virtual camera's consumer (platform/vcam):
//   ServiceCpu/<rows>         process CPU time per second of video, 1280x720 or 1920x1080
//                             NV12 at 30 fps in, detection at 10 fps, 1280x720 out; the
//                             synthetic camera's own work (decoding its video file) is
//                             measured alone in the same run and taken off ("service_cores")
//   Memcpy1080p               the baseline: memcpy of one second of 1920x1080 frames
//   LatencyToDataWritten720p  from the synthetic camera handing out a sample to the
//                             consumer waking on "Global\DataWrittenEvent" with the picture
//                             made from it, 1280x720 NV12 at 30 fps; a white frame every
//                             second marks the samples followed
// Needs config.json and the face model beside the executable (build/bin).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <opencv2/videoio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "CaptureService.h"
#include "FaceScene.h"
#include "Grabora/CaptureLog.h"
#include "ServiceState.h"
#include "common/logger.h"
#include "mf/mf.h"
#include "vcam/consumer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int64_t MonotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// One folder for the whole run: runtime folder, logs, clips and camera descriptions.
const fs::path& Work() {
  static const fs::path folder = [] {
    std::string templ = (fs::temp_directory_path() / "vantra-bench-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    ::setenv("VANTRA_RUNTIME_DIR", (fs::path(templ) / "rt").c_str(), 1);
    LoggerOptions options = LoggerOptions::Service();
    options.folder = templ + "/";
    Logger::Configure(options);
    grabora::SetHostFolder(templ + "/");
    return fs::path(templ);
  }();
  return folder;
}

vantra::faces::FaceScene Scene(cv::Size size, double seconds) {
  return vantra::faces::FaceScene(vantra::faces::FaceScene::DefaultPhotoPath(),
                                  vantra::faces::FaceScene::Scaled(vantra::faces::FaceScene::Demo(seconds), size));
}

// The demonstration scene as an MJPEG clip; every flash_every-th frame white when given.
std::string Clip(const std::string& name, cv::Size size, double seconds, int flash_every = 0) {
  const std::string path = (Work() / name).string();
  if (fs::exists(path)) return path;
  const auto scene = Scene(size, seconds);
  cv::VideoWriter out(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30.0, size);
  if (!out.isOpened()) throw std::runtime_error("cannot write " + path);
  cv::Mat bgr;
  for (int i = 0; i < static_cast<int>(seconds * 30); ++i) {
    scene.RenderBGR(i, bgr);
    if (flash_every && i % flash_every == 0) bgr.setTo(cv::Scalar::all(255));
    out.write(bgr);
  }
  return path;
}

// A synthetic camera of one NV12 type playing the clip; returns the description's path.
std::string Camera(const std::string& clip, cv::Size size) {
  const std::string path = (Work() / ("camera_" + std::to_string(size.width) + ".json")).string();
  std::ofstream(path) << R"({"devices": [{"name": "Scene Cam", "video": ")" << clip
                      << R"(", "types": [{"subtype": "NV12", "width": )" << size.width << R"(, "height": )"
                      << size.height << R"(, "fps": 30}]}]})";
  return path;
}

// The capture loop with its tracker, section and events, and a consumer thread that takes
// every frame and hands it to on_frame with the time it woke.
class Service {
 public:
  Service(const std::string& camera, int detection_fps,
          std::function<void(const vantra::vcam::Frame&, int64_t)> on_frame = {}) {
    ::setenv("VANTRA_SYNTHETIC_CAMERAS", camera.c_str(), 1);
    if (InitAiModule(context_) != 0) throw std::runtime_error("no tracker: run from build/bin with the models made");
    if (detection_fps) SetTrackerAttr(context_.tracker, "head_detection_fps", std::to_string(detection_fps));
    if (InitSharedMemoryAndEvents(context_) != 0 || !CreateCaptureStatusEvents(context_))
      throw std::runtime_error("no section");
    auto consumer = vantra::vcam::Consumer::Open(1280, 720);
    if (!consumer) throw std::runtime_error("no section");
    consumer_.emplace(std::move(consumer).value());
    g_service_state.consumer_active = 1;
    thread_ = std::thread([this, on_frame] {
      vantra::vcam::Frame frame;
      while (!quit_) {
        if (consumer_->Receive(frame, 20) != vantra::vcam::ReceiveStatus::kFrame) continue;
        const int64_t woke = MonotonicNs();
        if (on_frame) on_frame(frame, woke);
        ++frames_;
      }
    });
    StartCapture(context_);
    const auto limit = Clock::now() + 60s;
    while (frames_ == 0 && Clock::now() < limit) std::this_thread::sleep_for(10ms);
    if (frames_ == 0) throw std::runtime_error("no frame reached the consumer");
  }
  ~Service() {
    StopCapture(context_);
    quit_ = true;
    thread_.join();
    g_service_state.consumer_active = 0;
    StopAiModule(context_);
  }
  int frames() const { return frames_; }

 private:
  CaptureContext context_;
  std::optional<vantra::vcam::Consumer> consumer_;
  std::atomic<bool> quit_{false};
  std::atomic<int> frames_{0};
  std::thread thread_;
};

// The synthetic camera alone, read as fast as it hands out samples, for `window`; returns
// the process CPU seconds per second of video.
double CameraAloneCores(const std::string& camera, std::chrono::seconds window) {
  struct Reader : mf::SourceReaderCallback {
    mf::HRESULT OnReadSample(mf::HRESULT, uint32_t, uint32_t, int64_t, mf::Sample*) override {
      if (!stop) reader->ReadSample(mf::kFirstVideoStream, 0);
      return mf::kOk;
    }
    mf::HRESULT OnFlush(uint32_t) override { return mf::kOk; }
    mf::HRESULT OnEvent(uint32_t, uint32_t) override { return mf::kOk; }
    mf::SourceReader* reader = nullptr;
    std::atomic<bool> stop{false};
  } callback;
  std::vector<std::shared_ptr<mf::Activation>> devices;
  std::shared_ptr<mf::MediaSource> source;
  std::shared_ptr<mf::SourceReader> reader;
  std::shared_ptr<mf::MediaType> type;
  if (mf::EnumerateSyntheticDevices(camera, &devices) != mf::kOk || devices.empty() ||
      devices[0]->ActivateObject(&source) != mf::kOk ||
      mf::MFCreateSourceReaderFromMediaSource(source, &callback, &reader) != mf::kOk ||
      reader->GetNativeMediaType(0, 0, &type) != mf::kOk || reader->SetCurrentMediaType(0, *type) != mf::kOk)
    throw std::runtime_error("the synthetic camera does not open");
  callback.reader = reader.get();
  reader->ReadSample(mf::kFirstVideoStream, 0);
  std::this_thread::sleep_for(1s);  // past the first frames
  const double cpu0 = ProcessCpuSeconds();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(window);
  const double cores = (ProcessCpuSeconds() - cpu0) / std::chrono::duration<double>(Clock::now() - t0).count();
  callback.stop = true;
  reader->Release();
  return cores;
}

void ServiceCpu(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const cv::Size size = rows == 1080 ? cv::Size(1920, 1080) : cv::Size(1280, 720);
  const std::string camera = Camera(Clip("scene_" + std::to_string(rows) + "p.avi", size, 12.0), size);
  for (auto _ : state) {
    const double camera_cores = CameraAloneCores(camera, 5s);
    Service service(camera, 10);
    std::this_thread::sleep_for(3s);  // the tracker settles
    const double cpu0 = ProcessCpuSeconds();
    const int frames0 = service.frames();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(10s);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cores = (ProcessCpuSeconds() - cpu0) / seconds;
    state.counters["process_cores"] = cores;
    state.counters["camera_cores"] = camera_cores;
    state.counters["service_cores"] = cores - camera_cores;
    state.counters["fps_out"] = (service.frames() - frames0) / seconds;
  }
}
BENCHMARK(ServiceCpu)->ArgName("rows")->Arg(720)->Arg(1080)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void Memcpy1080p(benchmark::State& state) {
  const cv::Size size(1920, 1080);
  const auto scene = Scene(size, 1.0);
  std::vector<std::vector<uint8_t>> frames(30);
  for (int i = 0; i < 30; ++i) scene.RenderNV12(i, frames[i]);
  std::vector<uint8_t> target(frames[0].size());
  const double cpu0 = ProcessCpuSeconds();
  for (auto _ : state) {
    for (const auto& f : frames) {
      std::memcpy(target.data(), f.data(), f.size());
      benchmark::ClobberMemory();
    }
  }
  // One iteration copies one second of video.
  state.counters["cores"] = (ProcessCpuSeconds() - cpu0) / static_cast<double>(state.iterations());
}
BENCHMARK(Memcpy1080p)->Unit(benchmark::kMillisecond);

// Latest flash sample handed out by the synthetic camera.
std::atomic<uint64_t> g_flash_sample{~0ull};
std::atomic<int64_t> g_flash_ns{0};

void LatencyToDataWritten720p(benchmark::State& state) {
  const cv::Size size(1280, 720);
  constexpr int kFlashEvery = 30;
  const std::string camera = Camera(Clip("flash_720p.avi", size, 4.0, kFlashEvery), size);
  mf::SetSyntheticSampleObserver([](uint64_t frame, int64_t ns) {
    if (frame % kFlashEvery == 0) {
      g_flash_ns = ns;
      g_flash_sample = frame;
    }
  });
  for (auto _ : state) {
    std::mutex mutex;
    std::vector<double> latencies_ms;
    uint64_t counted = ~0ull;
    {
      Service service(camera, 0, [&](const vantra::vcam::Frame& frame, int64_t woke) {
        // A white picture: the mean of a sparse grid of luma samples.
        uint64_t sum = 0, n = 0;
        for (size_t i = 0; i < size_t{frame.width} * frame.height; i += 997, ++n) sum += frame.nv12[i];
        const uint64_t flash = g_flash_sample;
        std::lock_guard lock(mutex);
        if (n && sum / n > 200 && flash != counted) {
          counted = flash;
          latencies_ms.push_back((woke - g_flash_ns) * 1e-6);
        }
      });
      std::this_thread::sleep_for(12s);
    }
    std::lock_guard lock(mutex);
    if (latencies_ms.size() > 2) latencies_ms.erase(latencies_ms.begin(), latencies_ms.begin() + 2);  // warm-up
    std::sort(latencies_ms.begin(), latencies_ms.end());
    if (latencies_ms.empty()) {
      state.SkipWithError("no flash reached the consumer");
      break;
    }
    state.counters["flashes"] = static_cast<double>(latencies_ms.size());
    state.counters["median_ms"] = latencies_ms[latencies_ms.size() / 2];
    state.counters["p90_ms"] = latencies_ms[latencies_ms.size() * 9 / 10];
    state.counters["max_ms"] = latencies_ms.back();
    state.counters["target_ms"] = 1000.0 / 30 + 5;
  }
  mf::SetSyntheticSampleObserver(nullptr);
}
BENCHMARK(LatencyToDataWritten720p)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
