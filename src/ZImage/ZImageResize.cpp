// Resampling of an in-memory image by linear interpolation or super-sampling (area
// averaging), with explicit factors and offsets so that one call can produce one
// strip of a larger result: destination = factor * (source - offset), in the
// square-pixel model (pixel i covers [i, i + 1), its centre is i + 0.5).
//
// Both methods are separable and run in float: rows are combined vertically and
// resampled horizontally, in the order that touches fewer samples.

#include "ZImage/ZImage.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "DAzido/ToolkitModule.h"
#include "DAzido/ZException.h"
#include "DAzido/ZOmp.h"
#include "DAzido/ZSystemInfo.h"
#include "DAzido/ZWide.h"
#include "ZImage/ZImagePixel.h"

namespace ZImageResizeDetail
{
using namespace ZImagePixel;

// Source taps of every destination coordinate along one axis; samples outside the
// source repeat its edge.
struct Taps
{
    std::vector<int> first;  // per destination coordinate, into index/weight; one extra entry
    std::vector<int> index;  // source coordinates
    std::vector<float> weight;
    int window = 1;          // largest span of source coordinates of one destination coordinate

    int Count(int i) const { return first[i + 1] - first[i]; }
};

Taps LinearTaps(int srcSize, int dstSize, double factor, double offset)
{
    Taps t;
    t.first.reserve(size_t(dstSize) + 1);
    t.index.reserve(size_t(dstSize) * 2);
    t.weight.reserve(size_t(dstSize) * 2);
    for (int i = 0; i < dstSize; ++i) {
        t.first.push_back(int(t.index.size()));
        // Source position of the destination pixel's centre, in source pixel units.
        double u = (i + 0.5) / factor + offset - 0.5;
        u = std::clamp(u, -1.0, double(srcSize));
        const double f = std::floor(u);
        const double frac = u - f;
        const int i0 = std::clamp(int(f), 0, srcSize - 1);
        const int i1 = std::clamp(int(f) + 1, 0, srcSize - 1);
        if (i0 == i1 || frac == 0.0) {
            t.index.push_back(i0);
            t.weight.push_back(1.0f);
        } else {
            t.index.push_back(i0);
            t.weight.push_back(float(1.0 - frac));
            t.index.push_back(i1);
            t.weight.push_back(float(frac));
            t.window = std::max(t.window, 2);
        }
    }
    t.first.push_back(int(t.index.size()));
    return t;
}

Taps AreaTaps(int srcSize, int dstSize, double factor, double offset)
{
    Taps t;
    t.first.reserve(size_t(dstSize) + 1);
    for (int i = 0; i < dstSize; ++i) {
        t.first.push_back(int(t.index.size()));
        // The destination pixel's footprint in the source, cut to the source.
        const double a0 = i / factor + offset;
        const double b0 = (i + 1) / factor + offset;
        const double a = std::clamp(a0, 0.0, double(srcSize));
        const double b = std::clamp(b0, 0.0, double(srcSize));
        if (!(b > a)) {
            // Entirely outside: the nearest edge pixel.
            t.index.push_back(a0 <= 0.0 ? 0 : srcSize - 1);
            t.weight.push_back(1.0f);
            continue;
        }
        const int lo = int(std::floor(a));
        const int hi = std::min(int(std::ceil(b)), srcSize); // exclusive
        const double scale = 1.0 / (b - a);
        const int start = int(t.index.size());
        for (int k = lo; k < hi; ++k) {
            const double overlap = std::min(b, double(k + 1)) - std::max(a, double(k));
            if (overlap <= 0.0)
                continue;
            t.index.push_back(k);
            t.weight.push_back(float(overlap * scale));
        }
        const int span = t.index.back() - t.index[size_t(start)] + 1;
        t.window = std::max(t.window, span);
    }
    t.first.push_back(int(t.index.size()));
    return t;
}

// The horizontal taps in a fixed-width form: per destination coordinate the first
// source coordinate and exactly `width` weights (zero-padded), every tap inside the
// source, so that the inner loops have no bounds and no variable trip count.
struct FixedTaps
{
    std::vector<int> start;
    std::vector<float> weight;
    int width = 1;
    // Set instead when a few wide footprints would make the table far larger than
    // the taps themselves (explicit factors far below the size ratio).
    const Taps* variable = nullptr;
    // For the AVX2 pass (empty without it): per pair of destination pixels and per tap,
    // the first one's weight in four lanes and the second one's in the next four.
    std::vector<float> pairs;
    bool wide = false;
};

FixedTaps MakeFixed(const Taps& t, int srcSize)
{
    FixedTaps f;
    const int n = int(t.first.size()) - 1;
    int width = 1;
    for (int i = 0; i < n; ++i)
        width = std::max(width, t.index[size_t(t.first[size_t(i) + 1]) - 1] - t.index[size_t(t.first[size_t(i)])] + 1);
    width = std::min(width, srcSize);
    f.width = width;
    if (int64_t(n) * width > 4 * int64_t(t.index.size()) + (int64_t(1) << 20)) {
        f.variable = &t;
        return f;
    }
    f.start.resize(size_t(n));
    f.weight.assign(size_t(n) * width, 0.0f);
    for (int i = 0; i < n; ++i) {
        const int k0 = t.first[size_t(i)];
        const int s = std::min(t.index[size_t(k0)], srcSize - width);
        f.start[size_t(i)] = s;
        for (int k = k0; k < t.first[size_t(i) + 1]; ++k)
            f.weight[size_t(i) * width + size_t(t.index[size_t(k)] - s)] += t.weight[size_t(k)];
    }
    return f;
}

void MakePairs(FixedTaps& f)
{
    if (f.variable)
        return;
    f.wide = true;
    const int n = int(f.start.size());
    const int width = f.width;
    f.pairs.resize(size_t(n / 2) * width * 8);
    for (int j = 0; j < n / 2; ++j)
        for (int k = 0; k < width; ++k) {
            float* w = f.pairs.data() + (size_t(j) * width + k) * 8;
            std::fill(w, w + 4, f.weight[size_t(2 * j) * width + k]);
            std::fill(w + 4, w + 8, f.weight[size_t(2 * j + 1) * width + k]);
        }
}

// Horizontal pass of one float row: dstWidth * C outputs from K taps each
// (K = 0: the run-time width).
template <int C, int K>
void Horizontal(const float* __restrict row, float* __restrict out, const FixedTaps& tx, int dstWidth)
{
    const int width = K > 0 ? K : tx.width;
    const int* start = tx.start.data();
    const float* weight = tx.weight.data();
    for (int x = 0; x < dstWidth; ++x) {
        const float* p = row + std::ptrdiff_t(start[x]) * C;
        const float* w = weight + std::ptrdiff_t(x) * width;
        float acc[C];
        for (int c = 0; c < C; ++c)
            acc[c] = w[0] * p[c];
        for (int k = 1; k < width; ++k)
            for (int c = 0; c < C; ++c)
                acc[c] += w[k] * p[k * C + c];
        for (int c = 0; c < C; ++c)
            out[x * C + c] = acc[c];
    }
}

#if defined(__SSE2__)
// The same sums with one pixel per SSE2 register. Three-channel pixels are loaded
// and stored as four floats: the fourth lane reads the next pixel (rows carry
// kRowPad floats of padding) and its store is overwritten by the next pixel, or
// lands in the output's padding.
template <int C, int K>
void HorizontalSse(const float* __restrict row, float* __restrict out, const FixedTaps& tx, int dstWidth)
{
    static_assert(C == 3 || C == 4);
    const int width = K > 0 ? K : tx.width;
    const int* start = tx.start.data();
    const float* weight = tx.weight.data();
    for (int x = 0; x < dstWidth; ++x) {
        const float* p = row + std::ptrdiff_t(start[x]) * C;
        const float* w = weight + std::ptrdiff_t(x) * width;
        __m128 acc = _mm_mul_ps(_mm_set1_ps(w[0]), _mm_loadu_ps(p));
        for (int k = 1; k < width; ++k)
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(w[k]), _mm_loadu_ps(p + k * C)));
        _mm_storeu_ps(out + std::ptrdiff_t(x) * C, acc);
    }
}
#endif

#if defined(QUILLIS_WIDE)
// The AVX2 forms of the 8-bit vertical sums and of the horizontal pass: the same
// products and sums in the same order in every lane, and no fused multiply-add, so
// the results are the bits of the SSE2 forms.

// Two destination pixels per register: the first in the low four lanes, the second
// in the high four (three-channel pixels as in HorizontalSse).
template <int C, int K>
[[gnu::target("avx2")]] void HorizontalWide(const float* __restrict row, float* __restrict out, const FixedTaps& tx,
                                            int dstWidth)
{
    static_assert(C == 3 || C == 4);
    const int width = K > 0 ? K : tx.width;
    const int* start = tx.start.data();
    const float* pairs = tx.pairs.data();
    int x = 0;
    for (; x + 2 <= dstWidth; x += 2) {
        const float* p = row + std::ptrdiff_t(start[x]) * C;
        const float* q = row + std::ptrdiff_t(start[x + 1]) * C;
        const float* w = pairs + std::ptrdiff_t(x / 2) * width * 8;
        __m256 acc = _mm256_mul_ps(_mm256_loadu_ps(w), _mm256_loadu2_m128(q, p));
        for (int k = 1; k < width; ++k)
            acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_loadu_ps(w + 8 * k), _mm256_loadu2_m128(q + k * C, p + k * C)));
        float* o = out + std::ptrdiff_t(x) * C;
        if constexpr (C == 4) {
            _mm256_storeu_ps(o, acc);
        } else {
            // The low pixel's fourth lane is overwritten by the high pixel.
            _mm_storeu_ps(o, _mm256_castps256_ps128(acc));
            _mm_storeu_ps(o + 3, _mm256_extractf128_ps(acc, 1));
        }
    }
    if (x < dstWidth) {
        const float* p = row + std::ptrdiff_t(start[x]) * C;
        const float* w = tx.weight.data() + std::ptrdiff_t(x) * width;
        __m128 acc = _mm_mul_ps(_mm_set1_ps(w[0]), _mm_loadu_ps(p));
        for (int k = 1; k < width; ++k)
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(w[k]), _mm_loadu_ps(p + k * C)));
        _mm_storeu_ps(out + std::ptrdiff_t(x) * C, acc);
    }
}

template <int C>
[[gnu::target("avx2")]] void HorizontalWideAny(const float* row, float* out, const FixedTaps& tx, int dstWidth)
{
    switch (tx.width) {
    case 1: HorizontalWide<C, 1>(row, out, tx, dstWidth); break;
    case 2: HorizontalWide<C, 2>(row, out, tx, dstWidth); break;
    case 3: HorizontalWide<C, 3>(row, out, tx, dstWidth); break;
    case 4: HorizontalWide<C, 4>(row, out, tx, dstWidth); break;
    default: HorizontalWide<C, 0>(row, out, tx, dstWidth); break;
    }
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256 BytesEight(const uint8_t* p)
{
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

// acc = the weighted sum of `count` 8-bit rows over n samples, grouped as VerticalFirst
// groups them: (w0 a + w1 b) + (w2 c + w3 d) + ... + w e; one pass, nothing stored
// between the taps.
[[gnu::target("avx2")]] void VerticalBytesWide(float* __restrict acc, const uint8_t* const* lines, const float* w,
                                               int count, int n)
{
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 sum;
        int k;
        if (count == 1) {
            sum = _mm256_mul_ps(_mm256_set1_ps(w[0]), BytesEight(lines[0] + i));
            k = 1;
        } else {
            sum = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(w[0]), BytesEight(lines[0] + i)),
                                _mm256_mul_ps(_mm256_set1_ps(w[1]), BytesEight(lines[1] + i)));
            k = 2;
            for (; k + 1 < count; k += 2)
                sum = _mm256_add_ps(sum, _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(w[k]), BytesEight(lines[k] + i)),
                                                       _mm256_mul_ps(_mm256_set1_ps(w[k + 1]),
                                                                     BytesEight(lines[k + 1] + i))));
        }
        if (k < count)
            sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_set1_ps(w[k]), BytesEight(lines[k] + i)));
        _mm256_storeu_ps(acc + i, sum);
    }
    for (; i < n; ++i) {
        float sum;
        int k;
        if (count == 1) {
            sum = w[0] * float(lines[0][i]);
            k = 1;
        } else {
            sum = w[0] * float(lines[0][i]) + w[1] * float(lines[1][i]);
            k = 2;
            for (; k + 1 < count; k += 2)
                sum = sum + (w[k] * float(lines[k][i]) + w[k + 1] * float(lines[k + 1][i]));
        }
        if (k < count)
            sum = sum + w[k] * float(lines[k][i]);
        acc[i] = sum;
    }
}
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i ClampedInts(const float* p)
{
    // maxps returns its second operand for a NaN: NaN becomes 0.
    return _mm256_cvtps_epi32(_mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(p), _mm256_setzero_ps()),
                                            _mm256_set1_ps(255.0f)));
}

// Store<uint8_t> with 32 samples a step: the clamps and the rounding conversion of
// FloatsToInt (its multiplication by one changes no value).
[[gnu::target("avx2")]] void StoreBytesWide(const float* __restrict acc, uint8_t* __restrict out, int n)
{
    // packs and packus work within each 128-bit half: this puts the quarters back in order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i ab = _mm256_packs_epi32(ClampedInts(acc + i), ClampedInts(acc + i + 8));
        const __m256i cd = _mm256_packs_epi32(ClampedInts(acc + i + 16), ClampedInts(acc + i + 24));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(ab, cd), order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), bytes);
    }
    FloatsToInt<uint8_t>(acc + i, out + i, n - i, 1.0f);
}
#endif

template <int C>
void HorizontalVariable(const float* __restrict row, float* __restrict out, const Taps& t, int dstWidth)
{
    for (int x = 0; x < dstWidth; ++x) {
        float acc[C] = {};
        for (int k = t.first[size_t(x)]; k < t.first[size_t(x) + 1]; ++k) {
            const float* p = row + std::ptrdiff_t(t.index[size_t(k)]) * C;
            for (int c = 0; c < C; ++c)
                acc[c] += t.weight[size_t(k)] * p[c];
        }
        for (int c = 0; c < C; ++c)
            out[x * C + c] = acc[c];
    }
}

template <int C>
void HorizontalAny(const float* row, float* out, const FixedTaps& tx, int dstWidth)
{
    if (tx.variable) {
        HorizontalVariable<C>(row, out, *tx.variable, dstWidth);
        return;
    }
#if defined(QUILLIS_WIDE)
    if constexpr (C >= 3) {
        if (tx.wide) {
            HorizontalWideAny<C>(row, out, tx, dstWidth);
            return;
        }
    }
#endif
#if defined(__SSE2__)
    if constexpr (C >= 3) {
        switch (tx.width) {
        case 1: HorizontalSse<C, 1>(row, out, tx, dstWidth); break;
        case 2: HorizontalSse<C, 2>(row, out, tx, dstWidth); break;
        default: HorizontalSse<C, 0>(row, out, tx, dstWidth); break;
        }
        return;
    }
#endif
    switch (tx.width) {
    case 1: Horizontal<C, 1>(row, out, tx, dstWidth); break;
    case 2: Horizontal<C, 2>(row, out, tx, dstWidth); break;
    case 3: Horizontal<C, 3>(row, out, tx, dstWidth); break;
    default: Horizontal<C, 0>(row, out, tx, dstWidth); break;
    }
}

template <typename S>
void ToFloat(const S* __restrict src, float* __restrict out, int n)
{
#pragma omp simd
    for (int i = 0; i < n; ++i)
        out[i] = float(src[i]);
}

template <typename D>
void Store(const float* __restrict acc, D* __restrict out, int n)
{
    if constexpr (std::is_same_v<D, float>)
        std::copy(acc, acc + n, out);
    else
        FloatsToInt<D>(acc, out, n, 1.0f);
}

// acc = (or +=) w0 * a + w1 * b over n samples; rows of any sample type.
template <bool Add, typename A, typename B>
inline void WeightedPair(float* __restrict acc, const A* __restrict a, float w0, const B* __restrict b, float w1, int n)
{
#pragma omp simd
    for (int i = 0; i < n; ++i) {
        const float v = w0 * float(a[i]) + w1 * float(b[i]);
        acc[i] = Add ? acc[i] + v : v;
    }
}

template <bool Add, typename A>
inline void WeightedOne(float* __restrict acc, const A* __restrict a, float w, int n)
{
#pragma omp simd
    for (int i = 0; i < n; ++i) {
        const float v = w * float(a[i]);
        acc[i] = Add ? acc[i] + v : v;
    }
}

// Floats of padding after every float row (see HorizontalSse).
constexpr int kRowPad = 4;

// Rows [y0, y1) of the destination of each thread, in order.
inline void RowsOfThread(int height, int& y0, int& y1)
{
    const int team = omp_get_num_threads();
    const int t = omp_get_thread_num();
    y0 = int(int64_t(height) * t / team);
    y1 = int(int64_t(height) * (t + 1) / team);
}

// Enlarging vertically: every source row is resampled horizontally once and kept
// in a small ring, since consecutive destination rows share source rows.
template <typename S, int C>
void HorizontalFirst(const ZImage& source, ZImage& dest, const FixedTaps& tx, const Taps& ty, int threads)
{
    const int dstWidth = dest.Width();
    const int dstHeight = dest.Height();
    const int srcFloats = source.Width() * C;
    const int rowFloats = dstWidth * C;
    const int ring = std::clamp(ty.window, 1, 8);
    const int stride = rowFloats + kRowPad;
    // Per thread: the ring, the accumulator, one source row in float.
    ZOmpBuffers<float> buffers((ring + 1) * stride + srcFloats + kRowPad, threads);

#pragma omp parallel num_threads(threads)
    {
        int y0, y1;
        RowsOfThread(dstHeight, y0, y1);
        float* rows = buffers[omp_get_thread_num()];
        float* acc = rows + std::ptrdiff_t(ring) * stride;
        float* line = acc + stride;
        std::fill(line + srcFloats, line + srcFloats + kRowPad, 0.0f);
        int tags[8];
        std::fill(tags, tags + 8, -1);

        for (int y = y0; y < y1; ++y) {
            auto row = [&](int k) {
                const int r = ty.index[size_t(k)];
                const int slot = r % ring;
                float* h = rows + std::ptrdiff_t(slot) * stride;
                if (tags[slot] != r) {
                    ToFloat(reinterpret_cast<const S*>(source.Line(r)), line, srcFloats);
                    HorizontalAny<C>(line, h, tx, dstWidth);
                    tags[slot] = r;
                }
                return h;
            };
            const int k0 = ty.first[size_t(y)];
            const int k1 = ty.first[size_t(y) + 1];
            const float* w = ty.weight.data();
            if (k1 - k0 == 1) {
                WeightedOne<false>(acc, row(k0), w[k0], rowFloats);
            } else {
                // Two rows are taken before they are used: the taps of one destination
                // row are consecutive source rows, so with a ring of two slots or more
                // the second never takes the first one's slot.
                int k = k0;
                for (; k + 1 < k1; k += 2) {
                    if (ring >= 2) {
                        const float* a = row(k);
                        const float* b = row(k + 1);
                        if (k == k0)
                            WeightedPair<false>(acc, a, w[k], b, w[k + 1], rowFloats);
                        else
                            WeightedPair<true>(acc, a, w[k], b, w[k + 1], rowFloats);
                    } else {
                        if (k == k0)
                            WeightedOne<false>(acc, row(k), w[k], rowFloats);
                        else
                            WeightedOne<true>(acc, row(k), w[k], rowFloats);
                        WeightedOne<true>(acc, row(k + 1), w[k + 1], rowFloats);
                    }
                }
                if (k < k1)
                    WeightedOne<true>(acc, row(k), w[k], rowFloats);
            }
            Store(acc, reinterpret_cast<S*>(dest.Line(y)), rowFloats);
        }
    }
}

// Reducing vertically: the source rows of a destination row are summed first (one
// pass over each source row), then that one row is resampled horizontally.
template <typename S, int C>
void VerticalFirst(const ZImage& source, ZImage& dest, const FixedTaps& tx, const Taps& ty, int threads)
{
    const int dstWidth = dest.Width();
    const int dstHeight = dest.Height();
    const int srcFloats = source.Width() * C;
    const int rowFloats = dstWidth * C;
    ZOmpBuffers<float> buffers(srcFloats + kRowPad + rowFloats + kRowPad, threads);
#if defined(QUILLIS_WIDE)
    const bool wide = std::is_same_v<S, uint8_t> && ZSystemInfo::HasAvx2();
    int most = 1;
    for (int y = 0; y < dstHeight; ++y)
        most = std::max(most, ty.Count(y));
    ZOmpBuffers<const uint8_t*> lineBuffers(wide ? most : 0, wide ? threads : 0);
#endif

#pragma omp parallel num_threads(threads)
    {
        int y0, y1;
        RowsOfThread(dstHeight, y0, y1);
        float* acc = buffers[omp_get_thread_num()];
        float* out = acc + srcFloats + kRowPad;
        std::fill(acc + srcFloats, acc + srcFloats + kRowPad, 0.0f);
        for (int y = y0; y < y1; ++y) {
            const int k0 = ty.first[size_t(y)];
            const int k1 = ty.first[size_t(y) + 1];
            const float* w = ty.weight.data();
            auto line = [&](int k) { return reinterpret_cast<const S*>(source.Line(ty.index[size_t(k)])); };
#if defined(QUILLIS_WIDE)
            if (wide) {
                const uint8_t** lines = lineBuffers[omp_get_thread_num()];
                for (int k = k0; k < k1; ++k)
                    lines[k - k0] = source.Line(ty.index[size_t(k)]);
                VerticalBytesWide(acc, lines, w + k0, k1 - k0, srcFloats);
                HorizontalAny<C>(acc, out, tx, dstWidth);
                StoreBytesWide(out, dest.Line(y), rowFloats);
                continue;
            }
#endif
            int k = k0;
            for (; k + 1 < k1; k += 2) {
                if (k == k0)
                    WeightedPair<false>(acc, line(k), w[k], line(k + 1), w[k + 1], srcFloats);
                else
                    WeightedPair<true>(acc, line(k), w[k], line(k + 1), w[k + 1], srcFloats);
            }
            if (k < k1) {
                if (k == k0)
                    WeightedOne<false>(acc, line(k), w[k], srcFloats);
                else
                    WeightedOne<true>(acc, line(k), w[k], srcFloats);
            }
            HorizontalAny<C>(acc, out, tx, dstWidth);
            Store(out, reinterpret_cast<S*>(dest.Line(y)), rowFloats);
        }
    }
}

template <typename S, int C>
void ResampleImage(const ZImage& source, ZImage& dest, const Taps& tx, const Taps& ty)
{
    FixedTaps fixed = MakeFixed(tx, source.Width());
#if defined(QUILLIS_WIDE)
    if (C >= 3 && ZSystemInfo::HasAvx2())
        MakePairs(fixed);
#endif
    const int threads = std::max(1, std::min(ToolkitModule::threadCount, dest.Height()));
    if (dest.Height() < source.Height())
        VerticalFirst<S, C>(source, dest, fixed, ty, threads);
    else
        HorizontalFirst<S, C>(source, dest, fixed, ty, threads);
}
} // namespace ZImageResizeDetail

void ZImage::Resize(ZImage& dest, int width, int height, int interpolation, double xFactor,
                    double yFactor, double xOffset, double yOffset) const
{
    using namespace ZImageResizeDetail;
    if (!m_bitmap)
        ZTHROW(QString());
    // Re-creating the destination would free the pixels being read.
    if (&dest == this)
        ZTHROW_TR("ZException", "Invalid Parameter");
    const int srcWidth = m_bitmap->Width;
    const int srcHeight = m_bitmap->Height;
    if (width == srcWidth && height == srcHeight) {
        dest.Copy(*this);
        return;
    }
    // Cleared only where nothing is resampled: otherwise every pixel is written.
    dest.Create(width, height, m_bitmap->Type, m_bitmap->BitsPerComponent, false, nullptr, 0);

    if (xFactor == 0.0)
        xFactor = double(width) / srcWidth;
    if (yFactor == 0.0)
        yFactor = double(height) / srcHeight;
    if (interpolation == InterpolationAuto)
        interpolation = (xFactor > 1.0 || yFactor > 1.0) ? InterpolationLinear : InterpolationSuper;

    int channels = 0;
    switch (m_bitmap->Type) {
    case Grey: channels = 1; break;
    case RGB: channels = 3; break;
    case RGBA: channels = 4; break;
    default: dest.Clear(); return; // other layouts
    }
    const int bits = m_bitmap->BitsPerComponent;
    // What cannot be resampled leaves the cleared destination.
    if (!ZImagePixel::IsKnownDepth(bits)
        || (interpolation != InterpolationLinear && interpolation != InterpolationSuper)
        || !(std::isfinite(xFactor) && xFactor > 0.0 && std::isfinite(yFactor) && yFactor > 0.0)
        || !std::isfinite(xOffset) || !std::isfinite(yOffset)
        || width <= 0 || height <= 0 || srcWidth <= 0 || srcHeight <= 0) {
        dest.Clear();
        return;
    }

    try {
        const bool linear = interpolation == InterpolationLinear;
        const Taps tx = linear ? LinearTaps(srcWidth, width, xFactor, xOffset)
                               : AreaTaps(srcWidth, width, xFactor, xOffset);
        const Taps ty = linear ? LinearTaps(srcHeight, height, yFactor, yOffset)
                               : AreaTaps(srcHeight, height, yFactor, yOffset);

        auto run = [&](auto sample) {
            using S = decltype(sample);
            switch (channels) {
            case 1: ResampleImage<S, 1>(*this, dest, tx, ty); break;
            case 3: ResampleImage<S, 3>(*this, dest, tx, ty); break;
            default: ResampleImage<S, 4>(*this, dest, tx, ty); break;
            }
        };
        ZImagePixel::ByDepth(bits, run);
    } catch (const std::bad_alloc&) {
        ZTHROW_TR("ZException", "Not enough memory");
    }
}

void ZImage::ResizeInPlace(int width, int height, int interpolation)
{
    if (!m_bitmap)
        ZTHROW(QString());
    ZImage resized;
    Resize(resized, width, height, interpolation, 0.0, 0.0, 0.0, 0.0);
    // This image becomes the new, owning one; an outside buffer is left untouched.
    Free();
    m_bitmap = resized.m_bitmap;
    m_ownsPixels = true;
    resized.m_bitmap = nullptr;
}
