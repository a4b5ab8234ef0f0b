/*
 * Reads the SMBIOS files the kernel exposes and offers them in two forms: behind a query function
 * that puts an 8-byte header in front, or as bare structures. The query needs both files, since
 * the header's versions come from the entry point, while the raw form needs only DMI. The folder
 * is worked out anew on each call and the files are read again, so a change on disk or in the
 * environment shows at once.
 */
#include "firmware/firmware_table.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sys/stat.h>

namespace firmware {
namespace {

// A table larger than this is not a table: the query's sizes are 32-bit and the structures
// of a real computer take a few kilobytes.
constexpr size_t kMaxTableBytes = 16u << 20;
constexpr size_t kHeaderBytes = 8;

// An empty file gives an empty vector, and only an unopenable or oversized one gives nullopt. The
// callers therefore test for emptiness separately.
std::optional<std::vector<uint8_t>> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes;
  char chunk[4096];
  // The last, partial chunk makes read() fail but still leaves a count. A file of 5000 bytes comes
  // as 4096 and then 904.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    bytes.insert(bytes.end(), chunk, chunk + in.gcount());
    if (bytes.size() > kMaxTableBytes) return std::nullopt;
  }
  return bytes;
}

struct Versions {
  uint8_t major = 0, minor = 0, dmi_revision = 0;
};

// The versions from the 32-bit ("_SM_") or 64-bit ("_SM3_") entry point.
std::optional<Versions> ReadEntryPoint(const std::vector<uint8_t>& entry) {
  // The length is checked before the fixed offsets are read. The two anchors differ in their
  // fourth character, so neither matches the other's format.
  if (entry.size() >= 0x18 && std::memcmp(entry.data(), "_SM3_", 5) == 0) {
    return Versions{entry[0x07], entry[0x08], entry[0x09]};
  }
  if (entry.size() >= 0x1F && std::memcmp(entry.data(), "_SM_", 4) == 0) {
    // The revision is in the last of the 31 bytes required above, stored as BCD, so 2.8 is 0x28.
    return Versions{entry[0x06], entry[0x07], entry[0x1E]};
  }
  return std::nullopt;
}

uint32_t QueryFirmwareTable(uint32_t provider, uint32_t /*table_id*/, void* buffer, uint32_t buffer_size) {
  if (provider != kProviderRsmb) return 0;
  const auto entry = ReadFile(TablesFolder() + "/smbios_entry_point");
  const auto structures = ReadFile(TablesFolder() + "/DMI");
  if (!entry || !structures || structures->empty()) return 0;
  const auto versions = ReadEntryPoint(*entry);
  if (!versions) return 0;
  const size_t total = kHeaderBytes + structures->size();
  // A short buffer is left untouched and gets the same result as success: 6 bytes of structures
  // give 14 either way. The caller has to compare the result with its buffer size.
  if (buffer == nullptr || buffer_size < total) return static_cast<uint32_t>(total);
  auto* out = static_cast<uint8_t*>(buffer);
  const auto length = static_cast<uint32_t>(structures->size());
  // The length counts the structures without this header and is split by shifts, so its byte order
  // does not depend on the machine: 6 becomes 6, 0, 0, 0.
  const uint8_t header[kHeaderBytes] = {0,
                                        versions->major,
                                        versions->minor,
                                        versions->dmi_revision,
                                        static_cast<uint8_t>(length),
                                        static_cast<uint8_t>(length >> 8),
                                        static_cast<uint8_t>(length >> 16),
                                        static_cast<uint8_t>(length >> 24)};
  std::memcpy(out, header, kHeaderBytes);
  std::memcpy(out + kHeaderBytes, structures->data(), structures->size());
  return static_cast<uint32_t>(total);
}

}  // namespace

std::string TablesFolder() {
  const char* root = std::getenv("VANTRA_FIRMWARE_ROOT");
  // A variable that is set but empty counts as unset.
  return root != nullptr && *root != '\0' ? root : "/sys/firmware/dmi/tables";
}

GetSystemFirmwareTableFn LookupGetSystemFirmwareTable() {
  struct stat st {};
  // Only the folder is checked. If files in it are missing or unreadable, the returned query
  // reports that with 0.
  if (::stat(TablesFolder().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  return &QueryFirmwareTable;
}

bool ReadRawSmbiosTables(std::vector<uint8_t>& table) {
  auto structures = ReadFile(TablesFolder() + "/DMI");
  if (!structures || structures->empty()) return false;
  // Assigned only after the checks, which keeps the caller's vector unchanged on failure.
  table = std::move(*structures);
  return true;
}

}  // namespace firmware
