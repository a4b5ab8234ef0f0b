#include "directml/provider.h"

namespace directml {
namespace {

// A device would take the whole graph and fuse it on its own, which is why sessions meant
// for it switch ONNX Runtime's graph optimizations off. The CPU provider that runs the model
// here needs them back: without its fusions and blocked layouts it is two to three times slower.
// A device would also leave the processor next to idle. The CPU provider's own thread pool
// (one thread per core by default) costs several times the processor time it saves in wall
// time at a few inferences a second, so an inference here keeps to the calling thread.
OrtStatus* ORT_API_CALL AppendCpuFallback(OrtSessionOptions* options, int /*device_id*/) {
  const OrtApi* ort = OrtGetApiBase()->GetApi(15);
  if (ort == nullptr) return nullptr;
  if (OrtStatus* status = ort->SetIntraOpNumThreads(options, kIntraOpThreads)) return status;
  return ort->SetSessionGraphOptimizationLevel(options, ORT_ENABLE_ALL);
}

constexpr ProviderApi kApi{&AppendCpuFallback};

}  // namespace

const ProviderApi* GetProviderApi(uint32_t version) { return version == 15 ? &kApi : nullptr; }

bool HasDevice() { return false; }

const char* FallbackNotice() {
  return "DirectML is not available on this platform; ONNX Runtime runs the model on its CPU provider";
}

}  // namespace directml
