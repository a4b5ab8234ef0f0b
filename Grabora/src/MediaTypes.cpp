/*
 * Converts media type attributes to text and later takes numbers back out of that text for
 * filtering. FillMediaTypeItems reads the attributes through ReadMediaTypeItem, and Parse extracts
 * numbers when a size is first needed. The filters return new collections that share the type
 * objects, so they can be chained without reading or parsing again. The text format is therefore a
 * contract between writer and parser: changing the 'x' in a frame size would break the size
 * filters.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <limits>
#include <stdexcept>

#include "Grabora/MediaTypes.h"
#include "Text.h"

namespace {

// Attributes that hold two 32-bit numbers in one 64-bit value, the first in the upper half.
bool IsPackedPair(const mf::GUID& key) {
  return key == mf::MF_MT_FRAME_SIZE || key == mf::MF_MT_FRAME_RATE || key == mf::MF_MT_FRAME_RATE_RANGE_MAX ||
         key == mf::MF_MT_FRAME_RATE_RANGE_MIN || key == mf::MF_MT_PIXEL_ASPECT_RATIO;
}

bool IsAperture(const mf::GUID& key) {
  return key == mf::MF_MT_GEOMETRIC_APERTURE || key == mf::MF_MT_MINIMUM_DISPLAY_APERTURE ||
         key == mf::MF_MT_PAN_SCAN_APERTURE;
}

// The standard conversions, with the error texts this system reports.
long long ToNumber(const std::wstring& text, const char* function, size_t* used = nullptr) {
  try {
    return std::stoll(text, used, 10);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument(std::string("invalid ") + function + " argument");
  } catch (const std::out_of_range&) {
    throw std::out_of_range(std::string(function) + " argument out of range");
  }
}

// A signed 32-bit number as stoi reads it, kept in its unsigned form.
uint32_t Stoi(const std::wstring& text) {
  long long v = ToNumber(text, "stoi");
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    throw std::out_of_range("stoi argument out of range");
  return static_cast<uint32_t>(static_cast<int32_t>(v));
}

// Reads through a signed 64-bit number, so values above the int64 maximum are out of range
// whatever max allows.
uint64_t Stoul(const std::wstring& text, uint64_t max) {
  long long v = ToNumber(text, "stoul");
  if (v < 0 || static_cast<unsigned long long>(v) > max) throw std::out_of_range("stoul argument out of range");
  return static_cast<uint64_t>(v);
}

}  // namespace

// An exception leaves the flag false, so the next call parses and throws again. Text after a
// number is ignored, but a missing number throws, as in "1920x".
void CameraDeviceMediaTypeItem::Parse() {
  if (parsed) return;
  if (guid == mf::MF_MT_FRAME_SIZE || guid == mf::MF_MT_PIXEL_ASPECT_RATIO) {
    size_t x = value_text.find(L'x');
    if (x == std::wstring::npos) return;  // nothing to parse: the flag stays false
    first = Stoi(value_text.substr(0, x));
    second = Stoi(value_text.substr(x + 1));
  } else if (guid == mf::MF_MT_FRAME_RATE) {
    // The text is "30x1" for 30/1 and reading stops at the 'x', so this yields the numerator 30.
    rate = Stoul(value_text, std::numeric_limits<int64_t>::max());
  } else if (guid == mf::MF_MT_DEFAULT_STRIDE) {
    // The attribute text is unsigned, so a negative stride arrives wrapped: -1920 is stored as
    // 4294965376, which fits this limit.
    first = static_cast<uint32_t>(Stoul(value_text, std::numeric_limits<uint32_t>::max()));
  }
  parsed = true;
}

CameraDeviceMediaTypeItem* CameraDeviceMediaType::Find(const mf::GUID& key) const {
  auto it = items.find(key);
  return it == items.end() ? nullptr : it->second.get();
}

// The outputs are written only on success. Exceptions from Parse pass through to the filters and
// their callers.
bool CameraDeviceMediaType::FrameSize(uint32_t* width, uint32_t* height) const {
  CameraDeviceMediaTypeItem* item = Find(mf::MF_MT_FRAME_SIZE);
  if (!item) return false;
  item->Parse();
  if (!item->parsed) return false;
  *width = item->first;
  *height = item->second;
  return true;
}

namespace {
// Keeps the source order and shares the types instead of copying them. The sizes list of the
// result starts empty.
template <typename Pred>
std::shared_ptr<CameraDeviceMediaTypeCollection> Filter(const CameraDeviceMediaTypeCollection& from, Pred pred) {
  auto out = std::make_shared<CameraDeviceMediaTypeCollection>();
  for (const auto& t : from.types)
    if (pred(*t)) out->types.push_back(t);
  return out;
}

// A type without the attribute does not match, whatever the text.
bool TextEquals(const CameraDeviceMediaType& t, const mf::GUID& key, const std::wstring& text) {
  CameraDeviceMediaTypeItem* item = t.Find(key);
  return item && item->value_text == text;
}
}  // namespace

std::shared_ptr<CameraDeviceMediaTypeCollection> CameraDeviceMediaTypeCollection::FilterByMajorType(
    const mf::GUID& major) const {
  // Stored GUID values went through GuidName too, so comparing the texts works for unknown GUIDs
  // as well.
  std::wstring name = GuidName(major);
  return Filter(*this, [&](const CameraDeviceMediaType& t) { return TextEquals(t, mf::MF_MT_MAJOR_TYPE, name); });
}

std::shared_ptr<CameraDeviceMediaTypeCollection> CameraDeviceMediaTypeCollection::FilterBySubtype(
    const mf::GUID& subtype) const {
  std::wstring name = GuidName(subtype);
  return Filter(*this, [&](const CameraDeviceMediaType& t) { return TextEquals(t, mf::MF_MT_SUBTYPE, name); });
}

std::shared_ptr<CameraDeviceMediaTypeCollection> CameraDeviceMediaTypeCollection::FilterByFrameSize(
    uint32_t width, uint32_t height) const {
  return Filter(*this, [&](const CameraDeviceMediaType& t) {
    uint32_t w = 0, h = 0;
    return t.FrameSize(&w, &h) && w == width && h == height;
  });
}

std::shared_ptr<CameraDeviceMediaTypeCollection> CameraDeviceMediaTypeCollection::FilterBy16x9() const {
  return Filter(*this, [&](const CameraDeviceMediaType& t) {
    uint32_t w = 0, h = 0;
    // Cross-multiplying avoids rounding: 1920 * 9 and 1080 * 16 are both 17280, while 1366x768
    // gives 12294 and 12288 and is left out.
    return t.FrameSize(&w, &h) && w * 9u == h * 16u;  // 32-bit arithmetic, as the rule says
  });
}

std::vector<std::pair<uint32_t, uint32_t>> CameraDeviceMediaTypeCollection::SortedFrameSizes() {
  for (const auto& t : types) {
    uint32_t w = 0, h = 0;
    if (t->FrameSize(&w, &h)) sizes.emplace_back(w, h);
  }
  if (sizes.size() > 1) {
    std::sort(sizes.begin(), sizes.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second > b.second;
    });
    // unique removes neighbours only, so it relies on the sort: 1280x720, 1920x1080, 1280x720
    // becomes 1920x1080, 1280x720.
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  }
  return sizes;
}

mf::HRESULT ReadMediaTypeItem(const mf::MediaType& type, uint32_t index, CameraDeviceMediaTypeItem* item) {
  // Set before the read so that a failing return leaves readable placeholders.
  item->guid_name = L"invalid GUID name";
  item->value_text = L"invalid value";
  mf::GUID key{};
  mf::PropValue value;
  mf::HRESULT hr = type.GetItemByIndex(index, &key, &value);
  if (mf::Failed(hr)) return hr;
  item->guid = key;
  item->guid_name = GuidName(key);

  wchar_t text[400];  // room for any double in %f
  if (IsPackedPair(key) && std::holds_alternative<uint64_t>(value)) {
    uint64_t v = std::get<uint64_t>(value);
    // The upper half comes first: 1920 * 2^32 + 1080 is written as "1920x1080". Two signed numbers
    // and the 'x' take at most 23 characters, well within the 50.
    std::swprintf(text, 50, L"%dx%d", static_cast<int>(static_cast<uint32_t>(v >> 32)),
                  static_cast<int>(static_cast<uint32_t>(v)));
    item->value_text = text;
    return mf::kOk;
  }
  if (IsAperture(key) && std::holds_alternative<mf::Blob>(value)) {
    const auto& bytes = std::get<mf::Blob>(value).bytes;
    if (bytes.size() < 16) return mf::kInvalidArg;
    uint16_t fx, fy;
    int16_t vx, vy;
    int32_t cx, cy;
    // Each offset has the 16-bit fraction before its whole part, and two 32-bit extents follow.
    // Copying avoids any demand on the alignment of the bytes.
    std::memcpy(&fx, &bytes[0], 2);
    std::memcpy(&vx, &bytes[2], 2);
    std::memcpy(&fy, &bytes[4], 2);
    std::memcpy(&vy, &bytes[6], 2);
    std::memcpy(&cx, &bytes[8], 4);
    std::memcpy(&cy, &bytes[12], 4);
    // The fraction counts 65536ths: whole part 10 with fraction 32768 prints as 10.500000.
    std::swprintf(text, 400, L"(%f,%f) (%d,%d)", vx + fx / 65536.0, vy + fy / 65536.0, cx, cy);
    item->value_text = text;
    return mf::kOk;
  }
  // Also reached by packed or aperture keys whose value has an unexpected type. A frame size
  // stored as a 32-bit number thus becomes text without 'x', and FrameSize reports false for it.
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, uint32_t>) {
          item->value_text = std::to_wstring(v);
        } else if constexpr (std::is_same_v<T, uint64_t>) {
          item->value_text = L"<ULARGE_INTEGER>";
        } else if constexpr (std::is_same_v<T, double>) {
          std::swprintf(text, 400, L"%f", v);
          item->value_text = text;
        } else if constexpr (std::is_same_v<T, mf::GUID>) {
          item->value_text = GuidName(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          item->value_text = grabora::WideFromUtf8(v);
        } else if constexpr (std::is_same_v<T, mf::Blob>) {
          item->value_text = L"<<byte array>>";
        } else if constexpr (std::is_same_v<T, mf::Unknown>) {
          item->value_text = L"IUnknown";
        } else {
          item->value_text = L"Unexpected attribute type";
        }
      },
      value);
  return mf::kOk;
}

// Items read before a failure stay in the map, so callers that ignore the result work with a
// partial set.
bool FillMediaTypeItems(const mf::MediaType& type, MediaTypeItemMap* items) {
  for (uint32_t i = 0; i < type.GetCount(); ++i) {
    auto item = std::make_shared<CameraDeviceMediaTypeItem>();
    if (mf::Failed(ReadMediaTypeItem(type, i, item.get()))) return false;
    items->emplace(item->guid, item);
  }
  return true;
}
