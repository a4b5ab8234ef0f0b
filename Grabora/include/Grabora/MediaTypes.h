// Native media types of a camera as a small attribute model that keeps every attribute as
// readable text, with filters and the sorted frame sizes used by the type selection.
//
// Threading: none of these objects is locked; a device and its collections are used by
// one thread at a time (the exports are not reentrant).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mf/mf.h"

// One attribute of one media type.
class CameraDeviceMediaTypeItem {
 public:
  mf::GUID guid{};
  std::wstring guid_name;   // the GUID's symbol name, or its registry form
  std::wstring value_text;  // the value as text
  bool parsed = false;
  uint32_t first = 0;   // frame size / aspect: the number before 'x'; stride
  uint32_t second = 0;  // frame size / aspect: the number after 'x'
  uint64_t rate = 0;    // frame rate: the numerator

  // Takes the numbers from the value text once (see the .cpp for the rules). Throws
  // std::invalid_argument or std::out_of_range for text that is not a number.
  void Parse();
};

using MediaTypeItemMap = std::map<mf::GUID, std::shared_ptr<CameraDeviceMediaTypeItem>, mf::GuidMemoryLess>;

class CameraDeviceMediaType {
 public:
  uint32_t index = 0;
  MediaTypeItemMap items;

  CameraDeviceMediaTypeItem* Find(const mf::GUID& key) const;
  // The parsed MF_MT_FRAME_SIZE numbers; false without that attribute or when it has no 'x'.
  bool FrameSize(uint32_t* width, uint32_t* height) const;
};

class CameraDeviceMediaTypeCollection {
 public:
  std::vector<std::shared_ptr<CameraDeviceMediaType>> types;
  std::vector<std::pair<uint32_t, uint32_t>> sizes;

  std::shared_ptr<CameraDeviceMediaTypeCollection> FilterByMajorType(const mf::GUID& major) const;
  std::shared_ptr<CameraDeviceMediaTypeCollection> FilterBySubtype(const mf::GUID& subtype) const;
  std::shared_ptr<CameraDeviceMediaTypeCollection> FilterByFrameSize(uint32_t width, uint32_t height) const;
  std::shared_ptr<CameraDeviceMediaTypeCollection> FilterBy16x9() const;
  // Appends the frame size of every type to `sizes`, sorts it by descending width, then
  // descending height, drops duplicates and returns a copy. The list grows with each call.
  std::vector<std::pair<uint32_t, uint32_t>> SortedFrameSizes();
};

// Symbol name of a known GUID ("MF_MT_FRAME_SIZE", "MFVideoFormat_NV12", ...), else its
// registry form in braces.
std::wstring GuidName(const mf::GUID& guid);
// Number of GUIDs the name table knows.
size_t GuidNameTableSize();

// Reads attribute `index` of `type` into `item` by the value text rules. Fails (negative)
// when the attribute cannot be read or an aperture value is shorter than 16 bytes; the
// item then keeps "invalid GUID name" / "invalid value" where nothing could be read.
mf::HRESULT ReadMediaTypeItem(const mf::MediaType& type, uint32_t index, CameraDeviceMediaTypeItem* item);
// Reads every attribute of `type` into `items` (an existing entry is kept); stops at the
// first failing attribute and returns false.
bool FillMediaTypeItems(const mf::MediaType& type, MediaTypeItemMap* items);
