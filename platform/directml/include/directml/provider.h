// The DirectML execution provider of the inference runtime does not exist on Linux. This
// stand-in offers the provider table the ONNX Runtime back end asks for; appending the
// provider adds no provider, so sessions run on ONNX Runtime's own CPU provider, with the
// graph optimizations that provider needs switched back on.
// Thread-safe: the table is immutable.
#pragma once

#include <onnxruntime_c_api.h>

#include <cstdint>

namespace directml {

struct ProviderApi {
  // Appends the provider for the adapter at device_id; here it sets the options' graph
  // optimization level to ORT_ENABLE_ALL for the CPU provider instead, and succeeds.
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
