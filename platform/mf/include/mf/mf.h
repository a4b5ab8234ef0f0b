// Media layer: video capture device enumeration, media sources with native media types,
// and an asynchronous source reader.
//
// Back ends: synthetic cameras described by the JSON file named in VANTRA_SYNTHETIC_CAMERAS
// (used whenever that variable is set), else V4L2 devices under /dev.
//
// Threading: enumeration, activation and media types may be used from any thread, one
// caller per object. A SourceReader runs its callback on a worker thread of its own, one
// request at a time; Release() returns only when no callback runs and none can follow, so
// the callback object may be destroyed right after it. Release() must not be called while
// holding a lock that the callback takes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mf/guids.h"
#include "mf/types.h"

namespace mf {

// Counted start-up and shut-down of the layer; the counts let tests see the calls.
inline constexpr uint32_t kVersion = 0x00020070;
inline constexpr uint32_t kStartupFull = 0;
HRESULT MFStartup(uint32_t version, uint32_t flags = kStartupFull);
HRESULT MFShutdown();
void CoUninitialize();
struct LayerCounts {
  int64_t startups;
  int64_t shutdowns;
  int64_t co_uninitializes;
  int64_t live_readers;        // readers whose worker thread still exists
  int64_t callbacks_running;   // callbacks entered and not yet returned
  int64_t callbacks_done;      // callbacks returned, over the process's life
};
LayerCounts Counts();

// An ordered attribute store: a media type, or the attributes of a device.
class MediaType {
 public:
  uint32_t GetCount() const { return static_cast<uint32_t>(items_.size()); }
  HRESULT GetItemByIndex(uint32_t index, GUID* key, PropValue* value) const;
  HRESULT GetItem(const GUID& key, PropValue* value) const;
  HRESULT GetGUID(const GUID& key, GUID* value) const;
  HRESULT GetUINT32(const GUID& key, uint32_t* value) const;
  HRESULT GetUINT64(const GUID& key, uint64_t* value) const;
  // Replaces the value of an existing key, else appends it.
  void SetItem(const GUID& key, PropValue value);

  // A video type with the attributes a camera reports: major type, subtype, frame size,
  // frame rate, pixel aspect 1:1, progressive, default stride (uncompressed only).
  static std::shared_ptr<MediaType> Video(const GUID& subtype, uint32_t width, uint32_t height,
                                          uint32_t fps_num, uint32_t fps_den = 1);

 private:
  std::vector<std::pair<GUID, PropValue>> items_;
};

inline uint64_t Pack2(uint32_t high, uint32_t low) { return (uint64_t{high} << 32) | low; }

// One buffer of a sample; Lock gives read access to its bytes.
class MediaBuffer {
 public:
  virtual ~MediaBuffer() = default;
  virtual HRESULT Lock(const uint8_t** data, uint32_t* max_length, uint32_t* current_length) = 0;
  virtual HRESULT Unlock() = 0;
};

class Sample {
 public:
  explicit Sample(std::vector<std::shared_ptr<MediaBuffer>> buffers, int64_t time_100ns = 0)
      : buffers_(std::move(buffers)), time_(time_100ns) {}
  uint32_t GetBufferCount() const { return static_cast<uint32_t>(buffers_.size()); }
  HRESULT GetBufferByIndex(uint32_t index, std::shared_ptr<MediaBuffer>* buffer) const;
  int64_t time() const { return time_; }
  // A sample with one buffer holding a copy of the bytes.
  static std::shared_ptr<Sample> FromBytes(std::vector<uint8_t> bytes, int64_t time_100ns = 0);

 private:
  std::vector<std::shared_ptr<MediaBuffer>> buffers_;
  int64_t time_;
};

// What a reader asks of a source for one stream; implemented by the back ends.
class StreamBackend {
 public:
  struct Result {
    HRESULT status = kOk;
    uint32_t flags = 0;
    int64_t time_100ns = 0;
    std::shared_ptr<Sample> sample;
  };
  virtual ~StreamBackend() = default;
  virtual HRESULT SetType(const MediaType& type) = 0;
  // Blocks until a sample, an error or Cancel(); after Cancel() it returns promptly.
  virtual Result Read() = 0;
  virtual void Cancel() = 0;
};

class MediaSource {
 public:
  virtual ~MediaSource() = default;
  virtual HRESULT GetStreamCount(uint32_t* count) = 0;
  virtual HRESULT GetNativeTypes(uint32_t stream, std::vector<std::shared_ptr<MediaType>>* types) = 0;
  // Opens a stream for reading; one open stream per source at a time.
  virtual HRESULT OpenStream(uint32_t stream, std::unique_ptr<StreamBackend>* backend) = 0;
};

// A device found by enumeration. Activation creates its media source.
class Activation {
 public:
  virtual ~Activation() = default;
  // MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME or ..._VIDCAP_SYMBOLIC_LINK, as UTF-8.
  virtual HRESULT GetAllocatedString(const GUID& key, std::string* value) = 0;
  virtual HRESULT ActivateObject(std::shared_ptr<MediaSource>* source) = 0;
};

// Video capture devices in the order the back end lists them. The attribute store must
// ask for MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID.
HRESULT MFEnumDeviceSources(const MediaType& attributes, std::vector<std::shared_ptr<Activation>>* devices);
// The two back ends, callable directly.
HRESULT EnumerateSyntheticDevices(const std::string& json_path, std::vector<std::shared_ptr<Activation>>* devices);
HRESULT EnumerateV4l2Devices(std::vector<std::shared_ptr<Activation>>* devices);
// Benchmarks and tests: called on the reader's worker thread as a synthetic camera hands
// out a sample, with its frame number and the CLOCK_MONOTONIC time in nanoseconds; null
// (the default) calls nothing. Any thread may set it.
using SyntheticSampleObserver = void (*)(uint64_t frame, int64_t monotonic_ns);
void SetSyntheticSampleObserver(SyntheticSampleObserver observer);
// The USB interface a V4L2 node belongs to, as sysfs and udev both tell it: the device's
// vendor and product ids and the interface number (hexadecimal), and the interface's own
// device name ("1-2:1.0", the folder that holds "video4linux/<node>").
struct V4l2UsbInterface {
  std::string vendor_id;
  std::string product_id;
  std::string interface_number;  // may be empty
  std::string device_name;
};
// The Windows-shaped link of V4L2 node `node` ("video0"):
// "\\?\usb#vid_xxxx&pid_yyyy&mi_zz#<instance>#{category}\global" for a node of a USB
// interface (its parts in lower case with every byte outside [a-z0-9] made '&': the instance
// is the interface's device name, so "1-2:1.0" gives "1&2&1&0"), and
// "\\?\swd#v4l2#<node>#{category}\global" for one without (usb null, or an id empty). The
// enumeration and the hot-plug notifications both build their links here, so that one device
// has one link.
std::string V4l2DeviceLink(const std::string& node, const V4l2UsbInterface* usb);
// The link of V4L2 node `node` under the sysfs class folder (normally /sys/class/video4linux),
// from its USB parents.
std::string V4l2DevicePath(const std::string& class_dir, const std::string& node);

inline constexpr uint32_t kFirstVideoStream = 0xFFFFFFFC;

class SourceReaderCallback {
 public:
  virtual ~SourceReaderCallback() = default;
  virtual HRESULT OnReadSample(HRESULT status, uint32_t stream_index, uint32_t stream_flags,
                               int64_t time_100ns, Sample* sample) = 0;
  virtual HRESULT OnFlush(uint32_t stream_index) = 0;
  virtual HRESULT OnEvent(uint32_t stream_index, uint32_t event) = 0;
};

// Asynchronous reader over stream 0 of a source.
class SourceReader {
 public:
  ~SourceReader();
  HRESULT GetNativeMediaType(uint32_t stream, uint32_t index, std::shared_ptr<MediaType>* type);
  HRESULT SetCurrentMediaType(uint32_t stream, const MediaType& type);
  // Queues one read; its result arrives in the callback. A second request while one is
  // pending, or a request after Release(), is refused.
  HRESULT ReadSample(uint32_t stream, uint32_t flags);
  // Ends the worker: waits for a running callback and discards a pending request.
  void Release();

 private:
  friend HRESULT MFCreateSourceReaderFromMediaSource(const std::shared_ptr<MediaSource>&,
                                                     SourceReaderCallback*, std::shared_ptr<SourceReader>*);
  struct State;
  SourceReader(std::shared_ptr<MediaSource> source, SourceReaderCallback* callback);
  std::shared_ptr<MediaSource> source_;
  std::shared_ptr<State> state_;
};

// The reader stores the callback pointer; it must outlive the reader's Release().
HRESULT MFCreateSourceReaderFromMediaSource(const std::shared_ptr<MediaSource>& source,
                                           SourceReaderCallback* callback,
                                           std::shared_ptr<SourceReader>* reader);

}  // namespace mf
