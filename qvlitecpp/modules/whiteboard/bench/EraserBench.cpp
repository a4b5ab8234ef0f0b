// One whiteboard render per iteration: a 1920 x 1080 camera frame straightened and erased
// into a 1920 x 1080 board picture, beside a memcpy of the frame taken in the same run.
// The frames that wake the eraser's worker (every 18th) run outside the timing, and the
// worker finishes before the next timed frame: the figure is the render itself. The
// worker's run is timed on its own.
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

// Arg 1: OpenCL kernels (the CPU device through PoCL here); 0: the processor path. An
// eraser on the board of cameraFrame, its kernels built and its first worker run over.
struct Board {
  explicit Board(bool opencl) : eraser(wb_test::segExecutor(), wb::EraserOptions{opencl, ""}) {
    eraser.setBoardCorners({{300, 120}, {1600, 180}, {1560, 960}, {260, 900}}, 1920, 1080);
    render();
    eraser.waitForWorkerRuns(1, 600000);
  }
  bool render() { return eraser.process(input, 1920, 1080, out); }
  // The frame that wakes the worker, then the worker's run.
  void handOver() {
    render();
    eraser.waitForWorkerRuns(eraser.handOvers(), 600000);
  }
  bool nextIsHandOver() const { return eraser.frameCounter() == WhiteBoardHumanEraser::kCadence - 1; }

  WhiteBoardHumanEraser eraser;
  const cv::Mat frame = cameraFrame();
  const cv::UMat input = frame.getUMat(cv::ACCESS_READ);
  cv::Mat out = cv::Mat(1080, 1920, CV_8UC3);
};

bool skippedWithoutOpenCL(benchmark::State& state, const Board& board) {
  if (state.range(0) == 0 || board.eraser.usesOpenCL()) return false;
  state.SkipWithError("no OpenCL device");
  return true;
}

void BM_WhiteboardRender(benchmark::State& state) {
  Board board(state.range(0) != 0);
  if (skippedWithoutOpenCL(state, board)) return;
  for (auto _ : state) {
    if (board.nextIsHandOver()) {
      state.PauseTiming();
      board.handOver();
      state.ResumeTiming();
    }
    if (!board.render()) state.SkipWithError("render failed");
    benchmark::DoNotOptimize(board.out.data);
  }
}
BENCHMARK(BM_WhiteboardRender)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// One hand-over per iteration: the frame that wakes the worker, the worker's whole run and
// the next frame, which waits for whatever the run left on the OpenCL queue. Arg as above.
void BM_WorkerRun(benchmark::State& state) {
  Board board(state.range(0) != 0);
  if (skippedWithoutOpenCL(state, board)) return;
  for (auto _ : state) {
    state.PauseTiming();
    while (!board.nextIsHandOver()) board.render();
    state.ResumeTiming();
    board.handOver();
    if (!board.render()) state.SkipWithError("render failed");
  }
}
BENCHMARK(BM_WorkerRun)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
