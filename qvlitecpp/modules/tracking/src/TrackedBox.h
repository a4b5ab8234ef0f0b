#pragma once
// TrackedBox: the record of one tracked person as the rest of the vision library sees it.
// A plain value: no locks; copy it freely between threads.

#include <cstdint>
#include <vector>

namespace byte_track {
class SingleTrack;
}

enum TrackedBoxState : int32_t {
  kTrackedBoxNew = 1,
  kTrackedBoxTracked = 2,
  kTrackedBoxLost = 3,
  kTrackedBoxRemoved = 4,
  kTrackedBoxGiven = 5,  // supplied by a caller of the C interface
};

struct TrackedBox {
  float x1 = 0.f;
  float y1 = 0.f;
  float x2 = 0.f;
  float y2 = 0.f;
  float score = 0.f;
  // The companion box the tracker pairs with the head, and its score.
  float companion_x1 = 0.f;
  float companion_y1 = 0.f;
  float companion_x2 = 0.f;
  float companion_y2 = 0.f;
  float companion_score = 0.f;
  int32_t id = 0;
  int32_t state = kTrackedBoxNew;

  TrackedBox() = default;
  // x1..y2 from elements 0..3; the score from element 4, or 0.6 when the list is shorter.
  // A list with fewer than 4 values leaves the missing coordinates at 0.
  TrackedBox(const std::vector<float>& detection, int32_t track_id,
             int32_t track_state = kTrackedBoxNew);
  // Box, score, id (low 32 bits) and state (New 0 -> 1, Tracked 1 -> 2, Lost 2 -> 3,
  // anything else -> 4) of a tracker track; the companion fields stay 0.
  explicit TrackedBox(const byte_track::SingleTrack& track);

  // Index 0..3 are x1, y1, x2, y2; index 4 is the score.
  float& coordinate(int i) { return (&x1)[i]; }
  float coordinate(int i) const { return (&x1)[i]; }

  std::vector<float> toDetection() const { return {x1, y1, x2, y2, score}; }
};

static_assert(sizeof(TrackedBox) == 48, "TrackedBox is twelve 32-bit fields");
