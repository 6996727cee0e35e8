/*
 * Works on piece alpha and blend masks one row at a time, with the rows shared out among OpenMP
 * threads. NormalizeWeights finds the pieces that cover an output row, sums their mask values per
 * column over the opaque pixels, then turns the masks into shares of those sums; the summing has
 * to finish for a row before its masks are overwritten. ReplaceAlpha and CombineAlpha choose a
 * component type from the bit depth and multiply float weight images into the alpha channel. The
 * 8-bit SSE2 and AVX2 paths do the scalar loops' arithmetic in wider steps and leave the remainder
 * to them.
 */
#include "kernel/compositing/ZICRenderAlgorithm.h"

#include "DAzido/ZException.h"
#include "DAzido/ZSystemInfo.h"
#include "DAzido/ZWide.h"
#include "ZImage/cache/ZImageCached.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace ZICRenderAlgorithmsDetail
{
using ZICRenderDetail::Opaque;

// A float result stored in an integer component: truncated, kept inside the range.
template <class T>
inline T StoreTruncated(float v)
{
    if constexpr (std::is_same_v<T, float>)
        return v;
    else
    {
        // The maxima of the 8-bit and 16-bit types, 255 and 65535, are exact in a float, so the
        // comparison with top below is exact too.
        constexpr float top = static_cast<float>(std::numeric_limits<T>::max());
        // Written as a negated test so that a NaN ends here as well as zero and negative values.
        if (!(v > 0.0f))
            return 0;
        // The range is checked before the cast, since converting a float outside T's range is
        // undefined. For 8 bits, 63.75 gives 63 and 300 gives 255.
        return v >= top ? static_cast<T>(top) : static_cast<T>(v);
    }
}

// Rows of several images taken for one row of work, given back on every way out.
class HeldRows
{
public:
    HeldRows(const QVector<ZImageCached*>& images, int y) : m_images(images), m_y(y)
    {
        m_rows.reserve(static_cast<size_t>(images.size()));
        for (ZImageCached* image : images)
        {
            m_rows.push_back(reinterpret_cast<const float*>(image->GetLineRead(y)));
            ++m_taken;
        }
    }
    ~HeldRows()
    {
        for (int i = 0; i < m_taken; ++i)
            m_images[i]->ReleaseLine(m_y);
    }
    // A copy would release the same rows a second time.
    HeldRows(const HeldRows&) = delete;
    HeldRows& operator=(const HeldRows&) = delete;
    const std::vector<const float*>& Rows() const { return m_rows; }

private:
    // Held by reference, so the vector of images must outlive this object and keep its order while
    // rows are held.
    const QVector<ZImageCached*>& m_images;
    int m_y;
    int m_taken = 0;
    // These pointers are for use only while the object lives, because the destructor releases the
    // rows behind them.
    std::vector<const float*> m_rows;
};

// Multiplies the weights at each pixel into its alpha, starting from scale when Replace is set and
// from the present alpha otherwise. With weights 0.5 and 0.5, an alpha of 200 combines to 50,
// while replacing with scale 255 gives 63.75, stored as 63 in 8 bits. Every weight image is read
// as one float per pixel at the same x and y, so it must be at least as large as the image.
template <class T, bool Replace>
void AlphaPass(ZImageCached* image, const QVector<ZImageCached*>& weights, int scale, const char* method)
{
    const int W = image->Width();
    const int H = image->Height();
    const float start = static_cast<float>(scale);
    ZOmpFailure failure(method);
    const int threads = std::max(1, ToolkitModule::threadCount);
#pragma omp parallel for schedule(static) num_threads(threads)
    // An exception may not leave the body of an OpenMP loop, so the row's work goes through
    // failure.Run and the error is raised after the loop by ThrowIfFailed.
    for (int y = 0; y < H; ++y)
        failure.Run([&] {
            HeldRows held(weights, y);
            ZCachedLine row(*image, y, true);
            T* px = row.As<T>();
            const std::vector<const float*>& w = held.Rows();
            const size_t n = w.size();
            for (int x = 0; x < W; ++x)
            {
                const T a = px[4 * x + 3];
                float p;
                if constexpr (Replace)
                {
                    // Replacing does not bring back transparent pixels: alpha 0 stays 0 whatever
                    // the scale and weights are.
                    if (a == T(0))
                    {
                        px[4 * x + 3] = T(0);
                        continue;
                    }
                    p = start;
                }
                else
                    p = static_cast<float>(a);
                // Without weight images p keeps its start, so replacing writes scale itself and
                // combining stores the alpha it read.
                for (size_t k = 0; k < n; ++k)
                    p *= w[k][x];
                px[4 * x + 3] = StoreTruncated<T>(p);
            }
        });
    failure.ThrowIfFailed();
}

#ifdef __SSE2__
// All ones in the lanes of four 8-bit RGBA pixels whose alpha is 0.
inline __m128i TransparentLanes(const uint8_t* px)
{
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
    // On little-endian x86 the fourth byte of a pixel, its alpha, is the top byte of the 32-bit
    // lane, hence this mask.
    return _mm_cmpeq_epi32(_mm_and_si128(pixels, _mm_set1_epi32(int32_t(0xFF000000u))), _mm_setzero_si128());
}

// double(m[k]) + 1e-10 for four mask terms: k = 0, 1 in lo and 2, 3 in hi.
inline void MaskTerms(const uint8_t* m, __m128d& lo, __m128d& hi)
{
    int32_t bytes;
    // Copies exactly four bytes, so nothing beyond the run is read and m needs no alignment.
    std::memcpy(&bytes, m, 4);
    const __m128i zero = _mm_setzero_si128();
    const __m128i m32 = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero), zero);
    const __m128d eps = _mm_set1_pd(1e-10);
    lo = _mm_add_pd(_mm_cvtepi32_pd(m32), eps);
    // The conversion reads only the two low integers, so terms 2 and 3 are first shifted down by
    // eight bytes.
    hi = _mm_add_pd(_mm_cvtepi32_pd(_mm_srli_si128(m32, 8)), eps);
}
#endif

#ifdef QUILLIS_WIDE
// The lanes of eight 8-bit RGBA pixels whose alpha is 0, and their eight mask terms as
// MaskTerms makes them (0..3 in lo, 4..7 in hi).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i TransparentEight(const uint8_t* px)
{
    const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px));
    return _mm256_cmpeq_epi32(_mm256_and_si256(pixels, _mm256_set1_epi32(int32_t(0xFF000000u))),
                              _mm256_setzero_si256());
}

[[gnu::target("avx2"), gnu::always_inline]] inline void MaskTermsEight(const uint8_t* m, __m256d& lo, __m256d& hi)
{
    // Loads only eight bytes, so the read stays inside the run.
    const __m256i m32 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(m)));
    const __m256d eps = _mm256_set1_pd(1e-10);
    lo = _mm256_add_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(m32)), eps);
    hi = _mm256_add_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(m32, 1)), eps);
}

// AddWeights of 8-bit pixels eight at a time where the processor has AVX2, with the same
// double operations lane by lane. Returns the pixels done.
[[gnu::target("avx2")]] inline int AddWeightsEight(const uint8_t* __restrict px, const uint8_t* __restrict m,
                                                   float* __restrict S, int n)
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const __m256 transparent = _mm256_castsi256_ps(TransparentEight(px + 4 * i));
        __m256d lo, hi;
        MaskTermsEight(m + i, lo, hi);
        const __m256 s = _mm256_loadu_ps(S + i);
        lo = _mm256_add_pd(lo, _mm256_cvtps_pd(_mm256_castps256_ps128(s)));
        hi = _mm256_add_pd(hi, _mm256_cvtps_pd(_mm256_extractf128_ps(s, 1)));
        const __m256 sum = _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo));
        // Transparent lanes get their old sum back, as in the scalar loop, which skips them.
        _mm256_storeu_ps(S + i, _mm256_blendv_ps(sum, s, transparent));
    }
    return i;
}

// ShareWeights of 8-bit pixels eight at a time where the processor has AVX2, with the same
// double operations lane by lane. Returns the pixels done.
[[gnu::target("avx2")]] inline int ShareWeightsEight(const uint8_t* __restrict px, uint8_t* __restrict m,
                                                     const float* __restrict S, int n)
{
    const __m256d scale = _mm256_set1_pd(255.0);
    const __m256d half = _mm256_set1_pd(0.5);
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const __m256 s = _mm256_loadu_ps(S + i);
        const __m256i drop =
            _mm256_or_si256(TransparentEight(px + 4 * i), _mm256_castps_si256(_mm256_cmp_ps(s, _mm256_setzero_ps(), _CMP_EQ_OQ)));
        __m256d termLo, termHi;
        MaskTermsEight(m + i, termLo, termHi);
        // Dropped lanes divide by 1 instead of a possible zero; their result is cleared by the
        // andnot below.
        const __m256 safe = _mm256_blendv_ps(s, _mm256_set1_ps(1.0f), _mm256_castsi256_ps(drop));
        const __m256d lo =
            _mm256_add_pd(_mm256_mul_pd(_mm256_div_pd(termLo, _mm256_cvtps_pd(_mm256_castps256_ps128(safe))), scale), half);
        const __m256d hi =
            _mm256_add_pd(_mm256_mul_pd(_mm256_div_pd(termHi, _mm256_cvtps_pd(_mm256_extractf128_ps(safe, 1))), scale), half);
        const __m256i v = _mm256_set_m128i(_mm256_cvttpd_epi32(hi), _mm256_cvttpd_epi32(lo));
        const __m256i w = _mm256_andnot_si256(drop, v);
        // Both packs saturate, so a result of 256 would be stored as 255 and not wrap to 0.
        const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(m + i), _mm_packus_epi16(words, words));
    }
    return i;
}
#endif

// Adds the mask terms of the opaque pixels of a run to the column sums S.
template <class T>
inline void AddWeights(const T* __restrict px, const uint8_t* __restrict m, float* __restrict S, int n)
{
    // i runs on through the three stages. With n = 23 on 8-bit pixels and AVX2, sixteen pixels go
    // by eights, four by the SSE2 loop and the last three one at a time.
    int i = 0;
#ifdef QUILLIS_WIDE
    if constexpr (std::is_same_v<T, uint8_t>)
        if (ZSystemInfo::HasAvx2())
            i = AddWeightsEight(px, m, S, n);
#endif
#ifdef __SSE2__
    if constexpr (std::is_same_v<T, uint8_t>)
    {
        // The same double operations two lanes at a time.
        for (; i + 4 <= n; i += 4)
        {
            const __m128 opaque = _mm_castsi128_ps(_mm_xor_si128(TransparentLanes(px + 4 * i), _mm_set1_epi32(-1)));
            __m128d lo, hi;
            MaskTerms(m + i, lo, hi);
            const __m128 s = _mm_loadu_ps(S + i);
            lo = _mm_add_pd(lo, _mm_cvtps_pd(s));
            hi = _mm_add_pd(hi, _mm_cvtps_pd(_mm_movehl_ps(s, s)));
            const __m128 sum = _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
            _mm_storeu_ps(S + i, _mm_or_ps(_mm_and_ps(opaque, sum), _mm_andnot_ps(opaque, s)));
        }
    }
#endif
    // The 1e-10 keeps the sum above zero for an opaque pixel whose mask is 0. If it is the only
    // opaque one in its column, its share becomes 255; beside another with mask 1 it becomes 0.
    for (; i < n; ++i)
        if (Opaque(px + 4 * i))
            S[i] = static_cast<float>(double(m[i]) + 1e-10 + double(S[i]));
}

// Replaces the mask terms of a run by their shares of the column sums S (0 where the
// pixel is transparent or the column has no weight).
template <class T>
inline void ShareWeights(const T* __restrict px, uint8_t* __restrict m, const float* __restrict S, int n)
{
    int i = 0;
#ifdef QUILLIS_WIDE
    if constexpr (std::is_same_v<T, uint8_t>)
        if (ZSystemInfo::HasAvx2())
            i = ShareWeightsEight(px, m, S, n);
#endif
#ifdef __SSE2__
    if constexpr (std::is_same_v<T, uint8_t>)
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128d scale = _mm_set1_pd(255.0);
        const __m128d half = _mm_set1_pd(0.5);
        for (; i + 4 <= n; i += 4)
        {
            const __m128 s = _mm_loadu_ps(S + i);
            // Lanes kept: opaque and a non-zero sum.
            const __m128i keep = _mm_andnot_si128(
                _mm_or_si128(TransparentLanes(px + 4 * i), _mm_castps_si128(_mm_cmpeq_ps(s, _mm_setzero_ps()))),
                _mm_set1_epi32(-1));
            __m128d termLo, termHi;
            MaskTerms(m + i, termLo, termHi);
            // Every lane divides by something: a zero sum's lane is dropped below.
            const __m128 safe = _mm_or_ps(_mm_and_ps(_mm_castsi128_ps(keep), s),
                                          _mm_andnot_ps(_mm_castsi128_ps(keep), _mm_set1_ps(1.0f)));
            const __m128d lo = _mm_add_pd(_mm_mul_pd(_mm_div_pd(termLo, _mm_cvtps_pd(safe)), scale), half);
            const __m128d hi =
                _mm_add_pd(_mm_mul_pd(_mm_div_pd(termHi, _mm_cvtps_pd(_mm_movehl_ps(safe, safe))), scale), half);
            // Non-negative and at most a little above 255.5: truncation toward zero is the
            // trunc above, and the packs clamp to 255.
            const __m128i v = _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi));
            const __m128i w = _mm_and_si128(keep, v);
            const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(w, zero), zero);
            const int32_t out = _mm_cvtsi128_si32(packed);
            std::memcpy(m + i, &out, 4);
        }
    }
#endif
    for (; i < n; ++i)
    {
        const float s = S[i];
        uint8_t& w = m[i];
        if (s != 0.0f && Opaque(px + 4 * i))
        {
            // Masks 100 and 50 in one column give S = 150 and shares 170 and 85. Each share is
            // rounded on its own, so a column need not add up to exactly 255: two masks of 1 both
            // become 128.
            const double v = std::trunc((double(w) + 1e-10) / double(s) * 255.0 + 0.5);
            w = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
        }
        else
            w = 0;
    }
}

// For each output row, one pass over its pieces builds the column sums and a second rewrites their
// masks. Threads work on different output rows, hence on different rows of any one piece, so mask
// writes do not collide as long as no two pieces share a mask.
template <class T>
void NormalizeTyped(const BlendPieces& pieces, int width, int height)
{
    const int threads = std::max(1, ToolkitModule::threadCount);
    ZOmpBuffers<float> sums(width, threads);
    // One list per thread, reused from row to row so that its storage is kept.
    std::vector<std::vector<BlendPiece*>> lists(static_cast<size_t>(threads));
    ZOmpFailure failure("ZICRenderAlgorithms::NormalizeWeights");
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (int r = 0; r < height; ++r)
        failure.Run([&] {
            const int t = OmpThreadNumber();
            std::vector<BlendPiece*>& list = lists[static_cast<size_t>(t)];
            ZICRenderAlgorithms::PiecesOnRow(pieces, r, list);
            if (list.empty())
                return;
            float* S = sums[t];
            // The buffer still holds the sums of the row this thread did before.
            std::fill(S, S + width, 0.0f);
            for (BlendPiece* p : list)
            {
                // Output row to piece row: a piece at y = 10 supplies its row 2 to output row 12.
                const int k = r - p->y;
                ZCachedLine mask(*p->weightMask, k, false);
                ZCachedLine image(*p->image, k, false);
                const uint8_t* m = mask.Data();
                const T* px = image.As<T>();
                ZICRenderDetail::ForEachRun(p->x, p->weightMask->Width(), width, [&](int i0, int c0, int n) {
                    // i0 counts columns of the piece and c0 columns of the output. Pixels have
                    // four components, hence 4 * i0, while the mask has one byte per pixel.
                    AddWeights(px + 4 * i0, m + i0, S + c0, n);
                });
            }
            // Needs the finished sums: rewriting a mask during the first pass would give shares of
            // a partial total.
            for (BlendPiece* p : list)
            {
                const int k = r - p->y;
                // Taken with true this time, because ShareWeights writes into the row.
                ZCachedLine mask(*p->weightMask, k, true);
                ZCachedLine image(*p->image, k, false);
                uint8_t* m = mask.Data();
                const T* px = image.As<T>();
                ZICRenderDetail::ForEachRun(p->x, p->weightMask->Width(), width, [&](int i0, int c0, int n) {
                    ShareWeights(px + 4 * i0, m + i0, S + c0, n);
                });
            }
        });
    failure.ThrowIfFailed();
}
} // namespace ZICRenderAlgorithmsDetail

// The range is half open: a piece at y = 10 with height 5 is on rows 10 to 14. The result keeps
// the order of pieces.
QVector<BlendPiece*> ZICRenderAlgorithms::PiecesOnRow(const BlendPieces* pieces, int row)
{
    QVector<BlendPiece*> result;
    for (BlendPiece* p : *pieces)
        if (p->y <= row && row < p->y + p->image->Height())
            result.append(p);
    return result;
}

// Same test as the overload above, but fills the caller's vector, whose old content is dropped
// first.
void ZICRenderAlgorithms::PiecesOnRow(const BlendPieces& pieces, int row, std::vector<BlendPiece*>& out)
{
    out.clear();
    for (BlendPiece* p : pieces)
        if (p->y <= row && row < p->y + p->image->Height())
            out.push_back(p);
}

// The first piece decides for the whole list, both whether there are masks and which component
// type is used. All pieces must therefore have a mask and the same bit depth. With any depth other
// than 8, 16 or 32 the masks stay as they are.
void ZICRenderAlgorithms::NormalizeWeights(const BlendPieces& pieces, int width, int height)
{
    if (pieces.isEmpty() || !pieces.first()->weightMask)
        return;
    switch (pieces.first()->image->BitsPerComponent())
    {
    case 8: ZICRenderAlgorithmsDetail::NormalizeTyped<uint8_t>(pieces, width, height); break;
    case 16: ZICRenderAlgorithmsDetail::NormalizeTyped<uint16_t>(pieces, width, height); break;
    case 32: ZICRenderAlgorithmsDetail::NormalizeTyped<float>(pieces, width, height); break;
    default: break;
    }
}

template <class T>
void ZICRenderAlgorithms::ReplaceAlphaT(ZImageCached* image, const QVector<ZImageCached*>& weights, int scale)
{
    ZICRenderAlgorithmsDetail::AlphaPass<T, true>(image, weights, scale, "ZICRenderAlgorithms::ReplaceAlpha");
}

template <class T>
void ZICRenderAlgorithms::CombineAlphaT(ZImageCached* image, const QVector<ZImageCached*>& weights)
{
    // The 0 for scale has no effect, as combining starts from each pixel's own alpha.
    ZICRenderAlgorithmsDetail::AlphaPass<T, false>(image, weights, 0, "ZICRenderAlgorithms::CombineAlpha");
}

// The template bodies are in this source file, so other sources can link only to the types
// instantiated here.
template void ZICRenderAlgorithms::ReplaceAlphaT<uint8_t>(ZImageCached*, const QVector<ZImageCached*>&, int);
template void ZICRenderAlgorithms::ReplaceAlphaT<uint16_t>(ZImageCached*, const QVector<ZImageCached*>&, int);
template void ZICRenderAlgorithms::ReplaceAlphaT<float>(ZImageCached*, const QVector<ZImageCached*>&, int);
template void ZICRenderAlgorithms::CombineAlphaT<uint8_t>(ZImageCached*, const QVector<ZImageCached*>&);
template void ZICRenderAlgorithms::CombineAlphaT<uint16_t>(ZImageCached*, const QVector<ZImageCached*>&);
template void ZICRenderAlgorithms::CombineAlphaT<float>(ZImageCached*, const QVector<ZImageCached*>&);

// scale is in the image's own component units: with weights of 1, a scale of 255 is full opacity
// at 8 bits but only 255 out of 65535 at 16. An unsupported depth throws before any pixel is
// changed.
void ZICRenderAlgorithms::ReplaceAlpha(ZImageCached* image, QVector<ZImageCached*> weights, int scale)
{
    switch (image->BitsPerComponent())
    {
    case 8: ReplaceAlphaT<uint8_t>(image, weights, scale); break;
    case 16: ReplaceAlphaT<uint16_t>(image, weights, scale); break;
    case 32: ReplaceAlphaT<float>(image, weights, scale); break;
    default: ZTHROW_TR("ZException", "Invalid Bitmap");
    }
}

// Multiplies into the existing alpha, so calling it twice applies the weights twice.
void ZICRenderAlgorithms::CombineAlpha(ZImageCached* image, QVector<ZImageCached*> weights)
{
    switch (image->BitsPerComponent())
    {
    case 8: CombineAlphaT<uint8_t>(image, weights); break;
    case 16: CombineAlphaT<uint16_t>(image, weights); break;
    case 32: CombineAlphaT<float>(image, weights); break;
    default: ZTHROW_TR("ZException", "Invalid Bitmap");
    }
}
