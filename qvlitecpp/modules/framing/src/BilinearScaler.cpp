#include "BilinearScaler.h"

#include <opencv2/core/fast_math.hpp>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define NVC_SCALER_X86 1
#endif

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace nvc {
namespace {

constexpr int kWeightBits = 11;
constexpr int kOne = 1 << kWeightBits;
// Horizontal sums drop 4 bits so that a row fits int16 (at most 255 << 7).
constexpr int kRowShift = 4;
constexpr int kRowBits = kWeightBits - kRowShift;   // fractional bits of a scaled row
constexpr int kBlendBits = kRowBits + kWeightBits;  // fractional bits after the vertical pass
constexpr int kGroup = 8;                           // output elements per shuffle
constexpr int kWindow = 16;                         // source bytes one shuffle can reach

struct Weights {
    int index;
    int16_t w0;
    int16_t w1;
};

// Source position of output pixel `d` like cv::INTER_LINEAR, with its pair of weights;
// positions past either end take the edge pixel alone.
inline Weights weightsFor(int d, double scale, int source_size) {
    float f = static_cast<float>((d + 0.5) * scale - 0.5);
    int index = cvFloor(f);
    f -= static_cast<float>(index);
    if (index < 0) return {0, kOne, 0};
    if (index >= source_size - 1) return {source_size - 1, kOne, 0};
    // Both weights lie in [0, 2048]: no saturation needed.
    return {index, static_cast<int16_t>(cvRound((1.f - f) * kOne)), static_cast<int16_t>(cvRound(f * kOne))};
}

// Per output element: the pair it reads and its weights; per group of 8 elements: the
// 16-byte window holding all their pairs and the shuffle that picks them, when one exists.
void buildTaps(ScaleScratch& s, int source_width, int width, int cn, int second) {
    const int n = width * cn;
    s.offsets.resize(static_cast<size_t>(n));
    s.weights.resize(2 * static_cast<size_t>(n));
    const double scale = 1.0 / (static_cast<double>(width) / source_width);
    for (int d = 0; d < width; ++d) {
        Weights w = weightsFor(d, scale, source_width);
        // The last pixel is read as the second of the pair before it, so that a pair never
        // reaches past the row.
        if (w.index == source_width - 1 && source_width > 1) w = {source_width - 2, 0, kOne};
        for (int c = 0; c < cn; ++c) {
            const size_t e = static_cast<size_t>(d * cn + c);
            s.offsets[e] = w.index * cn + c;
            s.weights[2 * e] = w.w0;
            s.weights[2 * e + 1] = w.w1;
        }
    }
    const int groups = n / kGroup;
    const int row_bytes = source_width * cn;
    s.bases.resize(static_cast<size_t>(groups));
    s.shuffles.resize(static_cast<size_t>(groups) * kWindow);
    for (int g = 0; g < groups; ++g) {
        const int32_t* off = s.offsets.data() + g * kGroup;
        const int base = *std::min_element(off, off + kGroup);
        const int last = *std::max_element(off, off + kGroup) + second;
        const bool fits = last - base < kWindow && base + kWindow <= row_bytes;
        s.bases[static_cast<size_t>(g)] = fits ? base : -1;
        uint8_t* mask = s.shuffles.data() + static_cast<size_t>(g) * kWindow;
        for (int e = 0; e < kGroup && fits; ++e) {
            mask[2 * e] = static_cast<uint8_t>(off[e] - base);
            mask[2 * e + 1] = static_cast<uint8_t>(off[e] + second - base);
        }
    }
}

inline int16_t scaledElement(const uint8_t* src, int second, int32_t offset, const int16_t* w) {
    const uint8_t* p = src + offset;
    return static_cast<int16_t>((p[0] * w[0] + p[second] * w[1] + (1 << (kRowShift - 1))) >> kRowShift);
}

void scaleRowScalar(const uint8_t* src, int second, const ScaleScratch& s, int from, int n, int16_t* out) {
    const int32_t* offsets = s.offsets.data();
    const int16_t* weights = s.weights.data();
    for (int i = from; i < n; ++i) out[i] = scaledElement(src, second, offsets[i], weights + 2 * i);
}

#ifdef NVC_SCALER_X86
// Eight output elements at a time: one load, a shuffle into (first, second) byte pairs and
// a multiply-add of the pairs with their weights.
__attribute__((target("ssse3"))) void scaleRowSsse3(const uint8_t* src, int second, const ScaleScratch& s, int n,
                                                     int16_t* out) {
    const int groups = n / kGroup;
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi32(1 << (kRowShift - 1));
    // Local copies: the stores below may alias the tables as far as the compiler knows.
    const int16_t* weights = s.weights.data();
    const int32_t* offsets = s.offsets.data();
    const int32_t* bases = s.bases.data();
    const uint8_t* shuffles = s.shuffles.data();
    for (int g = 0; g < groups; ++g) {
        const int base = bases[g];
        const int first = g * kGroup;
        if (base < 0) {
            for (int i = first; i < first + kGroup; ++i) out[i] = scaledElement(src, second, offsets[i], weights + 2 * i);
            continue;
        }
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + base));
        const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(shuffles + g * kWindow));
        const __m128i pairs = _mm_shuffle_epi8(bytes, mask);
        const __m128i* w = reinterpret_cast<const __m128i*>(weights + 2 * first);
        __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(pairs, zero), _mm_loadu_si128(w));
        __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(pairs, zero), _mm_loadu_si128(w + 1));
        lo = _mm_srai_epi32(_mm_add_epi32(lo, half), kRowShift);
        hi = _mm_srai_epi32(_mm_add_epi32(hi, half), kRowShift);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + first), _mm_packs_epi32(lo, hi));
    }
    scaleRowScalar(src, second, s, groups * kGroup, n, out);
}

bool haveSsse3() {
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return have;
}
#endif

void scaleRow(const uint8_t* src, int second, const ScaleScratch& s, int n, int16_t* out) {
#ifdef NVC_SCALER_X86
    if (haveSsse3()) {
        scaleRowSsse3(src, second, s, n, out);
        return;
    }
#endif
    scaleRowScalar(src, second, s, 0, n, out);
}

void copyRow(const uint8_t* src, int n, int16_t* out) {
    for (int i = 0; i < n; ++i) out[i] = static_cast<int16_t>(src[i] << kRowBits);
}

void finishRow(const int16_t* r, int n, uint8_t* out) {
    constexpr int kHalf = 1 << (kRowBits - 1);
    for (int i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((r[i] + kHalf) >> kRowBits);
}

void blendRowsScalar(const int16_t* r0, const int16_t* r1, int16_t b0, int16_t b1, int from, int n, uint8_t* out) {
    constexpr int kHalf = 1 << (kBlendBits - 1);
    for (int i = from; i < n; ++i) out[i] = static_cast<uint8_t>((r0[i] * b0 + r1[i] * b1 + kHalf) >> kBlendBits);
}

#ifdef NVC_SCALER_X86
// Sixteen bits throughout: r0 + (r1 - r0) * b1 / 2048 with a rounding multiply-high, then
// the row's fraction rounded off. Needs b1 < 2048.
__attribute__((target("ssse3"))) inline __m128i blend8(const int16_t* r0, const int16_t* r1, __m128i weight) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1));
    const __m128i mixed = _mm_add_epi16(a, _mm_mulhrs_epi16(_mm_sub_epi16(b, a), weight));
    return _mm_srai_epi16(_mm_add_epi16(mixed, _mm_set1_epi16(1 << (kRowBits - 1))), kRowBits);
}

__attribute__((target("ssse3"))) void blendRowsSsse3(const int16_t* r0, const int16_t* r1, int16_t b1, int n,
                                                      uint8_t* out) {
    const int weight = b1 << (15 - kWeightBits);
    const __m128i weights = _mm_set1_epi16(static_cast<int16_t>(weight));
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i bytes = _mm_packus_epi16(blend8(r0 + i, r1 + i, weights), blend8(r0 + i + 8, r1 + i + 8, weights));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
    }
    for (; i < n; ++i) {
        const int mixed = r0[i] + (((r1[i] - r0[i]) * weight + (1 << 14)) >> 15);
        out[i] = static_cast<uint8_t>((mixed + (1 << (kRowBits - 1))) >> kRowBits);
    }
}
#endif

void blendRows(const int16_t* r0, const int16_t* r1, int16_t b0, int16_t b1, int n, uint8_t* out) {
#ifdef NVC_SCALER_X86
    if (haveSsse3() && b1 < kOne) {
        blendRowsSsse3(r0, r1, b1, n, out);
        return;
    }
#endif
    blendRowsScalar(r0, r1, b0, b1, 0, n, out);
}

// Horizontally scaled source rows, two kept so that output rows sharing a source row
// scale it once.
class RowSource {
public:
    RowSource(const cv::Mat& src, int n, int second, ScaleScratch& scratch)
        : src_(src), scratch_(scratch), n_(n), second_(second), same_width_(src.cols * src.channels() == n) {
        scratch.rows.resize(2 * static_cast<size_t>(n_));
        slot_[0] = scratch.rows.data();
        slot_[1] = slot_[0] + n_;
    }

    // The slots holding rows a and b (b < 0: only a is needed).
    void fetch(int a, int b, const int16_t*& ra, const int16_t*& rb) {
        int ia = find(a);
        int ib = b < 0 ? -1 : find(b);
        if (b < 0) {
            if (ia < 0) load(ia = held_[0] < held_[1] ? 0 : 1, a);
        } else if (ia < 0 && ib < 0) {
            load(ia = 0, a);
            load(ib = 1, b);
        } else if (ia < 0) {
            load(ia = 1 - ib, a);
        } else if (ib < 0) {
            load(ib = 1 - ia, b);
        }
        ra = slot_[ia];
        rb = ib < 0 ? nullptr : slot_[ib];
    }

private:
    int find(int row) const { return held_[0] == row ? 0 : held_[1] == row ? 1 : -1; }

    void load(int slot, int row) {
        held_[slot] = row;
        if (same_width_) {
            copyRow(src_.ptr(row), n_, slot_[slot]);
        } else {
            scaleRow(src_.ptr(row), second_, scratch_, n_, slot_[slot]);
        }
    }

    const cv::Mat& src_;
    const ScaleScratch& scratch_;
    int n_;
    int second_;
    bool same_width_;
    int16_t* slot_[2];
    int held_[2] = {-1, -1};
};

}  // namespace

void scaleBilinear(const cv::Mat& src, cv::Mat& dst, ScaleScratch& scratch) {
    const int cn = src.channels();
    if (src.empty() || src.depth() != CV_8U || cn < 1 || cn > 3 || dst.type() != src.type() || src.dims > 2 ||
        dst.dims > 2)
        throw std::invalid_argument("scaleBilinear needs 8-bit images of 1, 2 or 3 channels");
    if (dst.empty()) return;
    const int n = dst.cols * cn;
    if (src.size() == dst.size()) {
        for (int y = 0; y < dst.rows; ++y) std::memmove(dst.ptr(y), src.ptr(y), static_cast<size_t>(n));
        return;
    }
    const int second = src.cols > 1 ? cn : 0;
    if (src.cols != dst.cols) buildTaps(scratch, src.cols, dst.cols, cn, second);
    RowSource rows(src, n, second, scratch);
    const double scale = 1.0 / (static_cast<double>(dst.rows) / src.rows);
    for (int y = 0; y < dst.rows; ++y) {
        const Weights w = weightsFor(y, scale, src.rows);
        const int16_t* r0;
        const int16_t* r1;
        if (w.w1 == 0) {
            rows.fetch(w.index, -1, r0, r1);
            finishRow(r0, n, dst.ptr(y));
        } else {
            rows.fetch(w.index, w.index + 1, r0, r1);
            blendRows(r0, r1, w.w0, w.w1, n, dst.ptr(y));
        }
    }
}

}  // namespace nvc
