// Tracking stage of a person session: takes the newest pushed frame, decides from its
// index and the detection rate whether to process it, and publishes the frame's
// detections and tracks under the result mutex.
//
// Thread safety: the iteration runs on the stage's own thread (or on the caller's thread
// for static tracking, never both); results are read under resultMutex(); the reset
// request and the detection rate are atomic; the colour flag is set between frames. The
// tracker takes a changed detection rate on the iteration's thread, before its next frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "DetectionRoi.h"
#include "HFROITracker.h"
#include "ImageReceiver.h"
#include "THWorker.h"
#include "TrackedBox.h"

class HeadDetector;
class HSClaasifer;

class ROITrackController : public qvlite::THWorker {
 public:
  // Throws when the detector cannot be built from `model_path` on `device`.
  ROITrackController(const std::string& model_path, const std::string& device, int input_width, int input_height,
                     qvlite::ImageReceiver* receiver);
  ~ROITrackController() override;

  void init(const std::string& model_path, const std::string& device);
  void work() override;
  virtual void track(const cv::Mat& frame, uint64_t frame_index);

  void getResults(std::vector<DetectionRoi>& detections, std::vector<TrackedBox>& tracks, uint64_t& frame_index);
  void requestReset() { reset_request_.store(true); }
  void setFPS(int rate) { detection_rate_.store(rate); }
  void setBGR2RGBConvert(bool convert) { bgr2rgb_.store(convert); }

  // Whether the frame with index `frame_index` is detected at `rate` frames per second.
  static bool shouldProcess(int rate, int32_t frame_index);
  // How many of 30 consecutive frames (indices 0..29) are detected at `rate`: the rate the
  // tracker is fed.
  static int processedRate(int rate);

  bool hasVerifier() const { return verifier_ != nullptr; }
  // The verification model beside the head model: its folder plus "/hasnet.xml".
  static std::string verifierPath(const std::string& model_path);

  // The render stage copies the results under this mutex itself.
  std::mutex& resultMutex() { return result_mutex_; }
  const std::vector<DetectionRoi>& detectionsLocked() const { return detections_; }
  const std::vector<TrackedBox>& tracksLocked() const { return tracks_; }

 private:
  std::atomic<bool> reset_request_{false};
  std::atomic<bool> bgr2rgb_{false};
  HFROITracker tracker_;
  std::unique_ptr<HeadDetector> detector_;
  std::unique_ptr<HSClaasifer> verifier_;
  qvlite::ImageReceiver* receiver_;
  std::mutex result_mutex_;
  uint64_t frame_index_ = 0;
  std::vector<TrackedBox> tracks_;
  std::vector<DetectionRoi> detections_;
  std::atomic<int> detection_rate_{30};
  int tracker_rate_source_ = 30;  // the detection rate the tracker's frame rate was set from
};
