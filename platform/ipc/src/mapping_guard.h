// Internal: keeps the process alive when somebody shrinks the file behind a shared mapping.
//
// Any process that may write a named object's file (a member of the runtime folder's group)
// can truncate it, and touching a mapped page beyond the file's end raises SIGBUS. Every
// mapping of an object file is registered here; a SIGBUS handler (installed with the first
// registration, chaining to the handler it replaces) mends a fault inside a registered
// mapping and lets the access run again:
// - a holder whose descriptor may write grows the file back to its size (the lost part reads
//   as zeros), so the memory stays shared;
// - a read-only holder, or one that cannot grow the file, gets private zero pages in place
//   of the missing ones.
// A fault anywhere else goes to the previous handler (or ends the process as it would have).
//
// Thread safety: Guard and Unguard may run on any threads at once; the handler takes no
// lock. At most kMaxGuardedMappings mappings are guarded at a time.
#pragma once

#include <cstddef>

namespace vantra::ipc::detail {

inline constexpr size_t kMaxGuardedMappings = 4096;

// Registers the mapping [address, address + length) of file_length bytes of fd (which stays
// open while the mapping is registered). False when the table is full or the handler could
// not be installed.
bool GuardMapping(void* address, size_t length, int fd, bool writable);
// Forgets the mapping at address; call before unmapping it.
void UnguardMapping(void* address);

}  // namespace vantra::ipc::detail
