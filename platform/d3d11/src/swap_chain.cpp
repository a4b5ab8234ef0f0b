/*
 * Holds one BGRA frame in memory and hands it to a toolkit window on request. Create checks the
 * description, builds the black buffer and presents it before the caller gets the chain. After
 * that UpdateBackBuffer changes only the buffer, and the window is given the new pixels at the
 * next Present.
 */
#include "d3d11/swap_chain.h"

#include <cstring>

#include "duilib/window.h"

namespace vantra::d3d11 {

SwapChain::SwapChain(const SwapChainDesc& desc)
    : desc_(desc), back_buffer_(static_cast<size_t>(desc.width) * desc.height * 4, 0) {
  // Opaque black: B, G, R zero and alpha 0xFF.
  for (size_t i = 3; i < back_buffer_.size(); i += 4) back_buffer_[i] = 0xFF;
}

HRESULT SwapChain::Create(const SwapChainDesc& desc, std::unique_ptr<SwapChain>* out) {
  if (out == nullptr) return kInvalidArg;
  // Cleared before the checks, so a failed Create never leaves the caller holding an older chain.
  out->reset();
  if (desc.width == 0 || desc.height == 0 || desc.width > kMaxDimension || desc.height > kMaxDimension ||
      !DuiLib::IsWindow(desc.window)) {
    return kInvalidArg;
  }
  std::unique_ptr<SwapChain> chain(new SwapChain(desc));
  const HRESULT hr = chain->Present(0, 0);
  if (hr != kOk) return hr;
  *out = std::move(chain);
  return kOk;
}

HRESULT SwapChain::UpdateBackBuffer(const uint8_t* bgra, uint32_t row_pitch) {
  const size_t row_bytes = static_cast<size_t>(desc_.width) * 4;
  if (bgra == nullptr || row_pitch < row_bytes) return kInvalidArg;
  if (row_pitch == row_bytes) {
    std::memcpy(back_buffer_.data(), bgra, back_buffer_.size());
    return kOk;
  }
  for (uint32_t y = 0; y < desc_.height; ++y) {
    // The source steps by row_pitch, the buffer by row_bytes: at width 64 and pitch 272, each row
    // copies 256 bytes and skips 16.
    std::memcpy(back_buffer_.data() + y * row_bytes, bgra + static_cast<size_t>(y) * row_pitch, row_bytes);
  }
  return kOk;
}

HRESULT SwapChain::Present(uint32_t, uint32_t) {
  if (!DuiLib::SetWindowBitmap(desc_.window, back_buffer_.data(), static_cast<int>(desc_.width),
                               static_cast<int>(desc_.height), static_cast<int>(desc_.width * 4))) {
    return kDeviceRemoved;
  }
  ++presented_;
  return kOk;
}

}  // namespace vantra::d3d11
