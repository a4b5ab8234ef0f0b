// The exported C interface: handle checks, session tables and the status texts.
// No exception leaves an export.
#include <cstdio>
#include <cstring>

#include "BoardTrackerSession.h"
#include "HumanTrackerSession.h"
#include "SessionAttributes.h"
#include "SessionTable.h"
#include "StatusCodes.h"
#include "VisionLog.h"
#include "vantraplus.h"

// Callers read and write these records directly in memory, so a field that moved would be misread
// without any error at run time. On a 64-bit target the pointer at offset 32 takes the last 8
// bytes: 32 + 8 = 40.
static_assert(sizeof(TrackerImage) == 40, "TrackerImage is 40 bytes");
static_assert(offsetof(TrackerImage, frame_index) == 4 && offsetof(TrackerImage, format) == 8 &&
                  offsetof(TrackerImage, width) == 12 && offsetof(TrackerImage, height) == 16 &&
                  offsetof(TrackerImage, channels) == 20 && offsetof(TrackerImage, stride) == 24 &&
                  offsetof(TrackerImage, rgb_buffer) == 32,
              "TrackerImage layout");
// Box results are returned as one contiguous array that the caller steps through, so a change of
// size would misplace each record after the first. track_score at 52 fills the last 4 bytes up to
// 56, and left, top, width and height sit together from 32 to 47.
static_assert(sizeof(HumanTrackerBox) == 56, "HumanTrackerBox is 56 bytes");
static_assert(offsetof(HumanTrackerBox, track_id) == 12 && offsetof(HumanTrackerBox, score) == 16 &&
                  offsetof(HumanTrackerBox, state) == 28 && offsetof(HumanTrackerBox, left) == 32 &&
                  offsetof(HumanTrackerBox, height) == 44 && offsetof(HumanTrackerBox, reserved3) == 48 &&
                  offsetof(HumanTrackerBox, track_score) == 52,
              "HumanTrackerBox layout");
// Only the size is pinned here; swapping two fields of equal size would still compile.
static_assert(sizeof(BoardCornerPoints) == 48, "BoardCornerPoints is 48 bytes");

using namespace qvlite;

namespace {

constexpr const char* kVersion = "1.0.4.0";

// The table is built on the first call, and the language makes that first construction
// thread-safe. Human and board handles are looked up in separate tables.
SessionTable<HumanTrackerEntry>& humanSessions() {
  static SessionTable<HumanTrackerEntry> table;
  return table;
}

SessionTable<BoardTrackerEntry>& boardSessions() {
  static SessionTable<BoardTrackerEntry> table;
  return table;
}

// Shared by the threaded and the static Init, which differ only in start_thread. Both pass true
// for resolve, so the config folder goes through resolveModuleRelativePath either way.
int32_t humanInit(int64_t* handle, const char* config_path, bool start_thread) {
  const int32_t rc = initSession(
      humanSessions(), handle, [&](HumanTrackerEntry& e) { return humanTrackerInit(e, config_path, true); },
      [&](HumanTrackerEntry& e) {
        // A static session gets no tracking thread; its tracking runs inside
        // HumanTracker_static_Track on the caller's thread.
        if (!start_thread) return;
        Logger::log(false, true, "init tracker spawn");
        // Dereferences the stage that humanTrackerInit creates, so this callback may run only
        // after that one has succeeded.
        e.tracker->start(false);
        Logger::log(false, true, "init done");
      });
  // Exit clean-up is requested only once a session has been set up; a failed Init registers
  // nothing.
  if (rc == kOk) releaseAtExit(humanSessions());
  return rc;
}

// The board counterpart of humanInit: same two callbacks and same exit registration, but the
// thread started is that of the whiteboard stage.
int32_t boardInit(int64_t* handle, const char* config_path, bool start_thread) {
  const int32_t rc = initSession(
      boardSessions(), handle, [&](BoardTrackerEntry& e) { return boardTrackerInit(e, config_path); },
      [&](BoardTrackerEntry& e) {
        // Without this early return a static session would also get a stage thread, competing with
        // the stage work done on the caller's thread.
        if (!start_thread) return;
        Logger::log(false, true, "init wbtrackers spawn");
        e.whiteboard->start(false);
        Logger::log(false, true, "init done");
      });
  if (rc == kOk) releaseAtExit(boardSessions());
  return rc;
}

}  // namespace

extern "C" {

// Threaded variant: on success the tracker is already started, so the caller only has to push
// frames and collect boxes or rendered output.
int32_t HumanTracker_Init(int64_t* handle, const char* config_path) { return humanInit(handle, config_path, true); }

int32_t HumanTracker_static_Init(int64_t* handle, const char* config_path) {
  return humanInit(handle, config_path, false);
}

int32_t HumanTracker_Push(int64_t handle, const TrackerImage* image) {
  return withSession(humanSessions(), handle, [&](HumanTrackerEntry& e) { return humanTrackerPush(e, image); });
}

// output is read as well as written: its record must already describe the pixel buffer that the
// picture is drawn into.
int32_t HumanTracker_AutoFrame(int64_t handle, const char* method, TrackerImage* output) {
  return withSession(humanSessions(), handle,
                     [&](HumanTrackerEntry& e) { return humanTrackerAutoFrame(e, method, output); });
}

// Renders from the caller's own image and boxes instead of the session's pushed frames and
// tracking results. Boxes are optional; a null array or count means no tracks.
int32_t HumanTracker_static_AutoFrame(int64_t handle, const char* method, const TrackerImage* input,
                                      HumanTrackerBox** boxes, int32_t* count, TrackerImage* output) {
  return withSession(humanSessions(), handle, [&](HumanTrackerEntry& e) {
    return humanTrackerStaticAutoFrame(e, method, input, boxes, count, output);
  });
}

int32_t HumanTracker_static_Track(int64_t handle, const TrackerImage* image, HumanTrackerBox** boxes,
                                  int32_t* count) {
  // Push and tracking share one session callback, so a single handle lookup serves both.
  return withSession(humanSessions(), handle, [&](HumanTrackerEntry& e) {
    // Tracking is skipped when the frame is refused; otherwise the boxes returned could belong to
    // an earlier frame. The cast gives both returns the same type, which a lambda without a
    // declared return type requires.
    if (humanTrackerPush(e, image) != kOk) return static_cast<int32_t>(kPushFailed);
    return humanTrackerStaticTrack(e, handle, boxes, count);
  });
}

// A non-empty result is a newly allocated array that the caller owns and gives back through
// HumanTracker_FreeBoxes. The handle is passed on because it is stored in each box.
int32_t HumanTracker_AcquireBoxes(int64_t handle, HumanTrackerBox** boxes, int32_t* count) {
  return withSession(humanSessions(), handle,
                     [&](HumanTrackerEntry& e) { return humanTrackerAcquireBoxes(e, handle, boxes, count); });
}

// Takes no handle, so an array can be freed after its session has been released. The caller's
// pointer is nulled, which makes a second call harmless, as freeing null does nothing.
int32_t HumanTracker_FreeBoxes(HumanTrackerBox** boxes, int32_t* count) {
  if (boxes != nullptr) {
    freeBoxArray(*boxes);
    *boxes = nullptr;
  }
  if (count != nullptr) *count = 0;
  return kOk;
}

int32_t HumanTracker_GetAttr(int64_t handle, const char* key, char* value, uint32_t value_size) {
  return withSession(humanSessions(), handle, [&](HumanTrackerEntry& e) {
    // Caught here so that the log names the export and the caller gets kUnexpectedException.
    try {
      return humanTrackerGetAttr(e, key, value, value_size);
    } catch (const std::exception& ex) {
      Logger::log(true, true, "HumanTracker_GetAttr error exception: %s", ex.what());
      return static_cast<int32_t>(kUnexpectedException);
    }
  });
}

int32_t HumanTracker_SetAttr(int64_t handle, const char* key, const char* value) {
  return withSession(humanSessions(), handle, [&](HumanTrackerEntry& e) {
    // Declared outside the try so that normal and failed paths both reach the closing log line and
    // the single return.
    int32_t rc;
    try {
      rc = humanTrackerSetAttr(e, key, value);
    } catch (const std::exception& ex) {
      Logger::log(true, true, "HumanTracker_SetAttr error: %s", ex.what());
      // An exception is reduced to one status; its text survives only in the log.
      rc = kSetAttrFailed;
    }
    // Written whatever rc is, so this line marks the end of the call, not its success.
    Logger::log(false, true, "HumanTracker_SetAttr done");
    return rc;
  });
}

int32_t HumanTracker_Reset(int64_t handle) {
  // Logged before the handle is looked up, so the line also appears for a handle that is not in
  // the table.
  Logger::log(false, true, "HumanTracker_Reset is called");
  return withSession(humanSessions(), handle, [&](HumanTrackerEntry& e) { return humanTrackerReset(e); });
}

// The callback stops the stages before destroying them, so it can take as long as the stage
// threads need to finish.
int32_t HumanTracker_Release(int64_t* handle) {
  return releaseSession(humanSessions(), handle, "HumanTracker_Release",
                        [](HumanTrackerEntry& e) { humanTrackerRelease(e); });
}

// There is no status to return, so a failure can show only as an empty text.
void HumanTracker_ErrorDetail(int32_t code, char* buffer, uint32_t size) {
  try {
    copyTerminated(statusText(code), buffer, size);
  } catch (...) {
    // The size check matters: with size 0 even the terminator would be written outside the buffer.
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
  }
}

// Points to a constant that lives as long as the library is loaded; the caller must not free it.
const char* HumanTracker_Version(void) { return kVersion; }

// The static names for attributes, reset and release are plain forwarders: static sessions live in
// the same table as threaded ones, so a change to the main export changes both.
int32_t HumanTracker_static_GetAttr(int64_t handle, const char* key, char* value, uint32_t value_size) {
  return HumanTracker_GetAttr(handle, key, value, value_size);
}

int32_t HumanTracker_static_SetAttr(int64_t handle, const char* key, const char* value) {
  return HumanTracker_SetAttr(handle, key, value);
}

int32_t HumanTracker_static_Reset(int64_t handle) { return HumanTracker_Reset(handle); }

int32_t HumanTracker_static_Release(int64_t* handle) { return HumanTracker_Release(handle); }

int32_t BoardTracker_Init(int64_t* handle, const char* config_path) { return boardInit(handle, config_path, true); }

// Starts no whiteboard thread; the session is meant for the static operations below, which work on
// the caller's thread.
int32_t BoardTracker_static_Init(int64_t* handle, const char* config_path) {
  return boardInit(handle, config_path, false);
}

int32_t BoardTracker_Push(int64_t handle, const TrackerImage* image) {
  return withSession(boardSessions(), handle, [&](BoardTrackerEntry& e) { return boardTrackerPush(e, image); });
}

int32_t BoardTracker_AutoFrame(int64_t handle, TrackerImage* output) {
  return withSession(boardSessions(), handle, [&](BoardTrackerEntry& e) { return boardTrackerAutoFrame(e, output); });
}

// Takes its picture from input within the call, where BoardTracker_AutoFrame is given only an
// output.
int32_t BoardTracker_static_AutoFrame(int64_t handle, const TrackerImage* input, TrackerImage* output) {
  return withSession(boardSessions(), handle,
                     [&](BoardTrackerEntry& e) { return boardTrackerStaticAutoFrame(e, input, output); });
}

int32_t BoardTracker_static_EraseEnhanceWarp(int64_t handle, const TrackerImage* input, TrackerImage* output) {
  return withSession(boardSessions(), handle,
                     [&](BoardTrackerEntry& e) { return boardTrackerStaticEraseEnhanceWarp(e, input, output); });
}

int32_t BoardTracker_static_Detect(int64_t handle, const TrackerImage* input, BoardCornerPoints** quads,
                                   int32_t* count) {
  return withSession(boardSessions(), handle,
                     [&](BoardTrackerEntry& e) { return boardTrackerStaticDetect(e, input, quads, count); });
}

int32_t BoardTracker_static_SetWarp(int64_t handle, BoardCornerPoints** quads, int32_t* count, int32_t a, int32_t b,
                                    int32_t c, int32_t d) {
  return withSession(boardSessions(), handle,
                     [&](BoardTrackerEntry& e) { return boardTrackerStaticSetWarp(e, quads, count, a, b, c, d); });
}

// Has no handler of its own, unlike HumanTracker_GetAttr, so an exception from the attribute code
// passes on to withSession.
int32_t BoardTracker_GetAttr(int64_t handle, const char* key, char* value, uint32_t value_size) {
  return withSession(boardSessions(), handle,
                     [&](BoardTrackerEntry& e) { return boardTrackerGetAttr(e, key, value, value_size); });
}

int32_t BoardTracker_SetAttr(int64_t handle, const char* key, const char* value) {
  return withSession(boardSessions(), handle, [&](BoardTrackerEntry& e) {
    int32_t rc;
    // Same scheme as HumanTracker_SetAttr: an exception becomes kSetAttrFailed and its text goes
    // to the log.
    try {
      rc = boardTrackerSetAttr(e, key, value);
    } catch (const std::exception& ex) {
      Logger::log(true, true, "BoardTracker_SetAttr error: %s", ex.what());
      rc = kSetAttrFailed;
    }
    Logger::log(false, true, "BoardTracker_SetAttr done");
    return rc;
  });
}

int32_t BoardTracker_Reset(int64_t handle) {
  Logger::log(false, true, "BoardTracker_Reset is called");
  return withSession(boardSessions(), handle, [&](BoardTrackerEntry& e) { return boardTrackerReset(e); });
}

// Uses the board table, so a human handle cannot be released through this export.
int32_t BoardTracker_Release(int64_t* handle) {
  return releaseSession(boardSessions(), handle, "BoardTracker_Release",
                        [](BoardTrackerEntry& e) { boardTrackerRelease(e); });
}

int32_t BoardTracker_static_GetAttr(int64_t handle, const char* key, char* value, uint32_t value_size) {
  return BoardTracker_GetAttr(handle, key, value, value_size);
}

int32_t BoardTracker_static_SetAttr(int64_t handle, const char* key, const char* value) {
  return BoardTracker_SetAttr(handle, key, value);
}

int32_t BoardTracker_static_Reset(int64_t handle) { return BoardTracker_Reset(handle); }

int32_t BoardTracker_static_Release(int64_t* handle) { return BoardTracker_Release(handle); }

// One function, two exported names each.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wattribute-alias"
#endif
// An alias is a second symbol for the same code, so its target must be defined in this file under
// an unmangled name, which extern "C" provides. The two signatures differ in record type; this
// works because the target only frees the block and clears pointer and count, and it must stay
// free of HumanTrackerBox details.
int32_t BoardTracker_FreeConerPoints(BoardCornerPoints** quads, int32_t* count)
    __attribute__((alias("HumanTracker_FreeBoxes")));
// Both interfaces share one set of status texts, so a code reads the same through either name.
void BoardTracker_ErrorDetail(int32_t code, char* buffer, uint32_t size) __attribute__((alias("HumanTracker_ErrorDetail")));
const char* BoardTracker_Version(void) __attribute__((alias("HumanTracker_Version")));
#pragma GCC diagnostic pop

}  // extern "C"
