#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>

#include <libyuv/convert_argb.h>
#include <libyuv/cpu_id.h>
#include <libyuv/scale_argb.h>

#include "MediaPlay.h"
#include "log_folder.h"
#include "platform/testing/temp_dir.h"

namespace {

struct HeaderCase {
  uint32_t width;
  uint32_t height;
  bool shown;
};

// What a writer of the section may put there: the data size as 32-bit arithmetic makes it.
SharedFrameHeader HeaderFor(uint32_t width, uint32_t height, uint8_t active = 1) {
  SharedFrameHeader header{};
  header.active = active;
  header.format = kSharedFrameFormatNV12;
  header.width = width;
  header.height = height;
  header.data_size = width * height * 3 / 2;
  return header;
}

// Turns libyuv's row functions for the given CPU features off while it lives.
class CpuFeaturesOff {
 public:
  explicit CpuFeaturesOff(int features) { libyuv::MaskCpuFlags(~features); }
  ~CpuFeaturesOff() { libyuv::MaskCpuFlags(-1); }
  CpuFeaturesOff(const CpuFeaturesOff&) = delete;
  CpuFeaturesOff& operator=(const CpuFeaturesOff&) = delete;
};

// The CPU paths of libyuv and of the player that the machine offers: all, without AVX2,
// and plain C.
const int kCpuPaths[] = {0, libyuv::kCpuHasAVX2, libyuv::kCpuHasAVX2 | libyuv::kCpuHasSSSE3};

// The player converts sampled pixels as 4:4:4; each (Y, U, V) must come out as the NV12
// conversion makes it, on every path.
TEST(PreviewConversionTest, FourFourFourRowsGiveTheBytesOfTheNv12Conversion) {
  constexpr int kPairs = 65536;  // every (U, V), each pair under two luma values
  std::vector<uint8_t> luma(2 * kPairs), chroma(2 * kPairs), u(2 * kPairs), v(2 * kPairs);
  std::vector<uint8_t> from_nv12(8 * kPairs), from_444(8 * kPairs);
  for (int pair = 0; pair < kPairs; ++pair) {
    chroma[2 * pair] = u[2 * pair] = u[2 * pair + 1] = static_cast<uint8_t>(pair);
    chroma[2 * pair + 1] = v[2 * pair] = v[2 * pair + 1] = static_cast<uint8_t>(pair >> 8);
  }
  for (int path : kCpuPaths) {
    CpuFeaturesOff off(path);
    for (int first = 0; first < 256; first += 2) {
      for (int pair = 0; pair < kPairs; ++pair) {
        luma[2 * pair] = static_cast<uint8_t>(first);
        luma[2 * pair + 1] = static_cast<uint8_t>(first + 1);
      }
      ASSERT_EQ(libyuv::NV12ToARGB(luma.data(), 0, chroma.data(), 0, from_nv12.data(), 0, 2 * kPairs, 1), 0);
      ASSERT_EQ(libyuv::I444ToARGB(luma.data(), 0, u.data(), 0, v.data(), 0, from_444.data(), 0, 2 * kPairs, 1), 0);
      ASSERT_TRUE(from_nv12 == from_444) << "path " << path << ", luma " << first;
    }
  }
}

// The section in a runtime folder of the test's own, as the service makes it.
class PreviewTest : public ::testing::Test {
 protected:
  PreviewTest() {
    auto mapping = vantra::ipc::FileMapping::Create(kSharedMemSectionName, kSharedMemSectionBytes,
                                                    vantra::ipc::RuntimeFolder::At(dir_.path().string()));
    EXPECT_TRUE(mapping.ok());
    if (mapping) section_ = std::make_unique<vantra::ipc::FileMapping>(std::move(*mapping));
  }
  void Write(const SharedFrameHeader& header) { std::memcpy(section_->data(), &header, sizeof header); }
  uint8_t* Pixels() { return section_->data() + kSharedFramePixelOffset; }
  // Luma columns alternating black and white, neutral chroma.
  void WriteStripes(uint32_t width, uint32_t height) {
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) Pixels()[static_cast<size_t>(y) * width + x] = x % 2 ? 235 : 16;
    }
    std::memset(Pixels() + static_cast<size_t>(width) * height, 128, static_cast<size_t>(width) * height / 2);
  }

  TempDir dir_;
  std::unique_ptr<vantra::ipc::FileMapping> section_;
  CMediaPlay player_{MediaPlayOptions{dir_.path().string(), 33}};
};

TEST_F(PreviewTest, HeadersAreCheckedBeforeAnythingIsReadOrAllocated) {
  const HeaderCase cases[] = {
      {65536, 65536, false},  // 32-bit products wrap to 0
      {0, 720, false},
      {1921, 1081, false},  // odd sides
      {4096, 4096, false},  // larger than the section
      {1920, 1080, true},
      {1280, 720, true},
  };
  for (const HeaderCase& c : cases) {
    const SharedFrameHeader header = HeaderFor(c.width, c.height);
    EXPECT_EQ(CheckSharedFrameHeader(header, kSharedMemSectionBytes).has_value(), c.shown) << c.width;
    Write(header);
    if (c.shown) WriteStripes(c.width, c.height);
    bool post = false;
    EXPECT_EQ(player_.ReadOnce(&post), c.shown) << c.width;
    EXPECT_EQ(post, c.shown) << c.width;
  }
  // A data size that disagrees with the sides, and a section too small for the frame.
  SharedFrameHeader header = HeaderFor(1280, 720);
  header.data_size += 2;
  EXPECT_FALSE(CheckSharedFrameHeader(header, kSharedMemSectionBytes).has_value());
  EXPECT_FALSE(CheckSharedFrameHeader(HeaderFor(1280, 720), 18 + 1280 * 720).has_value());
  EXPECT_FALSE(CheckSharedFrameHeader(HeaderFor(2, 2), 10).has_value());
}

// A member cuts the section short behind the preview: the preview survives, shows nothing,
// and shows frames again once the service made the section anew.
TEST_F(PreviewTest, ASectionCutShortIsOpenedAgainOnceTheServiceMakesItAnew) {
  Write(HeaderFor(640, 360));
  WriteStripes(640, 360);
  ASSERT_TRUE(player_.ReadOnce(nullptr));
  std::string file;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    if (entry.path().extension() == ".map") file = entry.path().string();
  }
  ASSERT_FALSE(file.empty());
  for (const off_t length : {off_t{0}, off_t{4096}}) {
    SCOPED_TRACE(length);
    ASSERT_EQ(truncate(file.c_str(), length), 0);
    EXPECT_FALSE(player_.ReadOnce(nullptr));
    EXPECT_FALSE(player_.ReadOnce(nullptr));
    ASSERT_TRUE(section_->Renew(kSharedMemSectionName, vantra::ipc::RuntimeFolder::At(dir_.path().string())).ok());
    Write(HeaderFor(640, 360));
    WriteStripes(640, 360);
    EXPECT_TRUE(player_.ReadOnce(nullptr));
  }
}

TEST_F(PreviewTest, A1080pFrameIsScaledWithoutFiltering) {
  Write(HeaderFor(1920, 1080));
  WriteStripes(1920, 1080);
  ASSERT_TRUE(player_.ReadOnce(nullptr));
  const std::vector<uint8_t> frame = player_.FrameCopy();
  ASSERT_EQ(frame.size(), static_cast<size_t>(CMediaPlay::kFrameBytes));
  // Filtering would mix the stripes into greys; sampling keeps pure black and white.
  size_t black = 0, white = 0;
  for (size_t i = 0; i < frame.size(); i += 4) {
    const uint32_t bgr = frame[i] | frame[i + 1] << 8 | frame[i + 2] << 16;
    black += bgr == 0;
    white += bgr == 0xFFFFFF;
    ASSERT_EQ(frame[i + 3], 0xFF);
  }
  EXPECT_EQ(black + white, frame.size() / 4);
  EXPECT_GT(black, frame.size() / 16);
  EXPECT_GT(white, frame.size() / 16);
}

// Whatever the player converts and scales, it gives the bytes of converting the whole frame
// and scaling it without filtering, on each CPU path: sizes whose samples repeat in a simple
// ratio, sizes that do not, sizes too wide or too narrow for gathering from windows.
TEST_F(PreviewTest, FramesOfAnySizeComeOutAsConvertingAndScalingTheWholeFrame) {
  const std::pair<uint32_t, uint32_t> sizes[] = {{1920, 1080}, {1280, 720}, {640, 360},  {1366, 768},
                                                 {2, 2},       {4096, 2},   {2, 2048},   {2304, 1296},
                                                 {2560, 1440}, {1282, 722}, {14, 720},   {16, 16}};
  // Noise over the largest frame; each size reads its own part of it.
  uint32_t seed = 7919;
  for (size_t i = 0; i < size_t{2560} * 1440 * 3 / 2; ++i) {
    seed = seed * 1664525 + 1013904223;
    Pixels()[i] = static_cast<uint8_t>(seed >> 24);
  }
  for (int path : kCpuPaths) {
    CpuFeaturesOff off(path);
    for (const auto& [width, height] : sizes) {
      Write(HeaderFor(width, height));
      ASSERT_TRUE(player_.ReadOnce(nullptr)) << width << "x" << height;
      std::vector<uint8_t> whole(static_cast<size_t>(width) * height * 4), expected(CMediaPlay::kFrameBytes);
      libyuv::NV12ToARGB(Pixels(), static_cast<int>(width), Pixels() + static_cast<size_t>(width) * height,
                         static_cast<int>(width), whole.data(), static_cast<int>(width) * 4, static_cast<int>(width),
                         static_cast<int>(height));
      libyuv::ARGBScale(whole.data(), static_cast<int>(width) * 4, static_cast<int>(width), static_cast<int>(height),
                        expected.data(), CMediaPlay::kWidth * 4, CMediaPlay::kWidth, CMediaPlay::kHeight,
                        libyuv::kFilterNone);
      EXPECT_TRUE(player_.FrameCopy() == expected) << width << "x" << height << ", path " << path;
    }
  }
}

TEST_F(PreviewTest, TheActiveFlagDecidesWhetherAFrameIsShown) {
  Write(HeaderFor(1280, 720, 0));
  bool post = true;
  EXPECT_TRUE(player_.ReadOnce(&post));
  EXPECT_FALSE(post);
  Write(HeaderFor(1280, 720, 1));
  EXPECT_TRUE(player_.ReadOnce(&post));
  EXPECT_TRUE(post);
}

TEST(PreviewSectionTest, AMissingSectionIsLoggedOncePerChange) {
  TempDir dir;
  CMediaPlay player(MediaPlayOptions{dir.path().string(), 33});
  const size_t before = ReadTestLog().size();
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(player.ReadOnce(nullptr));
  std::string log = ReadTestLog().substr(before);
  size_t count = 0;
  for (size_t at = log.find("OpenFileMapping failed with error:"); at != std::string::npos;
       at = log.find("OpenFileMapping failed with error:", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 1u);

  // Once the service made the section, the next pass opens it and reads its frames.
  auto mapping = vantra::ipc::FileMapping::Create(kSharedMemSectionName, kSharedMemSectionBytes,
                                                  vantra::ipc::RuntimeFolder::At(dir.path().string()));
  ASSERT_TRUE(mapping.ok());
  const SharedFrameHeader header = HeaderFor(640, 360);
  std::memcpy(mapping->data(), &header, sizeof header);
  EXPECT_TRUE(player.ReadOnce(nullptr));
  EXPECT_TRUE(player.opened());
}

}  // namespace
