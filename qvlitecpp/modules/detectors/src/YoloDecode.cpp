/*
 * Maps a picture into the network input and turns the network's rows back into boxes on that
 * picture. letterboxGeometry fixes the scaled size and the bars, fillBlob places the pixels
 * accordingly, and the decoders subtract the same bars again, so one Letterbox must serve all
 * three. Both decoders filter rows by objectness, convert centre and size to corners, and share
 * one suppression step. They append to out without clearing it.
 */
#include "YoloDecode.h"

#include <algorithm>
#include <cmath>

namespace yolo {

Letterbox letterboxGeometry(int cols, int rows, double width, double height) {
  const float rx = static_cast<float>(cols / width);
  const float ry = static_cast<float>(rows / height);
  Letterbox box;
  box.new_width = static_cast<int>(std::lround(width));
  box.new_height = static_cast<int>(std::lround(height));
  // The axis with the larger ratio fills the input and the other shrinks to match. For 1920 x 1080
  // in 640 x 640, rx = 3 and ry = 1.6875, so the height becomes 360 and dy = 140.
  if (rx > ry) {
    box.new_height = static_cast<int>(std::roundf(static_cast<float>(rows) / rx));
  } else if (ry > rx) {
    box.new_width = static_cast<int>(std::roundf(static_cast<float>(cols) / ry));
  }
  box.dx = static_cast<int>((width - box.new_width) * 0.5);
  // Truncation leaves an odd spare pixel to the right or bottom bar: a height of 361 in 640 gives
  // 139 rows above and 140 below.
  box.dy = static_cast<int>((height - box.new_height) * 0.5);
  return box;
}

void fillBlob(const cv::Mat& resized, const Letterbox& box, int width, int height, bool swap_rb,
              float* blob) {
  const size_t plane = static_cast<size_t>(width) * height;
  // Limits the copy to what fits behind the offset, so an oversized picture cannot run past its
  // plane.
  const int rows = std::max(0, std::min(resized.rows, height - box.dy));
  const int cols = std::max(0, std::min(resized.cols, width - box.dx));
  // Pad bars only: the picture covers the rest.
  for (int k = 0; k < 3; ++k) {
    float* const first = blob + k * plane;
    float* const top = first + static_cast<size_t>(box.dy) * width;
    // The blob may be reused between frames, so the bars are rewritten each time; otherwise pixels
    // of an earlier, differently shaped picture would remain.
    std::fill(first, top, kPadValue);
    for (int r = 0; r < rows; ++r) {
      float* const row = top + static_cast<size_t>(r) * width;
      std::fill(row, row + box.dx, kPadValue);
      std::fill(row + box.dx + cols, row + width, kPadValue);
    }
    std::fill(top + static_cast<size_t>(rows) * width, first + plane, kPadValue);
  }
  // One pass from the interleaved bytes to the three planes.
  const size_t origin = static_cast<size_t>(box.dy) * width + box.dx;
  // The offset origin skips the top and left bars. With swap_rb the first channel goes to plane 2
  // and the third to plane 0; the middle one stays.
  float* const c0 = blob + origin + (swap_rb ? 2 : 0) * plane;
  float* const c1 = blob + origin + plane;
  float* const c2 = blob + origin + (swap_rb ? 0 : 2) * plane;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* src = resized.ptr<uint8_t>(r);
    const size_t at = static_cast<size_t>(r) * width;
    for (int x = 0; x < cols; ++x, src += 3) {
      c0[at + x] = src[0] * kPixelScale;
      c1[at + x] = src[1] * kPixelScale;
      c2[at + x] = src[2] * kPixelScale;
    }
  }
}

namespace {

// Candidates carry their area as the last value until they are emitted.
void suppressAndEmit(std::vector<std::vector<float>>& cands, const Letterbox& box,
                     std::vector<DetectionRoi>& out, float confidence, float overlap) {
  // Highest score first, so a kept box can suppress only those after it.
  std::sort(cands.begin(), cands.end(),
            [](const std::vector<float>& a, const std::vector<float>& b) { return a[4] > b[4]; });
  const float max_x = static_cast<float>(box.new_width - 1);
  const float max_y = static_cast<float>(box.new_height - 1);
  for (size_t i = 0; i < cands.size(); ++i) {
    auto& a = cands[i];
    // Skips boxes marked -1 by a stronger one, given a confidence above -1. It also drops
    // seven-value candidates whose product fell below the threshold.
    if (confidence > a[4]) continue;
    const int ax1 = static_cast<int>(a[0]), ay1 = static_cast<int>(a[1]);
    const int ax2 = static_cast<int>(a[2]), ay2 = static_cast<int>(a[3]);
    const int area_a = static_cast<int>(a.back());
    for (size_t j = i + 1; j < cands.size(); ++j) {
      auto& b = cands[j];
      if (confidence > b[4]) continue;
      const int iw = std::max(std::min(ax2, static_cast<int>(b[2])) - std::max(ax1, static_cast<int>(b[0])), 0);
      const int ih = std::max(std::min(ay2, static_cast<int>(b[3])) - std::max(ay1, static_cast<int>(b[1])), 0);
      const int inter = iw * ih;
      if (inter <= 0) continue;
      // Intersection over union on whole pixels. Boxes (0, 0, 10, 10) and (5, 0, 15, 10) share 50
      // of 150, a ratio of 0.33, so an overlap limit of 0.3 drops the weaker.
      const float ratio = static_cast<float>(inter) /
                          static_cast<float>(static_cast<int>(b.back()) - inter + area_a);
      if (ratio >= overlap) b[4] = -1;
    }
    // Leaves out the trailing area. The clamps below need a scaled picture of at least 1 x 1, as
    // their upper bound would otherwise be negative.
    DetectionRoi roi(a.begin(), a.end() - 1);
    roi[0] = std::clamp(roi[0] - box.dx, 0.f, max_x);
    roi[1] = std::clamp(roi[1] - box.dy, 0.f, max_y);
    roi[2] = std::clamp(roi[2] - box.dx, 0.f, max_x);
    roi[3] = std::clamp(roi[3] - box.dy, 0.f, max_y);
    out.push_back(std::move(roi));
  }
}

std::vector<float> corners(const float* row, float score) {
  const float cx = row[0], cy = row[1], bw = row[2], bh = row[3];
  return {cx - bw * 0.5f, cy - bh * 0.5f, bw * 0.5f + cx, bh * 0.5f + cy, score};
}

}  // namespace

void decodeGeneric(const float* data, size_t count, size_t stride, const Letterbox& box,
                   std::vector<DetectionRoi>& out, float confidence, float overlap) {
  // The row reads need five values, and a stride of zero would never advance the loop.
  if (stride < 5) return;
  std::vector<std::vector<float>> cands;
  for (size_t at = 0; at + 5 <= count; at += stride) {
    const float* row = data + at;
    // Written as a negation so that a NaN objectness is dropped too.
    if (!(row[4] >= confidence)) continue;
    auto c = corners(row, row[4]);
    c.push_back(row[2] * row[3]);
    cands.push_back(std::move(c));
  }
  suppressAndEmit(cands, box, out, confidence, overlap);
}

void decodeSeven(const float* data, size_t count, const Letterbox& box,
                 std::vector<DetectionRoi>& out, float confidence, float overlap) {
  std::vector<std::vector<float>> cands;
  for (size_t at = 0; at + 7 <= count; at += 7) {
    const float* row = data + at;
    if (!(row[4] >= confidence)) continue;
    // The gate above sees objectness alone: 0.6 passes a threshold of 0.4, but with a best class
    // value of 0.5 the score is 0.3 and suppressAndEmit discards it.
    auto c = corners(row, row[4] * std::max(row[5], row[6]));
    c.push_back(row[5]);
    c.push_back(row[6]);
    // The area must be pushed last, since suppressAndEmit takes it from the back whatever the
    // record length.
    c.push_back(row[2] * row[3]);
    cands.push_back(std::move(c));
  }
  // Both classes compete in one list, so a box can suppress another whose larger class value is
  // the other one.
  suppressAndEmit(cands, box, out, confidence, overlap);
}

}  // namespace yolo
