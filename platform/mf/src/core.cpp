/*
 * Holds the shared groundwork of the media layer: call counters, GUID text, the attribute store,
 * in-memory samples and the choice of camera back end. Start-up and shut-down only count calls and
 * set up nothing. A media type is a small list searched from the front, and its typed getters all
 * go through GetItem. Enumeration checks the requested source type in such a store, then hands
 * over to one back end.
 */
#include <cstdio>
#include <cstdlib>

#include "mf/mf.h"

namespace mf {

namespace {
std::atomic<int64_t> g_startups{0};
std::atomic<int64_t> g_shutdowns{0};
std::atomic<int64_t> g_co_uninitializes{0};
}  // namespace

// Outside the unnamed namespace, so other source files can declare and update these three; here
// they are only read.
std::atomic<int64_t> g_live_readers{0};
std::atomic<int64_t> g_callbacks_running{0};
std::atomic<int64_t> g_callbacks_done{0};

HRESULT MFStartup(uint32_t version, uint32_t /*flags*/) {
  if (version != kVersion) return kInvalidArg;
  g_startups.fetch_add(1);
  return kOk;
}

HRESULT MFShutdown() {
  g_shutdowns.fetch_add(1);
  return kOk;
}

void CoUninitialize() { g_co_uninitializes.fetch_add(1); }

// Six separate loads, not one snapshot: while readers run, the numbers may come from slightly
// different moments.
LayerCounts Counts() {
  return LayerCounts{g_startups.load(), g_shutdowns.load(), g_co_uninitializes.load(),
                     g_live_readers.load(), g_callbacks_running.load(), g_callbacks_done.load()};
}

std::string GuidToString(const GUID& g) {
  // The text takes 38 characters, 32 hex digits with four hyphens and two braces, plus the
  // terminating NUL.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return text;
}

HRESULT MediaType::GetItemByIndex(uint32_t index, GUID* key, PropValue* value) const {
  if (index >= items_.size()) return kInvalidArg;
  if (key) *key = items_[index].first;
  if (value) *value = items_[index].second;
  return kOk;
}

// A null value pointer turns this into a test for whether the key exists.
HRESULT MediaType::GetItem(const GUID& key, PropValue* value) const {
  for (const auto& [k, v] : items_) {
    if (k == key) {
      if (value) *value = v;
      return kOk;
    }
  }
  return kInvalidArg;
}

// Converts nothing: a missing key and a value of another type both give kInvalidArg and leave the
// output untouched. Asking for a frame size with GetUINT32 therefore fails.
template <typename T>
static HRESULT GetTyped(const MediaType& type, const GUID& key, T* out) {
  PropValue v;
  HRESULT hr = type.GetItem(key, &v);
  if (Failed(hr)) return hr;
  const T* p = std::get_if<T>(&v);
  if (!p) return kInvalidArg;
  *out = *p;
  return kOk;
}

HRESULT MediaType::GetGUID(const GUID& key, GUID* value) const { return GetTyped(*this, key, value); }
HRESULT MediaType::GetUINT32(const GUID& key, uint32_t* value) const { return GetTyped(*this, key, value); }
HRESULT MediaType::GetUINT64(const GUID& key, uint64_t* value) const { return GetTyped(*this, key, value); }

void MediaType::SetItem(const GUID& key, PropValue value) {
  for (auto& [k, v] : items_) {
    if (k == key) {
      // Replacing in place keeps the item's index, so the order seen through GetItemByIndex is
      // that of first insertion.
      v = std::move(value);
      return;
    }
  }
  items_.emplace_back(key, std::move(value));
}

std::shared_ptr<MediaType> MediaType::Video(const GUID& subtype, uint32_t width, uint32_t height,
                                            uint32_t fps_num, uint32_t fps_den) {
  auto t = std::make_shared<MediaType>();
  t->SetItem(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  t->SetItem(MF_MT_SUBTYPE, subtype);
  t->SetItem(MF_MT_FRAME_SIZE, Pack2(width, height));
  t->SetItem(MF_MT_FRAME_RATE, Pack2(fps_num, fps_den));
  t->SetItem(MF_MT_PIXEL_ASPECT_RATIO, Pack2(1, 1));
  t->SetItem(MF_MT_INTERLACE_MODE, kInterlaceProgressive);
  if (subtype == MFVideoFormat_NV12) {
    t->SetItem(MF_MT_DEFAULT_STRIDE, width);
    // NV12 has a full luma plane and half as many chroma bytes: 1280 x 720 gives 1,382,400 bytes.
    t->SetItem(MF_MT_SAMPLE_SIZE, width * height * 3 / 2);
  } else if (subtype == MFVideoFormat_YUY2) {
    t->SetItem(MF_MT_DEFAULT_STRIDE, width * 2);
    t->SetItem(MF_MT_SAMPLE_SIZE, width * height * 2);
  } else {
    // The explicit type selects the uint32_t alternative that GetUINT32 looks for; a plain int is
    // no alternative of PropValue.
    t->SetItem(MF_MT_COMPRESSED, uint32_t{1});
  }
  t->SetItem(MF_MT_ALL_SAMPLES_INDEPENDENT, uint32_t{1});
  return t;
}

namespace {
// Lock hands out a pointer into the buffer's own vector, valid only while the buffer lives. The
// bytes never change after construction, so Unlock has nothing to undo.
class BytesBuffer final : public MediaBuffer {
 public:
  explicit BytesBuffer(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  HRESULT Lock(const uint8_t** data, uint32_t* max_length, uint32_t* current_length) override {
    if (!data) return kPointer;
    *data = bytes_.data();
    if (max_length) *max_length = static_cast<uint32_t>(bytes_.size());
    if (current_length) *current_length = static_cast<uint32_t>(bytes_.size());
    return kOk;
  }
  HRESULT Unlock() override { return kOk; }

 private:
  std::vector<uint8_t> bytes_;
};
}  // namespace

HRESULT Sample::GetBufferByIndex(uint32_t index, std::shared_ptr<MediaBuffer>* buffer) const {
  if (!buffer) return kPointer;
  if (index >= buffers_.size()) return kInvalidArg;
  *buffer = buffers_[index];
  return kOk;
}

std::shared_ptr<Sample> Sample::FromBytes(std::vector<uint8_t> bytes, int64_t time_100ns) {
  std::vector<std::shared_ptr<MediaBuffer>> buffers{std::make_shared<BytesBuffer>(std::move(bytes))};
  return std::make_shared<Sample>(std::move(buffers), time_100ns);
}

HRESULT MFEnumDeviceSources(const MediaType& attributes, std::vector<std::shared_ptr<Activation>>* devices) {
  if (!devices) return kPointer;
  // Cleared before the attribute check, so a refused request leaves an empty list and no stale
  // devices.
  devices->clear();
  GUID source_type{};
  if (Failed(attributes.GetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, &source_type)) ||
      !(source_type == MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID))
    return kInvalidArg;
  // A variable that is set but empty counts as unset and leads to the V4L2 devices.
  if (const char* json = std::getenv("VANTRA_SYNTHETIC_CAMERAS"); json && *json)
    return EnumerateSyntheticDevices(json, devices);
  return EnumerateV4l2Devices(devices);
}

}  // namespace mf
