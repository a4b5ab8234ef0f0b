// What the inference benchmarks share: an executor configuration for a model on a device,
// and the loop that times one inference per iteration. Called from the benchmark's thread.
#pragma once

#include <benchmark/benchmark.h>

#include <exception>
#include <memory>
#include <vector>

#include "NNConfig.h"
#include "NNExecutor.h"

namespace qvlite::bench {

// model: "models/DIR/NAME.onnx" beside the program; device as the configuration names it.
inline NNConfig ExecutorConfig(const char* model, const char* device) {
  NNConfig c;
  setAttr(c, "model_path", model);
  setAttr(c, "device", device);
  return c;
}

// One inference of input per iteration on an Executor of the model on the device; the
// benchmark is skipped when the executor cannot be built (create returns null, or throws as
// a back end does on an operation it lacks) or an inference fails.
template <typename Executor>
void RunInference(benchmark::State& state, const char* model, const char* device,
                  const std::vector<ByteBuffer>& input) {
  std::unique_ptr<NNExecutor> executor;
  try {
    executor = Executor::create(ExecutorConfig(model, device));
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  if (!executor) {
    state.SkipWithError("executor not built");
    return;
  }
  std::vector<ByteBuffer> output;
  for (auto _ : state) {
    if (!executor->infer(input, output)) state.SkipWithError("inference failed");
    benchmark::DoNotOptimize(output.data());
  }
}

}  // namespace qvlite::bench
