/*
 * Checks the JPEG decoders and the sample converters that produce NV12, without a running camera.
 * Pictures with known content are encoded in memory, converted, and compared by card number, by
 * pixel difference or by return code. The hardware decoder test adapts to the machine, since Init
 * decides which of its two outcomes is expected. Refused input is covered too: wrong lengths,
 * wrong sizes, damaged data and null pointers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "Grabora/CameraMediaCapaturer.h"
#include "IntelMSDKDecoder/IntelMSDKDecoder.h"
#include "mf/picture.h"
#include "mf/test_card.h"

namespace {

// With an implementation (an Intel GPU) the decoder decodes the test card; without one Init
// fails and Decode refuses, writing nothing.
TEST(IntelMSDKDecoder, DecodesWithAnImplementationAndRefusesWithout) {
  IntelMSDKDecoder decoder;
  const bool usable = decoder.Init();
  auto jpeg = mf::testcard::Mjpeg(320, 180, 1);
  // The 0x55 fill is a marker: if Decode refuses, unchanged bytes prove that it wrote nothing.
  std::vector<uint8_t> out(320 * 180 * 3 / 2, 0x55);
  const int decoded = decoder.Decode(jpeg.data(), static_cast<uint32_t>(jpeg.size()), out.data(), out.size(), 320, 180);
  if (usable) {
    ASSERT_EQ(decoded, 0);
    EXPECT_EQ(mf::testcard::ReadNumber(out.data(), 320, 180), 1);
  } else {
    EXPECT_EQ(decoded, -1);
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0x55));
  }
  decoder.Close();
  // Closing a second time must do no harm, whether or not Init succeeded.
  decoder.Close();
}

TEST(SoftwareJpegPath, DecodesWithTheWicStandInOnly24BitBgr) {
  CameraMediaCapaturer capturer(nullptr);
  auto jpeg = mf::testcard::Mjpeg(320, 180, 9);
  std::vector<uint8_t> bgr(320 * 180 * 3);
  const mf::GUID bgr24 = mf::NamedGuid("GUID_WICPixelFormat24bppBGR");
  EXPECT_EQ(capturer.DecodeJpegWithWic(jpeg.data(), jpeg.size(), bgr24, bgr.data(), bgr.size(), 320), 0);
  EXPECT_EQ(capturer.DecodeJpegWithWic(jpeg.data(), jpeg.size(), mf::MFVideoFormat_RGB32, bgr.data(), bgr.size(), 320),
            -1);
  // One row is 3 * 320 = 960 bytes. The call has to fail on the stated size, although the memory
  // behind it is large enough.
  EXPECT_EQ(capturer.DecodeJpegWithWic(jpeg.data(), jpeg.size(), bgr24, bgr.data(), bgr.size() - 3 * 320, 320), -1)
      << "a buffer one row short";

  std::vector<uint8_t> nv12(320 * 180 * 3 / 2);
  grabora::SoftwareJpegPath path;
  ASSERT_EQ(path.Convert(jpeg.data(), jpeg.size(), nv12.data(), 320, 180), 0);
  EXPECT_EQ(mf::testcard::ReadNumber(nv12.data(), 320, 180), 9);
  // 182 is even, so this call tests the comparison with the picture's size and not the parity
  // rule, which the next call tests.
  EXPECT_EQ(path.Convert(jpeg.data(), jpeg.size(), nv12.data(), 320, 182), -1) << "another size than the picture";
  EXPECT_EQ(path.Convert(jpeg.data(), jpeg.size(), nv12.data(), 319, 180), -1) << "odd width";
}

// Smooth colours well inside the RGB cube, so that nothing clips on the way through BGR.
std::vector<uint8_t> Gradient(uint32_t w, uint32_t h) {
  std::vector<uint8_t> bgr(size_t{w} * h * 3);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &bgr[(size_t{y} * w + x) * 3];
      // At 320x180 blue and green run from 40 to 199 and red from 60 to 159, which leaves room on
      // both sides for rounding and JPEG loss.
      p[0] = static_cast<uint8_t>(40 + 160 * x / w);
      p[1] = static_cast<uint8_t>(40 + 160 * y / h);
      p[2] = static_cast<uint8_t>(60 + 100 * (x + y) / (w + h));
    }
  }
  return bgr;
}

// Covers the half-open range from `from` to `to`, so luma and chroma can be judged separately. The
// bytes are promoted to int before the subtraction, so a negative difference does not wrap.
int MaxDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t from, size_t to) {
  int worst = 0;
  for (size_t i = from; i < to; ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

// 4:2:0 and 4:2:2 go straight from the JPEG's planes to NV12; the result stays within one of
// the path through BGR on smooth colours and on grey (luma exact). Other layouts take the
// BGR path itself.
TEST(SoftwareJpegPath, YuvPlanesGiveWhatTheBgrPathGave) {
  constexpr uint32_t w = 320, h = 180;
  const size_t luma = size_t{w} * h;
  const auto gradient = Gradient(w, h);
  std::vector<uint8_t> grey(luma * 3);
  // Evaluated from left to right as ((i % w) * 255) / (w - 1): column 0 is 0 and column 319 is
  // 255, so a row passes through the whole grey range.
  for (size_t i = 0; i < luma; ++i) std::fill_n(&grey[i * 3], 3, static_cast<uint8_t>(i % w * 255 / (w - 1)));
  using mf::picture::JpegSampling;
  struct Case {
    const char* name;
    const std::vector<uint8_t>* bgr;
    JpegSampling sampling;
    int luma_diff, chroma_diff;
  } cases[] = {
      {"4:2:0", &gradient, JpegSampling::k420, 1, 1}, {"4:2:2", &gradient, JpegSampling::k422, 1, 1},
      {"4:2:0 grey", &grey, JpegSampling::k420, 0, 0}, {"4:4:4", &gradient, JpegSampling::k444, 0, 0},
      {"grey only", &grey, JpegSampling::kGrey, 0, 0},
  };
  grabora::SoftwareJpegPath path;
  for (const auto& c : cases) {
    const auto jpeg = mf::picture::Mjpeg(c.bgr->data(), w, h, 95, c.sampling);
    std::vector<uint8_t> direct(luma * 3 / 2), through_bgr(luma * 3 / 2);
    ASSERT_EQ(path.Convert(jpeg.data(), jpeg.size(), direct.data(), w, h), 0) << c.name;
    ASSERT_EQ(path.ConvertThroughBgr(jpeg.data(), jpeg.size(), through_bgr.data(), w, h), 0) << c.name;
    // The luma plane ends at byte 57600 and the interleaved chroma fills the rest, each with its
    // own limit.
    EXPECT_LE(MaxDiff(direct, through_bgr, 0, luma), c.luma_diff) << c.name;
    EXPECT_LE(MaxDiff(direct, through_bgr, luma, direct.size()), c.chroma_diff) << c.name;
  }
  // Damaged data fails on the direct path too, and the next frame decodes.
  auto jpeg = mf::testcard::Mjpeg(w, h, 3);
  auto damaged = jpeg;
  // Overwrites the second half with changing bytes and keeps the length, so the failure must come
  // from the content. The truncated call below covers the length.
  for (size_t i = damaged.size() / 2; i < damaged.size(); ++i) damaged[i] = static_cast<uint8_t>(0x5A ^ i);
  std::vector<uint8_t> nv12(luma * 3 / 2);
  EXPECT_EQ(path.Convert(damaged.data(), damaged.size(), nv12.data(), w, h), -1);
  EXPECT_EQ(path.Convert(jpeg.data(), jpeg.size() / 2, nv12.data(), w, h), -1) << "truncated";
  // The same path object has just failed twice, so success here shows that no state of the failed
  // pictures remains.
  ASSERT_EQ(path.Convert(jpeg.data(), jpeg.size(), nv12.data(), w, h), 0);
  EXPECT_EQ(mf::testcard::ReadNumber(nv12.data(), w, h), 3);
}

TEST(Conversions, SampleLengthsAreCheckedBeforeReading) {
  const uint32_t w = 64, h = 36;
  // YUY2 needs 64 * 36 * 2 = 4608 bytes. The sample has one more, so the "long" case passes a
  // length that really exists.
  std::vector<uint8_t> nv12(w * h * 3 / 2), sample(w * h * 2 + 1, 0x80);
  struct Case {
    const char* what;
    int (*convert)(const uint8_t*, size_t, uint8_t*, uint32_t, uint32_t);
    size_t length;
    int result;
  } cases[] = {
      {"NV12 exact", grabora::CopyNv12, w * h * 3 / 2, 0},
      {"NV12 short", grabora::CopyNv12, w * h * 3 / 2 - 1, -1},
      {"NV12 long", grabora::CopyNv12, w * h * 3 / 2 + 1, -1},
      {"YUY2 exact", grabora::Yuy2ToNv12, w * h * 2, 0},
      {"YUY2 short", grabora::Yuy2ToNv12, w * h * 2 - 2, -1},
      {"YUY2 long", grabora::Yuy2ToNv12, w * h * 2 + 1, -1},
      {"YUY2 empty", grabora::Yuy2ToNv12, 0, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.convert(sample.data(), c.length, nv12.data(), w, h), c.result) << c.what;
  EXPECT_EQ(grabora::CopyNv12(nullptr, w * h * 3 / 2, nv12.data(), w, h), -1);
  // A size of 0x0 needs 0 bytes, so the length would match; the empty size itself has to be
  // refused.
  EXPECT_EQ(grabora::Yuy2ToNv12(sample.data(), 0, nv12.data(), 0, 0), -1);
}

}  // namespace
