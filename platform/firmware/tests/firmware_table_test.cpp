// The firmware table query over fixture folders shaped like /sys/firmware/dmi/tables.
#include "firmware/firmware_table.h"

#include "platform/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Points the library at a temporary folder through the environment variable. That works without a
// restart because the variable is read on every call, and TearDown removes it so that later tests
// do not see a deleted folder.
class FirmwareTable : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VANTRA_FIRMWARE_ROOT", folder_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("VANTRA_FIRMWARE_ROOT");
  }
  // The stream is a temporary, so the file is closed and complete when the statement ends. An
  // existing file is replaced.
  void Put(const char* name, const std::vector<uint8_t>& bytes) {
    std::ofstream(folder_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          static_cast<std::streamsize>(bytes.size()));
  }

  // Declared before folder_, which is initialised from it.
  TempDir tmp_;
  const fs::path folder_ = tmp_.path();
};

// A 64-bit entry point of SMBIOS 3.2 (document revision 1), and a 32-bit one of 2.8 whose
// BCD revision is 0x28.
std::vector<uint8_t> EntryPoint3() {
  // 0x18 bytes is exactly the shortest length the reader accepts for this format, so the fixture
  // also checks that limit.
  std::vector<uint8_t> e(0x18, 0);
  std::copy_n("_SM3_", 5, e.begin());
  e[0x07] = 3;
  e[0x08] = 2;
  e[0x09] = 1;
  return e;
}
std::vector<uint8_t> EntryPoint2() {
  // Again the shortest accepted length. The revision at 0x1E is the last byte.
  std::vector<uint8_t> e(0x1F, 0);
  std::copy_n("_SM_", 4, e.begin());
  e[0x06] = 2;
  e[0x07] = 8;
  e[0x1E] = 0x28;
  return e;
}

// One end-of-table structure: type 127, length 4, handle, empty string set.
const std::vector<uint8_t> kStructures = {127, 4, 0x01, 0x00, 0, 0};

TEST_F(FirmwareTable, HeaderThenStructuresForEitherEntryPoint) {
  struct Case {
    std::vector<uint8_t> entry;
    uint8_t major, minor, dmi;
  };
  // The second round overwrites the files of the first and must see the new versions at once.
  for (const Case& c : {Case{EntryPoint3(), 3, 2, 1}, Case{EntryPoint2(), 2, 8, 0x28}}) {
    Put("smbios_entry_point", c.entry);
    Put("DMI", kStructures);
    const auto query = firmware::LookupGetSystemFirmwareTable();
    ASSERT_NE(query, nullptr);
    const uint32_t size = query(firmware::kProviderRsmb, 0, nullptr, 0);
    // 8 bytes of header and 6 of structures make 14.
    ASSERT_EQ(size, 8 + kStructures.size());
    // One byte too small, at 13. The 0xAA filling would reveal even a partial write.
    std::vector<uint8_t> short_buffer(size - 1, 0xAA);
    EXPECT_EQ(query(firmware::kProviderRsmb, 0, short_buffer.data(), size - 1), size);
    EXPECT_EQ(short_buffer, std::vector<uint8_t>(size - 1, 0xAA));  // too small: untouched
    std::vector<uint8_t> table(size);
    ASSERT_EQ(query(firmware::kProviderRsmb, 0, table.data(), size), size);
    // For the first case this is 0, 3, 2, 1, 6, 0, 0, 0. The length counts the structures alone.
    const std::vector<uint8_t> header = {0, c.major, c.minor, c.dmi, static_cast<uint8_t>(kStructures.size()), 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(table.begin(), table.begin() + 8), header);
    EXPECT_EQ(std::vector<uint8_t>(table.begin() + 8, table.end()), kStructures);
  }
}

TEST_F(FirmwareTable, NothingForAnotherProviderOrAMissingOrBrokenTable) {
  Put("smbios_entry_point", EntryPoint3());
  Put("DMI", kStructures);
  // Looked up once and used while the files change beneath it, so each 0 below comes from a fresh
  // read.
  const auto query = firmware::LookupGetSystemFirmwareTable();
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(query(0x4649524Du /* 'FIRM' */, 0, nullptr, 0), 0u);

  Put("smbios_entry_point", {'_', 'X', 'X', '_'});  // no known anchor
  EXPECT_EQ(query(firmware::kProviderRsmb, 0, nullptr, 0), 0u);
  // The good entry point is put back so that the empty DMI file alone causes the next 0.
  Put("smbios_entry_point", EntryPoint3());
  Put("DMI", {});  // empty table
  EXPECT_EQ(query(firmware::kProviderRsmb, 0, nullptr, 0), 0u);
  fs::remove(folder_ / "DMI");
  EXPECT_EQ(query(firmware::kProviderRsmb, 0, nullptr, 0), 0u);

  ::setenv("VANTRA_FIRMWARE_ROOT", (folder_ / "absent").c_str(), 1);
  // A missing folder gives no function at all, unlike a missing file, which gives a function that
  // returns 0.
  EXPECT_EQ(firmware::LookupGetSystemFirmwareTable(), nullptr);
}

TEST_F(FirmwareTable, RawTablesAreTheStructuresAlone) {
  // The 9 is a marker that shows a failed read leaves the vector alone.
  std::vector<uint8_t> table = {9};
  EXPECT_FALSE(firmware::ReadRawSmbiosTables(table));
  EXPECT_EQ(table, std::vector<uint8_t>{9});
  // No entry point is written in this test, which shows that the raw read does without it.
  Put("DMI", kStructures);
  ASSERT_TRUE(firmware::ReadRawSmbiosTables(table));
  EXPECT_EQ(table, kStructures);
}

}  // namespace
