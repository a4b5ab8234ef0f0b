// The eraser's four per-pixel steps: OpenCL C sources and their processor twins.
// The twins compute exactly what the kernels compute, in the same float arithmetic.
//
// Thread safety: the functions keep no state.
#pragma once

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

// The picture faded towards white, with remembered strokes repainted inside the box.
void weightedCpu(const cv::Mat& picture, const cv::Mat& remembered_bgr, const cv::Mat& memory, cv::Mat& dst,
                 float alpha, float min_x, float max_x, float min_y, float max_y);

// Unsharp mask over the 3 x 3 mean; the outermost rows and columns of dst are not written.
void usmCpu(const cv::Mat& src, cv::Mat& dst, float amount);

}  // namespace wb
