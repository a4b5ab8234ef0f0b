/*
 * Puts unsuitable objects at a path and checks how the file helpers react. OpenRegularFile must
 * refuse them with an errno value and a readable reason; OpenOrReplaceRegularFile must put an
 * empty file of its own in their place, or fail where the folder forbids it. Table rows carry a
 * plant function that runs in a fresh folder before the call, and rows that need chown are skipped
 * with a printed note unless the test runs as root. The LockFor tests set two descriptors of one
 * file against each other to check waiting, giving up and sharing.
 */
#include "platform/os/safe_file.h"

#include <errno.h>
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

#include "platform/testing/poll_until.h"
#include "platform/testing/temp_dir.h"

namespace vantra::os {
namespace {

// Must differ from root's uid and from that of the user running the tests. The number is repeated
// in the expected reason texts, so change them together.
constexpr uid_t kOtherUid = 4242;

struct PathCase {
  const char* what;
  std::function<void(const std::string& path, const TempDir& dir)> plant;
  int flags;
  int64_t max_bytes;
  bool needs_root;
  int error;  // 0: opens
  const char* reason;
};

TEST(OpenRegularFile, RefusesWhateverAMemberCanPlantAtThePath) {
  const auto good = [](const std::string& p, const TempDir&) { TempDir::Write(p, "[a]\n"); };
  // A blocking open of a FIFO without a peer would wait and hang the test, so these rows also show
  // that the call returns. A directory can be opened read-only, so EISDIR there has to come from a
  // type check. O_CREAT through a dangling link would create the link's target if links were
  // followed.
  const PathCase cases[] = {
      {"a good file", good, O_RDWR, 1024, false, 0, ""},
      {"a FIFO read", [](auto& p, auto&) { mkfifo(p.c_str(), 0666); }, O_RDONLY, -1, false,
       EINVAL, "a FIFO"},
      {"a FIFO written (no reader)", [](auto& p, auto&) { mkfifo(p.c_str(), 0666); }, O_WRONLY,
       -1, false, EINVAL, "a FIFO"},
      {"a symbolic link to a good file",
       [](auto& p, auto& d) {
         TempDir::Write(d.File("target"), "x");
         ASSERT_EQ(symlink(d.File("target").c_str(), p.c_str()), 0);
       },
       O_RDWR, -1, false, ELOOP, "a symbolic link"},
      {"a dangling symbolic link", [](auto& p, auto& d) { ASSERT_EQ(symlink(d.File("gone").c_str(), p.c_str()), 0); },
       O_RDWR | O_CREAT, -1, false, ELOOP, "a symbolic link"},
      {"a directory read", [](auto& p, auto&) { mkdir(p.c_str(), 0777); }, O_RDONLY, -1, false,
       EISDIR, "a directory"},
      {"a directory written", [](auto& p, auto&) { mkdir(p.c_str(), 0777); }, O_RDWR, -1, false,
       EISDIR, "a directory"},
      {"another owner's file",
       [](auto& p, auto&) {
         TempDir::Write(p, "x");
         ASSERT_EQ(chown(p.c_str(), kOtherUid, kOtherUid), 0);
       },
       O_RDWR, -1, true, EPERM, "owned by uid 4242"},
      {"an oversized file", [](auto& p, auto&) { TempDir::Write(p, std::string(2048, 'x')); },
       O_RDONLY, 1024, false, EFBIG, "2048 bytes, over the limit of 1024"},
      {"nothing", [](auto&, auto&) {}, O_RDONLY, -1, false, ENOENT, "No such file or directory"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && geteuid() != 0) {
      std::printf("skipped \"%s\": chown to another uid needs root\n", c.what);
      continue;
    }
    TempDir dir;
    const std::string path = dir.File("vantra.ini");
    // A failed ASSERT inside a plant function leaves only that function; the loop still goes on to
    // the open.
    c.plant(path, dir);
    SafeFile f = OpenRegularFile(path, c.flags, FileOwner::kSelfOrRoot, 0, c.max_bytes);
    if (c.error == 0) {
      ASSERT_TRUE(f) << f.reason;
      // Opening without blocking can keep a FIFO from holding up the call, but the caller must get
      // an ordinary blocking descriptor. Close-on-exec has to stay set, so that programs started
      // later do not inherit the file.
      EXPECT_EQ(fcntl(f.fd, F_GETFL) & O_NONBLOCK, 0) << "O_NONBLOCK stays on the descriptor";
      EXPECT_NE(fcntl(f.fd, F_GETFD) & FD_CLOEXEC, 0);
      close(f.fd);
      continue;
    }
    EXPECT_FALSE(f);
    EXPECT_EQ(f.fd, -1);
    EXPECT_EQ(f.error, c.error);
    EXPECT_EQ(f.reason, c.reason);
  }
}

TEST(OpenRegularFile, OwnerMustMatchWhatTheCallerExpects) {
  TempDir dir;
  const std::string path = dir.File("record");
  TempDir::Write(path, "x");
  EXPECT_TRUE(OpenRegularFile(path, O_RDONLY, FileOwner::kSelf).fd >= 0);
  // The file belongs to the effective user, so kRoot matches only when the tests run as root.
  SafeFile as_root = OpenRegularFile(path, O_RDONLY, FileOwner::kRoot);
  if (geteuid() == 0) {
    EXPECT_TRUE(as_root);
    ASSERT_EQ(chown(path.c_str(), kOtherUid, kOtherUid), 0);
    // Root could open this file whoever owns it, so EPERM here comes from the owner check and not
    // from the file's permissions.
    for (FileOwner owner : {FileOwner::kSelf, FileOwner::kRoot, FileOwner::kSelfOrRoot})
      EXPECT_EQ(OpenRegularFile(path, O_RDONLY, owner).error, EPERM);
  } else {
    EXPECT_FALSE(as_root);
    EXPECT_EQ(as_root.error, EPERM);
    EXPECT_EQ(as_root.reason, "owned by uid " + std::to_string(geteuid()));
  }
  if (as_root) close(as_root.fd);
}

TEST(OpenRegularFile, CreatesAMissingFileWithTheGivenMode) {
  TempDir dir;
  const std::string path = dir.File("status");
  // Cleared so that the mode found below is the one asked for; a mask of 077 could turn 0640 into
  // 0600.
  const mode_t old_mask = umask(0);
  // A size limit of 0 still admits the new file, which is empty.
  SafeFile f = OpenRegularFile(path, O_RDWR | O_CREAT, FileOwner::kSelf, 0640, 0);
  umask(old_mask);
  ASSERT_TRUE(f) << f.reason;
  struct stat st;
  ASSERT_EQ(fstat(f.fd, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, geteuid());
  close(f.fd);
}

TEST(OpenOrReplaceRegularFile, ReplacesWhatAMemberPlantedAndKeepsItsOwnFile) {
  struct Planted {
    // Also the exact text expected in replaced, so it must follow the wording of the reasons.
    const char* what;
    std::function<void(const std::string& path, const TempDir& dir)> plant;
    bool needs_root;
  } cases[] = {
      {"a FIFO", [](auto& p, auto&) { mkfifo(p.c_str(), 0666); }, false},
      {"a symbolic link",
       [](auto& p, auto& d) {
         TempDir::Write(d.File("target"), "kept");
         ASSERT_EQ(symlink(d.File("target").c_str(), p.c_str()), 0);
       },
       false},
      {"a directory",
       [](auto& p, auto&) {
         mkdir(p.c_str(), 0777);
         // With a file inside, a bare rmdir could not clear the path.
         TempDir::Write(p + "/inside", "x");
       },
       false},
      {"owned by uid 4242",
       [](auto& p, auto&) {
         TempDir::Write(p, "planted");
         ASSERT_EQ(chown(p.c_str(), kOtherUid, kOtherUid), 0);
       },
       true},
  };
  for (const Planted& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && geteuid() != 0) {
      std::printf("skipped \"%s\": chown to another uid needs root\n", c.what);
      continue;
    }
    TempDir dir;
    const std::string path = dir.File("SharedMemSection.map");
    c.plant(path, dir);
    std::string replaced;
    SafeFile f = OpenOrReplaceRegularFile(path, O_RDWR, FileOwner::kSelf, 0660, &replaced);
    ASSERT_TRUE(f) << f.reason;
    EXPECT_EQ(replaced, c.what);
    struct stat st;
    ASSERT_EQ(fstat(f.fd, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    // The other user's file holds the 7 bytes of "planted", so size 0 and the new owner together
    // show a fresh file and not the old one reopened.
    EXPECT_EQ(st.st_size, 0);
    close(f.fd);
    if (std::filesystem::exists(dir.File("target"))) {
      EXPECT_EQ(TempDir::Read(dir.File("target")), "kept") << "the link's target is left alone";
    }
  }

  TempDir dir;
  const std::string own = dir.File("own");
  TempDir::Write(own, "mine");
  // Starts with some text to show that the call empties it when nothing had to be replaced.
  std::string replaced = "stale";
  SafeFile f = OpenOrReplaceRegularFile(own, O_RDWR, FileOwner::kSelf, 0660, &replaced);
  ASSERT_TRUE(f);
  EXPECT_EQ(replaced, "");
  close(f.fd);
  EXPECT_EQ(TempDir::Read(own), "mine");
}

// Root may remove anything from a folder it cannot write, so as root the check runs in a child
// that has become another user.
TEST(OpenOrReplaceRegularFile, FailsWhenTheFolderKeepsThePlantedObject) {
  TempDir dir;
  const std::string folder = dir.File("ro");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  constexpr uid_t kOther = 65534;
  if (geteuid() == 0) {
    // mkdtemp makes the folder with mode 0700, so the other user needs the search bit to reach
    // "ro" inside it.
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
    ASSERT_EQ(chown(folder.c_str(), kOther, kOther), 0);
  }
  // Must run as a user other than root who owns the folder. It plants the FIFO while the folder is
  // still writable, then sets 0500 so that the entry cannot be removed.
  const auto check = [&]() -> bool {
    if (mkfifo((folder + "/x").c_str(), 0600) != 0 || chmod(folder.c_str(), 0500) != 0) return false;
    SafeFile f = OpenOrReplaceRegularFile(folder + "/x", O_RDWR, FileOwner::kSelf, 0660);
    // Writable again, so that TempDir can remove the FIFO when the test ends.
    chmod(folder.c_str(), 0700);
    // The reason must still name the object in the way, not the failed attempt to remove it.
    return !f && f.reason == "a FIFO";
  };
  if (geteuid() != 0) {
    EXPECT_TRUE(check());
    return;
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Groups and gid change before the uid, because a process that has given up root may no longer
    // change them.
    const bool ok = setgroups(0, nullptr) == 0 && setresgid(kOther, kOther, kOther) == 0 &&
                    setresuid(kOther, kOther, kOther) == 0 && check();
    // Ends the child at once, so it neither runs the TempDir destructor on the parent's folder nor
    // goes on with the remaining tests.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// Opens the same file twice because a flock lock belongs to the open file description: descriptors
// made by dup would share one lock and never conflict.
class LockForHeld : public ::testing::Test {
 protected:
  void SetUp() override {
    TempDir::Write(dir_.File("lock"), "");
    holder_ = open(dir_.File("lock").c_str(), O_RDWR | O_CLOEXEC);
    waiter_ = open(dir_.File("lock").c_str(), O_RDWR | O_CLOEXEC);  // its own description
    ASSERT_GE(holder_, 0);
    ASSERT_GE(waiter_, 0);
  }
  void TearDown() override {
    close(holder_);
    close(waiter_);
  }
  TempDir dir_;
  int holder_ = -1;
  int waiter_ = -1;
};

TEST_F(LockForHeld, GivesUpWhenTheHolderKeepsTheLock) {
  ASSERT_EQ(flock(holder_, LOCK_EX), 0);
  for (LockKind kind : {LockKind::kShared, LockKind::kExclusive}) {
    // Cleared so that a value left by an earlier call cannot pass for this one's.
    errno = 0;
    EXPECT_FALSE(LockFor(waiter_, kind, 20));
    EXPECT_EQ(errno, EWOULDBLOCK);
  }
  // A bound of zero or below must not turn into an endless wait.
  EXPECT_FALSE(LockFor(waiter_, LockKind::kExclusive, 0));
  EXPECT_FALSE(LockFor(waiter_, LockKind::kExclusive, -5));
}

TEST_F(LockForHeld, TakesTheLockOnceTheHolderGivesItUpWithinTheBound) {
  ASSERT_EQ(flock(holder_, LOCK_SH), 0);
  std::atomic<bool> started{false};
  std::atomic<int> result{-1};
  std::thread waiter([&] {
    started = true;
    // The minute is only an upper bound; the unlock below normally ends the wait much sooner.
    result = LockFor(waiter_, LockKind::kExclusive, 60000) ? 1 : 0;
  });
  ASSERT_TRUE(PollUntil([&] { return started.load(); }, std::chrono::seconds(10)));
  // started is set just before the LockFor call, so the waiter may not have reached the lock yet.
  // The check can catch a lock granted too early, but does not prove that the thread is already
  // waiting.
  EXPECT_EQ(result.load(), -1) << "took an exclusive lock over a shared one";
  ASSERT_EQ(flock(holder_, LOCK_UN), 0);
  waiter.join();
  EXPECT_EQ(result.load(), 1);
  // LOCK_NB makes this a probe that returns at once. Even a shared request must fail while the
  // waiter holds the exclusive lock.
  EXPECT_NE(flock(holder_, LOCK_SH | LOCK_NB), 0) << "the waiter does not hold the lock";
}

TEST_F(LockForHeld, SharedLocksLiveTogether) {
  ASSERT_EQ(flock(holder_, LOCK_SH), 0);
  // A bound of 0 still makes one attempt, which succeeds because shared locks do not conflict.
  EXPECT_TRUE(LockFor(waiter_, LockKind::kShared, 0));
}

TEST(LockFor, ReportsABadDescriptor) {
  errno = 0;
  // A real error must come back as its own errno, to be told apart from the EWOULDBLOCK of a lock
  // that stayed held.
  EXPECT_FALSE(LockFor(-1, LockKind::kShared, 1000));
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace vantra::os
