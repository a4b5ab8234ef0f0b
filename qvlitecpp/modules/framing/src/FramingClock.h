// Monotonic time of the framing code.
//
// Every place in the framing module that reads time goes through af::nowNs(), so a test can
// install a FakeClock and drive minutes of framing in milliseconds. Times are signed 64-bit
// nanoseconds; durations given in seconds are used as truncated whole milliseconds.
//
// Thread safety: setClock and nowNs may be called from any thread; the installed clock must
// outlive its installation. A thread clock serves only the thread that installed it.
// FakeClock is safe to advance from one thread while others read it.
#pragma once

#include <atomic>
#include <cstdint>

namespace af {

class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    virtual int64_t nowNs() const = 0;
};

// Current time of the installed clock (steady_clock when none is installed).
int64_t nowNs();

// Installs a clock for the whole process; nullptr restores steady_clock.
void setClock(const MonotonicClock* clock);

// Installs a clock for the calling thread only, ahead of the process's; nullptr removes it.
// Framing driven on one thread at the pace of recorded input, several inputs at once, reads
// each input's own time.
void setThreadClock(const MonotonicClock* clock);

// A clock that moves only when told to.
class FakeClock final : public MonotonicClock {
public:
    explicit FakeClock(int64_t start_ns = 1'000'000'000) : now_ns_(start_ns) {}
    int64_t nowNs() const override { return now_ns_.load(std::memory_order_relaxed); }
    void advanceMs(int64_t ms) { now_ns_.fetch_add(ms * 1'000'000, std::memory_order_relaxed); }
    void advanceNs(int64_t ns) { now_ns_.fetch_add(ns, std::memory_order_relaxed); }

private:
    std::atomic<int64_t> now_ns_;
};

// Installs a clock for the lifetime of the guard.
class ScopedClock {
public:
    explicit ScopedClock(const MonotonicClock& clock) { setClock(&clock); }
    ~ScopedClock() { setClock(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

// Installs a clock for the calling thread for the lifetime of the guard.
class ScopedThreadClock {
public:
    explicit ScopedThreadClock(const MonotonicClock& clock) { setThreadClock(&clock); }
    ~ScopedThreadClock() { setThreadClock(nullptr); }
    ScopedThreadClock(const ScopedThreadClock&) = delete;
    ScopedThreadClock& operator=(const ScopedThreadClock&) = delete;
};

}  // namespace af
