// What the PipeWire camera adds per frame at 1280x720 (not run by ctest):
//   Memcpy720p                the baseline: memcpy of one NV12 frame
//   Convert720p/<format>      the frame written into an application's buffer: 1 NV12,
//                             2 I420, 3 YUY2 (compare with the baseline in the same run)
//   SignalToQueue720p         from the service's "Global\DataWrittenEvent" to the frame
//                             written into the buffer, through the bridge's thread; the
//                             counter delay_us is the mean over the frames
// The PipeWire queue itself (a lock, a dequeue and a queue) is not in it.
#include <benchmark/benchmark.h>
#include <time.h>

#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "SharedFrame.h"
#include "ipc/event.h"
#include "ipc/file_mapping.h"
#include "vcam/frame_bridge.h"
#include "vcam/frame_converter.h"

namespace {

constexpr uint32_t kWidth = 1280, kHeight = 720;
constexpr size_t kNv12Bytes = size_t{kWidth} * kHeight * 3 / 2;

int64_t MonotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

std::vector<uint8_t> Picture() {
  std::vector<uint8_t> nv12(kNv12Bytes);
  for (size_t i = 0; i < nv12.size(); ++i) nv12[i] = static_cast<uint8_t>(i * 13 + i / kWidth);
  return nv12;
}

void Memcpy720p(benchmark::State& state) {
  const std::vector<uint8_t> src = Picture();
  std::vector<uint8_t> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Memcpy720p);

void Convert720p(benchmark::State& state) {
  const auto format = static_cast<vantra::vcam::PixelFormat>(state.range(0));
  const std::vector<uint8_t> src = Picture();
  std::vector<uint8_t> dst(vantra::vcam::LayoutOf(format, kWidth, kHeight).bytes);
  vantra::vcam::FrameConverter converter;
  for (auto _ : state) {
    if (!converter.Convert({kWidth, kHeight, src.data()}, format, dst.data(), dst.size())) state.SkipWithError("refused");
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Convert720p)->Arg(1)->Arg(2)->Arg(3);

void SignalToQueue720p(benchmark::State& state) {
  using namespace vantra::ipc;
  std::string dir = (std::filesystem::temp_directory_path() / "vcam_bench.XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  struct Remove {
    std::string dir;
    ~Remove() { std::filesystem::remove_all(dir); }
  } remove{dir};
  const RuntimeFolder folder = RuntimeFolder::At(dir + "/rt");
  auto mapping = FileMapping::Create(kSharedMemSectionName, kSharedMemSectionBytes, folder).value();
  auto written = Event::Create(kDataWrittenEventName, EventReset::kAuto, false, folder).value();
  auto received = Event::Create(kDataReceivedEventName, EventReset::kAuto, false, folder).value();
  const std::vector<uint8_t> picture = Picture();

  std::vector<uint8_t> buffer(kNv12Bytes);
  vantra::vcam::FrameConverter converter;
  std::atomic<int64_t> signalled_ns{0};
  int64_t delay_ns = 0, frames = 0;
  vantra::vcam::FrameBridge bridge([&](const vantra::vcam::FrameView& frame) {
    converter.Convert(frame, vantra::vcam::PixelFormat::kNv12, buffer.data(), buffer.size());
    delay_ns += MonotonicNs() - signalled_ns.load();
    ++frames;
  });
  if (!bridge.Start(folder, kWidth, kHeight)) {
    state.SkipWithError("cannot start the bridge");
    return;
  }
  for (auto _ : state) {
    std::memcpy(mapping.data() + kSharedFramePixelOffset, picture.data(), picture.size());
    signalled_ns = MonotonicNs();
    written.Set();
    if (received.Wait(1000) != WaitResult::kSignaled) {
      state.SkipWithError("no receipt");
      break;
    }
  }
  bridge.Stop();
  state.counters["delay_us"] = frames ? static_cast<double>(delay_ns) / static_cast<double>(frames) / 1000.0 : 0.0;
}
BENCHMARK(SignalToQueue720p)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
