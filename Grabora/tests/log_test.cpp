#include <fstream>

#include "platform/testing/temp_dir.h"
#include "support.h"

namespace grabora_test {
namespace {

using nlohmann::json;

class CaptureLog : public CaptureFixture {
 protected:
  void Run(int frames) {
    json cam = Camera("cam", UsbLink("vid_046d&pid_0825"), {{"NV12", 320, 180}});
    cam["frames"] = frames;
    cam["interval_ms"] = 0;
    Cameras(json::array({cam}));
    unsigned w = 0, h = 0;
    ASSERT_EQ(FStartCapture(device_, w, h, L""), 0);
    Buffer buffer(size_t{w} * h * 3 / 2);
    ASSERT_TRUE(WaitForFrame(buffer, static_cast<uint64_t>(frames - 1)));
    FStopCapture(device_);
    device_.reset();
  }
  std::vector<fs::path> LogFiles() const {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder_ / "logs", ec)) files.push_back(e.path());
    return files;
  }
};

TEST_F(CaptureLog, WritesNothingWhenWritelogIsZero) {
  for (const char* ini : {"", "[system]\nwritelog=0\n"}) {
    WriteIni(ini);
    Run(3);
    EXPECT_FALSE(fs::exists(folder_ / "logs")) << ini;
  }
}

TEST_F(CaptureLog, WritesAReadAndADecodeLinePerSample) {
  WriteIni("[system]\nwritelog=1\n");
  Run(3);
  auto files = LogFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  EXPECT_EQ(name.rfind("capture_", 0), 0u) << name;
  EXPECT_EQ(name.size(), std::string("capture_20261216233000.log").size()) << name;
  EXPECT_EQ(grabora::Logger::Instance().file_name(), files[0].string());
  // Lines are written by the log's worker and flushed at once; wait for all of them.
  auto read = [&] { return TempDir::Read(files[0]); };
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return count(read(), "decode one frame index:") >= 3; }));
  const std::string text = read();
  EXPECT_GE(count(text, "read one frame index:"), 3u);
  EXPECT_NE(text.find("[capture] [debug] read one frame index: 0 use time: "), std::string::npos) << text;
  EXPECT_NE(text.find("decode one frame index: 2 use time: "), std::string::npos) << text;
}

TEST_F(CaptureLog, StaysWithinTheRunLogBoundsWithEarlierRunsAndOneOlderPart) {
  // Files earlier runs left, oldest first: with this run's two files of 1 MiB they would pass
  // the 4 MiB bound until the oldest goes.
  fs::create_directories(folder_ / "logs");
  const auto earlier = [&](const std::string& name, size_t bytes, int age_s) {
    std::ofstream(folder_ / "logs" / name) << std::string(bytes, 'o');
    fs::last_write_time(folder_ / "logs" / name, fs::file_time_type::clock::now() - std::chrono::seconds(age_s));
  };
  earlier("capture_20200101000000.log", 3 << 20, 300);
  earlier("capture_20200102000000.log", 1 << 20, 200);
  earlier("capture_20200102000000.1.log", 1 << 19, 100);
  grabora::Logger& log = grabora::Logger::Instance();
  ASSERT_TRUE(log.logger());
  const fs::path base = log.file_name();
  // The log lives as long as the process: a log an earlier case made is in its own folder.
  if (base.parent_path() != folder_ / "logs") GTEST_SKIP() << "the log was made by an earlier case";
  EXPECT_FALSE(fs::exists(folder_ / "logs/capture_20200101000000.log"));
  EXPECT_TRUE(fs::exists(folder_ / "logs/capture_20200102000000.log"));
  EXPECT_TRUE(fs::exists(folder_ / "logs/capture_20200102000000.1.log"));

  const fs::path stem = base.parent_path() / base.stem();
  auto part = [&](int n) { return fs::path(stem.string() + "." + std::to_string(n) + ".log"); };
  auto first_line = [](const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
  };
  auto size = [](const fs::path& file) {
    std::error_code ec;
    const auto bytes = fs::file_size(file, ec);
    return ec ? 0 : bytes;
  };
  // Eight lines of 256 KiB: three fit a file of 1 MiB, so lines 0-2, 3-5 and 6-7 fill three
  // files, of which the newest two are kept.
  const std::string quarter(1 << 18, 'x');
  for (int i = 0; i < 8; ++i) log.Debug("{} {}", i, quarter);
  ASSERT_TRUE(WaitFor([&] { return first_line(part(1)).find("] 3 x") != std::string::npos &&
                                   size(base) > 2 * quarter.size(); },
                      20000ms));
  EXPECT_NE(first_line(base).find("] 6 x"), std::string::npos);
  EXPECT_LE(size(base), 1u << 20);
  EXPECT_LE(size(part(1)), 1u << 20);
  EXPECT_FALSE(fs::exists(part(2)));
}

}  // namespace
}  // namespace grabora_test
