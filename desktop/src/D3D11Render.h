// The preview's renderer: a swap chain of one BGRA back buffer on the video child window,
// through which the user-interface thread presents the newest converted frame.
//
// Threading: UI thread only; the lock is held while the swap chain is released.
#pragma once

#include <cstdint>
#include <memory>

#include "common/critical_section.h"
#include "d3d11/swap_chain.h"
#include "duilib/types.h"

class CD3D11Render {
 public:
  CD3D11Render() = default;
  ~CD3D11Render();
  CD3D11Render(const CD3D11Render&) = delete;
  CD3D11Render& operator=(const CD3D11Render&) = delete;

  // Swap chain on window at width x height, refresh 30/1; the error of its creation.
  vantra::d3d11::HRESULT Init(DuiLib::HWND window, uint32_t width, uint32_t height);
  // Copies a frame of width x height BGRA pixels (rows of width * 4 bytes) into the back
  // buffer and presents it; nothing without a swap chain.
  void Present(const uint8_t* bgra);

  bool ready() const { return swapChain != nullptr; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

 private:
  std::unique_ptr<vantra::d3d11::SwapChain> swapChain;
  DuiLib::HWND window = nullptr;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  CMyCriticalSection lock;
};
