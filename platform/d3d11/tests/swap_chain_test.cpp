/*
 * Drives a swap chain against a real toolkit window in a headless scope and checks the pixels the
 * window renders. The fixture supplies a 320 by 180 window, and Quadrants supplies a frame whose
 * corners tell orientation, channel order and scaling apart. One test follows frames to the
 * screen, the other the refusals.
 */
#include "d3d11/swap_chain.h"

#include <gtest/gtest.h>

#include "duilib/UIlib.h"
#include "duilib/testing/harness.h"

namespace {

using namespace vantra::d3d11;
namespace ui_test = DuiLib::testing;

class PlainWnd : public DuiLib::CWindowWnd {
 protected:
  const char* GetWindowClassName() const override { return "PlainWnd"; }
};

class SwapChainTest : public ::testing::Test {
 protected:
  SwapChainTest() { window_.Create(nullptr, "video", DuiLib::WS_VISIBLE, 0, 0, 0, 320, 180); }
  ~SwapChainTest() override {
    // A test may have destroyed the window itself, so it is destroyed here only if it still
    // exists.
    if (DuiLib::IsWindow(window_.GetHWND())) DuiLib::DestroyWindow(window_.GetHWND());
  }

  // Declared before window_, so the scope is set up first and outlives the window.
  ui_test::HeadlessScope scope_;
  PlainWnd window_;
};

// Four quadrants of distinct colours, BGRA, with rows padded to pitch bytes.
std::vector<uint8_t> Quadrants(uint32_t width, uint32_t height, uint32_t pitch) {
  // Written as 0xAARRGGBB and stored low byte first: 0xFFFF0000 becomes 00 00 FF FF, which is red
  // in BGRA.
  const uint32_t colours[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  std::vector<uint8_t> pixels(static_cast<size_t>(pitch) * height, 0xAB);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // The lower half adds 2 and the right half adds 1, so x = 40, y = 5 in a 64 by 36 frame
      // picks entry 1, green.
      const uint32_t c = colours[(y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1)];
      uint8_t* p = &pixels[static_cast<size_t>(y) * pitch + x * 4];
      p[0] = c & 0xFF;
      p[1] = (c >> 8) & 0xFF;
      p[2] = (c >> 16) & 0xFF;
      p[3] = c >> 24;
    }
  }
  return pixels;
}

TEST_F(SwapChainTest, ANewChainShowsBlackAndPresentedFramesFillTheWindowScaled) {
  std::unique_ptr<SwapChain> chain;
  ASSERT_EQ(SwapChain::Create({64, 36, 30, 1, window_.GetHWND()}, &chain), kOk);
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->presented(), 1u);
  ui_test::Image shot = ui_test::Render(window_.GetHWND());
  ASSERT_EQ(shot.width, 320);
  EXPECT_EQ(shot.Pixel(10, 10) & 0xFFFFFF, 0u);
  EXPECT_EQ(shot.Pixel(300, 170) & 0xFFFFFF, 0u);

  // A padded source pitch: the padding never reaches the window.
  const std::vector<uint8_t> frame = Quadrants(64, 36, 64 * 4 + 16);
  ASSERT_EQ(chain->UpdateBackBuffer(frame.data(), 64 * 4 + 16), kOk);
  ASSERT_EQ(chain->Present(0, 0), kOk);
  shot = ui_test::Render(window_.GetHWND());
  // The 64 by 36 frame is enlarged five times, so window point (40, 40) shows source pixel (8, 8),
  // in the red top left quadrant.
  EXPECT_EQ(shot.Pixel(40, 40) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(shot.Pixel(280, 40) & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(shot.Pixel(40, 140) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(shot.Pixel(280, 140) & 0xFFFFFF, 0xFFFFFFu);
}

TEST_F(SwapChainTest, BadArgumentsAndAGoneWindowAreRefused) {
  std::unique_ptr<SwapChain> chain;
  EXPECT_EQ(SwapChain::Create({0, 36, 30, 1, window_.GetHWND()}, &chain), kInvalidArg);
  EXPECT_EQ(SwapChain::Create({64, kMaxDimension + 1, 30, 1, window_.GetHWND()}, &chain), kInvalidArg);
  EXPECT_EQ(SwapChain::Create({64, 36, 30, 1, nullptr}, &chain), kInvalidArg);
  EXPECT_EQ(chain, nullptr);

  ASSERT_EQ(SwapChain::Create({64, 36, 30, 1, window_.GetHWND()}, &chain), kOk);
  const std::vector<uint8_t> frame = Quadrants(64, 36, 64 * 4);
  EXPECT_EQ(chain->UpdateBackBuffer(nullptr, 64 * 4), kInvalidArg);
  // A row of 64 pixels needs 256 bytes, so a pitch of 252 is too short.
  EXPECT_EQ(chain->UpdateBackBuffer(frame.data(), 63 * 4), kInvalidArg);
  DuiLib::DestroyWindow(window_.GetHWND());
  EXPECT_EQ(chain->Present(0, 0), kDeviceRemoved);
  // Still the one frame from creation: a failed Present is not counted.
  EXPECT_EQ(chain->presented(), 1u);
}

}  // namespace
