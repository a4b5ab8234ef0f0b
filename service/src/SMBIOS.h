// The computer's SMBIOS texts: BIOS, system and baseboard, read from the firmware table.
// The service reads the system manufacturer for its logo rule; the rest is kept for the log.
//
// Texts are UTF-8 as the firmware wrote them, each cut to 64 bytes; all are empty and the UUID
// is zero until a table has been read. A failed Read keeps the previous values.
//
// Thread safety: none; the service reads it on its capture thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware/firmware_table.h"

class SMBIOS {
 public:
  // Where the table comes from: the firmware-table query, else the raw fallback.
  struct Source {
    firmware::GetSystemFirmwareTableFn (*lookup)() = &firmware::LookupGetSystemFirmwareTable;
    bool (*raw_tables)(std::vector<uint8_t>& table) = &firmware::ReadRawSmbiosTables;
  };

  SMBIOS() = default;
  explicit SMBIOS(Source source) : source_(source) {}
  virtual ~SMBIOS() = default;

  // Fills the fields from the current table; nothing changes when no table can be read.
  void Read();

  // The walk over the structures (types 0, 1, 2, up to type 127), also used by Read.
  void Parse(const uint8_t* table, size_t length);

  uint32_t MajorVersion = 0;
  uint32_t MinorVersion = 0;
  uint32_t DMIRevision = 0;
  std::string BIOSVendor, BIOSVersion, BIOSReleaseDate;
  uint32_t BIOSRelease = 0;
  uint32_t ECRelease = 0;
  std::string Manufacturer, ProductName, SysVersion, SerialNumber;
  std::array<uint8_t, 16> UUID{};
  std::string SKUNumber, Family;
  std::string BoardManufacturer, BoardProduct, BoardVersion, BoardSerialNumber, BoardAssetTag,
      BoardLocationInChassis;

 private:
  Source source_;
};

// The service's one instance, refreshed at the start of every capture run: a failed re-read
// keeps what an earlier read found. Capture threads run one at a time, so no lock is needed.
SMBIOS& ServiceSmbios();
