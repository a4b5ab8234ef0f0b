/*
 * Mutual exclusion between processes through a lock on one byte of a shared file. The kernel's
 * lock alone decides who owns the mutex; the record in the file only tells the next owner how the
 * last one left. Lock takes the byte, reads the record, then marks it held; Unlock clears the mark
 * before it lets the byte go.
 */
#include "ipc/named_mutex.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <thread>
#include <utility>

#include "object_file.h"

namespace vantra::ipc {
namespace {

// The mutex file's content; "held" stays 1 when an owner died without unlocking.
struct MutexRecord {
  uint32_t magic;
  uint32_t version;
  // WriteHeld writes this field and the next with one pwrite, so they must stay adjacent and in
  // this order.
  uint32_t held;
  uint32_t owner_pid;
};
static_assert(sizeof(MutexRecord) == 16);

constexpr uint32_t kMagic = 0x58544D56;  // "VMTX"
constexpr uint32_t kVersion = 1;
constexpr int64_t kFirstPauseMs = 1;
constexpr int64_t kLongestPauseMs = 8;

int WriteRecord(int fd) {
  MutexRecord record = {kMagic, kVersion, 0, 0};
  if (ftruncate(fd, 0) != 0) return errno;
  ssize_t n = pwrite(fd, &record, sizeof(record), 0);
  if (n < 0) return errno;
  return n == static_cast<ssize_t>(sizeof(record)) ? 0 : EIO;
}

bool ValidRecord(int fd) {
  struct stat st;
  MutexRecord record;
  return fstat(fd, &st) == 0 && st.st_size == static_cast<off_t>(sizeof(record)) &&
         pread(fd, &record, sizeof(record), 0) == static_cast<ssize_t>(sizeof(record)) &&
         record.magic == kMagic && record.version == kVersion;
}

// The lock belongs to the open file description, so two handles opened separately exclude each
// other even within one process, and the kernel drops it when the owner dies.
bool SetOwnerLock(int fd, short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = detail::kOwnerByte;
  lock.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

void WriteHeld(int fd, uint32_t held) {
  uint32_t words[2] = {held, held != 0 ? static_cast<uint32_t>(getpid()) : 0u};
  (void)!pwrite(fd, words, sizeof(words), offsetof(MutexRecord, held));
}

}  // namespace

Result<NamedMutex> NamedMutex::Create(std::string_view name, const RuntimeFolder& folder) {
  Result<detail::ObjectFile> file =
      detail::OpenObjectFile(folder, name, ObjectKind::kMutex, detail::OpenMode::kCreate, true,
                             WriteRecord, ValidRecord);
  if (!file) return file.failure();
  return NamedMutex(file->fd, file->already_existed);
}

NamedMutex::NamedMutex(NamedMutex&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      already_existed_(other.already_existed_),
      owned_(std::exchange(other.owned_, false)) {}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    already_existed_ = other.already_existed_;
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

NamedMutex::~NamedMutex() { Close(); }

void NamedMutex::Close() {
  if (owned_) Unlock();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

LockResult NamedMutex::Lock(int64_t timeout_ms) {
  // Not recursive: the kernel would grant a second request on the same descriptor at once, so
  // owned_ has to refuse it.
  if (fd_ < 0 || owned_) return LockResult::kFailed;
  detail::Deadline deadline(timeout_ms);
  int64_t pause_ms = kFirstPauseMs;
  while (!SetOwnerLock(fd_, F_WRLCK)) {
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return LockResult::kFailed;
    // Checked after a try, so a timeout of 0 tries exactly once; a negative one waits without end.
    if (deadline.passed()) return LockResult::kTimeout;
    // An infinite deadline reports -1 remaining, which min would turn into a loop without sleep.
    // Pauses run 1, 2, 4, 8, 8 ms.
    int64_t sleep_ms = deadline.infinite() ? pause_ms : std::min(pause_ms, deadline.remaining_ms());
    std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
    pause_ms = std::min(pause_ms * 2, kLongestPauseMs);
  }
  owned_ = true;
  MutexRecord record = {};
  // Read before WriteHeld overwrites it. The caller owns the mutex on kAbandoned too and must
  // unlock it.
  bool abandoned = pread(fd_, &record, sizeof(record), 0) == static_cast<ssize_t>(sizeof(record)) &&
                   record.held != 0;
  WriteHeld(fd_, 1);
  return abandoned ? LockResult::kAbandoned : LockResult::kAcquired;
}

bool NamedMutex::Unlock() {
  if (!owned_) return false;
  // Cleared while the byte is still locked; later, it could wipe the next owner's mark.
  WriteHeld(fd_, 0);
  SetOwnerLock(fd_, F_UNLCK);
  owned_ = false;
  return true;
}

}  // namespace vantra::ipc
