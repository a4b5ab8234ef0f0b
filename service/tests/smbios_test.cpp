// The SMBIOS walk over binary fixtures, through both table sources.
#include "SMBIOS.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// One structure: type, a formatted area of `length` bytes (the given fields at their offsets,
// the rest zero) and its string set.
Bytes Structure(uint8_t type, uint8_t length, std::initializer_list<std::pair<size_t, uint8_t>> fields,
                std::initializer_list<std::string> strings) {
  Bytes s(length, 0);
  s[0] = type;
  s[1] = length;
  for (const auto& [offset, value] : fields) s.at(offset) = value;
  for (const std::string& text : strings) {
    s.insert(s.end(), text.begin(), text.end());
    s.push_back(0);
  }
  if (strings.size() == 0) s.push_back(0);
  s.push_back(0);
  return s;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const Bytes kEnd = Structure(127, 4, {}, {});

Bytes SystemStructure(uint8_t length) {
  Bytes s = Structure(1, length, {{4, 1}, {5, 2}, {6, 0}, {7, 3}}, {"Norvane", "Q-Book", "SN42", "sku", "fam"});
  if (length >= 24)
    for (size_t i = 0; i < 16; ++i) s[8 + i] = static_cast<uint8_t>(0xA0 + i);
  if (length >= 26) s[25] = 4;
  if (length >= 27) s[26] = 5;
  return s;
}

// The fixture table served by the firmware query, with its header.
Bytes g_table;
uint32_t Query(uint32_t provider, uint32_t, void* buffer, uint32_t size) {
  if (provider != firmware::kProviderRsmb) return 0;
  if (buffer != nullptr && size >= g_table.size()) std::memcpy(buffer, g_table.data(), g_table.size());
  return static_cast<uint32_t>(g_table.size());
}
firmware::GetSystemFirmwareTableFn LookupQuery() { return &Query; }
firmware::GetSystemFirmwareTableFn LookupNothing() { return nullptr; }
Bytes g_raw;
bool Raw(std::vector<uint8_t>& table) {
  if (g_raw.empty()) return false;
  table = g_raw;
  return true;
}
bool NoRaw(std::vector<uint8_t>&) { return false; }

Bytes WithHeader(const Bytes& structures, uint32_t length) {
  Bytes all = {0, 3, 4, 5, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), 0, 0};
  all.insert(all.end(), structures.begin(), structures.end());
  return all;
}

TEST(SMBIOS, ReadsBiosSystemAndBoardTextsFromTheFirmwareTable) {
  const Bytes structures =
      Join({Structure(0, 24, {{4, 1}, {5, 2}, {8, 3}, {20, 1}, {21, 2}, {22, 3}, {23, 4}}, {"BiosCo", "1.0", "01/02/2024"}),
            SystemStructure(27),
            Structure(2, 15, {{4, 1}, {5, 2}, {6, 3}, {7, 4}, {8, 5}, {10, 6}}, {"BoardCo", "B1", "v2", "BS", "tag", "slot"}),
            kEnd, Structure(1, 8, {{4, 1}}, {"after the end"})});
  g_table = WithHeader(structures, static_cast<uint32_t>(structures.size()));
  SMBIOS smbios({&LookupQuery, &NoRaw});
  smbios.Read();
  EXPECT_EQ(smbios.MajorVersion, 3u);
  EXPECT_EQ(smbios.MinorVersion, 4u);
  EXPECT_EQ(smbios.DMIRevision, 5u);
  EXPECT_EQ(smbios.BIOSVendor, "BiosCo");
  EXPECT_EQ(smbios.BIOSVersion, "1.0");
  EXPECT_EQ(smbios.BIOSReleaseDate, "01/02/2024");
  EXPECT_EQ(smbios.BIOSRelease, 0x10002u);
  EXPECT_EQ(smbios.ECRelease, 0x30004u);
  EXPECT_EQ(smbios.Manufacturer, "Norvane");  // not replaced by the structure after type 127
  EXPECT_EQ(smbios.ProductName, "Q-Book");
  EXPECT_EQ(smbios.SysVersion, "");  // index 0
  EXPECT_EQ(smbios.SerialNumber, "SN42");
  EXPECT_EQ(smbios.UUID[0], 0xA0);
  EXPECT_EQ(smbios.UUID[15], 0xAF);
  EXPECT_EQ(smbios.SKUNumber, "sku");
  EXPECT_EQ(smbios.Family, "fam");
  EXPECT_EQ(smbios.BoardManufacturer, "BoardCo");
  EXPECT_EQ(smbios.BoardAssetTag, "tag");
  EXPECT_EQ(smbios.BoardLocationInChassis, "slot");
}

TEST(SMBIOS, ShortSystemStructuresGiveOnlyTheFieldsTheyHold) {
  struct Case {
    uint8_t length;
    bool uuid;
    const char* sku;
    const char* family;
  };
  for (const Case& c : {Case{8, false, "", ""}, Case{9, false, "", ""}, Case{24, true, "", ""},
                        Case{26, true, "sku", ""}, Case{27, true, "sku", "fam"}}) {
    SCOPED_TRACE(static_cast<int>(c.length));
    SMBIOS smbios({&LookupNothing, &NoRaw});
    const Bytes table = Join({SystemStructure(c.length), kEnd});
    smbios.Parse(table.data(), table.size());
    EXPECT_EQ(smbios.Manufacturer, "Norvane");
    EXPECT_EQ(smbios.UUID[0], c.uuid ? 0xA0 : 0x00);
    EXPECT_EQ(smbios.SKUNumber, c.sku);
    EXPECT_EQ(smbios.Family, c.family);
  }
  // Type 1 with only its header: every field lies past the area.
  SMBIOS smbios({&LookupNothing, &NoRaw});
  const Bytes table = Join({Structure(1, 4, {}, {"x"}), kEnd});
  smbios.Parse(table.data(), table.size());
  EXPECT_EQ(smbios.Manufacturer, "");
}

TEST(SMBIOS, StringsAreCutAndLookupsStayInsideTheTable) {
  const std::string long_text(100, 'M');
  Bytes table = Join({Structure(1, 8, {{4, 1}, {5, 9}}, {long_text}), kEnd});
  SMBIOS smbios({&LookupNothing, &NoRaw});
  smbios.Parse(table.data(), table.size());
  EXPECT_EQ(smbios.Manufacturer, std::string(64, 'M'));
  EXPECT_EQ(smbios.ProductName, "");  // index past the string set

  // A string set that runs to the end of the data: its text ends there, and so does the walk.
  table = {1, 8, 0, 0, 1, 0, 0, 0, 'a', 'b', 'c'};
  SMBIOS cut({&LookupNothing, &NoRaw});
  cut.Parse(table.data(), table.size());
  EXPECT_EQ(cut.Manufacturer, "abc");
  // A formatted length past the end of the data reads nothing.
  table = {1, 40, 0, 0, 1, 0, 0, 0, 0, 0};
  SMBIOS over({&LookupNothing, &NoRaw});
  over.Parse(table.data(), table.size());
  EXPECT_EQ(over.Manufacturer, "");
}

TEST(SMBIOS, FallsBackToTheRawTablesAndKeepsValuesWhenNothingReads) {
  const Bytes structures = Join({SystemStructure(27), kEnd});
  // The header claims more structures than were returned: the raw tables are read instead.
  g_table = WithHeader(structures, static_cast<uint32_t>(structures.size() + 1));
  g_raw = Join({Structure(1, 8, {{4, 1}}, {"RawCo"}), kEnd});
  SMBIOS smbios({&LookupQuery, &Raw});
  smbios.Read();
  EXPECT_EQ(smbios.Manufacturer, "RawCo");

  // No query, no raw tables: the previous read stands; a new object stays empty.
  g_raw.clear();
  SMBIOS kept({&LookupNothing, &Raw});
  kept.Read();
  EXPECT_EQ(kept.Manufacturer, "");
  EXPECT_EQ(kept.UUID, (std::array<uint8_t, 16>{}));
  g_raw = Join({Structure(1, 8, {{4, 1}}, {"First"}), kEnd});
  kept.Read();
  g_raw.clear();
  kept.Read();
  EXPECT_EQ(kept.Manufacturer, "First");
}

}  // namespace
