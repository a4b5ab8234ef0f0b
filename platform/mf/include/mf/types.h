// Basic value types of the media layer: result codes, GUIDs and attribute values.
// Plain values; safe to copy between threads.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mf {

// Result code: negative means failure. Values are this layer's own.
using HRESULT = int32_t;

inline constexpr HRESULT kOk = 0;
inline constexpr HRESULT kFalse = 1;
inline constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT kPointer = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT kInvalidRequest = static_cast<HRESULT>(0xC00D36B2u);
inline constexpr HRESULT kShutdown = static_cast<HRESULT>(0xC00D3E85u);
inline constexpr HRESULT kNoMoreTypes = static_cast<HRESULT>(0xC00D36B9u);
// Another application holds the camera.
inline constexpr HRESULT kDeviceInUse = static_cast<HRESULT>(0xC00D3704u);
// The camera went away while it was streaming.
inline constexpr HRESULT kDeviceGone = static_cast<HRESULT>(0xC00D3EA3u);
inline constexpr HRESULT kStartupFailed = static_cast<HRESULT>(0xC00D36FBu);

constexpr bool Failed(HRESULT hr) { return hr < 0; }
constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};

constexpr bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

// Orders GUIDs by their 16 bytes as they lie in memory.
struct GuidMemoryLess {
  bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

// A GUID whose first field is a four-character code or a format tag, on the common
// media base {xxxxxxxx-0000-0010-8000-00AA00389B71}.
constexpr GUID FourccGuid(uint32_t code) {
  return GUID{code, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

constexpr uint32_t Fourcc(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

// A stable GUID derived from a symbol name (two FNV-1a passes), for the symbols this
// layer defines itself.
constexpr GUID NamedGuid(std::string_view name) {
  uint64_t a = 0xcbf29ce484222325ull, b = 0x84222325cbf29ce4ull;
  for (char c : name) {
    a = (a ^ static_cast<uint8_t>(c)) * 0x100000001b3ull;
    b = (b ^ static_cast<uint8_t>(c)) * 0x100000001b3ull;
    b ^= b >> 29;
  }
  GUID g{};
  g.Data1 = static_cast<uint32_t>(a >> 32);
  g.Data2 = static_cast<uint16_t>(a >> 16);
  g.Data3 = static_cast<uint16_t>((a & 0x0FFF) | 0x5000);
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(b >> (56 - 8 * i));
  g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);
  return g;
}

// Registry form in braces with upper-case hex: {6994AD04-93EF-11D0-A3CC-00A0C9223196}.
std::string GuidToString(const GUID& g);

// An attribute value. Wide strings are held as UTF-8.
struct Blob {
  std::vector<uint8_t> bytes;
};
struct Unknown {
  std::shared_ptr<void> object;
};
struct Empty {};
using PropValue = std::variant<Empty, uint32_t, uint64_t, double, GUID, std::string, Blob, Unknown>;

}  // namespace mf
