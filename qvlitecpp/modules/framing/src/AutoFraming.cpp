/*
 * Picks a renderer by method number and feeds it frames as cv::Mat, cv::UMat or raw NV12. The
 * resize renderer prepares the output, then stretches the whole frame into it; the people renderer
 * turns the tracks into head boxes and leaves layout and drawing to its composer. In both,
 * render() is renderLayout() with a throwaway layout list. The scratch, work image and head list
 * are members, so they are reused from one call to the next.
 */
#include "AutoFraming.h"

#include "ImageHelpers.h"

namespace {

void prepareBgr(cv::Mat& output, cv::Size size, int type) {
  if (output.empty() || output.size() != size || output.type() != type) output = cv::Mat::zeros(size, type);
}

void prepareNv12(cv::Mat& output, cv::Size size) {
  // Luma rows plus half as many chroma rows: a height of 720 gives 1080 rows. The product is
  // truncated, so 5 gives 7.
  const int rows = static_cast<int>(size.height * 1.5);
  if (output.empty() || output.rows != rows || output.cols != size.width || output.type() != CV_8UC1)
    output = cv::Mat::zeros(rows, size.width, CV_8UC1);
}

// Passed to nvc::resize for single-channel NV12 images, where the BGR calls pass 0.
constexpr int kNv12Kind = 3;

}  // namespace

std::unique_ptr<AutoFraming> AutoFraming::create(int32_t method) {
  switch (method) {
    // AUTO has no renderer of its own and shares the people one.
    case AUTO:
    case PEOPLE6VERT:
      return std::make_unique<People6VertFraming>();
    case RESIZE:
      return std::make_unique<ResizeFraming>();
    default:
      return nullptr;
  }
}

void ResizeFraming::renderUMat(const cv::UMat& source, const std::vector<TrackedBox>&, std::vector<FramingLayout>&,
                               cv::Size size, cv::Mat& output) {
  prepareBgr(output, size, source.type());
  if (work_.empty() || work_.size() != size || work_.type() != source.type())
    work_ = cv::UMat::zeros(size, source.type());
  {
    // Without an OpenCL device both views share the host memory.
    cv::Mat work = work_.getMat(cv::ACCESS_RW);
    nvc::resize(source.getMat(cv::ACCESS_READ), work, 0, scratch_);
  }
  // The block above has ended, so the host mapping of work_ is released before the UMat is used
  // again, as OpenCV requires.
  work_.copyTo(output);
}

void ResizeFraming::renderLayout(const cv::Mat& source, const std::vector<TrackedBox>&, std::vector<FramingLayout>&,
                                 cv::Size size, cv::Mat& output) {
  prepareBgr(output, size, source.type());
  nvc::resize(source, output, 0, scratch_);
}

void ResizeFraming::render(const cv::Mat& source, const std::vector<TrackedBox>& tracks, cv::Size size,
                           cv::Mat& output) {
  std::vector<FramingLayout> layouts;
  renderLayout(source, tracks, layouts, size, output);
}

void ResizeFraming::renderNV12(const uint8_t* source, cv::Size source_size, const std::vector<TrackedBox>&,
                               std::vector<FramingLayout>&, cv::Size size, cv::Mat& output) {
  prepareNv12(output, size);
  // Wraps the caller's buffer without copying. No row step is given, so rows must be packed at
  // exactly the picture width. The cast is needed because cv::Mat takes a non-const pointer.
  const cv::Mat wrapped(static_cast<int>(source_size.height * 1.5), source_size.width, CV_8UC1,
                        const_cast<uint8_t*>(source));
  nvc::resize(wrapped, output, kNv12Kind, scratch_);
}

// params_ belongs to the base class, so it is already built when the composer receives it.
People6VertFraming::People6VertFraming() : composer_(params_) {}

// The span points into heads_, so it is valid until the next call. Track order is kept, and
// clear() keeps the capacity.
std::span<const af::HeadTrack> People6VertFraming::heads(const std::vector<TrackedBox>& tracks) {
  heads_.clear();
  for (const TrackedBox& t : tracks) heads_.push_back({{t.x1, t.y1, t.x2, t.y2}, t.id});
  return heads_;
}

void People6VertFraming::renderUMat(const cv::UMat& source, const std::vector<TrackedBox>& tracks,
                                    std::vector<FramingLayout>&, cv::Size size, cv::Mat& output) {
  if (work_.empty() || work_.size() != size || work_.type() != source.type())
    work_ = cv::UMat::zeros(size, source.type());
  // Without an OpenCL device both views share the host memory: compose on them directly.
  const cv::Mat from = source.getMat(cv::ACCESS_READ);
  cv::Mat work = work_.getMat(cv::ACCESS_RW);
  composer_.renderBgrWork(from, heads(tracks), size, work, output);
}

void People6VertFraming::renderLayout(const cv::Mat& source, const std::vector<TrackedBox>& tracks,
                                      std::vector<FramingLayout>&, cv::Size size, cv::Mat& output) {
  composer_.renderBgr(source, heads(tracks), size, output);
}

void People6VertFraming::render(const cv::Mat& source, const std::vector<TrackedBox>& tracks, cv::Size size,
                                cv::Mat& output) {
  std::vector<FramingLayout> layouts;
  renderLayout(source, tracks, layouts, size, output);
}

void People6VertFraming::renderNV12(const uint8_t* source, cv::Size source_size,
                                    const std::vector<TrackedBox>& tracks, std::vector<FramingLayout>&,
                                    cv::Size size, cv::Mat& output) {
  composer_.renderNv12(source, source_size, heads(tracks), size, output);
}
