#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <stdexcept>

#include "common/app_dir.h"
#include "common/device_id.h"
#include "platform/testing/temp_dir.h"

namespace {

// What the fake tool does for one query: print a fixed text, print nothing, or never end.
struct Behaviour {
  enum Kind { kPrint = 1, kSilent, kHang, kPrintThenHang } kind = kPrint;
  std::string text;
};
Behaviour Print(std::string text) { return {Behaviour::kPrint, std::move(text)}; }
const Behaviour kSilent{Behaviour::kSilent, ""};
const Behaviour kHang{Behaviour::kHang, ""};
Behaviour PrintThenHang(std::string text) { return {Behaviour::kPrintThenHang, std::move(text)}; }
// What the real tool prints when it cannot answer: no header word.
const Behaviour kError = Print("Node - HOST\r\r\nERROR:\r\r\nDescription = Invalid class \r\r\n");

// A "wmic" script in its own folder answering the three queries, and only with the exact
// arguments the identifier uses.
class FakeTool {
 public:
  FakeTool(const Behaviour& uuid, const Behaviour& cpu, const Behaviour& disk) {
    std::string script = "#!/bin/sh\ncase \"$1 $2 $3\" in\n";
    script += Branch("csproduct get UUID", "uuid", uuid);
    script += Branch("cpu get processorid", "cpu", cpu);
    script += Branch("diskdrive get serialnumber", "disk", disk);
    script += "*) echo \"unexpected arguments: $*\";;\nesac\n";
    TempDir::Write(path(), script);
    chmod(path().c_str(), 0700);
  }
  std::string path() const { return dir_.File("wmic"); }
  // Long enough for a shell to start on a loaded machine (sanitizer builds, parallel tests);
  // only a hanging tool waits it out, and that test asks for a short deadline.
  DeviceIdOptions options(int timeout_ms = 15000) const { return {path(), timeout_ms}; }

 private:
  std::string Branch(const std::string& args, const std::string& name, const Behaviour& b) {
    std::string action;
    switch (b.kind) {
      case Behaviour::kPrint:
        TempDir::Write(dir_.File(name + ".out"), b.text);
        action = "cat '" + dir_.File(name + ".out") + "'";
        break;
      case Behaviour::kSilent: action = ":"; break;
      case Behaviour::kHang: action = "exec sleep 30"; break;
      case Behaviour::kPrintThenHang:
        TempDir::Write(dir_.File(name + ".out"), b.text);
        action = "cat '" + dir_.File(name + ".out") + "'; exec sleep 30";
        break;
    }
    return "\"" + args + "\") " + action + ";;\n";
  }
  TempDir dir_;
};

TEST(GetDeviceId, TakesTheFirstSourceThatYieldsAValue) {
  struct Case {
    const char* what;
    Behaviour uuid, cpu, disk;
    std::string id;
  } cases[] = {
      {"uuid without dashes", Print("UUID  \r\r\nAB12-CD34-EF56   \r\r\n\r\r\n"), kError, kError, "AB12CD34EF56"},
      {"empty uuid falls back", Print("UUID  \r\r\n      \r\r\n\r\r\n"), Print("ProcessorId\r\nBFEB-FBFF_0906\r\n"),
       kError, "BFEB-FBFF_0906"},
      {"two disks joined without '_'", kError, kSilent, Print("SerialNumber\r\r\nS1_A  \r\r\nS2\r\r\n\r\r\n"), "S1AS2"},
      {"tabs stay, text ends at a zero byte", Print(std::string("UUID\r\nA\tB\0CD\r\n", 14)), kError, kError, "A\tB"},
      {"no source", kError, kSilent, kError, ""},
  };
  for (const Case& c : cases) {
    FakeTool tool(c.uuid, c.cpu, c.disk);
    EXPECT_EQ(GetDeviceId(tool.options()), c.id) << c.what;
  }
}

TEST(GetDeviceId, ToolThatNeverExitsIsEndedAndTheNextSourceUsed) {
  FakeTool tool(kHang, Print("ProcessorId\r\nP1\r\n"), kError);
  // The hanging query spends its whole deadline; the next one gets a generous one.
  DeviceIdOptions options = tool.options(3000);
  EXPECT_EQ(GetDeviceId(options), "P1");
}

TEST(GetDeviceId, AWholeAnswerPrintedBeforeTheDeadlineCountsACutOneDoesNot) {
  struct Case {
    const char* what;
    Behaviour uuid;
    std::string id;
  } cases[] = {
      {"whole answer, then runs on", PrintThenHang("UUID  \r\r\nAB12-CD34  \r\r\n"), "AB12CD34"},
      {"cut mid-value", PrintThenHang("UUID  \r\r\nAB12-CD"), "P1"},
      {"header line only", PrintThenHang("UUID  \r\r\n"), "P1"},
  };
  for (const Case& c : cases) {
    FakeTool tool(c.uuid, Print("ProcessorId\r\nP1\r\n"), kError);
    // Long enough for the shell to print on a loaded machine; the tool is killed after it.
    EXPECT_EQ(GetDeviceId(tool.options(1500)), c.id) << c.what;
  }
}

TEST(QueryWmicValue, HeaderDecidesAndTheBufferKeepsItsEndOtherwise) {
  FakeTool tool(Print("UUID\r\n" + std::string(2000, 'u') + "\r\n"), Print("\r\n"), kSilent);
  char buffer[kWmicValueSize];
  std::memcpy(buffer, "before", 7);
  EXPECT_FALSE(QueryWmicValue(WmicSource::kProcessorId, buffer, tool.options()));  // header missing
  EXPECT_FALSE(QueryWmicValue(WmicSource::kDiskSerial, buffer, tool.options()));   // prints nothing
  EXPECT_STREQ(buffer, "before");
  EXPECT_TRUE(QueryWmicValue(WmicSource::kSystemUuid, buffer, tool.options()));
  EXPECT_EQ(std::string(buffer), std::string(1023, 'u'));
}

TEST(GetDeviceId, BytesThatAreNotUtf8ThrowBadConversion) {
  FakeTool tool(Print("UUID\r\n\xFF\xFE-01\r\n"), kError, kError);
  try {
    GetDeviceId(tool.options());
    FAIL() << "no exception";
  } catch (const std::range_error& e) {
    EXPECT_STREQ(e.what(), "bad conversion");
  }
}

TEST(GetDeviceId, MissingToolGivesAnEmptyIdentifier) {
  TempDir dir;
  EXPECT_EQ(GetDeviceId({dir.File("wmic"), 2000}), "");
}

TEST(GetDeviceId, RunsOurToolBesideTheExecutable) {
  // Whatever this machine yields, the default tool answers and the answer is printable text.
  // The deadline leaves room for instrumented builds on a loaded machine.
  const DeviceIdOptions beside{"", 10000};
  std::string id = GetDeviceId(beside);
  for (char c : id) EXPECT_TRUE(c > ' ' || c == '\t') << id;
  char buffer[kWmicValueSize];
  EXPECT_TRUE(QueryWmicValue(WmicSource::kDiskSerial, buffer, beside));
}

}  // namespace
