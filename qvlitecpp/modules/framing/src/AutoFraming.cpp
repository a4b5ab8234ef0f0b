#include "AutoFraming.h"

#include <opencv2/imgproc.hpp>

namespace {

void prepare(cv::Mat& output, cv::Size size, int type) {
  if (output.empty() || output.size() != size || output.type() != type) output = cv::Mat::zeros(size, type);
}

// Scales the whole frame to the output; the people renderers take over AUTO and
// PEOPLE6VERT when they join.
class PlainResizeFraming : public AutoFraming {
 public:
  void renderUMat(const cv::UMat& source, const std::vector<TrackedBox>&, std::vector<FramingLayout>&, cv::Size size,
                  cv::Mat& output) override {
    prepare(output, size, source.type());
    cv::resize(source, output, size, 0, 0, cv::INTER_LINEAR);
  }
  void renderLayout(const cv::Mat& source, const std::vector<TrackedBox>&, std::vector<FramingLayout>&,
                    cv::Size size, cv::Mat& output) override {
    prepare(output, size, source.type());
    cv::resize(source, output, size, 0, 0, cv::INTER_LINEAR);
  }
  void render(const cv::Mat& source, const std::vector<TrackedBox>& tracks, cv::Size size,
              cv::Mat& output) override {
    std::vector<FramingLayout> layouts;
    renderLayout(source, tracks, layouts, size, output);
  }
  void renderNV12(const uint8_t* source, cv::Size source_size, const std::vector<TrackedBox>&,
                  std::vector<FramingLayout>&, cv::Size size, cv::Mat& output) override {
    const cv::Size nv12(size.width, static_cast<int>(size.height * 1.5));
    prepare(output, nv12, CV_8UC1);
    const int sw = source_size.width, sh = source_size.height;
    const cv::Mat y(sh, sw, CV_8UC1, const_cast<uint8_t*>(source));
    const cv::Mat uv(sh / 2, sw / 2, CV_8UC2, const_cast<uint8_t*>(source) + static_cast<size_t>(sw) * sh);
    cv::Mat out_y = output.rowRange(0, size.height);
    cv::Mat out_uv(size.height / 2, size.width / 2, CV_8UC2, output.ptr(size.height));
    cv::resize(y, out_y, out_y.size(), 0, 0, cv::INTER_LINEAR);
    cv::resize(uv, out_uv, out_uv.size(), 0, 0, cv::INTER_LINEAR);
  }
  void reset() override {}
};

}  // namespace

std::unique_ptr<AutoFraming> AutoFraming::create(int32_t method) {
  switch (method) {
    case AUTO:
    case PEOPLE6VERT:
    case RESIZE:
      return std::make_unique<PlainResizeFraming>();
    default:
      return nullptr;
  }
}
