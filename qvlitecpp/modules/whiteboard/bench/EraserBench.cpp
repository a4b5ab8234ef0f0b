// One whiteboard render per iteration: a 1920 x 1080 camera frame straightened and erased
// into a 1920 x 1080 board picture, beside a memcpy of the frame taken in the same run.
// The frames that wake the eraser's worker (every 18th) run outside the timing, and the
// worker finishes before the next timed frame: the figure is the render itself.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "../tests/WhiteboardTestSupport.h"
#include "WhiteBoardHumanEraser.h"

namespace {

cv::Mat cameraFrame() {
  const std::vector<cv::Point> corners{{300, 120}, {1600, 180}, {1560, 960}, {260, 900}};
  return wb_test::boardScene({1920, 1080}, corners);
}

void BM_FrameMemcpy(benchmark::State& state) {
  const cv::Mat frame = cameraFrame();
  std::vector<uint8_t> copy(frame.total() * frame.elemSize());
  for (auto _ : state) {
    std::memcpy(copy.data(), frame.data, copy.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(copy.size()));
}
BENCHMARK(BM_FrameMemcpy);

// Arg 1: OpenCL kernels (the CPU device through PoCL here); 0: the processor path.
void BM_WhiteboardRender(benchmark::State& state) {
  WhiteBoardHumanEraser eraser(wb_test::segExecutor(), wb::EraserOptions{state.range(0) != 0, ""});
  if (state.range(0) != 0 && !eraser.usesOpenCL()) {
    state.SkipWithError("no OpenCL device");
    return;
  }
  eraser.setBoardCorners({{300, 120}, {1600, 180}, {1560, 960}, {260, 900}}, 1920, 1080);
  const cv::Mat frame = cameraFrame();
  const cv::UMat input = frame.getUMat(cv::ACCESS_READ);
  cv::Mat out(1080, 1920, CV_8UC3);
  eraser.process(input, 1920, 1080, out);  // kernels built, buffers made
  eraser.waitForWorkerRuns(1, 600000);
  for (auto _ : state) {
    if (eraser.frameCounter() == WhiteBoardHumanEraser::kCadence - 1) {
      state.PauseTiming();
      eraser.process(input, 1920, 1080, out);
      eraser.waitForWorkerRuns(eraser.handOvers(), 600000);
      state.ResumeTiming();
    }
    if (!eraser.process(input, 1920, 1080, out)) state.SkipWithError("render failed");
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_WhiteboardRender)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
