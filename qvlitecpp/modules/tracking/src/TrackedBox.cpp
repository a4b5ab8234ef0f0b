/*
 * Builds a TrackedBox from a plain list of floats or from a tracker's track, turning left, top,
 * width and height into two corners.
 */
#include "TrackedBox.h"

#include "COMPTracker.h"

TrackedBox::TrackedBox(const std::vector<float>& detection, int32_t track_id,
                       int32_t track_state)
    : id(track_id), state(track_state) {
  // Stops at four even for longer lists, because element 4 is the score.
  for (size_t i = 0; i < 4 && i < detection.size(); ++i) coordinate(static_cast<int>(i)) = detection[i];
  score = detection.size() >= 5 ? detection[4] : 0.6f;
}

TrackedBox::TrackedBox(const byte_track::SingleTrack& track)
    : x1(track.left()),
      y1(track.top()),
      x2(track.left() + track.width()),
      y2(track.top() + track.height()),
      score(track.score()),
      id(static_cast<int32_t>(static_cast<uint32_t>(track.id()))) {
  // Mapped by name, so the stored numbers do not depend on the tracker's enum values.
  switch (track.state()) {
    case byte_track::New:
      state = kTrackedBoxNew;
      break;
    case byte_track::Tracked:
      state = kTrackedBoxTracked;
      break;
    case byte_track::Lost:
      state = kTrackedBoxLost;
      break;
    default:
      state = kTrackedBoxRemoved;
      break;
  }
}
