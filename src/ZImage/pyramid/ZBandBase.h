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
