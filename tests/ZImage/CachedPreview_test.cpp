// Reduced previews of cached images, into cached and in-memory images, and the
// resize of a whole cached image into memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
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
using Values = std::vector<double>;

// Builds small cached images row by row, reduces them with CreatePreview or ResizeTo, and compares
// the rows that come back with values worked out by hand. A reduced pixel is the mean of an f by f
// box, and where a box reaches past the edge the nearest row or column is counted again. Cached
// images share one block pool, so the failure case also checks that no lock outlives the call.
class CachedPreview : public CachedPoolFixture
{
protected:
    using CachedPoolFixture::Row;

    // Double holds 8-bit, 16-bit and float samples exactly, so rows can be compared with
    // EXPECT_EQ. Any depth other than 8 or 16 is read as float, so the image must really store
    // floats then.
    static double Component(const uint8_t* row, int bits, size_t i)
    {
        if (bits == 8)
            return row[i];
        if (bits == 16)
            return reinterpret_cast<const uint16_t*>(row)[i];
        return reinterpret_cast<const float*>(row)[i];
    }
    // This overload would hide the fixture's Row for cached images, hence the using declaration
    // above. Samples come back interleaved: pixel x starts at x * Components().
    static Values Row(const ZImage& img, int y)
    {
        Values v(static_cast<size_t>(img.Width() * img.Components()));
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = Component(img.Line(y), img.BitsPerComponent(), i);
        return v;
    }
};
}

TEST_F(CachedPreview, BoxMeansOnAShiftedGrid)
{
    ZImageCached src(3, 1, GFL_GREY, 8);
    SetRow(src, 0, {10, 20, 30});
    struct Case
    {
        int f, ox;
        Values want;
    };
    // The offset moves the grid left of the image. With f 2 and ox 1 the first box covers columns
    // -1 and 0, both read as 10, and the second gives (20 + 30) / 2 = 25. With ox 0 the last box
    // counts column 2 twice and gives 30.
    const Case cases[] = {
        {2, 0, {15, 30}},
        {2, 1, {10, 25}},
        {1, 0, {10, 20, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "f " << c.f << " ox " << c.ox);
        ZImageCached dst;
        src.CreatePreview(&dst, c.f, c.ox, 0);
        EXPECT_EQ(dst.Height(), 1);
        EXPECT_EQ(Row(dst, 0), c.want);
        EXPECT_EQ(dst.LockCount(), 0);
    }

    // 1.75 is truncated.
    ZImageCached box(2, 2, GFL_GREY, 8), one;
    SetRow(box, 0, {1, 2});
    SetRow(box, 1, {2, 2});
    // The mean is (1 + 2 + 2 + 2) / 4; rounding to nearest would give 2 instead of 1.
    box.CreatePreview(&one, 2, 0, 0);
    EXPECT_EQ(Row(one, 0), Values{1});

    // Geometry: 10 x 7, f 4, ox 3 -> 4 x 2.
    ZImageCached geo(10, 7, GFL_RGB, 16), small;
    // The offset counts towards the width: (10 + 3) / 4 rounds up to 4 columns, and 7 / 4 rounds
    // up to 2 rows.
    geo.CreatePreview(&small, 4, 3, 0);
    EXPECT_EQ(small.Width(), 4);
    EXPECT_EQ(small.Height(), 2);
    EXPECT_EQ(small.PixelType(), GFL_RGB);
    EXPECT_EQ(small.BitsPerComponent(), 16);
}

TEST_F(CachedPreview, AlphaWeightsTheColours)
{
    struct Case
    {
        const char* what;
        int f;
        Values row0, row1, want;
    };
    // Colours are divided by the sum of alphas, alpha by the number of pixels. In the weighted
    // case colour is (100 * 255 + 200 * 51) / 306 = 116.6, stored as 116, and alpha is 306 / 4 =
    // 76.5, stored as 76. An alpha sum of zero gives an all-zero pixel, whatever the colours were.
    const Case cases[] = {
        {"two opaque, two empty", 2, {200, 100, 50, 255, 200, 100, 50, 255}, {0, 0, 0, 0, 0, 0, 0, 0}, {200, 100, 50, 127}},
        {"weighted", 2, {100, 100, 100, 255, 200, 200, 200, 51}, {0, 0, 0, 0, 0, 0, 0, 0}, {116, 116, 116, 76}},
        {"all transparent", 2, {9, 9, 9, 0, 9, 9, 9, 0}, {9, 9, 9, 0, 9, 9, 9, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZImageCached src(2, 2, GFL_RGBA, 8), dst;
        SetRow(src, 0, c.row0);
        SetRow(src, 1, c.row1);
        src.CreatePreview(&dst, c.f, 0, 0);
        EXPECT_EQ(Row(dst, 0), c.want);
    }
    // Even at factor 1 a nearly transparent colour is not reproduced exactly: 255 comes back as
    // 254.
    ZImageCached faint(1, 1, GFL_RGBA, 8), out;
    SetRow(faint, 0, {255, 255, 255, 1});
    faint.CreatePreview(&out, 1, 0, 0);
    EXPECT_EQ(Row(out, 0), (Values{254, 254, 254, 1}));

    // A float sample whose alpha is not a number counts as transparent.
    ZImageCached fl(2, 1, GFL_RGBA, 32), fo;
    // Were the NaN summed, it would spread to the whole box. Counted as alpha 0, it leaves the
    // second pixel's colour of 0.25 and a mean alpha of (0 + 1) / 2 = 0.5.
    SetRow(fl, 0, {0.5, 0.5, 0.5, std::numeric_limits<double>::quiet_NaN(), 0.25, 0.25, 0.25, 1.0});
    fl.CreatePreview(&fo, 2, 0, 0);
    const Values v = Row(fo, 0);
    EXPECT_FLOAT_EQ(float(v[0]), 0.25f);
    EXPECT_FLOAT_EQ(float(v[3]), 0.5f);
}

TEST_F(CachedPreview, FactorOneReproducesEveryDepth)
{
    // RGBA is left out because alpha weighting may change a colour even at factor 1.
    for (int type : {GFL_GREY, GFL_RGB}) {
        for (int bits : {8, 16, 32}) {
            SCOPED_TRACE(testing::Message() << type << "/" << bits);
            ZImageCached src(5, 3, type, bits), dst;
            for (int y = 0; y < 3; ++y) {
                Values v(static_cast<size_t>(5 * src.Components()));
                // The largest integer sample is 14 * 13 + 2 = 184, which fits 8 bits. The float
                // samples are multiples of 0.125, hence exact, and some are negative, so clamping
                // at zero would show.
                for (size_t i = 0; i < v.size(); ++i)
                    v[i] = bits == 32 ? 0.125 * double(i) - y : double(i * 13 + y);
                SetRow(src, y, v);
            }
            src.CreatePreview(&dst, 1, 0, 0);
            for (int y = 0; y < 3; ++y)
                EXPECT_EQ(Row(dst, y), Row(src, y));
        }
    }
}

TEST_F(CachedPreview, OtherFormatsGiveAZeroImageOfTheReducedSize)
{
    ZImageCached odd(6, 6, GFL_GREY, 24), dst;
    odd.CreatePreview(&dst, 2, 0, 0);
    EXPECT_EQ(dst.Width(), 3);
    EXPECT_EQ(dst.Height(), 3);
    EXPECT_EQ(Row(dst, 2), Values(3, 0.0));

    // Into memory: the destination is left as it was.
    ZImage mem(2, 2, GFL_RGB, 8, true);
    // A resized destination would be 3 wide, so a width of 2 shows that the call left it alone.
    odd.CreatePreview(mem, 2, 0, 0);
    EXPECT_EQ(mem.Width(), 2);
}

TEST_F(CachedPreview, LargeSourceIntoASeveralBlockDestination)
{
    // 8192 RGBA 8-bit pixels per row (32 rows per block), 40 blocks, reduced by 2 into a
    // destination of several blocks, which is filled under a whole-image lock.
    const int w = 8192, h = 32 * 40;
    ZImageCached src(w, h, GFL_RGBA, 8);
    for (int y = 0; y < h; ++y) {
        ZCachedLine row(src, y, true);
        for (int x = 0; x < w; ++x) {
            // Halving x and y makes the four pixels of each 2 x 2 box equal, so their mean is
            // exact and destination pixel (x, y) must hold y and x modulo 256.
            uint8_t* p = row.Data() + 4 * size_t(x);
            p[0] = uint8_t(y / 2);
            p[1] = uint8_t(x / 2);
            p[2] = 7;
            p[3] = 255;
        }
    }
    ZImageCached dst;
    src.CreatePreview(&dst, 2, 0, 0);
    ASSERT_GT(dst.BlockCount(), 1);
    int bad = 0;
    for (int y = 0; y < h / 2; ++y) {
        ZCachedLine row(dst, y, false);
        // The step is odd, so the sampled columns take many different values modulo 256 at little
        // cost.
        for (int x = 0; x < w / 2; x += 97) {
            const uint8_t* p = row.Data() + 4 * size_t(x);
            bad += p[0] != uint8_t(y) || p[1] != uint8_t(x) || p[2] != 7 || p[3] != 255;
        }
    }
    EXPECT_EQ(bad, 0);
}

TEST_F(CachedPreview, AFailedReductionLeavesTheDestinationUnlocked)
{
    ZImageCached src(65536, 16 * 4, GFL_GREY, 8);
    // A row takes 65536 bytes, so 16 rows fill a block and row b * 16 is the first of block b.
    // Locking it pins the whole block until the matching ReleaseLine.
    ZImageCached pin(65536, 16 * 16, GFL_GREY, 8);
    ZImageCached dst;
    // Every pool block pinned: no source row can be read.
    for (int b = 0; b < 15; ++b)
        pin.LockLineConst(b * 16);
    try {
        src.CreatePreview(&dst, 4, 0, 0);
        ADD_FAILURE() << "no exception";
    } catch (const ZException& e) {
        EXPECT_EQ(e.Message(), "No more block freeable :\nnot enough memory available\nor too many threads used");
    }
    // Checked while the pins are still held, so the exception itself must have undone the
    // destination's lock.
    EXPECT_EQ(dst.LockCount(), 0);
    for (int b = 0; b < 15; ++b)
        pin.ReleaseLine(b * 16);
    ZPoolMemManager* pool = ZPoolMemManager::instance();
    for (int i = 0; i < pool->BlockCount(); ++i)
        EXPECT_LE(pool->Block(i)->state.load(), 0) << i;
}

TEST_F(CachedPreview, GreyFloatIntoMemory)
{
    ZImageCached src(3, 1, GFL_GREY, 32);
    SetRow(src, 0, {1, 2, 4});
    ZImage dst;
    // With offset 1 the boxes hold columns (-1, 0) and (1, 2): 1 and (2 + 4) / 2 = 3.
    src.CreatePreview(dst, 2, 1, 0);
    ASSERT_EQ(dst.Width(), 2);
    ASSERT_EQ(dst.Height(), 1);
    EXPECT_EQ(Row(dst, 0), (Values{1, 3}));

    ZImageCached five(5, 3, GFL_GREY, 32);
    for (int y = 0; y < 3; ++y)
        SetRow(five, y, {0, 1, 2, 3, 4.0 + y});
    // The same destination is reused and must grow from 2 x 1 to 3 x 2.
    five.CreatePreview(dst, 2, 0, 0);
    EXPECT_EQ(dst.Width(), 3);
    EXPECT_EQ(dst.Height(), 2);
    EXPECT_FLOAT_EQ(float(Row(dst, 1)[2]), 6.0f); // row 2 and column 4, each counted twice
    ZImage same;
    five.CreatePreview(same, 1, 0, 0);
    EXPECT_EQ(Row(same, 2), Row(five, 2));
}

TEST_F(CachedPreview, ResizeToHalvesThenResamples)
{
    struct Case
    {
        int w, h, tw, th;
    };
    // The sizes cover ratios below 2, exactly 4, unequal on the two axes, an enlargement, and
    // single-pixel targets.
    const Case cases[] = {
        {1000, 600, 300, 200},
        {1000, 600, 600, 400},
        {1000, 600, 250, 150},
        {1000, 700, 250, 150},
        {100, 60, 150, 90},
        {1000, 600, 1, 1},
        {1, 1, 1, 1},
        {7, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " -> " << c.tw << "x" << c.th);
        ZImageCached src(c.w, c.h, GFL_RGB, 8);
        // With a constant colour any correctly normalised mix of pixels is 90 again, so weights
        // that do not add up to one would show.
        for (int y = 0; y < c.h; ++y)
            SetRow(src, y, Values(static_cast<size_t>(c.w * 3), 90.0));
        ZImage dst;
        src.ResizeTo(dst, c.tw, c.th);
        EXPECT_EQ(dst.Width(), c.tw);
        EXPECT_EQ(dst.Height(), c.th);
        EXPECT_EQ(dst.Type(), GFL_RGB);
        // A box of a million float-summed samples loses a little.
        EXPECT_NEAR(Row(dst, c.th - 1)[0], 90.0, c.tw == 1 ? 3.0 : 1.0);
    }
    ZImageCached src(4, 4, GFL_GREY, 8);
    ZImage dst;
    // A zero target width is refused with an exception.
    EXPECT_THROW(src.ResizeTo(dst, 0, 3), ZException);
}
