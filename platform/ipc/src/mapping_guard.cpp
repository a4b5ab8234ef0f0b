#include "mapping_guard.h"

#include <errno.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace vantra::ipc::detail {
namespace {

// One registered mapping. The handler reads a slot without a lock: writers make `seq` odd
// while they change the other fields (a sequence lock), and the handler ignores a slot whose
// `seq` is odd or moved while it read.
struct Slot {
  std::atomic<uint64_t> seq{0};
  std::atomic<uintptr_t> start{0};  // 0: free
  std::atomic<size_t> length{0};
  std::atomic<int> fd{-1};
  std::atomic<bool> writable{false};
  std::atomic<Mend> how{Mend::kGrowFile};
  std::atomic<uint32_t> unmended{0};  // faults in a row that found the file whole
  std::atomic<std::atomic<bool>*> mended{nullptr};
};

// Faults in a row on a file that is already long enough before the pages go private (a
// full tmpfs fails page allocation with SIGBUS too).
constexpr uint32_t kMaxUnmendedFaults = 64;

Slot g_slots[kMaxGuardedMappings];
std::mutex g_mutex;  // serialises Guard, Unguard and installing the handler
struct sigaction g_previous;
size_t g_page = 0;  // set before the first mapping is guarded

struct Found {
  uintptr_t start;
  size_t length;
  int fd;
  bool writable;
  Mend how;
  std::atomic<bool>* mended;
  Slot* slot;
};

bool Lookup(uintptr_t address, Found& out) {
  for (Slot& slot : g_slots) {
    const uint64_t before = slot.seq.load(std::memory_order_acquire);
    if ((before & 1) != 0) continue;
    // Acquire loads keep the second look at `seq` after the fields.
    const uintptr_t start = slot.start.load(std::memory_order_acquire);
    const size_t length = slot.length.load(std::memory_order_acquire);
    if (start == 0 || address < start || address - start >= length) continue;
    out = {start, length, slot.fd.load(std::memory_order_acquire), slot.writable.load(std::memory_order_acquire),
           slot.how.load(std::memory_order_acquire), slot.mended.load(std::memory_order_acquire), &slot};
    if (slot.seq.load(std::memory_order_acquire) == before) return true;
  }
  return false;
}

// Private zero pages in place of [from, end of the view): this holder no longer shares them.
bool MakePrivate(const Found& m, size_t from) {
  const size_t mapped = (m.length + g_page - 1) / g_page * g_page;
  void* at = reinterpret_cast<void*>(m.start + from);
  const int prot = m.writable ? PROT_READ | PROT_WRITE : PROT_READ;
  void* p = mmap(at, mapped - from, prot, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  m.slot->unmended.store(0, std::memory_order_relaxed);
  return p == at;
}

// Makes the faulting access at `address` work again; false when it cannot.
bool MendFault(const Found& m, uintptr_t address) {
  if (m.how == Mend::kPrivateView) return MakePrivate(m, 0);
  const size_t offset = (address - m.start) / g_page * g_page;  // the faulting page
  struct stat st;
  if (fstat(m.fd, &st) != 0) return false;
  auto file_length = static_cast<size_t>(st.st_size);
  if (file_length > offset) {
    // Someone already grew it back, or the file is whole and the page could not be had.
    if (m.slot->unmended.fetch_add(1, std::memory_order_relaxed) < kMaxUnmendedFaults) return true;
  } else if (m.writable && ftruncate(m.fd, static_cast<off_t>(m.length)) == 0) {
    m.slot->unmended.store(0, std::memory_order_relaxed);
    return true;
  }
  return MakePrivate(m, offset);
}

void PassOn(int signal, siginfo_t* info, void* context) {
  if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
    g_previous.sa_sigaction(signal, info, context);
    return;
  }
  if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(signal);
    return;
  }
  // What would have happened without us: the default action, at once.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);
}

void OnSigbus(int signal, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  Found found;
  if (info != nullptr && info->si_code == BUS_ADRERR &&
      Lookup(reinterpret_cast<uintptr_t>(info->si_addr), found) &&
      MendFault(found, reinterpret_cast<uintptr_t>(info->si_addr))) {
    if (found.mended != nullptr) found.mended->store(true, std::memory_order_release);
    errno = saved_errno;
    return;
  }
  errno = saved_errno;
  PassOn(signal, info, context);
}

// Installs the handler unless it is in place; a handler put in after ours (a crash reporter)
// becomes the one we pass other faults on to. Under g_mutex.
bool InstallLocked() {
  struct sigaction current {};
  if (sigaction(SIGBUS, nullptr, &current) != 0) return false;
  if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == &OnSigbus) return true;
  struct sigaction action {};
  action.sa_sigaction = &OnSigbus;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  sigemptyset(&action.sa_mask);
  g_previous = current;
  return sigaction(SIGBUS, &action, nullptr) == 0;
}

}  // namespace

bool GuardMapping(void* address, size_t length, int fd, bool writable, Mend how, std::atomic<bool>* mended) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_page == 0) g_page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  if (!InstallLocked()) return false;
  for (Slot& slot : g_slots) {
    if (slot.start.load(std::memory_order_relaxed) != 0) continue;
    slot.seq.fetch_add(1, std::memory_order_acq_rel);  // odd: being written
    slot.length.store(length, std::memory_order_relaxed);
    slot.fd.store(fd, std::memory_order_relaxed);
    slot.writable.store(writable, std::memory_order_relaxed);
    slot.how.store(how, std::memory_order_relaxed);
    slot.unmended.store(0, std::memory_order_relaxed);
    slot.mended.store(mended, std::memory_order_relaxed);
    slot.start.store(reinterpret_cast<uintptr_t>(address), std::memory_order_relaxed);
    slot.seq.fetch_add(1, std::memory_order_release);
    return true;
  }
  return false;
}

void ReguardMapping(void* address, int fd) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (Slot& slot : g_slots) {
    if (slot.start.load(std::memory_order_relaxed) != reinterpret_cast<uintptr_t>(address)) continue;
    slot.seq.fetch_add(1, std::memory_order_acq_rel);
    slot.fd.store(fd, std::memory_order_relaxed);
    slot.unmended.store(0, std::memory_order_relaxed);
    slot.seq.fetch_add(1, std::memory_order_release);
    return;
  }
}

void UnguardMapping(void* address) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (Slot& slot : g_slots) {
    if (slot.start.load(std::memory_order_relaxed) != reinterpret_cast<uintptr_t>(address)) continue;
    slot.seq.fetch_add(1, std::memory_order_acq_rel);
    slot.start.store(0, std::memory_order_relaxed);
    slot.fd.store(-1, std::memory_order_relaxed);
    slot.mended.store(nullptr, std::memory_order_relaxed);
    slot.seq.fetch_add(1, std::memory_order_release);
    return;
  }
}

}  // namespace vantra::ipc::detail
