// The computer's SMBIOS table, offered the way the service's SMBIOS reader asks for it: a
// firmware-table query that is looked up at run time, and a fallback that hands over the raw
// structures alone.
//
// The tables come from the kernel's copy in /sys/firmware/dmi/tables (smbios_entry_point and
// DMI, readable by root). $VANTRA_FIRMWARE_ROOT names another folder with the same two files,
// so tests read fixtures.
//
// Thread safety: every function may be called from any thread; nothing is cached.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace firmware {

// The raw SMBIOS provider's signature, 'RSMB'.
constexpr uint32_t kProviderRsmb = 0x52534D42u;

// Copies the provider's table into buffer when buffer_size is large enough, and returns the
// number of bytes the table takes (so a first call with a null buffer asks for the size).
// For 'RSMB' the bytes are an 8-byte header (calling method 0, SMBIOS major and minor
// version, DMI revision, u32 little-endian table length) followed by the structures.
// Returns 0 for another provider or when the computer offers no table.
using GetSystemFirmwareTableFn = uint32_t (*)(uint32_t provider, uint32_t table_id, void* buffer,
                                              uint32_t buffer_size);

// The firmware-table query, or null when this computer has no table folder at all.
GetSystemFirmwareTableFn LookupGetSystemFirmwareTable();

// The structures alone, without the header. False (table untouched) when they cannot be read
// or are empty.
bool ReadRawSmbiosTables(std::vector<uint8_t>& table);

// The folder the tables are read from.
std::string TablesFolder();

}  // namespace firmware
