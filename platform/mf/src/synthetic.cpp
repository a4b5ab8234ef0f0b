// Synthetic cameras from a JSON description:
// {"devices": [{
//    "name": "USB Camera",                 (null: the name cannot be read)
//    "link": "\\\\?\\usb#vid_1234&pid_5678&mi_00#6&1&0&0#{...}\\global",  (null: unreadable)
//    "types": [{"subtype": "MJPG", "width": 1280, "height": 720, "fps": 30, "major": "video"}],
//    "streams": [[...], [...]],            (instead of "types": several streams)
//    "activate_fails": false, "types_fail": false, "reader_fails": false,
//    "busy": false,                        (every read fails with kDeviceInUse)
//    "frames": 0,                          (after this many reads, requests stay pending)
//    "interval_ms": 5,                     (pause before each read completes)
//    "video": "scene.avi",                 (frames from this video file instead of the test
//                                           card; relative to this file's folder; looped,
//                                           scaled to the type's size, converted to its
//                                           subtype, paced at its frame rate)
//    "faults": [{"frame": 3, "kind": "null" | "short" | "oversized" | "corrupt_jpeg" |
//                                    "disconnect" | "error", "hr": -1072875772}]
// }]}
// "frame" counts read requests from 0; the test card of a read shows that same number.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "mf/mf.h"
#include "mf/picture.h"
#include "mf/test_card.h"
#include "video_file.h"

namespace mf {

namespace {

// Shared by all synthetic streams; null means nobody is told about samples.
std::atomic<SyntheticSampleObserver> g_sample_observer{nullptr};

struct SynthType {
  GUID major = MFMediaType_Video;
  GUID subtype{};
  uint32_t width = 0, height = 0, fps = 30;
};

struct Fault {
  uint64_t frame = 0;
  std::string kind;
  HRESULT hr = kFail;
};

struct SynthDevice {
  std::optional<std::string> name, link;
  std::vector<std::vector<SynthType>> streams;
  bool activate_fails = false, types_fail = false, reader_fails = false, busy = false;
  uint64_t frames = 0;
  uint32_t interval_ms = 5;
  std::vector<Fault> faults;
  std::string video;  // empty: the test card
};

// Maps subtype names as written in the JSON to their GUIDs. The macro list supplies the entries,
// so a subtype added there can be parsed here without further change.
const std::map<std::string, GUID>& SubtypeNames() {
  static const std::map<std::string, GUID> names = {
#define MF_NAME_VIDEO(name, code) {#name, MFVideoFormat_##name},
      MF_VIDEO_SUBTYPES(MF_NAME_VIDEO)
#undef MF_NAME_VIDEO
  };
  return names;
}

SynthType ParseType(const nlohmann::json& j) {
  SynthType t;
  std::string sub = j.value("subtype", "MJPG");
  auto it = SubtypeNames().find(sub);
  // A name outside the table is taken as a raw four-character code if it has exactly four
  // characters; any other length becomes code 0.
  t.subtype = it != SubtypeNames().end() ? it->second : FourccGuid(sub.size() == 4 ? Fourcc({sub[0], sub[1], sub[2], sub[3], 0}) : 0);
  t.width = j.value("width", 0u);
  t.height = j.value("height", 0u);
  t.fps = j.value("fps", 30u);
  if (j.value("major", "video") == "audio") t.major = MFMediaType_Audio;
  return t;
}

std::shared_ptr<MediaType> MakeType(const SynthType& t) {
  auto type = MediaType::Video(t.subtype, t.width, t.height, t.fps);
  // Overrides the major type, so that an "audio" entry appears among the native types with its
  // other attributes intact.
  type->SetItem(MF_MT_MAJOR_TYPE, t.major);
  return type;
}

// Plays one device's script. The read counter picks the fault, the test card number and the time
// stamp, so a run is repeatable. Read is meant for one thread at a time; Cancel may come from
// another and shares just cancelled_ with it, under mutex_.
class SynthStream final : public StreamBackend {
 public:
  SynthStream(const SynthDevice& dev, std::unique_ptr<VideoFile> video) : dev_(dev), video_(std::move(video)) {}

  HRESULT SetType(const MediaType& type) override {
    GUID subtype{};
    uint64_t size = 0;
    if (Failed(type.GetGUID(MF_MT_SUBTYPE, &subtype)) || Failed(type.GetUINT64(MF_MT_FRAME_SIZE, &size)))
      return kInvalidArg;
    uint64_t rate = 0;
    // Numerator in the upper 32 bits, denominator in the lower. A rate with either half 0 is
    // ignored and the former one stays, 30/1 at first, so VideoTime100ns never divides by zero.
    if (Succeeded(type.GetUINT64(MF_MT_FRAME_RATE, &rate)) && static_cast<uint32_t>(rate >> 32) &&
        static_cast<uint32_t>(rate)) {
      rate_num_ = static_cast<uint32_t>(rate >> 32);
      rate_den_ = static_cast<uint32_t>(rate);
    }
    subtype_ = subtype;
    // The size is packed the same way: 1280x720 arrives as 1280 << 32 | 720.
    width_ = static_cast<uint32_t>(size >> 32);
    height_ = static_cast<uint32_t>(size);
    return kOk;
  }

  Result Read() override {
    // Failed and cancelled reads use up a number too, so fault frames count requests and not
    // delivered pictures.
    uint64_t n = count_++;
    {
      std::unique_lock lock(mutex_);
      auto stop = [&] { return cancelled_; };
      // With frames = 3, reads 0, 1 and 2 complete and read 3 waits here until Cancel. A value of
      // 0 sets no limit.
      if (dev_.frames && n >= dev_.frames) {
        wake_.wait(lock, stop);  // the script is over: the request stays pending
      } else if (video_) {
        // A video plays in real time: frame n is due n frame intervals after the first. A
        // reader more than an interval late starts a new schedule at this frame, as a
        // camera drops what nobody took instead of handing it out in a burst.
        const auto now = std::chrono::steady_clock::now();
        const auto at = [&](uint64_t k) { return std::chrono::nanoseconds(VideoTime100ns(k) * 100); };
        // At 30/1, frame 3 is due 100 ms after the first. If it is asked for later than 133.3 ms,
        // the start moves to now minus 100 ms: frame 3 is due at once and frame 4 a full interval
        // later.
        if (n == 0 || now > first_due_ + at(n + 1)) first_due_ = now - at(n);
        wake_.wait_until(lock, first_due_ + at(n), stop);
      } else if (dev_.interval_ms) {
        wake_.wait_for(lock, std::chrono::milliseconds(dev_.interval_ms), stop);
      }
      // Tested after the waits and under the same lock, so a cancelled stream returns kShutdown
      // without a picture or a fault.
      if (cancelled_) return Result{kShutdown, 0, 0, nullptr};
    }
    Result r;
    // Test card stamps advance by a thirtieth of a second per read, 10000000 / 30 = 333333,
    // whatever interval_ms or the chosen rate says.
    r.time_100ns = video_ ? VideoTime100ns(n) : static_cast<int64_t>(n) * 333333;
    std::string kind;
    // If several faults name the same frame, the last one in the list wins.
    for (const Fault& f : dev_.faults)
      if (f.frame == n) kind = f.kind;
    // A disconnect is permanent: gone_ is never reset, so later reads fail as well, even on a
    // device that is also busy.
    if (kind == "disconnect") gone_ = true;
    if (gone_) return Result{kDeviceGone, 0, r.time_100ns, nullptr};
    if (dev_.busy) return Result{kDeviceInUse, 0, r.time_100ns, nullptr};
    if (kind == "error") {
      for (const Fault& f : dev_.faults)
        if (f.frame == n) r.status = f.hr;
      return r;
    }
    // Returns a time stamp without a sample. The video is not advanced, so its next picture goes
    // to the following read.
    if (kind == "null") return r;
    std::vector<uint8_t> bgr = video_ ? video_->Next(width_, height_) : testcard::Bgr24(width_, height_, static_cast<uint32_t>(n));
    // A 0 by 0 test card, as drawn when no type was set, is empty too and ends here.
    if (bgr.empty()) {
      r.status = kFail;  // the video yields no picture
      return r;
    }
    r.sample = Sample::FromBytes(Picture(bgr, static_cast<uint32_t>(n), kind), r.time_100ns);
    // Reports the read number and the monotonic time in nanoseconds once the sample is built,
    // before Read hands it back.
    if (const auto observer = g_sample_observer.load()) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      observer(n, int64_t{now.tv_sec} * 1000000000 + now.tv_nsec);
    }
    return r;
  }

  void Cancel() override {
    // Setting the flag under the mutex keeps a Read that has just tested it from going to sleep
    // and missing the wake-up. The flag stays set, so later reads end as well.
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    wake_.notify_all();
  }

 private:
  int64_t VideoTime100ns(uint64_t n) const {
    // Computed from n each time, so rounding does not add up over frames. Multiplying first keeps
    // the fraction: at 30000/1001, frame 1 gives 10000000 * 1001 / 30000 = 333666.
    return static_cast<int64_t>(n * 10000000ull * rate_den_ / rate_num_);
  }

  // Encodes the picture in the chosen subtype and applies the faults that damage the bytes. The
  // remaining kinds are dealt with in Read before a picture is made.
  std::vector<uint8_t> Picture(const std::vector<uint8_t>& bgr, uint32_t number, const std::string& kind) const {
    std::vector<uint8_t> bytes;
    if (subtype_ == MFVideoFormat_MJPG) {
      // An oversized JPEG is a valid image whose dimensions disagree with the type. It shows the
      // test card even when a video is playing.
      if (kind == "oversized") return testcard::Mjpeg(width_ + 16, height_ + 16, number);
      bytes = picture::Mjpeg(bgr.data(), width_, height_);
      if (kind == "corrupt_jpeg")
        for (size_t i = 20; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0xA5 ^ i);
    } else if (subtype_ == MFVideoFormat_NV12) {
      bytes = picture::Nv12(bgr.data(), width_, height_);
    } else if (subtype_ == MFVideoFormat_YUY2) {
      bytes = picture::Yuy2(bgr.data(), width_, height_);
    } else {
      // Other subtypes get zero bytes at two per pixel; the picture content is not converted.
      bytes.assign(size_t{width_} * height_ * 2, 0);
    }
    if (kind == "short") bytes.resize(bytes.size() / 2);
    // Raw formats grow by one byte per pixel of width: YUY2 at 640x480 goes from 614400 to 615040
    // bytes. The JPEG case has returned above.
    if (kind == "oversized") bytes.resize(bytes.size() + width_, 0x80);
    return bytes;
  }

  // A copy, so the stream does not depend on the source that opened it.
  const SynthDevice dev_;
  const std::unique_ptr<VideoFile> video_;
  GUID subtype_{};
  uint32_t width_ = 0, height_ = 0;
  uint32_t rate_num_ = 30, rate_den_ = 1;
  // Steady-clock time at which frame 0 was, or would have been, due. Used for video playback
  // alone.
  std::chrono::steady_clock::time_point first_due_;
  uint64_t count_ = 0;
  bool gone_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool cancelled_ = false;
};

class SynthSource final : public MediaSource {
 public:
  explicit SynthSource(SynthDevice dev) : dev_(std::move(dev)) {}

  HRESULT GetStreamCount(uint32_t* count) override {
    if (!count) return kPointer;
    // types_fail breaks the stream count as well as the type list.
    if (dev_.types_fail) return kFail;
    *count = static_cast<uint32_t>(dev_.streams.size());
    return kOk;
  }

  HRESULT GetNativeTypes(uint32_t stream, std::vector<std::shared_ptr<MediaType>>* types) override {
    if (!types) return kPointer;
    if (dev_.types_fail) return kFail;
    if (stream >= dev_.streams.size()) return kInvalidArg;
    types->clear();
    for (const SynthType& t : dev_.streams[stream]) types->push_back(MakeType(t));
    return kOk;
  }

  HRESULT OpenStream(uint32_t stream, std::unique_ptr<StreamBackend>* backend) override {
    if (!backend) return kPointer;
    if (dev_.reader_fails || stream >= dev_.streams.size()) return kFail;
    std::unique_ptr<VideoFile> video;
    // Each opened stream gets its own VideoFile and so its own playback position. A file that
    // cannot be opened shows up here, not during enumeration.
    if (!dev_.video.empty() && !(video = VideoFile::Open(dev_.video))) return kFail;
    *backend = std::make_unique<SynthStream>(dev_, std::move(video));
    return kOk;
  }

 private:
  const SynthDevice dev_;
};

class SynthActivation final : public Activation {
 public:
  explicit SynthActivation(SynthDevice dev) : dev_(std::move(dev)) {}

  HRESULT GetAllocatedString(const GUID& key, std::string* value) override {
    if (!value) return kPointer;
    const std::optional<std::string>* text = nullptr;
    if (key == MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME) text = &dev_.name;
    if (key == MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK) text = &dev_.link;
    // Covers both an unknown key, where text is still null, and a JSON null, where it points to an
    // empty optional. The caller's string is left alone in both cases.
    if (!text || !text->has_value()) return kInvalidArg;
    *value = **text;
    return kOk;
  }

  HRESULT ActivateObject(std::shared_ptr<MediaSource>* source) override {
    if (!source) return kPointer;
    if (dev_.activate_fails) return kFail;
    *source = std::make_shared<SynthSource>(dev_);
    return kOk;
  }

 private:
  const SynthDevice dev_;
};

// A missing key gives the fallback, a JSON null gives no value, and text gives itself. Any other
// JSON type throws, which EnumerateSyntheticDevices turns into kFail.
std::optional<std::string> OptionalText(const nlohmann::json& j, const char* key, const char* fallback) {
  if (!j.contains(key)) return std::string(fallback);
  if (j[key].is_null()) return std::nullopt;
  return j[key].get<std::string>();
}

}  // namespace

void SetSyntheticSampleObserver(SyntheticSampleObserver observer) { g_sample_observer = observer; }

// Builds one activation per entry, all or nothing: a parse error, a missing "devices" key or a
// value of the wrong type in one entry empties the whole list and returns kFail.
HRESULT EnumerateSyntheticDevices(const std::string& json_path, std::vector<std::shared_ptr<Activation>>* devices) {
  if (!devices) return kPointer;
  devices->clear();
  std::ifstream in(json_path);
  if (!in) return kFail;
  try {
    nlohmann::json doc = nlohmann::json::parse(in);
    for (const auto& d : doc.at("devices")) {
      SynthDevice dev;
      dev.name = OptionalText(d, "name", "Synthetic Camera");
      dev.link = OptionalText(d, "link", "");
      // "streams" takes precedence over "types". Without it there is exactly one stream, with an
      // empty type list if "types" is missing too.
      if (d.contains("streams")) {
        for (const auto& s : d["streams"]) {
          dev.streams.emplace_back();
          for (const auto& t : s) dev.streams.back().push_back(ParseType(t));
        }
      } else {
        dev.streams.emplace_back();
        for (const auto& t : d.value("types", nlohmann::json::array())) dev.streams.back().push_back(ParseType(t));
      }
      dev.activate_fails = d.value("activate_fails", false);
      dev.types_fail = d.value("types_fail", false);
      dev.reader_fails = d.value("reader_fails", false);
      dev.busy = d.value("busy", false);
      dev.frames = d.value("frames", uint64_t{0});
      dev.interval_ms = d.value("interval_ms", 5u);
      if (std::string video = d.value("video", ""); !video.empty()) {
        const std::filesystem::path path(video);
        // For /data/cams.json, "scene.avi" becomes /data/scene.avi, independent of the working
        // directory.
        dev.video = (path.is_absolute() ? path : std::filesystem::path(json_path).parent_path() / path).string();
      }
      for (const auto& f : d.value("faults", nlohmann::json::array()))
        dev.faults.push_back(Fault{f.at("frame").get<uint64_t>(), f.at("kind").get<std::string>(),
                                   f.value("hr", static_cast<HRESULT>(kFail))});
      devices->push_back(std::make_shared<SynthActivation>(std::move(dev)));
    }
  } catch (const std::exception&) {
    devices->clear();
    return kFail;
  }
  return kOk;
}

}  // namespace mf
