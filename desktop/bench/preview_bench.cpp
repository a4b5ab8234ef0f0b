// The preview player's work per frame: one pass reading a 1920x1080 NV12 frame from the
// shared section, converting it to BGRA, scaling it to 1280x720 without filtering and
// copying it into the frame buffer. Reported beside a memcpy of the same NV12 frame measured
// in the same run: "memcpys" is the pass's time in such copies (aim: 4 at most).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "MediaPlay.h"

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr size_t kNv12Bytes = size_t{kWidth} * kHeight * 3 / 2;

std::string RuntimeFolder() {
  std::string templ = (std::filesystem::temp_directory_path() / "vantra-bench-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) return {};
  return templ;
}

// Seconds per memcpy of one NV12 frame between two buffers that are not in the cache's way.
double MemcpySeconds() {
  std::vector<uint8_t> from(kNv12Bytes, 1), to(kNv12Bytes);
  constexpr int kRounds = 200;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    from[i] = static_cast<uint8_t>(i);
    std::memcpy(to.data(), from.data(), kNv12Bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRounds;
}

void Memcpy1080pNv12(benchmark::State& state) {
  std::vector<uint8_t> from(kNv12Bytes, 1), to(kNv12Bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kNv12Bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kNv12Bytes));
}
BENCHMARK(Memcpy1080pNv12)->Unit(benchmark::kMicrosecond);

void PreviewPass1080p(benchmark::State& state) {
  const std::string dir = RuntimeFolder();
  auto mapping = vantra::ipc::FileMapping::Create(kSharedMemSectionName, kSharedMemSectionBytes,
                                                  vantra::ipc::RuntimeFolder::At(dir));
  if (!mapping) {
    state.SkipWithError("no section");
    return;
  }
  SharedFrameHeader header{0, 1, kSharedFrameFormatNV12, static_cast<uint32_t>(kNv12Bytes), kWidth, kHeight};
  std::memcpy(mapping->data(), &header, sizeof header);
  uint8_t* pixels = mapping->data() + kSharedFramePixelOffset;
  for (size_t i = 0; i < kNv12Bytes; ++i) pixels[i] = static_cast<uint8_t>(i * 31 + (i >> 11));
  CMediaPlay player(MediaPlayOptions{dir, 33});
  bool post = false;
  player.ReadOnce(&post);  // maps the section and makes the buffers
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!player.ReadOnce(&post)) state.SkipWithError("frame skipped");
  }
  const double pass_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["memcpys"] = pass_s / MemcpySeconds();
  std::filesystem::remove_all(dir);
}
BENCHMARK(PreviewPass1080p)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
