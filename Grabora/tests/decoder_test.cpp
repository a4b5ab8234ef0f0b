#include <gtest/gtest.h>

#include "Grabora/CameraMediaCapaturer.h"
#include "IntelMSDKDecoder/IntelMSDKDecoder.h"
#include "mf/test_card.h"

namespace {

// With an implementation (an Intel GPU) the decoder decodes the test card; without one Init
// fails and Decode refuses, writing nothing.
TEST(IntelMSDKDecoder, DecodesWithAnImplementationAndRefusesWithout) {
  IntelMSDKDecoder decoder;
  const bool usable = decoder.Init();
  auto jpeg = mf::testcard::Mjpeg(320, 180, 1);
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
  EXPECT_EQ(capturer.DecodeJpegWithWic(jpeg.data(), jpeg.size(), bgr24, bgr.data(), bgr.size() - 3 * 320, 320), -1)
      << "a buffer one row short";

  std::vector<uint8_t> nv12(320 * 180 * 3 / 2);
  grabora::SoftwareJpegPath path;
  ASSERT_EQ(path.Convert(jpeg.data(), jpeg.size(), nv12.data(), 320, 180), 0);
  EXPECT_EQ(mf::testcard::ReadNumber(nv12.data(), 320, 180), 9);
  EXPECT_EQ(path.Convert(jpeg.data(), jpeg.size(), nv12.data(), 320, 182), -1) << "another size than the picture";
  EXPECT_EQ(path.Convert(jpeg.data(), jpeg.size(), nv12.data(), 319, 180), -1) << "odd width";
}

TEST(Conversions, SampleLengthsAreCheckedBeforeReading) {
  const uint32_t w = 64, h = 36;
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
  EXPECT_EQ(grabora::Yuy2ToNv12(sample.data(), 0, nv12.data(), 0, 0), -1);
}

}  // namespace
