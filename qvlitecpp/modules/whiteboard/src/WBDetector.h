// Whiteboard detector: finds boards (box, score and four corner key points) in a BGR
// frame with a three-head anchor-based network, keeps the board that stays put for more
// than two seconds and turns its corners into a perspective transform onto a rectangle of
// the board's aspect ratio, centred in the target picture.
//
// Thread safety: none. One thread at a time per detector (the whiteboard stage serialises
// its callers); the executor behind it serialises itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace qvlite {
class NNExecutor;
}

// One detection: box x1, y1, x2, y2, score, then key points (x, y, visibility) from the
// top-left corner clockwise. Floats 5..16 are one BoardCornerPoints record.
struct WBObject {
  float v[17] = {};
  float& x1() { return v[0]; }
  float& y1() { return v[1]; }
  float& x2() { return v[2]; }
  float& y2() { return v[3]; }
  float& score() { return v[4]; }
  cv::Point2f keypoint(int k) const { return {v[5 + 3 * k], v[6 + 3 * k]}; }
};
static_assert(sizeof(WBObject) == 68, "WBObject is 68 bytes");

namespace wb {

// Monotonic nanoseconds of the whiteboard code; tests replace it (nullptr restores).
using Clock = int64_t (*)();
void setClock(Clock clock);
int64_t now();

struct Letterbox {
  int left = 0;
  int top = 0;
  float scale = 1.f;
};

// Nearest-neighbour letterbox of `frame` into `size`, padded with (114, 114, 114).
Letterbox letterbox(const cv::Mat& frame, cv::Size size, cv::Mat& out);

constexpr int kHeadPlanes = 18;
constexpr int kAnchorsPerHead = 3;

// Decodes one head of `3 x 18` planes of gh x gw values (stride `stride`, anchors given as
// three (width, height) pairs) and appends the cells scoring above `confidence`.
void decodeHead(const float* data, int gw, int gh, int stride, const int anchors[6], float confidence,
                std::vector<WBObject>& out);

// Greedy suppression over score-sorted detections with pixel-inclusive areas: a later
// detection whose IoU with a kept one is at least `threshold` is removed.
void suppressOverlaps(std::vector<WBObject>& detections, float threshold);

// The rectangle of the quadrilateral's aspect ratio (longest opposite edges) fitted into
// `target` and centred, from its top-left corner clockwise. False when an edge pair has
// no length (the quadrilateral is degenerate) or the target is empty.
bool fitRectangle(const std::vector<cv::Point2f>& quad, cv::Size target, std::vector<cv::Point2f>& rect);

}  // namespace wb

class WBDetector {
 public:
  virtual ~WBDetector() = default;
  virtual void setBGR2RGBConvert(bool flag) = 0;
  // 0, or -1 when inference fails (nothing is appended). Appends sorted by box area,
  // largest first.
  virtual int32_t detect(const cv::Mat& image, std::vector<WBObject>& detections, float confidence,
                         float overlap) = 0;
  virtual int32_t selectBoard(int32_t source_width, int32_t source_height, const std::vector<WBObject>& detections,
                              int32_t target_width, int32_t target_height) = 0;
  virtual int32_t getCorners(std::vector<cv::Point2f>& corners) = 0;
  virtual int32_t getPointSets(std::vector<cv::Point2f>& source, std::vector<cv::Point2f>& destination) = 0;
  virtual int32_t warp(const cv::Mat& source, cv::Mat& destination) = 0;
  virtual bool isFound() = 0;
  virtual void reset() = 0;
  virtual cv::Mat getTransform() = 0;

  // Throws std::runtime_error when the network cannot be built or its shapes do not fit.
  static WBDetector* create(const std::string& model_path, const std::string& device, int width, int height);
};

class WBDetectorVINOImpl : public WBDetector {
 public:
  static constexpr float kBoardIou = 0.95f;
  static constexpr int64_t kStableNs = 2000000000;

  WBDetectorVINOImpl(const std::string& model_path, const std::string& device, const cv::Size2d& input_size);
  // Over a given executor (tests); the same shape checks.
  WBDetectorVINOImpl(std::shared_ptr<qvlite::NNExecutor> executor, const cv::Size2d& input_size);

  void setBGR2RGBConvert(bool flag) override { swap_rb_ = flag; }
  int32_t detect(const cv::Mat& image, std::vector<WBObject>& detections, float confidence, float overlap) override;
  int32_t selectBoard(int32_t source_width, int32_t source_height, const std::vector<WBObject>& detections,
                      int32_t target_width, int32_t target_height) override;
  int32_t getCorners(std::vector<cv::Point2f>& corners) override;
  int32_t getPointSets(std::vector<cv::Point2f>& source, std::vector<cv::Point2f>& destination) override;
  int32_t warp(const cv::Mat& source, cv::Mat& destination) override;
  bool isFound() override { return found_; }
  void reset() override;
  cv::Mat getTransform() override { return transform_; }

  // The network input of the last detection (planar, 3 x height x width, 0..255).
  const std::vector<float>& blob() const { return blob_; }
  const wb::Letterbox& lastLetterbox() const { return box_; }

 private:
  void checkShapes();

  int width_;
  int height_;
  int anchors_[3][6] = {{5, 4, 8, 6, 12, 10}, {19, 15, 30, 23, 52, 39}, {97, 72, 164, 123, 297, 209}};
  bool swap_rb_ = false;
  bool found_ = false;
  cv::Mat letterboxed_;
  wb::Letterbox box_;
  std::vector<WBObject> stored_;
  int64_t board_since_ = 0;
  std::vector<cv::Point2f> corners_;
  std::vector<cv::Point2f> source_points_;
  std::vector<cv::Point2f> destination_points_;
  cv::Mat transform_;
  std::vector<float> blob_;
  std::vector<std::vector<uint8_t>> inputs_;
  std::vector<std::vector<uint8_t>> outputs_;
  std::shared_ptr<qvlite::NNExecutor> executor_;
};
