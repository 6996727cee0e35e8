// Bilinear resize between cached images with band arithmetic, and filling a cached
// image from a resized in-memory image.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "ZImage/pyramid/ZFilterFrame.h"
#include "ZImage/pyramid/ZImageFilters.h"

namespace ZICExpand::ResizeDetail
{
using namespace ZICExpand::Detail;

// Each destination row is computed on its own from at most two source rows, so rows can run in
// parallel. Colours are weighted by alpha before blending and divided by the blended alpha
// afterwards. The caller has already checked sizes and sampling positions.
template <typename T, typename Store>
void ResizeTyped(ZImageCached& src, ZImageCached* dest, bool wrap, float dx, float dy)
{
    const int W = src.Width(), H = src.Height();
    const int w = dest->Width(), h = dest->Height();
    const float scaleX = float(W) / float(w);
    const float scaleY = float(H) / float(h);
    const float fW = float(W);

    ZParallelRows("ZImageCached::ResizeBiliOp", h, [&](int y) {
        RowSet<1> out(*dest);
        RowSet<2> in(src);
        T* d = out.Write<T>(y);
        // With H = 100, h = 200 and dy = 0, row y = 3 gives fy = 1.5, so source rows 1 and 2 are
        // blended half and half.
        const float fy = std::max(0.0f, (float(y) - dy) * scaleY);
        int y0 = int(fy);
        const float wy = fy - float(y0);
        // The clamp comes after wy is taken: past the last row both taps read the same row and vy
        // + wy = 1, so the fraction no longer matters.
        y0 = std::min(y0, H - 1);
        const int y1 = std::min(y0 + 1, H - 1);
        const T* r0 = in.Read<T>(y0);
        const T* r1 = in.Read<T>(y1);
        const float vy = 1.0f - wy;
        for (int x = 0; x < w; ++x) {
            float fx = (float(x) - dx) * scaleX;
            // With wrap, -0.25 in a row of 100 becomes 99.75, which blends columns 99 and 0 with
            // weights 0.25 and 0.75.
            if (fx < 0.0f)
                fx = wrap ? fx + fW : 0.0f;
            int x0 = int(fx);
            const float wx = fx - float(x0);
            int x1;
            if (x0 < W) {
                x1 = x0 + 1;
                if (x1 == W)
                    x1 = wrap ? 0 : W - 1;
            } else if (wrap) {
                // Also reached when a tiny negative fx plus fW rounds up to exactly W; column 0 is
                // then sampled. In a row of one pixel x1 falls back to 0 too.
                x0 -= W;
                x1 = x0 + 1;
                if (x1 >= W)
                    x1 -= W;
            } else {
                x0 = x1 = W - 1;
            }
            const T* p00 = r0 + 4 * x0;
            const T* p01 = r0 + 4 * x1;
            const T* p10 = r1 + 4 * x0;
            const T* p11 = r1 + 4 * x1;
            const float vx = 1.0f - wx;
            const float a00 = float(p00[3]) * vx, a01 = float(p01[3]) * wx;
            const float a10 = float(p10[3]) * vx, a11 = float(p11[3]) * wx;
            // A transparent neighbour lowers alpha but leaves the colour alone: alphas 255 and 0
            // at equal weights, with colour 200 in the first, give A = 127.5 and colour 200. Where
            // A is 0 there is nothing to divide by, and zeros are stored.
            const float A = (a00 + a01) * vy + (a10 + a11) * wy;
            float value[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            if (A > 0.0f) {
                // The three colours side by side, each lane in the order of the scalar
                // formula; one packed division. Lane 3 is dropped for A.
                const ZBand::F4 sum = (a00 * ZImagePixel::Widen4(p00) + a01 * ZImagePixel::Widen4(p01)) * vy + (a10 * ZImagePixel::Widen4(p10) + a11 * ZImagePixel::Widen4(p11)) * wy;
                const ZBand::F4 q = sum / A;
                value[0] = q[0];
                value[1] = q[1];
                value[2] = q[2];
                value[3] = A;
            }
            Store::Store(d + 4 * x, value);
        }
    });
}

// Sampling positions must convert to indices safely; with wrap they must lie in (-W, 2W),
// where one wrap step brings them into the row.
void CheckPositions(int W, int w, int h, bool wrap, float dx, float dy, float scaleX, float scaleY)
{
    // Positions are linear in x and y, so the first and last stand for the rest. The limit lies
    // below the largest int, which keeps the int casts in ResizeTyped defined.
    const float limit = 1.0e9f;
    const float x0 = (0.0f - dx) * scaleX, x1 = (float(w - 1) - dx) * scaleX;
    const float y0 = (0.0f - dy) * scaleY, y1 = (float(h - 1) - dy) * scaleY;
    bool ok = std::isfinite(x0) && std::isfinite(x1) && std::isfinite(y0) && std::isfinite(y1) &&
              std::fabs(x0) < limit && std::fabs(x1) < limit && std::fabs(y0) < limit && std::fabs(y1) < limit;
    // Rows do not wrap, so only x is tested. With W = 100 and w = 50, dx = 50 puts the first
    // sample at -100, just accepted; dx = 51 gives -102 and throws.
    if (ok && wrap)
        ok = x0 + float(W) >= 0.0f && x1 < 2.0f * float(W);
    if (!ok)
        ZTHROW_TR("ZException", "Invalid resize offsets");
}
} // namespace ZICExpand::ResizeDetail

namespace ZICExpand
{
void ResizeBiliOp(ZImageCached& source, ZImageCached* dest, int mode, bool wrap, float dx, float dy)
{
    using namespace ResizeDetail;
    if (!IsKnownDepth(source.BitsPerComponent()))
        return;
    ByDepth(source.BitsPerComponent(), [&](auto tag) {
        using T = decltype(tag);
        CheckRGBAPair(source, dest);
        CheckStoreMode(mode);
        // Rows would be overwritten while other threads still sample them.
        if (dest == &source || source.Width() < 1 || source.Height() < 1)
            ZTHROW_TR("ZException", "Invalid Bitmap");
        // Must come before the ratios below, which divide by the size of dest.
        if (dest->Width() < 1 || dest->Height() < 1)
            return;
        CheckPositions(source.Width(), dest->Width(), dest->Height(), wrap, dx, dy,
                       float(source.Width()) / float(dest->Width()),
                       float(source.Height()) / float(dest->Height()));
        ByMode<T>(mode, [&](auto store) { ResizeTyped<T, decltype(store)>(source, dest, wrap, dx, dy); });
    });
}

void ResizeFrom(ZImageCached& dest, const ZImage* source, double scaleX, double scaleY, double offsetX,
                double offsetY)
{
    if (!source || source->IsEmpty())
        ZTHROW_TR("ZException", "Invalid Bitmap");
    if (source->Type() != dest.PixelType())
        ZTHROW_TR("ZException", "Invalid Bitmap");
    if (source->BitsPerComponent() != dest.BitsPerComponent())
        ZTHROW_TR("ZException", "Invalid Bitmap");

    const int W = dest.Width(), H = dest.Height();
    if (W < 1 || H < 1)
        return;
    // Here a factor is dest size over source size, the inverse of the ratios in ResizeBiliOp.
    if (scaleX == 0.0)
        scaleX = double(W) / double(source->Width());
    if (scaleY == 0.0)
        scaleY = double(H) / double(source->Height());

    // Strips of at least 50 and under 100 million bytes (or two rows), so the resampled
    // picture never exists whole in memory.
    const int64_t L = dest.BytesPerLine();
    // Lines of 4000 bytes end at 16384 rows, 65.5 million bytes; one more doubling would pass the
    // limit.
    int strip = 2;
    while (2 * L * strip < 100000000)
        strip *= 2;

    ZImage work;
    for (int y0 = 0; y0 < H; y0 += strip) {
        const int n = std::min(strip, H - y0);
        // Each strip starts y0 / scaleY source rows further down, so it continues where the last
        // one ended: at scaleY = 2, row 16384 starts at offsetY + 8192.
        source->Resize(work, W, n, ZImage::InterpolationAuto, scaleX, scaleY, offsetX, offsetY + y0 / scaleY);
        dest.SetZone(&work, 0, y0);
    }
}
} // namespace ZICExpand
