#include "kernel/compositing/ZICRenderLinear.h"

#include "DAzido/ZException.h"
#include "DAzido/ZSystemInfo.h"
#include "DAzido/ZWide.h"
#include "ZImage/cache/ZImageCached.h"

#include <cstdint>
#include <cstring>
#include <algorithm>
#include <limits>
#include <memory>
#include <vector>
#include <type_traits>

#ifdef __SSE2__
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace ZICRenderLinearDetail
{
// A quotient stored at the output's depth: integers rounded half up (the quotient
// widened to double), floats as they are.
template <class T>
inline T Store(float q)
{
    if constexpr (std::is_same_v<T, float>)
        return q;
    else
    {
        const double v = double(q) + 0.5;
        constexpr double top = double(std::numeric_limits<T>::max());
        return v >= top ? T(top) : v > 0.0 ? T(v) : T(0);
    }
}

// The sums of one output row, one array per quantity (red, green and blue times
// weight, weight, and the mask terms of the samples that are not transparent).
struct Sums
{
    float* r;
    float* g;
    float* b;
    float* w;
    float* m;
};

// Adds n pixels of a piece row, from piece column i0, to the sums of output column c0 on.
template <class T, bool Masked>
inline void Accumulate(const T* __restrict px, const uint8_t* __restrict mask, const Sums& s, int i0, int c0, int n)
{
    px += 4 * i0;
    if constexpr (Masked)
        mask += i0;
    float* __restrict sr = s.r + c0;
    float* __restrict sg = s.g + c0;
    float* __restrict sb = s.b + c0;
    float* __restrict sw = s.w + c0;
    float* __restrict sm = s.m + c0;
    for (int i = 0; i < n; ++i)
    {
        const float a = static_cast<float>(px[4 * i + 3]);
        float w = a;
        if (a > 0.0f)
        {
            if constexpr (Masked)
            {
                const double term = double(mask[i]) + 1e-10;
                sm[i] = static_cast<float>(term + double(sm[i]));
                w = static_cast<float>(term * double(a));
            }
            else
                sm[i] += 1.0f;
        }
        sr[i] += static_cast<float>(px[4 * i]) * w;
        sg[i] += static_cast<float>(px[4 * i + 1]) * w;
        sb[i] += static_cast<float>(px[4 * i + 2]) * w;
        sw[i] += w;
    }
}

#ifdef __SSE2__
// Four pixels as red, green, blue and alpha vectors.
template <class T>
inline void LoadFour(const T* px, __m128& r, __m128& g, __m128& b, __m128& a)
{
    __m128 p0, p1, p2, p3;
    if constexpr (std::is_same_v<T, uint8_t>)
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
        const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
        p0 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero));
        p1 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero));
        p2 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero));
        p3 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero));
    }
    else if constexpr (std::is_same_v<T, uint16_t>)
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 8));
        p0 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(v0, zero));
        p1 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(v0, zero));
        p2 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(v1, zero));
        p3 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(v1, zero));
    }
    else
    {
        p0 = _mm_loadu_ps(px);
        p1 = _mm_loadu_ps(px + 4);
        p2 = _mm_loadu_ps(px + 8);
        p3 = _mm_loadu_ps(px + 12);
    }
    _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
    r = p0;
    g = p1;
    b = p2;
    a = p3;
}

// Store<uint8_t> of four quotients as four 32-bit lanes: widened to double, 0.5 added,
// then the low clamp before the high one (a quotient that is not a number gives 0).
inline __m128i StoreFourEightBit(const float* q)
{
    const __m128 v = _mm_loadu_ps(q);
    const __m128d half = _mm_set1_pd(0.5), zero = _mm_setzero_pd(), top = _mm_set1_pd(255.0);
    const __m128d lo = _mm_min_pd(_mm_max_pd(_mm_add_pd(_mm_cvtps_pd(v), half), zero), top);
    const __m128d hi = _mm_min_pd(_mm_max_pd(_mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), half), zero), top);
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi));
}

inline __m128 Select(__m128 mask, __m128 yes, __m128 no)
{
    return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

// The same sums as Accumulate, four columns at a time with the same operations in the
// same precision; returns the number of columns done (a multiple of four).
template <class T, bool Masked>
inline int AccumulateFour(const T* __restrict px, const uint8_t* __restrict mask, const Sums& s, int i0, int c0,
                          int n)
{
    px += 4 * i0;
    if constexpr (Masked)
        mask += i0;
    const int n4 = n & ~3;
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128d eps = _mm_set1_pd(1e-10);
    for (int i = 0; i < n4; i += 4)
    {
        __m128 r, g, b, a;
        LoadFour<T>(px + 4 * i, r, g, b, a);
        const int c = c0 + i;
        const __m128 pos = _mm_cmpgt_ps(a, zero);
        const __m128 sm = _mm_loadu_ps(s.m + c);
        __m128 w;
        if constexpr (Masked)
        {
            int32_t bytes;
            std::memcpy(&bytes, mask + i, 4);
            const __m128i m32 = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), _mm_setzero_si128()),
                                                   _mm_setzero_si128());
            const __m128d tlo = _mm_add_pd(_mm_cvtepi32_pd(m32), eps);
            const __m128d thi = _mm_add_pd(_mm_cvtepi32_pd(_mm_srli_si128(m32, 8)), eps);
            const __m128 summed = _mm_movelh_ps(_mm_cvtpd_ps(_mm_add_pd(tlo, _mm_cvtps_pd(sm))),
                                                _mm_cvtpd_ps(_mm_add_pd(thi, _mm_cvtps_pd(_mm_movehl_ps(sm, sm)))));
            _mm_storeu_ps(s.m + c, Select(pos, summed, sm));
            const __m128 weighted = _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(tlo, _mm_cvtps_pd(a))),
                                                  _mm_cvtpd_ps(_mm_mul_pd(thi, _mm_cvtps_pd(_mm_movehl_ps(a, a)))));
            w = Select(pos, weighted, a);
        }
        else
        {
            _mm_storeu_ps(s.m + c, Select(pos, _mm_add_ps(sm, one), sm));
            w = a;
        }
        _mm_storeu_ps(s.r + c, _mm_add_ps(_mm_loadu_ps(s.r + c), _mm_mul_ps(r, w)));
        _mm_storeu_ps(s.g + c, _mm_add_ps(_mm_loadu_ps(s.g + c), _mm_mul_ps(g, w)));
        _mm_storeu_ps(s.b + c, _mm_add_ps(_mm_loadu_ps(s.b + c), _mm_mul_ps(b, w)));
        _mm_storeu_ps(s.w + c, _mm_add_ps(_mm_loadu_ps(s.w + c), w));
    }
    return n4;
}
#endif

#ifdef QUILLIS_WIDE
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d LowDoubles(__m256 v)
{
    return _mm256_cvtps_pd(_mm256_castps256_ps128(v));
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256d HighDoubles(__m256 v)
{
    return _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
}

// AccumulateFour's sums of 8-bit pixels, eight columns at a time where the processor has
// AVX2: every lane with the same operations in the same precision, so the same sums.
template <bool Masked>
[[gnu::target("avx2")]] int AccumulateEight(const uint8_t* __restrict px, const uint8_t* __restrict mask,
                                            const Sums& s, int i0, int c0, int n)
{
    px += 4 * i0;
    if constexpr (Masked)
        mask += i0;
    const int n8 = n & ~7;
    const __m256 zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256d eps = _mm256_set1_pd(1e-10);
    // Each half's four pixels grouped by channel, then the groups of both halves side by side.
    const __m256i byChannel = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5,
                                               9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m256i halves = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (int i = 0; i < n8; i += 8)
    {
        const __m256i v = _mm256_permutevar8x32_epi32(
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + 4 * i)), byChannel), halves);
        const __m128i rg = _mm256_castsi256_si128(v), ba = _mm256_extracti128_si256(v, 1);
        const __m256 r = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(rg));
        const __m256 g = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(rg, 8)));
        const __m256 b = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(ba));
        const __m256 a = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(ba, 8)));
        const int c = c0 + i;
        const __m256 pos = _mm256_cmp_ps(a, zero, _CMP_GT_OS);
        const __m256 sm = _mm256_loadu_ps(s.m + c);
        __m256 w;
        if constexpr (Masked)
        {
            const __m256i m32 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mask + i)));
            // A mask term of 1 or more is its whole number in single precision: 1e-10 is
            // below half a unit of the products with alpha and of the sums (whole numbers
            // once 1 or more), so the double operations below round to the same floats.
            // Only a term of 0 leaves its trace of 1e-10.
            const __m256 mf = _mm256_cvtepi32_ps(m32);
            if (_mm256_testz_ps(_mm256_cmp_ps(mf, zero, _CMP_EQ_OQ), pos))
            {
                _mm256_storeu_ps(s.m + c, _mm256_add_ps(sm, _mm256_and_ps(pos, mf)));
                const __m256 w = _mm256_mul_ps(mf, a);
                _mm256_storeu_ps(s.r + c, _mm256_add_ps(_mm256_loadu_ps(s.r + c), _mm256_mul_ps(r, w)));
                _mm256_storeu_ps(s.g + c, _mm256_add_ps(_mm256_loadu_ps(s.g + c), _mm256_mul_ps(g, w)));
                _mm256_storeu_ps(s.b + c, _mm256_add_ps(_mm256_loadu_ps(s.b + c), _mm256_mul_ps(b, w)));
                _mm256_storeu_ps(s.w + c, _mm256_add_ps(_mm256_loadu_ps(s.w + c), w));
                continue;
            }
            const __m256d tlo = _mm256_add_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(m32)), eps);
            const __m256d thi = _mm256_add_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(m32, 1)), eps);
            const __m256 summed = _mm256_set_m128(_mm256_cvtpd_ps(_mm256_add_pd(thi, HighDoubles(sm))),
                                                  _mm256_cvtpd_ps(_mm256_add_pd(tlo, LowDoubles(sm))));
            _mm256_storeu_ps(s.m + c, _mm256_blendv_ps(sm, summed, pos));
            const __m256 weighted = _mm256_set_m128(_mm256_cvtpd_ps(_mm256_mul_pd(thi, HighDoubles(a))),
                                                    _mm256_cvtpd_ps(_mm256_mul_pd(tlo, LowDoubles(a))));
            w = _mm256_blendv_ps(a, weighted, pos);
        }
        else
        {
            _mm256_storeu_ps(s.m + c, _mm256_blendv_ps(sm, _mm256_add_ps(sm, one), pos));
            w = a;
        }
        _mm256_storeu_ps(s.r + c, _mm256_add_ps(_mm256_loadu_ps(s.r + c), _mm256_mul_ps(r, w)));
        _mm256_storeu_ps(s.g + c, _mm256_add_ps(_mm256_loadu_ps(s.g + c), _mm256_mul_ps(g, w)));
        _mm256_storeu_ps(s.b + c, _mm256_add_ps(_mm256_loadu_ps(s.b + c), _mm256_mul_ps(b, w)));
        _mm256_storeu_ps(s.w + c, _mm256_add_ps(_mm256_loadu_ps(s.w + c), w));
    }
    return n8;
}

// The quotients of BlendRow, eight columns at a time; returns the columns done.
[[gnu::target("avx2")]] int QuotientsEight(const Sums& s, int W)
{
    int c = 0;
    for (; c + 8 <= W; c += 8)
    {
        const __m256 w = _mm256_loadu_ps(s.w + c);
        _mm256_storeu_ps(s.r + c, _mm256_div_ps(_mm256_loadu_ps(s.r + c), w));
        _mm256_storeu_ps(s.g + c, _mm256_div_ps(_mm256_loadu_ps(s.g + c), w));
        _mm256_storeu_ps(s.b + c, _mm256_div_ps(_mm256_loadu_ps(s.b + c), w));
        _mm256_storeu_ps(s.m + c, _mm256_div_ps(w, _mm256_loadu_ps(s.m + c)));
    }
    return c;
}

// StoreFourEightBit of eight quotients, in single precision: a float widened to double
// takes 0.5 exactly, so its truncation is the whole part plus one where the fraction is
// at least a half; the clamps come first (a quotient that is not a number still gives 0).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i StoreEightEightBit(const float* q)
{
    const __m256 v = _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(q), _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
    const __m256i whole = _mm256_cvttps_epi32(v);
    const __m256 fraction = _mm256_sub_ps(v, _mm256_cvtepi32_ps(whole));
    return _mm256_sub_epi32(whole, _mm256_castps_si256(_mm256_cmp_ps(fraction, _mm256_set1_ps(0.5f), _CMP_GE_OQ)));
}

// The 8-bit stores of BlendRow, eight pixels at a time; returns the columns done. Into a
// blank row (zeros) the columns without weight get zeros without reading them.
template <bool Blank>
[[gnu::target("avx2")]] int StoreRowEight(const Sums& s, uint8_t* o, int W)
{
    int c = 0;
    for (; c + 8 <= W; c += 8)
    {
        const __m256i pixels = _mm256_or_si256(
            _mm256_or_si256(StoreEightEightBit(s.r + c), _mm256_slli_epi32(StoreEightEightBit(s.g + c), 8)),
            _mm256_or_si256(_mm256_slli_epi32(StoreEightEightBit(s.b + c), 16),
                            _mm256_slli_epi32(StoreEightEightBit(s.m + c), 24)));
        const __m256i keep = _mm256_castps_si256(_mm256_cmp_ps(_mm256_loadu_ps(s.w + c), _mm256_setzero_ps(), _CMP_GT_OS));
        __m256i* q = reinterpret_cast<__m256i*>(o + 4 * c);
        if constexpr (Blank)
            _mm256_storeu_si256(q, _mm256_and_si256(pixels, keep));
        else
            _mm256_storeu_si256(q, _mm256_blendv_epi8(_mm256_loadu_si256(q), pixels, keep));
    }
    return c;
}
#endif

template <class T, bool Masked>
inline void AccumulateRun(const T* px, const uint8_t* mask, const Sums& s, int i0, int c0, int n)
{
    int done = 0;
#ifdef QUILLIS_WIDE
    if constexpr (std::is_same_v<T, uint8_t>)
        if (ZSystemInfo::HasAvx2())
            done = AccumulateEight<Masked>(px, mask, s, i0, c0, n);
#endif
#ifdef __SSE2__
    done += AccumulateFour<T, Masked>(px, mask, s, i0 + done, c0 + done, n - done);
#endif
    if (done < n)
        Accumulate<T, Masked>(px, mask, s, i0 + done, c0 + done, n - done);
}

// The rows one thread takes: a cursor for the image and the mask of every piece and one
// for the output, so that a thread going down rows of a block takes it once. The cursors
// of the pieces not on a row give their blocks back, and a take that has to load its
// block first gives back those not in use: the rows of a tight pool serve as before.
class ThreadRows
{
public:
    ThreadRows(const BlendPieces& pieces, ZImageCached& output, bool blank)
        : m_pieces(pieces), m_output(output, blank ? ZCachedRows::Mode::Overwrite : ZCachedRows::Mode::Write),
          m_on(size_t(pieces.size()), 0)
    {
        m_images.reserve(size_t(pieces.size()));
        m_masks.reserve(size_t(pieces.size()));
        for (const BlendPiece* p : pieces)
        {
            m_images.emplace_back(*p->image, ZCachedRows::Mode::Read);
            if (p->weightMask)
                m_masks.emplace_back(*p->weightMask, ZCachedRows::Mode::Read);
            else
                m_masks.emplace_back();
        }
    }
    ThreadRows(const ThreadRows&) = delete;
    ThreadRows& operator=(const ThreadRows&) = delete;

    // The index of piece p, found from the last one's on (the list is in piece order).
    int Index(const BlendPiece* p)
    {
        const int n = int(m_pieces.size());
        for (int k = 0; k < n; ++k, m_next = m_next + 1 < n ? m_next + 1 : 0)
            if (m_pieces[m_next] == p)
                return m_next;
        return -1;
    }
    // Row k of piece i's image, its mask's, and row r of the output.
    const uint8_t* Image(int i, int k)
    {
        ZCachedRows& c = m_images[size_t(i)];
        if (c.Loads(k))
            DropAllBut(&c, nullptr);
        return c.Row(k);
    }
    const uint8_t* Mask(int i, int k)
    {
        ZCachedRows& c = m_masks[size_t(i)];
        if (c.Loads(k))
            DropAllBut(&c, &m_images[size_t(i)]);
        return c.Row(k);
    }
    uint8_t* Output(int r)
    {
        if (m_output.Loads(r))
            DropAllBut(&m_output, nullptr);
        return m_output.Row(r);
    }
    // The pieces of the row just blended keep their blocks, the others give them back.
    void Seen(int i) { m_on[size_t(i)] = 1; }
    void EndRow()
    {
        for (size_t i = 0; i < m_on.size(); ++i)
        {
            if (!m_on[i])
            {
                m_images[i].Drop();
                m_masks[i].Drop();
            }
            m_on[i] = 0;
        }
    }

private:
    void DropAllBut(const ZCachedRows* a, const ZCachedRows* b)
    {
        if (&m_output != a && &m_output != b)
            m_output.Drop();
        for (auto* list : {&m_images, &m_masks})
            for (ZCachedRows& c : *list)
                if (&c != a && &c != b)
                    c.Drop();
    }

    const BlendPieces& m_pieces;
    ZCachedRows m_output;
    std::vector<ZCachedRows> m_images, m_masks;
    std::vector<uint8_t> m_on;
    int m_next = 0;
};

template <class T>
void BlendRow(const std::vector<BlendPiece*>& list, ZImageCached& output, int r, float* buffer, bool blank,
              ThreadRows& rows)
{
    struct RowEnd
    {
        ThreadRows& rows;
        ~RowEnd() { rows.EndRow(); }
    } rowEnd{rows};
    if (list.empty())
    {
        // A blank output's uncovered rows get their zeros here, in parallel, rather than
        // later from whichever thread first reads their block, holding its lock.
        if (blank)
            std::memset(rows.Output(r), 0, size_t(output.BytesPerLine()));
        return;
    }
    const int W = output.Width();
    std::fill(buffer, buffer + 5 * size_t(W), 0.0f);
    const Sums s{buffer, buffer + W, buffer + 2 * size_t(W), buffer + 3 * size_t(W), buffer + 4 * size_t(W)};
    for (const BlendPiece* p : list)
    {
        const int k = r - p->y;
        const int index = rows.Index(p);
        if (index < 0)
            ZTHROW_TR("ZException", "Invalid Parameter");
        rows.Seen(index);
        const T* px = reinterpret_cast<const T*>(rows.Image(index, k));
        const int w = p->image->Width();
        // The piece's row, or only its runs of pixels: a transparent pixel adds nothing.
        const auto eachRun = [&](auto&& f) {
            if (!p->columns)
            {
                ZICRenderDetail::ForEachRun(p->x, w, W, f);
                return;
            }
            const std::vector<qint32>& runs = (*p->columns)[size_t(k)];
            for (size_t j = 0; j + 1 < runs.size(); j += 2)
            {
                const int b = runs[j];
                const int x = p->x + b < W ? p->x + b : p->x + b - W;
                ZICRenderDetail::ForEachRun(x, int(runs[j + 1]) - b, W,
                                            [&](int i0, int c0, int n) { f(b + i0, c0, n); });
            }
        };
        if (p->weightMask)
        {
            const uint8_t* mask = rows.Mask(index, k);
            eachRun([&](int i0, int c0, int n) { AccumulateRun<T, true>(px, mask, s, i0, c0, n); });
        }
        else
            eachRun([&](int i0, int c0, int n) { AccumulateRun<T, false>(px, nullptr, s, i0, c0, n); });
    }
    // Quotients for every column at once (the columns without weight are not stored).
    {
        float* __restrict sr = s.r;
        float* __restrict sg = s.g;
        float* __restrict sb = s.b;
        float* __restrict sm = s.m;
        const float* __restrict sw = s.w;
        int c = 0;
#ifdef QUILLIS_WIDE
        if (ZSystemInfo::HasAvx2())
            c = QuotientsEight(s, W);
#endif
#ifdef __SSE2__
        for (; c + 4 <= W; c += 4)
        {
            const __m128 w = _mm_loadu_ps(sw + c);
            _mm_storeu_ps(sr + c, _mm_div_ps(_mm_loadu_ps(sr + c), w));
            _mm_storeu_ps(sg + c, _mm_div_ps(_mm_loadu_ps(sg + c), w));
            _mm_storeu_ps(sb + c, _mm_div_ps(_mm_loadu_ps(sb + c), w));
            _mm_storeu_ps(sm + c, _mm_div_ps(w, _mm_loadu_ps(sm + c)));
        }
#endif
        for (; c < W; ++c)
        {
            sr[c] = sr[c] / sw[c];
            sg[c] = sg[c] / sw[c];
            sb[c] = sb[c] / sw[c];
            sm[c] = sw[c] / sm[c];
        }
    }
    // The output row is taken only now: a row that failed above is left untouched. A blank
    // output's row is written whole, zeros where no piece has weight.
    T* o = reinterpret_cast<T*>(rows.Output(r));
    int c = 0;
#ifdef QUILLIS_WIDE
    if constexpr (std::is_same_v<T, uint8_t>)
        if (ZSystemInfo::HasAvx2())
            c = blank ? StoreRowEight<true>(s, o, W) : StoreRowEight<false>(s, o, W);
#endif
    // The rest of a blank row, its padding too, gets its zeros before the stores below.
    if (blank)
        std::memset(o + 4 * size_t(c), 0, size_t(output.BytesPerLine()) - 4 * size_t(c) * sizeof(T));
#ifdef __SSE2__
    if constexpr (std::is_same_v<T, uint8_t>)
    {
        // Four pixels a time; the columns without weight keep their bytes.
        for (; c + 4 <= W; c += 4)
        {
            const __m128i pixels = _mm_or_si128(
                _mm_or_si128(StoreFourEightBit(s.r + c), _mm_slli_epi32(StoreFourEightBit(s.g + c), 8)),
                _mm_or_si128(_mm_slli_epi32(StoreFourEightBit(s.b + c), 16),
                             _mm_slli_epi32(StoreFourEightBit(s.m + c), 24)));
            const __m128i keep = _mm_castps_si128(_mm_cmpgt_ps(_mm_loadu_ps(s.w + c), _mm_setzero_ps()));
            __m128i* q = reinterpret_cast<__m128i*>(o + 4 * c);
            const __m128i before = _mm_loadu_si128(q);
            _mm_storeu_si128(q, _mm_or_si128(_mm_and_si128(keep, pixels), _mm_andnot_si128(keep, before)));
        }
    }
#endif
    for (; c < W; ++c)
    {
        if (!(s.w[c] > 0.0f))
            continue;
        T* q = o + 4 * c;
        q[0] = Store<T>(s.r[c]);
        q[1] = Store<T>(s.g[c]);
        q[2] = Store<T>(s.b[c]);
        q[3] = Store<T>(s.m[c]);
    }
}
} // namespace ZICRenderLinearDetail

ZICRenderLinear::ZICRenderLinear(const BlendPieces* pieces, ZImageCached* output,
                                 const std::atomic<bool>* abortFlag, ZICPauseGate* pauseGate)
    : ZICRenderAlgorithm(abortFlag, pauseGate), m_pieces(pieces), m_output(output)
{
    stepCount();
}

int ZICRenderLinear::stepCount() { return RowStepCount(m_output->Height()); }

void ZICRenderLinear::run()
{
    const int W = m_output->Width();
    const int H = m_output->Height();
    if (H <= 0)
        return;
    ZImageCached& out = *m_output;
    const bool blank = m_blank;
    const char* method = "ZICRenderLinear::run";
    // One set of cursors for every thread the row loop may have.
    std::vector<std::unique_ptr<ZICRenderLinearDetail::ThreadRows>> threadRows;
    for (int t = 0; t < std::max(1, ToolkitModule::threadCount); ++t)
        threadRows.push_back(std::make_unique<ZICRenderLinearDetail::ThreadRows>(*m_pieces, out, blank));
    const auto rowsOf = [&]() -> ZICRenderLinearDetail::ThreadRows& { return *threadRows[size_t(OmpThreadNumber())]; };
    switch (m_output->BitsPerComponent())
    {
    case 8:
        RunRows(m_pieces, H, 5 * W, method, [&](const std::vector<BlendPiece*>& list, int r, float* b) {
            ZICRenderLinearDetail::BlendRow<uint8_t>(list, out, r, b, blank, rowsOf());
        }, blank);
        break;
    case 16:
        RunRows(m_pieces, H, 5 * W, method, [&](const std::vector<BlendPiece*>& list, int r, float* b) {
            ZICRenderLinearDetail::BlendRow<uint16_t>(list, out, r, b, blank, rowsOf());
        }, blank);
        break;
    case 32:
        RunRows(m_pieces, H, 5 * W, method, [&](const std::vector<BlendPiece*>& list, int r, float* b) {
            ZICRenderLinearDetail::BlendRow<float>(list, out, r, b, blank, rowsOf());
        }, blank);
        break;
    default:
        // Writing nothing and returning would pass for a finished blend.
        ZTHROW_TR("ZException", "Invalid Bitmap");
    }
}
