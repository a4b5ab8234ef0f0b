// Events shared between threads and processes, named or unnamed, auto-reset or
// manual-reset, with waits on one event or on the first of several.
//
// A named event is a small file in the runtime folder (see runtime_folder.h) whose words are
// mapped into every process that holds it: a state word (set or clear) and a sequence word
// that every Set advances and that waiters sleep on (a futex). An unnamed event lives in
// anonymous shared memory and is shared with children made by fork().
//
// Lifetime: a named event exists while some handle (an Event object in any process) holds
// it. Create on a name nobody holds makes a fresh event with the given kind and state, even
// when a file of an earlier one is left; Create on a held name opens that event, ignoring
// the given kind and state, and already_existed() is true (unless its file no longer holds
// an event, the record's exact size and format: Create then makes a fresh one in its place,
// in that same file when it is ours, and Open fails kWrongFormat); Open on a name nobody
// holds fails with kNotFound. Whatever locks others take on an event's file,
// Create and Open wait for none of them.
//
// Semantics:
// - Set on an auto-reset event releases one waiter, which takes the event (it is clear
//   again), or, with nobody waiting, leaves the event set until one wait takes it. The
//   event does not count: two Sets before any waiter has taken the first release one.
// - Set on a manual-reset event releases every waiter and keeps the event set until Reset;
//   a waiter that was already waiting when a Set came is released even if Reset follows at
//   once.
// - WaitAny looks at the events in the order given and takes the first that is set, so the
//   lowest index wins when several are.
// - WaitAny sleeps in one futex_waitv call over all the sequence words. Where the kernel
//   lacks futex_waitv, it sleeps on the first event's word for at most 5 ms at a time and
//   looks at all events after each sleep: the first event wakes it at once, the others
//   within 5 ms.
//
// Thread safety: Set, Reset, Wait and WaitAny of one Event may run on any threads at the
// same time, in any processes. Moving or destroying an Event must not overlap any other
// call on it. After fork(), a child shares the parent's Event objects (and may use them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "ipc/result.h"
#include "ipc/runtime_folder.h"

namespace vantra::ipc {

enum class EventReset { kAuto = 1, kManual = 2 };

enum class WaitResult { kSignaled = 1, kTimeout, kFailed };

struct WaitAnyResult {
  WaitResult result = WaitResult::kFailed;
  size_t index = 0;  // the event taken, when result is kSignaled
};

// A timeout that never runs out; any negative timeout_ms (or one beyond a century) means the
// same, here and in every other call that takes one.
inline constexpr int64_t kInfinite = -1;

// Most events one WaitAny takes.
inline constexpr size_t kMaxWaitObjects = 64;

// How WaitAny sleeps. Tests may force the fallback of kernels without futex_waitv.
enum class WaitAnyMethod { kFutexWaitv = 1, kPolling };
WaitAnyMethod CurrentWaitAnyMethod();
void ForceWaitAnyMethodForTesting(WaitAnyMethod method);

class Event {
 public:
  static Result<Event> Create(std::string_view name, EventReset reset, bool initially_set,
                              const RuntimeFolder& folder = RuntimeFolder::Default());
  static Result<Event> Open(std::string_view name,
                            const RuntimeFolder& folder = RuntimeFolder::Default());
  static Result<Event> CreateUnnamed(EventReset reset, bool initially_set);

  Event(Event&& other) noexcept;
  Event& operator=(Event&& other) noexcept;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event();

  bool already_existed() const { return already_existed_; }
  EventReset reset_kind() const { return reset_; }

  void Set() const;
  void Reset() const;

  // For the maker of a named event: a file others made longer or shorter than the event's
  // record, or whose format words they overwrote, is put right in place (the state and the
  // waits go on), so that openers take it again; true when something was mended.
  // kInvalidArgument for an unnamed event. Any thread, also while others use the event.
  Result<bool> Mend() const;

  // kSignaled when the event was (or became) set within timeout_ms; 0 only looks.
  WaitResult Wait(int64_t timeout_ms) const;

  // Waits for the first of up to kMaxWaitObjects events; kFailed for an empty or too long
  // list or a null entry.
  static WaitAnyResult WaitAny(std::span<const Event* const> events, int64_t timeout_ms);
  static WaitAnyResult WaitAny(std::initializer_list<const Event*> events, int64_t timeout_ms) {
    return WaitAny(std::span<const Event* const>(events.begin(), events.size()), timeout_ms);
  }

  struct Record;  // the shared words, defined in the source

 private:
  Event(int fd, Record* record, EventReset reset, bool already_existed)
      : fd_(fd), record_(record), reset_(reset), already_existed_(already_existed) {}
  static Result<Event> Map(int fd, bool already_existed);
  void Close();

  int fd_ = -1;  // the named event's file, holding this handle's presence lock
  Record* record_ = nullptr;
  EventReset reset_ = EventReset::kAuto;
  bool already_existed_ = false;
};

}  // namespace vantra::ipc
