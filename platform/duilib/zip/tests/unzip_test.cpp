/*
 * Builds small archives in memory, writes them to a temporary folder and extracts them through the
 * C-style unzip functions, checking both the result codes and what is on disk afterwards. The
 * fixture holds one open handle and an "out" folder that serves as the base for extraction.
 * Anything a test wants to detect outside the base lies beside "out" in the same temporary folder.
 * Refusals are checked twice, by code and by the absence of files.
 */
#include "duilib/unzip.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "duilib/testing/zip_writer.h"
#include "platform/testing/temp_dir.h"

namespace fs = std::filesystem;
using namespace DuiLib;
using DuiLib::testing::ZipFileSpec;
using DuiLib::testing::ZipWriter;

namespace {

class UnzipTest : public ::testing::Test {
 protected:
  // The base folder has to exist before Open names it. dir_ is a member, so it is ready when this
  // body runs.
  UnzipTest() { fs::create_directory(Out()); }
  // Closes whatever handle is left in hz_, so a test that closes it itself must set hz_ to null.
  ~UnzipTest() override {
    if (hz_ != nullptr) CloseZip(hz_);
  }

  fs::path Out() const { return dir_.path() / "out"; }

  // Writes the zip and opens it with its base folder set.
  HZIP Open(const ZipWriter& zip) {
    // The new handle overwrites hz_ without closing the old one. A test that opens several
    // archives closes hz_ in between.
    TempDir::Write(dir_.File("a.zip"), zip.Build());
    hz_ = OpenZip(dir_.File("a.zip").c_str(), nullptr);
    if (hz_ != nullptr) {
      EXPECT_EQ(SetUnzipBaseDir(hz_, Out().c_str()), kZipOk);
    }
    return hz_;
  }

  // Extracts entry 0 under its own name.
  ZRESULT UnzipFirst(const ZipWriter& zip) {
    // A distinct code keeps an archive that did not open from passing as the refusal a test
    // expects.
    if (Open(zip) == nullptr) return kZipOpenFailed;
    ZIPENTRY e;
    EXPECT_EQ(GetZipItem(hz_, 0, &e), kZipOk);
    return UnzipItem(hz_, 0, e.name.c_str());
  }

  // lstat looks at the entry itself and not at a link's target. The mask drops the file type, so
  // 0100755 gives 0755, and -1 means nothing is there.
  static int Mode(const fs::path& p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  }

  TempDir dir_;
  HZIP hz_ = nullptr;
};

TEST_F(UnzipTest, ExtractsStoredDeflatedAndNestedEntriesWithTheirModes) {
  // All one letter, so it packs to very little and inflates to 300000 bytes.
  const std::string big(300000, 'x');  // several inflate rounds
  ZipWriter zip;
  zip.Add({"docs/", "", false, 040755})
      .Add({"plain.txt", "stored bytes", false})
      .File("docs/deep/big.bin", big)
      .File("run", "#!/bin/sh\n", 0100755)
      .Add({"dos.txt", "made elsewhere", true, 0});
  ASSERT_NE(Open(zip), nullptr);

  ZIPENTRY count;
  // Index -1 asks for the archive as a whole, and its index field then holds the number of
  // entries.
  ASSERT_EQ(GetZipItem(hz_, -1, &count), kZipOk);
  ASSERT_EQ(count.index, 5);
  // The archive has an entry for docs/ but none for docs/deep, so extracting big.bin has to create
  // that folder itself.
  for (int i = 0; i < count.index; ++i) {
    ZIPENTRY e;
    ASSERT_EQ(GetZipItem(hz_, i, &e), kZipOk);
    EXPECT_EQ(e.index, i);
    EXPECT_EQ(UnzipItem(hz_, i, e.name.c_str()), kZipOk) << e.name;
  }
  ZIPENTRY e;
  // Five entries have the indexes 0 to 4, so 5 is the first one out of range.
  EXPECT_EQ(GetZipItem(hz_, 5, &e), kZipBadArgument);

  EXPECT_TRUE(fs::is_directory(Out() / "docs"));
  EXPECT_EQ(TempDir::Read(Out() / "plain.txt"), "stored bytes");
  EXPECT_EQ(TempDir::Read(Out() / "docs/deep/big.bin"), big);
  EXPECT_EQ(TempDir::Read(Out() / "dos.txt"), "made elsewhere");
  EXPECT_EQ(Mode(Out() / "run"), 0755);
  EXPECT_EQ(Mode(Out() / "plain.txt"), 0644);
}

TEST_F(UnzipTest, TargetNamesThatCouldLeaveTheBaseAreRefused) {
  // The entry itself is harmless. What is tested is the target name handed to UnzipItem, which
  // need not be the stored one.
  ASSERT_NE(Open(ZipWriter().File("x", "data")), nullptr);
  // Covers empty and absolute names, dot and dot-dot parts, empty parts, backslashes, colons and
  // control characters. "a/.." is refused too, although it would only lead back to the base.
  for (const char* name : {"", "/abs", "../x", "a/../../x", "a/..", "..", ".", "a/./b", "a//b", "a\\..\\x", "C:x",
                           "a:b", "line\nbreak", "/"}) {
    EXPECT_EQ(UnzipItem(hz_, 0, name), kZipBadArgument) << name;
  }
  EXPECT_TRUE(fs::is_empty(Out()));
  // From "out", the target "../x" would land exactly here.
  EXPECT_FALSE(fs::exists(dir_.path() / "x"));
}

TEST_F(UnzipTest, LinksAndSpecialEntriesAreNeverExtracted) {
  ZipWriter zip;
  // The type bits in the mode decide: 0120000 is a symbolic link, whose data would be its target,
  // and 010000 is a FIFO.
  zip.File("link", "/etc/passwd", 0120777).File("fifo", "", 010644);
  ASSERT_NE(Open(zip), nullptr);
  ZIPENTRY e;
  ASSERT_EQ(GetZipItem(hz_, 0, &e), kZipOk);
  EXPECT_TRUE(e.is_link);
  EXPECT_EQ(UnzipItem(hz_, 0, "link"), kZipUnsupported);
  EXPECT_EQ(UnzipItem(hz_, 1, "fifo"), kZipUnsupported);
  EXPECT_TRUE(fs::is_empty(Out()));
}

TEST_F(UnzipTest, LinksAlreadyInTheBaseAreNotFollowed) {
  const fs::path outside = dir_.path() / "outside";
  fs::create_directory(outside);
  fs::create_directory_symlink(outside, Out() / "sub");
  // The link dangles, since "victim" does not exist. Opening it for creation and following it
  // would make a new file in "outside".
  fs::create_symlink(outside / "victim", Out() / "file");
  ZipWriter zip;
  zip.File("sub/x", "data").File("file", "data");
  ASSERT_NE(Open(zip), nullptr);
  // The two links fail differently: one in the folder part stops the file from being created,
  // while one at the final name counts as something already there.
  EXPECT_EQ(UnzipItem(hz_, 0, "sub/x"), kZipFileNotCreated);
  EXPECT_EQ(UnzipItem(hz_, 1, "file"), kZipDuplicate);
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(UnzipTest, ANameHoldingANulIsRefusedUnderEveryTarget) {
  // The explicit length of 10 (5 + 1 + 4) keeps the NUL and the ".txt" after it. Without it the
  // string would end at "setup".
  ASSERT_EQ(UnzipFirst(ZipWriter().File(std::string("setup\0.txt", 10), "#!/bin/sh\n")), kZipCorrupt);
  // The target is a plain name this time, so the refusal comes from the name stored in the
  // archive.
  EXPECT_EQ(UnzipItem(hz_, 0, "other"), kZipCorrupt);
  EXPECT_TRUE(fs::is_empty(Out()));
}

TEST_F(UnzipTest, ExistingFilesAreDuplicates) {
  ZipWriter zip;
  // The writer accepts equal names, so both entries reach the extractor and the second meets the
  // file of the first.
  zip.File("a", "first").File("a", "second");
  ASSERT_NE(Open(zip), nullptr);
  EXPECT_EQ(UnzipItem(hz_, 0, "a"), kZipOk);
  EXPECT_EQ(UnzipItem(hz_, 1, "a"), kZipDuplicate);
  EXPECT_EQ(TempDir::Read(Out() / "a"), "first");
}

TEST_F(UnzipTest, EntriesThatLieAboutTheirContentFailAndLeaveNoFile) {
  const std::string data(5000, 'd');
  // Fields left out at the end keep -1 and stay truthful, so each case tells a single lie about
  // the 5000 bytes.
  const struct {
    const char* what;
    ZipFileSpec spec;
  } cases[] = {
      {"wrong CRC-32", {"f", data, true, 0100644, -1, 1234}},
      {"more data than declared", {"f", data, true, 0100644, 100}},
      {"less data than declared", {"f", data, true, 0100644, 6000}},
      {"stored, sizes differ", {"f", data, false, 0100644, 10}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UnzipFirst(ZipWriter().Add(c.spec)), kZipCorrupt) << c.what;
    EXPECT_FALSE(fs::exists(Out() / "f")) << c.what;
    // UnzipFirst will overwrite hz_ in the next round, and the null keeps the destructor from
    // closing this handle again.
    CloseZip(hz_);
    hz_ = nullptr;
  }
}

TEST_F(UnzipTest, TheArchiveSizeLimitBoundsWhatIsWritten) {
  ZipWriter zip;
  // Each entry fits the limit of 1000 by itself, but together they make 1200. The second fails
  // because the limit counts across the archive.
  zip.File("a", std::string(600, 'a')).File("b", std::string(600, 'b'));
  ASSERT_NE(Open(zip), nullptr);
  ASSERT_EQ(SetUnzipSizeLimit(hz_, 1000), kZipOk);
  EXPECT_EQ(UnzipItem(hz_, 0, "a"), kZipOk);
  EXPECT_EQ(UnzipItem(hz_, 1, "b"), kZipTooLarge);
  EXPECT_FALSE(fs::exists(Out() / "b"));
}

TEST_F(UnzipTest, AWriteErrorFailsTheEntryAndRemovesIt) {
  ASSERT_NE(Open(ZipWriter().File("f", std::string(100000, 'w'))), nullptr);
  // In a child whose files may not grow past 4 KiB, so the write fails.
  const auto unzip_small = [this] {
    // By default this signal would kill the child at the limit. Ignored, it lets write() fail with
    // EFBIG, which is the error path under test.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = 4096;
    setrlimit(RLIMIT_FSIZE, &limit);
    const ZRESULT rc = UnzipItem(hz_, 0, "f");
    // _exit skips the destructors, so the child does not clean up the fixture it shares with the
    // parent. The exit code carries the verdict.
    _exit(rc == kZipWriteError && !fs::exists(Out() / "f") ? 0 : 1);
  };
  EXPECT_EXIT(unzip_small(), ::testing::ExitedWithCode(0), "");
}

TEST_F(UnzipTest, FilesThatAreNoZipDoNotOpen) {
  const std::string good = ZipWriter().File("a", "data").Build();
  // Cutting 5 bytes breaks the 22-byte end record. Dropping the first 30 removes the local
  // header's fixed part, so the stored offsets no longer match.
  for (const std::string& bytes : {std::string(), std::string("not a zip at all, just some text here"),
                                   good.substr(0, good.size() - 5), good.substr(30)}) {
    TempDir::Write(dir_.File("bad.zip"), bytes);
    EXPECT_EQ(OpenZip(dir_.File("bad.zip").c_str(), nullptr), nullptr) << bytes.size();
  }
  EXPECT_EQ(OpenZip(dir_.File("missing.zip").c_str(), nullptr), nullptr);
  TempDir::Write(dir_.File("good.zip"), good);
  // The same bytes are a valid archive, so the null result comes from the second argument.
  EXPECT_EQ(OpenZip(dir_.File("good.zip").c_str(), "secret"), nullptr) << "no encrypted archives";
}

}  // namespace
