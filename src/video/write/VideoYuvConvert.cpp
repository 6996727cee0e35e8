/*
 * Converts packed 8-bit RGB or RGBA to planar YUV 4:2:0 in limited range, with integer arithmetic.
 * Each source row becomes finished luma and, per pixel pair, chroma at 1/64 of a level, kept in a
 * ring of four rows; a second pass weighs four of those rows into one output chroma row. The AVX2
 * routines take blocks of 32 from the row start and return where they stopped, and the plain ones
 * finish from there. Both compute the same integers, so a change to rounding, offsets or weights
 * must be made in both. Only the factor tables outlive a call.
 */
#include "video/write/VideoYuvConvert.h"

#include "DAzido/ZSystemInfo.h"
#include "DAzido/ZWide.h"
#include "video/VideoLibav.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace VideoYuvConvertDetail
{
// Factors at 2^15 of full-range RGB to limited-range Y (16..235) and U, V (16..240).
struct Coefficients
{
    // Each factor must fit a signed 16-bit word, because the AVX2 path multiplies words. The
    // chroma rows sum to about zero so that grey lands on 128: for BT.601, ru + gu + bu = -4865 -
    // 9528 + 14392 = -1.
    int ry, gy, by;
    int ru, gu, bu;
    int rv, gv, bv;
};

// Rounds to nearest with halves away from zero, for a positive divisor only: 7 / 2 gives 4 and -7
// / 2 gives -4, where plain division would cut both towards zero.
int64_t RoundedDiv(int64_t a, int64_t b)
{
    return (a >= 0 ? a + b / 2 : a - b / 2) / b;
}

// The factors swscale takes: BT.709 derived from its YUV->RGB table, BT.601 (its default
// matrix) from the classic three-decimal factors.
Coefficients Make(VideoYuvMatrix matrix)
{
    Coefficients k{};
    if (matrix == VideoYuvMatrix::Bt601)
    {
        const auto f = [](double v) { return int(std::lround(v * (1 << 15))); };
        const double y = 219.0 / 255.0, c = 224.0 / 255.0;
        k = {f(0.299 * y), f(0.587 * y), f(0.114 * y), f(-0.169 * c), f(-0.331 * c),
             f(0.500 * c), f(0.500 * c), f(-0.419 * c), f(-0.081 * c)};
        return k;
    }
    const int* t = sws_getCoefficients(SWS_CS_ITU709);
    // The table holds 16.16 fixed-point factors, hence `one`. It lists the two green factors as
    // positive amounts to subtract, so they are negated here.
    const int64_t one = 65536, shift = 1 << 15;
    const int64_t vr = t[0], ub = t[1], ug = -t[2], vg = -t[3];
    // Stretches limited-range luma to full range: 65536 * 255 / 219 = 76309.
    const int64_t cy = one * 255 / 219;
    // Inverts the YUV->RGB equations. Putting U and V, expressed through B and R, into the green
    // equation leaves luma * z = G - w * B - v * R, with w = ug / ub and v = vg / vr. These ratios
    // are held at 2^32, which is why the products need 64 bits.
    const int64_t w = RoundedDiv(one * one * ug, ub), v = RoundedDiv(one * one * vg, vr), z = one * one - w - v;
    // The common divisors of each output row, also at 2^32, so that the scale cancels below and
    // only `shift` remains.
    const int64_t cY = RoundedDiv(cy * z, one), cU = RoundedDiv(ub * z, one), cV = RoundedDiv(vr * z, one);
    k.ry = int(-RoundedDiv(shift * v, cY));
    k.gy = int(RoundedDiv(shift * one * one, cY));
    k.by = int(-RoundedDiv(shift * w, cY));
    k.ru = int(RoundedDiv(shift * v, cU));
    k.gu = int(-RoundedDiv(shift * one * one, cU));
    k.bu = int(RoundedDiv(shift * (z + w), cU));
    k.rv = int(RoundedDiv(shift * (v + z), cV));
    k.gv = int(-RoundedDiv(shift * one * one, cV));
    k.bv = int(RoundedDiv(shift * w, cV));
    return k;
}

// Function statics are built once, on first use, and that is thread-safe in C++. A matrix other
// than Bt601 gets the BT.709 factors.
const Coefficients& For(VideoYuvMatrix matrix)
{
    static const Coefficients bt601 = Make(VideoYuvMatrix::Bt601);
    static const Coefficients bt709 = Make(VideoYuvMatrix::Bt709);
    return matrix == VideoYuvMatrix::Bt601 ? bt601 : bt709;
}

// Luma is rounded twice, to 1/64 and then to a level, as swscale's 14-bit intermediate is.
constexpr int LumaOffset = (16 << 15) + (1 << 8);
inline int Luma(int sum)
{
    // For BT.601 white the factors add up to 28141, times 255 is 7175955; with the offset and the
    // first shift that is 15040 (1/64 levels), and the second rounding gives 235. Black gives
    // 1024, then 16.
    return std::clamp((((sum + LumaOffset) >> 9) + 32) >> 6, 0, 255);
}
// A pixel pair's chroma (sums of two pixels) at 1/64 of a level.
constexpr int ChromaOffset = (256 << 15) + (1 << 9);
inline int16_t ChromaPair(int sum)
{
    // Two pixels at 2^15 make one level 2^16, so a shift by 10 leaves 1/64. Grey gives 8192 = 128
    // * 64; with BT.601 the results span 1024 to 15360, which fits int16_t and is never negative.
    return int16_t((sum + ChromaOffset) >> 10);
}
inline uint8_t ChromaRows(int a, int b, int c, int d)
{
    // Weights 1, 3, 3, 1 add up to 8, and 8 * 64 = 512 explains the shift by 9, with 256 as the
    // rounding half. Four rows of 8192 give 65792 >> 9 = 128.
    return uint8_t(std::clamp((a + d + 3 * (b + c) + 256) >> 9, 0, 255));
}

// Pixels [from, width) of one row; `from` is even.
void RowPlain(const uint8_t* p, int bpp, int from, int width, const Coefficients& k, uint8_t* y, int16_t* u,
              int16_t* v)
{
    for (int x = from; x < width; ++x)
    {
        const uint8_t* q = p + std::ptrdiff_t(x) * bpp;
        y[x] = uint8_t(Luma(k.ry * q[0] + k.gy * q[1] + k.by * q[2]));
    }
    // An even start keeps the pairs aligned with u[x / 2] and v[x / 2].
    for (int x = from; x < width; x += 2)
    {
        const uint8_t* q0 = p + std::ptrdiff_t(x) * bpp;
        // With an odd width the last pixel has no partner and is counted twice, so the sum keeps
        // the scale of two pixels.
        const uint8_t* q1 = x + 1 < width ? q0 + bpp : q0;
        const int r = q0[0] + q1[0], g = q0[1] + q1[1], b = q0[2] + q1[2];
        u[x / 2] = ChromaPair(k.ru * r + k.gu * g + k.bu * b);
        v[x / 2] = ChromaPair(k.rv * r + k.gv * g + k.bv * b);
    }
}

void VerticalPlain(const int16_t* a, const int16_t* b, const int16_t* c, const int16_t* d, int from, int count,
                   uint8_t* out)
{
    for (int i = from; i < count; ++i)
        out[i] = ChromaRows(a[i], b[i], c[i], d[i]);
}

#ifdef QUILLIS_WIDE
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i WordPair(int low, int high)
{
    // The casts to uint16_t keep a negative low factor from spreading its sign bits over the high
    // word.
    return _mm256_set1_epi32(int(uint32_t(uint16_t(low)) | (uint32_t(uint16_t(high)) << 16)));
}

// The order of dwords after two rounds of lane-wise packing.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i Unlane()
{
    // Packing works inside each 128-bit lane, so four groups a to d come out as a b c d of the low
    // halves, then a b c d of the high halves. This index brings both halves of a group together
    // again. Chroma fits the same order, as its horizontal add also works by lane.
    return _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
}

struct WideSums
{
    __m256i y, u, v;
};

// Eight pixels at p (four per 128-bit lane): the three weighted sums of each, as 32-bit lanes.
template <int Bpp>
[[gnu::target("avx2"), gnu::always_inline]] inline WideSums SumsEight(const uint8_t* p, const Coefficients& k)
{
    __m256i px;
    __m256i rgMask, bMask;
    if constexpr (Bpp == 3)
    {
        // Four pixels take 12 bytes, so the second load starts at p + 12 and both lanes begin on a
        // pixel boundary; one mask pattern then serves both.
        px = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
        // An index of -1 writes a zero byte, which widens each colour byte to a 16-bit word.
        rgMask = _mm256_setr_epi8(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1, 0, -1, 1, -1, 3, -1, 4, -1, 6,
                                  -1, 7, -1, 9, -1, 10, -1);
        bMask = _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1, 2, -1, -1, -1, 5, -1, -1,
                                 -1, 8, -1, -1, -1, 11, -1, -1, -1);
    }
    else
    {
        px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        rgMask = _mm256_setr_epi8(0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1, 0, -1, 1, -1, 4, -1, 5, -1,
                                  8, -1, 9, -1, 12, -1, 13, -1);
        bMask = _mm256_setr_epi8(2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1, 2, -1, -1, -1, 6, -1, -1,
                                 -1, 10, -1, -1, -1, 14, -1, -1, -1);
    }
    const __m256i rg = _mm256_shuffle_epi8(px, rgMask); // r, g words of each pixel
    const __m256i b = _mm256_shuffle_epi8(px, bMask);   // b, 0
    WideSums s;
    // madd multiplies neighbouring words and adds the products, giving r * ry + g * gy in one
    // step; blue is paired with a zero word.
    s.y = _mm256_add_epi32(_mm256_madd_epi16(rg, WordPair(k.ry, k.gy)), _mm256_madd_epi16(b, WordPair(k.by, 0)));
    s.u = _mm256_add_epi32(_mm256_madd_epi16(rg, WordPair(k.ru, k.gu)), _mm256_madd_epi16(b, WordPair(k.bu, 0)));
    s.v = _mm256_add_epi32(_mm256_madd_epi16(rg, WordPair(k.rv, k.gv)), _mm256_madd_epi16(b, WordPair(k.bv, 0)));
    return s;
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i LumaEight(__m256i sum)
{
    // Same two roundings as Luma, but without the clamp: the saturating packs in RowWide limit the
    // result to 0..255.
    const __m256i t = _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(LumaOffset)), 9);
    return _mm256_srai_epi32(_mm256_add_epi32(t, _mm256_set1_epi32(32)), 6);
}

// The pair chroma of two groups of eight pixels: a's pairs 0, 1 | 2, 3 and b's 0, 1 | 2, 3 by lane.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i ChromaPairs(__m256i a, __m256i b)
{
    // Adding the weighted sums of two neighbours equals weighting their sum, so this matches
    // ChromaPair exactly.
    return _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(a, b), _mm256_set1_epi32(ChromaOffset)), 10);
}

// Thirty-two pixels at a time from the row start; returns the first pixel left (even).
template <int Bpp>
[[gnu::target("avx2")]] int RowWide(const uint8_t* p, int width, const Coefficients& k, uint8_t* y, int16_t* u,
                                    int16_t* v)
{
    // Three-byte pixels are read 16 bytes at a time, up to 4 bytes past the last one taken.
    const int reach = Bpp == 3 ? 34 : 32;
    int x = 0;
    // For three-byte pixels the last load ends at byte 100 of the block: 33 pixels hold only 99
    // bytes, 34 hold 102. Without this margin the end of the last row could be read past the
    // buffer.
    for (; x + reach <= width; x += 32)
    {
        const uint8_t* q = p + std::ptrdiff_t(x) * Bpp;
        const WideSums a = SumsEight<Bpp>(q, k);
        const WideSums b = SumsEight<Bpp>(q + 8 * Bpp, k);
        const WideSums c = SumsEight<Bpp>(q + 16 * Bpp, k);
        const WideSums d = SumsEight<Bpp>(q + 24 * Bpp, k);
        const __m256i luma = _mm256_packus_epi16(_mm256_packs_epi32(LumaEight(a.y), LumaEight(b.y)),
                                                 _mm256_packs_epi32(LumaEight(c.y), LumaEight(d.y)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + x), _mm256_permutevar8x32_epi32(luma, Unlane()));
        const __m256i us = _mm256_packs_epi32(ChromaPairs(a.u, b.u), ChromaPairs(c.u, d.u));
        const __m256i vs = _mm256_packs_epi32(ChromaPairs(a.v, b.v), ChromaPairs(c.v, d.v));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(u + x / 2), _mm256_permutevar8x32_epi32(us, Unlane()));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + x / 2), _mm256_permutevar8x32_epi32(vs, Unlane()));
    }
    return x;
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i WidenEight(const int16_t* p)
{
    // Zero extension is right only because the pair chroma is never negative.
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i RowsEight(const int16_t* a, const int16_t* b,
                                                                     const int16_t* c, const int16_t* d)
{
    const __m256i inner = _mm256_add_epi32(WidenEight(b), WidenEight(c));
    __m256i s = _mm256_add_epi32(WidenEight(a), WidenEight(d));
    // inner + 2 * inner makes the weight 3 without a multiplication.
    s = _mm256_add_epi32(s, _mm256_add_epi32(inner, _mm256_slli_epi32(inner, 1)));
    return _mm256_srai_epi32(_mm256_add_epi32(s, _mm256_set1_epi32(256)), 9);
}

[[gnu::target("avx2")]] int VerticalWide(const int16_t* a, const int16_t* b, const int16_t* c, const int16_t* d,
                                         int count, uint8_t* out)
{
    int i = 0;
    // Counts chroma samples, not pixels; the rest, up to 31, is left to VerticalPlain.
    for (; i + 32 <= count; i += 32)
    {
        const __m256i r0 = RowsEight(a + i, b + i, c + i, d + i);
        const __m256i r1 = RowsEight(a + i + 8, b + i + 8, c + i + 8, d + i + 8);
        const __m256i r2 = RowsEight(a + i + 16, b + i + 16, c + i + 16, d + i + 16);
        const __m256i r3 = RowsEight(a + i + 24, b + i + 24, c + i + 24, d + i + 24);
        const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(r0, r1), _mm256_packus_epi32(r2, r3));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permutevar8x32_epi32(bytes, Unlane()));
    }
    return i;
}
#endif
} // namespace VideoYuvConvertDetail

bool VideoYuvConvert::RgbToYuv420(const uint8_t* pixels, int bytesPerPixel, std::ptrdiff_t stride, int width,
                                  int height, VideoYuvMatrix matrix, uint8_t* const planes[3], const int linesizes[3],
                                  bool wide)
{
    using namespace VideoYuvConvertDetail;
    // Refused before anything is written. Line sizes and buffer lengths are not checked: the
    // caller must provide planes that hold the full size, with chroma rounded up.
    if (!pixels || (bytesPerPixel != 3 && bytesPerPixel != 4) || width < 1 || height < 1 || !planes || !linesizes ||
        !planes[0] || !planes[1] || !planes[2])
        return false;
    const Coefficients& k = For(matrix);
#ifdef QUILLIS_WIDE
    // `wide` is only a request. The AVX2 routines must not run on a processor without those
    // instructions, so it is dropped there and the plain path does all the work.
    wide = wide && ZSystemInfo::HasAvx2();
#else
    wide = false;
#endif
    // Odd sizes round up: a 5 x 5 picture has 3 x 3 chroma samples.
    const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
    // The pair chroma of the last four rows, U then V, row r at r % 4.
    std::vector<int16_t> ring(size_t(chromaWidth) * 8);
    const auto uRow = [&](int row) { return ring.data() + size_t(row & 3) * size_t(chromaWidth); };
    const auto vRow = [&](int row) { return ring.data() + size_t(4 + (row & 3)) * size_t(chromaWidth); };
    int converted = 0;
    for (int j = 0; j < chromaHeight; ++j)
    {
        // `converted` carries on over the chroma rows, so each source row is converted once: 0 to
        // 2 for j = 0, then 3 and 4 for j = 1. Converting row 2j + 2 overwrites the ring slot of
        // row 2j - 2, which is no longer needed.
        for (const int last = std::min(2 * j + 2, height - 1); converted <= last; ++converted)
        {
            const uint8_t* p = pixels + std::ptrdiff_t(converted) * stride;
            uint8_t* y = planes[0] + std::ptrdiff_t(converted) * linesizes[0];
            int from = 0;
#ifdef QUILLIS_WIDE
            if (wide)
                from = bytesPerPixel == 3 ? RowWide<3>(p, width, k, y, uRow(converted), vRow(converted))
                                          : RowWide<4>(p, width, k, y, uRow(converted), vRow(converted));
#endif
            RowPlain(p, bytesPerPixel, from, width, k, y, uRow(converted), vRow(converted));
        }
        // The four rows around the chroma sample, which lies midway between rows 2j and 2j + 1.
        // Rows outside the picture repeat the edge: j = 0 takes 0, 0, 1, 2, and with height 5, j =
        // 2 takes 3, 4, 4, 4.
        const int rows[4] = {std::max(2 * j - 1, 0), 2 * j, std::min(2 * j + 1, height - 1),
                             std::min(2 * j + 2, height - 1)};
        for (int plane = 1; plane <= 2; ++plane)
        {
            const auto row = [&](int r) { return plane == 1 ? uRow(r) : vRow(r); };
            uint8_t* out = planes[plane] + std::ptrdiff_t(j) * linesizes[plane];
            int from = 0;
#ifdef QUILLIS_WIDE
            if (wide)
                from = VerticalWide(row(rows[0]), row(rows[1]), row(rows[2]), row(rows[3]), chromaWidth, out);
#endif
            VerticalPlain(row(rows[0]), row(rows[1]), row(rows[2]), row(rows[3]), from, chromaWidth, out);
        }
    }
    return true;
}
