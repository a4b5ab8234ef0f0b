/*
 * Runs head detection and tracking on the newest frame and keeps the latest results for other
 * threads. Each work() call first applies a pending reset and a changed rate to the tracker, then
 * fetches a frame and either skips it by index or passes it to track(). Detection, tracking and
 * the optional verification fill local lists, which are swapped in together under the result
 * mutex, so readers wait only for that short step.
 */
#include "ROITrackController.h"

#include "HSClaasifer.h"
#include "HeadDetector.h"
#include "TimeMeter.h"
#include "VisionLog.h"
#include "VisionUtils.h"

using qvlite::TimeMeter;

ROITrackController::ROITrackController(const std::string& model_path, const std::string& device, int input_width,
                                       int input_height, qvlite::ImageReceiver* receiver)
    : THWorker("ROITrackController"), receiver_(receiver) {
  (void)input_width;
  (void)input_height;
  init(model_path, device);
}

// Defined here because the header only forward-declares the detector and verifier, and unique_ptr
// needs their full types to delete them.
ROITrackController::~ROITrackController() = default;

std::string ROITrackController::verifierPath(const std::string& model_path) {
  std::string directory;
  std::string file;
  qvlite::splitPath(model_path, directory, file);
  return directory + "/hasnet.xml";
}

void ROITrackController::init(const std::string& model_path, const std::string& device) {
  // The detector is always built for a 640 x 384 input; the model's own shape wins anyway.
  detector_.reset(HeadDetector::create(model_path, device, 640, 384));
  const std::string hasnet_path = verifierPath(model_path);
  if (qvlite::fileExists(hasnet_path)) {
    qvlite::Logger::log(true, true, "hasnet_model_path: \"%s\" exist", hasnet_path.c_str());
    verifier_ = std::make_unique<HSClaasifer>(hasnet_path, device);
  } else {
    qvlite::Logger::log(true, true, "hasnet_model_path: \"%s\" not exist", hasnet_path.c_str());
    // Without a verifier, track() publishes the tracker's boxes as they are.
    verifier_.reset();
  }
  bgr2rgb_.store(false);
  reset_request_.store(false);
  detection_rate_.store(30);
}

bool ROITrackController::shouldProcess(int rate, int32_t frame_index) {
  // Integer division makes the rate approximate: 10 takes every third frame, but 7 takes every
  // fourth, which is 8 of 30.
  if (rate >= 1 && rate <= 14) return frame_index % (30 / rate) == 0;
  // Here frames are dropped instead: 20 drops every third and keeps 20 of 30. Rates outside 1 to
  // 29 keep every frame.
  if (rate >= 15 && rate <= 29) return frame_index % (30 / (30 - rate)) != 0;
  return true;
}

int ROITrackController::processedRate(int rate) {
  int processed = 0;
  for (int32_t i = 0; i < 30; ++i) processed += shouldProcess(rate, i) ? 1 : 0;
  return processed;
}

void ROITrackController::work() {
  TimeMeter::mark(name(), "sleep");
  // exchange() reads and clears the request in one step, so a request arriving meanwhile is kept
  // for the next call.
  if (reset_request_.exchange(false)) tracker_.reset();
  // The tracker counts its times in the frames it is given, not in camera frames.
  const int rate = detection_rate_.load();
  if (rate != tracker_rate_source_) {
    tracker_.setFrameRate(processedRate(rate));
    tracker_rate_source_ = rate;
  }
  uint64_t frame_index = 0;
  // `frame` refers to the image through `held`, which must stay in scope until tracking and
  // logging are done.
  const auto held = receiver_->getLatest(frame_index);
  const cv::Mat& frame = *held;
  if (!shouldProcess(rate, static_cast<int32_t>(frame_index))) {
    TimeMeter::mark(name(), "track");
    TimeMeter::mark(name(), "imglogging");
    return;
  }
  if (!frame.empty()) track(frame, frame_index);
  TimeMeter::mark(name(), "track");
  if (qvlite::ImageLogger* logger = videoLogger()) logger->write(frame);
  TimeMeter::mark(name(), "imglogging");
}

void ROITrackController::track(const cv::Mat& frame, uint64_t frame_index) {
  detector_->setBGR2RGBConvert(bgr2rgb_.load());
  std::vector<DetectionRoi> detections;
  detector_->infer(frame, detections, 0.5f, 0.5f);
  std::vector<TrackedBox> tracks;
  tracker_.updateBoxes(detections, tracks);
  // Runs before publishing, so readers never see tracks the verifier has yet to update.
  if (verifier_) verifier_->update(frame, tracks);
  std::lock_guard<std::mutex> lock(result_mutex_);
  detections_ = std::move(detections);
  tracks_ = std::move(tracks);
  frame_index_ = frame_index;
}

void ROITrackController::getResults(std::vector<DetectionRoi>& detections, std::vector<TrackedBox>& tracks,
                                    uint64_t& frame_index) {
  // One lock covers all three copies, so they belong to the same frame.
  std::lock_guard<std::mutex> lock(result_mutex_);
  detections = detections_;
  tracks = tracks_;
  frame_index = frame_index_;
}
