/*
 * Finds whiteboards in a camera frame with a neural network and works out the perspective
 * transform that straightens one onto a target picture. detect scales the frame to the network
 * input, decodes three output heads, drops overlapping finds and returns the rest in frame
 * coordinates, largest first. selectBoard takes the first entry of such a list as the board and
 * sets the transform, corners and point sets that warp and the getters use, so it has to run
 * before them. The last board outlives frames without a find until reset clears it. The members
 * are used without a lock, so calls on one object must not overlap.
 */
#include "WBDetector.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "NNExecutor.h"
#include "VisionLog.h"

namespace wb {
namespace {

// The steady clock does not jump when the system time is set, so the differences selectBoard takes
// stay meaningful. The unit is nanoseconds.
int64_t steadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Atomic, so that one thread can replace the clock while another reads the time.
std::atomic<Clock> g_clock{&steadyNow};

float sigmoid(float v) { return 1.f / (1.f + std::exp(-v)); }

}  // namespace

// A null clock restores the steady one, so now never calls through a null pointer.
void setClock(Clock clock) { g_clock.store(clock ? clock : &steadyNow); }
int64_t now() { return g_clock.load()(); }

// Uses the smaller of the two ratios so that the whole frame fits without distortion, and centres
// it on grey. A 1280 x 720 frame in 640 x 640 gets scale 0.5, a size of 640 x 360, top 140 and
// left 0. The frame must not be empty, as its sides are divisors.
Letterbox letterbox(const cv::Mat& frame, cv::Size size, cv::Mat& out) {
  Letterbox box;
  box.scale = std::min(static_cast<float>(size.height) / static_cast<float>(frame.rows),
                       static_cast<float>(size.width) / static_cast<float>(frame.cols));
  // The upper limit catches a product rounded up past the target; the lower one keeps a very
  // narrow frame from shrinking to 0 pixels, which resize rejects.
  const int new_h = std::max(1, std::min(size.height, static_cast<int>(box.scale * static_cast<float>(frame.rows))));
  const int new_w = std::max(1, std::min(size.width, static_cast<int>(box.scale * static_cast<float>(frame.cols))));
  cv::Mat resized;
  cv::resize(frame, resized, cv::Size(new_w, new_h), 0, 0, cv::INTER_NEAREST);
  box.top = (size.height - new_h) / 2;
  box.left = (size.width - new_w) / 2;
  // The + 1 gives an odd leftover row or column to the bottom or right. With 279 spare rows the
  // borders are 139 and 140, so out has exactly the requested size.
  cv::copyMakeBorder(resized, out, box.top, (size.height - new_h + 1) / 2, box.left, (size.width - new_w + 1) / 2,
                     cv::BORDER_CONSTANT, cv::Scalar(114, 114, 114));
  return box;
}

// Appends a box for each cell and anchor whose score passes, in pixels of the network input. data
// holds one block for each anchor, and within it one gw x gh plane for each value: box in planes 0
// to 3, two score factors in 4 and 5, then x, y and score of four keypoints. The caller must make
// sure that data is long enough.
void decodeHead(const float* data, int gw, int gh, int stride, const int anchors[6], float confidence,
                std::vector<WBObject>& out) {
  const size_t n = static_cast<size_t>(gw) * static_cast<size_t>(gh);
  const float d = static_cast<float>(stride);
  for (int a = 0; a < kAnchorsPerHead; ++a) {
    const float* plane = data + static_cast<size_t>(a) * kHeadPlanes * n;
    auto at = [&](int c, size_t cell) { return plane[static_cast<size_t>(c) * n + cell]; };
    for (int gy = 0; gy < gh; ++gy) {
      for (int gx = 0; gx < gw; ++gx) {
        const size_t cell = static_cast<size_t>(gy) * static_cast<size_t>(gw) + static_cast<size_t>(gx);
        const float score = sigmoid(at(4, cell)) * sigmoid(at(5, cell));
        // Written as a negated comparison so that a NaN score is dropped too.
        if (!(score > confidence)) continue;
        // The centre can lie from half a cell before the cell's origin to one and a half cells
        // after it. A raw 0 gives an offset of 0.5, so with gx 10 and stride 8 the centre is at
        // 84.
        const float cx = (2.f * sigmoid(at(0, cell)) - 0.5f + static_cast<float>(gx)) * d;
        const float cy = (2.f * sigmoid(at(1, cell)) - 0.5f + static_cast<float>(gy)) * d;
        const float tw = 2.f * sigmoid(at(2, cell));
        const float th = 2.f * sigmoid(at(3, cell));
        // The squared factor runs from 0 to 4, so a box is at most four times its anchor's width
        // or height. A raw 0 gives factor 1, the anchor itself.
        const float w = tw * tw * static_cast<float>(anchors[2 * a]);
        const float h = th * th * static_cast<float>(anchors[2 * a + 1]);
        WBObject o;
        o.v[0] = cx - w * 0.5f;
        o.v[1] = cy - h * 0.5f;
        o.v[2] = cx + w * 0.5f;
        o.v[3] = cy + h * 0.5f;
        o.v[4] = score;
        for (int k = 0; k < 4; ++k) {
          // Keypoints skip the sigmoid, so a board corner can lie far away from the cell that
          // reports it. Only the keypoint's score is squeezed into 0 to 1.
          o.v[5 + 3 * k] = (2.f * at(6 + 3 * k, cell) - 0.5f + static_cast<float>(gx)) * d;
          o.v[6 + 3 * k] = (2.f * at(7 + 3 * k, cell) - 0.5f + static_cast<float>(gy)) * d;
          o.v[7 + 3 * k] = sigmoid(at(8 + 3 * k, cell));
        }
        out.push_back(o);
      }
    }
  }
}

// Of two boxes that overlap too much the earlier one stays, so the list must be sorted by falling
// score before the call.
void suppressOverlaps(std::vector<WBObject>& detections, float threshold) {
  std::vector<float> area;
  area.reserve(detections.size());
  // The + 1 counts both edge pixels: a box from 0 to 9 is 10 wide. The overlap below counts the
  // same way, so identical boxes give a ratio of exactly 1.
  for (const WBObject& o : detections) area.push_back((o.v[2] - o.v[0] + 1.f) * (o.v[3] - o.v[1] + 1.f));
  for (size_t i = 0; i < detections.size(); ++i) {
    for (size_t j = i + 1; j < detections.size();) {
      const WBObject& a = detections[i];
      const WBObject& b = detections[j];
      const float w = std::max(0.f, std::min(a.v[2], b.v[2]) - std::max(a.v[0], b.v[0]) + 1.f);
      const float h = std::max(0.f, std::min(a.v[3], b.v[3]) - std::max(a.v[1], b.v[1]) + 1.f);
      const float inter = w * h;
      // Boxes 0 to 9 and 5 to 14 of equal height 10 share 50 of 150 pixels, a ratio of about 0.33.
      if (inter / (area[i] + area[j] - inter) >= threshold) {
        // The next box moves into place j, so j is not advanced. area must lose the same entry, or
        // later boxes would be compared using the wrong areas.
        detections.erase(detections.begin() + static_cast<std::ptrdiff_t>(j));
        area.erase(area.begin() + static_cast<std::ptrdiff_t>(j));
      } else {
        ++j;
      }
    }
  }
}

// Gives the largest centred upright rectangle in target with the board's proportions. The corners
// must go round the board, with q[0] to q[1] as the top edge, and rect comes back in the same
// order. rect is left alone when the result is false.
bool fitRectangle(const std::vector<cv::Point2f>& q, cv::Size target, std::vector<cv::Point2f>& rect) {
  if (q.size() != 4 || target.width <= 0 || target.height <= 0) return false;
  auto length = [](cv::Point2f a, cv::Point2f b) {
    return static_cast<float>(std::hypot(static_cast<double>(a.x - b.x), static_cast<double>(a.y - b.y)));
  };
  const float top = length(q[1], q[0]);
  const float right = length(q[2], q[1]);
  const float bottom = length(q[3], q[2]);
  const float left = length(q[0], q[3]);
  // Perspective shortens the edge that is further away, so the longer of two opposite edges stands
  // for the side.
  const float bw = std::max(bottom, top);
  const float bh = std::max(left, right);
  // A board without width or height (coinciding or non-finite corners) has no rectangle.
  if (!(bw > 0.f) || !(bh > 0.f) || !std::isfinite(bw) || !std::isfinite(bh)) return false;
  // A 400 x 200 board in an 800 x 600 target gets the smaller scale, 2, and so a size of 800 x 400
  // with 100 rows free above and below.
  const float scale = std::min(static_cast<float>(target.width) / bw, static_cast<float>(target.height) / bh);
  const int nw = std::min(target.width, static_cast<int>(scale * bw));
  const int nh = std::min(target.height, static_cast<int>(scale * bh));
  const float ox = static_cast<float>((target.width - nw) / 2);
  const float oy = static_cast<float>((target.height - nh) / 2);
  rect = {{ox, oy},
          {ox + static_cast<float>(nw), oy},
          {ox + static_cast<float>(nw), oy + static_cast<float>(nh)},
          {ox, oy + static_cast<float>(nh)}};
  return true;
}

}  // namespace wb

namespace {

constexpr const char* kCreateFailed =
    "WhiteboardDetectorVINOImpl::WhiteboardDetectorVINOImpl(): OpenVINOExecutorPPP::create(...) failed";
// The position in this list ties a stride to its network output and its row of anchors, so the
// three must keep the same order.
constexpr int kStrides[3] = {8, 16, 32};

size_t elementCount(const std::vector<uint64_t>& shape) {
  size_t n = 1;
  for (uint64_t d : shape) n *= static_cast<size_t>(d);
  return n;
}

// Number of floats decodeHead reads from one head. Sides are divided as whole numbers: at 640 x
// 640 and stride 8 the head has 80 x 80 cells.
size_t headFloats(int width, int height, int stride) {
  return static_cast<size_t>(wb::kAnchorsPerHead * wb::kHeadPlanes) * static_cast<size_t>(width / stride) *
         static_cast<size_t>(height / stride);
}

std::shared_ptr<qvlite::NNExecutor> makeExecutor(const std::string& model_path, const std::string& device,
                                                 const cv::Size2d& size) {
  qvlite::NNConfig config;
  qvlite::setAttr(config, "model_path", model_path);
  qvlite::setAttr(config, "device", device);
  qvlite::setAttr(config, "input_shape",
                  std::vector<size_t>{1, static_cast<size_t>(size.height), static_cast<size_t>(size.width), 3});
  qvlite::setAttr(config, "input_type", "float");
  qvlite::setAttr(config, "input_layout", "NHWC");
  qvlite::setAttr(config, "input_names", std::vector<std::string>{"images"});
  // The order matters: the first output is decoded with stride 8, the second with 16 and the third
  // with 32.
  qvlite::setAttr(config, "output_names", std::vector<std::string>{"1009", "1000", "991"});
  auto executor = qvlite::NNExecutorCreator::create(config);
  if (!executor) throw std::runtime_error(kCreateFailed);
  return executor;
}

}  // namespace

// The object comes from new and belongs to the caller. A failure shows as an exception from the
// constructor, not as a null pointer.
WBDetector* WBDetector::create(const std::string& model_path, const std::string& device, int width, int height) {
  return new WBDetectorVINOImpl(model_path, device, cv::Size2d(width, height));
}

WBDetectorVINOImpl::WBDetectorVINOImpl(const std::string& model_path, const std::string& device,
                                       const cv::Size2d& input_size)
    : WBDetectorVINOImpl(makeExecutor(model_path, device, input_size), input_size) {}

// Takes a ready executor, and the other constructor ends up here as well, so the checks hold for
// both.
WBDetectorVINOImpl::WBDetectorVINOImpl(std::shared_ptr<qvlite::NNExecutor> executor, const cv::Size2d& input_size)
    : width_(static_cast<int>(input_size.width)),
      height_(static_cast<int>(input_size.height)),
      executor_(std::move(executor)) {
  // Must come before checkShapes, which calls the executor.
  if (!executor_) throw std::runtime_error(kCreateFailed);
  // The coarsest stride is 32; a smaller side would leave that head without a cell.
  if (width_ < 32 || height_ < 32)
    throw std::runtime_error("WhiteboardDetectorVINOImpl::WhiteboardDetectorVINOImpl(): input size too small");
  checkShapes();
  inputs_.emplace_back(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 3 * sizeof(float), 0);
}

// A model whose input or heads differ from what decoding reads would be read out of bounds.
void WBDetectorVINOImpl::checkShapes() {
  qvlite::ShapeList in, out;
  executor_->getInputShapes(in);
  executor_->getOutputShapes(out);
  // Compares the number of elements only, so it does not notice dimensions in a different order.
  if (in.size() != 1 || elementCount(in[0]) != static_cast<size_t>(width_) * static_cast<size_t>(height_) * 3)
    throw std::runtime_error("WhiteboardDetectorVINOImpl::WhiteboardDetectorVINOImpl(): input shape mismatch");
  if (out.size() < 3)
    throw std::runtime_error("WhiteboardDetectorVINOImpl::WhiteboardDetectorVINOImpl(): fewer than 3 outputs");
  for (int i = 0; i < 3; ++i)
    if (elementCount(out[static_cast<size_t>(i)]) != headFloats(width_, height_, kStrides[i]))
      throw std::runtime_error("WhiteboardDetectorVINOImpl::WhiteboardDetectorVINOImpl(): output shape mismatch");
}

// Returns -1 for an unusable image, a failed inference or outputs that are too short, and leaves
// detections as it was. On success the finds are added behind what detections already holds; it is
// not cleared.
int32_t WBDetectorVINOImpl::detect(const cv::Mat& image, std::vector<WBObject>& detections, float confidence,
                                   float overlap) {
  if (image.empty() || image.type() != CV_8UC3) return -1;
  // box_ is kept because the finds are mapped back to the frame with it further down.
  box_ = wb::letterbox(image, cv::Size(width_, height_), letterboxed_);
  if (swap_rb_) cv::cvtColor(letterboxed_, letterboxed_, cv::COLOR_BGR2RGB);

  const size_t plane = static_cast<size_t>(width_) * static_cast<size_t>(height_);
  blob_.resize(plane * 3);
  cv::Mat planes[3];
  for (int c = 0; c < 3; ++c) planes[c] = cv::Mat(height_, width_, CV_32FC1, blob_.data() + plane * c);
  cv::Mat as_float;
  letterboxed_.convertTo(as_float, CV_32FC3);
  cv::split(as_float, planes);
  std::memcpy(inputs_[0].data(), blob_.data(), inputs_[0].size());

  bool ok = false;
  try {
    // An exception from the executor is logged and treated like a false result, so it does not
    // reach the caller.
    ok = executor_->infer(inputs_, outputs_);
  } catch (const std::exception& e) {
    qvlite::Logger::log(false, true, "WBDetector::detect infer failed: %s", e.what());
  }
  if (!ok || outputs_.size() < 3) return -1;
  // The constructor checked the declared shapes; this checks the bytes actually delivered by this
  // run before they are read as floats.
  for (int i = 0; i < 3; ++i)
    if (outputs_[static_cast<size_t>(i)].size() < headFloats(width_, height_, kStrides[i]) * sizeof(float)) return -1;

  std::vector<WBObject> found;
  for (int i = 0; i < 3; ++i)
    wb::decodeHead(reinterpret_cast<const float*>(outputs_[static_cast<size_t>(i)].data()), width_ / kStrides[i],
                   height_ / kStrides[i], kStrides[i], anchors_[i], confidence, found);
  // suppressOverlaps keeps the earlier box, so the best score has to come first.
  std::sort(found.begin(), found.end(), [](const WBObject& a, const WBObject& b) { return a.v[4] > b.v[4]; });
  wb::suppressOverlaps(found, overlap);
  const float s = box_.scale;
  for (WBObject& o : found) {
    // These are the x positions of the box and the four keypoints; the next line has the y
    // positions. Scores, at 4, 7, 10, 13 and 16, are not moved. With top 140 and scale 0.5, a y of
    // 240 becomes 200 in the frame.
    for (int k : {0, 2, 5, 8, 11, 14}) o.v[k] = (o.v[k] - static_cast<float>(box_.left)) / s;
    for (int k : {1, 3, 6, 9, 12, 15}) o.v[k] = (o.v[k] - static_cast<float>(box_.top)) / s;
  }
  auto area = [](const WBObject& o) { return (o.v[2] - o.v[0]) * (o.v[3] - o.v[1]); };
  // selectBoard uses the first entry, so this makes the largest find the board. The stable sort
  // keeps the better score first among equal areas.
  std::stable_sort(found.begin(), found.end(), [&](const WBObject& a, const WBObject& b) { return area(a) > area(b); });
  detections.insert(detections.end(), found.begin(), found.end());
  return 0;
}

// An empty list changes neither the stored board nor its timer, so a short loss of the board keeps
// the picture straightened. The transform is recomputed in each call, since the target size may
// differ.
int32_t WBDetectorVINOImpl::selectBoard(int32_t source_width, int32_t source_height,
                                        const std::vector<WBObject>& detections, int32_t target_width,
                                        int32_t target_height) {
  const int64_t t = wb::now();
  if (!detections.empty()) {
    if (!stored_.empty()) {
      const WBObject& a = detections.front();
      const WBObject& b = stored_.front();
      const float iw = std::max(0.f, std::min(a.v[2], b.v[2]) - std::max(a.v[0], b.v[0]));
      const float ih = std::max(0.f, std::min(a.v[3], b.v[3]) - std::max(a.v[1], b.v[1]));
      const float inter = iw * ih;
      const float uni = (a.v[2] - a.v[0]) * (a.v[3] - a.v[1]) + (b.v[2] - b.v[0]) * (b.v[3] - b.v[1]) - inter;
      // The test for a positive union avoids dividing by 0 for boxes without area.
      if (uni > 0.f && inter / uni >= kBoardIou) {
        // The board counts as found once it has stayed in place for longer than kStableNs. A jump
        // restarts the timer but does not take found_ back.
        if (t - board_since_ > kStableNs) found_ = true;
      } else {
        board_since_ = t;
      }
    } else {
      board_since_ = t;
    }
    // Each list replaces the last one, so the comparison is always with the previous find. A board
    // that drifts slowly therefore still counts as staying in place.
    stored_ = detections;
  }

  std::vector<cv::Point2f> source, destination;
  const cv::Size target(target_width, target_height);
  if (!stored_.empty()) {
    for (int k = 0; k < 4; ++k) source.push_back(stored_.front().keypoint(k));
    // Clearing source is what selects the whole-frame mapping below.
    if (!wb::fitRectangle(source, target, destination)) source.clear();
  }
  // No board, or one whose corners give no rectangle: the whole frame scales onto the target.
  if (source.empty()) {
    const float sw = static_cast<float>(source_width), sh = static_cast<float>(source_height);
    const float tw = static_cast<float>(target_width), th = static_cast<float>(target_height);
    source = {{0.f, 0.f}, {sw, 0.f}, {sw, sh}, {0.f, sh}};
    // The frame is stretched to fill the target, so its proportions are not kept in this case.
    destination = {{0.f, 0.f}, {tw, 0.f}, {tw, th}, {0.f, th}};
  }
  try {
    transform_ = cv::getPerspectiveTransform(source, destination);
  } catch (const cv::Exception&) {
    // warp takes an empty transform as a sign to draw nothing.
    transform_ = cv::Mat();  // a singular mapping (empty frame or target)
  }
  // These corners are in the target picture, not in the camera frame; the frame's side of the
  // mapping is in source_points_.
  corners_ = destination;
  source_points_ = source;
  destination_points_ = destination;
  return 0;
}

int32_t WBDetectorVINOImpl::getCorners(std::vector<cv::Point2f>& corners) {
  corners = corners_;
  return 0;
}

// Entries with the same index belong together: source[k] in the frame lands on destination[k] in
// the target.
int32_t WBDetectorVINOImpl::getPointSets(std::vector<cv::Point2f>& source, std::vector<cv::Point2f>& destination) {
  source = source_points_;
  destination = destination_points_;
  return 0;
}

// The caller allocates destination, and its size is the output size; it should be the target size
// given to selectBoard, or the board will not fit the picture. Without a transform or a
// destination the call changes nothing and still returns 0.
int32_t WBDetectorVINOImpl::warp(const cv::Mat& source, cv::Mat& destination) {
  if (transform_.empty() || destination.empty()) return 0;
  cv::warpPerspective(source, destination, transform_, destination.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                      cv::Scalar::all(0));
  return 0;
}

// After this warp draws nothing and the getters return empty lists until selectBoard runs again.
// The zero in board_since_ is not used for timing: with no stored board, the next find sets a new
// start.
void WBDetectorVINOImpl::reset() {
  stored_.clear();
  board_since_ = 0;
  corners_.clear();
  transform_ = cv::Mat();
  source_points_.clear();
  destination_points_.clear();
  found_ = false;
}
