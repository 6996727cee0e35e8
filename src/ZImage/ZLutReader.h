#pragma once
#include "ZImage/ZLut.h"

#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// The tables of a ZLut read with their bounds taken once, for loops that map many values
// while the tables stay as they are (the ZLut must outlive it and not change). The same
// results as ZLut::Lookup, bit for bit: a range that is a power of two is multiplied by
// its exact reciprocal instead of divided by; any other range is still divided by.
class ZLutReader
{
public:
    ZLutReader() = default;
    explicit ZLutReader(const ZLut& lut);

    inline float Lookup(int c, float v) const
    {
        const float* t = m_table[c];
        if (!(v > m_lo[c]))
            return t[0];
        if (v >= m_hi[c])
            return t[m_n - 1];
        const float scaled = float(m_n - 1) * (v - m_lo[c]);
        float x = m_reciprocal[c] != 0.0f ? scaled * m_reciprocal[c] : scaled / m_range[c];
        if (!(x >= 0.0f))
            x = 0.0f;
        else if (x > float(m_n - 1))
            x = float(m_n - 1);
        int i = int(x);
        if (i > m_n - 2)
            i = m_n - 2;
        const float f = x - float(i);
        return (1.0f - f) * t[i] + f * t[i + 1];
    }
    inline void LookupRGB(float& r, float& g, float& b) const
    {
        r = Lookup(0, r);
        g = Lookup(1, g);
        b = Lookup(2, b);
    }

#ifdef __SSE2__
    // Lanes 0, 1 and 2 of v through the tables of channels 0, 1 and 2 at once, lane 3
    // as it is: the same steps as Lookup in each lane, so the same results bit for bit.
    inline __m128 LookupRGB(__m128 v) const
    {
        const __m128 lo = _mm_load_ps(m_lo4), hi = _mm_load_ps(m_hi4);
        const __m128 last = _mm_set1_ps(float(m_n - 1));
        const __m128 scaled = _mm_mul_ps(last, _mm_sub_ps(v, lo));
        __m128 x;
        if (m_allReciprocal)
            x = _mm_mul_ps(scaled, _mm_load_ps(m_reciprocal4));
        else
        {
            const __m128 useReciprocal = _mm_load_ps(m_useReciprocal4);
            x = _mm_or_ps(_mm_and_ps(useReciprocal, _mm_mul_ps(scaled, _mm_load_ps(m_reciprocal4))),
                          _mm_andnot_ps(useReciprocal, _mm_div_ps(scaled, _mm_load_ps(m_range4))));
        }
        // Not a number and below 0 give 0, above n - 1 gives n - 1.
        x = _mm_min_ps(_mm_and_ps(_mm_cmpge_ps(x, _mm_setzero_ps()), x), last);
        __m128i i = _mm_cvttps_epi32(x);
        const __m128i top = _mm_set1_epi32(m_n - 2);
        const __m128i over = _mm_cmpgt_epi32(i, top);
        i = _mm_or_si128(_mm_and_si128(over, top), _mm_andnot_si128(over, i));
        const __m128 f = _mm_sub_ps(x, _mm_cvtepi32_ps(i));
        alignas(16) int32_t index[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(index), i);
        const __m128 t0 = _mm_setr_ps(m_table[0][index[0]], m_table[1][index[1]], m_table[2][index[2]], 0.0f);
        const __m128 t1 =
            _mm_setr_ps(m_table[0][index[0] + 1], m_table[1][index[1] + 1], m_table[2][index[2] + 1], 0.0f);
        const __m128 mixed = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_set1_ps(1.0f), f), t0), _mm_mul_ps(f, t1));
        const __m128 above = _mm_cmpge_ps(v, hi);
        __m128 r = _mm_or_ps(_mm_and_ps(above, _mm_load_ps(m_last4)), _mm_andnot_ps(above, mixed));
        // Not above lo (also not a number) gives the first entry, before anything else.
        const __m128 inside = _mm_cmpgt_ps(v, lo);
        r = _mm_or_ps(_mm_and_ps(inside, r), _mm_andnot_ps(inside, _mm_load_ps(m_first4)));
        const __m128 keep = _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, -1));
        return _mm_or_ps(_mm_and_ps(keep, v), _mm_andnot_ps(keep, r));
    }
#endif

private:
    friend struct ZLutReaderWide;
    int m_n = 2;
    float m_lo[3] = {0.0f, 0.0f, 0.0f};
    float m_hi[3] = {0.0f, 0.0f, 0.0f};
    float m_range[3] = {1.0f, 1.0f, 1.0f};
    // 1 / range when that is exact and a division by range gives the same; else 0.
    float m_reciprocal[3] = {0.0f, 0.0f, 0.0f};
    const float* m_table[3] = {nullptr, nullptr, nullptr};
    // The same per channel, as vector lanes (lane 3 unused).
    alignas(16) float m_lo4[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    alignas(16) float m_hi4[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    alignas(16) float m_range4[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    alignas(16) float m_reciprocal4[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // All bits set in the lanes that multiply by the reciprocal.
    alignas(16) float m_useReciprocal4[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    alignas(16) float m_first4[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    alignas(16) float m_last4[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    bool m_allReciprocal = false;
};
