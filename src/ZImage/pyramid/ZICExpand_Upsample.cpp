// Joint-bilateral upsampling of a coarse single-channel solution to the size of a
// full-resolution colour picture, guided by the picture's colours.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <type_traits>
#include <numbers>

#include "ZImage/ZImage.h"
#include "ZImage/pyramid/ZFilterFrame.h"
#include "ZImage/pyramid/ZImageFilters.h"

namespace ZICExpand::UpsampleDetail
{
using namespace ZICExpand::Detail;

constexpr int kRangeHalf = 2000;

// Normal density (mean 0, sigma 0.1) at i / 1000 for i = -2000..2000, kept to six
// significant digits as a fixed table would hold it.
struct RangeTable
{
    // Entry kRangeHalf + i holds the density at i / 1000, so the middle entry is the peak, about
    // 3.98942. The curve is symmetric and both halves are filled from one computation.
    double v[2 * kRangeHalf + 1];
    RangeTable()
    {
        const double norm = 1.0 / (0.1 * std::sqrt(2.0 * std::numbers::pi));
        for (int i = 0; i <= kRangeHalf; ++i) {
            const double t = i / 1000.0;
            double x = norm * std::exp(-(t * t) / 0.02);
            // Writing five decimals in scientific form and reading them back does the rounding to
            // six digits. res.ptr marks the end of the text, since to_chars adds no terminating
            // zero.
            char buf[64];
            auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 5);
            std::from_chars(buf, res.ptr, x);
            v[kRangeHalf + i] = x;
            v[kRangeHalf - i] = x;
        }
    }
    // Takes i from -2000 to 2000 without a check; RangeIndex keeps its results in that range.
    double operator[](int i) const { return v[kRangeHalf + i]; }
};

const RangeTable& Range()
{
    // Built on the first call and shared afterwards; the language makes this initialisation safe
    // between threads.
    static const RangeTable table;
    return table;
}

constexpr int kSpatialWeights[5][5] = {
    {2, 7, 12, 7, 2}, {7, 31, 52, 31, 7}, {12, 52, 127, 52, 12}, {7, 31, 52, 31, 7}, {2, 7, 12, 7, 2}};

struct SpatialTable
{
    double v[5][5];
    SpatialTable()
    {
        // 571 is the sum of the 25 integer weights, so the table adds up to 1. A window cut at the
        // border adds up to less, which the division by sw in UpsampleTyped evens out.
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j)
                v[i][j] = kSpatialWeights[i][j] / 571.0;
    }
};

// Range index of a fine and a coarse component. Indices beyond the table (float colours
// far apart, negative colours by ratio) are held at its ends.
template <typename T>
inline int RangeIndex(T fine, T coarse, float M)
{
    float f;
    if constexpr (std::is_floating_point_v<T>) {
        // Ratio mode divides the smaller colour by the larger, so for colours from 0 up the index
        // is not negative. The 0.0001 keeps black against black at a ratio of 1, index 0, instead
        // of 0 / 0. Colours 0.5 and 0.25 land near index 1000.
        if (M == 0.0f) {
            const double q = coarse < fine ? (double(coarse) + 0.0001) / (double(fine) + 0.0001)
                                           : (double(fine) + 0.0001) / (double(coarse) + 0.0001);
            f = (1.0f - float(q)) * 2000.0f;
        } else {
            f = ((fine - coarse) * 1000.0f) / M;
        }
    } else {
        // The difference is taken in int, so it can be negative for unsigned components. With M =
        // 255, colours 200 and 149 give 51000 / 255 = 200, which is 0.2 or two sigmas.
        f = float((int(fine) - int(coarse)) * 1000) / M;
    }
    // Clamping has to precede the int cast, which is undefined for values out of range. fmax also
    // turns a NaN into -2000, so even that index stays inside the table.
    f = std::fmax(f, -float(kRangeHalf));
    f = std::fmin(f, float(kRangeHalf));
    return int(f);
}

template <typename T, typename E>
void UpsampleTyped(ZImageCached& fine, const ZImage& solution, const ZImage& guide, ZImageCached& result, float M)
{
    const int W = fine.Width(), H = fine.Height();
    const int gW = guide.Width(), gH = guide.Height();
    const float rx = float(gW) / float(W);
    const float ry = float(gH) / float(H);
    const RangeTable& T3 = Range();
    static const SpatialTable spatial;

    ZParallelRows("ZImageCached::upsampleSolution", H, [&](int y) {
        RowSet<1> in(fine);
        RowSet<1> out(result);
        const T* f = in.Read<T>(y);
        E* r = out.Write<E>(y);
        if (W < 1)
            return;
        // The coarse pixel under (x, y): at a quarter of the size, x = 10 gives int(2.5) = 2. The
        // window is then cut at the guide's borders, so at cy = 0 only rows 0 to 2 are visited.
        const int cy = int(float(y) * ry);
        const int dy0 = std::max(-2, -cy), dy1 = std::min(2, gH - 1 - cy);
        for (int x = 0; x < W; ++x) {
            const T* p = f + 4 * x;
            // Zero is the result for a transparent fine pixel and for a window without any opaque
            // guide pixel.
            r[x] = E(0);
            if (p[3] == T(0))
                continue;
            const int cx = int(float(x) * rx);
            const int dx0 = std::max(-2, -cx), dx1 = std::min(2, gW - 1 - cx);
            double sw = 0.0, sv = 0.0;
            for (int dy = dy0; dy <= dy1; ++dy) {
                // Both pointers stand on the centre column, so dx may be negative. The guide has
                // four components per pixel, the solution one.
                const T* g = reinterpret_cast<const T*>(guide.Line(cy + dy)) + 4 * cx;
                const E* s = reinterpret_cast<const E*>(solution.Line(cy + dy)) + cx;
                for (int dx = dx0; dx <= dx1; ++dx) {
                    const T* q = g + 4 * dx;
                    if (q[3] == T(0))
                        continue;
                    // At the ends of the range table the density is about 5.5e-87, and three of
                    // them multiply to about 1.7e-259: tiny, yet above zero in a double. A window
                    // of very unlike colours therefore still yields a mean.
                    const double w = ((T3[RangeIndex<T>(p[0], q[0], M)] * T3[RangeIndex<T>(p[1], q[1], M)]) *
                                      T3[RangeIndex<T>(p[2], q[2], M)]) *
                                     spatial.v[dy + 2][dx + 2];
                    sw += w;
                    sv += double(s[dx]) * w;
                }
            }
            if (sw != 0.0)
                r[x] = E(sv / sw);
        }
    });
}

} // namespace ZICExpand::UpsampleDetail

namespace ZICExpand
{
ZImageCached* upsampleSolution(ZImageCached& fine, const ZImage* solution, const ZImage* guide, bool ratioMode)
{
    using namespace UpsampleDetail;
    if (fine.PixelType() != ZImage::RGBA)
        ZTHROW_TR("ZException", "Invalid Bitmap");
    if (!guide || guide->IsEmpty() || guide->Type() != fine.PixelType())
        ZTHROW_TR("ZException", "Invalid Bitmap");
    if (!solution || solution->IsEmpty() || solution->Type() != ZImage::Grey)
        ZTHROW_TR("ZException", "Invalid Bitmap");
    // The guide is read with this image's component type and the solution at the guide's
    // positions: anything else would read outside them.
    if (guide->BitsPerComponent() != fine.BitsPerComponent() || solution->Width() != guide->Width() ||
        solution->Height() != guide->Height())
        ZTHROW_TR("ZException", "Invalid Bitmap");

    // Held by a unique_ptr until the end, so the image is freed if the passes below throw.
    auto result = std::make_unique<ZImageCached>(fine.Width(), fine.Height(), int(ZImage::Grey),
                                                 solution->BitsPerComponent());
    const int D = fine.BitsPerComponent();
    if (guide->Width() < 1 || guide->Height() < 1 || !IsKnownDepth(D) || !IsKnownDepth(solution->BitsPerComponent()))
        return result.release();
    ByDepth(D, [&](auto fineTag) {
        using T = decltype(fineTag);
        // The guide's full scale; a float guide in ratio mode takes none.
        const float M = std::is_same_v<T, float> && ratioMode ? 0.0f : ZImagePixel::Depth<T>::fullScale;
        // The solution's depth is chosen apart from the picture's, so a float solution can be
        // upsampled under an 8-bit picture.
        ByDepth(solution->BitsPerComponent(), [&](auto solTag) {
            using E = decltype(solTag);
            UpsampleTyped<T, E>(fine, *solution, *guide, *result, M);
        });
    });
    return result.release();
}
} // namespace ZICExpand
