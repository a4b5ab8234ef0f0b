/*
 * Creates a swap chain for a window and pushes whole frames through it. Init must succeed before
 * Present has any effect, and the size it stores fixes how many bytes Present expects.
 */
#include "D3D11Render.h"

CD3D11Render::~CD3D11Render() {
  CCriticalSectionAutoLock hold(lock);
  swapChain.reset();
}

vantra::d3d11::HRESULT CD3D11Render::Init(DuiLib::HWND target, uint32_t width, uint32_t height) {
  vantra::d3d11::SwapChainDesc desc;
  desc.width = width;
  desc.height = height;
  desc.refresh_numerator = 30;
  desc.refresh_denominator = 1;
  desc.window = target;
  const vantra::d3d11::HRESULT hr = vantra::d3d11::SwapChain::Create(desc, &swapChain);
  if (hr != vantra::d3d11::kOk) return hr;
  window = target;
  width_ = width;
  height_ = height;
  return vantra::d3d11::kOk;
}

void CD3D11Render::Present(const uint8_t* bgra) {
  if (swapChain == nullptr) return;
  // A frame that could not be copied is not presented.
  if (swapChain->UpdateBackBuffer(bgra, width_ * 4) == vantra::d3d11::kOk) swapChain->Present(0, 0);
}
