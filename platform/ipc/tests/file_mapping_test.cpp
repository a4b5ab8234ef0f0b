/*
 * Checks memory shared by name through FileMapping: its exact size, zero fill, life span, access
 * and repair after another process changes its file. A test makes the memory with Create, takes
 * further views with Open in the same or a forked process, then writes through one view and reads
 * through another. Some tests also resize the object's file directly by its path, to see which
 * openers are refused and what Create or CutBack restores.
 */
#include "ipc/file_mapping.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ipc/event.h"
#include "ipc_test_support.h"

namespace vantra::ipc {
namespace {

// 10485760 bytes; the data the child process writes below ends after 18 + 1280 * 720 * 3 / 2 =
// 1382418 of them.
constexpr size_t kSectionBytes = 0xA00000;

class FileMappingTest : public IpcTest {};

TEST_F(FileMappingTest, CreatesZeroFilledMemorySharedByEveryHandle) {
  Result<FileMapping> section = FileMapping::Create("Global\\SharedMemSection", kSectionBytes, folder_);
  ASSERT_TRUE(section.ok()) << ErrorText(section.error());
  EXPECT_FALSE(section->already_existed());
  ASSERT_EQ(section->size(), kSectionBytes);
  EXPECT_EQ(section->access(), MapAccess::kReadWrite);
  // The step is a little under 4096, so each 4096-byte page is looked at at least once, at an
  // offset that shifts by 3 bytes from page to page.
  for (size_t i = 0; i < kSectionBytes; i += 4093) ASSERT_EQ(section->data()[i], 0) << i;

  const uint8_t header[18] = {0, 1, 2, 0, 0, 0, 0x00, 0x18, 0x15, 0, 0x00, 5, 0, 0, 0xD0, 2, 0, 0};
  memcpy(section->data(), header, sizeof(header));

  Result<FileMapping> reader =
      FileMapping::Open("Global\\SharedMemSection", kSectionBytes, MapAccess::kReadOnly, folder_);
  ASSERT_TRUE(reader.ok());
  EXPECT_TRUE(reader->already_existed());
  EXPECT_EQ(reader->size(), kSectionBytes);
  EXPECT_EQ(memcmp(reader->data(), header, sizeof(header)), 0);

  Result<FileMapping> writer =
      FileMapping::Open("Global\\SharedMemSection", kSectionBytes, MapAccess::kReadWrite, folder_);
  ASSERT_TRUE(writer.ok());
  // The last byte shows that the views cover the full size, not just the first page.
  writer->data()[kSectionBytes - 1] = 0x80;
  EXPECT_EQ(section->data()[kSectionBytes - 1], 0x80);
  EXPECT_EQ(reader->data()[kSectionBytes - 1], 0x80);
}

// Every holder names the object's one size. A file a member made of another size (as large
// as the test's file system takes, sparse) is refused to openers, and a creator makes the
// memory anew in that same file, at its size: whoever held the old file (without touching a
// lost part) shares the new memory, and nothing the member wrote stays anywhere.
TEST_F(FileMappingTest, OnlyTheExactSizeIsTheObjectAndACreatorMakesItAnewInPlace) {
  constexpr size_t kBytes = 8192;
  struct Case {
    const char* what;
    off_t member_size;  // negative: left whole
  } cases[] = {{"whole", -1},
               {"cut short", 100},
               {"cut to nothing", 0},
               {"one page longer", kBytes + 4096},
               {"huge and sparse", off_t{1} << 43}};
  const std::string path = *folder_.ObjectPath("Global\\M", ObjectKind::kMapping);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<FileMapping> held = FileMapping::Create("Global\\M", kBytes, folder_);
    ASSERT_TRUE(held.ok());
    // A mark in the old memory: 7 read back means the memory was joined, 0 that it was made anew.
    held->data()[7] = 7;
    if (c.member_size >= 0) {
      Child member([&] {
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0 || ftruncate(fd, c.member_size) != 0) return 1;
        const char more[] = "the member's";
        // A file made longer also gets 13 bytes at its very end. For 12288 they start at 12275,
        // past the 8192 that belong to the object, so there is a written block for Create to free.
        // Exit codes 1 and 2 tell which step failed.
        return c.member_size < static_cast<off_t>(kBytes) ||
                       pwrite(fd, more, sizeof(more), c.member_size - static_cast<off_t>(sizeof(more))) ==
                           static_cast<ssize_t>(sizeof(more))
                   ? 0
                   : 2;
      });
      ASSERT_EQ(member.Wait(kBoundMs), 0);
    }
    const bool whole = c.member_size < 0;
    if (!whole) {
      EXPECT_EQ(FileMapping::Open("Global\\M", kBytes, MapAccess::kReadOnly, folder_).error(), Error::kWrongFormat);
    }
    Result<FileMapping> made = FileMapping::Create("Global\\M", kBytes, folder_);
    ASSERT_TRUE(made.ok()) << ErrorText(made.error());
    EXPECT_EQ(made->already_existed(), whole);
    ASSERT_EQ(made->size(), kBytes);
    EXPECT_EQ(made->data()[7], whole ? 7 : 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(kBytes));
    // st_blocks counts 512-byte units, so 8192 bytes allow at most 16 of them, even where the
    // member's file was 8 TiB long.
    EXPECT_LE(st.st_blocks * 512, static_cast<blkcnt_t>(kBytes)) << "what the member wrote is freed";
    made->data()[9] = 9;
    EXPECT_FALSE(held->Broken());
    EXPECT_EQ(held->data()[9], 9) << "the old holder shares the memory made anew";
    Result<FileMapping> opened = FileMapping::Open("Global\\M", kBytes, MapAccess::kReadOnly, folder_);
    ASSERT_TRUE(opened.ok()) << ErrorText(opened.error());
    EXPECT_EQ(opened->data()[9], 9);
  }
}

// The creator cuts back a file a member made longer; the holders' views are untouched.
TEST_F(FileMappingTest, CutBackFreesWhatAMemberWrotePastTheEnd) {
  constexpr size_t kBytes = 8192;
  Result<FileMapping> made = FileMapping::Create("Global\\M", kBytes, folder_);
  ASSERT_TRUE(made.ok());
  // The byte right before the cut, the first to be lost if CutBack took off too much.
  made->data()[kBytes - 1] = 0x5A;
  EXPECT_FALSE(*made->CutBack());
  const std::string path = *folder_.ObjectPath("Global\\M", ObjectKind::kMapping);
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string more(1 << 20, 'x');
  // Appending leaves the first 8192 bytes alone and makes the file 8192 + 1048576 = 1056768 bytes
  // long.
  ASSERT_EQ(write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
  close(fd);
  EXPECT_EQ(FileMapping::Open("Global\\M", kBytes, MapAccess::kReadOnly, folder_).error(), Error::kWrongFormat);
  EXPECT_TRUE(*made->CutBack());
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, static_cast<off_t>(kBytes));
  EXPECT_FALSE(made->Broken());
  EXPECT_EQ(made->data()[kBytes - 1], 0x5A);
  Result<FileMapping> opened = FileMapping::Open("Global\\M", kBytes, MapAccess::kReadOnly, folder_);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->data()[kBytes - 1], 0x5A);
  // Asking for more than the object has is refused just as a file longer than the size asked for
  // was above.
  EXPECT_EQ(FileMapping::Open("Global\\M", kBytes * 2, MapAccess::kReadOnly, folder_).error(), Error::kWrongFormat);
}

TEST_F(FileMappingTest, MemoryNobodyHoldsIsGone) {
  EXPECT_EQ(FileMapping::Open("Global\\M", 4096, MapAccess::kReadOnly, folder_).error(), Error::kNotFound);
  {
    Result<FileMapping> old = FileMapping::Create("Global\\M", 4096, folder_);
    ASSERT_TRUE(old.ok());
    // A non-zero fill, so that old contents would show in the fresh memory below.
    memset(old->data(), 0xAB, old->size());
  }
  EXPECT_EQ(FileMapping::Open("Global\\M", 4096, MapAccess::kReadWrite, folder_).error(), Error::kNotFound);
  // The size differs from the old 4096, so a dead object does not bind its successor; byte 4095 is
  // the last one the old fill reached.
  Result<FileMapping> fresh = FileMapping::Create("Global\\M", 8192, folder_);
  ASSERT_TRUE(fresh.ok());
  EXPECT_FALSE(fresh->already_existed());
  ASSERT_EQ(fresh->size(), 8192u);
  EXPECT_EQ(fresh->data()[0], 0);
  EXPECT_EQ(fresh->data()[4095], 0);
}

TEST_F(FileMappingTest, RefusesSizeZeroAndBadAccess) {
  EXPECT_EQ(FileMapping::Create("Global\\M", 0, folder_).error(), Error::kInvalidArgument);
  EXPECT_EQ(FileMapping::Open("Global\\M", 0, MapAccess::kReadOnly, folder_).error(), Error::kInvalidArgument);
  EXPECT_EQ(FileMapping::Open("Global\\M", 4096, static_cast<MapAccess>(0), folder_).error(),
            Error::kInvalidArgument);
}

TEST_F(FileMappingTest, AChildProcessWritesWhatTheParentReads) {
  Result<FileMapping> section = FileMapping::Create("Global\\SharedMemSection", kSectionBytes, folder_);
  ASSERT_TRUE(section.ok());
  Result<Event> written = Event::Create("Global\\DataWrittenEvent", EventReset::kAuto, false, folder_);
  ASSERT_TRUE(written.ok());
  Child child([&] {
    RuntimeFolder folder = RuntimeFolder::At(folder_.path());
    Result<FileMapping> mine =
        FileMapping::Open("Global\\SharedMemSection", kSectionBytes, MapAccess::kReadWrite, folder);
    Result<Event> done = Event::Open("Global\\DataWrittenEvent", folder);
    if (!mine || !done || mine->size() != kSectionBytes) return 50;
    memset(mine->data() + 18, 16, 1280 * 720);
    memset(mine->data() + 18 + 1280 * 720, 128, 1280 * 720 / 2);
    // Set comes after both fills, so the data is complete when the parent's wait returns.
    done->Set();
    return 0;
  });
  ASSERT_EQ(written->Wait(kBoundMs), WaitResult::kSignaled);
  // Both sides of each border are read: 16 fills bytes 18 to 921617, 128 fills 921618 to 1382417,
  // and byte 1382418 was never written.
  EXPECT_EQ(section->data()[18], 16);
  EXPECT_EQ(section->data()[18 + 1280 * 720 - 1], 16);
  EXPECT_EQ(section->data()[18 + 1280 * 720], 128);
  EXPECT_EQ(section->data()[18 + 1280 * 720 * 3 / 2 - 1], 128);
  EXPECT_EQ(section->data()[18 + 1280 * 720 * 3 / 2], 0);
  EXPECT_EQ(child.Wait(kBoundMs), 0);
}

TEST_F(FileMappingTest, AReadOnlyViewCannotBeWritten) {
  Result<FileMapping> section = FileMapping::Create("Global\\M", 4096, folder_);
  ASSERT_TRUE(section.ok());
  Result<FileMapping> reader = FileMapping::Open("Global\\M", 4096, MapAccess::kReadOnly, folder_);
  ASSERT_TRUE(reader.ok());
  EXPECT_EQ(reader->access(), MapAccess::kReadOnly);
  // The write is tried in a child because it should end the process; the view is inherited through
  // the fork, so nothing has to be opened again.
  Child child([&] {
    reader->data()[0] = 1;  // faults
    return 0;
  });
  // 0 would mean the write went through and -1 that the child still runs. A segmentation fault
  // gives 128 + 11 = 139.
  EXPECT_GT(child.Wait(kBoundMs), 0);  // a signal (or a sanitizer's report) ended it
  EXPECT_EQ(section->data()[0], 0);
}

}  // namespace
}  // namespace vantra::ipc
