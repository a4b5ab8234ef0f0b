// What both session families share: a caller's image record wrapped in place as a matrix
// over its pixels or cleared after a failed render, and the stop of a session's stages.
//
// Thread safety: plain functions with no state of their own. The image functions work on
// the caller's record; stopStages runs on the thread that releases the session.
#pragma once

#include <cstdint>
#include <initializer_list>

#include <opencv2/core.hpp>

#include "THWorker.h"
#include "vantraplus.h"

namespace qvlite {

// Wraps the record as a matrix over its pixels and returns kOk. empty_status for a null
// record, null pixels, zero area, negative sizes, rows longer than the stride or more bytes
// than an int32 counts; unsupported_status for a format other than 1 to 4.
int32_t wrapImageRecord(const TrackerImage* image, cv::Mat& mat, int32_t empty_status, int32_t unsupported_status);

// Zeroes stride x height bytes of the record's pixels; a record without them stays as it is.
void clearImageRecord(TrackerImage* output);

struct StageStop {
  const char* line;  // written to the vision log before the stage stops
  THWorker* worker;  // null: a stage the session never made
};

// Stops, wakes and joins each stage's thread in the order given. The stages themselves stay:
// the caller destroys them once every thread has ended.
void stopStages(std::initializer_list<StageStop> stages);

}  // namespace qvlite
