// Bounded histories of recent values used by the crop smoothing and movement detectors.
//
// Both keep their samples in a ring that is sized for their bound when they are made (up to
// kReservedSamples) and grows past that only once, so a history that is pushed every frame
// does not allocate after it is made.
//
// Thread safety: none; each history belongs to exactly one owner.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace af {

// Largest bound a history reserves room for up front.
inline constexpr size_t kReservedSamples = 4096;

// Fixed-order ring of values; grows its storage only when more is held than ever before.
template <class T>
class Ring {
public:
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T& operator[](size_t i) const { return slots_[(head_ + i) % slots_.size()]; }
    T& operator[](size_t i) { return slots_[(head_ + i) % slots_.size()]; }
    const T& front() const { return (*this)[0]; }

    void pushBack(const T& value) {
        if (size_ == slots_.size()) grow();
        (*this)[size_] = value;
        ++size_;
    }
    void popFront() {
        head_ = (head_ + 1) % slots_.size();
        --size_;
    }
    void clear() {
        head_ = 0;
        size_ = 0;
    }
    // Room for `n` values without growing.
    void reserve(size_t n) {
        if (n > slots_.size()) grow(n);
    }

private:
    void grow(size_t at_least = 0) {
        std::vector<T> bigger(std::max({size_t{4}, slots_.size() * 2, at_least}));
        for (size_t i = 0; i < size_; ++i) bigger[i] = (*this)[i];
        slots_.swap(bigger);
        head_ = 0;
    }

    std::vector<T> slots_;
    size_t head_ = 0;
    size_t size_ = 0;
};

using PointF = std::array<float, 2>;

// The last `limit` points (a negative limit keeps everything).
class PointHistory {
public:
    explicit PointHistory(int32_t limit) : limit_(limit) {
        if (limit >= 0) points_.reserve(std::min(static_cast<size_t>(limit) + 1, kReservedSamples));
    }

    void push(int x, int y) {
        points_.pushBack({static_cast<float>(x), static_cast<float>(y)});
        while (limit_ >= 0 && points_.size() > static_cast<size_t>(limit_)) points_.popFront();
    }
    // Overwrites every held point; the length stays.
    void fill(int x, int y) {
        for (size_t i = 0; i < points_.size(); ++i)
            points_[i] = {static_cast<float>(x), static_cast<float>(y)};
    }
    // Component means, summed and divided in float; (0, 0) when empty.
    PointF mean() const {
        if (points_.empty()) return {0.0f, 0.0f};
        float sx = 0.0f;
        float sy = 0.0f;
        for (size_t i = 0; i < points_.size(); ++i) {
            sx += points_[i][0];
            sy += points_[i][1];
        }
        const auto n = static_cast<float>(points_.size());
        return {sx / n, sy / n};
    }
    void clear() { points_.clear(); }
    size_t size() const { return points_.size(); }
    const PointF& at(size_t i) const { return points_[i]; }

private:
    Ring<PointF> points_;
    int32_t limit_;
};

// Time-stamped samples within a window (ms) and a largest count. T is float or PointF.
template <class T>
class TimedHistory {
public:
    TimedHistory(int64_t window_ms, uint64_t max_count) : window_ms_(window_ms), max_count_(max_count) {
        // A push holds one sample more than the bound until the front expires.
        samples_.reserve(static_cast<size_t>(std::min<uint64_t>(max_count, kReservedSamples - 1)) + 1);
    }

    // Appends a sample stamped now_ns, then expires from the front: a front sample stays
    // while window * 1e6 >= now - its stamp and no more than max_count are held.
    void push(const T& value, int64_t now_ns) {
        samples_.pushBack({value, now_ns});
        while (!samples_.empty()) {
            const bool fresh = window_ms_ * 1'000'000 >= now_ns - samples_.front().stamp_ns;
            if (fresh && samples_.size() <= max_count_) break;
            samples_.popFront();
        }
    }
    // Largest minus smallest value (per component for pairs); zero when empty.
    T range() const {
        T lo{};
        T hi{};
        for (size_t i = 0; i < samples_.size(); ++i) {
            const T& v = samples_[i].value;
            if (i == 0) {
                lo = hi = v;
                continue;
            }
            if constexpr (std::is_same_v<T, float>) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            } else {
                for (size_t k = 0; k < lo.size(); ++k) {
                    lo[k] = std::min(lo[k], v[k]);
                    hi[k] = std::max(hi[k], v[k]);
                }
            }
        }
        if constexpr (std::is_same_v<T, float>) {
            return hi - lo;
        } else {
            T out{};
            for (size_t k = 0; k < out.size(); ++k) out[k] = hi[k] - lo[k];
            return out;
        }
    }
    void clear() { samples_.clear(); }
    size_t size() const { return samples_.size(); }

private:
    struct Sample {
        T value;
        int64_t stamp_ns;
    };
    Ring<Sample> samples_;
    int64_t window_ms_;
    uint64_t max_count_;
};

}  // namespace af
