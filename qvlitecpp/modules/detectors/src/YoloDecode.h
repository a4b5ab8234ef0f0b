#pragma once
// Frame preparation and output decoding of the head detector, as pure functions so that they
// can be checked on scripted network outputs. No state; safe from any thread.

#include <opencv2/core.hpp>
#include <vector>

#include "DetectionRoi.h"

namespace yolo {

// The value of a pad pixel in the network input.
inline constexpr float kPixelScale = 0.003921569f;
inline constexpr float kPadValue = 114 * kPixelScale;

struct Letterbox {
  int new_width = 0;
  int new_height = 0;
  int dx = 0;
  int dy = 0;
};

// Scaled size and padding of an image of cols x rows in a width x height network input.
Letterbox letterboxGeometry(int cols, int rows, double width, double height);

// Writes the planar 3 x height x width blob of a resized 8-bit 3-channel image placed at
// (dx, dy) into blob, which holds 3 * width * height floats. With swap_rb the image's first
// and third channels trade planes.
void fillBlob(const cv::Mat& resized, const Letterbox& box, int width, int height, bool swap_rb,
              float* blob);
inline void fillBlob(const cv::Mat& resized, const Letterbox& box, int width, int height,
                     std::vector<float>& blob) {
  blob.resize(3 * static_cast<size_t>(width) * height);
  fillBlob(resized, box, width, height, false, blob.data());
}

// Generic rows: cx, cy, w, h, objectness. Emits 5-value records.
void decodeGeneric(const float* data, size_t count, size_t stride, const Letterbox& box,
                   std::vector<DetectionRoi>& out, float confidence, float overlap);
// Seven-value rows: cx, cy, w, h, objectness, class 1, class 2. Emits 7-value records whose
// score is objectness times the larger class value.
void decodeSeven(const float* data, size_t count, const Letterbox& box,
                 std::vector<DetectionRoi>& out, float confidence, float overlap);

}  // namespace yolo
