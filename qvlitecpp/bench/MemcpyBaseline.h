// The baseline a benchmark reports its time against: one memcpy of a frame, measured in the
// same run, so that the ratio holds on a faster or busier machine.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace bench {

// Seconds per memcpy of `bytes`, measured now.
inline double memcpySeconds(size_t bytes) {
    std::vector<uint8_t> a(bytes, 1), b(bytes);
    constexpr int kRounds = 50;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRounds;
}

// The "memcpy_ratio" counter: time per iteration / seconds_per_memcpy.
inline benchmark::Counter memcpyRatio(const benchmark::State& state, double seconds_per_memcpy) {
    return benchmark::Counter(static_cast<double>(state.iterations()) * seconds_per_memcpy,
                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace bench
