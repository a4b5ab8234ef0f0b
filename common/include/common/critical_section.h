// A lock for threads of one process, and its scoped holder.
//
// CMyCriticalSection is recursive: the thread that holds it may lock it again and must
// unlock it as often. It is not usable across processes. It also meets BasicLockable
// (lock/unlock/try_lock), so std::lock_guard and std::unique_lock work with it.
// CCriticalSectionAutoLock locks on construction and unlocks on destruction, also when the
// scope is left by an exception.
#pragma once

#include <mutex>

class CMyCriticalSection {
 public:
  CMyCriticalSection() = default;
  CMyCriticalSection(const CMyCriticalSection&) = delete;
  CMyCriticalSection& operator=(const CMyCriticalSection&) = delete;
  virtual ~CMyCriticalSection() = default;

  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }

  void lock() { Lock(); }
  void unlock() { Unlock(); }
  bool try_lock() { return mutex_.try_lock(); }

 private:
  std::recursive_mutex mutex_;
};

class CCriticalSectionAutoLock {
 public:
  explicit CCriticalSectionAutoLock(CMyCriticalSection* lock) : lock_(lock) { lock_->Lock(); }
  explicit CCriticalSectionAutoLock(CMyCriticalSection& lock) : CCriticalSectionAutoLock(&lock) {}
  CCriticalSectionAutoLock(const CCriticalSectionAutoLock&) = delete;
  CCriticalSectionAutoLock& operator=(const CCriticalSectionAutoLock&) = delete;
  virtual ~CCriticalSectionAutoLock() { lock_->Unlock(); }

 private:
  CMyCriticalSection* lock_;
};
