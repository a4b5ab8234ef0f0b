/*
 * Checks a caller's image record before its pixels are touched and shuts down a session's worker
 * threads. The matrix made here borrows the caller's pixels, so the buffer must outlive it.
 */
#include "SessionCommon.h"

#include <cstring>
#include <limits>

#include "ImageReceiver.h"
#include "StatusCodes.h"
#include "VisionLog.h"

namespace qvlite {

int32_t wrapImageRecord(const TrackerImage* image, cv::Mat& mat, int32_t empty_status, int32_t unsupported_status) {
  // The product is taken in 64 bits, as 65536 x 65536 would wrap to 0 in 32.
  if (image == nullptr || image->rgb_buffer == nullptr || static_cast<int64_t>(image->width) * image->height == 0)
    return empty_status;
  int type, channels;
  if (!imageLayoutOf(image->format, type, channels)) return unsupported_status;
  // A BGR row of 16 pixels needs 48 bytes, so a stride of 16 is refused.
  const int64_t row_bytes = static_cast<int64_t>(image->width) * channels;
  // Negative sizes, or rows longer than the caller's stride, would reach outside the buffer.
  if (image->width < 0 || image->height < 0 || image->stride < row_bytes ||
      static_cast<int64_t>(image->stride) * image->height > std::numeric_limits<int32_t>::max())
    return empty_status;
  mat = cv::Mat(image->height, image->width, type, image->rgb_buffer, static_cast<size_t>(image->stride));
  return kOk;
}

void clearImageRecord(TrackerImage* output) {
  if (output == nullptr || output->rgb_buffer == nullptr || output->stride <= 0 || output->height <= 0) return;
  std::memset(output->rgb_buffer, 0, static_cast<size_t>(output->stride) * static_cast<size_t>(output->height));
}

void stopStages(std::initializer_list<StageStop> stages) {
  for (const StageStop& stage : stages) {
    Logger::log(false, true, "%s", stage.line);
    if (!stage.worker) continue;
    // Stop precedes wake so that a waiting thread finds the request once it runs again; join must
    // come last.
    stage.worker->stop();
    stage.worker->wake();
    stage.worker->join();
  }
}

}  // namespace qvlite
