// Bilinear resize between cached images, row by row over the worker threads.

#include "ZImageCached.h"

#include <cmath>
#include <vector>
#include <type_traits>

#include "DAzido/ToolkitModule.h"
#include "DAzido/ZException.h"

namespace
{
template <typename T>
inline T StoreResized(float v)
{
    if constexpr (std::is_same_v<T, float>) {
        return v;
    } else {
        // Alpha normalisation can lift colour above full scale: hold it at the top.
        constexpr float top = float(std::numeric_limits<T>::max());
        if (!(v > 0.0f))
            return T(0);
        if (v >= top)
            return std::numeric_limits<T>::max();
        return T(v);
    }
}

// Column index inside [0, w - 1]: wrapped around or clamped.
inline int FoldColumn(int x, int w, bool wrap)
{
    if (x >= 0 && x < w)
        return x;
    if (!wrap)
        return x < 0 ? 0 : w - 1;
    x %= w;
    return x < 0 ? x + w : x;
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
        T* out = d + size_t(x) * N;
        for (int c = 0; c < N; ++c)
            out[c] = StoreResized<T>(px[c] + rounding);
    }
}
}

void ZImageCached::ResizeBili(ZImageCached* dest, bool wrap, float offsetX, float offsetY)
{
    switch (m_bitsPerComponent) {
    case 8:
        ResizeBiliTyped<uint8_t>(dest, 255.0f, 0.5f, wrap, offsetX, offsetY);
        break;
    case 16:
        ResizeBiliTyped<uint16_t>(dest, 65535.0f, 0.5f, wrap, offsetX, offsetY);
        break;
    case 32:
        ResizeBiliTyped<float>(dest, 1.0f, 0.0f, wrap, offsetX, offsetY);
        break;
    default:
        break;
    }
}

template <typename T>
void ZImageCached::ResizeBiliTyped(ZImageCached* dest, float fullScale, float rounding, bool wrap, float offsetX,
                                   float offsetY)
{
    if (!dest)
        throw ZException(QCoreApplication::translate("ZException", "Invalid Parameter"), QStringLiteral(ZLOCATION));
    const int dw = dest->m_width;
    const int dh = dest->m_height;
    if (dh < 1)
        return;
    // Rows are written with this image's layout: anything else would overrun them.
    if (!IsValid() || !dest->IsValid() || dest == this || dest->m_pixelType != m_pixelType
        || dest->m_bitsPerComponent != m_bitsPerComponent)
        throw ZException(QCoreApplication::translate("ZException", "Invalid Parameter"), QStringLiteral(ZLOCATION));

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

    ZOmpFailure fail("ZImageCached::ResizeBili");
#pragma omp parallel for num_threads(ToolkitModule::threadCount) schedule(static)
    for (int y = 0; y < dh; ++y) {
        fail.Run([&] {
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
                ResizeRow<T, 4>(r0, r1, d, columns, fy, fullScale, rounding);
            else if (n == 3)
                ResizeRow<T, 3>(r0, r1, d, columns, fy, fullScale, rounding);
            else
                ResizeRow<T, 1>(r0, r1, d, columns, fy, fullScale, rounding);
        });
    }
    fail.ThrowIfFailed();
}

template void ZImageCached::ResizeBiliTyped<uint8_t>(ZImageCached*, float, float, bool, float, float);
template void ZImageCached::ResizeBiliTyped<uint16_t>(ZImageCached*, float, float, bool, float, float);
template void ZImageCached::ResizeBiliTyped<float>(ZImageCached*, float, float, bool, float, float);
