// Bilinear resize between cached images, row by row over the worker threads.

#include "ZImage/cache/ZImageCached.h"
#include "ZImage/cache/ZImageCachedStore.h"

#include <cmath>
#include <cstring>
#include <vector>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "DAzido/ToolkitModule.h"
#include "DAzido/ZException.h"
#include "DAzido/ZOmp.h"
#include "ZImage/ZImagePixel.h"

namespace ZImageCachedResizeDetail
{
// Column index inside [0, w - 1]: wrapped around or clamped.
inline int FoldColumn(int x, int w, bool wrap)
{
    if (x >= 0 && x < w)
        return x;
    if (!wrap)
        return x < 0 ? 0 : w - 1;
    return ZImagePixel::WrapIndex(x, w);
}

struct Columns
{
    const int* x0;
    const int* x1;
    const float* fx;
    int count;
};

template <typename T, int N>
void ResizeRow(const T* r0, const T* r1, T* d, const Columns& cols, float fy, float fullScale, float rounding)
{
    const float gy = 1.0f - fy;
    for (int x = 0; x < cols.count; ++x) {
        const float fx = cols.fx[x];
        const float gx = 1.0f - fx;
        const T* a0 = r0 + size_t(cols.x0[x]) * N;
        const T* b0 = r0 + size_t(cols.x1[x]) * N;
        const T* a1 = r1 + size_t(cols.x0[x]) * N;
        const T* b1 = r1 + size_t(cols.x1[x]) * N;
        float px[N];
        for (int c = 0; c < N; ++c)
            px[c] = (float(a0[c]) * gx + float(b0[c]) * fx) * gy + (float(a1[c]) * gx + float(b1[c]) * fx) * fy;
        if constexpr (N == 4) {
            if (px[3] != 0.0f) {
                const float k = px[3] / fullScale;
                px[0] /= k;
                px[1] /= k;
                px[2] /= k;
                px[3] = fullScale;
            }
        }
        // Alpha normalisation can lift colour above full scale: it is held at the top.
        T* out = d + size_t(x) * N;
        for (int c = 0; c < N; ++c)
            out[c] = CacheStore::Component<T>(px[c] + rounding);
    }
}

#if defined(__SSE2__)
// SSE forms for RGBA pixels (one pixel per register) and grey rows (four pixels per
// register): the same single precision operations in the same order as the scalar
// form, so the results are bit for bit those of the scalar form.

// As CacheStore::Component: not above 0 (NaN included) gives 0, full scale and above the top.
inline void StorePixel4(uint8_t* o, __m128 v)
{
    v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(ZImagePixel::Depth<uint8_t>::fullScale));
    __m128i i = _mm_cvttps_epi32(v);
    i = _mm_packs_epi32(i, i);
    i = _mm_packus_epi16(i, i);
    const int32_t r = _mm_cvtsi128_si32(i);
    std::memcpy(o, &r, 4);
}

inline void StorePixel4(uint16_t* o, __m128 v)
{
    v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(ZImagePixel::Depth<uint16_t>::fullScale));
    // 0..65535 shifted into the signed range so that the saturating pack keeps it.
    __m128i i = _mm_sub_epi32(_mm_cvttps_epi32(v), _mm_set1_epi32(32768));
    i = _mm_xor_si128(_mm_packs_epi32(i, i), _mm_set1_epi16(int16_t(0x8000)));
    const int64_t r = _mm_cvtsi128_si64(i);
    std::memcpy(o, &r, 8);
}

inline void StorePixel4(float* o, __m128 v)
{
    _mm_storeu_ps(o, v);
}

// Four samples of a one-component row, one per lane.
inline __m128 Gather4(const uint8_t* r, const int* i)
{
    return _mm_cvtepi32_ps(_mm_setr_epi32(r[i[0]], r[i[1]], r[i[2]], r[i[3]]));
}

inline __m128 Gather4(const uint16_t* r, const int* i)
{
    return _mm_cvtepi32_ps(_mm_setr_epi32(r[i[0]], r[i[1]], r[i[2]], r[i[3]]));
}

inline __m128 Gather4(const float* r, const int* i)
{
    return _mm_setr_ps(r[i[0]], r[i[1]], r[i[2]], r[i[3]]);
}

// One-component rows, four destination pixels at a time, then the scalar form for the rest.
template <typename T>
void ResizeRow1(const T* r0, const T* r1, T* d, const Columns& cols, float fy, float fullScale, float rounding)
{
    const __m128 fy4 = _mm_set1_ps(fy);
    const __m128 gy4 = _mm_set1_ps(1.0f - fy);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 round4 = _mm_set1_ps(rounding);
    int x = 0;
    for (; x + 4 <= cols.count; x += 4) {
        const __m128 fx4 = _mm_loadu_ps(cols.fx + x);
        const __m128 gx4 = _mm_sub_ps(one, fx4);
        const int* i0 = cols.x0 + x;
        const int* i1 = cols.x1 + x;
        const __m128 top = _mm_add_ps(_mm_mul_ps(Gather4(r0, i0), gx4), _mm_mul_ps(Gather4(r0, i1), fx4));
        const __m128 bottom = _mm_add_ps(_mm_mul_ps(Gather4(r1, i0), gx4), _mm_mul_ps(Gather4(r1, i1), fx4));
        const __m128 px = _mm_add_ps(_mm_add_ps(_mm_mul_ps(top, gy4), _mm_mul_ps(bottom, fy4)), round4);
        StorePixel4(d + x, px);
    }
    if (x < cols.count) {
        const Columns rest{cols.x0 + x, cols.x1 + x, cols.fx + x, cols.count - x};
        ResizeRow<T, 1>(r0, r1, d + x, rest, fy, fullScale, rounding);
    }
}

template <typename T>
void ResizeRow4(const T* r0, const T* r1, T* d, const Columns& cols, float fy, float fullScale, float rounding)
{
    const __m128 fy4 = _mm_set1_ps(fy);
    const __m128 gy4 = _mm_set1_ps(1.0f - fy);
    const __m128 full4 = _mm_set1_ps(fullScale);
    const __m128 round4 = _mm_set1_ps(rounding);
    for (int x = 0; x < cols.count; ++x) {
        const float fx = cols.fx[x];
        const __m128 fx4 = _mm_set1_ps(fx);
        const __m128 gx4 = _mm_set1_ps(1.0f - fx);
        const size_t i0 = size_t(cols.x0[x]) * 4;
        const size_t i1 = size_t(cols.x1[x]) * 4;
        const __m128 top = _mm_add_ps(_mm_mul_ps(ZImagePixel::Widen4(r0 + i0), gx4), _mm_mul_ps(ZImagePixel::Widen4(r0 + i1), fx4));
        const __m128 bottom = _mm_add_ps(_mm_mul_ps(ZImagePixel::Widen4(r1 + i0), gx4), _mm_mul_ps(ZImagePixel::Widen4(r1 + i1), fx4));
        __m128 px = _mm_add_ps(_mm_mul_ps(top, gy4), _mm_mul_ps(bottom, fy4));
        const float alpha = _mm_cvtss_f32(_mm_shuffle_ps(px, px, _MM_SHUFFLE(3, 3, 3, 3)));
        if (alpha != 0.0f) {
            px = _mm_div_ps(px, _mm_set1_ps(alpha / fullScale));
            // Lanes 0-2 keep their quotient, lane 3 becomes full scale.
            px = _mm_movelh_ps(px, _mm_unpackhi_ps(px, full4));
        }
        StorePixel4(d + size_t(x) * 4, _mm_add_ps(px, round4));
    }
}
#endif
} // namespace ZImageCachedResizeDetail

void ZImageCached::ResizeBili(ZImageCached* dest, bool wrap, float offsetX, float offsetY)
{
    // An image of another depth is left alone, as by the filters.
    if (!ZImagePixel::IsKnownDepth(m_bitsPerComponent))
        return;
    ZImagePixel::ByDepth(m_bitsPerComponent,
                         [&](auto tag) { ResizeBiliTyped<decltype(tag)>(dest, wrap, offsetX, offsetY); });
}

template <typename T>
void ZImageCached::ResizeBiliTyped(ZImageCached* dest, bool wrap, float offsetX, float offsetY)
{
    using namespace ZImageCachedResizeDetail;
    constexpr float fullScale = ZImagePixel::Depth<T>::fullScale;
    constexpr float rounding = ZImagePixel::Depth<T>::rounding;
    if (!dest)
        ZTHROW_TR("ZException", "Invalid Parameter");
    const int dw = dest->m_width;
    const int dh = dest->m_height;
    if (dh < 1)
        return;
    // Rows are written with this image's layout: anything else would overrun them.
    if (!IsValid() || !dest->IsValid() || dest == this || dest->m_pixelType != m_pixelType
        || dest->m_bitsPerComponent != m_bitsPerComponent)
        ZTHROW_TR("ZException", "Invalid Parameter");

    const int W = m_width;
    const int H = m_height;
    const int n = m_pixelType == GFL_RGBA ? 4 : m_pixelType == GFL_RGB ? 3 : 1;
    const float scaleX = float(W) / float(dw);
    const float scaleY = float(H) / float(dh);

    // Column samples are the same for every row: worked out once.
    std::vector<int> col0(static_cast<size_t>(dw)), col1(static_cast<size_t>(dw));
    std::vector<float> colF(static_cast<size_t>(dw));
    for (int x = 0; x < dw; ++x) {
        float u = (float(x) - offsetX) * scaleX;
        if (u < 0.0f)
            u = wrap ? u + float(W) : 0.0f;
        if (!(u < 1e9f)) // far out (or not a number): still a defined column
            u = u > 0.0f ? 1e9f : 0.0f;
        if (u < -1e9f)
            u = -1e9f;
        int x0 = int(u);
        const float fx = u - float(x0);
        if (x0 >= W)
            x0 = wrap ? x0 - W : W - 1;
        int x1 = x0 + 1;
        if (x1 >= W)
            x1 = wrap ? x0 - W + 1 : W - 1;
        // Offsets beyond one pixel: keep the samples inside the row.
        col0[size_t(x)] = FoldColumn(x0, W, wrap);
        col1[size_t(x)] = FoldColumn(x1, W, wrap);
        colF[size_t(x)] = fx;
    }
    const Columns columns{col0.data(), col1.data(), colF.data(), dw};

    ZParallelRows("ZImageCached::ResizeBili", dh, [&](int y) {
        ZCachedLine drow(*dest, y, true);
        float v = (float(y) - offsetY) * scaleY;
        if (!(v > 0.0f))
            v = 0.0f;
        if (v > 1e9f)
            v = 1e9f;
        const int s = int(v);
        const int y0 = std::min(s, H - 1);
        const int y1 = std::min(y0 + 1, H - 1);
        const float fy = v - float(s);
        ZCachedLine row0(*this, y0, false);
        ZCachedLine row1(*this, y1, false);
        const T* r0 = row0.As<const T>();
        const T* r1 = row1.As<const T>();
        T* d = drow.As<T>();
        if (n == 4)
#if defined(__SSE2__)
            ResizeRow4<T>(r0, r1, d, columns, fy, fullScale, rounding);
#else
            ResizeRow<T, 4>(r0, r1, d, columns, fy, fullScale, rounding);
#endif
        else if (n == 3)
            ResizeRow<T, 3>(r0, r1, d, columns, fy, fullScale, rounding);
        else
#if defined(__SSE2__)
            ResizeRow1<T>(r0, r1, d, columns, fy, fullScale, rounding);
#else
            ResizeRow<T, 1>(r0, r1, d, columns, fy, fullScale, rounding);
#endif
    });
}

template void ZImageCached::ResizeBiliTyped<uint8_t>(ZImageCached*, bool, float, float);
template void ZImageCached::ResizeBiliTyped<uint16_t>(ZImageCached*, bool, float, float);
template void ZImageCached::ResizeBiliTyped<float>(ZImageCached*, bool, float, float);
