// Status codes of the C interface and their texts.
//
// Thread safety: the table is built once and only read; every function here may be
// called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace qvlite {

enum Status : int32_t {
  kOk = 0,
  kInvalidHandle = -1,
  kHandleNotInitialized = -2,
  kConfigInitFailed = -3,
  kAfConfigFailed = -4,
  kModelMissing = -5,
  kRoiTrackerInitFailed = -6,
  kUndefinedSpeakMethod = -7,
  kImageEmpty = -8,
  kImageTypeUnsupported = -9,
  kAutoFrameFailed = -10,
  kInvalidAttrKey = -11,
  kInvalidAttrValue = -12,
  kSetAttrFailed = -13,
  kGetAttrFailed = -14,
  kBufferTooSmall = -15,
  kRuntimeShiftFailed = -16,
  kPushFailed = -17,
  kUnexpectedException = -99,
  kBoardModelMissing = -101,
  kSegModelMissing = -102,
  kBoardImageEmpty = -103,
  kBoardTrackerInitFailed = -104,
  kBoardImageTypeUnsupported = -105,
  kBoardAutoFrameFailed = -106,
  kBoardInvalidAttrKey = -107,
  kBoardInvalidAttrValue = -108,
};

const std::map<int32_t, std::string>& statusTable();

// The text for `code`: empty for 0, the table's text or "Unknown error" for a negative
// code, the whole table ("code: text\n" per line, ascending) for a positive one.
std::string statusText(int32_t code);

// Copies `text` like strncpy into `buffer` and terminates it at buffer[size - 1].
// Nothing happens for a null buffer or a size of 0.
void copyTerminated(const std::string& text, char* buffer, uint32_t size);

}  // namespace qvlite
