#include <fstream>
#include <sstream>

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
  auto read = [&] {
    std::ifstream in(files[0]);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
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

}  // namespace
}  // namespace grabora_test
