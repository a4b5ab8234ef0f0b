#pragma once
// HeadDetector: finds heads (and, with a two-output model, their companion boxes) in one
// frame: BGR (3 channels, any size) or NV12 handed over as one 8-bit plane of 1.5 x height
// rows.
//
// Threading: one detector is used by one thread at a time (its buffers are reused between
// calls). The executor behind it serialises itself, so its device may change meanwhile.

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "DetectionRoi.h"
#include "YoloDecode.h"

namespace qvlite {
class NNExecutor;
}

class HeadDetector {
 public:
  virtual ~HeadDetector() = default;
  virtual void setBGR2RGBConvert(bool flag) = 0;
  // 0 after a completed detection (out is cleared and refilled); -1 when the frame cannot be
  // prepared or the executor fails (out is left as it was).
  virtual int infer(const cv::Mat& image, std::vector<DetectionRoi>& out, float overlap,
                    float confidence) = 0;

  // Throws std::runtime_error when the executor cannot be made or the model's shapes do not fit.
  static HeadDetector* create(const std::string& model_path, const std::string& device, int width,
                              int height);
};

class HeadDetectorVINOImpl : public HeadDetector {
 public:
  HeadDetectorVINOImpl(const std::string& model_path, const std::string& device,
                       const cv::Size2d& input_size);
  ~HeadDetectorVINOImpl() override;

  void setBGR2RGBConvert(bool flag) override { swap_rb_ = flag; }
  int infer(const cv::Mat& image, std::vector<DetectionRoi>& out, float overlap,
            float confidence) override;

  cv::Size2d inputSize() const { return {width_, height_}; }

 private:
  bool prepare(const cv::Mat& image, cv::Mat& prepared, int& frame_width, int& frame_height);

  bool swap_rb_ = false;
  cv::Mat resized_;
  cv::Mat nv12_bgr_;
  double width_;
  double height_;
  yolo::Letterbox box_;
  std::vector<std::vector<uint8_t>> inputs_;
  std::vector<std::vector<uint8_t>> outputs_;
  int attributes_ = 0;
  std::shared_ptr<qvlite::NNExecutor> executor_;
  std::string timer_name_;
};
