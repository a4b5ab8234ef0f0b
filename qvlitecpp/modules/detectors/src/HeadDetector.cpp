/*
 * Runs a detection network on one frame and returns boxes in that frame's pixel coordinates. The
 * constructor checks the model's shapes and sizes the input buffer, which lets infer write and
 * read without checking them again. Each call brings the frame to 3-channel form, letterboxes it
 * into the input blob, runs the executor and hands the raw outputs to the yolo decoders. These
 * return boxes relative to the scaled picture, which infer finally stretches back to the frame.
 * The letterbox geometry in box_ links both ends, so filling and decoding must use the same one.
 */
#include "HeadDetector.h"

#include <cmath>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "NNExecutor.h"
#include "TimeMeter.h"
#include "VisionUtils.h"

namespace {

constexpr const char* kCreateFailed = "HeadDetector::HeadDetector(): NNExecutorCreator::create(...) failed";
constexpr const char* kInputCount = "HeadDetector::HeadDetector(): executor->getInputShapes() len != 1";
constexpr const char* kOutputCount = "HeadDetector::HeadDetector(): executor->getOutputShapes() len != 1";

uint64_t elementCount(const std::vector<uint64_t>& shape) {
  uint64_t n = 1;
  for (uint64_t d : shape) n *= d;
  return n;
}

}  // namespace

HeadDetector* HeadDetector::create(const std::string& model_path, const std::string& device,
                                   int width, int height) {
  return new HeadDetectorVINOImpl(model_path, device, cv::Size2d(width, height));
}

HeadDetectorVINOImpl::HeadDetectorVINOImpl(const std::string& model_path,
                                           const std::string& device,
                                           const cv::Size2d& input_size)
    : width_(input_size.width), height_(input_size.height) {
  timer_name_ = qvlite::getUniqueName("yolodetector::infer");
  qvlite::TimeMeter::init(timer_name_, 3, 1000);

  qvlite::NNConfig config;
  qvlite::setAttr<std::string>(config, "model_path", model_path);
  qvlite::setAttr<std::string>(config, "device", device);
  executor_ = qvlite::NNExecutorCreator::create(config);
  if (!executor_) throw std::runtime_error(kCreateFailed);

  qvlite::ShapeList in_shapes;
  executor_->getInputShapes(in_shapes);
  if (in_shapes.size() != 1) throw std::runtime_error(kInputCount);
  // The input must be one planar 3-channel image; anything else would be read out of bounds.
  const auto& in = in_shapes[0];
  if (in.size() != 4 || in[0] != 1 || in[1] != 3 || in[2] == 0 || in[3] == 0 || in[2] > 8192 ||
      in[3] > 8192) {
    throw std::runtime_error("HeadDetector::HeadDetector(): unsupported input shape");
  }
  // The model's own dimensions replace the size passed by the caller.
  width_ = static_cast<double>(in[3]);
  height_ = static_cast<double>(in[2]);

  qvlite::ShapeList out_shapes;
  executor_->getOutputShapes(out_shapes);
  if (out_shapes.empty() || out_shapes.size() > 2) throw std::runtime_error(kOutputCount);
  for (const auto& shape : out_shapes) {
    // The decoders read five leading values per row, so a shorter last dimension is refused, as is
    // a shape with a zero dimension.
    if (shape.empty() || shape.back() < 5 || elementCount(shape) == 0) {
      throw std::runtime_error("HeadDetector::HeadDetector(): unsupported output shape");
    }
  }
  // The row length of the first output. A value of 7 selects the seven-value decoder in infer.
  attributes_ = static_cast<int>(out_shapes[0].back());

  // fillBlob writes 3 x height x width floats here without a bounds check of its own, so the size
  // has to follow the width and height just read from the model.
  inputs_.emplace_back(static_cast<size_t>(height_ * width_ * 3 * 4), 0);
}

HeadDetectorVINOImpl::~HeadDetectorVINOImpl() = default;

bool HeadDetectorVINOImpl::prepare(const cv::Mat& image, cv::Mat& prepared, int& frame_width,
                                   int& frame_height) {
  if (image.empty() || image.depth() != CV_8U) return false;
  frame_width = image.cols;
  frame_height = image.rows;
  if (image.channels() == 1) {
    frame_height = static_cast<int>(image.rows / 1.5);
    // NV12 needs whole chroma pairs.
    if (frame_height < 2 || frame_width < 2 || frame_height % 2 || frame_width % 2) return false;
    const cv::Mat y_plane = image.rowRange(0, frame_height);
    // A two-channel view at half width keeps each U with its V, so the resize below interpolates
    // them separately. It shares the frame's memory and row step; no pixels are copied.
    const cv::Mat uv_plane(frame_height / 2, frame_width / 2, CV_8UC2,
                           const_cast<uint8_t*>(image.ptr<uint8_t>(frame_height)), image.step);
    const int w = static_cast<int>(std::lround(width_));
    const int h = static_cast<int>(std::lround(height_));
    cv::Mat y_small;
    cv::Mat uv_small;
    // Both planes are stretched straight to the network size without keeping the aspect ratio. The
    // letterbox computed in infer then has no bars, and resizing before the colour conversion
    // means fewer pixels to convert when the frame is larger than the input.
    cv::resize(y_plane, y_small, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
    cv::resize(uv_plane, uv_small, cv::Size(w / 2, h / 2), 0, 0, cv::INTER_LINEAR);
    cv::cvtColorTwoPlane(y_small, uv_small, nv12_bgr_, cv::COLOR_YUV2BGR_NV12);
    prepared = nv12_bgr_;
    return true;
  }
  prepared = image;
  return true;
}

int HeadDetectorVINOImpl::infer(const cv::Mat& image, std::vector<DetectionRoi>& out,
                                float overlap, float confidence) {
  cv::Mat prepared;
  int frame_width = 0;
  int frame_height = 0;
  if (!prepare(image, prepared, frame_width, frame_height)) return -1;
  // NV12 frames always arrive in BGR order after conversion.
  const bool swap = swap_rb_ && image.channels() != 1;
  // prepare passes any 8-bit image that is not single-channel, so 2- and 4-channel frames are
  // turned away here.
  if (prepared.channels() != 3) return -1;

  box_ = yolo::letterboxGeometry(prepared.cols, prepared.rows, width_, height_);
  // A very flat picture can round to nothing: 10000 x 1 in a 640 x 384 input scales by 15.625, and
  // its height becomes 0. That would break the resize and the divisions at the end.
  if (box_.new_width <= 0 || box_.new_height <= 0) return -1;
  // A picture already at its letterboxed size (every NV12 frame) goes into the input as it is;
  // the channel swap happens while the planes are written.
  const cv::Mat* picture = &prepared;
  if (prepared.cols != box_.new_width || prepared.rows != box_.new_height) {
    cv::resize(prepared, resized_, cv::Size(box_.new_width, box_.new_height), 0, 0, cv::INTER_LINEAR);
    picture = &resized_;
  }
  yolo::fillBlob(*picture, box_, static_cast<int>(width_), static_cast<int>(height_), swap,
                 reinterpret_cast<float*>(inputs_[0].data()));

  qvlite::TimeMeter::start(timer_name_);
  if (!executor_->infer(inputs_, outputs_)) return -1;
  qvlite::TimeMeter::stop(timer_name_);

  // Cleared only after the executor succeeded, which leaves the caller's previous result intact on
  // failure.
  out.clear();
  const auto floats = [](const std::vector<uint8_t>& buffer) {
    return std::make_pair(reinterpret_cast<const float*>(buffer.data()), buffer.size() / 4);
  };
  if (outputs_.size() == 1) {
    const auto [data, count] = floats(outputs_[0]);
    if (attributes_ == 7) {
      yolo::decodeSeven(data, count, box_, out, confidence, overlap);
    } else {
      yolo::decodeGeneric(data, count, attributes_, box_, out, confidence, overlap);
    }
  } else if (outputs_.size() >= 2) {
    const auto [first, first_count] = floats(outputs_[0]);
    const auto [second, second_count] = floats(outputs_[1]);
    // Equal float counts mean the first output is read with the same row length as the second;
    // otherwise its rows are 16 floats apart.
    const size_t stride = first_count == second_count ? attributes_ : 16;
    yolo::decodeGeneric(first, first_count, stride, box_, out, confidence, overlap);
    // The decoders append to out and suppress overlaps only among their own candidates. This count
    // therefore marks where the second output's records begin.
    const size_t m = out.size();
    if (attributes_ == 7) {
      yolo::decodeSeven(second, second_count, box_, out, confidence, overlap);
    } else {
      yolo::decodeGeneric(second, second_count, attributes_, box_, out, confidence, overlap);
    }
    // Adds a last value that tells the outputs apart: first-output records repeat their score,
    // second-output ones get -1. Five-value records become six long, seven-value ones eight.
    for (size_t i = 0; i < out.size(); ++i) out[i].push_back(i < m ? out[i][4] : -1.f);
  }

  // The axes are scaled separately because an NV12 frame may be stretched unevenly: 1920 x 1080 in
  // a 640 x 384 input gives sx = 3 and sy = 2.8125. The bars were already subtracted by the
  // decoder.
  const double sx = static_cast<double>(frame_width) / box_.new_width;
  const double sy = static_cast<double>(frame_height) / box_.new_height;
  for (auto& roi : out) {
    roi[0] = static_cast<float>(roi[0] * sx);
    roi[2] = static_cast<float>(roi[2] * sx);
    roi[1] = static_cast<float>(roi[1] * sy);
    roi[3] = static_cast<float>(roi[3] * sy);
  }
  return 0;
}
