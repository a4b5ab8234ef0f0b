#include "THAutoFraming.h"

#include "TimeMeter.h"
#include "VisionLog.h"

using qvlite::Logger;
using qvlite::TimeMeter;

THAutoFraming::THAutoFraming(qvlite::ImageReceiver* receiver, ROITrackController* tracker)
    : THWorker("THAutoFraming"), receiver_(receiver), tracker_(tracker) {}

THAutoFraming::~THAutoFraming() = default;

void THAutoFraming::work() {
  if (receiver_ && tracker_) {
    TimeMeter::mark(name(), "sleep");
    TimeMeter::mark(name(), "work");
  }
}

bool THAutoFraming::autoFrame(cv::Mat& output, const std::string& key, uint64_t& frame_index) {
  const cv::Mat frame = receiver_->getLatest(frame_index);
  return renderWithTracker(frame, key, output);
}

bool THAutoFraming::renderWithTracker(const cv::Mat& frame, const std::string& key, cv::Mat& output) {
  if (reset_request_.exchange(false)) {
    std::vector<std::string> keys;
    {
      std::lock_guard<std::mutex> lock(stage_mutex_);
      for (const auto& entry : renderers_) keys.push_back(entry.first);
    }
    for (const auto& k : keys) {
      std::lock_guard<std::mutex> lock(methodMutex(k));
      renderer(k)->reset();
    }
  }
  std::vector<TrackedBox> tracks;
  std::vector<DetectionRoi> detections;
  {
    std::lock_guard<std::mutex> lock(tracker_->resultMutex());
    tracks = tracker_->tracksLocked();
    detections = tracker_->detectionsLocked();
  }
  return render(frame, tracks, detections, key, output);
}

bool THAutoFraming::autoFrameWithTracks(const cv::Mat& frame, const std::vector<TrackedBox>& tracks,
                                        const std::string& key, cv::Mat& output) {
  return render(frame, tracks, {}, key, output);
}

bool THAutoFraming::render(const cv::Mat& frame, const std::vector<TrackedBox>& tracks,
                           const std::vector<DetectionRoi>& detections, const std::string& key, cv::Mat& output) {
  (void)detections;
  if (!output.empty()) {
    if (output.channels() == 3) setOutputSize(output.cols, output.rows);
    if (output.channels() == 1) setOutputSize(output.cols, static_cast<int>(output.rows / 1.5));
  }
  const cv::Size size = outputSize();
  if (output.channels() == 3) {
    if (output.empty() || output.cols != size.width || output.rows != size.height) {
      Logger::log(true, true, "Error, THAutoFraming::render failed, rgb size(%d,%d) != dst size(%d,%d)", output.cols,
                  output.rows, size.width, size.height);
      return false;
    }
  } else if (output.channels() != 1) {
    Logger::log(true, true, "Error, THAutoFraming::render failed, unsupported output channels (%d)",
                output.channels());
    return false;
  } else if (output.empty() || output.cols != size.width || output.rows / 1.5 != size.height) {
    Logger::log(true, true, "Error, THAutoFraming::render failed, rgb size(%d,%d/1.5) != dst size(%d,%d)", output.cols,
                output.rows, size.width, size.height);
    return false;
  }
  // Never render from an empty frame or into an output of the other kind.
  if (frame.empty() || frame.channels() != output.channels()) return false;
  if (!ensureRenderer(key)) return false;

  std::lock_guard<std::mutex> lock(methodMutex(key));
  AutoFraming* r = renderer(key);
  std::vector<FramingLayout> layouts;
  if (frame.channels() > 1) {
    r->renderUMat(frame.getUMat(cv::ACCESS_READ), tracks, layouts, size, output);
  } else {
    r->renderNV12(frame.data, cv::Size(frame.cols, static_cast<int>(frame.rows / 1.5)), tracks, layouts, size, output);
  }
  return true;
}

bool THAutoFraming::ensureRenderer(const std::string& key) {
  std::mutex* method_mutex;
  {
    std::lock_guard<std::mutex> lock(stage_mutex_);
    if (renderers_.count(key)) return true;
    if (renderers_.size() >= kMaxRenderers) return false;
    auto& m = method_mutexes_[key];
    if (!m) m = std::make_unique<std::mutex>();
    method_mutex = m.get();
  }
  std::lock_guard<std::mutex> method_lock(*method_mutex);
  std::unique_ptr<AutoFraming> created = AutoFraming::create(toMethod(key));
  if (!created) return false;
  std::lock_guard<std::mutex> lock(stage_mutex_);
  renderers_.emplace(key, std::move(created));
  return true;
}

FramingMethod THAutoFraming::toMethod(const std::string& key) {
  if (key.find("AUTO") != std::string::npos) return AUTO;
  if (key.find("RESIZE") != std::string::npos) return RESIZE;
  if (key.find("PEOPLE6VERT") != std::string::npos) return PEOPLE6VERT;
  Logger::log(true, true, "THAutoFraming::toMethod: unknown framing_method %s, use default method \"PEOPLE6VERT\"",
              key.c_str());
  return PEOPLE6VERT;
}

bool THAutoFraming::getFramingAttr(const std::string& key, const std::string& variable, std::string& text) {
  // The framing variables join with the people renderers.
  (void)variable;
  (void)text;
  return ensureRenderer(key) && false;
}

bool THAutoFraming::setFramingAttr(const std::string& key, const std::string& variable, const std::string& value) {
  (void)variable;
  (void)value;
  return ensureRenderer(key) && false;
}

void THAutoFraming::setOutputSize(int width, int height) {
  std::lock_guard<std::mutex> lock(size_mutex_);
  output_width_ = width;
  output_height_ = height;
}

cv::Size THAutoFraming::outputSize() {
  std::lock_guard<std::mutex> lock(size_mutex_);
  return {output_width_, output_height_};
}

std::mutex& THAutoFraming::methodMutex(const std::string& key) {
  std::lock_guard<std::mutex> lock(stage_mutex_);
  auto& m = method_mutexes_[key];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

AutoFraming* THAutoFraming::renderer(const std::string& key) {
  std::lock_guard<std::mutex> lock(stage_mutex_);
  return renderers_.at(key).get();
}
