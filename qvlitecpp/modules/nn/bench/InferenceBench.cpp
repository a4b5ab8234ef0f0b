// One inference of a YOLO-sized network (input 1x3x384x640, about 4 million parameters) on
// each back end, against a copy of the input as the baseline. Run from build/bin.
#include <benchmark/benchmark.h>

#include <cstring>

#include "ExecutorBench.h"
#include "OpenVINOExecutor.h"
#include "OrtDMLExecutor.h"

namespace {

constexpr const char* kModel = "models/nn/yolo.onnx";
constexpr size_t kInputBytes = 1 * 3 * 384 * 640 * sizeof(float);

std::vector<qvlite::ByteBuffer> Input() {
  qvlite::ByteBuffer bytes(kInputBytes);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 13) & 0x3f);
  return {bytes};
}

void BM_InputCopyBaseline(benchmark::State& state) {
  const auto input = Input();
  qvlite::ByteBuffer copy(kInputBytes);
  for (auto _ : state) {
    std::memcpy(copy.data(), input[0].data(), kInputBytes);
    benchmark::DoNotOptimize(copy.data());
  }
}

void BM_OpenVINO_CPU(benchmark::State& state) {
  qvlite::bench::RunInference<qvlite::OpenVINOExecutorImpl>(state, kModel, "CPU", Input());
}

void BM_OnnxRuntime_ONNXDML(benchmark::State& state) {
  qvlite::bench::RunInference<qvlite::OrtDMLExecutorImpl>(state, kModel, "ONNXDML", Input());
}

}  // namespace

BENCHMARK(BM_InputCopyBaseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenVINO_CPU)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OnnxRuntime_ONNXDML)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_MAIN();
