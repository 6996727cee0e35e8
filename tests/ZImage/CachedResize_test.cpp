// Bilinear resize between cached images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "DAzido/TempFileManager.h"
#include "DAzido/ToolkitModule.h"
#include "DAzido/ZException.h"
#include "DAzido/ZPoolMemManager.h"
#include "TestSupport.h"
#include "support/CachedPoolFixture.h"
#include "ZImage/cache/ZImageCached.h"

namespace
{
// Resizes small cached images with ResizeBili and compares them with hand-worked rows, then
// compares random images with ReferenceResize, a plain per-pixel version of the same formula. A
// destination pixel x is sampled at (x - ox) * source width / destination width, and rows follow
// the same rule with oy. The caller sizes the destination beforehand; the larger tests add the
// limits of the shared block pool.
class CachedResize : public CachedPoolFixture
{
};

using Values = std::vector<double>;
}

TEST_F(CachedResize, GreyRowWithOffsetsAndWrap)
{
    ZImageCached src(2, 1, GFL_GREY, 8);
    SetRow(src, 0, {0, 255});
    struct Case
    {
        bool wrap;
        float ox;
        Values want;
    };
    // Each destination step is half a source pixel. Column 3 without offset lies at 1.5: without
    // wrap both samples are 255, with wrap it blends 255 and 0 into 127.5, rounded to 128. With
    // offset 0.5, column 0 lies at -0.25: it is held at 0 without wrap, and with wrap becomes
    // 1.75, giving 255 * 0.25 = 63.75, rounded to 64.
    const Case cases[] = {
        {false, 0.0f, {0, 128, 255, 255}},
        {true, 0.0f, {0, 128, 255, 128}},
        {false, 0.5f, {0, 64, 191, 255}},
        {true, 0.5f, {64, 64, 191, 191}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "wrap " << c.wrap << " ox " << c.ox);
        ZImageCached dst(4, 1, GFL_GREY, 8);
        src.ResizeBili(&dst, c.wrap, c.ox, 0.0f);
        EXPECT_EQ(Row(dst, 0), c.want);
    }
}

TEST_F(CachedResize, SameSizeCopiesEveryLayoutAndDepth)
{
    for (int type : {GFL_GREY, GFL_RGB, GFL_RGBA}) {
        for (int bits : {8, 16, 32}) {
            SCOPED_TRACE(testing::Message() << "type " << type << " bits " << bits);
            ZImageCached src(9, 5, type, bits), dst(9, 5, type, bits);
            const int n = 9 * src.Components();
            for (int y = 0; y < 5; ++y) {
                Values v(static_cast<size_t>(n));
                for (int i = 0; i < n; ++i)
                    v[i] = bits == 32 ? (i * 0.37 + y) : double((i * 37 + y * 11) % 200 + 1);
                // Colours are divided by alpha relative to full scale, so only full alpha lets
                // them come through a same-size resize unchanged.
                if (type == GFL_RGBA)
                    for (int x = 0; x < 9; ++x)
                        v[size_t(x) * 4 + 3] = bits == 8 ? 255 : bits == 16 ? 65535 : 1.0;
                SetRow(src, y, v);
            }
            src.ResizeBili(&dst, false, 0.0f, 0.0f);
            for (int y = 0; y < 5; ++y) {
                const Values a = Row(src, y), b = Row(dst, y);
                for (size_t i = 0; i < a.size(); ++i)
                    ASSERT_FLOAT_EQ(float(a[i]), float(b[i])) << "y " << y << " i " << i;
            }
        }
    }
}

TEST_F(CachedResize, AlphaNormalisesColourAndHoldsItInRange)
{
    ZImageCached src(2, 1, GFL_RGBA, 8), dst(2, 1, GFL_RGBA, 8);
    // The first pixel gives 100 / (128 / 255) = 199.2, stored as 199, and its alpha becomes 255.
    // The second gives 200 / (100 / 255) = 510, beyond the 8-bit range.
    SetRow(src, 0, {100, 50, 25, 128, 200, 0, 0, 100});
    src.ResizeBili(&dst, false, 0.0f, 0.0f);
    EXPECT_EQ(Row(dst, 0), (Values{199, 100, 50, 255, 255, 0, 0, 255}))
        << "510 is held at 255, not wrapped to 254";

    // Dividing by an alpha of 0 is skipped, so the first pixel keeps its colour.
    SetRow(src, 0, {100, 50, 25, 0, 0, 0, 0, 0});
    src.ResizeBili(&dst, false, 0.0f, 0.0f);
    EXPECT_EQ(Row(dst, 0), (Values{100, 50, 25, 0, 0, 0, 0, 0})) << "alpha 0 keeps the interpolated colour";
}

TEST_F(CachedResize, EdgesRepeatWithoutWrapAndJoinWithWrap)
{
    // 3 x 2 source into 6 x 5: rows past the source repeat the last one.
    ZImageCached src(3, 2, GFL_GREY, 16);
    SetRow(src, 0, {0, 300, 600});
    SetRow(src, 1, {1000, 1300, 1600});
    ZImageCached dst(6, 5, GFL_GREY, 16);
    src.ResizeBili(&dst, false, 0.0f, 0.0f);
    EXPECT_EQ(Row(dst, 0), (Values{0, 150, 300, 450, 600, 600}));
    // Row 4 lies at 4 * 2 / 5 = 1.6. Its lower neighbour would be row 2, which does not exist, so
    // both samples come from row 1.
    EXPECT_EQ(Row(dst, 4), (Values{1000, 1150, 1300, 1450, 1600, 1600}));
    // Wrap: the last destination column blends the last and first source columns.
    src.ResizeBili(&dst, true, 0.0f, 0.0f);
    // The last column lies at 2.5 and takes half of 600 and half of 0.
    EXPECT_EQ(Row(dst, 0), (Values{0, 150, 300, 450, 600, 300}));
    // Rows whose position is above the image repeat row 0.
    src.ResizeBili(&dst, false, 0.0f, 0.9f);
    // Row 0 lies at (0 - 0.9) * 0.4 = -0.36 and is held at 0. Wrap concerns columns only.
    EXPECT_EQ(Row(dst, 0), (Values{0, 150, 300, 450, 600, 600}));

    // One source column: both samples from it.
    ZImageCached thin(1, 2, GFL_GREY, 8), wide(3, 2, GFL_GREY, 8);
    SetRow(thin, 0, {40});
    SetRow(thin, 1, {80});
    // With one column the right neighbour wraps onto the same column, so the weights do not
    // matter.
    thin.ResizeBili(&wide, true, 0.3f, 0.0f);
    EXPECT_EQ(Row(wide, 0), (Values{40, 40, 40}));

    // Offsets of several pixels stay inside the row.
    ZImageCached big(4, 1, GFL_GREY, 16);
    // Offset -70 puts column 0 at 70 * 3 / 4 = 52.5, many widths past the source, where
    // subtracting the width once is not enough. No values are compared; the calls only have to
    // complete.
    src.ResizeBili(&big, true, -70.0f, 0.0f);
    src.ResizeBili(&big, false, 12.0f, 0.0f);
}

TEST_F(CachedResize, NothingHappensForOtherDepthsOrNoRows)
{
    ZImageCached src(2, 2, GFL_GREY, 24), dst(2, 2, GFL_GREY, 24);
    for (int y = 0; y < 2; ++y) {
        // Two pixels of 24 bits make 6 bytes. The temporary line is released at the end of the
        // statement, before the next row is taken.
        std::memset(ZCachedLine(src, y, true).Data(), 0x11, 6);
        std::memset(ZCachedLine(dst, y, true).Data(), 0x77, 6);
    }
    EXPECT_NO_THROW(src.ResizeBili(&dst, false, 0.0f, 0.0f));
    for (int y = 0; y < 2; ++y) {
        ZCachedLine row(dst, y, false);
        EXPECT_EQ(std::count(row.Data(), row.Data() + 6, uint8_t(0x77)), 6) << "row " << y;
    }

    // Unlike CreatePreview, the resize does not give an empty destination a size.
    ZImageCached g(2, 2, GFL_GREY, 8), empty;
    EXPECT_NO_THROW(g.ResizeBili(&empty, false, 0.0f, 0.0f));
    EXPECT_EQ(empty.Width(), 0);
    EXPECT_EQ(empty.Height(), 0);

    // A destination of another layout would be overrun: refused.
    ZImageCached rgba(2, 2, GFL_RGBA, 32), grey8(2, 2, GFL_GREY, 8);
    EXPECT_THROW(rgba.ResizeBili(&grey8, false, 0.0f, 0.0f), ZException);
}

TEST_F(CachedResize, LargeImagesStreamThroughASmallPool)
{
    // Source of 48 blocks and destination of 24 in a pool of 16: downscale by 2 of a
    // vertical ramp gives the ramp at the sampled rows.
    const int w = 16384, h = 64 * 48;
    ZImageCached src(w, h, GFL_GREY, 8);
    for (int y = 0; y < h; ++y) {
        ZCachedLine row(src, y, true);
        // Rows reach 3071, so the ramp ends at 191 and never wraps around a byte.
        std::memset(row.Data(), (y / 16) & 0xFF, size_t(w));
    }
    ZImageCached dst(w / 2, h / 2, GFL_GREY, 8);
    // The ratio is exactly 2 on both axes, so every sample falls on a whole source pixel and
    // nothing is blended: destination row 100 is source row 200, with value 200 / 16 = 12.
    src.ResizeBili(&dst, false, 0.0f, 0.0f);
    int bad = 0;
    for (int y = 0; y < h / 2; ++y) {
        ZCachedLine row(dst, y, false);
        const int want = ((2 * y) / 16) & 0xFF;
        for (int x = 0; x < w / 2; x += 997)
            bad += row.Data()[x] != want;
    }
    EXPECT_EQ(bad, 0);
}

TEST_F(CachedResize, ARowFailureIsReportedOnceAfterEveryRow)
{
    ZImageCached src(65536, 16 * 4, GFL_GREY, 8), dst(65536, 16 * 4, GFL_GREY, 8);
    // All but one pool block pinned: no row can hold its three rows' blocks.
    ZImageCached pin(65536, 16 * 15, GFL_GREY, 8);
    // Each pinned row is the first of its own 16-row block, so these 15 locks hold 15 different
    // blocks until they are released below.
    for (int b = 0; b < 15; ++b)
        pin.LockLineConst(b * 16);
    try {
        src.ResizeBili(&dst, false, 0.0f, 0.0f);
        ADD_FAILURE() << "no exception";
    } catch (const ZException& e) {
        EXPECT_EQ(e.Message(), "No more block freeable :\nnot enough memory available\nor too many threads used");
    }
    for (int b = 0; b < 15; ++b)
        pin.ReleaseLine(b * 16);
    ZPoolMemManager* pool = ZPoolMemManager::instance();
    // A state above 0 means a block is still held. The pins are released first, so anything left
    // here would come from the failed resize.
    for (int i = 0; i < pool->BlockCount(); ++i)
        EXPECT_LE(pool->Block(i)->state.load(), 0) << "rows of a failed row stayed held";
}

namespace
{
// The interpolation written out pixel by pixel, one component at a time.
template <typename T>
std::vector<T> ReferenceResize(const std::vector<T>& src, int W, int H, int n, int dw, int dh, bool wrap, float ox,
                               float oy, float fullScale, float rounding)
{
    // Results are compared bit for bit, so the order of the float operations below matters: an
    // algebraically equal form such as A + (B - A) * fx can differ in the last bit.
    std::vector<T> out(size_t(dw) * dh * n);
    const float sx = float(W) / float(dw), sy = float(H) / float(dh);
    for (int y = 0; y < dh; ++y) {
        float v = (float(y) - oy) * sy;
        if (v < 0.0f)
            v = 0.0f;
        const int s = int(v);
        // The fraction is taken from the unclamped row s. Past the last row y0 and y1 are the same
        // row, so the fraction only splits one value into two parts.
        const int y0 = std::min(s, H - 1), y1 = std::min(y0 + 1, H - 1);
        const float fy = v - float(s);
        for (int x = 0; x < dw; ++x) {
            float u = (float(x) - ox) * sx;
            // One width is added or subtracted at most, so offsets must keep u within one width of
            // the source, as those in CompareWithReference do.
            if (u < 0.0f)
                u = wrap ? u + float(W) : 0.0f;
            int x0 = int(u);
            const float fx = u - float(x0);
            // Adding W to a tiny negative u can round to W itself, so the upper bound is checked
            // after the addition as well.
            if (x0 >= W)
                x0 = wrap ? x0 - W : W - 1;
            int x1 = x0 + 1;
            // Here x0 is already inside the row, so only x0 = W - 1 gets this far; with wrap its
            // neighbour is column 0.
            if (x1 >= W)
                x1 = wrap ? x0 - W + 1 : W - 1;
            float px[4] = {};
            for (int c = 0; c < n; ++c) {
                const float A = float(src[(size_t(y0) * W + x0) * n + c]);
                const float B = float(src[(size_t(y0) * W + x1) * n + c]);
                const float C = float(src[(size_t(y1) * W + x0) * n + c]);
                const float D = float(src[(size_t(y1) * W + x1) * n + c]);
                px[c] = (A * (1.0f - fx) + B * fx) * (1.0f - fy) + (C * (1.0f - fx) + D * fx) * fy;
            }
            // Colours are scaled up to full alpha and alpha becomes full scale. With 8 bits,
            // colour 50 and alpha 128 give 50 / (128 / 255) = 99.6. Alpha 0 skips the division and
            // leaves the pixel as interpolated.
            if (n == 4 && px[3] != 0.0f) {
                const float k = px[3] / fullScale;
                px[0] /= k;
                px[1] /= k;
                px[2] /= k;
                px[3] = fullScale;
            }
            for (int c = 0; c < n; ++c) {
                const float r = px[c] + rounding;
                T stored;
                // Floats are stored unclamped, so colours above 1 survive. For integers the
                // negated test sends NaN as well as negatives to 0, and the upper test stops
                // values the type cannot hold, whose conversion would be undefined.
                if constexpr (std::is_same_v<T, float>)
                    stored = r;
                else
                    stored = !(r > 0.0f) ? T(0)
                             : r >= float(std::numeric_limits<T>::max()) ? std::numeric_limits<T>::max()
                                                                         : T(r);
                out[(size_t(y) * dw + x) * n + c] = stored;
            }
        }
    }
    return out;
}

// T must be the sample type of the given bits, since rows are copied and compared as raw T values.
template <typename T>
void CompareWithReference(int type, int bits, float fullScale, float rounding)
{
    const int n = type == GFL_RGBA ? 4 : type == GFL_RGB ? 3 : 1;
    const int W = 37, H = 23;
    // A fixed seed for each layout and depth gives the same pixels in every run, so a mismatch can
    // be reproduced.
    std::mt19937 random(uint32_t(type * 100 + bits));
    std::vector<T> pixels(size_t(W) * H * n);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const bool alpha = n == 4 && i % 4 == 3;
        // Alpha 0 in about one pixel of eight, colour above alpha in many.
        if (alpha && random() % 8 == 0)
            pixels[i] = T(0);
        else if constexpr (std::is_same_v<T, float>)
            pixels[i] = float(random() % 10001) / 10000.0f;
        else
            pixels[i] = T(random() % (uint32_t(std::numeric_limits<T>::max()) + 1));
    }
    ZImageCached src(W, H, type, bits);
    for (int y = 0; y < H; ++y) {
        ZCachedLine row(src, y, true);
        // The vector is packed while cached rows may carry padding, so rows are copied one at a
        // time and only their pixel bytes.
        std::memcpy(row.Data(), &pixels[size_t(y) * W * n], size_t(W) * n * sizeof(T));
    }
    struct Case
    {
        int dw, dh;
        bool wrap;
        float ox, oy;
    };
    // One shrinking and one enlarging size, each with and without wrap. Offsets of both signs push
    // samples past either edge, and the uneven ratios give many different fractions.
    for (const Case& c : {Case{29, 17, false, 0.0f, 0.0f}, Case{29, 17, true, 0.37f, -0.6f},
                          Case{61, 40, true, -0.25f, 0.5f}, Case{61, 40, false, 0.9f, 0.2f}}) {
        ZImageCached dst(c.dw, c.dh, type, bits);
        src.ResizeBili(&dst, c.wrap, c.ox, c.oy);
        const std::vector<T> expected =
            ReferenceResize(pixels, W, H, n, c.dw, c.dh, c.wrap, c.ox, c.oy, fullScale, rounding);
        int mismatches = 0;
        for (int y = 0; y < c.dh; ++y) {
            ZCachedLine row(dst, y, false);
            const T* got = row.As<const T>();
            for (int i = 0; i < c.dw * n; ++i) {
                const T want = expected[size_t(y) * c.dw * n + i];
                // The bytes are compared, so even 0 and -0 count as different. The counter grows
                // only on a mismatch, and only the first three are printed; the total is checked
                // after the loop.
                if (std::memcmp(&got[i], &want, sizeof(T)) != 0 && ++mismatches <= 3)
                    ADD_FAILURE() << "type " << type << " bits " << bits << " size " << c.dw << "x" << c.dh
                                  << " row " << y << " element " << i << ": " << double(got[i]) << " instead of "
                                  << double(want);
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}
}

TEST_F(CachedResize, EveryLayoutAndDepthMatchesThePixelFormulaBitForBit)
{
    for (int type : {GFL_GREY, GFL_RGB, GFL_RGBA}) {
        // Integer depths add 0.5 because the conversion truncates, which rounds to nearest. Floats
        // are stored as computed, with full scale 1.
        CompareWithReference<uint8_t>(type, 8, 255.0f, 0.5f);
        CompareWithReference<uint16_t>(type, 16, 65535.0f, 0.5f);
        CompareWithReference<float>(type, 32, 1.0f, 0.0f);
    }
}
