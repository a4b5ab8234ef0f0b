// The whiteboard session behind one BoardTracker_ handle: frame receiver, whiteboard
// stage and the session's configuration.
//
// Thread safety: as the person session. The static operations run stage work on the
// caller's thread; use them only with sessions made by the static Init.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "ConfigStore.h"
#include "ImageReceiver.h"
#include "WhiteboardController.h"
#include "vantraplus.h"

namespace qvlite {

struct BoardTrackerEntry {
  std::unique_ptr<ImageReceiver> imgreceiver;
  std::unique_ptr<WhiteboardController> whiteboard;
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
