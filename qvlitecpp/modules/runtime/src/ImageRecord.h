// A caller's image record as both session families use it: wrapped in place as a matrix
// over its pixels, or cleared after a failed render.
//
// Thread safety: plain functions over the caller's record; no state of their own.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "vantraplus.h"

namespace qvlite {

// Wraps the record as a matrix over its pixels and returns kOk. empty_status for a null
// record, null pixels, zero area, negative sizes, rows longer than the stride or more bytes
// than an int32 counts; unsupported_status for a format other than 1 to 4.
int32_t wrapImageRecord(const TrackerImage* image, cv::Mat& mat, int32_t empty_status, int32_t unsupported_status);

// Zeroes stride x height bytes of the record's pixels; a record without them stays as it is.
void clearImageRecord(TrackerImage* output);

}  // namespace qvlite
