// Internal: keeps the process alive when somebody shrinks the file behind a shared mapping.
//
// Any process that may write a named object's file (a member of the runtime folder's group)
// can truncate it, and touching a mapped page beyond the file's end raises SIGBUS. Every
// mapping of an object file is registered here; a SIGBUS handler mends a fault inside a
// registered mapping, raises the mapping's `mended` flag so its owner can tell, and lets the
// access run again. How it mends is chosen per mapping:
// - kGrowFile (small records such as events, whose holders must keep sharing them): a holder
//   whose descriptor may write grows the file back (the lost part reads as zeros);
// - kPrivateView (shared sections, whose owners notice and renew or reopen them): the whole
//   view becomes private zero pages, and the file stays short for everyone else to see.
// A kGrowFile holder that cannot grow the file gets private zero pages from the faulting page
// on. A fault anywhere else goes to the previous handler (or ends the process as it would
// have).
//
// The handler's contract: one for the whole process, installed once with the first
// registration (again only if someone replaced it since); it chains every fault it does not
// mend to the handler it replaced, or to the default action; it is async-signal-safe (atomic
// loads and stores, fstat, ftruncate, mmap; no lock, no allocation) and keeps errno.
//
// Thread safety: Guard, Reguard and Unguard may run on any threads at once; the handler takes no
// lock. At most kMaxGuardedMappings mappings are guarded at a time.
#pragma once

#include <atomic>
#include <cstddef>

namespace vantra::ipc::detail {

inline constexpr size_t kMaxGuardedMappings = 4096;

enum class Mend { kGrowFile = 1, kPrivateView };

// Registers the mapping [address, address + length) of fd (which stays open while the
// mapping is registered); writable: the view (and for kGrowFile the descriptor) may be
// written. The handler sets *mended (may be null; it outlives the registration) after each
// fault it mends. False when the table is full or the handler could not be installed.
bool GuardMapping(void* address, size_t length, int fd, bool writable, Mend how,
                  std::atomic<bool>* mended = nullptr);
// The mapping at address now shows fd (another file mapped over the same range).
void ReguardMapping(void* address, int fd);
// Forgets the mapping at address; call before unmapping it.
void UnguardMapping(void* address);

}  // namespace vantra::ipc::detail
