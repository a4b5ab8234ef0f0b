/*
 * Exercises the profile functions against real files in a temporary folder. The first tests fix
 * how text is parsed, cut and rewritten, byte for byte. The later ones plant links, FIFOs, folders
 * and oversized files, hold locks, change modes and owners, and run several writers at once. Cases
 * that need a second user fork a child that changes its ids, and are skipped when the tests do not
 * run as root.
 */
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/settings/profile.h"
#include "platform/testing/poll_until.h"
#include "platform/testing/temp_dir.h"

namespace vantra::settings {
namespace {

class Profile : public testing::Test {
 protected:
  // Has to stay above ini_, whose initializer uses it. The settings file itself does not exist
  // until a test or a write makes it.
  TempDir dir_;
  std::string ini_ = dir_.File("vantra.ini");
};

TEST_F(Profile, MissingFileSectionOrKeyReadsTheDefault) {
  EXPECT_EQ(GetPrivateProfileInt("video", "mode", 7, ini_), 7);
  EXPECT_EQ(GetPrivateProfileString("video", "name", "cam  ", 80, ini_), "cam");  // default trimmed
  TempDir::Write(ini_, "[video]\nmode=2\n");
  // From here the file exists, so the two -1 results come from a missing section and a missing
  // key.
  EXPECT_EQ(GetPrivateProfileInt("system", "mode", -1, ini_), -1);
  EXPECT_EQ(GetPrivateProfileInt("video", "width", -1, ini_), -1);
  EXPECT_EQ(GetPrivateProfileInt("video", "mode", -1, ini_), 2);
}

// The default is 99, which tells the two odd cases apart: "abc" is present and reads as 0, while
// an empty value counts as missing. Numbers out of range stop at the nearest int.
TEST_F(Profile, IntegersAreReadFromTheirLeadingDigits) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {
      {"12", 12},        {"-1", -1},    {"  +5 ", 5},        {"12abc", 12},
      {"abc", 0},        {"", 99},      {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1},
      {"\"3\"", 3},  // quotes come off before the number is read, as for texts
  };
  for (const Case& c : cases) {
    TempDir::Write(ini_, std::string("[s]\nk=") + c.text + "\n");
    EXPECT_EQ(GetPrivateProfileInt("s", "k", 99, ini_), c.value) << c.text;
  }
}

TEST_F(Profile, SectionsAndKeysIgnoreCaseValuesAreTrimmedAndUnquoted) {
  TempDir::Write(ini_,
                 "; comment\r\n[Video]\r\n  Name =  \"USB Cam \"  \r\nMode=1\r\n[video]\r\nmode=9\r\n"
                 "[other]\r\nname='x'\r\n");
  // The blank inside the quotes stays, those outside go.
  EXPECT_EQ(GetPrivateProfileString("VIDEO", "name", "", 80, ini_), "USB Cam ");
  EXPECT_EQ(GetPrivateProfileInt("video", "MODE", 0, ini_), 1);  // the first section wins
  EXPECT_EQ(GetPrivateProfileString("other", "NAME", "", 80, ini_), "x");
  // Names are looked up as a write stores them, without surrounding blanks.
  EXPECT_TRUE(WritePrivateProfileString(" other ", " key ", "v", ini_));
  // The write went into the existing [other] section, since its name is trimmed before the search.
  EXPECT_EQ(GetPrivateProfileString(" other ", " key ", "", 80, ini_), "v");
}

TEST_F(Profile, StringsAreCutToTheBufferWithoutSplittingACharacter) {
  const std::string long_name(100, 'n');
  TempDir::Write(ini_, "[video]\nname=" + long_name + "\nzh=\xE6\x97\xA0\xE6\x97\xA0\n");
  // 80 includes the terminator, which leaves 79 of the 100 letters.
  EXPECT_EQ(GetPrivateProfileString("video", "name", "", 80, ini_), long_name.substr(0, 79));
  // Room for one character keeps all three of its bytes, so the limit does not count bytes.
  EXPECT_EQ(GetPrivateProfileString("video", "zh", "", 2, ini_), "\xE6\x97\xA0");
  EXPECT_EQ(GetPrivateProfileString("video", "zh", "", 1, ini_), "");
  EXPECT_EQ(GetPrivateProfileString("video", "zh", "", 0, ini_), "");
  // A default is cut like a stored value: 4 leaves three letters.
  EXPECT_EQ(GetPrivateProfileString("video", "none", "default", 4, ini_), "def");
}

TEST_F(Profile, WritesCreateReplaceAndKeepEverythingElse) {
  ASSERT_TRUE(WritePrivateProfileString("system", "init", "1", ini_));  // creates the file
  EXPECT_EQ(TempDir::Read(ini_), "[system]\ninit=1\n");

  TempDir::Write(ini_, "; keep me\n[FrameWnd]\nStartPosX=5\n\n[video]\nmode=0\n");
  ASSERT_TRUE(WritePrivateProfileString("framewnd", "startposx", "-1", ini_));
  // StartPosY is new in a section followed by a blank line; the text expected below has it above
  // that line, next to its sibling.
  ASSERT_TRUE(WritePrivateProfileString("FrameWnd", "StartPosY", "-1", ini_));
  ASSERT_TRUE(WritePrivateProfileString("video", "name", "\xE6\x97\xA0", ini_));
  // The section is missing, so it is added at the end of the file with no blank line before it.
  ASSERT_TRUE(WritePrivateProfileString("system", "init", "1", ini_));
  EXPECT_EQ(TempDir::Read(ini_),
            "; keep me\n[FrameWnd]\nstartposx=-1\nStartPosY=-1\n\n[video]\nmode=0\nname=\xE6\x97\xA0\n"
            "[system]\ninit=1\n");
  EXPECT_EQ(GetPrivateProfileInt("FrameWnd", "StartPosX", 0, ini_), -1);
}

TEST_F(Profile, WindowsLineEndingsAndByteOrderMarkSurviveAWrite) {
  TempDir::Write(ini_, "\xEF\xBB\xBF[video]\r\nmode=0\r\n");
  // Unless the mark is set aside, the first line would not start with '[' and the section would
  // not be found.
  EXPECT_EQ(GetPrivateProfileInt("video", "mode", 5, ini_), 0);
  ASSERT_TRUE(WritePrivateProfileString("video", "mode", "2", ini_));
  EXPECT_EQ(TempDir::Read(ini_), "\xEF\xBB\xBF[video]\r\nmode=2\r\n");
}

TEST_F(Profile, RefusedNamesAndUnwritableFoldersLeaveTheFileAlone) {
  TempDir::Write(ini_, "[a]\nb=c\n");
  EXPECT_FALSE(WritePrivateProfileString("a", "b", "two\nlines", ini_));
  EXPECT_EQ(LastWriteError()->kind, WriteError::Kind::kRefused);
  EXPECT_FALSE(WritePrivateProfileString("a", "x=y", "1", ini_));
  EXPECT_FALSE(WritePrivateProfileString("a]", "b", "1", ini_));
  // A blank key is empty once trimmed.
  EXPECT_FALSE(WritePrivateProfileString("a", " ", "1", ini_));
  // A key line starting with '[' would read back as a section header.
  EXPECT_FALSE(WritePrivateProfileString("a", "[x", "1", ini_));
  EXPECT_FALSE(WritePrivateProfileString("a", " [b] ", "1", ini_));
  // Compared after all the refusals, so one that had touched the file would show here.
  EXPECT_EQ(TempDir::Read(ini_), "[a]\nb=c\n");
  // The parent folder does not exist, and a write does not create it.
  EXPECT_FALSE(WritePrivateProfileString("a", "b", "1", dir_.File("missing/vantra.ini")));
  EXPECT_EQ(LastWriteError()->kind, WriteError::Kind::kNoAccess);
}

// Each case puts something unfit at the path and expects the read to give the default and the
// write to fail with the exact kind and reason.
TEST_F(Profile, OnlyRegularFilesOfOursOrRootsOfBoundedSizeAreReadOrWrittenAndRefusalsSayWhy) {
  TempDir::Write(dir_.File("real.ini"), "[a]\nb=1\n");
  struct Case {
    const char* what;
    // Returns nothing because the ASSERT macros leave the function they stand in with a plain
    // return.
    std::function<void()> plant;
    bool needs_root;
    WriteError::Kind kind;
    std::string reason;
  } cases[] = {
      {"a symbolic link", [&] { ASSERT_EQ(symlink(dir_.File("real.ini").c_str(), ini_.c_str()), 0); }, false,
       WriteError::Kind::kUnsafeFile, ini_ + " is a symbolic link"},
      // A FIFO holds neither a reader nor a writer.
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(ini_.c_str(), 0666), 0); }, false, WriteError::Kind::kUnsafeFile,
       ini_ + " is a FIFO"},
      {"a folder", [&] { ASSERT_EQ(mkdir(ini_.c_str(), 0777), 0); }, false, WriteError::Kind::kUnsafeFile,
       ini_ + " is a directory"},
      {"another member's file",
       [&] {
         TempDir::Write(ini_, "[a]\nb=1\n");
         ASSERT_EQ(chown(ini_.c_str(), 47001, 47001), 0);
       },
       true, WriteError::Kind::kUnsafeFile, ini_ + " is owned by uid 47001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && geteuid() != 0) {
      // Skips this case alone; GTEST_SKIP would end the whole test.
      std::printf("skipped %s: needs root to give a file away\n", c.what);
      continue;
    }
    // Removes what the last case planted; for a symbolic link that is the link, not its target.
    std::filesystem::remove_all(ini_);
    c.plant();
    // The linked file and the foreign file both hold b=1, so a 7 shows that their contents were
    // not used.
    EXPECT_EQ(GetPrivateProfileInt("a", "b", 7, ini_), 7);
    EXPECT_FALSE(WritePrivateProfileString("a", "b", "2", ini_));
    ASSERT_TRUE(LastWriteError().has_value());
    EXPECT_EQ(LastWriteError()->kind, c.kind);
    EXPECT_EQ(LastWriteError()->reason, c.reason);
  }
  // The write did not reach through the link either.
  EXPECT_EQ(TempDir::Read(dir_.File("real.ini")), "[a]\nb=1\n");
  std::filesystem::remove_all(ini_);
  EXPECT_TRUE(WritePrivateProfileString("a", "b", "2", ini_));
  // A successful write clears the error left by the last case.
  EXPECT_EQ(LastWriteError(), std::nullopt);
}

// A file grown past the limit reads as missing; the next write starts it afresh instead of
// failing every save from then on.
TEST_F(Profile, AFileGrownPastTheLimitReadsAsMissingAndTheNextWriteStartsItAfresh) {
  // The comment line alone is over 1 MiB, which takes the file past the limit.
  TempDir::Write(ini_, "[a]\nb=1\n;" + std::string(1 << 20, 'x') + "\n");
  EXPECT_EQ(GetPrivateProfileInt("a", "b", 7, ini_), 7);
  EXPECT_TRUE(WritePrivateProfileString("a", "c", "2", ini_));
  EXPECT_EQ(LastWriteError(), std::nullopt);
  // The old b=1 is gone: the new text was built from nothing, not merged with the oversized one.
  EXPECT_EQ(TempDir::Read(ini_), "[a]\nc=2\n");
}

TEST_F(Profile, ALockKeptByAnotherProcessFailsTheWriteInTimeAndTheReadStillReads) {
  TempDir::Write(ini_, "[a]\nb=1\n");
  // Another member's open file description, locked for good.
  const int holder = open(ini_.c_str(), O_RDONLY | O_CLOEXEC);
  // flock belongs to the open file description, so this one shuts out the writer's own descriptor
  // although both are in one process.
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  // Starts as true so that the check for a failed write passes only if the writer stored false.
  std::atomic<bool> written{true};
  std::atomic<bool> finished{false};
  std::optional<WriteError> error;
  int read_back = -1;
  std::thread writer([&] {
    written = WritePrivateProfileString("a", "b", "2", ini_);
    // Fetched inside the writer because the last error is kept per thread; the main thread would
    // see its own.
    error = LastWriteError();
    read_back = GetPrivateProfileInt("a", "b", 7, ini_);
    finished = true;
  });
  const bool in_time = PollUntil([&] { return finished.load(); }, std::chrono::seconds(30));
  // Closing releases the lock before the join, so a writer still stuck on it can finish and the
  // test fails instead of hanging.
  close(holder);
  writer.join();
  ASSERT_TRUE(in_time) << "the writer waited on the lock without end";
  EXPECT_FALSE(written);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind, WriteError::Kind::kLocked);
  // 1 is the old value: the write changed nothing, and the read did not wait for the lock.
  EXPECT_EQ(read_back, 1);
  EXPECT_TRUE(WritePrivateProfileString("a", "b", "3", ini_)) << "the lock is free again";
}

// Declared ahead of its first use. The default argument stands here and may not be repeated in the
// definition.
mode_t ModeOf(const std::string& path, gid_t* group = nullptr);

TEST_F(Profile, TheKeeperMakesTheFileAndReplacesWhatOthersPlantedThere) {
  TempDir::Write(dir_.File("real.ini"), "[a]\nb=1\n");
  const std::function<void()> plants[] = {
      [&] { ASSERT_EQ(mkfifo(ini_.c_str(), 0666), 0); },
      [&] { ASSERT_EQ(symlink(dir_.File("real.ini").c_str(), ini_.c_str()), 0); },
      [&] { ASSERT_EQ(mkdir(ini_.c_str(), 0777), 0); },
      [] {},  // nothing there yet
  };
  for (const auto& plant : plants) {
    std::filesystem::remove_all(ini_);
    plant();
    EXPECT_EQ(PrepareSharedProfile(ini_), std::nullopt);
    // symlink_status does not follow links, so a link to a regular file would fail this check.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(ini_)));
    EXPECT_EQ(ModeOf(ini_), 0660u);
    // Also leaves b=2 behind; after the last round, the check at the end expects a further call to
    // keep it.
    EXPECT_TRUE(WritePrivateProfileString("a", "b", "2", ini_));
  }
  EXPECT_EQ(TempDir::Read(dir_.File("real.ini")), "[a]\nb=1\n");
  // A good file keeps what it holds.
  EXPECT_EQ(PrepareSharedProfile(ini_), std::nullopt);
  EXPECT_EQ(GetPrivateProfileInt("a", "b", 0, ini_), 2);
}

mode_t ModeOf(const std::string& path, gid_t* group) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  if (group) *group = st.st_gid;
  // Keeps the permission, set-id and sticky bits and drops the file type.
  return st.st_mode & 07777;
}

TEST_F(Profile, AFolderItsGroupMayWriteSharesTheFileWithThatGroup) {
  // With this umask a plain create gives 0600, so group access seen later has to be set on
  // purpose. It applies to the whole process and is put back at the end.
  const mode_t old = umask(077);
  EXPECT_TRUE(WritePrivateProfileString("a", "b", "1", ini_));
  EXPECT_EQ(ModeOf(ini_), 0600u);  // a private folder: the writer's umask holds

  // The leading 2 is the set-group-id bit, which gives new files the folder's group.
  ASSERT_EQ(chmod(dir_.path().c_str(), 02770), 0);
  EXPECT_TRUE(WritePrivateProfileString("a", "b", "2", ini_));
  // Different start values, so that two failed lookups cannot pass as equal groups.
  gid_t folder_group = 0, file_group = 1;
  ModeOf(dir_.path().string(), &folder_group);
  // The file already existed as 0600; rewriting it opened it to the group.
  EXPECT_EQ(ModeOf(ini_, &file_group), 0660u);
  EXPECT_EQ(file_group, folder_group);
  // A new file too, and the lock file of a write that fails stays open to the group.
  EXPECT_TRUE(WritePrivateProfileString("a", "b", "1", dir_.File("new.ini")));
  EXPECT_EQ(ModeOf(dir_.File("new.ini")), 0660u);
  umask(old);
}

// Runs write in a child process as another user, member of group only; its exit status.
int RunAs(uid_t user, gid_t group, const std::function<bool()>& write) {
  const pid_t pid = fork();
  if (pid == 0) {
    umask(022);
    // The order matters: groups first and the user last, because a process that has given up root
    // may no longer change its groups.
    const bool dropped = setgroups(1, &group) == 0 && setresgid(group, group, group) == 0 &&
                         setresuid(user, user, user) == 0;
    // _exit ends the child without running destructors or exit handlers, so it does not remove the
    // parent's temporary folder or go on with the tests.
    _exit(dropped && write() ? 0 : 1);
  }
  // Stays non-zero if waitpid fails, so a lost child does not count as success. The value is the
  // raw wait status, and 0 means the child exited with 0.
  int status = -1;
  waitpid(pid, &status, 0);
  return status;
}

TEST_F(Profile, MembersRewriteRootsFileInAFolderWhereTheyCreateNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  constexpr gid_t kGroup = 47011;  // any number: no group entry is needed
  // As the installed system has it: the folder root:group 0750, the file root:group 0660.
  ASSERT_EQ(chown(dir_.path().c_str(), 0, kGroup), 0);
  // The group may enter and list the folder but not create in it, so a write that needs a new file
  // beside the old one would fail.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0750), 0);
  TempDir::Write(ini_, "");
  ASSERT_EQ(chown(ini_.c_str(), 0, kGroup), 0);
  ASSERT_EQ(chmod(ini_.c_str(), 0660), 0);
  EXPECT_EQ(RunAs(47001, kGroup, [&] { return WritePrivateProfileString("video", "name", "cam", ini_); }), 0);
  // A second member changes what the first one wrote; both get in through the group, as root owns
  // the file.
  EXPECT_EQ(RunAs(47002, kGroup, [&] { return WritePrivateProfileString("video", "mode", "2", ini_); }), 0);
  EXPECT_EQ(RunAs(47001, kGroup, [&] { return WritePrivateProfileString("system", "init", "1", ini_); }), 0);
  EXPECT_EQ(TempDir::Read(ini_), "[video]\nname=cam\nmode=2\n[system]\ninit=1\n");
  EXPECT_EQ(ModeOf(ini_), 0660u);
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_.path())) ++files;
  EXPECT_EQ(files, 1) << "the writer made nothing beside the file";
  // A member may not make a file of its own there, and says so.
  EXPECT_EQ(RunAs(47001, kGroup, [&] {
              // Checked inside the child, whose last error the parent cannot see.
              return !WritePrivateProfileString("a", "b", "1", dir_.File("other.ini")) &&
                     LastWriteError()->kind == WriteError::Kind::kNoAccess;
            }),
            0);
  // Someone outside the group may neither read nor write it.
  EXPECT_NE(RunAs(47003, 47012, [&] { return WritePrivateProfileString("video", "mode", "1", ini_); }), 0);
  // The stored value is 2, so a read that got through would make the child exit with 0.
  EXPECT_NE(RunAs(47003, 47012, [&] { return GetPrivateProfileInt("video", "mode", -1, ini_) == 2; }), 0);
}

TEST_F(Profile, ConcurrentWritersNeitherCorruptNorLoseKeys) {
  constexpr int kThreads = 6;
  constexpr int kWrites = 20;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while earlier threads are still running.
    writers.emplace_back([&, t] {
      for (int i = 0; i < kWrites; ++i) {
        WritePrivateProfileString("w" + std::to_string(t), "k" + std::to_string(i), std::to_string(t * 1000 + i), ini_);
        // Readers meanwhile see a whole file: the shared key is always one of the written values.
        WritePrivateProfileString("shared", "last", std::to_string(t), ini_);
        int last = GetPrivateProfileInt("shared", "last", -1, ini_);
        // The thread has just written this key itself, so the default -1 would mean it read a
        // missing or partial file.
        EXPECT_GE(last, 0);
        EXPECT_LT(last, kThreads);
      }
    });
  }
  for (auto& w : writers) w.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kWrites; ++i) {
      // All 120 keys must be there. A writer that worked from stale text would drop another's key,
      // which would read as -1.
      EXPECT_EQ(GetPrivateProfileInt("w" + std::to_string(t), "k" + std::to_string(i), -1, ini_), t * 1000 + i);
    }
  }
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_.path())) ++files;
  EXPECT_EQ(files, 1);  // no temporary file left behind
}

}  // namespace
}  // namespace vantra::settings
