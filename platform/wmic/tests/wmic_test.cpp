/*
 * Tests the tables against a made-up machine: a temporary folder holding the few /proc and /sys
 * files the queries read. FakeMachine writes those files before each test, and root() is passed to
 * Query in place of the real file system. The last test runs the built program itself and hands it
 * the same folder through an environment variable.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/os/os.h"
#include "platform/testing/temp_dir.h"
#include "platform/wmic/wmic_table.h"

namespace vantra::wmic {
namespace {

namespace fs = std::filesystem;

// Has every flag in the EDX table except "pn" and "ia64". Bits 18 and 30 are therefore clear, as
// are the nameless bits 10 and 20, which gives BFEBFBFF. The words after "pbe" have no bit in that
// word and must be ignored.
const char kFlags[] =
    "fpu vme de pse tsc msr pae mce cx8 apic sep mtrr pge mca cmov pat pse36 clflush dts acpi mmx fxsr sse "
    "sse2 ss ht tm pbe syscall nx lm constant_tsc";

// A machine with two processor packages of two threads each and three block devices with a
// device, plus a loop device.
class FakeMachine : public testing::Test {
 protected:
  void SetUp() override {
    Put("sys/class/dmi/id/product_uuid", "4c4c4544-0044-4810-8052-b4c04f4e4432\n");
    std::string cpuinfo;
    // cpu / 2 puts processors 0 and 1 in package 0 and 2 and 3 in package 1, so four blocks must
    // give two values.
    for (int cpu = 0; cpu < 4; ++cpu) {
      cpuinfo += "processor\t: " + std::to_string(cpu) + "\nvendor_id\t: GenuineIntel\ncpu family\t: 6\n"
                 "model\t\t: 158\nstepping\t: 10\nphysical id\t: " + std::to_string(cpu / 2) +
                 "\nflags\t\t: " + kFlags + "\n\n";
    }
    Put("proc/cpuinfo", cpuinfo);
    // The three disks keep their serial numbers in three different places, one for each source
    // DiskSerials tries.
    Put("sys/block/nvme0n1/device/serial", "S1_A    \n");
    // The size is passed because the text contains zero bytes, which would otherwise end it. The
    // fourth byte, 2, is the length of "S2".
    Put("sys/block/sda/device/vpd_pg80", std::string("\0\x80\0\x02S2", 6));
    Put("sys/block/vda/serial", "V3\n");
    // An empty device folder is enough to make vda count as a disk.
    fs::create_directories(dir_.path() / "sys/block/vda/device");
    fs::create_directories(dir_.path() / "sys/block/loop0");
    // Has a serial number but no device folder, so it must not appear in the table.
    Put("sys/block/loop0/serial", "not a disk");
  }
  void Put(const std::string& name, const std::string& text) {
    fs::create_directories((dir_.path() / name).parent_path());
    TempDir::Write(dir_.File(name), text);
  }
  std::string root() const { return dir_.path().string(); }
  TempDir dir_;
};

// The UUID file is in lower case and the answer in upper case. Disks are expected in name order:
// nvme0n1, sda, vda. The last case repeats the cpu query in other letter case.
TEST_F(FakeMachine, AnswersTheThreeQueries) {
  struct Case {
    std::vector<std::string> args;
    std::string header;
    std::vector<std::string> values;
  } cases[] = {
      {{"csproduct", "get", "UUID"}, "UUID", {"4C4C4544-0044-4810-8052-B4C04F4E4432"}},
      {{"cpu", "get", "processorid"}, "ProcessorId", {"BFEBFBFF000906EA", "BFEBFBFF000906EA"}},
      {{"diskdrive", "get", "serialnumber"}, "SerialNumber", {"S1_A", "S2", "V3"}},
      {{"CPU", "GET", "ProcessorId"}, "ProcessorId", {"BFEBFBFF000906EA", "BFEBFBFF000906EA"}},
  };
  for (const Case& c : cases) {
    std::optional<Table> table = Query(c.args, root());
    // Stops here if there is no table, since the lines below dereference it.
    ASSERT_TRUE(table) << c.header;
    EXPECT_EQ(table->header, c.header);
    EXPECT_EQ(table->values, c.values);
  }
}

TEST_F(FakeMachine, UnknownQueriesAreRefused) {
  // Covers too few words, an unknown property, an unknown alias and a verb other than "get".
  const std::vector<std::string> refused[] = {
      {}, {"csproduct"}, {"csproduct", "get", "name"}, {"os", "get", "UUID"}, {"csproduct", "list", "UUID"}};
  for (const auto& args : refused) EXPECT_FALSE(Query(args, root()));
}

// The first two queries keep one empty value when their file is gone, but without /sys/block there
// are no disks, so that list is empty.
TEST_F(FakeMachine, UnreadableSourcesGiveEmptyValues) {
  fs::remove(dir_.File("sys/class/dmi/id/product_uuid"));
  fs::remove(dir_.File("proc/cpuinfo"));
  EXPECT_EQ(Query({"csproduct", "get", "UUID"}, root())->values, std::vector<std::string>{""});
  EXPECT_EQ(Query({"cpu", "get", "processorid"}, root())->values, std::vector<std::string>{""});
  fs::remove_all(dir_.File("sys/block"));
  EXPECT_TRUE(Query({"diskdrive", "get", "serialnumber"}, root())->values.empty());
}

TEST(Format, PadsLinesAndEndsThemLikeTheTool) {
  // The value has 14 characters, so each line is padded to 16 before its ending.
  EXPECT_EQ(Format({"UUID", {"AB12-CD34-EF56"}}), "UUID            \r\r\nAB12-CD34-EF56  \r\r\n\r\r\n");
  EXPECT_EQ(Format({"SerialNumber", {}}), "SerialNumber  \r\r\n\r\r\n");
}

TEST_F(FakeMachine, ToolPrintsTheTableAndRefusesOtherQueries) {
  const std::string exe = os::ExecutablePath();
  // Expects the tool in the same folder as the test program; the + 1 keeps the slash.
  const std::string tool = exe.substr(0, exe.rfind('/') + 1) + "wmic";
  setenv("VANTRA_WMIC_ROOT", root().c_str(), 1);
  os::CapturedRun run = os::RunHidden({tool, "diskdrive", "get", "serialnumber"}, 5000, 10000);
  os::CapturedRun bad = os::RunHidden({tool, "bios", "get", "serialnumber"}, 5000, 10000);
  // Unset before the first ASSERT, which would leave the function early and let the variable leak
  // into later tests.
  unsetenv("VANTRA_WMIC_ROOT");
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.output, "SerialNumber  \r\r\nS1_A          \r\r\nS2            \r\r\nV3            \r\r\n\r\r\n");
  EXPECT_NE(bad.exit_status, 0);
  // The search is case-sensitive: the tool's error message has "serialnumber" in lower case, so
  // only a printed table header would match.
  EXPECT_EQ(bad.output.find("SerialNumber"), std::string::npos);
}

}  // namespace
}  // namespace vantra::wmic
