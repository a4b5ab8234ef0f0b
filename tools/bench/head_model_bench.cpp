// One inference of the real head model (models/faces/head_faces.onnx, input 1x3x384x640)
// per frame on each executor, and the head detector's whole call (preparation of a 720p
// NV12 frame, inference, decoding) on each, against a copy of the input as the baseline;
// on ONNX Runtime also with the same network whose input scaling is a layer of its own
// (testdata/faces/head_faces_unfolded.onnx, "unfolded:1"), and the detector's call with the
// any-pose head model (models/pose/head_pose.onnx) on ONNX Runtime.
// HeadModel_OnnxRuntime_Paired runs both head models in turn within each iteration, so that
// both see the same load, and reports the median of each one's time per inference and of the
// per-iteration ratio folded / unfolded.
// Wall time and process CPU time (every thread of the back end). Run from build/bin.
#include "ExecutorBench.h"
#include "FaceScene.h"
#include "HeadDetector.h"
#include "OpenVINOExecutor.h"
#include "OrtDMLExecutor.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr const char* kModels[] = {"models/faces/head_faces.onnx", "testdata/faces/head_faces_unfolded.onnx"};
constexpr const char* kLabels[] = {"folded", "unfolded"};
constexpr int kW = 640, kH = 384;

cv::Mat DemoFrame() {
  const vantra::faces::FaceScene scene(vantra::faces::FaceScene::DefaultPhotoPath(), vantra::faces::FaceScene::Demo());
  cv::Mat bgr;
  scene.RenderBGR(60, bgr);
  return bgr;
}

// The demo frame as the network sees it: stretched to 640 x 384, planar, values / 255.
std::vector<qvlite::ByteBuffer> Input() {
  cv::Mat small;
  cv::resize(DemoFrame(), small, cv::Size(kW, kH));
  qvlite::ByteBuffer bytes(static_cast<size_t>(3 * kW * kH) * sizeof(float));
  auto* blob = reinterpret_cast<float*>(bytes.data());
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int k = 0; k < 3; ++k) blob[k * kW * kH + y * kW + x] = small.at<cv::Vec3b>(y, x)[k] / 255.0f;
  return {bytes};
}

void InputCopyBaseline(benchmark::State& state) {
  const auto input = Input();
  qvlite::ByteBuffer copy(input[0].size());
  for (auto _ : state) {
    std::memcpy(copy.data(), input[0].data(), copy.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(InputCopyBaseline)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

void HeadModel_OpenVINO_CPU(benchmark::State& state) {
  qvlite::bench::RunInference<qvlite::OpenVINOExecutorImpl>(state, kModels[0], "CPU", Input());
}
BENCHMARK(HeadModel_OpenVINO_CPU)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

void HeadModel_OnnxRuntime_ONNXDML(benchmark::State& state) {
  qvlite::bench::RunInference<qvlite::OrtDMLExecutorImpl>(state, kModels[state.range(0)], "ONNXDML", Input());
}
BENCHMARK(HeadModel_OnnxRuntime_ONNXDML)
    ->ArgName("unfolded")
    ->DenseRange(0, 1)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

void HeadModel_OnnxRuntime_Paired(benchmark::State& state) {
  constexpr size_t kCount = std::size(kModels);
  std::unique_ptr<qvlite::NNExecutor> executors[kCount];
  try {
    for (size_t m = 0; m < kCount; ++m)
      executors[m] = qvlite::OrtDMLExecutorImpl::create(qvlite::bench::ExecutorConfig(kModels[m], "ONNXDML"));
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  const auto input = Input();
  std::vector<qvlite::ByteBuffer> output;
  std::vector<double> ms[kCount], ratio[kCount];
  size_t turn = 0;
  for (auto _ : state) {
    double took[kCount] = {};
    for (size_t k = 0; k < kCount; ++k) {
      const size_t m = (turn + k) % kCount;  // each model goes first in turn
      const auto start = std::chrono::steady_clock::now();
      if (!executors[m]->infer(input, output)) state.SkipWithError("inference failed");
      took[m] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    ++turn;
    for (size_t m = 0; m < kCount; ++m) {
      ms[m].push_back(took[m]);
      ratio[m].push_back(took[m] / took[1]);
    }
  }
  for (size_t m = 0; m < kCount; ++m) {
    state.counters[std::string(kLabels[m]) + "_ms"] = Median(ms[m]);
    if (m != 1) state.counters[std::string(kLabels[m]) + "_to_unfolded"] = Median(ratio[m]);
  }
}
BENCHMARK(HeadModel_OnnxRuntime_Paired)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// HeadDetector::infer on a 1280 x 720 NV12 frame: preparation, inference and decoding.
void DetectorCall(benchmark::State& state, const char* model, const char* device) {
  qvlite::NNExecutorCreator::init();
  std::unique_ptr<HeadDetector> detector;
  try {
    detector.reset(HeadDetector::create(model, device, kW, kH));
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  std::vector<uint8_t> nv12;
  vantra::faces::BgrToNv12(DemoFrame(), nv12);
  const cv::Mat frame(720 * 3 / 2, 1280, CV_8UC1, nv12.data());
  std::vector<DetectionRoi> found;
  for (auto _ : state) {
    if (detector->infer(frame, found, 0.5f, 0.5f) != 0) state.SkipWithError("infer failed");
  }
  state.counters["detections"] = static_cast<double>(found.size());
}

void HeadDetector_Nv12_720p(benchmark::State& state) {
  DetectorCall(state, kModels[state.range(1)], state.range(0) == 0 ? "CPU" : "ONNXDML");
}
BENCHMARK(HeadDetector_Nv12_720p)
    ->ArgNames({"ortdml", "unfolded"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void PoseHeadDetector_Nv12_720p(benchmark::State& state) { DetectorCall(state, "models/pose/head_pose.onnx", "ONNXDML"); }
BENCHMARK(PoseHeadDetector_Nv12_720p)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
