// Half and double resolution steps of the band pyramid (5-tap binomial kernel).

#include <algorithm>
#include <memory>
#include <vector>
#include <cstring>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "DAzido/ZSystemInfo.h"
#include "DAzido/ZWide.h"
#include "ZImage/pyramid/ZFilterFrame.h"
#include "ZImage/pyramid/ZImageFilters.h"

namespace ZICExpand::PyramidDetail
{
using namespace ZICExpand::Detail;

constexpr float kKernel[5] = {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f};

// Column c brought into 0..n-1 by wrapping, or -1 when it lies outside and wrap is off.
inline int WrapColumn(int c, int n, bool wrap)
{
    if (c >= 0 && c < n)
        return c;
    return wrap ? ZImagePixel::WrapIndex(c, n) : -1;
}

// ---------------------------------------------------------------------------
// Half resolution

// The destination pixels whose five taps lie on the source's columns left .. left + w - 1
// of a frame: lo .. hi (none when hi < lo).
inline void InnerColumns(int left, int w, int& lo, int& hi)
{
    lo = (left + 3) / 2;
    hi = left + w - 3 >= 0 ? (left + w - 3) / 2 : -1;
}

// Grey horizontal pass of one row of a frame W wide holding the source's w samples s at
// column left, zeros around: m[x] = sum of w[k] * frame[2x + k - 2]. A tap on the zeros
// adds nothing, so it is left out.
template <typename T>
void HalfRowGrey(const T* s, int left, int w, float* m, int W, int dw, bool wrap)
{
    auto edge = [&](int x) {
        float acc = 0.0f;
        for (int k = 0; k < 5; ++k) {
            const int c = WrapColumn(2 * x + k - 2, W, wrap) - left;
            if (c >= 0 && c < w)
                acc += kKernel[k] * float(s[c]);
        }
        m[x] = acc;
    };
    // Interior: all five taps on the source.
    int lo = 0, hi = 0;
    InnerColumns(left, w, lo, hi);
    int x = 0;
    for (; x < std::min(lo, dw); ++x)
        edge(x);
#if defined(__SSE2__)
    if constexpr (std::is_same_v<T, uint8_t>) {
        // Four destination pixels from sixteen source bytes, the taps added in the same
        // order as below: the even and odd bytes split, each tap a shifted window of them.
        const __m128i lowBytes = _mm_set1_epi16(0x00FF);
        const __m128i zero = _mm_setzero_si128();
        const __m128 k0 = _mm_set1_ps(kKernel[0]), k1 = _mm_set1_ps(kKernel[1]), k2 = _mm_set1_ps(kKernel[2]),
                     k3 = _mm_set1_ps(kKernel[3]), k4 = _mm_set1_ps(kKernel[4]);
        auto lanes = [&](__m128i v) { return _mm_cvtepi32_ps(_mm_unpacklo_epi16(v, zero)); };
        // The load reads frame columns 2x - 2 .. 2x + 13: on the source.
        for (; x + 3 <= hi && x + 3 < dw && 2 * x + 14 - left <= w; x += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + (2 * x - 2 - left)));
            const __m128i even = _mm_and_si128(v, lowBytes), odd = _mm_srli_epi16(v, 8);
            __m128 acc = _mm_mul_ps(k0, lanes(even));
            acc = _mm_add_ps(acc, _mm_mul_ps(k1, lanes(odd)));
            acc = _mm_add_ps(acc, _mm_mul_ps(k2, lanes(_mm_srli_si128(even, 2))));
            acc = _mm_add_ps(acc, _mm_mul_ps(k3, lanes(_mm_srli_si128(odd, 2))));
            acc = _mm_add_ps(acc, _mm_mul_ps(k4, lanes(_mm_srli_si128(even, 4))));
            _mm_storeu_ps(m + x, acc);
        }
    }
#endif
    for (; x <= hi && x < dw; ++x) {
        const T* p = s + (2 * x - 2 - left);
        float acc = 0.0f;
        acc += kKernel[0] * float(p[0]);
        acc += kKernel[1] * float(p[1]);
        acc += kKernel[2] * float(p[2]);
        acc += kKernel[3] * float(p[3]);
        acc += kKernel[4] * float(p[4]);
        m[x] = acc;
    }
    for (; x < dw; ++x)
        edge(x);
}

// Four float sums kept in one register (an array of four floats spilled to the stack
// stalls every add on store forwarding).
using V4 = ZImagePixel::F4;

// One alpha-weighted tap of an RGBA pixel: (a w R, a w G, a w B, a w); a tap whose
// alpha is not above the threshold adds nothing.
template <typename T>
inline void AddWeighted(V4& acc, const T* p, float w)
{
    const float a = float(p[3]);
    if constexpr (std::is_floating_point_v<T>) {
        // Float colours of uncovered pixels may be anything: keep them out of the sums.
        if (ZBand::Covered(a)) {
            const float aw = a * w;
            acc += V4{aw * p[0], aw * p[1], aw * p[2], aw};
        }
    } else {
        // Integer colours are finite: a zero weight adds exactly nothing.
        const float aw = ZBand::Covered(a) ? a * w : 0.0f;
        acc += aw * V4{float(p[0]), float(p[1]), float(p[2]), 1.0f};
    }
}

// Sum over taps of weight x row pixel, four components, in increasing tap order.
template <int Taps>
inline V4 SumTaps(const float* const* rows, const float* weights, int x)
{
    V4 acc = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int t = 0; t < Taps; ++t)
        acc += weights[t] * ZImagePixel::Load4(rows[t] + 4 * x);
    return acc;
}

// A source pixel ready for alpha-weighted taps: (R, G, B, 1) and its alpha, the alpha being 0
// when it is not above the threshold. a * w * (R, G, B, 1) then adds exactly what the
// tap would add, and an uncovered pixel adds +0, which changes no sum.
template <typename T>
struct Tap
{
    V4 v;
    float a;
};

template <typename T>
inline Tap<T> LoadTap(const T* p)
{
    const float a = float(p[3]);
    if constexpr (std::is_floating_point_v<T>) {
        // Float colours of uncovered pixels may be anything: keep them out of the sums.
        if (!ZBand::Covered(a))
            return {V4{0.0f, 0.0f, 0.0f, 1.0f}, 0.0f};
        return {V4{p[0], p[1], p[2], 1.0f}, a};
    } else {
        // Integer alpha is covered exactly when it is not 0, and a zero weight adds nothing.
        V4 v = ZImagePixel::Widen4(p);
        v[3] = 1.0f;
        return {v, a};
    }
}

template <typename T>
inline void AddTap(V4& acc, const Tap<T>& t, float w)
{
    acc += (t.a * w) * t.v;
}

#ifdef QUILLIS_WIDE
// Pixels p[0] | p[1] of 8-bit RGBA as floats, one pixel a half.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 WidenTwo8(const uint8_t* p)
{
    int64_t two;
    std::memcpy(&two, p, 8);
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_cvtsi64_si128(two)));
}

// acc + (alpha x k) x (R, G, B, 1) in each half, as AddTap adds it.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 AddTapTwo(__m256 acc, __m256 p, __m256 k)
{
    const __m256 aw = _mm256_mul_ps(_mm256_permute_ps(p, _MM_SHUFFLE(3, 3, 3, 3)), k);
    return _mm256_add_ps(acc, _mm256_mul_ps(aw, _mm256_blend_ps(p, _mm256_set1_ps(1.0f), 0x88)));
}

// Source pixels p[0] | p[1] of 8-bit RGBA ready for their taps: a x (R, G, B, 1), one pixel
// a half. For 8-bit pixels every product and sum of the row and column passes is a whole
// number of 1/256ths below 2^24, so exact in single precision: weighting a pixel before or
// after its alpha, and adding the taps in any order, gives the same bits as AddTap.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 PremultipliedTwo8(const uint8_t* p)
{
    const __m256 v = WidenTwo8(p);
    return _mm256_mul_ps(_mm256_permute_ps(v, _MM_SHUFFLE(3, 3, 3, 3)), _mm256_blend_ps(v, _mm256_set1_ps(1.0f), 0x88));
}

// The horizontal pass of the 8-bit RGBA half for destination pixels x..last (their taps on
// the source's w pixels s, at column left of the frame), two at a time where the processor
// has AVX2 (each half of a register one pixel): each source pixel is widened and weighted
// by its alpha once, and its taps are taken from the pairs around it. The same sums as
// AddTap's (see PremultipliedTwo8). Returns the next x.
[[gnu::target("avx2")]] int HalfRowTwo8(const uint8_t* s, int left, int w, float* m, int x, int last)
{
    const __m256 k0 = _mm256_set1_ps(kKernel[0]), k1 = _mm256_set1_ps(kKernel[1]), k2 = _mm256_set1_ps(kKernel[2]);
    const __m256 k3 = _mm256_set1_ps(kKernel[3]), k4 = _mm256_set1_ps(kKernel[4]);
    // The pairs of frame pixels 2x - 2, 2x - 1 (a) and 2x, 2x + 1 (b); each step reads two
    // more pairs, up to frame pixel 2x + 5: on the source.
    if (x + 1 > last || 2 * x + 5 - left >= w)
        return x;
    const uint8_t* p = s + 4 * (2 * x - 2 - left);
    __m256 a = PremultipliedTwo8(p), b = PremultipliedTwo8(p + 8);
    for (; x + 1 <= last && 2 * x + 5 - left < w; x += 2, p += 16) {
        const __m256 c = PremultipliedTwo8(p + 16), d = PremultipliedTwo8(p + 24);
        __m256 acc = _mm256_mul_ps(k0, _mm256_permute2f128_ps(a, b, 0x20));
        acc = _mm256_add_ps(acc, _mm256_mul_ps(k1, _mm256_permute2f128_ps(a, b, 0x31)));
        acc = _mm256_add_ps(acc, _mm256_mul_ps(k2, _mm256_permute2f128_ps(b, c, 0x20)));
        acc = _mm256_add_ps(acc, _mm256_mul_ps(k3, _mm256_permute2f128_ps(b, c, 0x31)));
        acc = _mm256_add_ps(acc, _mm256_mul_ps(k4, _mm256_permute2f128_ps(c, d, 0x20)));
        _mm256_storeu_ps(m + 4 * x, acc);
        a = c;
        b = d;
    }
    return x;
}
#endif

// The RGBA horizontal pass, the row as HalfRowGrey's (a transparent tap adds nothing).
template <typename T>
void HalfRowRGBA(const T* s, int left, int w, float* m, int W, int dw, bool wrap)
{
    auto edge = [&](int x) {
        V4 acc = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int k = 0; k < 5; ++k) {
            const int c = WrapColumn(2 * x + k - 2, W, wrap) - left;
            if (c >= 0 && c < w)
                AddWeighted(acc, s + 4 * c, kKernel[k]);
        }
        ZImagePixel::Store4(m + 4 * x, acc);
    };
    int lo = 0, hi = 0;
    InnerColumns(left, w, lo, hi);
    hi = std::min(hi, dw - 1);
    int x = 0;
    for (; x < std::min(lo, dw); ++x)
        edge(x);
#ifdef QUILLIS_WIDE
    if constexpr (std::is_same_v<T, uint8_t>)
        if (ZSystemInfo::HasAvx2())
            x = HalfRowTwo8(s, left, w, m, x, hi);
#endif
    if (x <= hi) {
        // Neighbouring destination pixels share three taps: each source pixel is converted
        // once and its taps slide along.
        const T* p = s + 4 * (2 * x - 2 - left);
        Tap<T> t0 = LoadTap(p), t1 = LoadTap(p + 4), t2 = LoadTap(p + 8);
        for (; x <= hi; ++x) {
            p = s + 4 * (2 * x - 2 - left);
            const Tap<T> t3 = LoadTap(p + 12), t4 = LoadTap(p + 16);
            V4 acc = {0.0f, 0.0f, 0.0f, 0.0f};
            AddTap(acc, t0, kKernel[0]);
            AddTap(acc, t1, kKernel[1]);
            AddTap(acc, t2, kKernel[2]);
            AddTap(acc, t3, kKernel[3]);
            AddTap(acc, t4, kKernel[4]);
            ZImagePixel::Store4(m + 4 * x, acc);
            t0 = t2;
            t1 = t3;
            t2 = t4;
        }
    }
    for (; x < dw; ++x)
        edge(x);
}

template <typename T>
inline T RoundGrey(float s)
{
    if constexpr (std::is_floating_point_v<T>) {
        return s;
    } else {
        float v = s + ZImagePixel::Depth<T>::rounding;
        v = v < ZImagePixel::Depth<T>::fullScale ? v : ZImagePixel::Depth<T>::fullScale;
        T r = T(int(v));
        // Something under the window never rounds away to nothing.
        if (r == 0 && s != 0.0f)
            r = 1;
        return r;
    }
}

template <typename T>
inline T Truncate(float v)
{
    if constexpr (std::is_floating_point_v<T>) {
        return v;
    } else {
        v = v > 0.0f ? v : 0.0f;
        v = v < ZImagePixel::Depth<T>::fullScale ? v : ZImagePixel::Depth<T>::fullScale;
        return T(int(v));
    }
}

// Calls f with std::integral_constant<int, taps> (1 to 5), so that the pixel loops of a row
// are compiled for its number of window rows.
template <typename F>
inline void WithTaps(int taps, F&& f)
{
    switch (taps) {
    case 5: f(std::integral_constant<int, 5>{}); break;
    case 4: f(std::integral_constant<int, 4>{}); break;
    case 3: f(std::integral_constant<int, 3>{}); break;
    case 2: f(std::integral_constant<int, 2>{}); break;
    case 1: f(std::integral_constant<int, 1>{}); break;
    default: f(std::integral_constant<int, 0>{}); break;
    }
}

#ifdef QUILLIS_WIDE
// The vertical pass of the 8-bit grey half eight pixels at a time where the processor has
// AVX2, with RoundGrey's operations lane by lane: the same bytes. Returns the pixels done.
template <int Taps>
[[gnu::target("avx2")]] int HalfColumnGreyEight8(const float* const* rows, const float* weights, uint8_t* d, int dw)
{
    const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(255.0f);
    const __m256 rounding = _mm256_set1_ps(ZImagePixel::Depth<uint8_t>::rounding);
    const __m256i one = _mm256_set1_epi32(1);
    int x = 0;
    for (; x + 8 <= dw; x += 8) {
        __m256 acc = zero;
        for (int t = 0; t < Taps; ++t)
            acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_set1_ps(weights[t]), _mm256_loadu_ps(rows[t] + x)));
        __m256i v = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_add_ps(acc, rounding), top));
        // Something under the window never rounds away to nothing.
        const __m256i some = _mm256_and_si256(_mm256_castps_si256(_mm256_cmp_ps(acc, zero, _CMP_NEQ_UQ)), one);
        v = _mm256_max_epi32(v, some);
        const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(words, words));
    }
    return x;
}
#endif

// Vertical pass of the half step over one destination row.
template <int Taps, typename T>
void HalfColumnGrey(const float* const* rows, const float* weights, T* d, int dw)
{
    int x = 0;
#ifdef QUILLIS_WIDE
    if constexpr (std::is_same_v<T, uint8_t> && Taps > 0)
        if (ZSystemInfo::HasAvx2())
            x = HalfColumnGreyEight8<Taps>(rows, weights, d, dw);
#endif
    for (; x < dw; ++x) {
        float s = 0.0f;
        for (int t = 0; t < Taps; ++t)
            s += weights[t] * rows[t][x];
        d[x] = RoundGrey<T>(s);
    }
}

#ifdef QUILLIS_WIDE
// The vertical pass of the 8-bit RGBA half two pixels at a time where the processor has
// AVX2 (each half of a register one pixel), with the operations of the pixel loop below
// lane by lane: the same bytes. Returns the pixels done.
template <int Taps>
[[gnu::target("avx2")]] int HalfColumnTwo8(const float* const* rows, const float* weights, uint8_t* d, int dw)
{
    const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(255.0f);
    const __m256 cover = _mm256_set1_ps(ZBand::CoverMin), one = _mm256_set1_ps(1.0f);
    // The low byte of each 32-bit lane, packed into the first four bytes of each half.
    const __m256i bytes = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12,
                                           -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    int x = 0;
    for (; x + 2 <= dw; x += 2) {
        __m256 acc = zero;
        for (int t = 0; t < Taps; ++t)
            acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_set1_ps(weights[t]), _mm256_loadu_ps(rows[t] + 4 * x)));
        const __m256 a = _mm256_permute_ps(acc, _MM_SHUFFLE(3, 3, 3, 3));
        const __m256 q = _mm256_div_ps(acc, _mm256_blend_ps(a, one, 0x88));
        __m256i v = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(q, zero), top));
        v = _mm256_and_si256(v, _mm256_castps_si256(_mm256_cmp_ps(a, cover, _CMP_GE_OS)));
        v = _mm256_shuffle_epi8(v, bytes);
        const int32_t first = _mm256_extract_epi32(v, 0), second = _mm256_extract_epi32(v, 4);
        std::memcpy(d + 4 * x, &first, 4);
        std::memcpy(d + 4 * x + 4, &second, 4);
    }
    return x;
}
#endif

template <int Taps, typename T>
void HalfColumnRGBA(const float* const* rows, const float* weights, T* d, int dw)
{
    int x = 0;
#ifdef QUILLIS_WIDE
    if constexpr (std::is_same_v<T, uint8_t>)
        if (ZSystemInfo::HasAvx2())
            x = HalfColumnTwo8<Taps>(rows, weights, d, dw);
#endif
    for (; x < dw; ++x) {
        const V4 acc = SumTaps<Taps>(rows, weights, x);
        T* p = d + 4 * x;
        if (ZBand::Covered(acc[3])) {
            // One packed division: each lane rounds as its own quotient would.
            const V4 q = acc / V4{acc[3], acc[3], acc[3], 1.0f};
            p[0] = Truncate<T>(q[0]);
            p[1] = Truncate<T>(q[1]);
            p[2] = Truncate<T>(q[2]);
            p[3] = Truncate<T>(acc[3]);
        } else {
            p[0] = p[1] = p[2] = p[3] = T(0);
        }
    }
}

// Source rows of a step expanded by the row pass, kept per thread in a ring of a few
// rows: a thread going down its block of rows expands each source row once, and the
// rows stay in the processor's cache instead of a whole working image.
class ExpandedRows
{
public:
    ExpandedRows(int slots, size_t floatsPerRow, int threads)
        : m_slots(slots), m_floats(floatsPerRow), m_buffers(int(size_t(slots) * floatsPerRow), threads),
          m_tags(size_t(slots) * size_t(threads > 0 ? threads : 1), -1)
    {
    }

    // Row t of the calling thread, made by fill(t, row) unless its slot holds it already.
    template <typename Fill>
    const float* Get(int t, Fill&& fill)
    {
        const int thread = OmpThreadNumber();
        const size_t slot = size_t(t % m_slots);
        int& tag = m_tags[size_t(thread) * size_t(m_slots) + slot];
        float* row = m_buffers[thread] + slot * m_floats;
        if (tag != t) {
            // A fill that fails leaves the slot empty.
            tag = -1;
            fill(t, row);
            tag = t;
        }
        return row;
    }

private:
    int m_slots;
    size_t m_floats;
    ZOmpBuffers<float> m_buffers;
    std::vector<int> m_tags;
};

// The rows of one step, run by RunPasses: set up when made (the destination created and
// every buffer sized for a team of `threads`), then Row(y) for y in 0 .. Rows() - 1.
class RowPass
{
public:
    virtual ~RowPass() = default;
    virtual int Rows() const = 0;
    virtual void Row(int y) = 0;
    // The calling thread's rows are done: it gives back the blocks it holds.
    virtual void Done() = 0;
};

// Every pass's rows in one parallel region: each pass's rows split over the team as
// alone (static blocks), one pass after another without waiting in between.
void RunPasses(const std::vector<std::unique_ptr<RowPass>>& passes, int threads, const char* method)
{
    ZOmpFailure failure(method);
#pragma omp parallel num_threads(threads)
    for (const std::unique_ptr<RowPass>& pass : passes)
    {
        RowPass& p = *pass;
        const int rows = p.Rows();
#pragma omp for schedule(static) nowait
        for (int y = 0; y < rows; ++y)
            failure.Run([&] { p.Row(y); });
        p.Done();
    }
    failure.ThrowIfFailed();
}

// The source placed at (left, top) in a transparent frame of W x H.
template <typename T>
class HalfPass final : public RowPass
{
public:
    HalfPass(ZImageCached& src, ZImageCached* dest, bool wrap, int left, int top, int W, int H, int threads)
        : m_src(src), m_dest(*dest), m_wrap(wrap), m_left(left), m_top(top), m_W(W), m_H(H), m_w(src.Width()),
          m_h(src.Height()), m_dw((W + 1) / 2), m_dh((H + 1) / 2), m_rgba(src.PixelType() == ZImage::RGBA),
          m_comps(m_rgba ? 4 : 1),
          // Destination row y takes the row pass of frame rows 2y - 2 .. 2y + 2.
          m_halved(5, size_t(m_comps) * size_t(m_dw), threads), m_in(src, ZCachedRows::Mode::Read, threads),
          m_out(*dest, ZCachedRows::Mode::Overwrite, threads)
    {
        const int type = src.PixelType();
        dest->Create(m_dw, m_dh, type, src.BitsPerComponent());
        m_rows = (type == ZImage::RGBA || type == ZImage::Grey) && m_dw > 0 ? std::max(m_dh, 0) : 0;
        m_in.Link(m_out);
    }
    int Rows() const override { return m_rows; }
    void Row(int y) override
    {
        auto halve = [&](int t, float* m) {
            if (t < m_top || t >= m_top + m_h) {
                // A transparent row: every sum of its taps is +0.
                std::fill(m, m + size_t(m_comps) * size_t(m_dw), 0.0f);
                return;
            }
            const T* s = m_in.Mine().As<T>(t - m_top);
            if (m_rgba)
                HalfRowRGBA<T>(s, m_left, m_w, m, m_W, m_dw, m_wrap);
            else
                HalfRowGrey<T>(s, m_left, m_w, m, m_W, m_dw, m_wrap);
        };
        const float* rows[5];
        float weights[5];
        int taps = 0;
        for (int j = 0; j < 5; ++j) {
            const int r = 2 * y + j - 2;
            if (r < 0 || r >= m_H)
                continue;
            rows[taps] = m_halved.Get(r, halve);
            weights[taps++] = kKernel[j];
        }
        // Taken last, so that no failing take leaves it half written; every pixel is
        // stored below and the padding here.
        T* d = m_out.Mine().As<T>(y);
        const size_t pixelBytes = size_t(m_dw) * size_t(m_dest.BytesPerPixel());
        std::memset(reinterpret_cast<uint8_t*>(d) + pixelBytes, 0, size_t(m_dest.BytesPerLine()) - pixelBytes);
        WithTaps(taps, [&](auto n) {
            if (m_rgba)
                HalfColumnRGBA<decltype(n)::value>(rows, weights, d, m_dw);
            else
                HalfColumnGrey<decltype(n)::value>(rows, weights, d, m_dw);
        });
    }
    void Done() override
    {
        m_in.DropMine();
        m_out.DropMine();
    }

private:
    ZImageCached& m_src;
    ZImageCached& m_dest;
    bool m_wrap;
    int m_left, m_top, m_W, m_H, m_w, m_h, m_dw, m_dh;
    bool m_rgba;
    int m_comps;
    ExpandedRows m_halved;
    TeamRows m_in, m_out;
    int m_rows = 0;
};

// ---------------------------------------------------------------------------
// Double resolution

#ifdef QUILLIS_WIDE
// The inner columns c..last of DoubleRow for 8-bit RGBA where the processor has AVX2, two
// at a time: the even working pixel in the low half of a register and the odd one in the
// high half, each source pixel widened and weighted by its alpha once (the same sums as
// AddTap's, see PremultipliedTwo8). Returns the next column.
[[gnu::target("avx2")]] int DoubleRowTwo8(const uint8_t* s, float* m, int c, int last)
{
    // Even: taps c - 1, c, c + 1; odd: taps c, c + 1 (no third).
    const __m256 first = _mm256_setr_m128(_mm_set1_ps(kKernel[0]), _mm_set1_ps(kKernel[1]));
    const __m256 second = _mm256_setr_m128(_mm_set1_ps(kKernel[2]), _mm_set1_ps(kKernel[3]));
    const __m256 third = _mm256_setr_m128(_mm_set1_ps(kKernel[4]), _mm_setzero_ps());
    if (c + 1 > last)
        return c;
    // Pixels c - 1 | c; each step reads c + 1 | c + 2, inside the row as c + 1 <= last.
    __m256 p = PremultipliedTwo8(s + 4 * (c - 1));
    for (; c + 1 <= last; c += 2) {
        const __m256 q = PremultipliedTwo8(s + 4 * (c + 1));
        const __m256 mid = _mm256_permute2f128_ps(p, q, 0x21); // c | c + 1
        __m256 here = _mm256_mul_ps(first, p);
        here = _mm256_add_ps(here, _mm256_mul_ps(second, mid));
        here = _mm256_add_ps(here, _mm256_mul_ps(third, _mm256_permute2f128_ps(q, q, 0x00)));
        __m256 next = _mm256_mul_ps(first, mid);
        next = _mm256_add_ps(next, _mm256_mul_ps(second, q));
        next = _mm256_add_ps(next, _mm256_mul_ps(third, _mm256_permute2f128_ps(q, q, 0x11)));
        _mm256_storeu_ps(m + 8 * c, here);
        _mm256_storeu_ps(m + 8 * c + 8, next);
        p = q;
    }
    return c;
}
#endif

// Horizontal pass of one row: working pixel 2c takes source columns c-1, c, c+1 with
// 1/16, 6/16, 1/16; pixel 2c+1 takes c, c+1 with 4/16, 4/16 (alpha-weighted sums).
template <typename T>
void DoubleRow(const T* s, float* m, int w, bool wrap)
{
    auto edge = [&](int c) {
        V4 even = {0.0f, 0.0f, 0.0f, 0.0f}, odd = even;
        const int cm = WrapColumn(c - 1, w, wrap), c0 = c, cp = WrapColumn(c + 1, w, wrap);
        if (cm >= 0)
            AddWeighted(even, s + 4 * cm, kKernel[0]);
        AddWeighted(even, s + 4 * c0, kKernel[2]);
        if (cp >= 0)
            AddWeighted(even, s + 4 * cp, kKernel[4]);
        AddWeighted(odd, s + 4 * c0, kKernel[1]);
        if (cp >= 0)
            AddWeighted(odd, s + 4 * cp, kKernel[3]);
        ZImagePixel::Store4(m + 8 * c, even);
        ZImagePixel::Store4(m + 8 * c + 4, odd);
    };
    if (w < 1)
        return;
    edge(0);
    if (w > 2) {
        int c = 1;
#ifdef QUILLIS_WIDE
        if constexpr (std::is_same_v<T, uint8_t>)
            if (ZSystemInfo::HasAvx2())
                c = DoubleRowTwo8(s, m, c, w - 2);
#endif
        // Each source pixel is converted once; its three uses slide along.
        Tap<T> t0 = LoadTap(s + 4 * (c - 1)), t1 = LoadTap(s + 4 * c);
        for (; c < w - 1; ++c) {
            const Tap<T> t2 = LoadTap(s + 4 * (c + 1));
            V4 even = {0.0f, 0.0f, 0.0f, 0.0f}, odd = even;
            AddTap(even, t0, kKernel[0]);
            AddTap(even, t1, kKernel[2]);
            AddTap(even, t2, kKernel[4]);
            AddTap(odd, t1, kKernel[1]);
            AddTap(odd, t2, kKernel[3]);
            ZImagePixel::Store4(m + 8 * c, even);
            ZImagePixel::Store4(m + 8 * c + 4, odd);
            t0 = t1;
            t1 = t2;
        }
    }
    if (w > 1)
        edge(w - 1);
}

template <typename Store> struct StoreOf;
template <typename T, int M> struct StoreOf<BandStore<T, M>>
{
    using Type = T;
    static constexpr int mode = M;
};

#if defined(__SSE2__)
// The 8-bit add and subtract of the double step, four destination pixels at a time:
// red, green, blue and alpha each in one register, every lane with the same operations
// in the same order as the pixel loop below (the same bits). Returns the pixels done.
template <int Taps, int Mode>
int DoubleColumnFour8(const float* const* rows, const float* weights, uint8_t* d, int destW, int x = 0)
{
    static_assert(Mode == StoreAdd || Mode == StoreSubtract);
    const __m128 zero = _mm_setzero_ps();
    const __m128 cover = _mm_set1_ps(ZBand::CoverMin);
    const __m128 quarter = _mm_set1_ps(0.25f);
    const __m128 top = _mm_set1_ps(255.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 level = _mm_set1_ps(float(ZBand::Zero8));
    const __m128i nil = _mm_setzero_si128();
    const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
    // What an uncovered pixel becomes: the zero level (subtract) or nothing (add).
    const __m128i empty = _mm_set1_epi32(Mode == StoreSubtract ? 0x007F7F7F : 0);
    for (; x + 4 <= destW; x += 4) {
        __m128 r = zero, g = zero, b = zero, a = zero;
        for (int t = 0; t < Taps; ++t) {
            const float* p = rows[t] + 4 * x;
            __m128 p0 = _mm_loadu_ps(p), p1 = _mm_loadu_ps(p + 4), p2 = _mm_loadu_ps(p + 8), p3 = _mm_loadu_ps(p + 12);
            _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
            const __m128 w = _mm_set1_ps(weights[t]);
            r = _mm_add_ps(r, _mm_mul_ps(w, p0));
            g = _mm_add_ps(g, _mm_mul_ps(w, p1));
            b = _mm_add_ps(b, _mm_mul_ps(w, p2));
            a = _mm_add_ps(a, _mm_mul_ps(w, p3));
        }
        // Covered lanes take the quotients; the others store their empty pixel below
        // (a covered alpha over 0.25 is never 0).
        const __m128 covered = _mm_cmpge_ps(a, cover);
        const __m128 safe = _mm_or_ps(_mm_and_ps(covered, a), _mm_andnot_ps(covered, quarter));
        const __m128 qr = _mm_and_ps(covered, _mm_div_ps(r, safe));
        const __m128 qg = _mm_and_ps(covered, _mm_div_ps(g, safe));
        const __m128 qb = _mm_and_ps(covered, _mm_div_ps(b, safe));

        const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 4 * x));
        const __m128i lo = _mm_unpacklo_epi8(dv, nil), hi = _mm_unpackhi_epi8(dv, nil);
        __m128 dr = _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, nil)), dg = _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, nil));
        __m128 db = _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, nil)), da = _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, nil));
        _MM_TRANSPOSE4_PS(dr, dg, db, da);
        auto component = [&](__m128 q, __m128 c) {
            __m128 t = Mode == StoreSubtract ? _mm_add_ps(_mm_sub_ps(level, q), c) : _mm_add_ps(_mm_sub_ps(c, level), q);
            // t > 0 ? t : 0, then t < 255 ? t : 255, rounded half up as ZBand::ToComponents.
            t = _mm_min_ps(_mm_max_ps(t, zero), top);
            const __m128i whole = _mm_cvttps_epi32(t);
            const __m128 fraction = _mm_sub_ps(t, _mm_cvtepi32_ps(whole));
            return _mm_sub_epi32(whole, _mm_castps_si128(_mm_cmpge_ps(fraction, half)));
        };
        const __m128i colour =
            _mm_or_si128(_mm_or_si128(component(qr, dr), _mm_slli_epi32(component(qg, dg), 8)),
                         _mm_or_si128(_mm_slli_epi32(component(qb, db), 16), _mm_and_si128(dv, alpha)));
        const __m128i keep =
            _mm_andnot_si128(_mm_cmpeq_epi32(_mm_and_si128(dv, alpha), nil), _mm_castps_si128(covered));
        const __m128i out = _mm_or_si128(_mm_and_si128(keep, colour), _mm_andnot_si128(keep, empty));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x), out);
    }
    return x;
}
#endif

#ifdef QUILLIS_WIDE
// A 4 x 4 transpose in each half.
[[gnu::target("avx2"), gnu::always_inline]] inline void TransposeHalves(__m256& a, __m256& b, __m256& c, __m256& e)
{
    const __m256 t0 = _mm256_unpacklo_ps(a, b), t1 = _mm256_unpacklo_ps(c, e);
    const __m256 t2 = _mm256_unpackhi_ps(a, b), t3 = _mm256_unpackhi_ps(c, e);
    a = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
    b = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
    c = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
    e = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// One band component of the double step: q added to or taken from the destination c
// around the zero level, kept within 0..255 and rounded half up.
template <int Mode>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i BandComponentEight(__m256 q, __m256 c)
{
    const __m256 level = _mm256_set1_ps(float(ZBand::Zero8));
    __m256 t = Mode == StoreSubtract ? _mm256_add_ps(_mm256_sub_ps(level, q), c)
                                     : _mm256_add_ps(_mm256_sub_ps(c, level), q);
    t = _mm256_min_ps(_mm256_max_ps(t, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
    const __m256i whole = _mm256_cvttps_epi32(t);
    const __m256 fraction = _mm256_sub_ps(t, _mm256_cvtepi32_ps(whole));
    return _mm256_sub_epi32(whole, _mm256_castps_si256(_mm256_cmp_ps(fraction, _mm256_set1_ps(0.5f), _CMP_GE_OS)));
}

// The same eight destination pixels at a time where the processor has AVX2: each 128-bit
// half of a register is one group of four as above (pixels x..x+3 low, x+4..x+7 high),
// with the same sums and then the same operations lane by lane, so the same bits.
template <int Taps, int Mode>
[[gnu::target("avx2")]] int DoubleColumnEight8(const float* const* rows, const float* weights, uint8_t* d,
                                               int destW)
{
    static_assert(Mode == StoreAdd || Mode == StoreSubtract);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 cover = _mm256_set1_ps(ZBand::CoverMin);
    const __m256 quarter = _mm256_set1_ps(0.25f);
    const __m256i nil = _mm256_setzero_si256();
    const __m256i alpha = _mm256_set1_epi32(int32_t(0xFF000000u));
    const __m256i empty = _mm256_set1_epi32(Mode == StoreSubtract ? 0x007F7F7F : 0);
    int x = 0;
    for (; x + 8 <= destW; x += 8) {
        // The taps are summed as the rows hold them (pixels x | x + 1, ..., x + 6 | x + 7) and
        // the sums transposed once: the 8-bit sums are exact (see PremultipliedTwo8).
        __m256 s0 = zero, s1 = zero, s2 = zero, s3 = zero;
        for (int t = 0; t < Taps; ++t) {
            const float* p = rows[t] + 4 * x;
            const __m256 w = _mm256_set1_ps(weights[t]);
            s0 = _mm256_add_ps(s0, _mm256_mul_ps(w, _mm256_loadu_ps(p)));
            s1 = _mm256_add_ps(s1, _mm256_mul_ps(w, _mm256_loadu_ps(p + 8)));
            s2 = _mm256_add_ps(s2, _mm256_mul_ps(w, _mm256_loadu_ps(p + 16)));
            s3 = _mm256_add_ps(s3, _mm256_mul_ps(w, _mm256_loadu_ps(p + 24)));
        }
        // Pixels x | x + 4, x + 1 | x + 5, ..., then red, green, blue and alpha of each half.
        __m256 r = _mm256_permute2f128_ps(s0, s2, 0x20), g = _mm256_permute2f128_ps(s0, s2, 0x31);
        __m256 b = _mm256_permute2f128_ps(s1, s3, 0x20), a = _mm256_permute2f128_ps(s1, s3, 0x31);
        TransposeHalves(r, g, b, a);
        const __m256 covered = _mm256_cmp_ps(a, cover, _CMP_GE_OS);
        const __m256 safe = _mm256_or_ps(_mm256_and_ps(covered, a), _mm256_andnot_ps(covered, quarter));
        const __m256 qr = _mm256_and_ps(covered, _mm256_div_ps(r, safe));
        const __m256 qg = _mm256_and_ps(covered, _mm256_div_ps(g, safe));
        const __m256 qb = _mm256_and_ps(covered, _mm256_div_ps(b, safe));

        const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 4 * x));
        const __m256i lo = _mm256_unpacklo_epi8(dv, nil), hi = _mm256_unpackhi_epi8(dv, nil);
        __m256 dr = _mm256_cvtepi32_ps(_mm256_unpacklo_epi16(lo, nil)), dg = _mm256_cvtepi32_ps(_mm256_unpackhi_epi16(lo, nil));
        __m256 db = _mm256_cvtepi32_ps(_mm256_unpacklo_epi16(hi, nil)), da = _mm256_cvtepi32_ps(_mm256_unpackhi_epi16(hi, nil));
        TransposeHalves(dr, dg, db, da);
        const __m256i colour = _mm256_or_si256(
            _mm256_or_si256(BandComponentEight<Mode>(qr, dr), _mm256_slli_epi32(BandComponentEight<Mode>(qg, dg), 8)),
            _mm256_or_si256(_mm256_slli_epi32(BandComponentEight<Mode>(qb, db), 16), _mm256_and_si256(dv, alpha)));
        const __m256i keep =
            _mm256_andnot_si256(_mm256_cmpeq_epi32(_mm256_and_si256(dv, alpha), nil), _mm256_castps_si256(covered));
        const __m256i out = _mm256_or_si256(_mm256_and_si256(keep, colour), _mm256_andnot_si256(keep, empty));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * x), out);
    }
    return x;
}
#endif

// Vertical pass of the double step over one destination row.
template <int Taps, typename T, typename Store>
void DoubleColumn(const float* const* rows, const float* weights, T* d, int destW)
{
    int x = 0;
#if defined(__SSE2__)
    constexpr int mode = StoreOf<Store>::mode;
    if constexpr (std::is_same_v<T, uint8_t> && Taps > 0 && (mode == StoreAdd || mode == StoreSubtract)) {
#ifdef QUILLIS_WIDE
        if (ZSystemInfo::HasAvx2())
            x = DoubleColumnEight8<Taps, mode>(rows, weights, d, destW);
#endif
        x = DoubleColumnFour8<Taps, mode>(rows, weights, d, destW, x);
    }
#endif
    for (; x < destW; ++x) {
        const V4 acc = SumTaps<Taps>(rows, weights, x);
        float value[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        if (ZBand::Covered(acc[3])) {
            // One packed division: each lane rounds as the scalar quotient would.
            const V4 q = acc / V4{acc[3], acc[3], acc[3], 0.25f};
            ZImagePixel::Store4(value, q);
        }
        Store::Store(d + 4 * x, value);
    }
}

// Destination pixel (x, y) takes the expanded pixel (x + dx, y + dy).
template <typename T, typename Store>
class DoublePass final : public RowPass
{
public:
    DoublePass(ZImageCached& src, ZImageCached* dest, bool wrap, int dx, int dy, int threads)
        : m_src(src), m_dest(*dest), m_wrap(wrap), m_dx(dx), m_dy(dy), m_w(src.Width()), m_h(src.Height()),
          m_destW(dest->Width()), m_destH(dest->Height()),
          // Source rows y - 1 .. y + 1 make expanded rows 2y and 2y + 1.
          m_first(dy / 2), m_steps(std::min(m_h, (dy + m_destH + 1) / 2) - m_first),
          m_expanded(3, size_t(8) * size_t(std::max(m_w, 0)), threads), m_in(src, ZCachedRows::Mode::Read, threads),
          m_out(*dest, ZCachedRows::Mode::Write, threads)
    {
        m_in.Link(m_out);
    }
    // Its team alone (CreateDouble55's).
    static int Team(const ZImageCached& src, const ZImageCached* dest, int dy)
    {
        const int steps = std::min(src.Height(), (dy + dest->Height() + 1) / 2) - dy / 2;
        return ZOmpTeam(RowTeam(steps, 2 * dest->Width()));
    }
    int Rows() const override { return m_steps > 0 && m_w > 0 ? m_steps : 0; }
    void Row(int step) override
    {
        auto expand = [&](int t, float* m) {
            DoubleRow<T>(m_in.Mine().As<T>(t), m, m_w, m_wrap);
        };
        const int y = m_first + step;
        const float* window[3] = {nullptr, nullptr, nullptr};
        for (int t = std::max(0, y - 1); t <= std::min(m_h - 1, y + 1); ++t)
            window[t - y + 1] = m_expanded.Get(t, expand);
        for (int i = 0; i < 2; ++i) {
            const int r = 2 * y + i - m_dy;
            if (r < 0 || r >= m_destH)
                continue;
            const float* rows[3];
            float weights[3];
            int taps = 0;
            for (int k = i; k < 5; k += 2) {
                const int t = y + (i + k) / 2 - 1;
                if (t < 0 || t >= m_h)
                    continue;
                rows[taps] = window[t - y + 1] + 4 * size_t(m_dx);
                weights[taps++] = kKernel[k];
            }
            // Taken after the source rows: a failing read leaves it untouched.
            T* d = m_out.Mine().As<T>(r);
            WithTaps(taps, [&](auto n) { DoubleColumn<decltype(n)::value, T, Store>(rows, weights, d, m_destW); });
        }
    }
    void Done() override
    {
        m_in.DropMine();
        m_out.DropMine();
    }

private:
    ZImageCached& m_src;
    ZImageCached& m_dest;
    bool m_wrap;
    int m_dx, m_dy, m_w, m_h, m_destW, m_destH, m_first, m_steps;
    ExpandedRows m_expanded;
    TeamRows m_in, m_out;
};

void CheckPair(const ZImageCached& src, const ZImageCached* dest)
{
    if (!dest || src.PixelType() != ZImage::RGBA || dest->PixelType() != ZImage::RGBA ||
        dest->BitsPerComponent() != src.BitsPerComponent())
        ZTHROW_TR("ZException", "Invalid Bitmap");
}

void CheckMode(int mode)
{
    if (mode != StoreSet && mode != StoreAdd && mode != StoreSubtract)
        ZTHROW_TR("ZException", "Invalid store mode");
}
} // namespace ZICExpand::PyramidDetail

namespace ZICExpand::PyramidDetail
{
// CreateHalf55Framed's checks, and its pass for a team of `threads`; null for a depth
// it leaves alone.
std::unique_ptr<RowPass> MakeHalf(ZImageCached& source, ZImageCached* dest, bool wrap, int left, int top, int width,
                                  int height, int threads)
{
    std::unique_ptr<RowPass> pass;
    if (!IsKnownDepth(source.BitsPerComponent()))
        return pass;
    if (left < 0 || top < 0 || width < left + source.Width() || height < top + source.Height())
        ZTHROW_TR("ZException", "Invalid Bitmap");
    ByDepth(source.BitsPerComponent(), [&](auto tag) {
        using T = decltype(tag);
        if (!dest || dest == &source)
            ZTHROW_TR("ZException", "Invalid Bitmap");
        pass = std::make_unique<HalfPass<T>>(source, dest, wrap, left, top, width, height, threads);
    });
    return pass;
}

int HalfTeam(int width, int height) { return ZOmpTeam(RowTeam((height + 1) / 2, 2 * width)); }

// CreateDouble55's checks, and its pass for a team of `threads` (0: its own team, set
// there); null for a depth it leaves alone.
std::unique_ptr<RowPass> MakeDouble(ZImageCached& source, ZImageCached* dest, int mode, bool wrap, int dx, int dy,
                                    int& threads)
{
    std::unique_ptr<RowPass> pass;
    if (!IsKnownDepth(source.BitsPerComponent()))
        return pass;
    ByDepth(source.BitsPerComponent(), [&](auto tag) {
        using T = decltype(tag);
        // The store writes four components of the source's depth into every pixel.
        CheckPair(source, dest);
        CheckMode(mode);
        if (dest == &source || dx < 0 || dy < 0 || dx + dest->Width() > 2 * source.Width())
            ZTHROW_TR("ZException", "Invalid Bitmap");
        ByMode<T>(mode, [&](auto store) {
            using P = DoublePass<T, decltype(store)>;
            if (threads <= 0)
                threads = P::Team(source, dest, dy);
            pass = std::make_unique<P>(source, dest, wrap, dx, dy, threads);
        });
    });
    return pass;
}
} // namespace ZICExpand::PyramidDetail

namespace ZICExpand
{
void CreateHalf55(ZImageCached& source, ZImageCached* dest, bool wrap)
{
    CreateHalf55Framed(source, dest, wrap, 0, 0, source.Width(), source.Height());
}

void CreateHalf55Framed(ZImageCached& source, ZImageCached* dest, bool wrap, int left, int top, int width, int height)
{
    using namespace PyramidDetail;
    const int threads = HalfTeam(width, height);
    std::vector<std::unique_ptr<RowPass>> passes;
    passes.push_back(MakeHalf(source, dest, wrap, left, top, width, height, threads));
    if (passes.back() && passes.back()->Rows() > 0)
        RunPasses(passes, threads, "ZImageCached::CreateHalf55");
}

void CreateDouble55(ZImageCached& source, ZImageCached* dest, int mode, bool wrap, int dx, int dy)
{
    using namespace PyramidDetail;
    int threads = 0;
    std::vector<std::unique_ptr<RowPass>> passes;
    passes.push_back(MakeDouble(source, dest, mode, wrap, dx, dy, threads));
    if (passes.back() && passes.back()->Rows() > 0)
        RunPasses(passes, threads, "ZImageCached::CreateDouble55");
}

struct PyramidSteps::Passes
{
    std::vector<std::unique_ptr<PyramidDetail::RowPass>> halves, doubles;
};

PyramidSteps::PyramidSteps() : m_passes(std::make_unique<Passes>()), m_threads(std::max(1, ToolkitModule::threadCount))
{
}

PyramidSteps::~PyramidSteps() = default;

void PyramidSteps::Half(ZImageCached& source, ZImageCached* dest, bool wrap, int left, int top, int width, int height)
{
    if (auto pass = PyramidDetail::MakeHalf(source, dest, wrap, left, top, width, height, m_threads))
        m_passes->halves.push_back(std::move(pass));
}

void PyramidSteps::Double(ZImageCached& source, ZImageCached* dest, int mode, bool wrap, int dx, int dy)
{
    int threads = m_threads;
    if (auto pass = PyramidDetail::MakeDouble(source, dest, mode, wrap, dx, dy, threads))
        m_passes->doubles.push_back(std::move(pass));
}

void PyramidSteps::Run()
{
    using PyramidDetail::RunPasses;
    if (!m_passes->halves.empty())
        RunPasses(m_passes->halves, m_threads, "ZImageCached::CreateHalf55");
    m_passes->halves.clear();
    if (!m_passes->doubles.empty())
        RunPasses(m_passes->doubles, m_threads, "ZImageCached::CreateDouble55");
    m_passes->doubles.clear();
}
} // namespace ZICExpand

// Shared with the resize unit.
namespace ZICExpand::Detail
{
void CheckRGBAPair(const ZImageCached& src, const ZImageCached* dest) { PyramidDetail::CheckPair(src, dest); }
void CheckStoreMode(int mode) { PyramidDetail::CheckMode(mode); }
} // namespace ZICExpand::Detail
