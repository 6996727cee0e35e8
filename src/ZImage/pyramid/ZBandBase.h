#pragma once
// A band image taken from, or added back to, the base image it was measured against,
// row by row: the band stores of ZBandStore.h with the base pixel as the value (its
// colour, or nothing with full alpha where the base is empty).
//
// For 8-bit and 16-bit pixels every quantity is a whole number, so the stores reduce to
// integer arithmetic with a clamp; the rows below do that (four 8-bit pixels at a time
// with SSE2) and give the same components as the per-pixel stores.

#include <algorithm>
#include <cstdint>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "DAzido/ZSystemInfo.h"
#include "DAzido/ZWide.h"
#include "ZImage/pyramid/ZBandStore.h"

namespace ZBand
{
// The value the band stores take from a base pixel.
template <typename T>
inline void BaseValue(const T* b, float* v)
{
    const bool covered = std::is_floating_point_v<T> ? Covered(float(b[3])) : b[3] != 0;
    for (int c = 0; c < 3; ++c)
        v[c] = covered ? float(b[c]) : 0.0f;
    v[3] = covered ? float(b[3]) : 1.0f;
}

#ifdef QUILLIS_WIDE
// BaseRow's 8-bit pixels eight at a time where the processor has AVX2, with the integer
// operations of its four-pixel loop lane by lane. Returns the pixels done.
template <int Mode>
[[gnu::target("avx2")]] inline int BaseRowEight(uint8_t* __restrict d, const uint8_t* __restrict b, int n)
{
    const __m256i alpha = _mm256_set1_epi32(int32_t(0xFF000000u));
    const __m256i nil = _mm256_setzero_si256();
    const __m256i level = _mm256_set1_epi16(int16_t(Zero8));
    const __m256i emptyPixel = _mm256_set1_epi32(Mode == StoreSubtract ? 0x007F7F7F : 0);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 4 * i));
        __m256i bv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 4 * i));
        const __m256i dEmpty = _mm256_cmpeq_epi32(_mm256_and_si256(dv, alpha), nil);
        bv = _mm256_andnot_si256(_mm256_cmpeq_epi32(_mm256_and_si256(bv, alpha), nil), bv);
        __m256i lo, hi;
        if constexpr (Mode == StoreSubtract) {
            lo = _mm256_sub_epi16(_mm256_add_epi16(_mm256_unpacklo_epi8(dv, nil), level), _mm256_unpacklo_epi8(bv, nil));
            hi = _mm256_sub_epi16(_mm256_add_epi16(_mm256_unpackhi_epi8(dv, nil), level), _mm256_unpackhi_epi8(bv, nil));
        } else {
            lo = _mm256_add_epi16(_mm256_sub_epi16(_mm256_unpacklo_epi8(dv, nil), level), _mm256_unpacklo_epi8(bv, nil));
            hi = _mm256_add_epi16(_mm256_sub_epi16(_mm256_unpackhi_epi8(dv, nil), level), _mm256_unpackhi_epi8(bv, nil));
        }
        const __m256i colour =
            _mm256_or_si256(_mm256_andnot_si256(alpha, _mm256_packus_epi16(lo, hi)), _mm256_and_si256(alpha, dv));
        const __m256i r = _mm256_or_si256(_mm256_and_si256(dEmpty, emptyPixel), _mm256_andnot_si256(dEmpty, colour));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * i), r);
    }
    return i;
}
#endif

// n pixels of d through the store Mode (StoreAdd or StoreSubtract) with the base pixels b.
template <typename T, int Mode>
inline void BaseRow(T* __restrict d, const T* __restrict b, int n)
{
    static_assert(Mode == StoreAdd || Mode == StoreSubtract);
    int i = 0;
    if constexpr (std::is_floating_point_v<T>) {
        for (; i < n; ++i) {
            float v[4];
            BaseValue(b + 4 * i, v);
            BandStore<T, Mode>::Store(d + 4 * i, v);
        }
        return;
    } else {
        constexpr int zero = std::is_same_v<T, uint8_t> ? Zero8 : Zero16;
        constexpr int top = std::is_same_v<T, uint8_t> ? 255 : 65535;
        // An uncovered destination: the band's zero level (subtract) or nothing (add).
        constexpr T empty = Mode == StoreSubtract ? T(zero) : T(0);
#ifdef QUILLIS_WIDE
        if constexpr (std::is_same_v<T, uint8_t>)
            if (ZSystemInfo::HasAvx2())
                i = BaseRowEight<Mode>(d, b, n);
#endif
#if defined(__SSE2__)
        if constexpr (std::is_same_v<T, uint8_t>) {
            const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
            const __m128i nil = _mm_setzero_si128();
            const __m128i level = _mm_set1_epi16(int16_t(zero));
            const __m128i emptyPixel = _mm_set1_epi32(Mode == StoreSubtract ? 0x007F7F7F : 0);
            for (; i + 4 <= n; i += 4) {
                const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 4 * i));
                __m128i bv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 4 * i));
                const __m128i dEmpty = _mm_cmpeq_epi32(_mm_and_si128(dv, alpha), nil);
                bv = _mm_andnot_si128(_mm_cmpeq_epi32(_mm_and_si128(bv, alpha), nil), bv);
                // Differences of 8-bit values with the zero level fit 16 bits; the pack
                // clamps to 0..255.
                __m128i lo, hi;
                if constexpr (Mode == StoreSubtract) {
                    lo = _mm_sub_epi16(_mm_add_epi16(_mm_unpacklo_epi8(dv, nil), level), _mm_unpacklo_epi8(bv, nil));
                    hi = _mm_sub_epi16(_mm_add_epi16(_mm_unpackhi_epi8(dv, nil), level), _mm_unpackhi_epi8(bv, nil));
                } else {
                    lo = _mm_add_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(dv, nil), level), _mm_unpacklo_epi8(bv, nil));
                    hi = _mm_add_epi16(_mm_sub_epi16(_mm_unpackhi_epi8(dv, nil), level), _mm_unpackhi_epi8(bv, nil));
                }
                const __m128i colour =
                    _mm_or_si128(_mm_andnot_si128(alpha, _mm_packus_epi16(lo, hi)), _mm_and_si128(alpha, dv));
                const __m128i r = _mm_or_si128(_mm_and_si128(dEmpty, emptyPixel), _mm_andnot_si128(dEmpty, colour));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), r);
            }
        }
#endif
        for (; i < n; ++i) {
            T* p = d + 4 * i;
            const T* q = b + 4 * i;
            if (p[3] == 0) {
                p[0] = p[1] = p[2] = empty;
                continue;
            }
            const bool covered = q[3] != 0;
            for (int c = 0; c < 3; ++c) {
                const int base = covered ? int(q[c]) : 0;
                const int v = Mode == StoreSubtract ? int(p[c]) + zero - base : int(p[c]) - zero + base;
                p[c] = T(std::clamp(v, 0, top));
            }
        }
    }
}

#ifdef QUILLIS_WIDE
// The vector body of SubtractFitting for 8-bit pixels, eight at a time where the
// processor has AVX2, with the same operations on each lane. Returns the pixels done, and
// clears fits at the first eight that do not fit (those are left unwritten).
[[gnu::target("avx2")]] inline int SubtractFittingEight(uint8_t* __restrict d, const uint8_t* __restrict b, int n,
                                                        bool& fits)
{
    const __m256i alpha = _mm256_set1_epi32(int32_t(0xFF000000u));
    const __m256i nil = _mm256_setzero_si256();
    const __m256i level = _mm256_set1_epi16(int16_t(Zero8));
    const __m256i emptyPixel = _mm256_set1_epi32(0x007F7F7F);
    const __m256i highColour = _mm256_set_epi16(0, -256, -256, -256, 0, -256, -256, -256, 0, -256, -256, -256, 0,
                                                -256, -256, -256);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 4 * i));
        __m256i bv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 4 * i));
        const __m256i dEmpty = _mm256_cmpeq_epi32(_mm256_and_si256(dv, alpha), nil);
        bv = _mm256_andnot_si256(_mm256_cmpeq_epi32(_mm256_and_si256(bv, alpha), nil), bv);
        const __m256i lo =
            _mm256_sub_epi16(_mm256_add_epi16(_mm256_unpacklo_epi8(dv, nil), level), _mm256_unpacklo_epi8(bv, nil));
        const __m256i hi =
            _mm256_sub_epi16(_mm256_add_epi16(_mm256_unpackhi_epi8(dv, nil), level), _mm256_unpackhi_epi8(bv, nil));
        const __m256i out =
            _mm256_or_si256(_mm256_andnot_si256(_mm256_unpacklo_epi32(dEmpty, dEmpty), _mm256_and_si256(lo, highColour)),
                            _mm256_andnot_si256(_mm256_unpackhi_epi32(dEmpty, dEmpty), _mm256_and_si256(hi, highColour)));
        if (!_mm256_testz_si256(out, out)) {
            fits = false;
            return i;
        }
        const __m256i colour =
            _mm256_or_si256(_mm256_andnot_si256(alpha, _mm256_packus_epi16(lo, hi)), _mm256_and_si256(alpha, dv));
        const __m256i r = _mm256_or_si256(_mm256_and_si256(dEmpty, emptyPixel), _mm256_andnot_si256(dEmpty, colour));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * i), r);
    }
    return i;
}
#endif

// BaseRow's subtract of n pixels, when the difference of every covered pixel fits a band
// unclamped. Otherwise false, and d holds its pixels as they were (covered ones exactly;
// the colour of uncovered ones is left undefined, as a band's subtract replaces it).
template <typename T>
inline bool SubtractFitting(T* __restrict d, const T* __restrict b, int n)
{
    static_assert(!std::is_floating_point_v<T>);
    constexpr int zero = std::is_same_v<T, uint8_t> ? Zero8 : Zero16;
    constexpr int top = std::is_same_v<T, uint8_t> ? 255 : 65535;
    int i = 0;
    const auto undo = [&] {
        BaseRow<T, StoreAdd>(d, b, i);
        return false;
    };
#ifdef QUILLIS_WIDE
    if constexpr (std::is_same_v<T, uint8_t>)
        if (ZSystemInfo::HasAvx2()) {
            bool fits = true;
            i = SubtractFittingEight(d, b, n, fits);
            if (!fits)
                return undo();
        }
#endif
#if defined(__SSE2__)
    if constexpr (std::is_same_v<T, uint8_t>) {
        const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
        const __m128i nil = _mm_setzero_si128();
        const __m128i level = _mm_set1_epi16(int16_t(zero));
        const __m128i emptyPixel = _mm_set1_epi32(0x007F7F7F);
        // The high byte of a colour difference (as 16 bits, alpha lanes out) is 0 where it fits.
        const __m128i highColour = _mm_set_epi16(0, -256, -256, -256, 0, -256, -256, -256);
        for (; i + 4 <= n; i += 4) {
            const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 4 * i));
            __m128i bv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 4 * i));
            const __m128i dEmpty = _mm_cmpeq_epi32(_mm_and_si128(dv, alpha), nil);
            bv = _mm_andnot_si128(_mm_cmpeq_epi32(_mm_and_si128(bv, alpha), nil), bv);
            const __m128i lo = _mm_sub_epi16(_mm_add_epi16(_mm_unpacklo_epi8(dv, nil), level), _mm_unpacklo_epi8(bv, nil));
            const __m128i hi = _mm_sub_epi16(_mm_add_epi16(_mm_unpackhi_epi8(dv, nil), level), _mm_unpackhi_epi8(bv, nil));
            const __m128i out = _mm_or_si128(_mm_andnot_si128(_mm_unpacklo_epi32(dEmpty, dEmpty), _mm_and_si128(lo, highColour)),
                                             _mm_andnot_si128(_mm_unpackhi_epi32(dEmpty, dEmpty), _mm_and_si128(hi, highColour)));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(out, nil)) != 0xFFFF)
                return undo();
            const __m128i colour =
                _mm_or_si128(_mm_andnot_si128(alpha, _mm_packus_epi16(lo, hi)), _mm_and_si128(alpha, dv));
            const __m128i r = _mm_or_si128(_mm_and_si128(dEmpty, emptyPixel), _mm_andnot_si128(dEmpty, colour));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), r);
        }
    }
#endif
    for (; i < n; ++i) {
        T* p = d + 4 * i;
        const T* q = b + 4 * i;
        if (p[3] == 0) {
            p[0] = p[1] = p[2] = T(zero);
            continue;
        }
        const bool covered = q[3] != 0;
        int v[3];
        for (int c = 0; c < 3; ++c) {
            v[c] = int(p[c]) + zero - (covered ? int(q[c]) : 0);
            if (v[c] < 0 || v[c] > top)
                return undo();
        }
        for (int c = 0; c < 3; ++c)
            p[c] = T(v[c]);
    }
    return true;
}

// The extremes of n pixels of p that are covered (alpha not 0), component by component,
// into lo and hi, which start at the top and at 0 (alpha is gathered too, and not used).
template <typename T>
inline void GatherRange(const T* __restrict p, T* __restrict lo, T* __restrict hi, int n)
{
    static_assert(!std::is_floating_point_v<T>);
    int i = 0;
#if defined(__SSE2__)
    if constexpr (std::is_same_v<T, uint8_t>) {
        const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
        const __m128i nil = _mm_setzero_si128();
        for (; i + 4 <= n; i += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * i));
            const __m128i empty = _mm_cmpeq_epi32(_mm_and_si128(v, alpha), nil);
            __m128i* l = reinterpret_cast<__m128i*>(lo + 4 * i);
            __m128i* h = reinterpret_cast<__m128i*>(hi + 4 * i);
            _mm_storeu_si128(l, _mm_min_epu8(_mm_loadu_si128(l), _mm_or_si128(v, empty)));
            _mm_storeu_si128(h, _mm_max_epu8(_mm_loadu_si128(h), _mm_andnot_si128(empty, v)));
        }
    }
#endif
    for (; i < n; ++i) {
        const T* q = p + 4 * i;
        if (q[3] == 0)
            continue;
        for (int c = 0; c < 4; ++c) {
            lo[4 * i + c] = std::min(lo[4 * i + c], q[c]);
            hi[4 * i + c] = std::max(hi[4 * i + c], q[c]);
        }
    }
}

// n base pixels moved, each colour component as little as it takes, to where every
// value between lo and hi (from GatherRange) keeps its difference from the base within
// a band's range around its zero level: at least hi - (top - zero), at most lo + zero.
// Such a place always exists; pixels nothing was gathered for, and alpha, stay.
template <typename T>
inline void FitBase(T* __restrict b, const T* __restrict lo, const T* __restrict hi, int n)
{
    static_assert(!std::is_floating_point_v<T>);
    constexpr int zero = std::is_same_v<T, uint8_t> ? Zero8 : Zero16;
    constexpr int top = std::is_same_v<T, uint8_t> ? 255 : 65535;
    int i = 0;
#if defined(__SSE2__)
    if constexpr (std::is_same_v<T, uint8_t>) {
        const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
        const __m128i below = _mm_set1_epi8(int8_t(top - zero));
        const __m128i above = _mm_set1_epi8(int8_t(zero));
        for (; i + 4 <= n; i += 4) {
            __m128i* d = reinterpret_cast<__m128i*>(b + 4 * i);
            const __m128i v = _mm_loadu_si128(d);
            const __m128i least = _mm_subs_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hi + 4 * i)), below);
            const __m128i most = _mm_adds_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo + 4 * i)), above);
            const __m128i fitted = _mm_min_epu8(_mm_max_epu8(v, least), most);
            _mm_storeu_si128(d, _mm_or_si128(_mm_andnot_si128(alpha, fitted), _mm_and_si128(alpha, v)));
        }
    }
#endif
    for (; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
            const int least = std::max(0, int(hi[4 * i + c]) - (top - zero));
            const int most = std::min(top, int(lo[4 * i + c]) + zero);
            b[4 * i + c] = T(std::min(std::max(int(b[4 * i + c]), least), most));
        }
}
} // namespace ZBand
