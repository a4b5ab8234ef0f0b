#include "ROITrackController.h"

#include "TimeMeter.h"

using qvlite::TimeMeter;

ROITrackController::ROITrackController(const std::string& model_path, const std::string& device, int input_width,
                                       int input_height, qvlite::ImageReceiver* receiver)
    : THWorker("ROITrackController"), receiver_(receiver) {
  (void)input_width;
  (void)input_height;
  init(model_path, device);
}

ROITrackController::~ROITrackController() = default;

void ROITrackController::init(const std::string& model_path, const std::string& device) {
  // The head detector, the tracker and the verifier join here; until then the stage
  // publishes frames without tracks.
  (void)model_path;
  (void)device;
  bgr2rgb_.store(false);
  reset_request_.store(false);
  detection_rate_.store(30);
}

bool ROITrackController::shouldProcess(int rate, int32_t frame_index) {
  if (rate >= 1 && rate <= 14) return frame_index % (30 / rate) == 0;
  if (rate >= 15 && rate <= 29) return frame_index % (30 / (30 - rate)) != 0;
  return true;
}

void ROITrackController::work() {
  TimeMeter::mark(name(), "sleep");
  if (reset_request_.exchange(false)) {
    // The tracker's reset joins here.
  }
  uint64_t frame_index = 0;
  const cv::Mat frame = receiver_->getLatest(frame_index);
  if (!shouldProcess(detection_rate_.load(), static_cast<int32_t>(frame_index))) {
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
  (void)frame;
  std::vector<DetectionRoi> detections;
  std::vector<TrackedBox> tracks;
  std::lock_guard<std::mutex> lock(result_mutex_);
  detections_ = std::move(detections);
  tracks_ = std::move(tracks);
  frame_index_ = frame_index;
}

void ROITrackController::getResults(std::vector<DetectionRoi>& detections, std::vector<TrackedBox>& tracks,
                                    uint64_t& frame_index) {
  std::lock_guard<std::mutex> lock(result_mutex_);
  detections = detections_;
  tracks = tracks_;
  frame_index = frame_index_;
}
