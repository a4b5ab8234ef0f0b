// What the inference benchmarks share: an executor configuration for a model on a device,
// and the loop that times one inference per iteration. Called from the benchmark's thread.
#pragma once

#include <benchmark/benchmark.h>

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

// One inference of input per iteration; the benchmark is skipped when the executor was not
// built or an inference fails.
inline void RunInference(benchmark::State& state, std::unique_ptr<NNExecutor> executor,
                         const std::vector<ByteBuffer>& input) {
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
