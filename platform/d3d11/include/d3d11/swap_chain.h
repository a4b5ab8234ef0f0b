// The preview's presentation surface: a swap chain with one BGRA back buffer bound to a
// window of the toolkit. UpdateBackBuffer copies a frame into the back buffer; Present hands
// the back buffer to the window, which draws it with cairo, scaled to its client area, under
// its controls. A new swap chain's back buffer is black and is presented once at creation,
// so the window shows black until the first frame.
//
// Results are HRESULT-style codes: kOk, kInvalidArg for a bad size, window or pointer, and
// kDeviceRemoved once the window has gone (nothing is drawn then).
//
// Threading: UI thread only, like the toolkit's windows.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "duilib/types.h"

namespace vantra::d3d11 {

using HRESULT = int32_t;
inline constexpr HRESULT kOk = 0;
inline constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT kDeviceRemoved = static_cast<HRESULT>(0x887A0005);

// Largest side a back buffer may have.
inline constexpr uint32_t kMaxDimension = 16384;

struct SwapChainDesc {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t refresh_numerator = 30;
  uint32_t refresh_denominator = 1;
  DuiLib::HWND window = nullptr;
};

class SwapChain {
 public:
  static HRESULT Create(const SwapChainDesc& desc, std::unique_ptr<SwapChain>* out);

  SwapChain(const SwapChain&) = delete;
  SwapChain& operator=(const SwapChain&) = delete;

  // Copies height rows of width * 4 bytes, row_pitch bytes apart, from bgra.
  HRESULT UpdateBackBuffer(const uint8_t* bgra, uint32_t row_pitch);
  // Shows the back buffer in the window. sync_interval and flags are accepted and ignored:
  // the window draws at its next paint.
  HRESULT Present(uint32_t sync_interval, uint32_t flags);

  uint32_t width() const { return desc_.width; }
  uint32_t height() const { return desc_.height; }
  // Frames presented so far, the one made at creation included.
  uint64_t presented() const { return presented_; }

 private:
  explicit SwapChain(const SwapChainDesc& desc);

  SwapChainDesc desc_;
  std::vector<uint8_t> back_buffer_;
  uint64_t presented_ = 0;
};

}  // namespace vantra::d3d11
