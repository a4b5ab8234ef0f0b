// Camera pictures from 8-bit BGR: the formats a synthetic camera hands out. The test card
// and the video pictures of synthetic cameras go through the same conversions.
// Pure functions; thread-safe. Width and height must be even; bgr holds width * height * 3
// bytes without row padding.
#pragma once

#include <cstdint>
#include <vector>

namespace mf::picture {

// Limited-range BT.601, as libyuv converts BGR24.
std::vector<uint8_t> Nv12(const uint8_t* bgr, uint32_t width, uint32_t height);
std::vector<uint8_t> Yuy2(const uint8_t* bgr, uint32_t width, uint32_t height);
// Chroma subsampling of a JPEG; grey has no chroma.
enum class JpegSampling { k420 = 1, k422, k444, kGrey };

// Baseline JPEG, 4:2:0 unless told otherwise; empty on failure.
std::vector<uint8_t> Mjpeg(const uint8_t* bgr, uint32_t width, uint32_t height, int quality = 90,
                           JpegSampling sampling = JpegSampling::k420);

}  // namespace mf::picture
