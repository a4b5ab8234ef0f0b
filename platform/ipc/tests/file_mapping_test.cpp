#include "ipc/file_mapping.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ipc/event.h"
#include "ipc_test_support.h"

namespace vantra::ipc {
namespace {

constexpr size_t kSectionBytes = 0xA00000;

class FileMappingTest : public IpcTest {};

TEST_F(FileMappingTest, CreatesZeroFilledMemorySharedByEveryHandle) {
  Result<FileMapping> section = FileMapping::Create("Global\\SharedMemSection", kSectionBytes, folder_);
  ASSERT_TRUE(section.ok()) << ErrorText(section.error());
  EXPECT_FALSE(section->already_existed());
  ASSERT_EQ(section->size(), kSectionBytes);
  EXPECT_EQ(section->access(), MapAccess::kReadWrite);
  for (size_t i = 0; i < kSectionBytes; i += 4093) ASSERT_EQ(section->data()[i], 0) << i;

  const uint8_t header[18] = {0, 1, 2, 0, 0, 0, 0x00, 0x18, 0x15, 0, 0x00, 5, 0, 0, 0xD0, 2, 0, 0};
  memcpy(section->data(), header, sizeof(header));

  Result<FileMapping> reader = FileMapping::Open("Global\\SharedMemSection", MapAccess::kReadOnly, folder_);
  ASSERT_TRUE(reader.ok());
  EXPECT_TRUE(reader->already_existed());
  EXPECT_EQ(reader->size(), kSectionBytes);
  EXPECT_EQ(memcmp(reader->data(), header, sizeof(header)), 0);

  Result<FileMapping> writer = FileMapping::Open("Global\\SharedMemSection", MapAccess::kReadWrite, folder_);
  ASSERT_TRUE(writer.ok());
  writer->data()[kSectionBytes - 1] = 0x80;
  EXPECT_EQ(section->data()[kSectionBytes - 1], 0x80);
  EXPECT_EQ(reader->data()[kSectionBytes - 1], 0x80);
}

// A creator joins held memory that is long enough and replaces memory that is too short,
// whether it was made smaller or cut short since (a creator restarting while a member holds
// the file it shrank).
TEST_F(FileMappingTest, CreatingAHeldNameJoinsItOnlyWhenItIsLongEnough) {
  struct Case {
    const char* what;
    size_t held_bytes;
    off_t cut_to;  // negative: left whole
    size_t create_bytes;
    bool joined;
  } cases[] = {{"larger", 8192, -1, 4096, true},
               {"same size", 8192, -1, 8192, true},
               {"smaller", 4096, -1, 8192, false},
               {"cut short", 8192, 100, 8192, false},
               {"cut to nothing", 8192, 0, 8192, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<FileMapping> held = FileMapping::Create("Global\\M", c.held_bytes, folder_);
    ASSERT_TRUE(held.ok());
    held->data()[7] = 7;
    if (c.cut_to >= 0) {
      const std::string path = *folder_.ObjectPath("Global\\M", ObjectKind::kMapping);
      Child member([&] {
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        return fd >= 0 && ftruncate(fd, c.cut_to) == 0 ? 0 : 1;
      });
      ASSERT_EQ(member.Wait(kBoundMs), 0);
    }
    Result<FileMapping> made = FileMapping::Create("Global\\M", c.create_bytes, folder_);
    ASSERT_TRUE(made.ok()) << ErrorText(made.error());
    EXPECT_EQ(made->already_existed(), c.joined);
    EXPECT_EQ(made->size(), c.joined ? c.held_bytes : c.create_bytes);
    EXPECT_EQ(made->data()[7], c.joined ? 7 : 0);
    EXPECT_FALSE(made->Broken());
    EXPECT_EQ(FileMapping::Open("Global\\M", MapAccess::kReadOnly, folder_)->size(), made->size());
    if (c.cut_to < 0) {
      EXPECT_EQ(held->data()[7], 7) << "the old holder keeps its memory";
    }
  }
}

TEST_F(FileMappingTest, MemoryNobodyHoldsIsGone) {
  EXPECT_EQ(FileMapping::Open("Global\\M", MapAccess::kReadOnly, folder_).error(), Error::kNotFound);
  {
    Result<FileMapping> old = FileMapping::Create("Global\\M", 4096, folder_);
    ASSERT_TRUE(old.ok());
    memset(old->data(), 0xAB, old->size());
  }
  EXPECT_EQ(FileMapping::Open("Global\\M", MapAccess::kReadWrite, folder_).error(), Error::kNotFound);
  Result<FileMapping> fresh = FileMapping::Create("Global\\M", 8192, folder_);
  ASSERT_TRUE(fresh.ok());
  EXPECT_FALSE(fresh->already_existed());
  ASSERT_EQ(fresh->size(), 8192u);
  EXPECT_EQ(fresh->data()[0], 0);
  EXPECT_EQ(fresh->data()[4095], 0);
}

TEST_F(FileMappingTest, RefusesSizeZeroAndBadAccess) {
  EXPECT_EQ(FileMapping::Create("Global\\M", 0, folder_).error(), Error::kInvalidArgument);
  EXPECT_EQ(FileMapping::Open("Global\\M", static_cast<MapAccess>(0), folder_).error(),
            Error::kInvalidArgument);
}

TEST_F(FileMappingTest, AChildProcessWritesWhatTheParentReads) {
  Result<FileMapping> section = FileMapping::Create("Global\\SharedMemSection", kSectionBytes, folder_);
  ASSERT_TRUE(section.ok());
  Result<Event> written = Event::Create("Global\\DataWrittenEvent", EventReset::kAuto, false, folder_);
  ASSERT_TRUE(written.ok());
  Child child([&] {
    RuntimeFolder folder = RuntimeFolder::At(folder_.path());
    Result<FileMapping> mine = FileMapping::Open("Global\\SharedMemSection", MapAccess::kReadWrite, folder);
    Result<Event> done = Event::Open("Global\\DataWrittenEvent", folder);
    if (!mine || !done || mine->size() != kSectionBytes) return 50;
    memset(mine->data() + 18, 16, 1280 * 720);
    memset(mine->data() + 18 + 1280 * 720, 128, 1280 * 720 / 2);
    done->Set();
    return 0;
  });
  ASSERT_EQ(written->Wait(kBoundMs), WaitResult::kSignaled);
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
  Result<FileMapping> reader = FileMapping::Open("Global\\M", MapAccess::kReadOnly, folder_);
  ASSERT_TRUE(reader.ok());
  EXPECT_EQ(reader->access(), MapAccess::kReadOnly);
  Child child([&] {
    reader->data()[0] = 1;  // faults
    return 0;
  });
  EXPECT_GT(child.Wait(kBoundMs), 0);  // a signal (or a sanitizer's report) ended it
  EXPECT_EQ(section->data()[0], 0);
}

}  // namespace
}  // namespace vantra::ipc
