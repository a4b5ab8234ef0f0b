// The DirectML execution provider of the inference runtime does not exist on Linux. This
// stand-in offers the provider table the ONNX Runtime back end asks for; appending the
// provider adds no provider, so sessions run on ONNX Runtime's own CPU provider, with the
// graph optimizations that provider needs switched back on and one intra-op thread: an
// inference runs on the thread that calls Run, as it costs the processor next to nothing
// where a device takes it.
// Thread-safe: the table is immutable.
#pragma once

#include <onnxruntime_c_api.h>

#include <cstdint>

namespace directml {

// Intra-op threads of a session that the provider was appended to: the calling thread only.
inline constexpr int kIntraOpThreads = 1;

struct ProviderApi {
  // Appends the provider for the adapter at device_id; here it sets the options' graph
  // optimization level to ORT_ENABLE_ALL and their intra-op thread count to
  // kIntraOpThreads for the CPU provider instead, and succeeds.
  OrtStatus*(ORT_API_CALL* SessionOptionsAppendExecutionProvider_DML)(OrtSessionOptions* options, int device_id);
};

// The provider table for the given ONNX Runtime interface version, or null when the
// version is unknown (anything but 15).
const ProviderApi* GetProviderApi(uint32_t version);

// False on this platform: the provider runs nothing itself.
bool HasDevice();

// What the back end logs once: why its sessions run on the processor.
const char* FallbackNotice();

}  // namespace directml
