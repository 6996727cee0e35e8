/*
 * Checks the pools, lookup tables and small solver that keypoint extraction is built on, without
 * running an extraction. The pool tests read the block and free-byte counts after each request, so
 * they fix where memory is carved and not merely that it is handed out. The table tests compare
 * single entries, and the arctangent built on them, with the standard library. The last test moves
 * a linked list of keys out of a context's pool into a PictureKeys and frees the context before
 * looking at the copy.
 */
#include "kernel/detect/PictureKeys.h"
#include "kernel/detect/SiftContext.h"
#include "ZMath/Solve3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

TEST(SiftContextPool, CarvesFromTheEndOfFixedBlocks)
{
    SiftContext ctx;
    EXPECT_EQ(ctx.PoolBlockCount(SiftContext::KeyPool), 0);

    // 19 requests of 104 bytes fit one block of 2040 usable bytes; the 20th opens a second.
    char* previous = nullptr;
    for (int i = 0; i < 20; ++i) {
        char* p = static_cast<char*>(ctx.AllocFromPool(104, SiftContext::KeyPool));
        // Request 19 is left out because it comes from another block: 19 * 104 = 1976 leaves 64 of
        // the 2040 bytes, too few for 104 more, so its address has no fixed distance from the one
        // before.
        if (i > 0 && i < 19) {
            EXPECT_EQ(p, previous - 104) << "request " << i;
        }
        previous = p;
    }
    EXPECT_EQ(ctx.PoolBlockCount(SiftContext::KeyPool), 2);

    // Exactly the usable size fits a fresh standard block.
    ctx.FreePool(SiftContext::KeyPool);
    ctx.AllocFromPool(2040, SiftContext::KeyPool);
    EXPECT_EQ(ctx.PoolBlockCount(SiftContext::KeyPool), 1);
    EXPECT_EQ(ctx.PoolFreeCount(SiftContext::KeyPool), 0);
}

TEST(SiftContextPool, OversizedRequestGetsABlockOfItsOwn)
{
    SiftContext ctx;
    ctx.AllocFromPool(16, 5);
    ctx.AllocFromPool(2041, 5);
    // 2041 is one byte past the standard 2040, so the request cannot share a block even though the
    // first one still has 2024 bytes left. Those bytes no longer show in the free count below.
    EXPECT_EQ(ctx.PoolBlockCount(5), 2);
    EXPECT_EQ(ctx.PoolFreeCount(5), 0);
    // The next small request cannot use what the oversized block left: a new block.
    ctx.AllocFromPool(8, 5);
    EXPECT_EQ(ctx.PoolBlockCount(5), 3);
    EXPECT_EQ(ctx.PoolFreeCount(5), 2040 - 8);
}

TEST(SiftContextPool, CarvedMemoryIsAlignedForKeyRecords)
{
    SiftContext ctx;
    // A descriptor (36 bytes) between two keys must not leave the second key misaligned.
    for (int i = 0; i < 50; ++i) {
        void* key = ctx.AllocFromPool(sizeof(SiftKey), SiftContext::KeyPool);
        // 36 is a multiple of 4 but not of 8, so carving exact sizes would shift a following key
        // that needs 8-byte alignment.
        void* desc = ctx.AllocFromPool(SiftContext::DescriptorSize, SiftContext::KeyPool);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(key) % alignof(SiftKey), 0u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(desc) % 4, 0u);
    }
}

TEST(SiftContextPool, FreedPoolCanBeCarvedAgainAndImagesHaveRowPointers)
{
    SiftContext ctx;
    SiftImage* img = ctx.CreateFloatImage(30, 50, SiftContext::ImagePool);
    ASSERT_EQ(img->rows, 30);
    ASSERT_EQ(img->cols, 50);
    for (int r = 1; r < 30; ++r)
        EXPECT_EQ(img->pixels[r], img->pixels[r - 1] + 50);
    // The image takes 30 * 50 floats, 6000 bytes and so more than a standard block; writing the
    // last pixel touches its far end.
    img->pixels[29][49] = 1.0f;
    ctx.FreePool(SiftContext::ImagePool);
    EXPECT_EQ(ctx.PoolBlockCount(SiftContext::ImagePool), 0);
    EXPECT_EQ(ctx.PoolFreeCount(SiftContext::ImagePool), 0);
    ctx.AllocFromPool(12, SiftContext::ImagePool);
    EXPECT_EQ(ctx.PoolBlockCount(SiftContext::ImagePool), 1);
}

TEST(SiftContext, ThreadCountAndFree)
{
    SiftContext ctx;
    EXPECT_EQ(ctx.ThreadCount(), 1);
    ctx.SetThreadCount(1);
    EXPECT_EQ(ctx.ThreadCount(), 1);
    ctx.SetThreadCount(8);
    EXPECT_EQ(ctx.ThreadCount(), 8);
    EXPECT_EQ(ctx.ResultCount(7), 0);
    // Freeing a context that never carved anything, and freeing it twice, is harmless.
    ctx.Free();
    ctx.Free();
    for (int p = 0; p < SiftContext::PoolCount; ++p)
        EXPECT_EQ(ctx.PoolBlockCount(p), 0);
}

TEST(SiftContext, Tables)
{
    SiftContext ctx;
    // Entry i holds the function at the middle of its 0.01 step, i * 0.01 + 0.005: entry 999
    // stands for 9.995 and entry 100 for 1.005.
    EXPECT_FLOAT_EQ(ctx.ExpTable(0), static_cast<float>(std::exp(-0.005)));
    EXPECT_FLOAT_EQ(ctx.ExpTable(999), static_cast<float>(std::exp(-9.995)));
    EXPECT_FLOAT_EQ(ctx.AtanTable(0), static_cast<float>(std::atan(0.005)));
    EXPECT_FLOAT_EQ(ctx.AtanTable(100), static_cast<float>(std::atan(1.005)));
}

TEST(SiftContext, TableArctangentCoversEveryQuadrant)
{
    SiftContext ctx;
    // The arguments are (dx, dy), the reverse of std::atan2. Two zeros have no ratio, and the
    // result is then exactly 0.
    EXPECT_EQ(ctx.TableAtan2(0.0f, 0.0f), 0.0f);
    // Table steps are 0.01 in the ratio, so the error stays below about 0.01 rad.
    for (int deg = -179; deg <= 180; deg += 7) {
        const double a = deg * M_PI / 180.0;
        const float dx = static_cast<float>(10.0 * std::cos(a));
        const float dy = static_cast<float>(10.0 * std::sin(a));
        double diff = ctx.TableAtan2(dx, dy) - a;
        // Near the half turn the two angles may differ by almost 2 pi while pointing the same way;
        // the remainder folds that to a small difference.
        diff = std::remainder(diff, 2.0 * M_PI);
        EXPECT_LT(std::fabs(diff), 0.011) << deg;
    }
    // Axis directions.
    EXPECT_NEAR(ctx.TableAtan2(1.0f, 0.0f), 0.0, 0.011);
    EXPECT_NEAR(ctx.TableAtan2(0.0f, 1.0f), M_PI / 2, 0.011);
    EXPECT_NEAR(std::fabs(ctx.TableAtan2(-1.0f, 0.0f)), M_PI, 0.011);
    EXPECT_NEAR(ctx.TableAtan2(0.0f, -1.0f), -M_PI / 2, 0.011);
}

TEST(SiftRefinement, SolvesRegularSystemsAndRefusesSingularOnes)
{
    float H[3][3] = {{2, 1, 0}, {1, 3, 1}, {0, 1, 4}};
    float b[3] = {3, 5, 5}; // x = (1, 1, 1)
    float x[3];
    ASSERT_TRUE(SolvePivoted3(H, b, x));
    for (float v : x)
        EXPECT_NEAR(v, 1.0f, 1e-5f);

    // No change along the scale axis: the first column is zero.
    float S[3][3] = {{0, 0, 0}, {0, -2, 0.1f}, {0, 0.1f, -3}};
    float c[3] = {0.01f, 0.02f, 0.03f};
    EXPECT_FALSE(SolvePivoted3(S, c, x));

    // Dependent rows.
    float D[3][3] = {{1, 2, 3}, {2, 4, 6}, {1, 0, 1}};
    float d[3] = {1, 2, 3};
    // With the largest pivot taken first, (2, 4, 6) cancels the first row and leaves (0, -2, -2)
    // of the third, so the zero pivot appears at the last step and not at the first as in S.
    EXPECT_FALSE(SolvePivoted3(D, d, x));
}

TEST(PictureKeys, StoresCopiesWithoutLinks)
{
    SiftContext ctx;
    SiftKey* head = nullptr;
    for (int i = 0; i < 3; ++i) {
        auto* k = static_cast<SiftKey*>(ctx.AllocFromPool(sizeof(SiftKey), SiftContext::KeyPool));
        *k = SiftKey{};
        k->row = i;
        k->descriptor = static_cast<quint8*>(ctx.AllocFromPool(36, SiftContext::KeyPool));
        for (int b = 0; b < 36; ++b)
            k->descriptor[b] = static_cast<quint8>(10 * i + b);
        // A link that is not null, so that the null check below passes only if the stored copy had
        // it cleared.
        k->link = k;
        k->next = head;
        head = k;
    }
    PictureKeys set;
    set.Store(head, 3, 7);
    // Freed before the checks: records and descriptors must be copies, since the list they came
    // from is gone.
    ctx.Free();
    ASSERT_EQ(set.Count(), 3);
    for (int i = 0; i < 3; ++i) {
        const SiftKey* k = set.keys[i];
        EXPECT_EQ(k, set.records + i);
        EXPECT_EQ(k->row, 2 - i); // list order kept
        EXPECT_EQ(k->picture, 7);
        EXPECT_EQ(k->next, nullptr);
        EXPECT_EQ(k->link, nullptr);
        EXPECT_EQ(k->neighbours, nullptr);
        EXPECT_EQ(k->descriptor, set.descriptors + 36 * i);
        EXPECT_EQ(k->descriptor[5], 10 * (2 - i) + 5);
    }
    set.Store(nullptr, 0, 1);
    EXPECT_EQ(set.Count(), 0);
    EXPECT_EQ(set.records, nullptr);
}
