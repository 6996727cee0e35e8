#pragma once
// Two pixels through the tables of a ZLutReader at once, for code that has checked the
// processor has AVX2: each 128-bit half of a 256-bit vector is one pixel (lanes 0 to 2
// its channels, lane 3 kept as it is), and every lane takes the steps of
// ZLutReader::LookupRGB, so the results are the same bits.
#include "DAzido/ZWide.h"
#include "ZImage/ZLutReader.h"

#ifdef QUILLIS_WIDE

struct ZLutReaderWide
{
    [[gnu::target("avx2"), gnu::always_inline]] static inline __m256 Twice(const float* four)
    {
        return _mm256_broadcast_ps(reinterpret_cast<const __m128*>(four));
    }

    [[gnu::target("avx2"), gnu::always_inline]] static inline __m256 LookupTwo(const ZLutReader& r, __m256 v)
    {
        const __m256 lo = Twice(r.m_lo4), hi = Twice(r.m_hi4);
        const __m256 last = _mm256_set1_ps(float(r.m_n - 1));
        const __m256 scaled = _mm256_mul_ps(last, _mm256_sub_ps(v, lo));
        __m256 x;
        if (r.m_allReciprocal)
            x = _mm256_mul_ps(scaled, Twice(r.m_reciprocal4));
        else
        {
            const __m256 use = Twice(r.m_useReciprocal4);
            x = _mm256_or_ps(_mm256_and_ps(use, _mm256_mul_ps(scaled, Twice(r.m_reciprocal4))),
                             _mm256_andnot_ps(use, _mm256_div_ps(scaled, Twice(r.m_range4))));
        }
        x = _mm256_min_ps(_mm256_and_ps(_mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_GE_OS), x), last);
        __m256i i = _mm256_cvttps_epi32(x);
        const __m256i top = _mm256_set1_epi32(r.m_n - 2);
        i = _mm256_blendv_epi8(i, top, _mm256_cmpgt_epi32(i, top));
        const __m256 f = _mm256_sub_ps(x, _mm256_cvtepi32_ps(i));
        alignas(32) int32_t k[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(k), i);
        const float* const* t = r.m_table;
        const __m256 t0 =
            _mm256_setr_ps(t[0][k[0]], t[1][k[1]], t[2][k[2]], 0.0f, t[0][k[4]], t[1][k[5]], t[2][k[6]], 0.0f);
        const __m256 t1 = _mm256_setr_ps(t[0][k[0] + 1], t[1][k[1] + 1], t[2][k[2] + 1], 0.0f, t[0][k[4] + 1],
                                         t[1][k[5] + 1], t[2][k[6] + 1], 0.0f);
        const __m256 mixed = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(_mm256_set1_ps(1.0f), f), t0), _mm256_mul_ps(f, t1));
        __m256 out = _mm256_blendv_ps(mixed, Twice(r.m_last4), _mm256_cmp_ps(v, hi, _CMP_GE_OS));
        // Not above lo (also not a number) gives the first entry, before anything else.
        out = _mm256_blendv_ps(Twice(r.m_first4), out, _mm256_cmp_ps(v, lo, _CMP_GT_OS));
        return _mm256_blend_ps(out, v, 0x88);
    }
};
#endif
