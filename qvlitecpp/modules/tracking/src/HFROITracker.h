#pragma once
// HFROITracker: the person tracker tuned for head detections, handing its reported tracks out
// as TrackedBox records. It starts at the nominal 30 frames per second; setFrameRate tells it
// the rate it is actually fed.
//
// Threading: none inside; one thread at a time (the tracking stage's).

#include <vector>

#include "COMPTracker.h"
#include "DetectionRoi.h"
#include "TrackedBox.h"

class HFROITracker : public byte_track::COMPTracker {
 public:
  HFROITracker();
  ~HFROITracker() = default;

  // Appends one record (state 2, companion fields filled) per reported track; does not clear
  // the out list.
  void updateBoxes(const std::vector<DetectionRoi>& detections, std::vector<TrackedBox>& out);
};
