// Reduced previews of a cached image (box means over f x f cells on a shifted grid,
// alpha-weighted for RGBA) and the resize of a whole cached image into memory.

#include "ZImage/cache/ZImageCached.h"
#include "ZImage/cache/ZImageCachedStore.h"

#include <algorithm>
#include <climits>
#include <type_traits>

#include "DAzido/ToolkitModule.h"
#include "DAzido/ZException.h"
#include "DAzido/ZOmp.h"
#include "ZImage/ZImagePixel.h"

namespace
{
// Index inside [0, n - 1]: samples beyond the edge repeat the edge.
inline int64_t Clamp64(int64_t v, int n)
{
    // Needs n of at least 1, since n = 0 would give index -1. The 64-bit argument lets callers
    // pass f * X - ox unchecked, even where that leaves the int range.
    return v < 0 ? 0 : (v >= n ? n - 1 : v);
}

// Reduced extent: (size + offset + f - 1) / f, truncating.
inline int64_t Reduced(int size, int offset, int f)
{
    // Summed in 64 bits so that large extents and offsets cannot overflow. Size 10, offset 1, f 4
    // gives 14 / 4 = 3 cells. Needs f of at least 1.
    return (int64_t(size) + offset + f - 1) / f;
}
}

// T and N must match this image's depth and pixel type, because rows are read and written through
// them without a check; ReduceInto picks the matching pair. Each destination row sums its f source
// rows into a float accumulator, then turns the sums into means.
template <typename T, int N>
void ZImageCached::PreviewPass(ZImage& dest, int f, int ox, int oy, float fullScale, const char* method)
{
    if (!IsValid())
        ZTHROW_TR("ZException", "Invalid Bitmap");
    if (f < 1 || &dest == &m_lockedImage)
        ZTHROW_TR("ZException", "Invalid Parameter");
    const int64_t dw64 = Reduced(m_width, ox, f);
    const int64_t dh64 = Reduced(m_height, oy, f);
    // The tighter limit on the width keeps N * dw inside int for up to four components.
    if (dw64 < 1 || dh64 < 1 || dw64 > INT_MAX / 4 || dh64 > INT_MAX)
        ZTHROW_TR("ZException", "Invalid Parameter");
    const int dw = int(dw64);
    const int dh = int(dh64);
    const int W = m_width;
    const int H = m_height;

    dest.Create(dw, dh, m_pixelType, m_bitsPerComponent, true, nullptr, 0);
    const int threads = std::max(1, ToolkitModule::threadCount);
    ZOmpBuffers<float> acc(N * dw, threads);
    const float boxArea = float(int64_t(f) * f);
    const int64_t xBase = -int64_t(ox);

    // One accumulator row per thread of the loop (the same team size).
    ZParallelRows(method, dh, threads, [&](int Y) {
        // Rows running at the same time must not share sums, so each thread takes its own
        // accumulator row and clears it for every destination row.
        float* a = acc[OmpThreadNumber()];
        std::fill(a, a + size_t(N) * dw, 0.0f);
        for (int j = 0; j < f; ++j) {
            // Cells start oy rows above the image and may end below it; the edge row is then read
            // again, so a cell always covers f rows.
            const int cy = int(Clamp64(int64_t(f) * Y + j - oy, H));
            ZCachedLine row(*this, cy, false);
            const T* s = row.As<const T>();
            for (int X = 0; X < dw; ++X) {
                float* acc4 = a + size_t(X) * N;
                const int64_t x0 = int64_t(f) * X + xBase;
                for (int k = 0; k < f; ++k) {
                    // With f = 4, ox = 1 and W = 10, cell 0 covers columns -1 to 2 and reads 0, 0,
                    // 1, 2, while cell 2 covers 7 to 10 and reads 7, 8, 9, 9.
                    const int cx = int(Clamp64(x0 + k, W));
                    const T* v = s + size_t(cx) * N;
                    if constexpr (N == 4) {
                        const float w = float(v[3]) / fullScale;
                        // Colour counts in proportion to alpha, so fully transparent pixels do not
                        // tint the mean.
                        if (w > 0.0f) {
                            acc4[0] = float(v[0]) * w + acc4[0];
                            acc4[1] = float(v[1]) * w + acc4[1];
                            acc4[2] = float(v[2]) * w + acc4[2];
                            acc4[3] = acc4[3] + w;
                        }
                    } else {
                        for (int c = 0; c < N; ++c)
                            acc4[c] = acc4[c] + float(v[c]);
                    }
                }
            }
        }
        T* out = reinterpret_cast<T*>(dest.Line(Y));
        for (int X = 0; X < dw; ++X) {
            const float* acc4 = a + size_t(X) * N;
            T* o = out + size_t(X) * N;
            if constexpr (N == 4) {
                const float q = acc4[3];
                // A cell without any weight would divide by zero; its pixel stays as Create left
                // it.
                if (q > 0.0f) {
                    o[0] = CacheStore::Component<T>(acc4[0] / q);
                    o[1] = CacheStore::Component<T>(acc4[1] / q);
                    o[2] = CacheStore::Component<T>(acc4[2] / q);
                    // Alpha is averaged over the whole box, colour only over the summed weight.
                    // With f = 2 and 8-bit alphas 255, 255, 0, 0, q is 2 and alpha is 2 * 255 / 4
                    // = 127.5 before conversion.
                    o[3] = CacheStore::Component<T>((q * fullScale) / boxArea);
                }
            } else {
                // Repeated edge samples are counted too, so the divisor is f * f even for cells
                // that overhang the image.
                for (int c = 0; c < N; ++c)
                    o[c] = CacheStore::Component<T>(acc4[c] / boxArea);
            }
        }
    });
}

template <typename T>
void ZImageCached::CreatePreviewGREY(ZImage& dest, int f, int ox, int oy)
{
    // The scale of 1 has no effect here: only the four-component branch reads it.
    PreviewPass<T, 1>(dest, f, ox, oy, 1.0f, "ZImageCached::CreatePreviewGREY");
}

template <typename T>
void ZImageCached::CreatePreviewRGB(ZImage& dest, int f, int ox, int oy)
{
    PreviewPass<T, 3>(dest, f, ox, oy, 1.0f, "ZImageCached::CreatePreviewRGB");
}

template <typename T>
void ZImageCached::CreatePreviewRGBA(ZImage& dest, int f, int ox, int oy, int fullScale)
{
    PreviewPass<T, 4>(dest, f, ox, oy, float(fullScale), "ZImageCached::CreatePreviewRGBA");
}

// The template bodies live in this source file, so other sources can link only against the depths
// instantiated here.
template void ZImageCached::CreatePreviewGREY<uint8_t>(ZImage&, int, int, int);
template void ZImageCached::CreatePreviewGREY<uint16_t>(ZImage&, int, int, int);
template void ZImageCached::CreatePreviewGREY<float>(ZImage&, int, int, int);
template void ZImageCached::CreatePreviewRGB<uint8_t>(ZImage&, int, int, int);
template void ZImageCached::CreatePreviewRGB<uint16_t>(ZImage&, int, int, int);
template void ZImageCached::CreatePreviewRGB<float>(ZImage&, int, int, int);
template void ZImageCached::CreatePreviewRGBA<uint8_t>(ZImage&, int, int, int, int);
template void ZImageCached::CreatePreviewRGBA<uint16_t>(ZImage&, int, int, int, int);
template void ZImageCached::CreatePreviewRGBA<float>(ZImage&, int, int, int, int);

namespace
{
// Runs the typed reduction that fits the source; false when none does.
bool ReduceInto(ZImageCached& source, ZImage& dest, int f, int ox, int oy)
{
    const int type = source.PixelType();
    // Rejected before dest is touched, so a false result leaves it as it was.
    if (!ZImagePixel::IsKnownDepth(source.BitsPerComponent())
        || (type != GFL_RGBA && type != GFL_RGB && type != GFL_GREY))
        return false;
    ZImagePixel::ByDepth(source.BitsPerComponent(), [&](auto tag) {
        using T = decltype(tag);
        if (type == GFL_RGBA)
            source.CreatePreviewRGBA<T>(dest, f, ox, oy, int(ZImagePixel::Depth<T>::full));
        else if (type == GFL_RGB)
            source.CreatePreviewRGB<T>(dest, f, ox, oy);
        else
            source.CreatePreviewGREY<T>(dest, f, ox, oy);
    });
    return true;
}
}

void ZImageCached::CreatePreview(ZImageCached* dest, int f, int ox, int oy)
{
    if (!dest || dest == this || f < 1)
        ZTHROW_TR("ZException", "Invalid Parameter");
    if (!IsValid())
        ZTHROW_TR("ZException", "Invalid Bitmap");
    const int64_t dw = Reduced(m_width, ox, f);
    const int64_t dh = Reduced(m_height, oy, f);
    if (dw < 1 || dh < 1 || dw > INT_MAX || dh > INT_MAX)
        ZTHROW_TR("ZException", "Invalid Parameter");

    // PreviewPass can still throw after the lock, for instance on its tighter width limit, hence
    // the guarded call.
    dest->Create(int(dw), int(dh), m_pixelType, m_bitsPerComponent);
    ZImage* locked = dest->Lock(true);
    try {
        ReduceInto(*this, *locked, f, ox, oy);
    } catch (...) {
        // Leave the destination unlocked on every way out.
        try {
            // A second failure while unlocking is swallowed so that the first one reaches the
            // caller.
            dest->Unlock();
        } catch (...) {
        }
        throw;
    }
    // Kept outside the try block: a failure here goes straight to the caller and does not trigger
    // a second Unlock.
    dest->Unlock();
}

void ZImageCached::CreatePreview(ZImage& dest, int f, int ox, int oy)
{
    ReduceInto(*this, dest, f, ox, oy);
}

void ZImageCached::ResizeTo(ZImage& dest, int width, int height)
{
    if (width < 1 || height < 1)
        ZTHROW_TR("ZException", "Invalid Parameter");
    if (!IsValid())
        ZTHROW_TR("ZException", "Invalid Bitmap");

    // The largest power-of-two reduction that stays at or above the target.
    int e = (m_width + 1) / 2;
    // e and g hold the extents the next halving would give, rounded up as Reduced does; k counts
    // the halvings accepted so far.
    int g = (m_height + 1) / 2;
    int k = 0;
    if (e >= width) {
        for (;;) {
            if (g < height)
                break;
            ++k;
            // Without this stop a 1 x 1 target would loop forever.
            if (e <= 1 && g <= 1)
                break; // an extent of 1 halves to 1 again
            e = (e + 1) / 2;
            g = (g + 1) / 2;
            if (e < width)
                break;
        }
    }

    // No halving fits, as when enlarging or shrinking by less than half, so the full image is
    // fetched.
    if (k == 0) {
        GetZone(0, 0, m_width, m_height, &dest);
    } else {
        const bool supported = (m_pixelType == GFL_GREY || m_pixelType == GFL_RGB || m_pixelType == GFL_RGBA)
                               && ZImagePixel::IsKnownDepth(m_bitsPerComponent);
        if (!supported)
            ZTHROW_TR("ZException", "Invalid Bitmap");
        // From 1000 x 800 to 200 x 150, k ends at 2 and the factor 4 gives 250 x 200; a third
        // halving would fall to 125, below the target width. The cap at 30 keeps the shift inside
        // int.
        ReduceInto(*this, dest, 1 << std::min(k, 30), 0, 0);
    }
    // Interpolation covers only the remaining step, and is skipped when the reduction already hit
    // the target exactly.
    if (dest.Width() != width || dest.Height() != height)
        dest.ResizeInPlace(width, height, ZImage::InterpolationAuto);
}
