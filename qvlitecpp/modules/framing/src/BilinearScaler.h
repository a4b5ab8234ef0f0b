// Bilinear scaling of 8-bit interleaved images (1, 2 or 3 channels: NV12 luma, NV12
// chroma, BGR) whose tables and row buffers live in caller-owned scratch, so that a render
// allocates nothing once the scratch has grown to the widest output it serves.
//
// Geometry is cv::INTER_LINEAR's: output pixel d samples the source at
// (d + 0.5) * src / dst - 0.5, clamped to the first and last pixel. Weights have 11
// fractional bits; results round to nearest and stay within one level of cv::resize.
//
// Thread safety: the functions are reentrant; one ScaleScratch serves one call at a time.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace nvc {

// Reused tables and rows of the scaler. Only the scaler reads its fields.
struct ScaleScratch {
    std::vector<int32_t> offsets;  // per output element: first source element of its pair
    std::vector<int16_t> weights;  // per output element: the pair's weights, sum 2048
    std::vector<int32_t> bases;    // per 8 output elements: the 16 source bytes they read, or -1
    std::vector<uint8_t> shuffles; // per 8 output elements: where in those bytes each pair lies
    std::vector<int16_t> rows;     // two horizontally scaled source rows
};

// Scales `src` into `dst` at dst's current size. Both are 8-bit with the same 1, 2 or 3
// channels and may be views with any row step; they must not overlap. An empty dst is
// left alone; an empty src, or a type mismatch, throws std::invalid_argument.
void scaleBilinear(const cv::Mat& src, cv::Mat& dst, ScaleScratch& scratch);

}  // namespace nvc
