/*
 * Checks both JPEG decoders against a generated test card of 160 x 96 pixels. The good cases
 * compare pixels or look for overwritten filler bytes. The refusal tests walk a table of bad
 * inputs and decode a good picture after each one, on the same thread and so with the same
 * thread's decompressor, to show that a failure does not stick.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "mf/picture.h"
#include "mf/test_card.h"
#include "wic/jpeg.h"

namespace {

constexpr uint32_t kW = 160, kH = 96;

// Reads b at every index of a, so b must be at least as long. The bytes are widened to int so that
// the difference can be negative.
int MaxDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
  return worst;
}

TEST(JpegToBgr24, DecodesTheCardCloseToItsPixels) {
  auto jpeg = mf::testcard::Mjpeg(kW, kH, 321, 95);
  std::vector<uint8_t> out(kW * kH * 3);
  ASSERT_EQ(wic::DecodeJpegToBgr24(jpeg.data(), jpeg.size(), out.data(), out.size(), kW, kH), 0);
  auto card = mf::testcard::Bgr24(kW, kH, 321);
  // Probe the middle of each flat region, away from JPEG edge ringing.
  for (uint32_t x : {20u, 60u, 100u, 140u}) {
    // Byte offset of pixel x in row 60, with three bytes a pixel: for x = 20 it is (60 * 160 + 20)
    // * 3 = 28860.
    size_t at = (size_t{60} * kW + x) * 3;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(out[at + c], card[at + c], 8) << "x " << x << " channel " << c;
  }
  // Compared with an all-black picture, some byte must exceed 200, so a decoder that leaves the
  // buffer at zero cannot pass.
  EXPECT_GT(MaxDiff(out, std::vector<uint8_t>(out.size(), 0)), 200);
}

TEST(JpegToBgr24, RefusesWhatDoesNotFit) {
  auto jpeg = mf::testcard::Mjpeg(kW, kH, 1);
  auto bigger = mf::testcard::Mjpeg(kW + 16, kH + 16, 1);
  auto corrupt = jpeg;
  // The first 20 bytes stay as they were, so the data still begins like a JPEG and the damage lies
  // behind that.
  for (size_t i = 20; i < corrupt.size(); ++i) corrupt[i] = static_cast<uint8_t>(0xA5 ^ i);
  std::vector<uint8_t> truncated(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2));
  // Large enough for the bigger picture, so the two size cases are refused for the mismatch and
  // not for lack of room.
  std::vector<uint8_t> out((kW + 16) * (kH + 16) * 3);
  // 160 * 96 * 3 = 46080 bytes, the smallest output size that is accepted.
  const size_t exact = kW * kH * 3;
  struct Case {
    const char* what;
    const std::vector<uint8_t>* data;
    size_t length, out_size;
    uint32_t w, h;
  } cases[] = {
      {"another picture size", &bigger, bigger.size(), out.size(), kW, kH},
      {"media type larger than picture", &jpeg, jpeg.size(), out.size(), kW + 16, kH + 16},
      {"damaged data", &corrupt, corrupt.size(), exact, kW, kH},
      {"truncated data", &truncated, truncated.size(), exact, kW, kH},
      {"output one byte short", &jpeg, jpeg.size(), exact - 1, kW, kH},
      {"empty input", &jpeg, 0, exact, kW, kH},
      {"zero width", &jpeg, jpeg.size(), exact, 0, kH},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wic::DecodeJpegToBgr24(c.data->data(), c.length, out.data(), c.out_size, c.w, c.h), -1) << c.what;
    // One bad frame must not stop the camera: the next good one decodes.
    EXPECT_EQ(wic::DecodeJpegToBgr24(jpeg.data(), jpeg.size(), out.data(), exact, kW, kH), 0) << "after " << c.what;
  }
  EXPECT_EQ(wic::DecodeJpegToBgr24(nullptr, 10, out.data(), exact, kW, kH), -1);
  EXPECT_EQ(wic::DecodeJpegToBgr24(jpeg.data(), jpeg.size(), nullptr, exact, kW, kH), -1);
}

// The layout decoded is reported; other layouts and pictures that do not fit write nothing
// or fail, and a failure leaves the decompressor usable.
TEST(JpegToYuv, DecodesItsPlanesOrRefuses) {
  const auto card = mf::testcard::Bgr24(kW, kH, 5);
  // Each chroma plane has 80 * 96 = 7680 bytes, which is what 4:2:2 needs; 4:2:0 fills only the
  // first half.
  std::vector<uint8_t> y(kW * kH, 0x11), u(kW * kH / 2, 0x11), v(kW * kH / 2, 0x11);
  const wic::JpegYuvPlanes planes{y.data(), kW, u.data(), v.data(), kW / 2};
  using mf::picture::JpegSampling;
  const std::pair<JpegSampling, int> layouts[] = {{JpegSampling::k420, wic::kJpegChroma420},
                                                  {JpegSampling::k422, wic::kJpegChroma422},
                                                  {JpegSampling::k444, wic::kJpegChromaOther},
                                                  {JpegSampling::kGrey, wic::kJpegChromaOther}};
  for (const auto& [sampling, layout] : layouts) {
    const auto jpeg = mf::picture::Mjpeg(card.data(), kW, kH, 90, sampling);
    // The filler is restored for each layout, or luma left by the previous decode would look like
    // output of this one.
    std::fill(y.begin(), y.end(), 0x11);
    EXPECT_EQ(wic::DecodeJpegToYuv(jpeg.data(), jpeg.size(), kW, kH, planes), layout) << static_cast<int>(sampling);
    // Index 7680 is the first pixel of row 48. It must have changed for a decoded layout and still
    // hold 0x11 for one that is merely reported.
    EXPECT_EQ(y[kW * kH / 2] != 0x11, layout != wic::kJpegChromaOther) << static_cast<int>(sampling);
  }
  const auto jpeg = mf::picture::Mjpeg(card.data(), kW, kH, 95);
  auto truncated = std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2));
  // A stride of 159 is one byte short of a luma row.
  const wic::JpegYuvPlanes narrow{y.data(), kW - 1, u.data(), v.data(), kW / 2};
  const wic::JpegYuvPlanes no_chroma{y.data(), kW, nullptr, v.data(), kW / 2};
  struct Case {
    const char* what;
    const std::vector<uint8_t>* data;
    uint32_t w, h;
    const wic::JpegYuvPlanes* out;
  } cases[] = {
      {"truncated data", &truncated, kW, kH, &planes},
      {"another size", &jpeg, kW + 16, kH, &planes},
      {"odd size", &jpeg, kW - 1, kH, &planes},
      {"luma stride below the width", &jpeg, kW, kH, &narrow},
      {"no chroma plane", &jpeg, kW, kH, &no_chroma},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wic::DecodeJpegToYuv(c.data->data(), c.data->size(), c.w, c.h, *c.out), -1) << c.what;
    // The default sampling is expected to come back as 4:2:0, so this also checks the reported
    // layout after each refusal.
    EXPECT_EQ(wic::DecodeJpegToYuv(jpeg.data(), jpeg.size(), kW, kH, planes), wic::kJpegChroma420) << "after " << c.what;
  }
}

}  // namespace
