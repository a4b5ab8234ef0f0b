/*
 * Checks a re-entrant lock and its scoped holder: re-entry by the owner, release while an
 * exception unwinds, and exclusion between two threads. Whether the lock is free is probed from a
 * fresh thread, because a recursive lock would let its owner in again and prove nothing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "common/critical_section.h"

namespace {

// True when another thread can take the lock right now.
bool FreeForOtherThreads(CMyCriticalSection& cs) {
  bool taken = false;
  // A successful probe gives the lock back itself, so asking leaves no trace; join() finishes
  // before taken is read.
  std::thread([&] {
    taken = cs.try_lock();
    if (taken) cs.Unlock();
  }).join();
  return taken;
}

TEST(CriticalSection, OwnerMayReenterAndMustUnlockAsOften) {
  CMyCriticalSection cs;
  cs.Lock();
  {
    CCriticalSectionAutoLock again(&cs);  // would deadlock on a non-recursive lock
    EXPECT_FALSE(FreeForOtherThreads(cs));
  }
  EXPECT_FALSE(FreeForOtherThreads(cs));
  cs.Unlock();
  EXPECT_TRUE(FreeForOtherThreads(cs));
}

TEST(CriticalSection, ScopedLockUnlocksWhenAnExceptionLeavesTheScope) {
  CMyCriticalSection cs;
  try {
    CCriticalSectionAutoLock hold(cs);
    EXPECT_FALSE(FreeForOtherThreads(cs));
    throw std::runtime_error("leave");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(FreeForOtherThreads(cs));
}

TEST(CriticalSection, ExcludesOtherThreads) {
  CMyCriticalSection cs;
  long counter = 0;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      CCriticalSectionAutoLock hold(&cs);
      // fetch_add returns the count before the addition, so anything but 0 means the other thread
      // is inside too.
      if (inside.fetch_add(1) != 0) overlapped = true;
      ++counter;
      inside.fetch_sub(1);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 40000);
  EXPECT_FALSE(overlapped);
}

}  // namespace
