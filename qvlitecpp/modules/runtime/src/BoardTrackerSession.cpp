#include "BoardTrackerSession.h"

#include "SessionAttributes.h"
#include "StatusCodes.h"
#include "VisionLog.h"

namespace qvlite {

BoardTrackerEntry::~BoardTrackerEntry() {
  if (imgreceiver || whiteboard) boardTrackerRelease(*this);
}

bool BoardTrackerEntry::complete() const { return ready.load() && imgreceiver && whiteboard && !config.empty(); }

int32_t boardTrackerInit(BoardTrackerEntry& entry, const char* config_path) {
  if (!entry.config.load(config_path ? config_path : "", true)) return kConfigInitFailed;
  if (!entry.imgreceiver) entry.imgreceiver = std::make_unique<ImageReceiver>();
  // The whiteboard stage cannot be created in this build.
  Logger::log(true, true, "init WhiteboardController failed: %s", "no whiteboard stage");
  return kBoardTrackerInitFailed;
}

int32_t boardTrackerPush(BoardTrackerEntry& entry, const TrackerImage* image) {
  entry.imgreceiver->push(image);
  entry.imgreceiver->postProcess();
  return kOk;
}

int32_t boardTrackerAutoFrame(BoardTrackerEntry&, TrackerImage* output) {
  return output == nullptr || output->rgb_buffer == nullptr ? kBoardImageEmpty : kBoardAutoFrameFailed;
}

int32_t boardTrackerStaticAutoFrame(BoardTrackerEntry&, const TrackerImage* input, TrackerImage* output) {
  if (input == nullptr || output == nullptr || input->rgb_buffer == nullptr || output->rgb_buffer == nullptr)
    return kBoardImageEmpty;
  return kBoardAutoFrameFailed;
}

int32_t boardTrackerStaticEraseEnhanceWarp(BoardTrackerEntry& entry, const TrackerImage* input, TrackerImage* output) {
  return boardTrackerStaticAutoFrame(entry, input, output);
}

int32_t boardTrackerStaticDetect(BoardTrackerEntry& entry, const TrackerImage* input, BoardCornerPoints**,
                                 int32_t* count) {
  entry.imgreceiver->push(input);
  *count = 0;
  return kOk;
}

int32_t boardTrackerStaticSetWarp(BoardTrackerEntry&, BoardCornerPoints**, int32_t*, int32_t, int32_t, int32_t,
                                  int32_t) {
  return kOk;
}

int32_t boardTrackerGetAttr(BoardTrackerEntry& entry, const char* key_text, char* value, uint32_t value_size) {
  std::string key;
  if (!safeCopyString(key_text, key)) return kBoardInvalidAttrKey;
  if (!entry.config.has(key)) {
    Logger::log(false, true, "BoardTracker_GetAttr failed: \"%s\" not exits in the json config!", key.c_str());
    return kBoardInvalidAttrKey;
  }
  std::string text;
  try {
    const nlohmann::json node = entry.config.get(key);
    text = node.is_array() ? node.dump() : node.get<std::string>();
  } catch (const std::exception& e) {
    Logger::log(true, true, "BoardTracker_GetAttr error exception: %s", e.what());
    return kUnexpectedException;
  }
  if (value == nullptr || text.size() >= value_size) return kBufferTooSmall;
  copyTerminated(text, value, value_size);
  return kOk;
}

int32_t boardTrackerSetAttr(BoardTrackerEntry& entry, const char* key_text, const char* value_text) {
  std::string key, value;
  if (!safeCopyString(key_text, key)) return kBoardInvalidAttrKey;
  if (!safeCopyString(value_text, value)) return kBoardInvalidAttrValue;
  if (!entry.config.has(key)) {
    Logger::log(false, true, "BoardTracker_SetAttr failed: \"%s\" not exits in the json config!", key.c_str());
    return kBoardInvalidAttrKey;
  }
  Logger::log(false, true, "BoardTracker_SetAttr: setNode (key=\"%s\") (value=\"%s\")", key.c_str(), value.c_str());
  entry.config.set(key, value);
  Logger::log(false, true, "BoardTracker_SetAttr: setNode done");
  Logger::log(false, true, "BoardTracker_SetAttr done");
  return kOk;
}

int32_t boardTrackerReset(BoardTrackerEntry&) { return kOk; }

void boardTrackerRelease(BoardTrackerEntry& entry) {
  for (THWorker* worker : {static_cast<THWorker*>(entry.imgreceiver.get()), entry.whiteboard.get()}) {
    if (!worker) continue;
    worker->stop();
    worker->wake();
    worker->join();
  }
  entry.whiteboard.reset();
  entry.imgreceiver.reset();
  entry.config.clear();
}

}  // namespace qvlite
