/*
 * Checks the named mutex in its two uses, as a sign that another instance is running and as a lock
 * between handles. Each handle comes from NamedMutex::Create, in the test itself, a thread or a
 * forked child, and already_existed tells whether someone held the name before. Children that kill
 * themselves show what is left when no destructor runs.
 */
#include "ipc/named_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ipc/event.h"
#include "ipc_test_support.h"

namespace vantra::ipc {
namespace {

constexpr const char* kInstance = "Global\\{E31D50F2-5C0F-4FA3-BE72-860B38666145}";

class NamedMutexTest : public IpcTest {
 protected:
  NamedMutex Make(const char* name = kInstance) {
    Result<NamedMutex> mutex = NamedMutex::Create(name, folder_);
    EXPECT_TRUE(mutex.ok()) << ErrorText(mutex.error());
    return std::move(mutex).value();
  }
};

TEST_F(NamedMutexTest, SecondInstanceSeesTheFirstUntilItEnds) {
  std::optional<NamedMutex> first = Make();
  EXPECT_FALSE(first->already_existed());
  EXPECT_FALSE(first->owned());  // created not owned
  // The child's exit code is 1 for a name already held, 0 for a new one and 50 when Create failed.
  Child second([&] {
    Result<NamedMutex> mine = NamedMutex::Create(kInstance, RuntimeFolder::At(folder_.path()));
    return mine ? (mine->already_existed() ? 1 : 0) : 50;
  });
  EXPECT_EQ(second.Wait(kBoundMs), 1);
  first.reset();
  Child third([&] {
    Result<NamedMutex> mine = NamedMutex::Create(kInstance, RuntimeFolder::At(folder_.path()));
    return mine ? (mine->already_existed() ? 1 : 0) : 50;
  });
  EXPECT_EQ(third.Wait(kBoundMs), 0);
}

TEST_F(NamedMutexTest, AnInstanceThatCrashedDoesNotCount) {
  Child crashed([&] {
    Result<NamedMutex> mine = NamedMutex::Create(kInstance, RuntimeFolder::At(folder_.path()));
    if (!mine) return 50;
    // SIGKILL lets no destructor run, so the hold has to end with the process itself.
    raise(SIGKILL);
    return 0;
  });
  EXPECT_EQ(crashed.Wait(kBoundMs), 128 + SIGKILL);
  EXPECT_FALSE(Make().already_existed());
}

TEST_F(NamedMutexTest, LockExcludesOtherHandlesAndTimesOut) {
  NamedMutex a = Make("Global\\M");
  NamedMutex b = Make("Global\\M");
  EXPECT_TRUE(b.already_existed());
  EXPECT_EQ(a.Lock(0), LockResult::kAcquired);
  EXPECT_TRUE(a.owned());
  EXPECT_EQ(a.Lock(0), LockResult::kFailed);  // not recursive
  EXPECT_EQ(b.Lock(0), LockResult::kTimeout);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(b.Lock(30), LockResult::kTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  // A handle that does not own the mutex cannot release it; a still owns it afterwards, as its own
  // Unlock shows.
  EXPECT_FALSE(b.Unlock());
  EXPECT_TRUE(a.Unlock());
  EXPECT_EQ(b.Lock(0), LockResult::kAcquired);
}

TEST_F(NamedMutexTest, AWaitingLockGetsTheMutexWhenItIsReleased) {
  NamedMutex a = Make("Global\\M");
  ASSERT_EQ(a.Lock(0), LockResult::kAcquired);
  std::atomic<int> started{0};
  LockResult got = LockResult::kFailed;
  std::thread waiter([&] {
    // A handle of its own is needed, since a second Lock on the owning handle fails at once
    // instead of waiting.
    NamedMutex b = Make("Global\\M");
    ++started;
    got = b.Lock(kBoundMs);
  });
  ASSERT_TRUE(WaitUntil([&] { return started == 1; }, kBoundMs));
  a.Unlock();
  waiter.join();
  EXPECT_EQ(got, LockResult::kAcquired);
}

TEST_F(NamedMutexTest, AnOwnerThatDiesLeavesItAbandoned) {
  NamedMutex mine = Make("Global\\M");
  Result<Event> locked = Event::CreateUnnamed(EventReset::kAuto, false);
  ASSERT_TRUE(locked.ok());
  Child owner([&] {
    Result<NamedMutex> theirs = NamedMutex::Create("Global\\M", RuntimeFolder::At(folder_.path()));
    if (!theirs || theirs->Lock(0) != LockResult::kAcquired) return 50;
    locked->Set();
    raise(SIGKILL);
    return 0;
  });
  ASSERT_EQ(locked->Wait(kBoundMs), WaitResult::kSignaled);
  EXPECT_EQ(owner.Wait(kBoundMs), 128 + SIGKILL);
  // kAbandoned still gives the lock to the caller, which is why the Unlock that follows succeeds.
  EXPECT_EQ(mine.Lock(kBoundMs), LockResult::kAbandoned);
  EXPECT_TRUE(mine.Unlock());
  EXPECT_EQ(mine.Lock(0), LockResult::kAcquired);  // an orderly unlock leaves nothing behind
}

}  // namespace
}  // namespace vantra::ipc
