// Sample-to-NV12 conversions of the capture path next to a plain copy of the NV12 frame,
// measured in the same run. Each conversion reports "x_memcpy": its time per frame divided
// by the time of one memcpy of the NV12 frame. MJPEG uses the software path on one thread,
// straight from the JPEG's YUV planes and, for comparison, through BGR24 and I420.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <map>
#include <vector>

#include "Grabora/Convert.h"
#include "mf/test_card.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds per memcpy of a w x h NV12 frame, measured once per size.
double MemcpySeconds(uint32_t w, uint32_t h) {
  static std::map<std::pair<uint32_t, uint32_t>, double> cache;
  auto key = std::make_pair(w, h);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  std::vector<uint8_t> src(size_t{w} * h * 3 / 2, 7), dst(src.size());
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    const int reps = 50;
    auto start = Clock::now();
    for (int i = 0; i < reps; ++i) {
      std::memcpy(dst.data(), src.data(), src.size());
      benchmark::DoNotOptimize(dst.data());
      benchmark::ClobberMemory();
    }
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count() / reps);
  }
  return cache[key] = best;
}

template <typename Body>
void Timed(benchmark::State& state, uint32_t w, uint32_t h, Body body) {
  double total = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    body();
    total += std::chrono::duration<double>(Clock::now() - start).count();
  }
  state.counters["x_memcpy"] = total / static_cast<double>(state.iterations()) / MemcpySeconds(w, h);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * w * h * 3 / 2);
}

void BM_MemcpyNv12(benchmark::State& state) {
  const auto w = static_cast<uint32_t>(state.range(0)), h = static_cast<uint32_t>(state.range(1));
  std::vector<uint8_t> src(size_t{w} * h * 3 / 2, 7), dst(src.size());
  Timed(state, w, h, [&] {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  });
}

void BM_Yuy2ToNv12(benchmark::State& state) {
  const auto w = static_cast<uint32_t>(state.range(0)), h = static_cast<uint32_t>(state.range(1));
  auto yuy2 = mf::testcard::Yuy2(w, h, 42);
  std::vector<uint8_t> nv12(size_t{w} * h * 3 / 2);
  Timed(state, w, h, [&] {
    if (grabora::Yuy2ToNv12(yuy2.data(), yuy2.size(), nv12.data(), w, h) != 0) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(nv12.data());
  });
}

// The software path on a 4:2:0 camera JPEG: straight from its YUV planes (the path taken),
// or through BGR24 and I420 (the path of other chroma layouts).
template <int (grabora::SoftwareJpegPath::*Path)(const uint8_t*, size_t, uint8_t*, uint32_t, uint32_t)>
void MjpegToNv12(benchmark::State& state) {
  const auto w = static_cast<uint32_t>(state.range(0)), h = static_cast<uint32_t>(state.range(1));
  auto jpeg = mf::testcard::Mjpeg(w, h, 42);
  std::vector<uint8_t> nv12(size_t{w} * h * 3 / 2);
  grabora::SoftwareJpegPath path;
  Timed(state, w, h, [&] {
    if ((path.*Path)(jpeg.data(), jpeg.size(), nv12.data(), w, h) != 0) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(nv12.data());
  });
}
void BM_MjpegToNv12Software(benchmark::State& state) { MjpegToNv12<&grabora::SoftwareJpegPath::Convert>(state); }
void BM_MjpegToNv12ThroughBgr(benchmark::State& state) {
  MjpegToNv12<&grabora::SoftwareJpegPath::ConvertThroughBgr>(state);
}

#define SIZES ->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_MemcpyNv12) SIZES;
BENCHMARK(BM_Yuy2ToNv12) SIZES;
BENCHMARK(BM_MjpegToNv12Software) SIZES;
BENCHMARK(BM_MjpegToNv12ThroughBgr) SIZES;

}  // namespace

BENCHMARK_MAIN();
