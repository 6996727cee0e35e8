// Copies between cached images, crop copy with conversion, alpha extraction,
// blending by alpha and alpha setting.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "DAzido/TempFileManager.h"
#include "DAzido/ToolkitModule.h"
#include "DAzido/ZException.h"
#include "DAzido/ZPoolMemManager.h"
#include "TestSupport.h"
#include "ZImage/cache/ZImageCached.h"

namespace
{
// Gives each test a pool of eight 1 MiB blocks, so an image of a few dozen MiB has to spill into
// temporary files, which go to the scratch folder. Temp folders, thread count and core count are
// global state: they are saved in SetUp and put back in TearDown, so other tests do not inherit
// them.
class CachedCopy : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZPoolMemManager::instance()->Init(8, 1, 1);
        // Must be read before SetFolders replaces the list, or TearDown would restore the scratch
        // folder.
        m_folders = TempFileManager::instance()->Folders();
        TempFileManager::instance()->SetFolders({m_scratch.Path()});
        m_threads = ToolkitModule::threadCount;
        m_cores = ToolkitModule::coreCount;
        ToolkitModule::threadCount = 4;
        ToolkitModule::coreCount = 2;
    }
    void TearDown() override
    {
        // TearDown runs before the members are destroyed, so the manager has stopped using the
        // scratch folder by the time m_scratch goes.
        TempFileManager::instance()->SetFolders(m_folders);
        ToolkitModule::threadCount = m_threads;
        ToolkitModule::coreCount = m_cores;
    }

    // Component c of pixel x in row y, as a double, whatever the depth.
    static double At(ZImageCached& img, int x, int y, int c)
    {
        // The row is held only until the function returns, so checks through At leave no block
        // pinned. One call opens one row, which is slow for whole images; the larger tests open
        // the row once instead.
        ZCachedLine row(img, y, false);
        // Counts components, not bytes: component 1 of pixel 2 in an RGBA image is 2 * 4 + 1 = 9
        // at each depth.
        const size_t i = size_t(x) * img.Components() + c;
        switch (img.BitsPerComponent()) {
        case 8:
            return row.Data()[i];
        case 16:
            return row.As<uint16_t>()[i];
        // Any depth other than 8 and 16 is read as float, so At and Set suit only 8, 16 and 32
        // bits.
        default:
            return row.As<float>()[i];
        }
    }
    static void Set(ZImageCached& img, int x, int y, std::initializer_list<double> values)
    {
        // Values are written from the pixel's first component on, in the scale of the depth and
        // without conversion: full scale is 255, 65535 or 1.0. A list longer than the component
        // count would run into the next pixel.
        ZCachedLine row(img, y, true);
        size_t i = size_t(x) * img.Components();
        for (double v : values) {
            switch (img.BitsPerComponent()) {
            case 8:
                row.Data()[i++] = uint8_t(v);
                break;
            case 16:
                row.As<uint16_t>()[i++] = uint16_t(v);
                break;
            default:
                row.As<float>()[i++] = float(v);
                break;
            }
        }
    }
    // Fails when f returns normally and when the text differs. An exception of another type is not
    // caught here and fails the test through the framework.
    static void ExpectMessage(const std::function<void()>& f, const char* message)
    {
        try {
            f();
            ADD_FAILURE() << "no exception, expected " << message;
        } catch (const ZException& e) {
            EXPECT_EQ(e.Message().toStdString(), message);
        }
    }
    static void ExpectNothingPinned()
    {
        // A block's state counts its pins while above 0; zero or less means that nobody holds it.
        // Call it only when no row or lock is open.
        ZPoolMemManager* pool = ZPoolMemManager::instance();
        for (int i = 0; i < pool->BlockCount(); ++i)
            EXPECT_LE(pool->Block(i)->state.load(), 0) << i;
    }

    ScratchDir m_scratch;
    QStringList m_folders;
    int m_threads = 1, m_cores = 1;
};
}

TEST_F(CachedCopy, CopyOntoALargerCanvasWithAndWithoutADoubledColumn)
{
    // The first component, 10x + y + 1, differs for each pixel and is never 0, so a shifted row or
    // column cannot pass for a right one, nor for the zero border.
    ZImageCached src(3, 2, GFL_RGB, 8);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            Set(src, x, y, {10.0 * x + y + 1, 100.0 + x, 200.0 + y});

    // Offsets 2 and 1 enlarge 3 x 2 to 5 x 3 and move the picture right and down. A column of -1
    // doubles none.
    ZImageCached canvas(src, 2, 1, -1);
    EXPECT_EQ(canvas.Width(), 5);
    EXPECT_EQ(canvas.Height(), 3);
    EXPECT_EQ(canvas.PixelType(), GFL_RGB);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            for (int c = 0; c < 3; ++c) {
                const double want = (y < 1 || x < 2) ? 0.0 : At(src, x - 2, y - 1, c);
                EXPECT_EQ(At(canvas, x, y, c), want) << x << "," << y << "," << c;
            }

    for (int column : {0, 2}) {
        // The copy is one column wider. Doubling column 0 gives source columns 0, 0, 1, 2;
        // doubling column 2 gives 0, 1, 2, 2.
        ZImageCached doubled(src, 0, 0, column);
        ASSERT_EQ(doubled.Width(), 4);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) {
                const int from = x <= column ? x : x - 1;
                EXPECT_EQ(At(doubled, x, y, 0), At(src, from, y, 0)) << column << ":" << x;
            }
    }

    // Assignment: self is a no-op, an empty source empties, copies are independent.
    ZImageCached copy;
    copy = src;
    // An assignment that dropped its own rows before copying would lose the picture here.
    copy = copy;
    EXPECT_EQ(At(copy, 2, 1, 0), At(src, 2, 1, 0));
    // The source holds 22 at this place, so a 1 showing up there would mean that both images share
    // their rows.
    Set(copy, 2, 1, {1, 1, 1});
    EXPECT_NE(At(src, 2, 1, 0), 1);
    copy = ZImageCached();
    EXPECT_EQ(copy.Width(), 0);
    EXPECT_FALSE(copy.IsValid());
}

TEST_F(CachedCopy, CopyOfAnImageLargerThanThePoolIsBitExact)
{
    // 32 rows of 32 KiB floats per block, 24 blocks: three times the pool.
    const int w = 2048, h = 32 * 24;
    ZImageCached src(w, h, GFL_RGBA, 32);
    // Here x counts components, up to w * 4. The values are raw bit patterns, because a copy that
    // goes through float arithmetic could alter a NaN without any float comparison noticing.
    auto bits = [](int x, int y) {
        uint32_t v = uint32_t(x * 2654435761u) ^ uint32_t(y * 40503u);
        // The sum stays between 0x7F800001 and 0x7F810000: the mantissa is never 0, which would
        // mean infinity, and its top bit stays clear, which makes these signalling NaNs, the kind
        // that a float operation would change.
        if ((x + y) % 7 == 0)
            v = 0x7F800001u + (v & 0xFFFF); // NaN
        if ((x + y) % 11 == 0)
            v = 0xFF800000u; // -Inf
        return v;
    };
    for (int y = 0; y < h; ++y) {
        ZCachedLine row(src, y, true);
        for (int x = 0; x < w * 4; ++x) {
            const uint32_t v = bits(x, y);
            // memcpy moves the four bytes without ever making a float of them.
            std::memcpy(row.Data() + 4 * size_t(x), &v, 4);
        }
    }
    ZImageCached copy(src);
    // Mismatches are counted and checked once, since a check per value would mean over six million
    // of them.
    int bad = 0;
    for (int y = 0; y < h; ++y) {
        ZCachedLine row(copy, y, false);
        for (int x = 0; x < w * 4; ++x) {
            uint32_t v;
            std::memcpy(&v, row.Data() + 4 * size_t(x), 4);
            bad += v != bits(x, y);
        }
    }
    EXPECT_EQ(bad, 0);
    ExpectNothingPinned();
}

TEST_F(CachedCopy, SwapHandsOverContentsSpilledRowsIncluded)
{
    // One image three times the pool (most of it spilled), one of a few bytes.
    const int w = 1024, h = 64 * 24;
    auto large = std::make_unique<ZImageCached>(w, h, GFL_RGBA, 8);
    // 251 shares no factor with the power-of-two row and block sizes, so a row or block put in the
    // wrong place changes the values.
    auto value = [](int x, int y) { return uint8_t((x * 7 + y * 13) % 251); };
    for (int y = 0; y < h; ++y) {
        ZCachedLine row(*large, y, true);
        for (int x = 0; x < w * 4; ++x)
            row.Data()[x] = value(x, y);
    }
    ZImageCached small(3, 2, GFL_RGB, 16);
    Set(small, 2, 1, {1000, 2000, 3000});

    // Geometry, format and rows all change hands, so both sides are checked, the small image's
    // unwritten pixels included.
    small.Swap(*large);
    ASSERT_EQ(small.Width(), w);
    ASSERT_EQ(small.Height(), h);
    EXPECT_EQ(small.Components(), 4);
    EXPECT_EQ(small.BitsPerComponent(), 8);
    EXPECT_EQ(large->Width(), 3);
    EXPECT_EQ(large->BitsPerComponent(), 16);
    EXPECT_EQ(At(*large, 2, 1, 2), 3000.0);
    EXPECT_EQ(At(*large, 0, 0, 0), 0.0);

    // The former small image's blocks go back when its new holder goes.
    large.reset();
    // The large picture is read back only after the object that first held it is gone, so any tie
    // left to that object would show.
    int bad = 0;
    for (int y = 0; y < h; ++y) {
        ZCachedLine row(small, y, false);
        for (int x = 0; x < w * 4; ++x)
            bad += row.Data()[x] != value(x, y);
    }
    EXPECT_EQ(bad, 0);
    ExpectNothingPinned();

    ZImageCached other(2, 2, GFL_RGB, 8);
    // A lock on either side forbids the swap, here on the argument. The refusal must leave small
    // as it was, so that the Unlock still matches and the second Swap succeeds.
    ASSERT_NE(small.Lock(false), nullptr);
    ExpectMessage([&] { other.Swap(small); }, "Invalid Parameter");
    small.Unlock();
    other.Swap(small);
    EXPECT_EQ(other.Height(), h);
}

TEST_F(CachedCopy, CropCopyClipsAtTheDestinationAndConverts)
{
    ZImageCached src(6, 4, GFL_RGB, 8);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            Set(src, x, y, {double(x * 40), double(y * 60), 7});

    // RGB 8-bit into RGBA 16-bit: v * 257, alpha at full scale.
    ZImageCached dst(4, 3, GFL_RGBA, 16);
    // Five by three pixels are asked for, but from (2, 1) only two columns and two rows fit into
    // the 4 x 3 destination; the rest is dropped without an error. Destination (x, y) comes from
    // source (x - 2 + 1, y - 1 + 1), that is (x - 1, y).
    src.CropCopyTo(1, 1, 5, 3, &dst, 2, 1);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            const bool inside = x >= 2 && y >= 1;
            // The factor 257 takes 255 exactly to 65535. Pixels outside the copied area keep the 0
            // they were created with.
            EXPECT_EQ(At(dst, x, y, 0), inside ? At(src, x - 1, y, 0) * 257 : 0) << x << "," << y;
            EXPECT_EQ(At(dst, x, y, 1), inside ? At(src, x - 1, y, 1) * 257 : 0);
            EXPECT_EQ(At(dst, x, y, 3), inside ? 65535 : 0);
        }

    // Equal formats copy the bytes; h = 0 touches nothing.
    ZImageCached same(6, 4, GFL_RGB, 8);
    src.CropCopyTo(0, 0, 6, 4, &same, 0, 0);
    EXPECT_EQ(At(same, 5, 3, 0), 200);
    src.CropCopyTo(0, 0, 6, 0, &same, 0, 0);

    ZImageCached empty, grey16(4, 4, GFL_GREY, 16);
    // An image can be created with 24 bits per component, but the crop accepts it neither as
    // source nor as destination.
    ZImageCached cmyk(4, 4, GFL_CMYK, 8), odd(4, 4, GFL_GREY, 24);
    struct Case
    {
        const char* what;
        std::function<void()> call;
        const char* message;
    };
    // A fault in the source image reports "Invalid Bitmap", one in the destination or the
    // coordinates "Invalid Parameter". The source rectangle must fit completely, so 2 + 5 > 6 is
    // refused while an overrun at the destination is clipped. A start at y = 4 is refused even
    // with a height of 0.
    const Case cases[] = {
        {"empty source", [&] { empty.CropCopyTo(0, 0, 1, 1, &dst, 0, 0); }, "Invalid Bitmap"},
        {"source depth", [&] { odd.CropCopyTo(0, 0, 1, 1, &dst, 0, 0); }, "Invalid Bitmap"},
        {"source type", [&] { cmyk.CropCopyTo(0, 0, 1, 1, &dst, 0, 0); }, "Invalid Bitmap"},
        {"empty destination", [&] { src.CropCopyTo(0, 0, 1, 1, &empty, 0, 0); }, "Invalid Parameter"},
        {"destination type", [&] { src.CropCopyTo(0, 0, 1, 1, &cmyk, 0, 0); }, "Invalid Parameter"},
        {"destination depth", [&] { src.CropCopyTo(0, 0, 1, 1, &odd, 0, 0); }, "Invalid Parameter"},
        {"dx = width", [&] { src.CropCopyTo(0, 0, 1, 1, &grey16, 4, 0); }, "Invalid Parameter"},
        {"dy < 0", [&] { src.CropCopyTo(0, 0, 1, 1, &grey16, 0, -1); }, "Invalid Parameter"},
        {"x + w > width", [&] { src.CropCopyTo(2, 0, 5, 1, &grey16, 0, 0); }, "Invalid Parameter"},
        {"y = height", [&] { src.CropCopyTo(0, 4, 1, 0, &grey16, 0, 0); }, "Invalid Parameter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectMessage(c.call, c.message);
    }
}

TEST_F(CachedCopy, ConvertAndExtractAlpha)
{
    ZImageCached rgba(5, 3, GFL_RGBA, 8);
    for (int x = 0; x < 5; ++x)
        Set(rgba, x, 2, {1, 2, 3, double(x * 60)});
    ZImageCached alpha;
    // The destination needs no preparation: the call gives it its size, grey type and the
    // requested depth. The later call for 16 bits replaces that again.
    rgba.ExtractAlpha(&alpha, 32);
    EXPECT_EQ(alpha.PixelType(), GFL_GREY);
    EXPECT_EQ(alpha.BitsPerComponent(), 32);
    for (int x = 0; x < 5; ++x)
        EXPECT_FLOAT_EQ(float(At(alpha, x, 2, 0)), float(x * 60) / 255.0f);
    rgba.ExtractAlpha(&alpha, 16);
    // 4 * 60 = 240, and 240 * 257 = 61680 at 16 bits.
    EXPECT_EQ(At(alpha, 4, 2, 0), 240 * 257);

    ZImageCached rgb(5, 3, GFL_RGB, 8);
    ExpectMessage([&] { rgb.ExtractAlpha(&alpha, 8); }, "Invalid Bitmap");

    ZImageCached grey;
    rgba.ConvertTo(&grey, GFL_GREY, 16);
    EXPECT_EQ(grey.Width(), 5);
    EXPECT_EQ(grey.PixelType(), GFL_GREY);
    ZImageCached none;
    ExpectMessage([&] { none.ConvertTo(&grey, GFL_GREY, 8); }, "Invalid Bitmap");
}

TEST_F(CachedCopy, ARowFailureIsReportedOnceAfterEveryRow)
{
    // One row is 64 KiB, so a 1 MiB block holds 16 rows and this image has six blocks. Writing to
    // the first row of each gives all of them contents that must survive eviction.
    ZImageCached src(65536, 16 * 6, GFL_GREY, 8);
    for (int y = 0; y < src.Height(); y += 16) {
        ZCachedLine row(src, y, true);
        row.Data()[0] = 1;
    }
    // Seven of the eight pool blocks pinned: no row can have both of its blocks.
    ZImageCached pin(65536, 16 * 7, GFL_GREY, 8);
    for (int b = 0; b < 7; ++b)
        pin.LockLineConst(b * 16);
    // With more cores several rows can fail at the same time; the caller must still get a single
    // exception.
    ToolkitModule::coreCount = 4;
    ZImageCached copy;
    try {
        copy = src;
        ADD_FAILURE() << "no exception";
    } catch (const ZException& e) {
        EXPECT_EQ(e.Message(), "No more block freeable :\nnot enough memory available\nor too many threads used");
        EXPECT_TRUE(e.Context().contains("ZImageCached")) << e.Context().toStdString();
    }
    // A failed assignment is not rolled back: the size is already the new one, while the pixels
    // cannot be relied on.
    EXPECT_EQ(copy.Width(), src.Width()) << "the destination has its new geometry";
    // Each LockLineConst needs its own release, or the pins made by this test would be mistaken
    // for ones left by the failed copy.
    for (int b = 0; b < 7; ++b)
        pin.ReleaseLine(b * 16);
    ExpectNothingPinned();
}

TEST_F(CachedCopy, BlendLaysAnAlphaImageOverAnother)
{
    ZImageCached src(3, 2, GFL_RGBA, 8);
    Set(src, 0, 0, {200, 100, 50, 0});   // transparent
    Set(src, 1, 0, {200, 100, 50, 255}); // opaque
    Set(src, 2, 0, {200, 100, 50, 51});  // 0.2
    ZImageCached dst(4, 4, GFL_RGBA, 8);
    for (int x = 0; x < 4; ++x)
        Set(dst, x, 1, {10, 20, 30, 99});
    // Source (0, 0) lands on destination (1, 1), so the transparent, opaque and 0.2 pixels meet
    // columns 1, 2 and 3 of row 1, and column 0 stays untouched.
    src.BlendTo(&dst, 1, 1);
    EXPECT_EQ(At(dst, 1, 1, 0), 10);
    EXPECT_EQ(At(dst, 2, 1, 0), 200);
    EXPECT_EQ(At(dst, 2, 1, 2), 50);
    EXPECT_EQ(At(dst, 3, 1, 0), 48); // 200 * 0.2 + 0.8 * 10, truncated
    EXPECT_EQ(At(dst, 3, 1, 3), 99) << "destination alpha is kept";
    EXPECT_EQ(At(dst, 0, 1, 0), 10) << "outside the overlap";

    // Into a 16-bit grey destination: converted source, blended.
    ZImageCached grey(2, 2, GFL_GREY, 16);
    src.BlendTo(&grey, 0, 0);
    // Only the opaque pixel is looked at, and only for being above 0; the exact grey weights are
    // left open here.
    EXPECT_GT(At(grey, 1, 0, 0), 0);

    // A grey source is copied, not blended; placed at the last pixel it touches only it.
    ZImageCached g(3, 3, GFL_GREY, 8);
    Set(g, 0, 0, {77});
    ZImageCached rgbDst(4, 4, GFL_RGBA, 8);
    g.BlendTo(&rgbDst, 3, 3);
    EXPECT_EQ(At(rgbDst, 3, 3, 0), 77);
    EXPECT_EQ(At(rgbDst, 3, 3, 3), 255) << "copy writes alpha as the conversion does";
    EXPECT_EQ(At(rgbDst, 2, 3, 0), 0);

    // A float source with alpha beyond 1 is held at the 8-bit range, not wrapped.
    ZImageCached hot(1, 1, GFL_RGBA, 32);
    // By the same formula as above, 3 * 255 + (1 - 3) * 100 = 565, which must be held at 255. Cut
    // down to a byte it would come out as 53.
    Set(hot, 0, 0, {1.0, 1.0, 1.0, 3.0});
    ZImageCached out(1, 1, GFL_RGB, 8);
    Set(out, 0, 0, {100, 100, 100});
    hot.BlendTo(&out, 0, 0);
    EXPECT_EQ(At(out, 0, 0, 0), 255);

    const struct
    {
        // The destination is 4 x 4, so 4 is the first position outside. A negative position is
        // refused as well, not clipped as an overrun to the right or below is.
        int x, y;
    } bad[] = {{4, 0}, {0, 4}, {-1, 0}, {0, -1}};
    for (const auto& p : bad)
        ExpectMessage([&] { src.BlendTo(&dst, p.x, p.y); }, "Invalid Parameter");
    ZImageCached empty;
    ExpectMessage([&] { empty.BlendTo(&dst, 0, 0); }, "Invalid Bitmap");
    ExpectMessage([&] { src.BlendTo(&empty, 0, 0); }, "Invalid Parameter");
}

TEST_F(CachedCopy, SetAlphaReplacesOnlyTheAlphaChannel)
{
    ZImageCached img(4, 2, GFL_RGBA, 16);
    Set(img, 3, 1, {1000, 2000, 3000, 4000});
    ZImageCached alpha(4, 2, GFL_GREY, 8);
    Set(alpha, 3, 1, {200});
    // The 8-bit mask is scaled to the image's 16 bits, so 200 becomes 51400 and replaces the 4000.
    // Depths may differ, sizes may not.
    img.SetAlpha(&alpha);
    EXPECT_EQ(At(img, 3, 1, 3), 200 * 257);
    EXPECT_EQ(At(img, 3, 1, 0), 1000);
    EXPECT_EQ(At(img, 3, 1, 2), 3000);
    EXPECT_EQ(At(img, 0, 0, 3), 0);

    // One image per broken rule: a target without alpha, a mask that is not grey, and a mask one
    // column or one row too large.
    ZImageCached rgb(4, 2, GFL_RGB, 16), rgba8(4, 2, GFL_RGBA, 8), wide(5, 2, GFL_GREY, 8), tall(4, 3, GFL_GREY, 8);
    ExpectMessage([&] { rgb.SetAlpha(&alpha); }, "Invalid Bitmap");
    ExpectMessage([&] { img.SetAlpha(&rgba8); }, "Invalid Bitmap");
    ExpectMessage([&] { img.SetAlpha(&wide); }, "Invalid Parameter");
    ExpectMessage([&] { img.SetAlpha(&tall); }, "Invalid Parameter");
}
