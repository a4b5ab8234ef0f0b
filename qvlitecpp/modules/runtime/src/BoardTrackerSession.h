// The whiteboard session behind one BoardTracker_ handle: frame receiver, whiteboard
// stage and the session's configuration. Until the whiteboard stage exists, every set-up
// fails with the stage-creation code and no session is ever complete.
//
// Thread safety: as the person session.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "ConfigStore.h"
#include "ImageReceiver.h"
#include "THWorker.h"
#include "vantraplus.h"

namespace qvlite {

struct BoardTrackerEntry {
  std::unique_ptr<ImageReceiver> imgreceiver;
  std::unique_ptr<THWorker> whiteboard;
  SessionConfig config;
  std::atomic<bool> ready{false};

  BoardTrackerEntry() = default;
  ~BoardTrackerEntry();
  BoardTrackerEntry(const BoardTrackerEntry&) = delete;
  BoardTrackerEntry& operator=(const BoardTrackerEntry&) = delete;

  bool complete() const;
};

int32_t boardTrackerInit(BoardTrackerEntry& entry, const char* config_path);
int32_t boardTrackerPush(BoardTrackerEntry& entry, const TrackerImage* image);
int32_t boardTrackerAutoFrame(BoardTrackerEntry& entry, TrackerImage* output);
int32_t boardTrackerStaticAutoFrame(BoardTrackerEntry& entry, const TrackerImage* input, TrackerImage* output);
int32_t boardTrackerStaticEraseEnhanceWarp(BoardTrackerEntry& entry, const TrackerImage* input, TrackerImage* output);
int32_t boardTrackerStaticDetect(BoardTrackerEntry& entry, const TrackerImage* input, BoardCornerPoints** quads,
                                 int32_t* count);
int32_t boardTrackerStaticSetWarp(BoardTrackerEntry& entry, BoardCornerPoints** quads, int32_t* count, int32_t a,
                                  int32_t b, int32_t c, int32_t d);
int32_t boardTrackerGetAttr(BoardTrackerEntry& entry, const char* key, char* value, uint32_t value_size);
int32_t boardTrackerSetAttr(BoardTrackerEntry& entry, const char* key, const char* value);
int32_t boardTrackerReset(BoardTrackerEntry& entry);
void boardTrackerRelease(BoardTrackerEntry& entry);

}  // namespace qvlite
