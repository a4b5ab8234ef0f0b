// A named mutex shared between processes, also serving as a single-instance lock.
//
// The mutex is a file in the runtime folder. Like events (see event.h) it exists while some
// NamedMutex object in any process holds it, so already_existed() tells a second instance
// of a program from the first even after an earlier instance crashed. Ownership is an
// open-file-description lock on that file: the kernel drops it when the owner's process
// dies, and the next Lock reports kAbandoned (it then owns the mutex, as with kAcquired).
//
// Lock waits by trying again with short pauses (1 ms growing to 8 ms) until timeout_ms has
// passed. The mutex is not recursive: each object owns it at most once, and two objects in
// one process exclude each other like two processes do.
//
// Thread safety: one object is used by one thread at a time; different objects (of the
// same name or not) may be used on any threads at once. After fork(), the child shares the
// parent's objects and their ownership; it should make its own.
#pragma once

#include <cstdint>
#include <string_view>

#include "ipc/result.h"
#include "ipc/runtime_folder.h"

namespace vantra::ipc {

enum class LockResult {
  kAcquired = 1,
  kAbandoned,  // acquired; the previous owner died without unlocking
  kTimeout,
  kFailed,     // a system call failed, or this object owns the mutex already
};

class NamedMutex {
 public:
  // Creates the mutex, not owned, or opens the one some handle holds (already_existed()).
  static Result<NamedMutex> Create(std::string_view name,
                                   const RuntimeFolder& folder = RuntimeFolder::Default());

  NamedMutex(NamedMutex&& other) noexcept;
  NamedMutex& operator=(NamedMutex&& other) noexcept;
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;
  ~NamedMutex();  // unlocks when owned

  bool already_existed() const { return already_existed_; }
  bool owned() const { return owned_; }

  LockResult Lock(int64_t timeout_ms);  // negative: no limit
  bool Unlock();                        // false when this object does not own the mutex

 private:
  NamedMutex(int fd, bool already_existed) : fd_(fd), already_existed_(already_existed) {}
  void Close();

  int fd_ = -1;
  bool already_existed_ = false;
  bool owned_ = false;
};

}  // namespace vantra::ipc
