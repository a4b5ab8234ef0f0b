/*
 * Builds, drives and tears down one human tracking session made of three stages: a frame receiver,
 * a tracker reading from it, and a renderer reading from both. Set-up loads the configuration,
 * creates the stages in that order and links the last two behind the receiver. A push feeds the
 * receiver; boxes and rendered frames are then fetched from the tracker and renderer, while the
 * static variants do the work within the call. The entry owns the stages, which hold raw pointers
 * to one another, so release stops them all before destroying them in reverse order.
 */
#include "HumanTrackerSession.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>

#include "FramingTunables.h"
#include "SessionCommon.h"
#include "SessionAttributes.h"
#include "StatusCodes.h"
#include "VisionLog.h"
#include "VisionUtils.h"

namespace qvlite {
namespace {

// The configuration section that set-up reads and that each stage is pointed to.
constexpr const char* kSection = "QVLITE";

// Truncates toward zero into the unsigned field; values outside it (NaN, negative,
// too large) are clamped instead of converted with undefined behaviour.
uint32_t toUnsigned(float v) {
  // Written as a negated comparison because NaN fails v > 0 and so lands here too; -3.5 and NaN
  // both give 0, while 12.9 passes on and becomes 12.
  if (!(v > 0.f)) return 0;
  // As a float this constant rounds up to 4294967296, so everything from 2^32 on is clamped. The
  // largest float below it, 4294967040, still converts exactly.
  if (v >= 4294967295.f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

// Wraps a caller's image record as a matrix over its pixels, or returns the status of
// an unusable record.
int32_t wrapImage(const TrackerImage* image, cv::Mat& mat) {
  // The two codes are what the shared helper returns for a missing image and for an unsupported
  // format.
  return wrapImageRecord(image, mat, kImageEmpty, kImageTypeUnsupported);
}

// A missing key or a value that is not a string throws a JSON exception rather than giving a
// status.
std::string readText(const nlohmann::json& section, const char* key) {
  return section.at(key).get<std::string>();
}

}  // namespace

// Any one stage is enough to need a release, since set-up can fail after creating only the
// receiver.
HumanTrackerEntry::~HumanTrackerEntry() {
  // A failed set-up leaves stages without threads; a released session has none left.
  if (imgreceiver || tracker || renderer) humanTrackerRelease(*this);
}

// Release leaves ready untouched, but it resets the stages and clears the config, so a released
// entry still reports false.
bool HumanTrackerEntry::complete() const {
  return ready.load() && imgreceiver && tracker && renderer && !config.empty();
}

// Expected failures return a status, while malformed settings throw, so a caller must handle both.
// Whatever was built before a failure stays in the entry for its destructor to release.
int32_t humanTrackerInit(HumanTrackerEntry& entry, const char* config_path, bool resolve) {
  // Constructing a std::string from a null pointer is undefined, so null becomes an empty path.
  const std::string path = config_path ? config_path : "";
  std::string folder, file;
  splitPath(path, folder, file);
  if (resolve) folder = resolveModuleRelativePath(folder);
  const std::string config_file = joinPath(folder, file);
  if (!entry.config.load(config_file, false)) return kConfigInitFailed;
  Logger::log(true, true, "init");

  // The framing settings are loaded from the whole document, not just from the section used below.
  if (!entry.config.read([](const nlohmann::json& root) { return af::loadConfig(root); })) {
    Logger::log(true, true, "init af::loadConfig(cfg) failed");
    std::printf("init af::loadConfig(cfg) failed\n");
    return kAfConfigFailed;
  }

  // A local copy, so the reads below see one consistent set of values.
  const nlohmann::json section = entry.config.get(kSection);
  const std::string model_path =
      joinPath(joinPath(folder, readText(section, "model_dir")), readText(section, "head_detector_model_name"));
  Logger::log(true, true, "model_path \"%s\"", model_path.c_str());
  // Checked before the tracker is built, so a missing file gets its own status instead of a
  // general tracker failure.
  if (!fileExists(model_path)) {
    Logger::log(true, true, "init failed, model_path \"%s\"not exists", model_path.c_str());
    return kModelMissing;
  }
  const std::string hardware = readText(section, "hardware");

  if (!entry.imgreceiver) entry.imgreceiver = std::make_unique<ImageReceiver>();

  const std::string speaker = readText(section, "speaker_method");
  // NONE is the only accepted value. The check comes after the receiver is made, so a refusal
  // leaves an entry with just that stage.
  if (speaker != "NONE") {
    Logger::log(true, true, "init speaker_method %s", speaker.c_str());
    Logger::log(true, true, "failed, currently remove the supportness of speaker method temporarily");
    return kUndefinedSpeakMethod;
  }
  Logger::log(true, true, "init speaker_method NONE");

  if (!entry.tracker) {
    Logger::log(true, true, "init ROITrackController");
    // Constructor exceptions are turned into a status here, unlike those from the configuration
    // reads.
    try {
      // The tracker gets a raw pointer to the receiver, which must therefore outlive it.
      entry.tracker = std::make_unique<ROITrackController>(model_path, hardware, 640, 384, entry.imgreceiver.get());
    } catch (const std::exception& e) {
      entry.tracker.reset();
      Logger::log(true, true, "init ROITrackController failed: %s", e.what());
      return kRoiTrackerInitFailed;
    } catch (...) {
      entry.tracker.reset();
      Logger::log(true, true, "init ROITrackController failed: %s", "unknown exception");
      return kRoiTrackerInitFailed;
    }
    Logger::log(true, true, "init ROITrackController done");
  }

  if (section.contains("input_rgb_img")) {
    const int value = readConfigInt(section, "input_rgb_img");
    Logger::log(true, true, "setBGR2RGBConvert %d", value);
    // The setting says the input is already RGB, so its sense is inverted: 1 turns the conversion
    // off and any other value turns it on. Without the key the tracker keeps its own default.
    entry.tracker->setBGR2RGBConvert(value != 1);
  }
  if (section.contains("head_detection_fps")) {
    const int value = readConfigInt(section, "head_detection_fps");
    Logger::log(true, true, "setFPS %d", value);
    entry.tracker->setFPS(value);
  }

  if (!entry.renderer) {
    Logger::log(true, true, "init THAutoFraming");
    // Borrows both earlier stages, so it has to be created last and destroyed first.
    entry.renderer = std::make_unique<THAutoFraming>(entry.imgreceiver.get(), entry.tracker.get());
    entry.renderer->setDrawTrackROI(readConfigInt(section, "draw_trackroi"));
    Logger::log(true, true, "init THAutoFraming done");
  }

  Logger::log(true, true, "call reset auto frame");
  resetAutoFrame(section, entry.renderer.get());
  Logger::log(true, true, "call reset auto frame done");

  const nlohmann::json& fnames = section.at("video_logging_fnames");
  // Needed because iterating over a single JSON string yields that string once, so a bare name
  // would otherwise pass as a list of one.
  if (!fnames.is_array()) throw std::runtime_error("video_logging_fnames is not an array");
  std::vector<std::string> names;
  // With resolve set, log files are placed relative to the configuration folder, like the model.
  for (const auto& n : fnames) names.push_back(resolve ? joinPath(folder, n.get<std::string>()) : n.get<std::string>());
  const auto resolution = readConfigIntArray(section, "video_logging_resolution");
  const int skip = readConfigInt(section, "video_logging_skipcount");
  // A skip count of 0 or an empty name list leaves video logging off, and the frame rate and
  // maximum count are then not read.
  if (skip != 0 && !names.empty()) {
    const int fps = readConfigInt(section, "video_logging_fps");
    const int max_count = readConfigInt(section, "video_logging_maxcount");
    entry.tracker->setVideoLogger(fps, skip, max_count, names, resolution);
  }

  if (section.is_object() && !section.empty()) {
    Logger::log(true, true, "init (imgreceiver, tracker, renderer) setConfig");
    // The stages are given the entry's own configuration, not the local copy above.
    entry.imgreceiver->setConfig(&entry.config, kSection);
    entry.tracker->setConfig(&entry.config, kSection);
    entry.renderer->setConfig(&entry.config, kSection);
  }

  // Linked only after the steps that can return a failure, so a session refused with a status has
  // no connected stages.
  entry.imgreceiver->addNext(entry.tracker.get());
  entry.imgreceiver->addNext(entry.renderer.get());
  return kOk;
}

int32_t humanTrackerPush(HumanTrackerEntry& entry, const TrackerImage* image) {
  const bool accepted = entry.imgreceiver->push(image);
  if (!accepted) Logger::log(false, true, "update imgreceiver->copyRGBImage(input) failed");
  // Runs for a refused frame as well; the result was saved beforehand, so it still decides the
  // status.
  entry.imgreceiver->postProcess();
  return accepted ? kOk : kPushFailed;
}

// Draws the newest state of the session into the caller's buffer and reports which frame was used.
int32_t humanTrackerAutoFrame(HumanTrackerEntry& entry, const char* method, TrackerImage* output) {
  std::string key;
  if (!safeCopyString(method, key)) return kInvalidAttrKey;
  cv::Mat out;
  // The matrix shares the caller's memory, so rendering into it needs no copy back.
  const int32_t rc = wrapImage(output, out);
  if (rc != kOk) return rc;
  // Nothing pushed yet: there is no input image to render.
  uint64_t newest_index = 0;
  if (entry.imgreceiver->getLatest(newest_index)->empty()) return kImageEmpty;

  uint64_t frame_index = 0;
  // Remembered before rendering, because OpenCV allocates a new buffer when a matrix is recreated
  // with another size or type.
  const uint8_t* caller_pixels = output->rgb_buffer;
  const bool rendered = entry.renderer->autoFrame(out, key, frame_index);
  // A renderer that replaced the buffer has not written the caller's pixels.
  if (!rendered || out.data != caller_pixels) {
    clearImageRecord(output);
    return kAutoFrameFailed;
  }
  // Narrows a 64-bit counter to the record's 32-bit field, so only the low 32 bits are kept.
  output->frame_index = static_cast<int32_t>(frame_index);
  return kOk;
}

int32_t humanTrackerStaticAutoFrame(HumanTrackerEntry& entry, const char* method, const TrackerImage* input,
                                    HumanTrackerBox** boxes, const int32_t* count, TrackerImage* output) {
  std::string key;
  if (!safeCopyString(method, key)) return kInvalidAttrKey;
  if (input == nullptr || output == nullptr) return kImageEmpty;
  // Tested before either image is wrapped, so differing formats are reported even if a buffer is
  // also missing.
  if (input->format != output->format) return kImageTypeUnsupported;
  cv::Mat in, out;
  int32_t rc = wrapImage(input, in);
  // The output is wrapped only if the input was usable, so the input's error takes precedence.
  if (rc == kOk) rc = wrapImage(output, out);
  if (rc != kOk) return rc;

  std::vector<TrackedBox> tracks;
  if (boxes != nullptr && *boxes != nullptr && count != nullptr)
    for (int32_t i = 0; i < *count; ++i) tracks.push_back(fromHumanTrackerBox((*boxes)[i]));

  const uint8_t* caller_pixels = output->rgb_buffer;
  // No frame index is produced here; on success output->frame_index keeps the caller's value.
  const bool rendered = entry.renderer->autoFrameWithTracks(in, tracks, key, out);
  if (!rendered || out.data != caller_pixels) {
    clearImageRecord(output);
    return kAutoFrameFailed;
  }
  return kOk;
}

int32_t humanTrackerStaticTrack(HumanTrackerEntry& entry, int64_t handle, HumanTrackerBox** boxes, int32_t* count) {
  // A session made by the threaded Init has its own tracking thread: take turns with it.
  entry.tracker->runIteration();
  // Returns the outcome of the pass just run through the same path as a threaded session.
  return humanTrackerAcquireBoxes(entry, handle, boxes, count);
}

int32_t humanTrackerAcquireBoxes(HumanTrackerEntry& entry, int64_t handle, HumanTrackerBox** boxes, int32_t* count) {
  std::vector<DetectionRoi> detections;
  std::vector<TrackedBox> tracks;
  uint64_t frame_index = 0;
  entry.tracker->getResults(detections, tracks, frame_index);
  *count = static_cast<int32_t>(tracks.size());
  // Returning early also avoids a zero-sized calloc, which may yield null and would be taken for a
  // lack of memory.
  if (tracks.empty()) return kOk;
  // Ownership passes to the caller, who returns the block through HumanTracker_FreeBoxes.
  auto* array = static_cast<HumanTrackerBox*>(allocBoxArray(tracks.size(), sizeof(HumanTrackerBox)));
  for (size_t i = 0; i < tracks.size(); ++i) array[i] = toHumanTrackerBox(tracks[i], handle, frame_index);
  *boxes = array;
  return kOk;
}

int32_t humanTrackerReset(HumanTrackerEntry& entry) {
  // The receiver is not reset, so a frame already pushed stays there.
  entry.tracker->requestReset();
  entry.renderer->requestReset();
  return kOk;
}

void humanTrackerRelease(HumanTrackerEntry& entry) {
  // After a partial set-up some of these pointers are null, which stopStages has to accept.
  stopStages({{"HumanTracker_Release imgreceiver", entry.imgreceiver.get()},
              {"HumanTracker_Release tracker", entry.tracker.get()},
              {"HumanTracker_Release renderer", entry.renderer.get()}});
  // Every stage thread has ended: the stages may go (the renderer reads the tracker,
  // the tracker reads the receiver).
  entry.renderer.reset();
  // The tracker may go only now that the renderer, which borrowed it, is gone.
  entry.tracker.reset();
  entry.imgreceiver.reset();
  Logger::log(false, true, "HumanTracker_Release config clear");
  // Cleared last because the stages were given a pointer to it.
  entry.config.clear();
}

// Uses the C allocator to match std::free below; calloc also zeroes the records. Failure throws,
// so callers need no null check.
void* allocBoxArray(size_t count, size_t record_size) {
  void* array = std::calloc(count, record_size);
  if (array == nullptr) throw std::bad_alloc();
  return array;
}

void freeBoxArray(void* array) { std::free(array); }

HumanTrackerBox toHumanTrackerBox(const TrackedBox& track, int64_t handle, uint64_t frame_index) {
  // Value-initialised, so fields not set below, such as reserved3, reach the caller as 0.
  HumanTrackerBox box{};
  box.handle = static_cast<int32_t>(handle);
  box.frame_index = static_cast<int32_t>(frame_index);
  box.id = track.id;
  box.track_id = track.id;
  box.score = track.score;
  box.state = track.state;
  box.left = toUnsigned(track.x1);
  box.top = toUnsigned(track.y1);
  // The width comes from the float edges, not from the truncated ones: x1 = 10.6 and x2 = 50.2
  // give left 10 and width 39, not 40. Inverted edges give 0.
  box.width = toUnsigned(std::max(track.x2 - track.x1, 0.f));
  box.height = toUnsigned(std::max(track.y2 - track.y1, 0.f));
  box.track_score = track.score;
  return box;
}

// Turns position and size back into edges: left 10 and width 39 give x1 = 10 and x2 = 49, so
// fractions lost on the way out are not restored. Only track_id and track_score are used; id,
// score and state are ignored.
TrackedBox fromHumanTrackerBox(const HumanTrackerBox& box) {
  const float x2 = static_cast<float>(static_cast<uint32_t>(box.left + box.width));
  const float y2 = static_cast<float>(static_cast<uint32_t>(box.top + box.height));
  return TrackedBox({static_cast<float>(box.left), static_cast<float>(box.top), x2, y2, box.track_score},
                    box.track_id, kTrackedBoxGiven);
}

}  // namespace qvlite
