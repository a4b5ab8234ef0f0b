// One tracked person as the vision library sees it: the tracker's output, kept by the
// tracking stage, handed out through the C interface and laid out by the renderers.
// A plain record of twelve 32-bit fields.
#pragma once

#include <cstdint>
#include <vector>

struct TrackedBox {
  enum State : int32_t { kNew = 1, kTracked = 2, kLost = 3, kRemoved = 4, kSupplied = 5 };

  float x1 = 0.f;
  float y1 = 0.f;
  float x2 = 0.f;
  float y2 = 0.f;
  float score = 0.f;
  // The second detection the tracker pairs with each head.
  float companion_x1 = 0.f;
  float companion_y1 = 0.f;
  float companion_x2 = 0.f;
  float companion_y2 = 0.f;
  float companion_score = 0.f;
  int32_t id = 0;
  int32_t state = 0;

  TrackedBox() = default;
  // x1..y2 from detection[0..3], score from detection[4] (0.6 when absent).
  TrackedBox(const std::vector<float>& detection, int32_t track_id, int32_t track_state = kNew) : id(track_id), state(track_state) {
    float* c[4] = {&x1, &y1, &x2, &y2};
    for (size_t i = 0; i < 4 && i < detection.size(); ++i) *c[i] = detection[i];
    score = detection.size() >= 5 ? detection[4] : 0.6f;
  }

  // Fields 0..3 are x1, y1, x2, y2; 4 is the score.
  float& coordinate(int i) {
    switch (i) {
      case 0: return x1;
      case 1: return y1;
      case 2: return x2;
      case 3: return y2;
      default: return score;
    }
  }
  float coordinate(int i) const { return const_cast<TrackedBox*>(this)->coordinate(i); }
};

static_assert(sizeof(TrackedBox) == 48, "TrackedBox is twelve 32-bit fields");
