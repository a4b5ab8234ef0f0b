// The SMBIOS reader over any firmware table: as the table query's answer (with its 8-byte
// header) and as the raw fallback's structures.
#include <cstring>
#include <span>
#include <vector>

#include "SMBIOS.h"
#include "fuzz_support.h"

namespace {

std::span<const uint8_t> g_table;

uint32_t Query(uint32_t, uint32_t, void* buffer, uint32_t size) {
  const auto length = static_cast<uint32_t>(g_table.size());
  if (buffer != nullptr && size >= length) std::memcpy(buffer, g_table.data(), length);
  return length;
}
firmware::GetSystemFirmwareTableFn Lookup() { return &Query; }
bool Raw(std::vector<uint8_t>& table) {
  table.assign(g_table.begin(), g_table.end());
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_table = std::span<const uint8_t>(data, size);
  SMBIOS from_query({&Lookup, &Raw});
  from_query.Read();
  SMBIOS parsed;
  // A heap copy of exactly the input, so any read past its end is caught.
  std::vector<uint8_t> exact(data, data + size);
  parsed.Parse(exact.data(), exact.size());
  FUZZ_CHECK(parsed.Manufacturer.size() <= 64 && parsed.BoardLocationInChassis.size() <= 64);
  return 0;
}
