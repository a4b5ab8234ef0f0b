// Internal: limits of the pipe server that tests shorten.
#pragma once

#include <cstdint>

namespace vantra::ipc::detail {

// A server's client that sends nothing for this long is disconnected.
inline constexpr int64_t kPipeIdleTimeoutMs = 5000;

// Replaces kPipeIdleTimeoutMs for servers of this process; negative restores it.
void SetPipeIdleTimeoutForTesting(int64_t timeout_ms);

}  // namespace vantra::ipc::detail
