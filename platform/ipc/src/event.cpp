#include "ipc/event.h"

#include <errno.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstring>
#include <utility>

#include "mapping_guard.h"
#include "object_file.h"

#ifndef SYS_futex_waitv
#define SYS_futex_waitv 449
#endif

namespace vantra::ipc {

// The shared words of one event, at offset 0 of its file (or anonymous memory).
struct Event::Record {
  uint32_t magic;
  uint32_t version;
  uint32_t reset;     // EventReset
  uint32_t reserved;
  uint32_t state;     // 1 set, 0 clear
  uint32_t seq;       // futex word: advanced by every Set
};
static_assert(sizeof(Event::Record) == 24);
static_assert(offsetof(Event::Record, state) == 16 && offsetof(Event::Record, seq) == 20);
static_assert(offsetof(Event::Record, magic) == 0 && offsetof(Event::Record, reserved) == 12);

namespace {

using detail::Deadline;
using Record = Event::Record;

constexpr uint32_t kMagic = 0x54564556;  // "VEVT"
constexpr uint32_t kVersion = 1;
constexpr int64_t kPollSliceNs = 5'000'000;

std::atomic_ref<uint32_t> State(Record* r) { return std::atomic_ref<uint32_t>(r->state); }
std::atomic_ref<uint32_t> Seq(Record* r) { return std::atomic_ref<uint32_t>(r->seq); }

struct timespec ToTimespec(int64_t ns) {
  return {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

void FutexWake(uint32_t* word, int count) {
  syscall(SYS_futex, word, FUTEX_WAKE, count, nullptr, nullptr, 0);
}

// Sleeps while *word == expected, until end_ns on CLOCK_MONOTONIC (negative: no end).
// Returns 0 or errno; EAGAIN, EINTR and ETIMEDOUT are normal wake-ups.
int FutexWaitUntil(uint32_t* word, uint32_t expected, int64_t end_ns) {
  struct timespec ts = ToTimespec(end_ns);
  long rc = syscall(SYS_futex, word, FUTEX_WAIT_BITSET, expected, end_ns < 0 ? nullptr : &ts,
                    nullptr, FUTEX_BITSET_MATCH_ANY);
  return rc == 0 ? 0 : errno;
}

bool NormalWake(int err) { return err == 0 || err == EAGAIN || err == EINTR || err == ETIMEDOUT; }

// 0 unknown, else a WaitAnyMethod.
std::atomic<int> g_method{0};

WaitAnyMethod ProbeMethod() {
  int known = g_method.load(std::memory_order_acquire);
  if (known != 0) return static_cast<WaitAnyMethod>(known);
  // An empty vector is refused with EINVAL by kernels that have the call.
  long rc = syscall(SYS_futex_waitv, nullptr, 0, 0, nullptr, CLOCK_MONOTONIC);
  WaitAnyMethod method =
      (rc != 0 && (errno == ENOSYS || errno == EPERM)) ? WaitAnyMethod::kPolling
                                                       : WaitAnyMethod::kFutexWaitv;
  g_method.store(static_cast<int>(method), std::memory_order_release);
  return method;
}

// One sleep of a wait: until a sequence word moves away from the value seen, the deadline
// passes, or (polling) a slice ends. False on a failure that waiting again cannot mend.
bool Sleep(Record* const* records, const uint32_t* seen, size_t n, const Deadline& deadline) {
  if (n > 1 && ProbeMethod() == WaitAnyMethod::kFutexWaitv) {
    struct futex_waitv waiters[kMaxWaitObjects] = {};
    for (size_t i = 0; i < n; ++i) {
      waiters[i].val = seen[i];
      waiters[i].uaddr = reinterpret_cast<uintptr_t>(&records[i]->seq);
      waiters[i].flags = FUTEX_32;  // shared between processes: not FUTEX_PRIVATE_FLAG
    }
    struct timespec ts = ToTimespec(deadline.end_ns());
    long rc = syscall(SYS_futex_waitv, waiters, static_cast<unsigned>(n), 0,
                      deadline.infinite() ? nullptr : &ts, CLOCK_MONOTONIC);
    if (rc >= 0 || NormalWake(errno)) return true;
    if (errno != ENOSYS && errno != EPERM) return false;
    g_method.store(static_cast<int>(WaitAnyMethod::kPolling), std::memory_order_release);
    return true;
  }
  int64_t end_ns = deadline.end_ns();
  if (n > 1) {
    int64_t slice_end = detail::MonotonicNowNs() + kPollSliceNs;
    end_ns = end_ns < 0 ? slice_end : std::min(end_ns, slice_end);
  }
  return NormalWake(FutexWaitUntil(&records[0]->seq, seen[0], end_ns));
}

int WriteRecord(int fd, EventReset reset, bool initially_set) {
  Record record = {kMagic, kVersion, static_cast<uint32_t>(reset), 0, initially_set ? 1u : 0u, 0};
  if (ftruncate(fd, 0) != 0) return errno;
  ssize_t n = pwrite(fd, &record, sizeof(record), 0);
  if (n < 0) return errno;
  return n == static_cast<ssize_t>(sizeof(record)) ? 0 : EIO;
}

bool ValidRecord(int fd) {
  struct stat st;
  Record record;
  if (fstat(fd, &st) != 0 || st.st_size != static_cast<off_t>(sizeof(Record))) return false;
  if (pread(fd, &record, sizeof(record), 0) != static_cast<ssize_t>(sizeof(record))) return false;
  return record.magic == kMagic && record.version == kVersion &&
         (record.reset == static_cast<uint32_t>(EventReset::kAuto) ||
          record.reset == static_cast<uint32_t>(EventReset::kManual));
}

bool ValidReset(EventReset reset) {
  return reset == EventReset::kAuto || reset == EventReset::kManual;
}

}  // namespace

WaitAnyMethod CurrentWaitAnyMethod() { return ProbeMethod(); }

void ForceWaitAnyMethodForTesting(WaitAnyMethod method) {
  g_method.store(static_cast<int>(method), std::memory_order_release);
}

Result<Event> Event::Map(int fd, bool already_existed) {
  detail::FdGuard guard(fd);
  void* p = mmap(nullptr, sizeof(Record), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return Failure{Error::kSystem, errno};
  // Others may shrink the file; a fault on the record is mended instead of ending the process.
  if (!detail::GuardMapping(p, sizeof(Record), fd, true, detail::Mend::kGrowFile)) {
    munmap(p, sizeof(Record));
    return Failure{Error::kSystem, ENOMEM};
  }
  auto* record = static_cast<Record*>(p);
  const auto reset = static_cast<EventReset>(record->reset);
  // Validated when opened, but the file may have changed since.
  if (reset != EventReset::kAuto && reset != EventReset::kManual) {
    detail::UnguardMapping(p);
    munmap(p, sizeof(Record));
    return Error::kWrongFormat;
  }
  return Event(guard.release(), record, reset, already_existed);
}

Result<Event> Event::Create(std::string_view name, EventReset reset, bool initially_set,
                            const RuntimeFolder& folder) {
  if (!ValidReset(reset)) return Error::kInvalidArgument;
  Result<detail::ObjectFile> file = detail::OpenObjectFile(
      folder, name, ObjectKind::kEvent, detail::OpenMode::kCreate, true,
      [&](int fd) { return WriteRecord(fd, reset, initially_set); }, ValidRecord);
  if (!file) return file.failure();
  return Map(file->fd, file->already_existed);
}

Result<Event> Event::Open(std::string_view name, const RuntimeFolder& folder) {
  Result<detail::ObjectFile> file = detail::OpenObjectFile(
      folder, name, ObjectKind::kEvent, detail::OpenMode::kOpenExisting, true,
      [](int) { return EINVAL; }, ValidRecord);
  if (!file) return file.failure();
  return Map(file->fd, file->already_existed);
}

Result<Event> Event::CreateUnnamed(EventReset reset, bool initially_set) {
  if (!ValidReset(reset)) return Error::kInvalidArgument;
  void* p = mmap(nullptr, sizeof(Record), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return Failure{Error::kSystem, errno};
  auto* record = static_cast<Record*>(p);
  *record = {kMagic, kVersion, static_cast<uint32_t>(reset), 0, initially_set ? 1u : 0u, 0};
  return Event(-1, record, reset, false);
}

Event::Event(Event&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      record_(std::exchange(other.record_, nullptr)),
      reset_(other.reset_),
      already_existed_(other.already_existed_) {}

Event& Event::operator=(Event&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    record_ = std::exchange(other.record_, nullptr);
    reset_ = other.reset_;
    already_existed_ = other.already_existed_;
  }
  return *this;
}

Event::~Event() { Close(); }

void Event::Close() {
  if (record_ != nullptr) {
    if (fd_ >= 0) detail::UnguardMapping(record_);
    munmap(record_, sizeof(Record));
  }
  if (fd_ >= 0) close(fd_);
  record_ = nullptr;
  fd_ = -1;
}

void Event::Set() const {
  if (record_ == nullptr) return;
  // The state before the sequence word: a waiter that sees the new sequence sees the state.
  State(record_).store(1);
  Seq(record_).fetch_add(1);
  FutexWake(&record_->seq, reset_ == EventReset::kAuto ? 1 : INT_MAX);
}

void Event::Reset() const {
  if (record_ != nullptr) State(record_).store(0);
}

Result<bool> Event::Mend() const {
  if (fd_ < 0) return Error::kInvalidArgument;
  struct stat st;
  if (fstat(fd_, &st) != 0) return Failure{Error::kSystem, errno};
  bool mended = false;
  if (st.st_size != static_cast<off_t>(sizeof(Record))) {
    // Cut back what others wrote past the record, or grown back (the lost words read zero).
    if (ftruncate(fd_, sizeof(Record)) != 0) return Failure{Error::kSystem, errno};
    mended = true;
  }
  // The format words only: the state and sequence words stay, so nobody's wait is disturbed.
  const uint32_t format[4] = {kMagic, kVersion, static_cast<uint32_t>(reset_), 0};
  uint32_t found[4] = {};
  if (pread(fd_, found, sizeof(found), 0) != static_cast<ssize_t>(sizeof(found)) ||
      std::memcmp(found, format, sizeof(format)) != 0) {
    if (pwrite(fd_, format, sizeof(format), 0) != static_cast<ssize_t>(sizeof(format))) {
      return Failure{Error::kSystem, errno != 0 ? errno : EIO};
    }
    mended = true;
  }
  return mended;
}

WaitResult Event::Wait(int64_t timeout_ms) const {
  const Event* self = this;
  return WaitAny(std::span<const Event* const>(&self, 1), timeout_ms).result;
}

WaitAnyResult Event::WaitAny(std::span<const Event* const> events, int64_t timeout_ms) {
  const size_t n = events.size();
  if (n == 0 || n > kMaxWaitObjects) return {};
  Record* records[kMaxWaitObjects];
  bool manual[kMaxWaitObjects];
  uint32_t start[kMaxWaitObjects];
  uint32_t seen[kMaxWaitObjects];
  for (size_t i = 0; i < n; ++i) {
    if (events[i] == nullptr || events[i]->record_ == nullptr) return {};
    records[i] = events[i]->record_;
    manual[i] = events[i]->reset_ == EventReset::kManual;
    start[i] = Seq(records[i]).load();
  }
  Deadline deadline(timeout_ms);
  for (;;) {
    for (size_t i = 0; i < n; ++i) seen[i] = Seq(records[i]).load();
    for (size_t i = 0; i < n; ++i) {
      if (manual[i]) {
        // A Set since this wait began releases it even when a Reset followed.
        if (State(records[i]).load() == 1 || seen[i] != start[i]) {
          return {WaitResult::kSignaled, i};
        }
        continue;
      }
      uint32_t expected = 1;
      if (State(records[i]).load() == 1 && State(records[i]).compare_exchange_strong(expected, 0)) {
        // The wake-up that brought us here may have been meant for another set event that
        // we did not take; hand it on to that event's next waiter.
        for (size_t j = 0; j < n; ++j) {
          if (j != i && !manual[j] && State(records[j]).load() == 1) FutexWake(&records[j]->seq, 1);
        }
        return {WaitResult::kSignaled, i};
      }
    }
    if (deadline.passed()) return {WaitResult::kTimeout, 0};
    if (!Sleep(records, seen, n, deadline)) return {};
  }
}

}  // namespace vantra::ipc
