#include "kernel/render/InterpolatorZic.h"

#include "DAzido/ToolkitModule.h"
#include "DAzido/ZOmp.h"
#include "DAzido/ZSystemInfo.h"
#include "DAzido/ZWide.h"
#include "kernel/document/PanoDef.h"
#include "kernel/render/FixedWarpMap.h"
#include "ZImage/ColorHistogram.h"
#include "ZImage/ColorTrf.h"
#include "ZImage/ZLutReaderWide.h"
#include "ZImage/cache/ZImageCached.h"
#include "ZMath/CCamera.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <type_traits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace InterpolatorZicDetail
{
template <class T>
constexpr const char* TypeName()
{
    if constexpr (std::is_same_v<T, uint8_t>)
        return "unsigned char";
    else if constexpr (std::is_same_v<T, uint16_t>)
        return "unsigned short";
    else
        return "float";
}

// An output sample: floats as they are, integers truncated toward zero (the colour
// finish keeps them within range).
template <class D>
inline D StoreSample(float v)
{
    if constexpr (std::is_same_v<D, float>)
        return v;
    else
        return static_cast<D>(static_cast<int>(v));
}

// A row of a cached image held for the scope, or nothing when there is no image.
class OptionalLine
{
public:
    OptionalLine(ZImageCached* image, int y, bool write)
        : m_image(image), m_y(y), m_data(image ? image->LockLine(y, write) : nullptr)
    {
    }
    // The row taken whole and cleared here: its block is not zero-filled first, a fill
    // that would run under the block's lock while the other threads wait for it.
    struct Cleared
    {
    };
    OptionalLine(ZImageCached* image, int y, Cleared)
        : m_image(image), m_y(y), m_data(image ? image->LockLineOverwrite(y) : nullptr)
    {
        if (m_data)
            std::memset(m_data, 0, size_t(image->BytesPerLine()));
    }
    ~OptionalLine()
    {
        if (m_image)
            m_image->ReleaseLine(m_y);
    }
    OptionalLine(const OptionalLine&) = delete;
    OptionalLine& operator=(const OptionalLine&) = delete;
    uint8_t* Data() const { return m_data; }

private:
    ZImageCached* m_image;
    int m_y;
    uint8_t* m_data;
};

#ifdef __SSE2__
// Sampling with the four components of a pixel in the lanes of one vector: the same
// products and sums, in the same order, as channel by channel (plain SSE2, no fused
// multiply-add), so the results are the same bit for bit. With three components the
// fourth lane holds something else and is not read.
template <class S, int C>
[[gnu::always_inline]] inline __m128 LoadPixel(const S* p)
{
    if constexpr (std::is_same_v<S, float>)
        return C == 4 ? _mm_loadu_ps(p) : _mm_setr_ps(p[0], p[1], p[2], 0.0f);
    else if constexpr (std::is_same_v<S, uint8_t> && C == 4)
    {
        int32_t bytes;
        std::memcpy(&bytes, p, 4);
        const __m128i zero = _mm_setzero_si128();
        return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero), zero));
    }
    else if constexpr (std::is_same_v<S, uint16_t> && C == 4)
        return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                                  _mm_setzero_si128()));
    else
        return _mm_cvtepi32_ps(_mm_setr_epi32(p[0], p[1], p[2], 0));
}

// An 8-bit output pixel in one store: the three colour samples truncated to int and
// kept to their low byte (what the per-component store does), and the full alpha; all
// four bytes 0 when the alpha is not above 0.9.
[[gnu::always_inline]] inline void StoreEightBit(__m128 acc, float scale, uint8_t* o)
{
    uint32_t four = 0;
    if (_mm_cvtss_f32(_mm_shuffle_ps(acc, acc, _MM_SHUFFLE(3, 3, 3, 3))) > 0.9f)
    {
        __m128i v = _mm_cvttps_epi32(_mm_mul_ps(acc, _mm_set1_ps(scale)));
        v = _mm_and_si128(v, _mm_set1_epi32(0xFF));
        v = _mm_packus_epi16(_mm_packs_epi32(v, v), v);
        four = (uint32_t(_mm_cvtsi128_si32(v)) & 0x00FFFFFFu) | (uint32_t(static_cast<uint8_t>(scale)) << 24);
    }
    std::memcpy(o, &four, 4);
}

// Four neighbouring 8-bit pixels, reading no byte past the fourth.
template <int C>
[[gnu::always_inline]] inline void LoadFourPixels(const uint8_t* p, __m128* out)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i v;
    if constexpr (C == 4)
        v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    else
    {
        int32_t last;
        std::memcpy(&last, p + 8, 4);
        v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_cvtsi32_si128(last));
    }
    const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
    const __m128 a = _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero));
    const __m128 b = _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero));
    const __m128 c = _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero));
    if constexpr (C == 4)
    {
        out[0] = a;
        out[1] = b;
        out[2] = c;
        out[3] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero));
    }
    else
    {
        // a = r0 g0 b0 r1, b = g1 b1 r2 g2, c = b2 r3 g3 b3.
        out[0] = a;
        const __m128 t = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 3, 3));
        out[1] = _mm_shuffle_ps(t, b, _MM_SHUFFLE(1, 1, 2, 0));
        out[2] = _mm_shuffle_ps(b, c, _MM_SHUFFLE(0, 0, 3, 2));
        out[3] = _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 3, 2, 1));
    }
}

// Whether a kernel is cubic, and its coefficients (matched as template arguments:
// comparing addresses is not a constant expression under the sanitizers).
template <void (*Kernel)(float*, float)>
struct CubicOf
{
    static constexpr bool cubic = false;
    static constexpr InterpolationKernels::CubicCoefficients value{};
};
template <>
struct CubicOf<&InterpolationKernels::Bicubic>
{
    static constexpr bool cubic = true;
    static constexpr InterpolationKernels::CubicCoefficients value = InterpolationKernels::BicubicA;
};
template <>
struct CubicOf<&InterpolationKernels::BicubicSharper>
{
    static constexpr bool cubic = true;
    static constexpr InterpolationKernels::CubicCoefficients value = InterpolationKernels::BicubicSharperA;
};
template <>
struct CubicOf<&InterpolationKernels::BicubicSmoother>
{
    static constexpr bool cubic = true;
    static constexpr InterpolationKernels::CubicCoefficients value = InterpolationKernels::BicubicSmootherA;
};

// The four weights of InterpolationKernels::Cubic as the lanes of one vector, with the
// same operations in each lane.
[[gnu::always_inline]] inline __m128 CubicWeights(float f, const InterpolationKernels::CubicCoefficients& k)
{
    const __m128 t = _mm_setr_ps(1.0f + f, f, 1.0f - f, 2.0f - f);
    const __m128 inner = _mm_add_ps(
        _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(_mm_mul_ps(_mm_set1_ps(k.i2), t), _mm_set1_ps(k.i3)), t), t),
        _mm_set1_ps(1.0f));
    const __m128 outer = _mm_sub_ps(
        _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_mul_ps(_mm_set1_ps(k.o1), t), _mm_set1_ps(k.o5)), t),
                              _mm_set1_ps(k.o8)),
                   t),
        _mm_set1_ps(k.o4));
    const __m128 middle = _mm_castsi128_ps(_mm_setr_epi32(0, -1, -1, 0));
    return _mm_or_ps(_mm_and_ps(middle, inner), _mm_andnot_ps(middle, outer));
}

template <int I>
[[gnu::always_inline]] inline __m128 Lane(__m128 v)
{
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(I, I, I, I));
}

// Four taps of a row with the weights as vector lanes: the sum of w[k] times pixel k.
template <class S, int C>
[[gnu::always_inline]] inline __m128 TapRowFour(const S* p, __m128 w)
{
    __m128 px[4];
    if constexpr (std::is_same_v<S, uint8_t>)
        LoadFourPixels<C>(p, px);
    else
        for (int k = 0; k < 4; ++k)
            px[k] = LoadPixel<S, C>(p + k * C);
    __m128 r = _mm_add_ps(_mm_setzero_ps(), _mm_mul_ps(Lane<0>(w), px[0]));
    r = _mm_add_ps(r, _mm_mul_ps(Lane<1>(w), px[1]));
    r = _mm_add_ps(r, _mm_mul_ps(Lane<2>(w), px[2]));
    return _mm_add_ps(r, _mm_mul_ps(Lane<3>(w), px[3]));
}

// The 4 x 4 cubic sum around (ix, iy), every tap inside the picture: row sums top to
// bottom, each the taps left to right.
template <class S, int C>
[[gnu::always_inline]] inline __m128 CubicSum(const uint8_t* data, std::ptrdiff_t stride, int ix, int iy, __m128 wxv,
                                              __m128 wyv)
{
    const S* p = reinterpret_cast<const S*>(data + (iy - 1) * stride) + (ix - 1) * C;
    const auto next = [stride](const S* q) {
        return reinterpret_cast<const S*>(reinterpret_cast<const uint8_t*>(q) + stride);
    };
    __m128 sum = _mm_add_ps(_mm_setzero_ps(), _mm_mul_ps(Lane<0>(wyv), TapRowFour<S, C>(p, wxv)));
    p = next(p);
    sum = _mm_add_ps(sum, _mm_mul_ps(Lane<1>(wyv), TapRowFour<S, C>(p, wxv)));
    p = next(p);
    sum = _mm_add_ps(sum, _mm_mul_ps(Lane<2>(wyv), TapRowFour<S, C>(p, wxv)));
    p = next(p);
    return _mm_add_ps(sum, _mm_mul_ps(Lane<3>(wyv), TapRowFour<S, C>(p, wxv)));
}

// A sum scaled to the 0..1 range; with three components the alpha lane is `alpha`.
template <int C>
[[gnu::always_inline]] inline __m128 ScaledSample(__m128 sum, float scale, float alpha)
{
    __m128 scaled = _mm_mul_ps(sum, _mm_set1_ps(scale));
    if constexpr (C == 3)
    {
        const __m128 lane = _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, -1));
        scaled = _mm_or_ps(_mm_andnot_ps(lane, scaled), _mm_and_ps(lane, _mm_set1_ps(alpha)));
    }
    return scaled;
}

#ifdef QUILLIS_WIDE
// Two 8-bit samples at once: the first pixel's lanes in the low half of each 256-bit
// vector, the second's in the high half, with exactly the operations of CubicWeights,
// TapRowFour, CubicSum and ScaledSample in each lane (AVX2 without fused multiply-add),
// so the bits are those of the four-lane path. Taken only where the processor has it.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 CubicWeightsTwo(float f, float g,
                                                                          const InterpolationKernels::CubicCoefficients& k)
{
    const __m256 t = _mm256_setr_ps(1.0f + f, f, 1.0f - f, 2.0f - f, 1.0f + g, g, 1.0f - g, 2.0f - g);
    const __m256 inner = _mm256_add_ps(
        _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(k.i2), t), _mm256_set1_ps(k.i3)), t), t),
        _mm256_set1_ps(1.0f));
    const __m256 outer = _mm256_sub_ps(
        _mm256_mul_ps(
            _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(k.o1), t), _mm256_set1_ps(k.o5)), t),
                          _mm256_set1_ps(k.o8)),
            t),
        _mm256_set1_ps(k.o4));
    return _mm256_blend_ps(outer, inner, 0x66);
}

// The byte shuffle that widens pixel k of a row of four (each byte to a 32-bit lane);
// with three components the fourth lane is 0 (it is replaced by the alpha later).
template <int C, int K>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i WidenPixel()
{
    constexpr char z = char(0x80);
    constexpr char b = char(C * K);
    constexpr char a = C == 4 ? char(C * K + 3) : z;
    return _mm256_setr_epi8(b, z, z, z, char(b + 1), z, z, z, char(b + 2), z, z, z, a, z, z, z, b, z, z, z,
                            char(b + 1), z, z, z, char(b + 2), z, z, z, a, z, z, z);
}

template <int C>
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i LoadRowOfFour(const uint8_t* p)
{
    if constexpr (C == 4)
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    else
    {
        // Twelve bytes: nothing past the fourth pixel is read.
        int32_t last;
        std::memcpy(&last, p + 8, 4);
        return _mm_insert_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), last, 2);
    }
}

template <int I>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 LaneTwo(__m256 v)
{
    return _mm256_permute_ps(v, _MM_SHUFFLE(I, I, I, I));
}

template <int C>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 TapRowTwo(const uint8_t* p, const uint8_t* q, __m256 w)
{
    const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(LoadRowOfFour<C>(p)), LoadRowOfFour<C>(q), 1);
    const __m256 p0 = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(v, WidenPixel<C, 0>()));
    const __m256 p1 = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(v, WidenPixel<C, 1>()));
    const __m256 p2 = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(v, WidenPixel<C, 2>()));
    const __m256 p3 = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(v, WidenPixel<C, 3>()));
    __m256 r = _mm256_add_ps(_mm256_setzero_ps(), _mm256_mul_ps(LaneTwo<0>(w), p0));
    r = _mm256_add_ps(r, _mm256_mul_ps(LaneTwo<1>(w), p1));
    r = _mm256_add_ps(r, _mm256_mul_ps(LaneTwo<2>(w), p2));
    return _mm256_add_ps(r, _mm256_mul_ps(LaneTwo<3>(w), p3));
}

// The scaled 4 x 4 sums of samples i and j (every tap inside the picture).
template <int C>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256
CubicSumTwo(const uint8_t* data, std::ptrdiff_t stride, const float* sxs, const float* sys, const int* ixs,
            const int* iys, int i, int j, const InterpolationKernels::CubicCoefficients& k, float scale)
{
    const __m256 wx = CubicWeightsTwo(sxs[i] - float(ixs[i]), sxs[j] - float(ixs[j]), k);
    const __m256 wy = CubicWeightsTwo(sys[i] - float(iys[i]), sys[j] - float(iys[j]), k);
    const uint8_t* p = data + (iys[i] - 1) * stride + (ixs[i] - 1) * C;
    const uint8_t* q = data + (iys[j] - 1) * stride + (ixs[j] - 1) * C;
    __m256 sum = _mm256_add_ps(_mm256_setzero_ps(), _mm256_mul_ps(LaneTwo<0>(wy), TapRowTwo<C>(p, q, wx)));
    sum = _mm256_add_ps(sum, _mm256_mul_ps(LaneTwo<1>(wy), TapRowTwo<C>(p + stride, q + stride, wx)));
    sum = _mm256_add_ps(sum, _mm256_mul_ps(LaneTwo<2>(wy), TapRowTwo<C>(p + 2 * stride, q + 2 * stride, wx)));
    sum = _mm256_add_ps(sum, _mm256_mul_ps(LaneTwo<3>(wy), TapRowTwo<C>(p + 3 * stride, q + 3 * stride, wx)));
    __m256 scaled = _mm256_mul_ps(sum, _mm256_set1_ps(scale));
    if constexpr (C == 3)
        scaled = _mm256_blend_ps(scaled, _mm256_set1_ps(1.0f), 0x88);
    return scaled;
}

[[gnu::target("avx2"), gnu::always_inline]] inline void StoreTwo(__m256 v, float* low, float* high)
{
    _mm_store_ps(low, _mm256_castps256_ps128(v));
    _mm_store_ps(high, _mm256_extractf128_ps(v, 1));
}

template <int C>
[[gnu::target("avx2")]] void CubicSumsWide(const uint8_t* data, std::ptrdiff_t stride, const float* sxs,
                                           const float* sys, const int* ixs, const int* iys, const int* fast,
                                           int fastCount, const InterpolationKernels::CubicCoefficients& k,
                                           float scale, float (*sums)[4])
{
    int f = 0;
    // Two pairs at a time: their chains of additions overlap.
    for (; f + 4 <= fastCount; f += 4)
    {
        const __m256 a = CubicSumTwo<C>(data, stride, sxs, sys, ixs, iys, fast[f], fast[f + 1], k, scale);
        const __m256 b = CubicSumTwo<C>(data, stride, sxs, sys, ixs, iys, fast[f + 2], fast[f + 3], k, scale);
        StoreTwo(a, sums[fast[f]], sums[fast[f + 1]]);
        StoreTwo(b, sums[fast[f + 2]], sums[fast[f + 3]]);
    }
    for (; f < fastCount; f += 2)
    {
        const int j = f + 1 < fastCount ? fast[f + 1] : fast[f];
        StoreTwo(CubicSumTwo<C>(data, stride, sxs, sys, ixs, iys, fast[f], j, k, scale), sums[fast[f]], sums[j]);
    }
}

// The bicubic sums of an 8-bit three-component source from a kept map in integer form,
// two pixels at a time (one in each half of the 256-bit vectors): per tap row the
// products of taps 0, 1 and of taps 2, 3 with their 16-bit weights paired in one
// multiply-add, the row sums cut to 16 bits (1/64 of a level) and paired row by row
// for the vertical weights. Within a level of the float sums at the output's 8 bits.
template <int K>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i PairOfTaps()
{
    constexpr char z = char(0x80);
    constexpr char a = char(3 * K), b = char(3 * K + 3);
    return _mm256_setr_epi8(a, z, b, z, char(a + 1), z, char(b + 1), z, char(a + 2), z, char(b + 2), z, z, z, z, z, a,
                            z, b, z, char(a + 1), z, char(b + 1), z, char(a + 2), z, char(b + 2), z, z, z, z, z);
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i FixedRowTwo(const uint8_t* p, const uint8_t* q, __m256i w01,
                                                                       __m256i w23)
{
    const __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), 1);
    return _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(v, PairOfTaps<0>()), w01),
                            _mm256_madd_epi16(_mm256_shuffle_epi8(v, PairOfTaps<2>()), w23));
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i FixedWeightsTwo(const int16_t* table, int a, int b)
{
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(table + 4 * a))),
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(table + 4 * b)), 1);
}

// The sums of cells a and b in units of 1 / 2^(2 WeightBits - 8) of a source level (the
// alpha lanes 0).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i FixedSumTwo(const uint8_t* data, std::ptrdiff_t stride,
                                                                       const FixedWarpMap::Cell& a,
                                                                       const FixedWarpMap::Cell& b,
                                                                       const int16_t* table)
{
    const __m256i wx = FixedWeightsTwo(table, a.fx, b.fx), wy = FixedWeightsTwo(table, a.fy, b.fy);
    const __m256i wx01 = _mm256_shuffle_epi32(wx, 0x00), wx23 = _mm256_shuffle_epi32(wx, 0x55);
    const __m256i wy01 = _mm256_shuffle_epi32(wy, 0x00), wy23 = _mm256_shuffle_epi32(wy, 0x55);
    const uint8_t* p = data + a.offset;
    const uint8_t* q = data + b.offset;
    const __m256i r0 = FixedRowTwo(p, q, wx01, wx23);
    const __m256i r1 = FixedRowTwo(p + stride, q + stride, wx01, wx23);
    const __m256i r2 = FixedRowTwo(p + 2 * stride, q + 2 * stride, wx01, wx23);
    const __m256i r3 = FixedRowTwo(p + 3 * stride, q + 3 * stride, wx01, wx23);
    // Row j's sum >> 8 in the low 16 bits, row j + 1's in the high 16 bits of each lane.
    const __m256i s01 = _mm256_blend_epi16(_mm256_srai_epi32(r0, 8), _mm256_slli_epi32(r1, 8), 0xAA);
    const __m256i s23 = _mm256_blend_epi16(_mm256_srai_epi32(r2, 8), _mm256_slli_epi32(r3, 8), 0xAA);
    // Half a unit of the cut sums, which lose half a unit on average.
    return _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(s01, wy01), _mm256_madd_epi16(s23, wy23)),
                            _mm256_set1_epi32(1 << (FixedWarpMap::WeightBits - 1)));
}

// The tap rows of a sample a few ahead are asked for early: the columns of a row step
// through the picture faster than the processor's own prefetch follows.
constexpr int FixedAhead = 8;

inline void PrefetchTaps(const uint8_t* p, std::ptrdiff_t stride)
{
    for (int r = 0; r < 4; ++r)
        _mm_prefetch(reinterpret_cast<const char*>(p + r * stride), _MM_HINT_T0);
}

// One chunk of map cells in integer form: each column's kind (0 no position, 1 summed
// from its cell, 2 pixel by pixel from its float cell's position in sxs, sys) and the
// kind 1 columns in `fast`, in order; their count, and in `slow` the count of kind 2.
[[gnu::target("avx2")]] inline int FixedClassify(const FixedWarpMap::Cell* cells, const float* floats, int count,
                                                 float fw, float fh, float* sxs, float* sys, int8_t* kind, int* fast,
                                                 int& slow)
{
    int n = 0;
    slow = 0;
    int i = 0;
    // Eight cells at a time: their fraction words are the odd 32-bit words of two loads.
    static_assert(sizeof(FixedWarpMap::Cell) == 8);
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    const __m256i none = _mm256_set1_epi32(FixedWarpMap::NoPosition);
    const __m256i floatPath = _mm256_set1_epi32(FixedWarpMap::FloatPath);
    for (; i + 8 <= count; i += 8)
    {
        const __m256 a = _mm256_loadu_ps(reinterpret_cast<const float*>(cells + i));
        const __m256 b = _mm256_loadu_ps(reinterpret_cast<const float*>(cells + i + 4));
        const __m256i words = _mm256_castpd_si256(_mm256_permute4x64_pd(
            _mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))), _MM_SHUFFLE(3, 1, 2, 0)));
        const __m256i fx = _mm256_and_si256(words, low16);
        const unsigned noneBits = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(fx, none))));
        const unsigned slowBits =
            unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(fx, floatPath))));
        unsigned fastBits = ~(noneBits | slowBits) & 0xFFu;
        if (noneBits == 0 && slowBits == 0)
            std::memset(kind + i, 1, 8);
        else
            for (int j = 0; j < 8; ++j)
                kind[i + j] = int8_t((noneBits >> j) & 1u ? 0 : (slowBits >> j) & 1u ? 2 : 1);
        for (unsigned bits = slowBits; bits; bits &= bits - 1)
        {
            const int k = i + __builtin_ctz(bits);
            ++slow;
            sxs[k] = fw * floats[2 * k];
            sys[k] = fh * floats[2 * k + 1];
        }
        for (; fastBits; fastBits &= fastBits - 1)
            fast[n++] = i + __builtin_ctz(fastBits);
    }
    for (; i < count; ++i)
    {
        const uint16_t fx = cells[i].fx;
        const int8_t k = fx == FixedWarpMap::NoPosition ? 0 : fx == FixedWarpMap::FloatPath ? 2 : 1;
        kind[i] = k;
        fast[n] = i;
        n += k == 1;
        if (k == 2)
        {
            ++slow;
            sxs[i] = fw * floats[2 * i];
            sys[i] = fh * floats[2 * i + 1];
        }
    }
    return n;
}

// The kind 1 sums of a chunk scaled to 0..1 (alpha 1), with their integer source
// positions when `positions`.
[[gnu::target("avx2")]] void FixedSumsWide(const FixedWarpMap::Cell* cells, const int* fast, int fastCount,
                                           const uint8_t* data, std::ptrdiff_t stride, const int16_t* table,
                                           float scale, bool positions, int* ixs, int* iys, float (*sums)[4])
{
    if (positions)
        for (int f = 0; f < fastCount; ++f)
        {
            const std::ptrdiff_t offset = cells[fast[f]].offset;
            iys[fast[f]] = int(offset / stride) + 1;
            ixs[fast[f]] = int(offset % stride) / 3 + 1;
        }
    const __m256 s = _mm256_set1_ps(scale * (1.0f / float(1 << (2 * FixedWarpMap::WeightBits - 8))));
    for (int f = 0; f < fastCount; f += 2)
    {
        const int j = f + 1 < fastCount ? fast[f + 1] : fast[f];
        if (f + FixedAhead < fastCount)
            PrefetchTaps(data + cells[fast[f + FixedAhead]].offset, stride);
        const __m256i sum = FixedSumTwo(data, stride, cells[fast[f]], cells[j], table);
        StoreTwo(_mm256_blend_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(sum), s), _mm256_set1_ps(1.0f), 0x88),
                 sums[fast[f]], sums[j]);
    }
}

// `bytes` holds per channel the finished byte of each step of 2^FixedByteShift sum units
// from the sum `low` on (`steps` of them).
constexpr int FixedByteShift = 15;

// The finished bytes of the pair a, b: the step index of each channel in idx[0..3) and
// idx[4..7), clamped to the tables.
[[gnu::target("avx2"), gnu::always_inline]] inline void FixedSteps(const uint8_t* data, std::ptrdiff_t stride,
                                                                   const FixedWarpMap::Cell& a,
                                                                   const FixedWarpMap::Cell& b, const int16_t* table,
                                                                   __m256i base, __m256i top, int* idx)
{
    const __m256i k = _mm256_sub_epi32(_mm256_srai_epi32(FixedSumTwo(data, stride, a, b, table), FixedByteShift), base);
    _mm256_store_si256(reinterpret_cast<__m256i*>(idx), _mm256_min_epi32(_mm256_max_epi32(k, _mm256_setzero_si256()), top));
}

inline uint32_t FixedPixel(const uint8_t* bytes, int steps, const int* k)
{
    return uint32_t(bytes[k[0]]) | uint32_t(bytes[steps + k[1]]) << 8 | uint32_t(bytes[2 * steps + k[2]]) << 16 |
           0xFF000000u;
}

// The 8-bit output pixels out[0..count) of the cells of one run, cells[0..count),
// straight from their sums through the finish tables, full alpha: neighbours two at a
// time, each pair in one store.
[[gnu::target("avx2")]] void FixedBytesRun(const FixedWarpMap::Cell* cells, int count, const uint8_t* data,
                                           std::ptrdiff_t stride, const int16_t* table, const uint8_t* bytes,
                                           int steps, int low, uint8_t* out)
{
    const __m256i base = _mm256_set1_epi32(low), top = _mm256_set1_epi32(steps - 1);
    alignas(32) int idx[8];
    int i = 0;
    for (; i + 2 <= count; i += 2)
    {
        if (i + FixedAhead < count)
            PrefetchTaps(data + cells[i + FixedAhead].offset, stride);
        FixedSteps(data, stride, cells[i], cells[i + 1], table, base, top, idx);
        const uint64_t two = uint64_t(FixedPixel(bytes, steps, idx)) | uint64_t(FixedPixel(bytes, steps, idx + 4)) << 32;
        std::memcpy(out + 4 * std::ptrdiff_t(i), &two, 8);
    }
    if (i < count)
    {
        FixedSteps(data, stride, cells[i], cells[i], table, base, top, idx);
        const uint32_t one = FixedPixel(bytes, steps, idx);
        std::memcpy(out + 4 * std::ptrdiff_t(i), &one, 4);
    }
}

// The position tests of the cubic row for replayed map cells, eight columns at a time:
// column i of `count` has its cells at cells[2 i], 2 i + 1. Gives each column its kind
// (0 no position, 1 every tap inside the picture, 2 pixel by pixel), its source position
// and, for kind 1, its integer position, and lists the kind 1 columns in `fast` in
// order; the tests and conversions are those of the row loop, lane by lane. Returns the
// number of columns done, a multiple of eight; the row loop takes the rest.
[[gnu::target("avx2")]] int ClassifyWide(const float* cells, int count, float fw, float fh, int border, int width,
                                         int height, float* sxs, float* sys, int* ixs, int* iys, int8_t* kind,
                                         int* fast, int& fastCount)
{
    // ix >= border and ix - 2 >= -1; ix < width - border and ix + 2 < width; the same for y.
    const __m256i loX = _mm256_set1_epi32(std::max(border, 1) - 1), hiX = _mm256_set1_epi32(std::min(width - border, width - 2));
    const __m256i loY = _mm256_set1_epi32(std::max(border, 1) - 1),
                  hiY = _mm256_set1_epi32(std::min(height - border, height - 2));
    const __m256 vfw = _mm256_set1_ps(fw), vfh = _mm256_set1_ps(fh);
    const __m256 zero = _mm256_setzero_ps(), minusOne = _mm256_set1_ps(-1.0f);
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const __m256 a = _mm256_loadu_ps(cells + 2 * i), b = _mm256_loadu_ps(cells + 2 * i + 8);
        const __m256 even = _mm256_castpd_ps(
            _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))), _MM_SHUFFLE(3, 1, 2, 0)));
        const __m256 odd = _mm256_castpd_ps(
            _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))), _MM_SHUFFLE(3, 1, 2, 0)));
        const __m256 sx = _mm256_mul_ps(vfw, even), sy = _mm256_mul_ps(vfh, odd);
        const __m256 none = _mm256_and_ps(_mm256_cmp_ps(sx, zero, _CMP_LT_OQ), _mm256_cmp_ps(sy, zero, _CMP_LT_OQ));
        const __m256 inRange =
            _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(sx, minusOne, _CMP_GT_OQ), _mm256_cmp_ps(sx, vfw, _CMP_LT_OQ)),
                          _mm256_and_ps(_mm256_cmp_ps(sy, minusOne, _CMP_GT_OQ), _mm256_cmp_ps(sy, vfh, _CMP_LT_OQ)));
        const __m256i ix = _mm256_cvttps_epi32(sx), iy = _mm256_cvttps_epi32(sy);
        const __m256i okX = _mm256_and_si256(_mm256_cmpgt_epi32(ix, loX), _mm256_cmpgt_epi32(hiX, ix));
        const __m256i okY = _mm256_and_si256(_mm256_cmpgt_epi32(iy, loY), _mm256_cmpgt_epi32(hiY, iy));
        const __m256 inside = _mm256_and_ps(inRange, _mm256_castsi256_ps(_mm256_and_si256(okX, okY)));
        _mm256_storeu_ps(sxs + i, sx);
        _mm256_storeu_ps(sys + i, sy);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ixs + i), ix);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(iys + i), iy);
        const unsigned noneBits = unsigned(_mm256_movemask_ps(none));
        unsigned fastBits = unsigned(_mm256_movemask_ps(inside)) & ~noneBits;
        for (int j = 0; j < 8; ++j)
            kind[i + j] = int8_t((noneBits >> j) & 1u ? 0 : (fastBits >> j) & 1u ? 1 : 2);
        while (fastBits)
        {
            fast[fastCount++] = i + __builtin_ctz(fastBits);
            fastBits &= fastBits - 1;
        }
    }
    return i;
}

#ifdef QUILLIS_WIDE
// The table finish and 8-bit store of the three-component sums of fast[0..count), two
// pixels at a time, each lane as the one-pixel emit takes it (LookupRGB, StoreEightBit).
[[gnu::target("avx2")]] void EmitEightBitWide(const float (*sums)[4], const int* fast, int count,
                                              const ZLutReader& first, const ZLutReader* second, float scale,
                                              uint8_t* out)
{
    int f = 0;
    for (; f + 2 <= count; f += 2)
    {
        const int a = fast[f], b = fast[f + 1];
        __m256 v = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(sums[a])), _mm_load_ps(sums[b]), 1);
        v = ZLutReaderWide::LookupTwo(first, v);
        if (second)
            v = ZLutReaderWide::LookupTwo(*second, v);
        StoreEightBit(_mm256_castps256_ps128(v), scale, out + 4 * a);
        StoreEightBit(_mm256_extractf128_ps(v, 1), scale, out + 4 * b);
    }
    if (f < count)
    {
        __m128 v = first.LookupRGB(_mm_load_ps(sums[fast[f]]));
        if (second)
            v = second->LookupRGB(v);
        StoreEightBit(v, scale, out + 4 * fast[f]);
    }
}
#endif
#endif

// One tap row: the sum over k of wx[k] times pixel k, k rising.
template <class S, int C, int Taps>
[[gnu::always_inline]] inline __m128 TapRow(const S* p, const float* wx)
{
    __m128 r = _mm_setzero_ps();
    int k = 0;
    if constexpr (std::is_same_v<S, uint8_t> && Taps >= 4)
    {
#pragma GCC unroll 2
        for (; k + 4 <= Taps; k += 4)
        {
            __m128 px[4];
            LoadFourPixels<C>(p + k * C, px);
#pragma GCC unroll 4
            for (int i = 0; i < 4; ++i)
                r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(wx[k + i]), px[i]));
        }
    }
#pragma GCC unroll 8
    for (; k < Taps; ++k)
        r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(wx[k]), LoadPixel<S, C>(p + k * C)));
    return r;
}
#endif
} // namespace InterpolatorZicDetail

template <class S, class D>
const char* InterpolatorZic<S, D>::MethodName()
{
    static const std::array<char, 64> name = [] {
        std::array<char, 64> text{};
        std::snprintf(text.data(), text.size(), "InterpolatorZic<%s, %s>::Do", InterpolatorZicDetail::TypeName<S>(),
                      InterpolatorZicDetail::TypeName<D>());
        return text;
    }();
    return name.data();
}

template <class S, class D>
InterpolatorZic<S, D>::InterpolatorZic(PanoDef& pano, const ZImage& source, RenderPiece& piece,
                                       ZImageCached* colorTarget, ZImageCached* weightTarget, int offsetX,
                                       int offsetY, ZImageCached* warpMap, bool reuseWarpMap, float inScale,
                                       float outScale, const WarpSettings& settings)
    : m_source(&source), m_piece(&piece), m_pano(&pano), m_colorTarget(colorTarget),
      m_weightTarget(weightTarget), m_offsetX(offsetX), m_offsetY(offsetY), m_inScale(inScale),
      m_outScale(outScale), m_warpMap(warpMap)
{
    const size_t id = size_t(piece.id_image);
    m_colorTrf = &pano.colorTrfs[id];
    m_histogramLut = &pano.ColorHisto;
    const CCamera& cam = pano.cameras[id];
    m_camera = &cam;
    const double s = cam.scale;
    m_border = WarpBorder(settings.skipBorders, s);
    m_width = piece.x1 - piece.x0 + 1;
    m_height = piece.y1 - piece.y0 + 1;
    m_srcWidth = source.Width();
    m_srcHeight = source.Height();
    m_components = source.Components();
    m_centerX = float(m_srcWidth - 1) * 0.5f;
    m_centerY = float(m_srcHeight - 1) * 0.5f;
    m_diamondNorm = float(m_srcHeight - 2 * m_border - 1) * float(m_srcWidth - 2 * m_border - 1) * 0.25f;
    m_circleX = s * cam.OFFSET_X + m_centerX;
    m_circleY = s * cam.OFFSET_Y + m_centerY;
    m_circleRadius = s * cam.fisheye_radius;

    const WarpMapKind kind = !warpMap ? WarpMapKind::Direct : reuseWarpMap ? WarpMapKind::Reuse : WarpMapKind::Build;
    const int mode = (settings.mode >= 0 && settings.mode < Interpolation_Count) ? settings.mode : Interpolation_Bicubic;
    m_row = kind == WarpMapKind::Direct ? RowFor<WarpMapKind::Direct>(mode)
            : kind == WarpMapKind::Build ? RowFor<WarpMapKind::Build>(mode)
                                         : RowFor<WarpMapKind::Reuse>(mode);
    if (kind == WarpMapKind::Reuse && m_components == 3 && settings.neededColumns &&
        settings.neededColumns->size() == size_t(warpMap->Height()))
        m_neededColumns = settings.neededColumns;
#ifdef QUILLIS_WIDE
    if constexpr (std::is_same_v<S, uint8_t> && std::is_same_v<D, uint8_t>)
        if (kind == WarpMapKind::Reuse && settings.fixedMap && m_components == 3 && ZSystemInfo::HasAvx2() &&
            settings.fixedMap->Matches(warpMap->Width(), warpMap->Height(), m_srcWidth, m_srcHeight,
                                       source.BytesPerLine(), m_border) &&
            offsetX >= 0 && offsetY >= 0 && offsetX + m_width <= warpMap->Width() &&
            offsetY + m_height <= warpMap->Height())
        {
            m_fixedWeights = FixedWarpMap::Weights(mode);
            m_fixed = m_fixedWeights ? settings.fixedMap : nullptr;
        }
#endif
    m_kernelWeights = InterpolationWeights(mode);
    m_tapCount = InterpolationTapCount(mode);

    constexpr bool floatSource = std::is_same_v<S, float>;
    constexpr bool floatOutput = std::is_same_v<D, float>;
    if (floatSource)
        m_finish = floatOutput ? Finish::ClampLow : Finish::Clamp01;
    else if (settings.colorEqualize)
        m_finish = floatOutput ? Finish::Trf : Finish::TrfLevels;
    else
        m_finish = floatOutput ? Finish::ClampLow : Finish::Levels;
    if (m_finish == Finish::TrfLevels || m_finish == Finish::Levels)
        pano.ColorHisto.Clamp(0.0f, 1.0f);
    m_trfReader = ZLutReader(*m_colorTrf);
    m_levelsReader = ZLutReader(*m_histogramLut);

    const bool fisheye = cam.Model == LensModel_fisheye;
    if (!settings.diamondWeight)
        m_weight = settings.profileWeight ? Weight::Luminance : Weight::Full;
    else if (!settings.profileWeight)
        m_weight = fisheye ? Weight::DiamondCircle : Weight::Diamond;
    else
        m_weight = fisheye ? Weight::LuminanceDiamondCircle : Weight::LuminanceDiamond;

    m_profile = pano.ExposureWeighting;
    if (settings.profileWeight && settings.profileSide < 0)
        m_profile.FillOnesAbove();
    else if (settings.profileWeight && settings.profileSide > 0)
        m_profile.FillOnesBelow();

    m_columns.resize(size_t(std::max(0, m_width)));
    for (int x = 0; x < m_width; ++x)
        m_columns[size_t(x)] = double(x + piece.x0);

#ifdef QUILLIS_WIDE
    if constexpr (std::is_same_v<S, uint8_t> && std::is_same_v<D, uint8_t>)
        if (m_fixed && (m_finish == Finish::Trf || m_finish == Finish::TrfLevels || m_finish == Finish::Levels))
            MakeFixedBytes();
#endif

    const auto fits = [&](const ZImageCached* target) {
        return !target || (target->Width() == m_width && target->Height() == m_height);
    };
    m_wholeRows = settings.soleWriter && offsetX == 0 && offsetY == 0 && fits(colorTarget) && fits(weightTarget);
}

template <class S, class D>
void InterpolatorZic<S, D>::MakeFixedBytes()
{
#ifdef __SSE2__
    // The largest sums of positive and of negative weights of one set.
    int64_t P = 0, N = 0;
    for (int i = 0; i <= FixedWarpMap::Steps; ++i)
    {
        int64_t p = 0, n = 0;
        for (int k = 0; k < 4; ++k)
        {
            const int w = m_fixedWeights[4 * i + k];
            (w > 0 ? p : n) += w > 0 ? w : -w;
        }
        P = std::max(P, p);
        N = std::max(N, n);
    }
    // Everything the tables are made from; the pieces and frames that share it share them.
    std::vector<float> key = {float(m_finish), m_inScale, m_outScale};
    for (const int mode : {2, 3, 4})
        if (m_fixedWeights == FixedWarpMap::Weights(mode))
            key.push_back(float(mode));
    const auto keyOf = [&](const ZLut& lut) {
        key.push_back(float(lut.N));
        key.insert(key.end(), lut.lo, lut.lo + 3);
        key.insert(key.end(), lut.hi, lut.hi + 3);
        for (int c = 0; c < 3; ++c)
            key.insert(key.end(), lut.table[c], lut.table[c] + lut.N);
    };
    if (m_finish == Finish::Trf || m_finish == Finish::TrfLevels)
        keyOf(*m_colorTrf);
    if (m_finish == Finish::Levels || m_finish == Finish::TrfLevels)
        keyOf(*m_histogramLut);
    m_fixedFinish = m_fixed->KeptFinish(key);
    if (m_fixedFinish)
        return;
    auto tables = std::make_shared<FixedFinishTables>();
    tables->key = std::move(key);
    // The range of the integer sums (see FixedSumTwo), with room for the cut row sums.
    const int64_t high = (255 * (P * P + N * N)) / 256 + P + N + (1 << (FixedWarpMap::WeightBits - 1));
    const int64_t low = -((255 * 2 * P * N) / 256 + P + N);
    constexpr int shift = InterpolatorZicDetail::FixedByteShift;
    tables->low = int(low >> shift);
    tables->steps = int(high >> shift) - tables->low + 1;
    const int steps = tables->steps, first = tables->low;
    tables->bytes.resize(3 * size_t(steps));
    uint8_t* bytes = tables->bytes.data();
    // Each step's byte is the finish of the sum at its middle. Some ten thousand steps,
    // made before the rows can start: shared by the team.
    const float unit = m_inScale / float(int64_t(1) << (2 * FixedWarpMap::WeightBits - 8));
#pragma omp parallel for schedule(static) num_threads(std::max(1, ToolkitModule::threadCount))
    for (int k = 0; k < steps; ++k)
    {
        const float a = float((int64_t(first + k) << shift) + (int64_t(1) << (shift - 1))) * unit;
        __m128 v = _mm_setr_ps(a, a, a, 1.0f);
        switch (m_finish)
        {
        case Finish::Trf: v = m_trfReader.LookupRGB(v); break;
        case Finish::TrfLevels: v = m_levelsReader.LookupRGB(m_trfReader.LookupRGB(v)); break;
        default: v = m_levelsReader.LookupRGB(v); break;
        }
        uint8_t four[4];
        InterpolatorZicDetail::StoreEightBit(v, m_outScale, four);
        for (int c = 0; c < 3; ++c)
            bytes[size_t(c) * size_t(steps) + size_t(k)] = four[c];
    }
    m_fixedFinish = tables;
    m_fixed->KeepFinish(std::move(tables));
#endif
}

template <class S, class D>
template <WarpMapKind M>
typename InterpolatorZic<S, D>::RowFn InterpolatorZic<S, D>::RowFor(int mode)
{
    switch (mode)
    {
    case 0: return &InterpolatorZic::Row<M, 0>;
    case 1: return &InterpolatorZic::Row<M, 1>;
    case 3: return &InterpolatorZic::Row<M, 3>;
    case 4: return &InterpolatorZic::Row<M, 4>;
    case 5: return &InterpolatorZic::Row<M, 5>;
    case 6: return &InterpolatorZic::Row<M, 6>;
    default: return &InterpolatorZic::Row<M, 2>;
    }
}

template <class S, class D>
bool InterpolatorZic<S, D>::SampleNearest(float* acc, float sx, float sy, int& ix, int& iy) const
{
    // The nearest pixel is the one whose centre is nearest (pixel i sits at x = i).
    // NaN and far-off positions never reach the integer conversion.
    const float rx = sx + 0.5f, ry = sy + 0.5f;
    if (!(rx >= 0.0f && rx < float(m_srcWidth) && ry >= 0.0f && ry < float(m_srcHeight)))
        return false;
    ix = int(std::floor(rx));
    iy = int(std::floor(ry));
    if (ix < m_border || ix >= m_srcWidth - m_border || iy < m_border || iy >= m_srcHeight - m_border)
        return false;
    const S* p = reinterpret_cast<const S*>(m_source->Line(iy) + std::ptrdiff_t(ix) * m_source->BytesPerPixel());
    for (int c = 0; c < m_components; ++c)
        acc[c] = float(p[c]) * m_inScale;
    return true;
}

template <class S, class D>
template <int Taps, int Components, void (*Kernel)(float*, float)>
inline bool InterpolatorZic<S, D>::SampleKernelC(float* acc, float sx, float sy, int& ix, int& iy) const
{
    // NaN and far-off positions never reach the integer conversion; the conversion
    // truncates, so (-1, 0) still reads the first column or row.
    if (!(sx > -1.0f && sx < float(m_srcWidth) && sy > -1.0f && sy < float(m_srcHeight)))
        return false;
    ix = int(sx);
    iy = int(sy);
    if (ix < m_border || ix >= m_srcWidth - m_border || iy < m_border || iy >= m_srcHeight - m_border)
        return false;
    float wx[8], wy[8];
    constexpr int h = Taps / 2;
    const uint8_t* data = m_source->Data();
    const std::ptrdiff_t stride = m_source->BytesPerLine();
    float P[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    const bool inside = ix - h >= -1 && iy - h >= -1 && ix + h < m_srcWidth && iy + h < m_srcHeight;
#ifdef __SSE2__
    if constexpr (InterpolatorZicDetail::CubicOf<Kernel>::cubic)
    {
        using namespace InterpolatorZicDetail;
        constexpr InterpolationKernels::CubicCoefficients cubic = CubicOf<Kernel>::value;
        const __m128 wxv = CubicWeights(sx - float(ix), cubic), wyv = CubicWeights(sy - float(iy), cubic);
        if (inside)
        {
            const __m128 sum = CubicSum<S, Components>(data, stride, ix, iy, wxv, wyv);
            // One store of all four lanes (three components keep the caller's alpha):
            // the finish reads the pixel back as one vector, which a store of single
            // lanes could not hand on without a stall.
            _mm_storeu_ps(acc, ScaledSample<Components>(sum, m_inScale, acc[3]));
            return acc[3] >= 0.99f;
        }
        _mm_storeu_ps(wx, wxv);
        _mm_storeu_ps(wy, wyv);
    }
    else
#endif
    {
        Kernel(wx, sx - float(ix));
        Kernel(wy, sy - float(iy));
    }
    if (inside)
    {
        // Every tap inside: whole tap rows straight from the picture.
        const S* first = reinterpret_cast<const S*>(data + (iy - h + 1) * stride) + (ix - h + 1) * Components;
#ifdef __SSE2__
        __m128 sum = _mm_setzero_ps();
#pragma GCC unroll 8
        for (int j = 0; j < Taps; ++j)
        {
            const S* p = reinterpret_cast<const S*>(reinterpret_cast<const uint8_t*>(first) + j * stride);
            sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(wy[j]), InterpolatorZicDetail::TapRow<S, Components, Taps>(p, wx)));
        }
        _mm_storeu_ps(P, sum);
#else
        // Sums in named locals so that they stay in registers.
        float p0 = 0.0f, p1 = 0.0f, p2 = 0.0f, p3 = 0.0f;
        for (int j = 0; j < Taps; ++j)
        {
            const S* p = reinterpret_cast<const S*>(reinterpret_cast<const uint8_t*>(first) + j * stride);
            float r0 = 0.0f, r1 = 0.0f, r2 = 0.0f, r3 = 0.0f;
            for (int k = 0; k < Taps; ++k, p += Components)
            {
                r0 += wx[k] * float(p[0]);
                r1 += wx[k] * float(p[1]);
                r2 += wx[k] * float(p[2]);
                if constexpr (Components == 4)
                    r3 += wx[k] * float(p[3]);
            }
            p0 += wy[j] * r0;
            p1 += wy[j] * r1;
            p2 += wy[j] * r2;
            p3 += wy[j] * r3;
        }
        P[0] = p0;
        P[1] = p1;
        P[2] = p2;
        P[3] = p3;
#endif
    }
    else
    {
        int cols[Taps];
        for (int k = 0; k < Taps; ++k)
            cols[k] = std::clamp(ix - h + 1 + k, 0, m_srcWidth - 1);
        for (int j = 0; j < Taps; ++j)
        {
            const S* line = reinterpret_cast<const S*>(data + std::clamp(iy - h + 1 + j, 0, m_srcHeight - 1) * stride);
            float R[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            for (int k = 0; k < Taps; ++k)
                for (int c = 0; c < Components; ++c)
                    R[c] += wx[k] * float(line[cols[k] * Components + c]);
            for (int c = 0; c < 4; ++c)
                P[c] += wy[j] * R[c];
        }
    }
    for (int c = 0; c < Components; ++c)
        acc[c] = P[c] * m_inScale;
    return acc[3] >= 0.99f;
}

template <class S, class D>
template <int Taps, void (*Kernel)(float*, float)>
inline bool InterpolatorZic<S, D>::SampleKernel(float* acc, float sx, float sy, int& ix, int& iy) const
{
    return m_components == 4 ? SampleKernelC<Taps, 4, Kernel>(acc, sx, sy, ix, iy)
                             : SampleKernelC<Taps, 3, Kernel>(acc, sx, sy, ix, iy);
}

template <class S, class D>
bool InterpolatorZic<S, D>::SampleWithKernel(float* acc, float sx, float sy, int& ix, int& iy) const
{
    switch (m_tapCount)
    {
    case 2: return SampleKernel<2, InterpolationKernels::Bilinear>(acc, sx, sy, ix, iy);
    case 6: return SampleKernel<6, InterpolationKernels::Spline36>(acc, sx, sy, ix, iy);
    case 8: return SampleKernel<8, InterpolationKernels::Spline64>(acc, sx, sy, ix, iy);
    case 4:
        if (m_kernelWeights == BicubicSharperWeights)
            return SampleKernel<4, InterpolationKernels::BicubicSharper>(acc, sx, sy, ix, iy);
        if (m_kernelWeights == BicubicSmootherWeights)
            return SampleKernel<4, InterpolationKernels::BicubicSmoother>(acc, sx, sy, ix, iy);
        return SampleKernel<4, InterpolationKernels::Bicubic>(acc, sx, sy, ix, iy);
    default: return SampleNearest(acc, sx, sy, ix, iy);
    }
}

template <class S, class D>
uint8_t InterpolatorZic<S, D>::PixelWeight(float* acc, int ix, int iy) const
{
    auto diamond = [&] {
        const float b = float(m_border);
        return ((m_centerX - b) - std::fabs(float(ix) - m_centerX)) * ((m_centerY - b) - std::fabs(float(iy) - m_centerY))
               / m_diamondNorm;
    };
    auto circle = [&] {
        const float dx = float(double(ix) - m_circleX), dy = float(double(iy) - m_circleY);
        const double r = double(std::sqrt(dx * dx + dy * dy)) / m_circleRadius;
        return r <= 1.0 ? float(1.0 - r) : 0.0f;
    };
    auto luminance = [&] {
        for (int c = 0; c < 4; ++c)
            acc[c] = std::clamp(acc[c], 0.0f, 1.0f);
        return m_profile.Eval(acc);
    };
    float v;
    switch (m_weight)
    {
    case Weight::Full: return 255;
    case Weight::Diamond: v = diamond() * 254.0f + 1.0f; break;
    case Weight::DiamondCircle: v = std::min(circle(), diamond()) * 254.0f + 1.0f; break;
    case Weight::Luminance: v = luminance() * 255.0f; break;
    case Weight::LuminanceDiamond: v = luminance() * 255.0f * diamond(); break;
    default: v = luminance() * 255.0f * std::min(circle(), diamond()); break;
    }
    return uint8_t(int(v));
}

template <class S, class D>
inline void InterpolatorZic<S, D>::FinishColor(float* acc) const
{
    switch (m_finish)
    {
    case Finish::ClampLow:
        for (int c = 0; c < 4; ++c)
            acc[c] = acc[c] < 0.0f ? 0.0f : acc[c];
        acc[3] = acc[3] > 1.0f ? 1.0f : acc[3];
        break;
    case Finish::Clamp01:
        for (int c = 0; c < 4; ++c)
            acc[c] = std::clamp(acc[c], 0.0f, 1.0f);
        break;
#ifdef __SSE2__
    // The three channels through their tables at once.
    case Finish::Trf: _mm_storeu_ps(acc, m_trfReader.LookupRGB(_mm_loadu_ps(acc))); break;
    case Finish::TrfLevels:
        _mm_storeu_ps(acc, m_levelsReader.LookupRGB(m_trfReader.LookupRGB(_mm_loadu_ps(acc))));
        break;
    case Finish::Levels: _mm_storeu_ps(acc, m_levelsReader.LookupRGB(_mm_loadu_ps(acc))); break;
#else
    // Channel by channel through the tables (what LookupRGB does), inlined here.
    case Finish::Trf:
        for (int c = 0; c < 3; ++c)
            acc[c] = m_trfReader.Lookup(c, acc[c]);
        break;
    case Finish::TrfLevels:
        for (int c = 0; c < 3; ++c)
            acc[c] = m_levelsReader.Lookup(c, m_trfReader.Lookup(c, acc[c]));
        break;
    case Finish::Levels:
        for (int c = 0; c < 3; ++c)
            acc[c] = m_levelsReader.Lookup(c, acc[c]);
        break;
#endif
    }
}

template <class S, class D>
void InterpolatorZic<S, D>::CorrectColor(float* acc) const
{
    FinishColor(acc);
}

template <class S, class D>
template <WarpMapKind M, int Mode>
void InterpolatorZic<S, D>::Row(int y, double* scratch, bool& written) const
{
    using InterpolatorZicDetail::OptionalLine;
    const int n = m_width;
    // The integer form with its finish tables reads the float cells only where its runs send a column.
    [[maybe_unused]] const bool fixedBytes = M == WarpMapKind::Reuse && m_fixed && !m_weightTarget && m_fixedFinish;
    OptionalLine map(M == WarpMapKind::Direct || (fixedBytes && !m_fixed->AnyFloat(m_offsetY + y)) ? nullptr : m_warpMap,
                     m_offsetY + y, M == WarpMapKind::Build);
    OptionalLine weights = m_wholeRows ? OptionalLine(m_weightTarget, m_offsetY + y, OptionalLine::Cleared{})
                                       : OptionalLine(m_weightTarget, m_offsetY + y, true);
    OptionalLine color = m_wholeRows ? OptionalLine(m_colorTarget, m_offsetY + y, OptionalLine::Cleared{})
                                     : OptionalLine(m_colorTarget, m_offsetY + y, true);
    D* out = reinterpret_cast<D*>(color.Data()) + 4 * std::ptrdiff_t(m_offsetX);
    uint8_t* wout = weights.Data() ? weights.Data() + m_offsetX : nullptr;
    float* cells = map.Data() ? reinterpret_cast<float*>(map.Data()) + 2 * std::ptrdiff_t(m_offsetX) : nullptr;
    double* lon = scratch;
    double* lat = scratch + n;
    double* px = scratch + 2 * n;
    double* py = scratch + 3 * n;
    if constexpr (M != WarpMapKind::Reuse)
    {
        m_pano->PanoXYtoThetaPhiRow(m_columns.data(), double(y + m_piece->y0), n, lon, lat);
        m_camera->SphereToPixelFastBatch(lon, lat, n, px, py);
    }
    const float fw = float(m_srcWidth), fh = float(m_srcHeight);
    // The source position of column x; false when the column has none.
    const auto position = [&](int x, float& sx, float& sy) {
        if constexpr (M == WarpMapKind::Direct)
        {
            if (lon[x] > 10.0)
                return false;
            sx = float(px[x]);
            sy = float(py[x]);
        }
        else if constexpr (M == WarpMapKind::Build)
        {
            const bool mapped = !(lon[x] > 10.0);
            sx = mapped ? float(px[x]) : -1.0f;
            sy = mapped ? float(py[x]) : -1.0f;
            cells[2 * x] = sx / fw;
            cells[2 * x + 1] = sy / fh;
            if (!mapped)
                return false;
        }
        else
        {
            sx = fw * cells[2 * x];
            sy = fh * cells[2 * x + 1];
            if (sx < 0.0f && sy < 0.0f)
                return false;
        }
        return true;
    };
    const auto sample = [&](float* acc, float sx, float sy, int& ix, int& iy) {
        if constexpr (Mode == 0)
            return SampleNearest(acc, sx, sy, ix, iy);
        else if constexpr (Mode == 1)
            return SampleKernel<2, InterpolationKernels::Bilinear>(acc, sx, sy, ix, iy);
        else if constexpr (Mode == 3)
            return SampleKernel<4, InterpolationKernels::BicubicSharper>(acc, sx, sy, ix, iy);
        else if constexpr (Mode == 4)
            return SampleKernel<4, InterpolationKernels::BicubicSmoother>(acc, sx, sy, ix, iy);
        else if constexpr (Mode == 5)
            return SampleKernel<6, InterpolationKernels::Spline36>(acc, sx, sy, ix, iy);
        else if constexpr (Mode == 6)
            return SampleKernel<8, InterpolationKernels::Spline64>(acc, sx, sy, ix, iy);
        else
            return SampleKernel<4, InterpolationKernels::Bicubic>(acc, sx, sy, ix, iy);
    };
    // Weight, colour finish and store of a sampled pixel.
    const auto emit = [&](int x, float* acc, int ix, int iy) __attribute__((always_inline)) {
        if (wout)
            wout[x] = acc[3] > 0.9f ? PixelWeight(acc, ix, iy) : 0;
        D* o = out + 4 * x;
#ifdef __SSE2__
        if constexpr (std::is_same_v<D, uint8_t>)
        {
            // The finished pixel stays in a register on its way to the store.
            __m128 v = _mm_loadu_ps(acc);
            switch (m_finish)
            {
            case Finish::Trf: v = m_trfReader.LookupRGB(v); break;
            case Finish::TrfLevels: v = m_levelsReader.LookupRGB(m_trfReader.LookupRGB(v)); break;
            case Finish::Levels: v = m_levelsReader.LookupRGB(v); break;
            default:
                FinishColor(acc);
                v = _mm_loadu_ps(acc);
                break;
            }
            InterpolatorZicDetail::StoreEightBit(v, m_outScale, o);
        }
        else
#endif
        {
            FinishColor(acc);
            for (int c = 0; c < m_components; ++c)
                o[c] = InterpolatorZicDetail::StoreSample<D>(acc[c] * m_outScale);
            if (acc[3] > 0.9f)
                o[3] = static_cast<D>(m_outScale);
            else
                o[0] = o[1] = o[2] = o[3] = D(0);
        }
        written = true;
    };
    // Columns [begin, end) of the row.
    const auto span = [&](int begin, int end) {
#ifdef __SSE2__
        if constexpr (Mode == 2 || Mode == 3 || Mode == 4)
        {
            // Cubic kernels: the pixels whose taps all lie inside the picture are summed two
            // at a time (the two sums are independent, so their long chains of additions
            // overlap), each with its own operations in its own order; the others take the
            // pixel-by-pixel path.
            using namespace InterpolatorZicDetail;
            constexpr auto kernel = Mode == 3   ? &InterpolationKernels::BicubicSharper
                                    : Mode == 4 ? &InterpolationKernels::BicubicSmoother
                                                : &InterpolationKernels::Bicubic;
            constexpr InterpolationKernels::CubicCoefficients cubic = CubicOf<kernel>::value;
            constexpr int Chunk = 64;
            alignas(16) float sums[Chunk][4];
            float sxs[Chunk], sys[Chunk];
            int ixs[Chunk], iys[Chunk], fast[Chunk];
            int8_t kind[Chunk]; // 0 no position, 1 inside, 2 pixel by pixel
            const uint8_t* data = m_source->Data();
            const std::ptrdiff_t stride = m_source->BytesPerLine();
            // Later frames of an 8-bit picture: the kept map's integer form, when there is one.
            [[maybe_unused]] const FixedWarpMap::Cell* fixedCells =
                m_fixed ? m_fixed->Row(m_offsetY + y) + std::ptrdiff_t(m_offsetX) : nullptr;
#ifdef QUILLIS_WIDE
            // With the finish tables the map's own runs say which columns take which path.
            if constexpr (M == WarpMapKind::Reuse && std::is_same_v<S, uint8_t> && std::is_same_v<D, uint8_t>)
                if (fixedBytes)
                {
                    const std::vector<FixedWarpMap::Run>& runs = m_fixed->Runs(m_offsetY + y);
                    const int lo = m_offsetX + begin, hi = m_offsetX + end;
                    auto r = std::partition_point(runs.begin(), runs.end(),
                                                  [&](const FixedWarpMap::Run& run) { return run.end <= lo; });
                    for (; r != runs.end() && r->begin < hi; ++r)
                    {
                        const int b = std::max(int(r->begin), lo) - m_offsetX;
                        const int e = std::min(int(r->end), hi) - m_offsetX;
                        if (r->fixed)
                        {
                            FixedBytesRun(fixedCells + b, e - b, data, stride, m_fixedWeights,
                                          m_fixedFinish->bytes.data(), m_fixedFinish->steps, m_fixedFinish->low,
                                          out + 4 * std::ptrdiff_t(b));
                            written = true;
                            continue;
                        }
                        for (int x = b; x < e; ++x)
                        {
                            float sx, sy;
                            if (!position(x, sx, sy))
                                continue;
                            alignas(16) float acc[4] = {0.0f, 0.0f, 0.0f, 1.0f};
                            int ix, iy;
                            if (sample(acc, sx, sy, ix, iy))
                                emit(x, acc, ix, iy);
                        }
                    }
                    return;
                }
#endif
            for (int x0 = begin; x0 < end; x0 += Chunk)
            {
                const int count = std::min(Chunk, end - x0);
                int fastCount = 0;
                bool summed = false;
                // The samples inside the picture are already stored.
                bool insideDone = false;
                // Columns left to the pixel-by-pixel path; -1: not counted.
                int slow = -1;
#ifdef QUILLIS_WIDE
                if constexpr (M == WarpMapKind::Reuse && std::is_same_v<S, uint8_t> && std::is_same_v<D, uint8_t>)
                    if (fixedCells)
                    {
                        const FixedWarpMap::Cell* c = fixedCells + x0;
                        fastCount =
                            FixedClassify(c, cells + 2 * std::ptrdiff_t(x0), count, fw, fh, sxs, sys, kind, fast, slow);
                        FixedSumsWide(c, fast, fastCount, data, stride, m_fixedWeights, m_inScale, wout != nullptr,
                                      ixs, iys, sums);
                        summed = true;
                    }
#endif
                if (!summed)
                {
                    int classified = 0;
#ifdef QUILLIS_WIDE
                    if constexpr (M == WarpMapKind::Reuse)
                        if (ZSystemInfo::HasAvx2())
                            classified = ClassifyWide(cells + 2 * std::ptrdiff_t(x0), count, fw, fh, m_border,
                                                      m_srcWidth, m_srcHeight, sxs, sys, ixs, iys, kind, fast,
                                                      fastCount);
#endif
                    for (int i = classified; i < count; ++i)
                    {
                        float sx, sy;
                        kind[i] = 0;
                        if (!position(x0 + i, sx, sy))
                            continue;
                        sxs[i] = sx;
                        sys[i] = sy;
                        kind[i] = 2;
                        // The tests of SampleKernelC, in its order.
                        if (!(sx > -1.0f && sx < fw && sy > -1.0f && sy < fh))
                            continue;
                        const int ix = int(sx), iy = int(sy);
                        if (ix < m_border || ix >= m_srcWidth - m_border || iy < m_border ||
                            iy >= m_srcHeight - m_border)
                            continue;
                        if (!(ix - 2 >= -1 && iy - 2 >= -1 && ix + 2 < m_srcWidth && iy + 2 < m_srcHeight))
                            continue;
                        kind[i] = 1;
                        ixs[i] = ix;
                        iys[i] = iy;
                        fast[fastCount++] = i;
                    }
                    const auto sumAll = [&]<int C>() {
#ifdef QUILLIS_WIDE
                        if constexpr (std::is_same_v<S, uint8_t>)
                            if (ZSystemInfo::HasAvx2())
                            {
                                CubicSumsWide<C>(data, stride, sxs, sys, ixs, iys, fast, fastCount, cubic, m_inScale,
                                                 sums);
                                return;
                            }
#endif
                        const auto sumOf = [&](int i) {
                            const __m128 wxv = CubicWeights(sxs[i] - float(ixs[i]), cubic);
                            const __m128 wyv = CubicWeights(sys[i] - float(iys[i]), cubic);
                            return CubicSum<S, C>(data, stride, ixs[i], iys[i], wxv, wyv);
                        };
                        int f = 0;
                        for (; f + 2 <= fastCount; f += 2)
                        {
                            const __m128 a = sumOf(fast[f]), b = sumOf(fast[f + 1]);
                            _mm_store_ps(sums[fast[f]], ScaledSample<C>(a, m_inScale, 1.0f));
                            _mm_store_ps(sums[fast[f + 1]], ScaledSample<C>(b, m_inScale, 1.0f));
                        }
                        if (f < fastCount)
                            _mm_store_ps(sums[fast[f]], ScaledSample<C>(sumOf(fast[f]), m_inScale, 1.0f));
                    };
                    if (m_components == 4)
                        sumAll.template operator()<4>();
                    else
                        sumAll.template operator()<3>();
                }
                // The samples inside the picture of a three-component source (alpha 1)
                // through the tables two at a time, when no weights are written.
#ifdef QUILLIS_WIDE
                if constexpr (std::is_same_v<S, uint8_t> && std::is_same_v<D, uint8_t>)
                    if (!insideDone && fastCount > 0 && m_components == 3 && !wout && ZSystemInfo::HasAvx2() &&
                        (m_finish == Finish::Trf || m_finish == Finish::TrfLevels || m_finish == Finish::Levels))
                    {
                        EmitEightBitWide(sums, fast, fastCount,
                                         m_finish == Finish::Levels ? m_levelsReader : m_trfReader,
                                         m_finish == Finish::TrfLevels ? &m_levelsReader : nullptr, m_outScale,
                                         out + 4 * std::ptrdiff_t(x0));
                        written = true;
                        insideDone = true;
                    }
#endif
                if (insideDone && slow == 0)
                    continue;
                for (int i = 0; i < count; ++i)
                {
                    if (kind[i] == 0 || (insideDone && kind[i] == 1))
                        continue;
                    alignas(16) float acc[4] = {0.0f, 0.0f, 0.0f, 1.0f};
                    int ix, iy;
                    if (kind[i] == 1)
                    {
                        _mm_store_ps(acc, _mm_load_ps(sums[i]));
                        ix = ixs[i];
                        iy = iys[i];
                        if (!(acc[3] >= 0.99f))
                            continue;
                    }
                    else if (!sample(acc, sxs[i], sys[i], ix, iy))
                        continue;
                    emit(x0 + i, acc, ix, iy);
                }
            }
            return;
        }
#endif
        for (int x = begin; x < end; ++x)
        {
            float sx, sy;
            if (!position(x, sx, sy))
                continue;
            float acc[4] = {0.0f, 0.0f, 0.0f, 1.0f};
            int ix, iy;
            if (!sample(acc, sx, sy, ix, iy))
                continue;
            emit(x, acc, ix, iy);
        }
    };
    if constexpr (M == WarpMapKind::Reuse)
        if (m_neededColumns)
        {
            const std::vector<qint32>& runs = (*m_neededColumns)[size_t(m_offsetY + y)];
            for (size_t k = 0; k + 1 < runs.size(); k += 2)
            {
                const int begin = std::max(0, int(runs[k]) - m_offsetX);
                const int end = std::min(n, int(runs[k + 1]) - m_offsetX);
                if (begin < end)
                    span(begin, end);
            }
            return;
        }
    span(0, n);
}

template <class S, class D>
int InterpolatorZic<S, D>::Rows()
{
    if (m_height <= 0 || m_width <= 0)
    {
        m_piece->valid = false;
        return 0;
    }
    return m_height;
}

template <class S, class D>
bool InterpolatorZic<S, D>::Conclude(bool written)
{
    if (m_height <= 0 || m_width <= 0)
        return false;
    // Left-out columns are not written; the record was kept on the first frame, when
    // the same positions wrote pixels.
    if (m_neededColumns)
        written = true;
    if (!written)
        m_piece->valid = false;
    return written;
}

template <class S, class D>
bool InterpolatorZic<S, D>::Do()
{
    const int rows = Rows();
    if (rows == 0)
        return false;
    const int threads = std::max(1, ToolkitModule::threadCount);
    ZOmpBuffers<double> scratch(4 * m_width, threads);
    ZOmpFailure failure(MethodName());
    std::atomic<bool> written{false};
#pragma omp parallel for schedule(guided) num_threads(threads)
    for (int y = 0; y < rows; ++y)
    {
        bool rowWritten = false;
        failure.Run([&] { RunRow(y, scratch[OmpThreadNumber()], rowWritten); });
        if (rowWritten)
            written.store(true, std::memory_order_relaxed);
    }
    failure.ThrowIfFailed();
    return Conclude(written.load());
}

template class InterpolatorZic<uint8_t, uint8_t>;
template class InterpolatorZic<uint8_t, uint16_t>;
template class InterpolatorZic<uint8_t, float>;
template class InterpolatorZic<uint16_t, uint8_t>;
template class InterpolatorZic<uint16_t, uint16_t>;
template class InterpolatorZic<uint16_t, float>;
template class InterpolatorZic<float, uint8_t>;
template class InterpolatorZic<float, uint16_t>;
template class InterpolatorZic<float, float>;

namespace InterpolatorZicDetail
{
template <class S>
bool RunWithSource(PanoDef& pano, const ZImage& source, RenderPiece& piece, ZImageCached* colorTarget,
                   ZImageCached* weightTarget, int offsetX, int offsetY, ZImageCached* warpMap, bool reuse,
                   float inScale, const WarpSettings& settings)
{
    switch (pano.render_fileDepth)
    {
    case 8:
        return InterpolatorZic<S, uint8_t>(pano, source, piece, colorTarget, weightTarget, offsetX, offsetY, warpMap,
                                           reuse, inScale, 255.0f, settings)
            .Do();
    case 16:
        return InterpolatorZic<S, uint16_t>(pano, source, piece, colorTarget, weightTarget, offsetX, offsetY,
                                            warpMap, reuse, inScale, 65535.0f, settings)
            .Do();
    case 32:
        return InterpolatorZic<S, float>(pano, source, piece, colorTarget, weightTarget, offsetX, offsetY, warpMap,
                                         reuse, inScale, 1.0f, settings)
            .Do();
    default: return false;
    }
}
} // namespace InterpolatorZicDetail

struct WarpBatch::Job
{
    virtual ~Job() = default;
    virtual int Rows() = 0;
    virtual int Width() const = 0;
    virtual void RunRow(int y, double* scratch, bool& written) const = 0;
    virtual bool Conclude(bool written) = 0;
    virtual const char* Method() const = 0;
};

namespace InterpolatorZicDetail
{
template <class S, class D>
struct BatchJob final : WarpBatch::Job
{
    BatchJob(PanoDef& pano, const ZImage& source, const RenderPiece& p, ZImageCached* colorTarget,
             ZImageCached* weightTarget, int offsetX, int offsetY, ZImageCached* warpMap, bool reuse, float inScale,
             float outScale, const WarpSettings& settings)
        : piece(p), warp(pano, source, piece, colorTarget, weightTarget, offsetX, offsetY, warpMap, reuse, inScale,
                         outScale, settings)
    {
    }
    int Rows() override { return warp.Rows(); }
    int Width() const override { return warp.Width(); }
    void RunRow(int y, double* scratch, bool& written) const override { warp.RunRow(y, scratch, written); }
    bool Conclude(bool written) override { return warp.Conclude(written); }
    const char* Method() const override { return InterpolatorZic<S, D>::MethodName(); }

    RenderPiece piece; // before warp, which keeps its address
    InterpolatorZic<S, D> warp;
};

// The warp InterpolatePiece would run, or null where it would change nothing.
template <class S>
std::unique_ptr<WarpBatch::Job> MakeJob(PanoDef& pano, const ZImage& source, const RenderPiece& piece,
                                        ZImageCached* colorTarget, ZImageCached* weightTarget, int offsetX,
                                        int offsetY, ZImageCached* warpMap, bool reuse, float inScale,
                                        const WarpSettings& settings)
{
    switch (pano.render_fileDepth)
    {
    case 8:
        return std::make_unique<BatchJob<S, uint8_t>>(pano, source, piece, colorTarget, weightTarget, offsetX, offsetY,
                                                      warpMap, reuse, inScale, 255.0f, settings);
    case 16:
        return std::make_unique<BatchJob<S, uint16_t>>(pano, source, piece, colorTarget, weightTarget, offsetX,
                                                       offsetY, warpMap, reuse, inScale, 65535.0f, settings);
    case 32:
        return std::make_unique<BatchJob<S, float>>(pano, source, piece, colorTarget, weightTarget, offsetX, offsetY,
                                                    warpMap, reuse, inScale, 1.0f, settings);
    default: return nullptr;
    }
}

// The source's sample type and scale to [0, 1] (InterpolatePiece's choice): 8, 16 or 32
// bits a sample, or 0 where no warp reads it.
int SourceKind(const PanoDef& pano, const ZImage& source, const RenderPiece& piece, float& inScale)
{
    const int depth = pano.render_fileDepth;
    if (source.IsEmpty() || (depth != 8 && depth != 16 && depth != 32))
        return 0;
    // The piece names its picture's camera and colour transform.
    const size_t id = size_t(piece.id_image);
    if (piece.id_image < 0 || id >= pano.cameras.size() || id >= pano.colorTrfs.size())
        return 0;
    // The samplers read three or four components per pixel.
    const int components = source.Components();
    if (components != 3 && components != 4)
        return 0;
    const int b = source.BitsPerComponent();
    if (b == 8)
    {
        inScale = 1.0f / 255.0f;
        return 8;
    }
    if (b >= 9 && b <= 16)
    {
        float x = 65536.0f;
        for (int i = 0; i < 16 - b; ++i)
            x *= 0.5f;
        inScale = b == 16 ? 1.0f / 65535.0f : 1.0f / (x - 1.0f);
        return 16;
    }
    if (b >= 17 && b <= 32)
    {
        inScale = 1.0f;
        return 32;
    }
    return 0;
}
} // namespace InterpolatorZicDetail

WarpBatch::WarpBatch() = default;
WarpBatch::~WarpBatch() = default;

int WarpBatch::Add(PanoDef& pano, const ZImage& source, const RenderPiece& piece, ZImageCached* colorTarget,
                   ZImageCached* weightTarget, int offsetX, int offsetY, ZImageCached* warpMap, bool reuseWarpMap,
                   const WarpSettings& settings)
{
    using namespace InterpolatorZicDetail;
    float inScale = 1.0f;
    std::unique_ptr<Job> job;
    switch (SourceKind(pano, source, piece, inScale))
    {
    case 8:
        job = MakeJob<uint8_t>(pano, source, piece, colorTarget, weightTarget, offsetX, offsetY, warpMap, reuseWarpMap,
                               inScale, settings);
        break;
    case 16:
        job = MakeJob<uint16_t>(pano, source, piece, colorTarget, weightTarget, offsetX, offsetY, warpMap,
                                reuseWarpMap, inScale, settings);
        break;
    case 32:
        job = MakeJob<float>(pano, source, piece, colorTarget, weightTarget, offsetX, offsetY, warpMap, reuseWarpMap,
                             inScale, settings);
        break;
    default: break;
    }
    m_jobs.push_back(std::move(job));
    m_wrote.push_back(0);
    return int(m_jobs.size()) - 1;
}

void WarpBatch::Run()
{
    // Rows of warp i are first[i] .. first[i + 1] - 1 of the shared loop.
    std::vector<int> first(m_jobs.size() + 1, 0);
    int widest = 0;
    const char* method = "InterpolatorZic::Do";
    for (size_t i = 0; i < m_jobs.size(); ++i)
    {
        const int rows = m_jobs[i] ? m_jobs[i]->Rows() : 0;
        first[i + 1] = first[i] + rows;
        if (rows > 0)
        {
            widest = std::max(widest, m_jobs[i]->Width());
            method = m_jobs[i]->Method();
        }
    }
    const int total = first.back();
    std::vector<std::atomic<bool>> written(m_jobs.size());
    if (total > 0)
    {
        const int threads = std::max(1, ToolkitModule::threadCount);
        ZOmpBuffers<double> scratch(4 * widest, threads);
        ZOmpFailure failure(method);
        // Rows cost what their pieces' sources and maps make them: handed out a few at a time.
#pragma omp parallel for schedule(dynamic, 4) num_threads(threads)
        for (int r = 0; r < total; ++r)
        {
            const size_t i = size_t(std::upper_bound(first.begin(), first.end(), r) - first.begin()) - 1;
            bool rowWritten = false;
            failure.Run([&] { m_jobs[i]->RunRow(r - first[i], scratch[OmpThreadNumber()], rowWritten); });
            if (rowWritten)
                written[i].store(true, std::memory_order_relaxed);
        }
        failure.ThrowIfFailed();
    }
    for (size_t i = 0; i < m_jobs.size(); ++i)
        m_wrote[i] = m_jobs[i] && m_jobs[i]->Conclude(written[i].load()) ? 1 : 0;
}

bool InterpolatePiece(PanoDef& pano, const ZImage& source, RenderPiece& piece, ZImageCached* colorTarget,
                      ZImageCached* weightTarget, int offsetX, int offsetY, ZImageCached* warpMap, bool reuseWarpMap,
                      const WarpSettings& settings)
{
    using namespace InterpolatorZicDetail;
    float inScale = 1.0f;
    switch (SourceKind(pano, source, piece, inScale))
    {
    case 8:
        return RunWithSource<uint8_t>(pano, source, piece, colorTarget, weightTarget, offsetX, offsetY, warpMap,
                                      reuseWarpMap, inScale, settings);
    case 16:
        return RunWithSource<uint16_t>(pano, source, piece, colorTarget, weightTarget, offsetX, offsetY, warpMap,
                                       reuseWarpMap, inScale, settings);
    case 32:
        return RunWithSource<float>(pano, source, piece, colorTarget, weightTarget, offsetX, offsetY, warpMap,
                                    reuseWarpMap, inScale, settings);
    default: return false;
    }
}
