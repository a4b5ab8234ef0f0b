// Render stage of a person session: renders the newest pushed frame with the tracking
// stage's newest tracks through one framing renderer per method key.
//
// Thread safety: no thread of its own; every call runs on the C-interface caller's thread.
// Each renderer is used only under its key's method mutex; the renderer map is changed
// under the stage lock; the tracker's results are copied under the tracker's own mutex,
// never while a method mutex is held. Renders with track drawing on share the overlay
// image and come from one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "AutoFraming.h"
#include "ImageReceiver.h"
#include "ROITrackController.h"
#include "THWorker.h"
#include "TrackedBox.h"

// The debug overlay: mode 1 track boxes and ids, 2 detection boxes, 3 detection boxes and
// track ids, 4 as 3 with detection scores. BGR in blue; NV12 on the chroma plane.
void drawTracks(cv::Mat& image, const std::vector<TrackedBox>& tracks, const std::vector<DetectionRoi>& detections,
                int mode);

class THAutoFraming : public qvlite::THWorker {
 public:
  static constexpr size_t kMaxRenderers = 11;

  THAutoFraming(qvlite::ImageReceiver* receiver, ROITrackController* tracker);
  ~THAutoFraming() override;

  void work() override;

  // Renders the receiver's newest frame into `output`; `frame_index` gets its number.
  bool autoFrame(cv::Mat& output, const std::string& key, uint64_t& frame_index);
  bool renderWithTracker(const cv::Mat& frame, const std::string& key, cv::Mat& output);
  bool autoFrameWithTracks(const cv::Mat& frame, const std::vector<TrackedBox>& tracks, const std::string& key,
                           cv::Mat& output);
  bool render(const cv::Mat& frame, const std::vector<TrackedBox>& tracks, const std::vector<DetectionRoi>& detections,
              const std::string& key, cv::Mat& output);
  bool ensureRenderer(const std::string& key);
  static FramingMethod toMethod(const std::string& key);
  bool getFramingAttr(const std::string& key, const std::string& variable, std::string& text);
  bool setFramingAttr(const std::string& key, const std::string& variable, const std::string& value);
  void setDrawTrackROI(int mode) { draw_track_mode_.store(mode); }
  void setOutputSize(int width, int height);
  cv::Size outputSize();
  void requestReset() { reset_request_.store(true); }

 private:
  std::mutex& methodMutex(const std::string& key);
  AutoFraming* renderer(const std::string& key);

  std::atomic<int> draw_track_mode_{0};
  int output_width_ = 1280;
  int output_height_ = 720;
  qvlite::ImageReceiver* receiver_;
  ROITrackController* tracker_;
  std::mutex size_mutex_;
  std::mutex stage_mutex_;  // guards the two maps, held only for a lookup or insertion
  std::map<std::string, std::unique_ptr<AutoFraming>> renderers_;
  std::map<std::string, std::unique_ptr<std::mutex>> method_mutexes_;
  std::atomic<bool> reset_request_{false};
  cv::Mat overlay_;
};
