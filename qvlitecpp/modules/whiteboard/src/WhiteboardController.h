// The whiteboard stage of a whiteboard session. For ten seconds after each reset it
// searches the newest frames for boards and shows the candidates outlined; once the
// detector has locked a board (or the ten seconds are over) it shows the board view: the
// presenter erased, the board enhanced and warped to a front view.
//
// Frames and outputs are OpenCV matrices: 3-channel BGR, or 1-channel NV12 of picture
// height * 1.5 rows; an output is of the same kind as the frame.
//
// Thread safety: the search step runs on the stage's thread, every other operation on
// callers' threads. Every detector call is made under the stage's detector lock, the
// candidates under their own lock (never both at once); the window start is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "ImageReceiver.h"
#include "THWorker.h"
#include "WBDetector.h"
#include "WhiteBoardHumanEraser.h"

class WhiteboardController : public qvlite::THWorker {
 public:
  static constexpr int64_t kWindowNs = 10000000000;
  static constexpr float kConfidence = 0.25f;
  static constexpr float kOverlap = 0.3f;

  // Throws when the detector or the eraser cannot be built.
  WhiteboardController(const std::string& detector_path, const std::string& seg_path, const std::string& device,
                       qvlite::ImageReceiver* receiver);
  // Over given parts (tests).
  WhiteboardController(std::unique_ptr<WBDetector> detector, std::unique_ptr<WhiteBoardHumanEraser> eraser,
                       qvlite::ImageReceiver* receiver);
  ~WhiteboardController() override;

  void init(const std::string& detector_path, const std::string& seg_path, const std::string& device);
  void work() override;
  virtual void detectWhileSearching(const cv::Mat& frame);
  virtual void detect();
  virtual void setWarp(const std::vector<WBObject>& candidates, int32_t a, int32_t b, int32_t c, int32_t d);
  void setTransparency(float t);

  // The view of the newest frame; false when nothing was pushed yet or a step failed.
  bool autoFrame(cv::Mat& output, uint64_t& frame_index);
  bool autoFrame(const cv::Mat& frame, cv::Mat& output);
  bool eraseEnhanceWarp(const cv::Mat& frame, cv::Mat& output);
  void getCorners(std::vector<WBObject>& out);
  void reset();

  bool windowOpen() const;
  bool boardLocked();
  WhiteBoardHumanEraser* eraser() { return eraser_.get(); }

 private:
  static void toBgr(const cv::Mat& frame, cv::Mat& bgr);
  bool boardView(const cv::Mat& bgr, bool nv12, cv::Mat& output);
  void storeCandidates(std::vector<WBObject> list);

  std::atomic<int64_t> window_start_{0};
  std::unique_ptr<WBDetector> detector_;
  std::unique_ptr<WhiteBoardHumanEraser> eraser_;
  qvlite::ImageReceiver* receiver_;
  std::vector<WBObject> candidates_;
  std::mutex candidates_mutex_;
  std::mutex detector_mutex_;
  // The eraser's process is used by one thread at a time.
  std::mutex view_mutex_;
};
