// The person-tracking session behind one HumanTracker_ handle: frame receiver, tracking
// stage, render stage and the session's own configuration.
//
// Thread safety: calls on one session come from one thread at a time; the tracking stage
// runs on its own thread and synchronises its results itself. The session configuration
// is guarded by its own lock (SessionConfig).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "ConfigStore.h"
#include "ImageReceiver.h"
#include "ROITrackController.h"
#include "THAutoFraming.h"
#include "vantraplus.h"

namespace qvlite {

struct HumanTrackerEntry {
  std::unique_ptr<ImageReceiver> imgreceiver;
  std::unique_ptr<ROITrackController> tracker;
  std::unique_ptr<THAutoFraming> renderer;
  SessionConfig config;
  // Set once the export finished the set-up; until then the session is incomplete.
  std::atomic<bool> ready{false};

  HumanTrackerEntry() = default;
  ~HumanTrackerEntry();
  HumanTrackerEntry(const HumanTrackerEntry&) = delete;
  HumanTrackerEntry& operator=(const HumanTrackerEntry&) = delete;

  bool complete() const;
};

int32_t humanTrackerInit(HumanTrackerEntry& entry, const char* config_path, bool resolve);
int32_t humanTrackerPush(HumanTrackerEntry& entry, const TrackerImage* image);
int32_t humanTrackerAutoFrame(HumanTrackerEntry& entry, const char* method, TrackerImage* output);
int32_t humanTrackerStaticAutoFrame(HumanTrackerEntry& entry, const char* method, const TrackerImage* input,
                                    HumanTrackerBox** boxes, const int32_t* count, TrackerImage* output);
int32_t humanTrackerStaticTrack(HumanTrackerEntry& entry, int64_t handle, HumanTrackerBox** boxes, int32_t* count);
int32_t humanTrackerAcquireBoxes(HumanTrackerEntry& entry, int64_t handle, HumanTrackerBox** boxes, int32_t* count);
int32_t humanTrackerReset(HumanTrackerEntry& entry);
void humanTrackerRelease(HumanTrackerEntry& entry);

// Box arrays handed to callers: allocated here, released by freeBoxArray.
void* allocBoxArray(size_t count, size_t record_size);
void freeBoxArray(void* array);

// The HumanTrackerBox for one track.
HumanTrackerBox toHumanTrackerBox(const TrackedBox& track, int64_t handle, uint64_t frame_index);
// The track for a caller's box (state 5).
TrackedBox fromHumanTrackerBox(const HumanTrackerBox& box);

}  // namespace qvlite
