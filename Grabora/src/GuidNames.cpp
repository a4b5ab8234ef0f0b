// The fixed GUID name table: 6 device-source attributes, 69 media-type attributes,
// 9 major types, 46 video subtypes and 14 audio subtypes.
#include <map>

#include "Grabora/MediaTypes.h"
#include "Text.h"

namespace {

// Built on the first call and shared afterwards. emplace keeps the first name if two list entries
// have the same GUID.
const std::map<mf::GUID, const wchar_t*, mf::GuidMemoryLess>& NameTable() {
  static const std::map<mf::GUID, const wchar_t*, mf::GuidMemoryLess> table = [] {
    std::map<mf::GUID, const wchar_t*, mf::GuidMemoryLess> t;
#define NAME_PLAIN(name) t.emplace(mf::name, L## #name);
// Ignores the code and pastes the name twice: NV12 maps mf::MFVideoFormat_NV12 to
// L"MFVideoFormat_NV12".
#define NAME_VIDEO(name, code) t.emplace(mf::MFVideoFormat_##name, L"MFVideoFormat_" #name);
#define NAME_AUDIO(name, code) t.emplace(mf::MFAudioFormat_##name, L"MFAudioFormat_" #name);
    MF_DEVSOURCE_KEYS(NAME_PLAIN)
    MF_MEDIA_TYPE_KEYS(NAME_PLAIN)
    MF_MAJOR_TYPES(NAME_PLAIN)
    MF_VIDEO_SUBTYPES(NAME_VIDEO)
    MF_AUDIO_SUBTYPES(NAME_AUDIO)
#undef NAME_PLAIN
#undef NAME_VIDEO
#undef NAME_AUDIO
    return t;
  }();
  return table;
}

}  // namespace

// The media type filters compare these texts, so two different GUIDs must not share a name.
std::wstring GuidName(const mf::GUID& guid) {
  const auto& table = NameTable();
  if (auto it = table.find(guid); it != table.end()) return it->second;
  return grabora::WideFromUtf8(mf::GuidToString(guid));
}

size_t GuidNameTableSize() { return NameTable().size(); }
