/*
 * Sets the thresholds for COMPTracker and flattens each track it reports into a TrackedBox,
 * turning the companion's left, top, width and height into corners.
 */
#include "HFROITracker.h"

namespace {
constexpr int kTrackBuffer = 90;
constexpr float kTrackThresh = 0.5f;
constexpr float kNewTrackThresh = 0.6f;
// A complete-IoU cost can exceed 1, so this limit also admits pairs without overlap; stillTheHead
// then filters them.
constexpr float kMatchThresh = 1.25f;
}  // namespace

HFROITracker::HFROITracker()
    : COMPTracker(byte_track::kNominalFrameRate, kTrackBuffer, kTrackThresh, kNewTrackThresh, kMatchThresh) {}

void HFROITracker::updateBoxes(const std::vector<DetectionRoi>& detections,
                               std::vector<TrackedBox>& out) {
  byte_track::HFTrackList reported;
  update(detections, reported);
  for (const auto& t : reported) {
    TrackedBox box(*t);
    if (!t->companions.empty()) {
      const auto& c = t->companions.front();
      box.companion_x1 = c.left();
      box.companion_y1 = c.top();
      box.companion_x2 = c.left() + c.width();
      box.companion_y2 = c.top() + c.height();
      box.companion_score = c.score();
    }
    out.push_back(box);
  }
}
