// Framing renderers: turn the newest frame and the person tracks into the output picture.
//
// Output contract of every render operation: a BGR output that is empty or of another size
// or type is first replaced by a black image of the output size, otherwise its pixels are
// kept (the people renderer freezes them when a layout switch starts); an NV12 output must
// be one 8-bit channel of (int)(height * 1.5) rows and width columns, else it is replaced
// by a black one. The layout list is left as given.
//
// Thread safety: none; a renderer is used under its method mutex of the render stage.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "BilinearScaler.h"
#include "FramingParams.h"
#include "PeopleComposer.h"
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
  // Forgets all framing history; the framing variables stay.
  virtual void reset() = 0;

  FramingParams& params() { return params_; }
  const FramingParams& params() const { return params_; }

  // A new renderer for `method`, or null for an unknown method.
  static std::unique_ptr<AutoFraming> create(int32_t method);

 protected:
  FramingParams params_;
  cv::UMat work_;  // composition or resize target of the UMat path
};

// Scales the whole frame to the output size; ignores the tracks and draws no logo.
class ResizeFraming : public AutoFraming {
 public:
  void renderUMat(const cv::UMat& source, const std::vector<TrackedBox>& tracks, std::vector<FramingLayout>& layouts,
                  cv::Size size, cv::Mat& output) override;
  void renderLayout(const cv::Mat& source, const std::vector<TrackedBox>& tracks, std::vector<FramingLayout>& layouts,
                    cv::Size size, cv::Mat& output) override;
  void render(const cv::Mat& source, const std::vector<TrackedBox>& tracks, cv::Size size, cv::Mat& output) override;
  void renderNV12(const uint8_t* source, cv::Size source_size, const std::vector<TrackedBox>& tracks,
                  std::vector<FramingLayout>& layouts, cv::Size size, cv::Mat& output) override;
  void reset() override {}

 private:
  nvc::ScaleScratch scratch_;
};

// Person tiles, group view or both, debounced and cross-faded, with the logo.
class People6VertFraming : public AutoFraming {
 public:
  People6VertFraming();
  void renderUMat(const cv::UMat& source, const std::vector<TrackedBox>& tracks, std::vector<FramingLayout>& layouts,
                  cv::Size size, cv::Mat& output) override;
  void renderLayout(const cv::Mat& source, const std::vector<TrackedBox>& tracks, std::vector<FramingLayout>& layouts,
                    cv::Size size, cv::Mat& output) override;
  void render(const cv::Mat& source, const std::vector<TrackedBox>& tracks, cv::Size size, cv::Mat& output) override;
  void renderNV12(const uint8_t* source, cv::Size source_size, const std::vector<TrackedBox>& tracks,
                  std::vector<FramingLayout>& layouts, cv::Size size, cv::Mat& output) override;
  void reset() override { composer_.reset(); }

  af::PeopleComposer& composer() { return composer_; }

 private:
  std::span<const af::HeadTrack> heads(const std::vector<TrackedBox>& tracks);

  af::PeopleComposer composer_;
  std::vector<af::HeadTrack> heads_;
};
