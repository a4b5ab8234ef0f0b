/*
 * Checks the helpers against tables of literal results, real files and OpenCV's own conversions.
 * The path and text cases pin down the exact splitting and rejection rules, and the file cases
 * cover error texts and a reader running against a writer. The name tests share one registry for
 * the whole process, so their outcome depends on no earlier code having used the same bases.
 */
#include "VisionUtils.h"
#include "platform/testing/temp_dir.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace fs = std::filesystem;
using namespace qvlite;

TEST(VisionPaths, JoinSplitAndExtensionTables) {
  struct Join {
    const char* dir;
    const char* name;
    const char* joined;
  };
  // The last row shows that only one leading separator is dropped from the name.
  for (const Join& c : std::vector<Join>{{"C:\\cfg\\", "\\model.xml", "C:\\cfg\\model.xml"},
                                         {"", "a", "a"},
                                         {"/opt/app", "models/head.onnx", "/opt/app/models/head.onnx"},
                                         {"/opt/app/", "/x", "/opt/app/x"},
                                         {"dir", "//x", "dir//x"}})
    EXPECT_EQ(c.joined, joinPath(c.dir, c.name)) << c.dir << " + " << c.name;

  struct Split {
    const char* path;
    const char* dir;
    const char* file;
  };
  // The first row has a "\" after the "/", which must not be taken as the cut. A file directly
  // under the root gives an empty directory, the same as a bare file name.
  for (const Split& c : std::vector<Split>{{"C:\\a/b\\c", "C:\\a", "b\\c"},
                                           {"a\\b\\c.json", "a\\b", "c.json"},
                                           {"config.json", "", "config.json"},
                                           {"/config.json", "", "config.json"},
                                           {"models/", "models", ""}}) {
    std::string dir, file;
    splitPath(c.path, dir, file);
    EXPECT_EQ(c.dir, dir) << c.path;
    EXPECT_EQ(c.file, file) << c.path;
  }

  // A dot in a folder name never splits: the extension is the file name's own.
  for (const Split& c : std::vector<Split>{{"C:\\models\\net.old\\head", "C:\\models\\net.old\\head", ""},
                                           {"app-1.2/models/head", "app-1.2/models/head", ""},
                                           {"app-1.2/models/head.onnx", "app-1.2/models/head", "onnx"},
                                           {"head.xml.encrypt", "head.xml", "encrypt"},
                                           {"noext", "noext", ""}}) {
    std::string stem, ext;
    splitExtension(c.path, stem, ext);
    EXPECT_EQ(c.dir, stem) << c.path;
    EXPECT_EQ(c.file, ext) << c.path;
  }
}

TEST(VisionPaths, EverythingResolvesUnderTheExecutableFolder) {
  const std::string exe_dir = getExecutableDirectory();
  ASSERT_FALSE(exe_dir.empty());
  EXPECT_EQ(fs::canonical("/proc/self/exe").parent_path().string(), exe_dir);
  EXPECT_EQ(resolveModuleRelativePath("config.json"), resolveModuleRelativePath(".\\config.json"));
  EXPECT_EQ(resolveModuleRelativePath("config.json"), resolveModuleRelativePath("./config.json"));
  EXPECT_EQ(exe_dir + "/config.json", resolveModuleRelativePath("config.json"));
  // An absolute path loses its leading "/" and lands below the executable's folder instead of at
  // the file system's root.
  EXPECT_EQ(exe_dir + "/etc/config.json", resolveModuleRelativePath("/etc/config.json"));
}

TEST(VisionFiles, RoundTripAndErrorTexts) {
  const TempDir temp;
  const fs::path& dir = temp.path();
  const std::string file = (dir / "bytes.bin").string();
  const std::vector<uint8_t> bytes{0, 1, 2, 255, 0, 7};
  writeFile(bytes, file);
  // The stale byte shows that readFile replaces the vector's contents and does not append.
  std::vector<uint8_t> back{9};
  readFile(file, back);
  EXPECT_EQ(bytes, back);
  // Writing no bytes must still replace the earlier file, leaving one of length zero.
  writeFile({}, file);
  readFile(file, back);
  EXPECT_TRUE(back.empty());

  // The two paths fail in different checks, the first when the stream is opened and the second
  // because a folder is not a regular file, yet they give the same text.
  for (const fs::path& unreadable : {dir / "absent", dir}) {
    try {
      readFile(unreadable.string(), back);
      FAIL() << unreadable;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ("Failed to open file.", e.what());
    }
  }
  try {
    // The temporary file would lie in the same absent folder as the target, so creating it already
    // fails, before any byte is written.
    writeFile(bytes, (dir / "no" / "folder").string());
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("Failed to open file for writing.", e.what());
  }
}

// Two processes starting on the same models: one rewrites a compiled-model cache while the
// other reads it. The reader must get one whole version, never a cut or mixed one.
TEST(VisionFiles, ReaderSeesOneWholeVersionWhileTheFileIsRewritten) {
  const TempDir temp;
  const std::string file = (temp.path() / "model.engine").string();
  // The versions differ in both length and fill value, so a cut read or a mix of the two equals
  // neither.
  const std::vector<uint8_t> big(1 << 20, 1), small(1 << 19, 2);
  writeFile(big, file);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Even rounds write the small version and odd rounds the big one, so each rename changes the
    // contents, beginning with the first after the initial big file.
    for (int i = 0; i < 60; ++i) writeFile(i % 2 ? big : small, file);
    done = true;
  });
  int reads = 0;
  std::vector<uint8_t> back;
  // The second condition forces at least one read even if the writer finishes before this loop
  // starts.
  while (!done || reads == 0) {
    readFile(file, back);
    ++reads;
    ASSERT_TRUE(back == big || back == small) << "read " << back.size() << " bytes";
  }
  writer.join();
  // The one entry left is the target itself; each temporary name must have been renamed away.
  EXPECT_EQ(1, std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator{}))
      << "no temporary file is left behind";
}

TEST(VisionText, Utf8Utf16RoundTripAndMalformedInput) {
  const std::string text = "k\xC3\xA9y \xE6\x97\xA0";  // "kéy 无"
  const std::u16string wide = utf8ToWide(text);
  EXPECT_EQ(std::u16string(u"k\u00E9y \u65E0"), wide);
  EXPECT_EQ(text, wideToUtf8(wide));
  // In order: a lone continuation byte, a two-byte and a three-byte form cut short, an overlong
  // "/", a four-byte form and an encoded surrogate.
  for (const char* bad : {"\x80", "\xC3", "\xE6\x97", "\xC0\xAF", "\xF0\x9F\x98\x80", "\xED\xA0\x80"})
    EXPECT_THROW(utf8ToWide(bad), std::range_error) << "input " << static_cast<int>(static_cast<unsigned char>(bad[0]));
  EXPECT_THROW(wideToUtf8(std::u16string(1, static_cast<char16_t>(0xD800))), std::range_error);
}

TEST(VisionNames, SuffixesCountUpFromTheBase) {
  EXPECT_EQ("THAutoFraming", getUniqueName("THAutoFraming"));
  EXPECT_EQ("THAutoFraming_1", getUniqueName("THAutoFraming"));
  EXPECT_EQ("THAutoFraming_2", getUniqueName("THAutoFraming"));
  // "THAutoFraming_1" was handed out above as a suffixed name, so as a base it is already taken
  // and gets a suffix of its own.
  EXPECT_EQ("THAutoFraming_1_1", getUniqueName("THAutoFraming_1"));
}

TEST(VisionNames, GivesUpAfterTenThousandSuffixes) {
  // The loop makes 10001 calls, which use up the plain name and the suffixes 1 to 10000; the next
  // call has nothing left.
  for (int i = 0; i <= 10000; ++i) getUniqueName("Exhausted");
  try {
    getUniqueName("Exhausted");
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ("getUniqueName() failed exceed max_idx", e.what());
  }
}

TEST(VisionImages, Nv12PacksChromaInterleavedAndConvertsBack) {
  cv::Mat bgr(4, 6, CV_8UC3, cv::Scalar(30, 140, 200));
  // A second colour in the top left block makes the chroma samples differ, so a wrong sample order
  // would show, not just swapped planes.
  bgr(cv::Rect(0, 0, 2, 2)).setTo(cv::Scalar(250, 10, 10));
  cv::Mat nv12;
  convertToNV12(bgr, nv12, cv::COLOR_BGR2YUV_I420);
  ASSERT_EQ(6, nv12.rows);
  ASSERT_EQ(6, nv12.cols);
  cv::Mat i420;
  cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
  // The 24 luma bytes are the same in both layouts. Chroma is 2 rows of 3 samples, so I420 has 6 U
  // bytes and then 6 V bytes, while NV12 pairs them.
  EXPECT_EQ(0, std::memcmp(nv12.data, i420.data, 24));
  const uint8_t* u = i420.data + 24;
  const uint8_t* v = u + 6;
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(u[i], nv12.data[24 + 2 * i]) << i;
    EXPECT_EQ(v[i], nv12.data[24 + 2 * i + 1]) << i;
  }
  // A destination of the right element count is reused in place.
  const uint8_t* before = nv12.data;
  convertToNV12(bgr, nv12, cv::COLOR_BGR2YUV_I420);
  EXPECT_EQ(before, nv12.data);

  cv::Mat back;
  nv12ToBgr(nv12, back);
  ASSERT_EQ(bgr.size(), back.size());
  // The compared area is a single colour away from the other block, so shared chroma samples
  // cannot blur it; the tolerance of 4 covers rounding in the two conversions.
  EXPECT_LE(cv::norm(bgr(cv::Rect(2, 2, 4, 2)), back(cv::Rect(2, 2, 4, 2)), cv::NORM_INF), 4.0);
}
