/*
 * Renders a frame through the renderer that belongs to a string key, creating it on first use,
 * with an optional overlay of tracks and detections. autoFrame fetches the newest frame,
 * renderWithTracker adds the tracker's results, and autoFrameWithTracks takes the caller's own;
 * all of them end in render. The output size comes from the caller's preallocated image. Attribute
 * calls take the same per-key mutex as rendering, so parameters hold still during a render. Where
 * both locks are held, the method mutex is taken first and the stage mutex inside it.
 */
#include "THAutoFraming.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "TimeMeter.h"
#include "VisionLog.h"

using qvlite::Logger;
using qvlite::TimeMeter;

// Both pointers are borrowed and must outlive this object. They may be null if frames come in only
// through autoFrameWithTracks, which uses neither.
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
  const auto frame = receiver_->getLatest(frame_index);
  return renderWithTracker(*frame, key, output);
}

bool THAutoFraming::renderWithTracker(const cv::Mat& frame, const std::string& key, cv::Mat& output) {
  // The exchange hands a request to one caller only; a request made during the loop waits for the
  // next call. autoFrameWithTracks does not look at the flag.
  if (reset_request_.exchange(false)) {
    std::vector<std::string> keys;
    {
      // Only the keys are copied here, because methodMutex and renderer lock stage_mutex_
      // themselves and would deadlock if it were still held.
      std::lock_guard<std::mutex> lock(stage_mutex_);
      for (const auto& entry : renderers_) keys.push_back(entry.first);
    }
    for (const auto& k : keys) {
      std::lock_guard<std::mutex> lock(methodMutex(k));
      renderer(k)->reset();
    }
  }
  // Copies kept per calling thread: assigning into them reuses their storage, so a steady
  // stream of frames copies the results without allocating. Detections only feed the overlay.
  thread_local std::vector<TrackedBox> tracks;
  thread_local std::vector<DetectionRoi> detections;
  // render loads the mode again. If it is raised in between, this one frame just lacks its
  // detection boxes.
  const bool want_detections = draw_track_mode_.load() >= 2;
  {
    // One lock covers both copies, so tracks and detections come from the same tracker state. It
    // is released before the render starts.
    std::lock_guard<std::mutex> lock(tracker_->resultMutex());
    tracks = tracker_->tracksLocked();
    if (want_detections) detections = tracker_->detectionsLocked();
  }
  // The vector outlives the call, so without this an earlier frame's detections would be passed
  // on.
  if (!want_detections) detections.clear();
  return render(frame, tracks, detections, key, output);
}

bool THAutoFraming::autoFrameWithTracks(const cv::Mat& frame, const std::vector<TrackedBox>& tracks,
                                        const std::string& key, cv::Mat& output) {
  return render(frame, tracks, {}, key, output);
}

bool THAutoFraming::render(const cv::Mat& frame, const std::vector<TrackedBox>& tracks,
                           const std::vector<DetectionRoi>& detections, const std::string& key, cv::Mat& output) {
  // A non-empty output sets the stage's size: an NV12 image of 1080 rows gives height 720. The
  // size is shared by all keys, so if another thread changes it before it is read back, the checks
  // below refuse the frame.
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
  if (output.channels() == 1) {
    // 4:2:0 chroma halves both sizes: odd NV12 pictures have no valid chroma plane.
    const cv::Size picture(frame.cols, static_cast<int>(frame.rows / 1.5));
    if (size.width % 2 || size.height % 2 || picture.width % 2 || picture.height % 2 ||
        picture.height + picture.height / 2 > frame.rows) {
      Logger::log(true, true, "Error, THAutoFraming::render failed, odd NV12 size (%d,%d) -> (%d,%d)",
                  picture.width, picture.height, size.width, size.height);
      return false;
    }
  }
  const cv::Mat* source = &frame;
  const int draw_mode = draw_track_mode_.load();
  if (draw_mode > 0) {
    // The frame is the receiver's shared buffer: draw on a copy.
    if (overlay_.total() * overlay_.elemSize() != frame.total() * frame.elemSize()) overlay_ = cv::Mat();
    // copyTo reuses the overlay's storage while size and type stay the same, so a steady stream
    // does not allocate for it.
    frame.copyTo(overlay_);
    drawTracks(overlay_, tracks, detections, draw_mode);
    source = &overlay_;
  }
  // Must come before renderer(key), which throws for a key that has no entry.
  if (!ensureRenderer(key)) return false;

  std::lock_guard<std::mutex> lock(methodMutex(key));
  AutoFraming* r = renderer(key);
  std::vector<FramingLayout> layouts;
  if (source->channels() > 1) {
    r->renderUMat(source->getUMat(cv::ACCESS_READ), tracks, layouts, size, output);
  } else {
    // Only a data pointer and the picture size are passed, with no row step, so the rows of an
    // NV12 frame must be contiguous.
    r->renderNV12(source->data, cv::Size(source->cols, static_cast<int>(source->rows / 1.5)), tracks, layouts, size,
                  output);
  }
  return true;
}

// Returns true if the key has a renderer afterwards. With eleven held, a twelfth key is refused
// while existing ones keep working.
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
  // Creation runs without the stage lock, so other keys can go on rendering meanwhile. Two callers
  // may both get here for one key; emplace then keeps the first renderer, and pointers to it stay
  // valid.
  std::lock_guard<std::mutex> method_lock(*method_mutex);
  std::unique_ptr<AutoFraming> created = AutoFraming::create(toMethod(key));
  if (!created) return false;
  std::lock_guard<std::mutex> lock(stage_mutex_);
  renderers_.emplace(key, std::move(created));
  return true;
}

// Matches substrings in this order, so a key containing both AUTO and RESIZE gives AUTO. Keys such
// as RESIZE_a and RESIZE_b share a method but have separate renderers.
FramingMethod THAutoFraming::toMethod(const std::string& key) {
  if (key.find("AUTO") != std::string::npos) return AUTO;
  if (key.find("RESIZE") != std::string::npos) return RESIZE;
  if (key.find("PEOPLE6VERT") != std::string::npos) return PEOPLE6VERT;
  Logger::log(true, true, "THAutoFraming::toMethod: unknown framing_method %s, use default method \"PEOPLE6VERT\"",
              key.c_str());
  return PEOPLE6VERT;
}

// Creates the renderer if the key is new, so a read can use up one of the limited places. On
// failure `text` is left unchanged.
bool THAutoFraming::getFramingAttr(const std::string& key, const std::string& variable, std::string& text) {
  if (!ensureRenderer(key)) return false;
  std::lock_guard<std::mutex> lock(methodMutex(key));
  const FramingParams& params = renderer(key)->params();
  char buffer[64];
  if (variable == "kPeople6VertSetting") {
    std::snprintf(buffer, sizeof buffer, "%d", params.kPeople6VertSetting);
  } else if (variable == "kNumbersToGroup" || variable == "kAnimSec" || variable == "kMinModeTransitionSec" ||
             variable == "kPIPRatio") {
    // kLogoEnabled is settable but not readable.
    std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(*params.getFloat(variable)));
  } else {
    return false;
  }
  text = buffer;
  return true;
}

bool THAutoFraming::setFramingAttr(const std::string& key, const std::string& variable, const std::string& value) {
  if (!ensureRenderer(key)) return false;
  std::lock_guard<std::mutex> lock(methodMutex(key));
  float number = 0;
  try {
    // stof accepts a leading number and ignores what follows, so "12abc" sets 12.
    number = std::stof(value);
  } catch (const std::logic_error&) {
    return false;  // no number, or out of float range
  }
  return renderer(key)->params().set(variable, number);
}

void drawTracks(cv::Mat& image, const std::vector<TrackedBox>& tracks, const std::vector<DetectionRoi>& detections,
                int mode) {
  if (mode < 1 || mode > 4) return;
  const bool nv12 = image.channels() == 1;
  // NV12: boxes go onto the interleaved chroma plane at half scale; the luma stays.
  cv::Mat target = nv12 ? cv::Mat(image.rows / 3, image.cols / 2, CV_8UC2, image.ptr(image.rows - image.rows / 3),
                                   image.step)
                        : image;
  const double scale = nv12 ? 0.5 : 1.0;
  const cv::Scalar colour = nv12 ? cv::Scalar(-74, 127) : cv::Scalar(255, 0, 0);
  auto corner = [&](float x, float y) {
    // Rounds after scaling, with halves going away from zero: x = 101 on NV12 becomes 50.5, then
    // 51.
    return cv::Point(static_cast<int>(std::lround(x * scale)), static_cast<int>(std::lround(y * scale)));
  };
  auto box = [&](float x1, float y1, float x2, float y2) {
    const cv::Point a = corner(x1, y1);
    const cv::Point b = corner(x2, y2);
    cv::rectangle(target, cv::Point(std::min(a.x, b.x), std::min(a.y, b.y)),
                  cv::Point(std::max(a.x, b.x), std::max(a.y, b.y)), colour, 2, cv::LINE_8);
  };
  auto text = [&](const std::string& words, float x, float y, int thickness) {
    cv::putText(target, words, corner(x, y), cv::FONT_HERSHEY_SIMPLEX, 1.0, colour, thickness);
  };
  for (const TrackedBox& t : tracks) {
    if (mode == 2) break;
    if (mode == 1) box(t.x1, t.y1, t.x2, t.y2);
    // putText takes the lower left corner of the text, so the id stands above the box's top edge.
    text(std::to_string(t.id), t.x1, t.y1, 4);
  }
  if (mode == 1) return;
  for (const DetectionRoi& d : detections) {
    // The first four values are the corners and a fifth is the score; shorter entries cannot be
    // drawn.
    if (d.size() < 4) continue;
    box(d[0], d[1], d[2], d[3]);
    if (mode == 4 && d.size() >= 5) {
      char score[64];
      std::snprintf(score, sizeof score, "%f", static_cast<double>(d[4]));
      text(score, d[0], d[3], 3);
    }
  }
}

// Width and height change under one lock, so outputSize never returns a mix of two calls.
void THAutoFraming::setOutputSize(int width, int height) {
  std::lock_guard<std::mutex> lock(size_mutex_);
  output_width_ = width;
  output_height_ = height;
}

cv::Size THAutoFraming::outputSize() {
  std::lock_guard<std::mutex> lock(size_mutex_);
  return {output_width_, output_height_};
}

// Returns the mutex unlocked and with the stage lock already released. Entries are not removed, so
// the reference stays valid as long as the stage.
std::mutex& THAutoFraming::methodMutex(const std::string& key) {
  std::lock_guard<std::mutex> lock(stage_mutex_);
  auto& m = method_mutexes_[key];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

// The caller must hold the key's method mutex while using the result, since the stage lock
// protects only the lookup.
AutoFraming* THAutoFraming::renderer(const std::string& key) {
  std::lock_guard<std::mutex> lock(stage_mutex_);
  return renderers_.at(key).get();
}
