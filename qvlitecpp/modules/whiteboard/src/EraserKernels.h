// The eraser's four per-pixel steps: OpenCL C sources and their processor twins.
// The twins compute exactly what the kernels compute, in the same float arithmetic.
//
// Thread safety: the functions keep no state.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace wb {

extern const char* const kThresholdSource;  // k_th
extern const char* const kDelayMaskSource;  // k_DMV2
extern const char* const kWeightedSource;   // k_weighted
extern const char* const kUsmSource;        // k_USM

// d = 255 where s is at least 10 grey levels below its reference (the weighted mean
// num / den where bright_mask > 0, else the blur already in d), 0 elsewhere and under people.
void thresholdCpu(const cv::Mat& s, const cv::Mat& p, cv::Mat& d, const cv::Mat& num, const cv::Mat& den,
                  const cv::Mat& bright_mask);

// Stroke counter, memory and remembered colour of every pixel no person covers.
void delayMaskCpu(const cv::Mat& hsv, cv::Mat& count, const cv::Mat& stroke, const cv::Mat& person,
                  const cv::Mat& sat_table, const cv::Mat& val_table, cv::Mat& remembered_hsv, cv::Mat& memory,
                  int depth);

// The blend of weighted, one row at a time: the fade table and the box's columns, made once.
class Blend {
 public:
  Blend(int cols, float alpha, float min_x, float max_x, float min_y, float max_y);
  void row(int y, int cols, const uint8_t* picture, const uint8_t* remembered_bgr, const uint8_t* memory,
           uint8_t* dst) const;

 private:
  float alpha_, beta_, min_y_, max_y_;
  int x_begin_ = 0, x_end_ = 0;
  uint8_t fade_[256];
};

// The picture faded towards white, with remembered strokes repainted inside the box.
void weightedCpu(const cv::Mat& picture, const cv::Mat& remembered_bgr, const cv::Mat& memory, cv::Mat& dst,
                 float alpha, float min_x, float max_x, float min_y, float max_y);

// Unsharp mask over the 3 x 3 mean; the outermost rows and columns of dst are not written.
void usmCpu(const cv::Mat& src, cv::Mat& dst, float amount);
// One row of usmCpu from the rows above, at and below it.
void usmRow(const uint8_t* up, const uint8_t* row, const uint8_t* down, uint8_t* dst, int cols, float amount);

// The bilinear perspective warp of a frame into the work picture (black outside the frame)
// as sampling maps, built once per transform: a frame then costs one remap.
struct WarpMaps {
  cv::Mat for_transform;  // the board-to-work transform the maps belong to
  cv::Mat xy;             // whole source pixel per work pixel, 16SC2
  cv::Mat fractions;      // its 1/32 fractions, y * 32 + x, 16UC1

  void build(const cv::Mat& board_to_work, cv::Size size);
  // dst's rows are the work rows from first_row on.
  void warp(const cv::Mat& frame, cv::Mat& dst, int first_row = 0) const;
};

// Warp, blend and sharpening of a work-size picture in one pass over bands of rows: dst's
// inner rows and columns; the board picture is not kept.
void warpBlendSharpenCpu(const cv::Mat& frame, const WarpMaps& maps, const cv::Mat& remembered_bgr,
                         const cv::Mat& memory, const Blend& blend, float amount, cv::Mat& dst);

}  // namespace wb
