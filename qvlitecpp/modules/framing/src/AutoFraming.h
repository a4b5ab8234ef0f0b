// Framing renderers: turn the newest frame and the person tracks into the output picture.
//
// Thread safety: none; a renderer is used under its method mutex of the render stage.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "TrackedBox.h"

enum FramingMethod : int32_t { AUTO = 0, PEOPLE6VERT = 1, RESIZE = 2 };

// Only its shape is fixed: no renderer fills it and no caller reads it.
struct FramingLayout {
  int32_t values[10] = {};
  std::vector<uint64_t> items;
  int32_t tail = 0;
};

class AutoFraming {
 public:
  virtual ~AutoFraming() = default;
  // BGR frame in GPU-capable memory into a BGR output of `size`.
  virtual void renderUMat(const cv::UMat& source, const std::vector<TrackedBox>& tracks,
                          std::vector<FramingLayout>& layouts, cv::Size size, cv::Mat& output) = 0;
  virtual void renderLayout(const cv::Mat& source, const std::vector<TrackedBox>& tracks,
                            std::vector<FramingLayout>& layouts, cv::Size size, cv::Mat& output) = 0;
  virtual void render(const cv::Mat& source, const std::vector<TrackedBox>& tracks, cv::Size size,
                      cv::Mat& output) = 0;
  // NV12 frame (`source_size` is the picture size) into an NV12 output of `size`.
  virtual void renderNV12(const uint8_t* source, cv::Size source_size, const std::vector<TrackedBox>& tracks,
                          std::vector<FramingLayout>& layouts, cv::Size size, cv::Mat& output) = 0;
  virtual void reset() = 0;

  // A new renderer for `method`, or null for an unknown method.
  static std::unique_ptr<AutoFraming> create(int32_t method);
};
