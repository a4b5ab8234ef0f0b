/*
 * Checks the arithmetic between a camera frame and network boxes with literal numbers, without
 * running a network. letterboxGeometry gives the size and offset of the resized picture inside the
 * 640 x 384 input, and fillBlob uses that geometry to lay out a planar float blob. The decoders
 * take the same geometry to remove the bars from boxes, so each decode test computes it first. Raw
 * network output is imitated by a flat float buffer built from short rows padded to a fixed
 * stride.
 */
#include <gtest/gtest.h>

#include "YoloDecode.h"

using namespace yolo;

// The smaller of the two scale factors decides the size, and the rest is split into bars. 3840 x
// 1696 scales by 1/6 to a height of 282.67, which becomes 283; the remaining 101 rows give a top
// bar of 50, the odd row going to the bottom. 720 x 1280 scales by 0.3 to 216 x 384, leaving (640
// - 216) / 2 = 212 at the left.
TEST(LetterboxTest, Geometry) {
  struct Case {
    int cols, rows;
    Letterbox expected;
  };
  const Case cases[] = {
      {1280, 720, {640, 360, 0, 12}},
      {3840, 1696, {640, 283, 0, 50}},
      {640, 384, {640, 384, 0, 0}},
      {720, 1280, {216, 384, 212, 0}},
  };
  for (const auto& c : cases) {
    const Letterbox b = letterboxGeometry(c.cols, c.rows, 640, 384);
    EXPECT_EQ(b.new_width, c.expected.new_width) << c.cols << "x" << c.rows;
    EXPECT_EQ(b.new_height, c.expected.new_height) << c.cols << "x" << c.rows;
    EXPECT_EQ(b.dx, c.expected.dx) << c.cols << "x" << c.rows;
    EXPECT_EQ(b.dy, c.expected.dy) << c.cols << "x" << c.rows;
  }
}

TEST(LetterboxTest, BlobHasPadBarsAndPlanarPixels) {
  const Letterbox b = letterboxGeometry(1280, 720, 640, 384);
  cv::Mat resized(360, 640, CV_8UC3, cv::Scalar(10, 20, 30));
  std::vector<float> blob;
  fillBlob(resized, b, 640, 384, blob);
  ASSERT_EQ(blob.size(), 3u * 640 * 384);
  const size_t plane = 640 * 384;
  for (int k = 0; k < 3; ++k) {
    // Rows 11 and 372 are the bar rows that touch the picture, which covers rows 12 to 371; an
    // offset wrong by one shows up here. The pad value is 114 / 255.
    for (int row : {0, 11, 372, 383}) EXPECT_NEAR(blob[k * plane + row * 640 + 5], 0.447059f, 1e-6) << row;
    EXPECT_NEAR(blob[k * plane + 12 * 640], (10 + 10 * k) * kPixelScale, 1e-7);
    EXPECT_NEAR(blob[k * plane + 371 * 640 + 639], (10 + 10 * k) * kPixelScale, 1e-7);
  }
}

// Every value, for the picture placed with a bar above and below, beside it, and filling
// the input: the pixel times the scale where the picture is, the pad value elsewhere.
TEST(LetterboxTest, BlobHoldsEveryPixelAndPadValueExactly) {
  const std::pair<int, int> frames[] = {{1280, 720}, {720, 1280}, {640, 384}};
  for (const auto& [cols, rows] : frames) {
    const Letterbox b = letterboxGeometry(cols, rows, 640, 384);
    cv::Mat resized(b.new_height, b.new_width, CV_8UC3);
    // The upper bound of randu is exclusive, so the bytes cover 0 to 255.
    cv::randu(resized, 0, 256);
    std::vector<float> blob(7, -1.f);  // stale contents of an earlier call
    fillBlob(resized, b, 640, 384, blob);
    ASSERT_EQ(blob.size(), 3u * 640 * 384);
    int wrong = 0;
    for (int k = 0; k < 3; ++k) {
      for (int y = 0; y < 384; ++y) {
        for (int x = 0; x < 640; ++x) {
          const int ry = y - b.dy, rx = x - b.dx;
          const bool inside = ry >= 0 && ry < resized.rows && rx >= 0 && rx < resized.cols;
          const float expected = inside ? resized.at<cv::Vec3b>(ry, rx)[k] * kPixelScale : kPadValue;
          // Compared without tolerance, so the expected value must be formed by the same single
          // multiplication. Mismatches are counted because one assertion per value would mean
          // 737280 of them.
          wrong += blob[static_cast<size_t>(k) * 640 * 384 + static_cast<size_t>(y) * 640 + x] != expected;
        }
      }
    }
    EXPECT_EQ(wrong, 0) << cols << "x" << rows;
  }
}

namespace {

// Concatenates the rows into one flat buffer, filling each up to stride values with zeros. A row
// longer than the stride would be cut by the resize.
std::vector<float> rows(std::initializer_list<std::vector<float>> list, size_t stride) {
  std::vector<float> out;
  for (const auto& r : list) {
    auto padded = r;
    padded.resize(stride, 0.f);
    out.insert(out.end(), padded.begin(), padded.end());
  }
  return out;
}

}  // namespace

TEST(DecodeTest, GenericFiltersSortsSuppressesAndClips) {
  const Letterbox b = letterboxGeometry(1280, 720, 640, 384);
  // cx, cy, w, h, objectness
  const auto data = rows({{100, 132, 40, 40, 0.6f},    // overlaps the next one, lower score
                          {102, 132, 40, 40, 0.9f},
                          {300, 200, 20, 20, 0.4f},    // below the confidence
                          {5, 380, 30, 30, 0.7f},      // reaches into the bottom bar
                          {500, 132, 40, 40, 0.8f}},
                         6);
  std::vector<DetectionRoi> out;
  // The first two boxes share 38 x 40 = 1520 of a union of 1680, about 0.90, so the lower score
  // goes. Three remain, ordered by falling score. Results are in pixels of the resized picture:
  // the 0.9 box has its top at 132 - 20 - 12 = 100.
  decodeGeneric(data.data(), data.size(), 6, b, out, 0.5f, 0.5f);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], (DetectionRoi{82, 100, 122, 140, 0.9f}));
  EXPECT_EQ(out[1], (DetectionRoi{480, 100, 520, 140, 0.8f}));
  // (-10, 365)-(20, 395) minus (0, 12), clipped into 640 x 360.
  EXPECT_EQ(out[2], (DetectionRoi{0, 353, 20, 359, 0.7f}));
}

TEST(DecodeTest, SevenValueScoreIsObjectnessTimesBestClass) {
  const Letterbox b = letterboxGeometry(640, 384, 640, 384);
  const auto data = rows({{100, 100, 40, 40, 0.9f, 0.2f, 0.8f},
                          {300, 100, 40, 40, 0.9f, 0.5f, 0.5f},   // 0.45: dropped
                          {500, 100, 40, 40, 0.4f, 1.0f, 0.0f}},  // objectness below
                         7);
  std::vector<DetectionRoi> out;
  // The surviving score is 0.9 * 0.8 = 0.72, while the two class values are passed on unmultiplied
  // behind it. The third row fails with 0.4 although its best class is 1.
  decodeSeven(data.data(), data.size(), b, out, 0.5f, 0.5f);
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].size(), 7u);
  EXPECT_FLOAT_EQ(out[0][4], 0.72f);
  EXPECT_FLOAT_EQ(out[0][5], 0.2f);
  EXPECT_FLOAT_EQ(out[0][6], 0.8f);
}

// Pins the overlap measure as intersection over union, and the suppression rule at its edges. The
// touching boxes meet at x = 120 with overlap zero, which must not suppress even at a threshold of
// zero.
TEST(DecodeTest, NmsTable) {
  struct Case {
    const char* name;
    std::vector<float> second;  // cx, cy, w, h of a second box with score 0.8; first is (100,100,40,40) 0.9
    float overlap;
    size_t kept;
  };
  const Case cases[] = {
      {"same box", {100, 100, 40, 40}, 0.5f, 1},
      {"half shifted: 20x40 / 2400 = 0.33", {120, 100, 40, 40}, 0.5f, 2},
      {"half shifted at a lower threshold", {120, 100, 40, 40}, 0.3f, 1},
      {"touching edges: no intersection", {140, 100, 40, 40}, 0.0f, 2},
  };
  const Letterbox b = letterboxGeometry(640, 384, 640, 384);
  for (const auto& c : cases) {
    auto second = c.second;
    second.push_back(0.8f);
    const auto data = rows({{100, 100, 40, 40, 0.9f}, second}, 5);
    std::vector<DetectionRoi> out;
    decodeGeneric(data.data(), data.size(), 5, b, out, 0.5f, c.overlap);
    EXPECT_EQ(out.size(), c.kept) << c.name;
  }
}

TEST(DecodeTest, TruncatedBufferIsReadOnlyWhole) {
  const Letterbox b = letterboxGeometry(640, 384, 640, 384);
  auto data = rows({{100, 100, 40, 40, 0.9f}, {300, 100, 40, 40, 0.9f}}, 7);
  std::vector<DetectionRoi> out;
  decodeSeven(data.data(), data.size() - 1, b, out, 0.5f, 0.5f);
  EXPECT_EQ(out.size(), 0u);  // scores of 0.9 * max(0, 0) stay below
  // Eleven values are one whole row of 7 plus four more, ending just before the second row's
  // objectness. Reading that row anyway would find 0.9 in the buffer and yield a second box.
  decodeGeneric(data.data(), 11, 7, b, out, 0.5f, 0.5f);
  EXPECT_EQ(out.size(), 1u);
}
