// Image helpers of the framing renderers: the image-file reader the logo loader uses, views
// of the two planes of an NV12 buffer, and the type-aware resize of the resize renderer.
//
// Thread safety: loadImageFile and the plane helpers are safe from any thread;
// setResourceFolder must not race with loadImageFile.
#pragma once

#include "BilinearScaler.h"

#include <opencv2/core.hpp>

#include <filesystem>
#include <string>

namespace af {

// The folder that "./" paths are resolved against: the running executable's folder unless
// a test has installed another one (an empty path restores the default).
std::filesystem::path resourceFolder();
void setResourceFolder(const std::filesystem::path& folder);

// A path beginning with "./" or ".\" resolved against resourceFolder(); others unchanged.
std::filesystem::path resolveResourcePath(const std::string& path);

// Reads a whole file and decodes it with cv::imdecode(flags). An unopenable file prints
// "Not able to open image" to standard error; it and undecodable bytes give an empty image.
cv::Mat loadImageFile(const std::string& path, int flags);

// The luma (first (int)(rows / 1.5) rows, one channel) and the interleaved chroma (the next
// luma_rows / 2 rows as two channels of half width) of a one-channel NV12 buffer image.
struct Nv12Views {
    cv::Mat luma;
    cv::Mat chroma;
};
Nv12Views nv12Views(const cv::Mat& buffer);
// Wraps caller pixels of a width x height picture without copying.
Nv12Views nv12Views(const uint8_t* pixels, int width, int height);

}  // namespace af

namespace nvc {

// Scales src into dst at dst's current size, bilinear. Kinds 0, 1, 2, 5, 6 scale the whole
// image; kinds 3 and 4 (NV12 as one-channel buffers) scale luma and chroma separately.
// Any other kind throws std::runtime_error("nvc::resize not supported image type").
// Tables and rows live in `scratch`; the form without it uses one kept per thread.
void resize(const cv::Mat& src, cv::Mat& dst, int kind, ScaleScratch& scratch);
void resize(const cv::Mat& src, cv::Mat& dst, int kind);

}  // namespace nvc
