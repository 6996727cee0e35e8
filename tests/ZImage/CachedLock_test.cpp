// Whole-image lock of cached images and zone copies in and out.
#include <gtest/gtest.h>

#include <cstring>

#include "DAzido/TempFileManager.h"
#include "DAzido/ZException.h"
#include "DAzido/ZPoolMemManager.h"
#include "TestSupport.h"
#include "ZImage/cache/ZImageCached.h"

namespace
{
// 65536 grey 8-bit pixels per row: 16 rows per 1 MiB block.
constexpr int kWide = 65536;
// 1 MiB / 65536 bytes = 16. Holds only for rows of 65536 bytes, such as kWide grey pixels or a
// quarter as many RGBA ones.
constexpr int kRowsPerBlock = 16;

// The pool has only eight blocks, so a block left pinned soon matters, and the tests can compare
// block states and the free queue with exact numbers. Temporary files go to the scratch folder
// until TearDown restores the former list.
class CachedLock : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZPoolMemManager::instance()->Init(8, 1, 1);
        m_folders = TempFileManager::instance()->Folders();
        TempFileManager::instance()->SetFolders({m_scratch.Path()});
    }
    void TearDown() override { TempFileManager::instance()->SetFolders(m_folders); }

    // In Get and Put x is a byte offset, which equals the pixel only for 8-bit grey. In an RGB
    // image, 5 is the third component of pixel 1.
    static uint8_t Get(ZImageCached& img, int x, int y)
    {
        ZCachedLine row(img, y, false);
        return row.Data()[x];
    }
    static void Put(ZImageCached& img, int x, int y, uint8_t v)
    {
        ZCachedLine row(img, y, true);
        row.Data()[x] = v;
    }
    // Answers the pin count of block b: 0 when it is in the pool but unused, and -1 when it has no
    // pool memory at the moment.
    static int32_t Refs(const ZImageCached& img, int b)
    {
        const ZPoolMemBloc* p = img.Bloc(b)->poolBlock.load();
        return p ? p->state.load() : -1;
    }
    ScratchDir m_scratch;
    QStringList m_folders;
};
}

TEST_F(CachedLock, OneBlockImageLendsAViewOnItsBlock)
{
    ZImageCached img(40, 30, GFL_RGB, 8);
    ASSERT_EQ(img.BlockCount(), 1);
    // The image object returned by Lock exists from the start and is merely empty while unlocked,
    // which is why the address is compared with a later Lock.
    ZImage* before = img.GetLockedImage();
    EXPECT_TRUE(before->IsEmpty());
    img.Lock(false);
    EXPECT_FALSE(img.Bloc(0)->dirty.load());
    img.Unlock();
    Put(img, 5, 3, 77);

    // Nested locks hand out the same view, and each one pins the block once more. Only the last
    // Unlock empties the view; until then the pointers into it stay good.
    ZImage* a = img.Lock(false);
    ZImage* b = img.Lock(false);
    EXPECT_EQ(a, before);
    EXPECT_EQ(b, a);
    EXPECT_EQ(img.LockCount(), 2);
    EXPECT_EQ(Refs(img, 0), 2);
    EXPECT_EQ(a->Width(), 40);
    EXPECT_EQ(a->Height(), 30);
    // The view lies directly on the block, so it has to use the cached image's own row length.
    EXPECT_EQ(a->BytesPerLine(), img.BytesPerLine());
    EXPECT_EQ(a->Line(3)[5], 77);
    img.Unlock();
    EXPECT_FALSE(a->IsEmpty());
    img.Unlock();
    EXPECT_TRUE(a->IsEmpty());
    EXPECT_EQ(Refs(img, 0), 0);
    EXPECT_EQ(Get(img, 5, 3), 77);

    // Locked for writing: dirty at once, changes visible to the row access before Unlock.
    ZImage* w = img.Lock(true);
    EXPECT_TRUE(img.Bloc(0)->dirty.load());
    w->Line(7)[2] = 99;
    EXPECT_EQ(Get(img, 2, 7), 99);
    img.Unlock();
    img.Unlock(); // without its Lock: ignored
    EXPECT_EQ(img.LockCount(), 0);
}

TEST_F(CachedLock, SeveralBlocksLendACopyWrittenBackAfterAWriteLock)
{
    // 61 rows still need four blocks, the last one holding 13. Row 50, used below, lies in that
    // partly filled block (rows 48 to 60).
    ZImageCached img(kWide, kRowsPerBlock * 4 - 3, GFL_GREY, 8);
    ASSERT_EQ(img.BlockCount(), 4);
    Put(img, 100, 50, 5);

    struct Case
    {
        const char* what;
        // Whether the outer and the inner lock ask for writing. One of them is enough to have the
        // copy written back, in either order.
        bool first, second;
        bool written;
    };
    const Case cases[] = {
        {"write then read", true, false, true},
        {"read then write", false, true, true},
        {"read only", false, false, false},
    };
    uint8_t value = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh value per case, so one written back by an earlier case cannot pass for this
        // one's.
        ++value;
        ZImage* a = img.Lock(c.first);
        EXPECT_EQ(a->Line(50)[100], Get(img, 100, 50));
        // With several blocks the caller gets a joined copy, so this change stays invisible to row
        // access until the copy is written back.
        a->Line(50)[100] = value;
        ZImage* b = img.Lock(c.second);
        EXPECT_EQ(b, a);
        EXPECT_EQ(b->Line(50)[100], value);
        img.Unlock();
        EXPECT_NE(Get(img, 100, 50), value) << "written back before the last Unlock";
        img.Unlock();
        // In the read-only case the change is thrown away with the copy, and the row still holds
        // 12 from the case before.
        EXPECT_EQ(Get(img, 100, 50) == value, c.written);
        EXPECT_TRUE(img.GetLockedImage()->IsEmpty());
    }
}

TEST_F(CachedLock, ReadLockDirtiesNothingAndWriteLockDirtiesEveryBlock)
{
    ZImageCached img(kWide, kRowsPerBlock * 4, GFL_GREY, 8);
    img.Lock(false);
    img.Unlock();
    for (int b = 0; b < 4; ++b)
        EXPECT_FALSE(img.Bloc(b)->dirty.load()) << b;
    // Nothing is changed under this lock, yet each block counts as dirty: asking for write access
    // is enough.
    img.Lock(true);
    img.Unlock();
    for (int b = 0; b < 4; ++b)
        EXPECT_TRUE(img.Bloc(b)->dirty.load()) << b;
}

TEST_F(CachedLock, LockOfAnUnusableImageFailsAndStaysUnlocked)
{
    ZImageCached never;
    try {
        never.Lock(false);
        ADD_FAILURE() << "no exception";
    } catch (const ZException& e) {
        EXPECT_EQ(e.Message(), "Invalid Parameter");
    }
    // A failed Lock leaves no count behind, so its caller owes no Unlock.
    EXPECT_EQ(never.LockCount(), 0);

    ZImageCached released(kWide, kRowsPerBlock * 4, GFL_GREY, 8);
    // The refused Create has already given up the old pixels, so the image is no longer usable and
    // the Lock after it must fail too.
    EXPECT_THROW(released.Create(kWide, 0, GFL_GREY, 8), ZException);
    EXPECT_THROW(released.Lock(true), ZException);
    EXPECT_EQ(released.LockCount(), 0);
}

TEST_F(CachedLock, ReleasingALockedImageUndoesItsLocksWithoutThrowing)
{
    {
        ZImageCached img(kWide, kRowsPerBlock * 4, GFL_GREY, 8);
        img.Lock(true)->Line(0)[0] = 1;
        img.Lock(false);
        // Create drops both locks and the pending copy along with the old contents. The 1 written
        // above must not reach the new image, which reads 0.
        img.Create(kWide, kRowsPerBlock * 2, GFL_GREY, 8);
        EXPECT_EQ(img.LockCount(), 0);
        EXPECT_TRUE(img.GetLockedImage()->IsEmpty());
        EXPECT_EQ(Get(img, 0, 0), 0);
    }
    {
        // A one-block image pins its pool block once per lock, so the destructor has two pins to
        // undo.
        ZImageCached one(16, 16, GFL_GREY, 8);
        one.Lock(true);
        one.Lock(true);
        // destroyed while locked twice
    }
    ZPoolMemManager* pool = ZPoolMemManager::instance();
    // Both images are gone by now, so the free queue must hold the whole pool. unsafe_size() can
    // be relied on only while no other thread uses the queue.
    EXPECT_EQ(int(pool->freeQueue.unsafe_size()), pool->BlockCount()) << "a block stayed pinned";
}

TEST_F(CachedLock, ZonesCopyOutAndPasteIn)
{
    ZImageCached img(7, 5, GFL_RGB, 16);
    for (int y = 0; y < 5; ++y) {
        ZCachedLine row(img, y, true);
        auto* p = row.As<uint16_t>();
        // Row and component can both be read off the number, 2006 being row 2, component 6, so a
        // wrong offset shows at once.
        for (int i = 0; i < 7 * 3; ++i)
            p[i] = uint16_t(y * 1000 + i);
    }
    ZImage whole;
    img.GetZone(0, 0, 7, 5, &whole);
    EXPECT_EQ(whole.Type(), GFL_RGB);
    EXPECT_EQ(whole.BitsPerComponent(), 16);
    EXPECT_EQ(whole.BytesPerLine(), 44); // 42 rounded up to 4
    for (int y = 0; y < 5; ++y) {
        const auto* p = reinterpret_cast<const uint16_t*>(whole.Line(y));
        for (int i = 0; i < 21; ++i)
            ASSERT_EQ(p[i], y * 1000 + i);
        // The 21 components fill 42 of the 44 bytes; the last two must be cleared, not left with
        // old memory.
        EXPECT_EQ(p[21], 0) << "padding";
    }

    ZImage part;
    img.GetZone(2, 1, 3, 2, &part);
    EXPECT_EQ(part.Width(), 3);
    // Row 1 of the zone is image row 2, and its first pixel is column 2, so component 2 * 3 = 6.
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(part.Line(1))[0], 2000 + 6);

    // Paste a 2 x 2 patch at (4, 3): the rest of those rows stays.
    ZImage patch(2, 2, GFL_RGB, 16, true);
    // Last component of the patch's lower right pixel. Pasted at (4, 3) it lands in row 4 at
    // component 4 * 3 + 5 = 17, the end of the image's row.
    reinterpret_cast<uint16_t*>(patch.Line(1))[5] = 4242;
    img.SetZone(&patch, 4, 3);
    ZImage after;
    img.GetZone(0, 0, 7, 5, &after);
    const auto* r4 = reinterpret_cast<const uint16_t*>(after.Line(4));
    EXPECT_EQ(r4[4 * 3 + 5], 4242);
    EXPECT_EQ(r4[4 * 3], 0);
    // Component 11 ends pixel 3, directly left of the patch, so a paste that began too early would
    // overwrite it.
    EXPECT_EQ(r4[3 * 3 + 2], 4000 + 11);

    // Out of the image or of another format: refused, nothing written.
    EXPECT_THROW(img.GetZone(5, 0, 3, 1, &part), ZException);
    EXPECT_THROW(img.GetZone(-1, 0, 1, 1, &part), ZException);
    // 6 + 2 exceeds the width of 7. Zones must fit completely; they are not clipped as CropCopyTo
    // and BlendTo do at their destination.
    EXPECT_THROW(img.SetZone(&patch, 6, 0), ZException);
    ZImage grey(2, 2, GFL_GREY, 16, true);
    EXPECT_THROW(img.SetZone(&grey, 0, 0), ZException);
}

TEST_F(CachedLock, SetZoneDirtiesOnlyTheBlocksOfItsRows)
{
    ZImageCached img(kWide, kRowsPerBlock * 4, GFL_GREY, 8);
    for (int b = 0; b < 4; ++b) {
        // Opening a row for reading brings each block into use while leaving it clean, so dirt
        // found later comes from SetZone.
        ZCachedLine row(img, b * kRowsPerBlock, false);
    }
    ZImage empty;
    // An empty picture is accepted and does nothing, instead of being refused for its format.
    img.SetZone(&empty, 0, 0);
    for (int b = 0; b < 4; ++b)
        EXPECT_FALSE(img.Bloc(b)->dirty.load());

    ZImage strip(kWide, 3, GFL_GREY, 8, true);
    std::memset(strip.Line(1), 9, kWide);
    // The strip covers rows 36 to 38, all in block 2 (rows 32 to 47). Its middle line, filled with
    // 9, becomes row 37.
    img.SetZone(&strip, 0, kRowsPerBlock * 2 + 4);
    EXPECT_FALSE(img.Bloc(0)->dirty.load());
    EXPECT_FALSE(img.Bloc(1)->dirty.load());
    EXPECT_TRUE(img.Bloc(2)->dirty.load());
    EXPECT_FALSE(img.Bloc(3)->dirty.load());
    EXPECT_EQ(Get(img, kWide - 1, kRowsPerBlock * 2 + 5), 9);
}

TEST_F(CachedLock, CopyIntoFillsAPictureAndKeepsAMatchingOne)
{
    struct Case
    {
        const char* name;
        int width, height, type, bits;
        int destWidth; // 0: an empty picture; otherwise its width, in the image's format
    };
    const Case cases[] = {
        {"one block, empty picture", 7, 5, GFL_RGBA, 8, 0},
        {"one block, picture of another width", 7, 5, GFL_RGB, 16, 9},
        {"several blocks, matching picture", kWide, kRowsPerBlock * 3, GFL_GREY, 8, kWide},
        {"several blocks, empty picture", kWide / 4, kRowsPerBlock * 5, GFL_RGBA, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZImageCached img(c.width, c.height, c.type, c.bits);
        // Pixel bytes only, without padding, as the picture and the cached rows may be padded
        // differently.
        const size_t n = size_t(c.width) * img.BytesPerPixel();
        for (int y = 0; y < c.height; ++y) {
            ZCachedLine row(img, y, true);
            for (size_t i = 0; i < n; ++i)
                row.Data()[i] = uint8_t(i * 7 + size_t(y) * 13 + 1);
        }
        ZImage dest;
        if (c.destWidth > 0)
            dest.Create(c.destWidth, c.height, c.type, c.bits);
        // Remembered to tell whether CopyInto kept the buffer; creating the picture anew would
        // give up this one.
        const uint8_t* before = dest.IsEmpty() ? nullptr : dest.Data();
        img.CopyInto(dest);
        EXPECT_EQ(dest.Width(), c.width);
        EXPECT_EQ(dest.Height(), c.height);
        EXPECT_EQ(dest.Type(), c.type);
        EXPECT_EQ(dest.BitsPerComponent(), c.bits);
        if (c.destWidth == c.width) {
            EXPECT_EQ(dest.Data(), before) << "a matching picture keeps its buffer";
        }
        for (int y = 0; y < c.height; ++y) {
            ZCachedLine row(img, y, false);
            // Stops at the first wrong row, where going on could report thousands.
            ASSERT_EQ(std::memcmp(dest.Line(y), row.Data(), n), 0) << "row " << y;
        }
        // Whatever access CopyInto needs, it must have given back by the time it returns.
        EXPECT_EQ(img.LockCount(), 0);
    }
}
