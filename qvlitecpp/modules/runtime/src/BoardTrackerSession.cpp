/*
 * Runs a whiteboard session on one BoardTrackerEntry, from loading its config to release. Init
 * checks the model files, builds the receiver, then the whiteboard stage that reads from it, and
 * links the two. Pushed frames go through the receiver to the stage and come back as a rendered
 * picture or as board corners. The static calls use the stage between iterations of its own
 * thread, so the two do not work on it at once. The calls after init use the stages without
 * testing them, so init must have succeeded first.
 */
#include "BoardTrackerSession.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "HumanTrackerSession.h"
#include "SessionCommon.h"
#include "SessionAttributes.h"
#include "StatusCodes.h"
#include "VisionLog.h"
#include "VisionUtils.h"

namespace qvlite {
namespace {

constexpr const char* kSection = "WHITEBOARD";

// Wraps a caller's image record as a matrix over its pixels, or returns the status of an
// unusable record. NV12 records need even sizes and rows of 1.5 x the picture height:
// anything else cannot be written in place.
int32_t wrapBoardImage(const TrackerImage* image, cv::Mat& mat) {
  const int32_t rc = wrapImageRecord(image, mat, kBoardImageEmpty, kBoardImageTypeUnsupported);
  if (rc != kOk) return rc;
  // The record's height counts the rows of both planes, so a 640x480 picture has 720: divisible by
  // 3, and 720 / 3 = 240 is even. A height of 3 would give 1, which is odd, and is refused.
  if (mat.channels() == 1 && (image->height % 3 != 0 || image->width % 2 != 0 || (image->height / 3) % 2 != 0))
    return kBoardImageTypeUnsupported;
  return kOk;
}

// A render that failed, or that replaced the matrix instead of writing the caller's
// pixels, leaves a cleared output.
int32_t finishRender(bool rendered, const cv::Mat& out, TrackerImage* output) {
  // cv::Mat::create allocates new memory when the size or type differs. The result would then lie
  // outside the caller's buffer, which the changed data pointer reveals.
  if (rendered && out.data == output->rgb_buffer) return kOk;
  clearImageRecord(output);
  return kBoardAutoFrameFailed;
}

// Throws when the key is absent or its value is not a string. boardTrackerInit does not catch
// this, so its caller must expect it.
std::string readText(const nlohmann::json& section, const char* key) { return section.at(key).get<std::string>(); }

// Leading white space, an optional sign, digits: the number; no digits or a value beyond
// float range is an error.
float parseFloat(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtof sets errno on a range error but does not clear it on success, so an old ERANGE would
  // make a good number look bad.
  errno = 0;
  // Parsing stops at the first character that does not fit, so "0.5abc" yields 0.5.
  const float value = std::strtof(begin, &end);
  if (end == begin) throw std::invalid_argument("transparency is not a number: " + text);
  // strtof accepts "inf" and "nan" without a range error, hence the extra isfinite test.
  if (errno == ERANGE || !std::isfinite(value)) throw std::out_of_range("transparency out of range: " + text);
  return value;
}

using StageRender = bool (WhiteboardController::*)(const cv::Mat&, cv::Mat&);

// Shared body of the two static renders; only the stage method differs. Both matrices lie over the
// caller's pixels, so the method writes straight into the output record.
int32_t renderStatic(BoardTrackerEntry& entry, const TrackerImage* input, TrackerImage* output, StageRender render) {
  // Differing formats are reported ahead of bad records, so two unequal formats give the type
  // error even if an image is also empty.
  if (input != nullptr && output != nullptr && input->format != output->format) return kBoardImageTypeUnsupported;
  if (input == nullptr || output == nullptr) return kBoardImageEmpty;
  cv::Mat in, out;
  int32_t rc = wrapBoardImage(input, in);
  if (rc == kOk) rc = wrapBoardImage(output, out);
  if (rc != kOk) return rc;
  // Takes turns with the session's whiteboard thread, as every static call does.
  WhiteboardController& stage = *entry.whiteboard;
  const bool rendered = stage.betweenIterations([&] { return (stage.*render)(in, out); });
  return finishRender(rendered, out, output);
}

}  // namespace

// After an explicit release both pointers are null and nothing is left to do, so the stages are
// not stopped twice.
BoardTrackerEntry::~BoardTrackerEntry() {
  if (imgreceiver || whiteboard) boardTrackerRelease(*this);
}

// ready is separate from the stages: boardTrackerInit returns kOk without setting it, so its
// caller has to set it before this can be true.
bool BoardTrackerEntry::complete() const { return ready.load() && imgreceiver && whiteboard && !config.empty(); }

// Can be called again on the same entry: stages that already exist are kept and only absent ones
// are built. Both model files are checked before either stage is made.
int32_t boardTrackerInit(BoardTrackerEntry& entry, const char* config_path) {
  if (!entry.config.load(config_path ? config_path : "", true)) return kConfigInitFailed;
  Logger::log(true, true, "init");

  const nlohmann::json section = entry.config.get(kSection);
  const std::string folder = resolveModuleRelativePath(readText(section, "model_dir"));
  // The resolved folder goes back into the config, so later readers of model_dir get it. The
  // section read above is a separate JSON value and still has the old text, so the code below uses
  // folder.
  entry.config.set(std::string(kSection) + "::model_dir", folder);
  Logger::log(true, true, "getABSPath ok");

  const std::string detector_path = joinPath(folder, readText(section, "wbd_model_path"));
  Logger::log(true, true, "wbd_model_path \"%s\"", detector_path.c_str());
  if (!fileExists(detector_path)) {
    Logger::log(true, true, "init failed, wbd_model_path \"%s\"not exists", detector_path.c_str());
    return kBoardModelMissing;
  }
  const std::string seg_path = joinPath(folder, readText(section, "seg_model_path"));
  Logger::log(true, true, "seg_model_path \"%s\"", seg_path.c_str());
  if (!fileExists(seg_path)) {
    Logger::log(true, true, "init failed, seg_model_path \"%s\"not exists", seg_path.c_str());
    return kSegModelMissing;
  }
  const std::string hardware = readText(section, "hardware");

  // Must exist before the whiteboard stage, whose constructor takes a raw pointer to it.
  if (!entry.imgreceiver) entry.imgreceiver = std::make_unique<ImageReceiver>();
  Logger::log(true, true, "new ImageReceiver ok");

  if (!entry.whiteboard) {
    Logger::log(false, true, "init WhiteboardController");
    // A constructor failure becomes a status code. The receiver stays in the entry, so a repeated
    // init has only the whiteboard stage left to build.
    try {
      entry.whiteboard =
          std::make_unique<WhiteboardController>(detector_path, seg_path, hardware, entry.imgreceiver.get());
    } catch (const std::exception& e) {
      entry.whiteboard.reset();
      Logger::log(true, true, "init WhiteboardController failed: %s", e.what());
      return kBoardTrackerInitFailed;
    }
    Logger::log(false, true, "init WhiteboardController done");
  }

  if (section.is_object() && !section.empty()) {
    Logger::log(false, true, "init (imgreceiver, wbtracker) setConfig");
    // Both stages receive the address of the entry's own config, so the entry must not move while
    // they exist.
    entry.imgreceiver->setConfig(&entry.config, "QVLITE");
    entry.whiteboard->setConfig(&entry.config, kSection);
  }
  entry.imgreceiver->addNext(entry.whiteboard.get());
  return kOk;
}

int32_t boardTrackerPush(BoardTrackerEntry& entry, const TrackerImage* image) {
  // A refused image is only logged. postProcess still runs and the status is still kOk, so callers
  // cannot tell from the result that the frame was dropped.
  if (!entry.imgreceiver->push(image)) Logger::log(false, true, "update imgreceiver->push(*input) failed");
  entry.imgreceiver->postProcess();
  return kOk;
}

int32_t boardTrackerAutoFrame(BoardTrackerEntry& entry, TrackerImage* output) {
  cv::Mat out;
  const int32_t rc = wrapBoardImage(output, out);
  if (rc != kOk) return rc;
  uint64_t frame_index = 0;
  // Nothing pushed yet: there is no frame to render.
  if (entry.imgreceiver->getLatest(frame_index)->empty()) return kBoardImageEmpty;
  const int32_t status = finishRender(entry.whiteboard->autoFrame(out, frame_index), out, output);
  // Set only after a successful render, because finishRender clears the record otherwise.
  if (status == kOk) output->frame_index = static_cast<int32_t>(frame_index);
  return status;
}

int32_t boardTrackerStaticAutoFrame(BoardTrackerEntry& entry, const TrackerImage* input, TrackerImage* output) {
  // autoFrame is overloaded; the StageRender parameter type selects the form that takes an input
  // and an output matrix.
  return renderStatic(entry, input, output, &WhiteboardController::autoFrame);
}

int32_t boardTrackerStaticEraseEnhanceWarp(BoardTrackerEntry& entry, const TrackerImage* input, TrackerImage* output) {
  return renderStatic(entry, input, output, &WhiteboardController::eraseEnhanceWarp);
}

void collectBoardCorners(BoardTrackerEntry& entry, BoardCornerPoints** quads, int32_t* count) {
  std::vector<WBObject> boards;
  entry.whiteboard->getCorners(boards);
  // Without both out-pointers the boards cannot be handed over.
  if (count == nullptr || quads == nullptr) return;
  *count = static_cast<int32_t>(boards.size());
  // With no boards the count is 0 and *quads keeps its old value, so callers must look at the
  // count before using the array.
  if (boards.empty()) return;
  // The array passes to the caller through *quads; nothing here keeps or frees it.
  auto* array = static_cast<BoardCornerPoints*>(allocBoxArray(boards.size(), sizeof(BoardCornerPoints)));
  // The corners are copied as raw bytes starting at v[5], so BoardCornerPoints must keep the
  // layout of those elements. boardTrackerStaticSetWarp copies back at the same offset.
  for (size_t i = 0; i < boards.size(); ++i) std::memcpy(&array[i], &boards[i].v[5], sizeof(BoardCornerPoints));
  *quads = array;
}

int32_t boardTrackerStaticDetect(BoardTrackerEntry& entry, const TrackerImage* input, BoardCornerPoints** quads,
                                 int32_t* count) {
  // The status is not tested, as it is always kOk. If the image was refused, the newest frame
  // already in the ring remains the latest one.
  boardTrackerPush(entry, input);
  // A session made by the threaded Init has its own whiteboard thread: take turns with it.
  entry.whiteboard->betweenIterations([&] { entry.whiteboard->detect(); });
  collectBoardCorners(entry, quads, count);
  return kOk;
}

int32_t boardTrackerStaticSetWarp(BoardTrackerEntry& entry, BoardCornerPoints** quads, int32_t* count, int32_t a,
                                  int32_t b, int32_t c, int32_t d) {
  std::vector<WBObject> boards;
  // Only the first quad is used, even if the count is larger. With no usable quad the stage is
  // still called, with an empty list.
  if (count != nullptr && *count >= 1 && quads != nullptr && *quads != nullptr) {
    WBObject board;
    std::memcpy(&board.v[5], &(*quads)[0], sizeof(BoardCornerPoints));
    boards.push_back(board);
  }
  entry.whiteboard->betweenIterations([&] { entry.whiteboard->setWarp(boards, a, b, c, d); });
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
    // Arrays are returned as JSON text and strings as they are. Any other kind, such as a number
    // or an object, makes get throw and ends as kUnexpectedException.
    text = node.is_array() ? node.dump() : node.get<std::string>();
  } catch (const std::exception& e) {
    Logger::log(true, true, "BoardTracker_GetAttr error exception: %s", e.what());
    return kUnexpectedException;
  }
  // Equal sizes are refused too, since the terminator needs a byte: a text of 5 characters needs a
  // buffer of 6. The buffer is left untouched in that case.
  if (value == nullptr || text.size() >= value_size) return kBufferTooSmall;
  copyTerminated(text, value, value_size);
  return kOk;
}

int32_t boardTrackerSetAttr(BoardTrackerEntry& entry, const char* key_text, const char* value_text) {
  std::string key, value;
  if (!safeCopyString(key_text, key)) return kBoardInvalidAttrKey;
  if (!safeCopyString(value_text, value)) return kBoardInvalidAttrValue;
  // Only keys already in the config can be set, so a mistyped name is refused instead of adding an
  // entry.
  if (!entry.config.has(key)) {
    Logger::log(false, true, "BoardTracker_SetAttr failed: \"%s\" not exits in the json config!", key.c_str());
    return kBoardInvalidAttrKey;
  }
  Logger::log(false, true, "BoardTracker_SetAttr: setNode (key=\"%s\") (value=\"%s\")", key.c_str(), value.c_str());
  entry.config.set(key, value);
  Logger::log(false, true, "BoardTracker_SetAttr: setNode done");
  // The one key that is also passed to the running stage here; for any other key only the config
  // changes.
  if (key == "WHITEBOARD::transparency") {
    try {
      entry.whiteboard->setTransparency(parseFloat(value));
    } catch (const std::exception& e) {
      Logger::log(true, true, "BoardTracker_SetAttr error: %s", e.what());
      return kSetAttrFailed;
    }
  }
  Logger::log(false, true, "BoardTracker_SetAttr done");
  return kOk;
}

int32_t boardTrackerReset(BoardTrackerEntry& entry) {
  entry.whiteboard->reset();
  Logger::log(false, true, "BoardTracker_Reset done");
  return kOk;
}

void boardTrackerRelease(BoardTrackerEntry& entry) {
  // Both stages are stopped before either is destroyed, because the whiteboard stage holds a
  // pointer to the receiver. It is therefore destroyed first, and the config, whose address both
  // were given, is cleared last.
  stopStages({{"BoardTracker_Release imgreceiver", entry.imgreceiver.get()},
              {"BoardTracker_Release tracker", entry.whiteboard.get()}});
  entry.whiteboard.reset();
  entry.imgreceiver.reset();
  Logger::log(false, true, "BoardTracker_Release config clear");
  entry.config.clear();
}

}  // namespace qvlite
