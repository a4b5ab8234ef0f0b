#include "SMBIOS.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kHeaderBytes = 8;
constexpr size_t kMaxStringBytes = 64;
constexpr uint8_t kEndOfTable = 127;

// One structure: its formatted area and its string set, both inside the table.
struct Structure {
  const uint8_t* formatted;
  size_t length;              // of the formatted area
  const uint8_t* strings;
  const uint8_t* strings_end;  // end of the table: lookups never read past it

  uint8_t Byte(size_t offset) const { return offset < length ? formatted[offset] : 0; }

  // The string whose 1-based index is at offset; 0, a missing field or a missing string
  // give an empty text.
  std::string Text(size_t offset) const {
    const uint8_t index = Byte(offset);
    if (index == 0 || strings >= strings_end || *strings == 0) return {};
    const uint8_t* p = strings;
    for (uint8_t i = 1; i < index; ++i) {
      p = static_cast<const uint8_t*>(std::memchr(p, 0, static_cast<size_t>(strings_end - p)));
      if (p == nullptr || ++p >= strings_end || *p == 0) return {};
    }
    const auto* end = static_cast<const uint8_t*>(std::memchr(p, 0, static_cast<size_t>(strings_end - p)));
    const size_t size = static_cast<size_t>((end != nullptr ? end : strings_end) - p);
    return std::string(reinterpret_cast<const char*>(p), std::min(size, kMaxStringBytes));
  }
};

// Where the structure after the one at `at` begins: past the first pair of zero bytes of
// its string set, or null when the set runs to the end of the table.
const uint8_t* NextStructure(const uint8_t* strings, const uint8_t* end) {
  for (const uint8_t* p = strings; p + 1 < end; ++p) {
    if (p[0] == 0 && p[1] == 0) return p + 2;
  }
  return nullptr;
}

}  // namespace

SMBIOS& ServiceSmbios() {
  static SMBIOS instance;
  return instance;
}

void SMBIOS::Read() {
  std::vector<uint8_t> buffer;
  if (const firmware::GetSystemFirmwareTableFn query = source_.lookup()) {
    const uint32_t size = query(firmware::kProviderRsmb, 0, nullptr, 0);
    if (size > kHeaderBytes) {
      buffer.resize(size);
      const uint32_t got = query(firmware::kProviderRsmb, 0, buffer.data(), size);
      if (got >= kHeaderBytes && got <= size) {
        const uint32_t length = static_cast<uint32_t>(buffer[4]) | static_cast<uint32_t>(buffer[5]) << 8 |
                                static_cast<uint32_t>(buffer[6]) << 16 | static_cast<uint32_t>(buffer[7]) << 24;
        MajorVersion = buffer[1];
        MinorVersion = buffer[2];
        DMIRevision = buffer[3];
        // The structures follow the header: their length must fit in what came after it.
        if (length <= got - kHeaderBytes) {
          Parse(buffer.data() + kHeaderBytes, length);
          return;
        }
      }
    }
  }
  if (source_.raw_tables(buffer)) Parse(buffer.data(), buffer.size());
}

void SMBIOS::Parse(const uint8_t* table, size_t length) {
  const uint8_t* const end = table + length;
  const uint8_t* p = table;
  while (p != nullptr && end - p >= 2) {
    const uint8_t type = p[0];
    const size_t formatted = p[1];
    if (type == kEndOfTable && formatted == 4) break;
    // A formatted area shorter than its own header or past the end ends the walk.
    if (formatted < 4 || formatted > static_cast<size_t>(end - p)) break;
    const Structure s{p, formatted, p + formatted, end};
    switch (type) {
      case 0:
        BIOSVendor = s.Text(4);
        BIOSVersion = s.Text(5);
        BIOSReleaseDate = s.Text(8);
        if (formatted >= 24) {
          BIOSRelease = static_cast<uint32_t>(s.Byte(20)) << 16 | s.Byte(21);
          ECRelease = static_cast<uint32_t>(s.Byte(22)) << 16 | s.Byte(23);
        }
        break;
      case 1:
        Manufacturer = s.Text(4);
        ProductName = s.Text(5);
        SysVersion = s.Text(6);
        SerialNumber = s.Text(7);
        // Bytes 8 to 23 hold the UUID: copy it only when the area holds all of it.
        if (formatted >= 24) std::memcpy(UUID.data(), p + 8, UUID.size());
        if (formatted >= 26) {  // a family index at 26 needs 27 bytes; Text reads 0 past the area
          SKUNumber = s.Text(25);
          Family = s.Text(26);
        }
        break;
      case 2:
        BoardManufacturer = s.Text(4);
        BoardProduct = s.Text(5);
        BoardVersion = s.Text(6);
        BoardSerialNumber = s.Text(7);
        BoardAssetTag = s.Text(8);
        BoardLocationInChassis = s.Text(10);
        break;
      default:
        break;
    }
    p = NextStructure(p + formatted, end);
  }
}
