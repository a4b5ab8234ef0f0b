/*
 * Runs AppInstanceMutex against real lock files, sockets and folder permissions, each test in
 * temporary folders of its own. Most tests take the lock through Acquire, then call it again in
 * the same process to play the second program start, and read the result from the returned pointer
 * and the outcome together. Wake-ups that reach the holder are gathered by a Recorder, which the
 * test waits on because they arrive asynchronously. Cases that need a second user run only as
 * root.
 */
#include "AppInstance.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <string>
#include <vector>

#include "log_folder.h"
#include "platform/testing/temp_dir.h"

namespace {

constexpr char kName[] = "Global\\{E31D50F2-5C0F-4FA3-BE72-860B38666145}";
// kName as it appears in the folder: the backslash has become an underscore. The tests append
// ".lock" or ".sock".
constexpr char kFileName[] = "Global_{E31D50F2-5C0F-4FA3-BE72-860B38666145}";

// Gathers the messages a holder is woken with. The handler runs outside the test's own thread, so
// the mutex guards messages on both sides.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<uint32_t> messages;

  AppInstanceMutex::WakeHandler Handler() {
    return [this](uint32_t message) {
      std::lock_guard<std::mutex> lock(mutex);
      messages.push_back(message);
      changed.notify_all();
    };
  }
  // True once at least count messages are there, those that came before the call included; false
  // after ten seconds, so a lost wake-up fails the test instead of hanging it.
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return messages.size() >= count; });
  }
};

// Binds a socket at path and closes it without removing the file, as a crashed holder leaves it.
void LeaveStaleSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address is zeroed and one byte is left over, so the path stays null-terminated even if it
  // is cut.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

TEST(AppInstanceTest, SecondAcquireWakesTheFirstWithItsMessage) {
  TestLogFolder();
  TempDir dir;
  AppInstanceMutex::Outcome outcome{};
  auto first = AppInstanceMutex::Acquire(kName, 3034, &outcome, dir.path().string());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(outcome, AppInstanceMutex::Outcome::kFirst);
  EXPECT_TRUE(std::filesystem::exists(dir.File(std::string(kFileName) + ".lock")));
  Recorder recorder;
  first->SetWakeHandler(recorder.Handler());

  EXPECT_EQ(AppInstanceMutex::Acquire(kName, 3034, &outcome, dir.path().string()), nullptr);
  EXPECT_EQ(outcome, AppInstanceMutex::Outcome::kSecond);
  // A record with another message is dropped; the next good one still arrives.
  EXPECT_EQ(AppInstanceMutex::Acquire(kName, 42, &outcome, dir.path().string()), nullptr);
  EXPECT_EQ(AppInstanceMutex::Acquire(kName, 3034, &outcome, dir.path().string()), nullptr);
  // The second 3034 was sent after the 42, so had the 42 been delivered, it would stand second in
  // the list and the comparison below would fail.
  ASSERT_TRUE(recorder.WaitFor(2));
  std::lock_guard<std::mutex> lock(recorder.mutex);
  EXPECT_EQ(recorder.messages, (std::vector<uint32_t>{3034, 3034}));
}

TEST(AppInstanceTest, AReleasedOrCrashedHoldersLockCanBeTakenAgain) {
  TempDir dir;
  const std::string folder = dir.path().string();
  AppInstanceMutex::Outcome outcome{};
  {
    auto first = AppInstanceMutex::Acquire(kName, 3034, &outcome, folder);
    ASSERT_NE(first, nullptr);
    // No handler yet: a wake-up is dropped, and the destructor still ends the listener.
    EXPECT_EQ(AppInstanceMutex::Acquire(kName, 3034, &outcome, folder), nullptr);
  }
  // The file lies where the next holder's own socket goes, and a plain bind to an existing path
  // fails with EADDRINUSE; the wake-up at the end shows that the new holder gets past it.
  LeaveStaleSocket(dir.File(std::string(kFileName) + ".sock"));
  auto again = AppInstanceMutex::Acquire(kName, 3034, &outcome, folder);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(outcome, AppInstanceMutex::Outcome::kFirst);
  Recorder recorder;
  again->SetWakeHandler(recorder.Handler());
  EXPECT_EQ(AppInstanceMutex::Acquire(kName, 3034, &outcome, folder), nullptr);
  EXPECT_TRUE(recorder.WaitFor(1)) << "the new holder listens on a fresh socket";
}

TEST(AppInstanceTest, OtherUsersCannotHoldTheLock) {
  // The name in the abstract namespace, which every user shares, is no longer the lock.
  const int squatter = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An abstract name starts with a null byte, so the copy begins at the second one. The 45
  // characters and that byte make 46, which is sizeof kName, the length bind is given.
  std::memcpy(address.sun_path + 1, kName, sizeof kName - 1);
  // Another process on the machine may hold it already, which serves as well.
  const bool bound = ::bind(squatter, reinterpret_cast<sockaddr*>(&address),
                            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + sizeof kName)) == 0;
  ASSERT_TRUE(bound || errno == EADDRINUSE) << std::strerror(errno);
  if (bound) {
    ASSERT_EQ(::listen(squatter, 4), 0);
  }
  TempDir dir;
  AppInstanceMutex::Outcome outcome{};
  EXPECT_NE(AppInstanceMutex::Acquire(kName, 3034, &outcome, dir.path().string()), nullptr);
  EXPECT_EQ(outcome, AppInstanceMutex::Outcome::kFirst);
  ::close(squatter);

  // Folders another user could write into, or reached through a link, are refused.
  TempDir shared;
  // The sticky bit, as on /tmp, does not make a folder acceptable that everybody may write into.
  ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
  TempDir group;
  ASSERT_EQ(::chmod(group.path().c_str(), 0770), 0);
  TempDir links;
  std::filesystem::create_directory_symlink(dir.path(), links.File("link"));
  // The link leads to dir, which was accepted directly just above, so only the way through the
  // link can be the cause. The outcome must be kFailed and not kSecond, which would claim that
  // another instance is running.
  for (const std::string& folder : {shared.path().string(), group.path().string(), links.File("link"),
                                    dir.File("missing")}) {
    EXPECT_EQ(AppInstanceMutex::Acquire(kName, 3034, &outcome, folder), nullptr) << folder;
    EXPECT_EQ(outcome, AppInstanceMutex::Outcome::kFailed) << folder;
  }
  // Giving a folder to another user takes root, so this case is left out for an ordinary user.
  if (::geteuid() == 0) {
    TempDir theirs;
    ASSERT_EQ(::chown(theirs.path().c_str(), 65534, 65534), 0);
    EXPECT_EQ(AppInstanceMutex::Acquire(kName, 3034, &outcome, theirs.path().string()), nullptr);
    EXPECT_EQ(outcome, AppInstanceMutex::Outcome::kFailed);
  }
}

TEST(AppInstanceTest, TheUsersRuntimeFolderIsUsedOnlyWhenPrivate) {
  TempDir runtime;
  TempDir state;
  // Sets both variables for the whole process, then asks for the folder; they are removed again at
  // the end of the test.
  const auto folder_with = [](const std::string& runtime_dir, const std::string& state_home) {
    ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    ::setenv("XDG_STATE_HOME", state_home.c_str(), 1);
    return AppInstanceMutex::UserInstanceFolder();
  };
  EXPECT_EQ(folder_with(runtime.path().string(), state.path().string()), runtime.path().string());
  // Not private, or not absolute: the user's state folder instead, made private.
  ASSERT_EQ(::chmod(runtime.path().c_str(), 0777), 0);
  // The test does not create this folder: UserInstanceFolder has to make it, and the mode check
  // below proves that it did so with 0700.
  const std::string fallback = state.File("vantra");
  EXPECT_EQ(folder_with(runtime.path().string(), state.path().string()), fallback);
  EXPECT_EQ(folder_with("relative", state.path().string()), fallback);
  struct stat st {};
  ASSERT_EQ(::stat(fallback.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A state folder someone else made open is not used either.
  ASSERT_EQ(::chmod(fallback.c_str(), 0777), 0);
  // An existing open folder is not tightened but refused, and with no other candidate left the
  // answer is an empty path.
  EXPECT_EQ(folder_with("relative", state.path().string()), "");
  ::unsetenv("XDG_RUNTIME_DIR");
  ::unsetenv("XDG_STATE_HOME");
}

TEST(AppInstanceTest, RefusedPeersAreLoggedOnlyOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a second user";
  TestLogFolder();
  TempDir dir;
  // Others may pass through the folder to the socket but neither list nor write it; with write
  // permission for them, Acquire would refuse the folder.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  AppInstanceMutex::Outcome outcome{};
  auto first = AppInstanceMutex::Acquire(kName, 3034, &outcome, dir.path().string());
  ASSERT_NE(first, nullptr);
  Recorder recorder;
  first->SetWakeHandler(recorder.Handler());
  // Opened up by hand, so another user's connections reach the listener at all.
  const std::string socket_path = dir.File(std::string(kFileName) + ".sock");
  ASSERT_EQ(::chmod(socket_path.c_str(), 0666), 0);
  // Only what is logged after this point is counted below.
  const size_t logged = ReadTestLog().size();

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: once the process has given up root, it may no longer change its group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(1);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    int connected = 0;
    for (int i = 0; i < 200; ++i) {
      const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
      // The message is the one the holder accepts, so a record can be refused only for its sender.
      const uint32_t message = 3034;
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // The connection alone is counted. A send may fail if the other end has closed already,
        // and MSG_NOSIGNAL keeps that from killing the child with SIGPIPE.
        ++connected;
        (void)!::send(fd, &message, sizeof message, MSG_NOSIGNAL);
      }
      ::close(fd);
    }
    // _exit keeps the child from running the parent's exit handlers and the rest of the tests.
    // Code 1 means the user could not be changed, 2 that a connection failed.
    _exit(connected == 200 ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Our own wake-up comes after all of theirs, so once it arrives every one was handled.
  EXPECT_EQ(AppInstanceMutex::Acquire(kName, 3034, &outcome, dir.path().string()), nullptr);
  ASSERT_TRUE(recorder.WaitFor(1));
  {
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_EQ(recorder.messages, std::vector<uint32_t>{3034}) << "no record of another user is delivered";
  }
  const std::string log = ReadTestLog().substr(logged);
  size_t records = 0;
  // Counts each occurrence of the word by searching on from one character past the last find; 200
  // refused connections must leave exactly one.
  for (size_t at = log.find("refused"); at != std::string::npos; at = log.find("refused", at + 1)) ++records;
  EXPECT_EQ(records, 1u) << log;
}

TEST(AppInstanceTest, NamesThatDoNotFitFail) {
  TempDir dir;
  AppInstanceMutex::Outcome outcome{};
  EXPECT_EQ(AppInstanceMutex::Acquire("", 3034, &outcome, dir.path().string()), nullptr);
  EXPECT_EQ(outcome, AppInstanceMutex::Outcome::kFailed);
  // A socket path holds 108 bytes on Linux, so a name of 200 characters cannot fit whatever the
  // folder is.
  EXPECT_EQ(AppInstanceMutex::Acquire(std::string(200, 'x'), 3034, &outcome, dir.path().string()), nullptr);
  EXPECT_EQ(outcome, AppInstanceMutex::Outcome::kFailed);
}

}  // namespace
