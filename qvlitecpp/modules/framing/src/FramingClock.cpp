/*
 * Time comes from the calling thread's clock if set, else from the process-wide one, whose release
 * store and acquire load let other threads see a fully built clock, else from steady_clock.
 */
#include "FramingClock.h"

#include <chrono>

namespace af {
namespace {
std::atomic<const MonotonicClock*> g_clock{nullptr};
thread_local const MonotonicClock* t_clock = nullptr;
}

int64_t nowNs() {
    if (t_clock != nullptr) return t_clock->nowNs();
    if (const MonotonicClock* clock = g_clock.load(std::memory_order_acquire)) return clock->nowNs();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void setClock(const MonotonicClock* clock) { g_clock.store(clock, std::memory_order_release); }

void setThreadClock(const MonotonicClock* clock) { t_clock = clock; }

}  // namespace af
