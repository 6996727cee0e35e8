#pragma once
// Sample types of the three depths, the facts about each, the one dispatch from a
// bits-per-component value to a sample type, the value rules between depths and the
// small vector helpers of the pixel loops. Internal to the image core.

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "DAzido/ZException.h"

namespace ZImagePixel
{
// bits: bits per component; full: the full-scale sample; fullScale: the same as a float;
// rounding: added before an integer store truncates (nearest), 0 for float samples.
template <typename T> struct Depth;
template <> struct Depth<uint8_t>
{
    static constexpr int rank = 0;
    static constexpr int bits = 8;
    static constexpr uint8_t full = 255;
    static constexpr float fullScale = 255.0f;
    static constexpr float rounding = 0.5f;
};
template <> struct Depth<uint16_t>
{
    static constexpr int rank = 1;
    static constexpr int bits = 16;
    static constexpr uint16_t full = 65535;
    static constexpr float fullScale = 65535.0f;
    static constexpr float rounding = 0.5f;
};
template <> struct Depth<float>
{
    static constexpr int rank = 2;
    static constexpr int bits = 32;
    static constexpr float full = 1.0f;
    static constexpr float fullScale = 1.0f;
    static constexpr float rounding = 0.0f;
};

// A bits-per-component value with a sample type: 8, 16 or 32.
constexpr bool IsKnownDepth(int bits)
{
    return bits == 8 || bits == 16 || bits == 32;
}

// Calls f with a value of the sample type of the depth and returns what f returns.
// Any other depth is refused with "Invalid Bitmap"; operations documented to leave
// such an image alone test IsKnownDepth first.
template <typename F>
decltype(auto) ByDepth(int bits, F&& f)
{
    switch (bits) {
    case 8:
        return f(uint8_t{});
    case 16:
        return f(uint16_t{});
    case 32:
        return f(float{});
    default:
        break;
    }
    ZTHROW_TR("ZException", "Invalid Bitmap");
}

// Column (or any index) c brought into 0..n-1 by wrapping around, for any c and n >= 1
// (modulo, so that a 1-pixel-wide row works too).
inline int WrapIndex(int c, int n)
{
    c %= n;
    return c < 0 ? c + n : c;
}

// Four floats in one register: a pixel's four components or four samples of a row.
typedef float F4 __attribute__((vector_size(16)));

inline F4 Load4(const float* p)
{
    F4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void Store4(float* p, F4 v)
{
    std::memcpy(p, &v, sizeof v);
}

// The four samples at p as floats (exactly: every 8-bit and 16-bit value is a float).
template <typename T>
inline F4 Widen4(const T* p)
{
    if constexpr (std::is_same_v<T, float>) {
        return Load4(p);
    } else {
#if defined(__SSE2__)
        // The compiler's generic conversion goes lane by lane here; zero-extend and convert.
        __m128i x;
        if constexpr (sizeof(T) == 1) {
            int32_t bytes;
            std::memcpy(&bytes, p, sizeof bytes);
            x = _mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), _mm_setzero_si128());
        } else {
            x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        }
        return F4(_mm_cvtepi32_ps(_mm_unpacklo_epi16(x, _mm_setzero_si128())));
#else
        return F4{float(p[0]), float(p[1]), float(p[2]), float(p[3])};
#endif
    }
}

// Nearest integer, halves to even, for 0 <= x < 2^22: adding 2^23 leaves a float
// whose unit in the last place is 1, so the addition itself rounds (default mode).
inline int32_t RoundEvenSmall(float x)
{
    return std::bit_cast<int32_t>(x + 8388608.0f) - 0x4B000000;
}

// v limited to 0..top; a NaN becomes 0. Two plain selects, so that loops vectorise
// (maxss/minss keep exactly these semantics).
inline float Clamp(float v, float top)
{
    float t = v > 0.0f ? v : 0.0f;
    t = t < top ? t : top;
    return t;
}

// One sample from depth S to depth D.
template <typename S, typename D>
inline D Convert(S v)
{
    if constexpr (std::is_same_v<S, D>) {
        return v;
    } else if constexpr (std::is_same_v<S, uint8_t> && std::is_same_v<D, uint16_t>) {
        return uint16_t(v * 257u);
    } else if constexpr (std::is_same_v<S, uint8_t> && std::is_same_v<D, float>) {
        return float(v) * (1.0f / 255.0f);
    } else if constexpr (std::is_same_v<S, uint16_t> && std::is_same_v<D, uint8_t>) {
        const uint32_t u = v;
        return uint8_t((u - (u >> 8) + 128u) >> 8);
    } else if constexpr (std::is_same_v<S, uint16_t> && std::is_same_v<D, float>) {
        return float(v) * (1.0f / 65535.0f);
    } else if constexpr (std::is_same_v<S, float> && std::is_same_v<D, uint8_t>) {
        return uint8_t(RoundEvenSmall(Clamp(v, 1.0f) * 255.0f));
    } else {
        static_assert(std::is_same_v<S, float> && std::is_same_v<D, uint16_t>);
        return uint16_t(RoundEvenSmall(Clamp(v * 65535.0f, 65535.0f)));
    }
}

// Luminance at one depth.
template <typename T>
inline T Luminance(T r, T g, T b)
{
    if constexpr (std::is_same_v<T, uint8_t>) {
        return uint8_t((9798u * r + 19235u * g + 3736u * b + 16384u) >> 15);
    } else if constexpr (std::is_same_v<T, uint16_t>) {
        const float l = 0.299f * float(r) + 0.587f * float(g) + 0.114f * float(b);
        return uint16_t(l < 65535.0f ? l : 65535.0f);
    } else {
        return 0.299f * r + 0.587f * g + 0.114f * b;
    }
}

// Luminance of an S pixel as a D value, computed at the deeper of the two depths.
template <typename S, typename D>
inline D LuminanceTo(S r, S g, S b)
{
    if constexpr (Depth<D>::rank > Depth<S>::rank)
        return Luminance<D>(Convert<S, D>(r), Convert<S, D>(g), Convert<S, D>(b));
    else
        return Convert<S, D>(Luminance<S>(r, g, b));
}
// out[i] = v[i] x scale limited to 0..top and rounded to the nearest, halves to even
// (NaN gives 0), for D = uint8_t (top 255) or uint16_t (top 65535). The same values
// as Convert<float, D> with scale = top, or as the resize's store with scale 1.
// Written with SSE2 because the compiler does not vectorise the clamps: without
// -fno-trapping-math it keeps their comparisons as branches.
template <typename D>
inline void FloatsToInt(const float* __restrict v, D* __restrict out, int n, float scale)
{
    constexpr float top = float(Depth<D>::full);
    int i = 0;
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps();
    const __m128 high = _mm_set1_ps(top);
    const __m128 k = _mm_set1_ps(scale);
    for (; i + 8 <= n; i += 8) {
        // maxps returns its second operand for a NaN: NaN becomes 0.
        __m128 a = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(v + i), k), zero), high);
        __m128 b = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(v + i + 4), k), zero), high);
        __m128i ia = _mm_cvtps_epi32(a); // rounding of MXCSR: nearest, halves to even
        __m128i ib = _mm_cvtps_epi32(b);
        if constexpr (std::is_same_v<D, uint8_t>) {
            const __m128i w = _mm_packs_epi32(ia, ib);
            const __m128i bytes = _mm_packus_epi16(w, w);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), bytes);
        } else {
            // No unsigned 32-to-16 pack in SSE2: shift into the signed range and back.
            const __m128i bias = _mm_set1_epi32(32768);
            const __m128i w = _mm_packs_epi32(_mm_sub_epi32(ia, bias), _mm_sub_epi32(ib, bias));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_xor_si128(w, _mm_set1_epi16(short(0x8000))));
        }
    }
#endif
    for (; i < n; ++i)
        out[i] = D(RoundEvenSmall(Clamp(v[i] * scale, top)));
}
} // namespace ZImagePixel
