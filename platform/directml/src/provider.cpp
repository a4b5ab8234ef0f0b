#include "directml/provider.h"

namespace directml {
namespace {

OrtStatus* ORT_API_CALL AppendNothing(OrtSessionOptions* /*options*/, int /*device_id*/) { return nullptr; }

constexpr ProviderApi kApi{&AppendNothing};

}  // namespace

const ProviderApi* GetProviderApi(uint32_t version) { return version == 15 ? &kApi : nullptr; }

bool HasDevice() { return false; }

const char* FallbackNotice() {
  return "DirectML is not available on this platform; ONNX Runtime runs the model on its CPU provider";
}

}  // namespace directml
