/*
 * Turns the newest camera frame into either a search picture with outlined board candidates or the
 * finished board view. The stage's thread detects boards and leaves them in a shared candidate
 * list; a caller's thread copies that list, lets the detector choose and time a board, and hands
 * the resulting corners to the eraser before drawing. Once the window closes, selection stops and
 * the eraser goes on with the corners it was last given. A reset reopens the window and starts the
 * search again.
 */
#include "WhiteboardController.h"

#include <opencv2/imgproc.hpp>

#include "VisionLog.h"
#include "VisionUtils.h"

using qvlite::Logger;

WhiteboardController::WhiteboardController(const std::string& detector_path, const std::string& seg_path,
                                           const std::string& device, qvlite::ImageReceiver* receiver)
    : THWorker("WhiteboardController"), receiver_(receiver) {
  init(detector_path, seg_path, device);
}

WhiteboardController::WhiteboardController(std::unique_ptr<WBDetector> detector,
                                           std::unique_ptr<WhiteBoardHumanEraser> eraser,
                                           qvlite::ImageReceiver* receiver)
    : THWorker("WhiteboardController"),
      detector_(std::move(detector)),
      eraser_(std::move(eraser)),
      receiver_(receiver) {}

WhiteboardController::~WhiteboardController() = default;

void WhiteboardController::init(const std::string& detector_path, const std::string& seg_path,
                                const std::string& device) {
  // A missing file is only logged; construction goes on, and a failure surfaces from the detector
  // or eraser being built below.
  if (!qvlite::fileExists(detector_path))
    Logger::log(false, true, "wbd_model_path failed,  \"%s\" not exists!", detector_path.c_str());
  if (!qvlite::fileExists(seg_path))
    Logger::log(false, true, "seg_model_path failed,  \"%s\" not exists!", seg_path.c_str());
  Logger::log(false, true, "creating detector");
  detector_.reset(WBDetector::create(detector_path, device, 640, 384));
  Logger::log(false, true, "creating eraser");
  eraser_ = std::make_unique<WhiteBoardHumanEraser>(seg_path);
}

void WhiteboardController::work() {
  uint64_t index = 0;
  const auto frame = receiver_->getLatest(index);
  if (!frame->empty()) detectWhileSearching(*frame);
}

// The comparison is strict: with a start at 5 s the window is open at 14.999 s and closed at 15 s.
// The start is 0 until the first reset, so before that the clock's own value decides.
bool WhiteboardController::windowOpen() const { return wb::now() - window_start_.load() < kWindowNs; }

bool WhiteboardController::boardLocked() {
  std::lock_guard<std::mutex> lock(detector_mutex_);
  return detector_->isFound();
}

// Anything without 3 channels is taken as NV12. The BGR case is a deep copy on purpose: autoFrame
// draws outlines into the result, and the caller's frame must stay untouched.
void WhiteboardController::toBgr(const cv::Mat& frame, cv::Mat& bgr) {
  if (frame.channels() == 3)
    frame.copyTo(bgr);
  else
    qvlite::nv12ToBgr(frame, bgr);
}

void WhiteboardController::storeCandidates(std::vector<WBObject> list) {
  std::lock_guard<std::mutex> lock(candidates_mutex_);
  candidates_ = std::move(list);
}

// Conversion happens before the lock so that callers waiting for the detector are not held up by
// it. A return on a found board leaves the stored candidates as they were.
void WhiteboardController::detectWhileSearching(const cv::Mat& frame) {
  if (!windowOpen()) return;
  cv::Mat bgr;
  toBgr(frame, bgr);
  std::vector<WBObject> list;
  {
    std::lock_guard<std::mutex> lock(detector_mutex_);
    // Tested under the same lock as the detection, because a caller's selectBoard may have locked
    // a board while the frame was being converted.
    if (detector_->isFound()) return;
    detector_->detect(bgr, list, kConfidence, kOverlap);
  }
  storeCandidates(std::move(list));
}

// Unlike the search step, this runs whether or not the window is open or a board is locked.
void WhiteboardController::detect() {
  uint64_t index = 0;
  const auto frame = receiver_->getLatest(index);
  if (frame->empty()) return;
  cv::Mat bgr;
  toBgr(*frame, bgr);
  std::vector<WBObject> list;
  {
    std::lock_guard<std::mutex> lock(detector_mutex_);
    detector_->detect(bgr, list, kConfidence, kOverlap);
  }
  storeCandidates(std::move(list));
}

// a and b are the frame's width and height, c and d those of the target picture. Only the source
// corners go to the eraser, in frame pixels.
void WhiteboardController::setWarp(const std::vector<WBObject>& candidates, int32_t a, int32_t b, int32_t c,
                                   int32_t d) {
  std::vector<cv::Point2f> source, destination;
  {
    std::lock_guard<std::mutex> lock(detector_mutex_);
    detector_->selectBoard(a, b, candidates, c, d);
    detector_->getPointSets(source, destination);
  }
  eraser_->setBoardCorners(source, a, b);
}

void WhiteboardController::setTransparency(float t) {
  eraser_->setTransparency(t);
  Logger::log(false, true, "setTransparency");
}

bool WhiteboardController::boardView(const cv::Mat& bgr, bool nv12, cv::Mat& output) {
  // The caller must size the output beforehand, since the picture size is read from it. An NV12
  // output of 1280 x 1080 has 1080 / 1.5 = 720 picture rows.
  const cv::Size size(output.cols, nv12 ? static_cast<int>(output.rows / 1.5) : output.rows);
  std::lock_guard<std::mutex> lock(view_mutex_);
  const cv::UMat frame = bgr.getUMat(cv::ACCESS_READ);
  if (!nv12) return eraser_->process(frame, size.width, size.height, output);
  cv::Mat picture;
  // The NV12 path renders into a picture of its own first, so a failed call leaves the caller's
  // output unchanged.
  if (!eraser_->process(frame, size.width, size.height, picture)) return false;
  qvlite::convertToNV12(picture, output, cv::COLOR_BGR2YUV_I420);
  return true;
}

bool WhiteboardController::autoFrame(cv::Mat& output, uint64_t& frame_index) {
  const auto frame = receiver_->getLatest(frame_index);
  if (frame->empty()) return false;
  return autoFrame(*frame, output);
}

bool WhiteboardController::autoFrame(const cv::Mat& frame, cv::Mat& output) {
  cv::Mat bgr;
  toBgr(frame, bgr);
  const bool nv12 = output.channels() == 1;
  const cv::Size size(output.cols, nv12 ? static_cast<int>(output.rows / 1.5) : output.rows);
  if (!windowOpen()) return boardView(bgr, nv12, output);

  std::vector<WBObject> candidates;
  getCorners(candidates);
  std::vector<cv::Point2f> source, destination;
  bool locked;
  {
    // Selection, points and found flag are read under one lock; otherwise a reset on another
    // thread could pair one board's corners with another state's flag.
    std::lock_guard<std::mutex> lock(detector_mutex_);
    detector_->selectBoard(bgr.cols, bgr.rows, candidates, size.width, size.height);
    detector_->getPointSets(source, destination);
    locked = detector_->isFound();
  }
  // Set before the lock is tested, so the frame on which the board locks is already rendered with
  // that board's corners.
  eraser_->setBoardCorners(source, bgr.cols, bgr.rows);
  if (locked) return boardView(bgr, nv12, output);

  for (const WBObject& o : candidates) {
    cv::Point p[4];
    for (int k = 0; k < 4; ++k) p[k] = cv::Point(static_cast<int>(o.keypoint(k).x), static_cast<int>(o.keypoint(k).y));
    // The modulo closes the outline by joining corner 3 to corner 0. Drawing in frame pixels
    // before scaling needs no corner conversion, but the line shrinks too: 5 pixels at 1920 wide
    // become about 3.3 at 1280.
    for (int k = 0; k < 4; ++k) cv::line(bgr, p[k], p[(k + 1) % 4], cv::Scalar(0, 255, 0), 5, cv::LINE_8);
  }
  if (!nv12) {
    cv::resize(bgr, output, size, 0, 0, cv::INTER_LINEAR);
    return true;
  }
  cv::Mat scaled;
  cv::resize(bgr, scaled, size, 0, 0, cv::INTER_LINEAR);
  qvlite::convertToNV12(scaled, output, cv::COLOR_BGR2YUV_I420);
  return true;
}

// No search or selection here: the picture uses whatever corners the eraser already holds.
bool WhiteboardController::eraseEnhanceWarp(const cv::Mat& frame, cv::Mat& output) {
  cv::Mat bgr;
  toBgr(frame, bgr);
  return boardView(bgr, output.channels() == 1, output);
}

void WhiteboardController::getCorners(std::vector<WBObject>& out) {
  std::lock_guard<std::mutex> lock(candidates_mutex_);
  out = candidates_;
}

// The eraser is not reset, so its corners stay until the next selection replaces them. The
// candidate lock is released inside storeCandidates before the detector lock is taken.
void WhiteboardController::reset() {
  Logger::log(false, true, "reset whiteboard");
  window_start_.store(wb::now());
  storeCandidates({});
  std::lock_guard<std::mutex> lock(detector_mutex_);
  detector_->reset();
}
