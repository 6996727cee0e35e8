// Rows taken for a full overwrite: blocks met for the first time skip their zero fill,
// yet every row that was not written still reads as zero, through eviction, spill,
// reload, concurrent takes and failures in the middle of a pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include <signal.h>
#include <sys/resource.h>

#include "DAzido/ZException.h"
#include "ZImage/cache/ZImageCached.h"
#include "support/CachedPoolFixture.h"

namespace
{
// 65534 grey 8-bit pixels: 65536 bytes per row with two of padding, 16 rows per 1 MiB block.
constexpr int kWidth = 65534;
constexpr int kRowsPerBlock = 16;
constexpr int kPoolBlocks = 16;

// Noise (spills at full size), never an all-zero row.
void FillRow(uint8_t* row, size_t n, int y, uint64_t seed)
{
    for (size_t i = 0; i < n; i += 8) {
        const uint64_t v = Mix64(seed * 1000003u + uint64_t(y) * 65537u + i) | 1;
        std::memcpy(row + i, &v, std::min<size_t>(8, n - i));
    }
}

bool RowMatches(const uint8_t* row, size_t n, int y, uint64_t seed)
{
    std::vector<uint8_t> want(n);
    FillRow(want.data(), n, y, seed);
    return std::memcmp(row, want.data(), n) == 0;
}

bool RowIsZero(const uint8_t* row, size_t n)
{
    return std::all_of(row, row + n, [](uint8_t v) { return v == 0; });
}

class CachedOverwrite : public CachedPoolFixture
{
protected:
    // Leaves every pool block free and full of non-zero bytes.
    static void PoisonPool()
    {
        ZImageCached junk(kWidth, kRowsPerBlock * kPoolBlocks, GFL_GREY, 8);
        for (int y = 0; y < junk.Height(); ++y) {
            ZCachedLine row(junk, y, true);
            std::memset(row.Data(), 0xA5, size_t(junk.BytesPerLine()));
        }
    }
    static void ExpectNothingPinned()
    {
        ZPoolMemManager* pool = ZPoolMemManager::instance();
        for (int i = 0; i < pool->BlockCount(); ++i)
            EXPECT_LE(pool->Block(i)->state.load(), 0) << "block " << i;
    }
};
}

TEST_F(CachedOverwrite, RowsNotOverwrittenReadAsZeroThroughSpillAndReload)
{
    struct Case
    {
        const char* name;
        int blocks;                 // image height in blocks (the pool holds 16)
        bool (*written)(int y);     // rows the pass overwrites
    };
    const Case cases[] = {
        {"every third row, four times the pool", 64, [](int y) { return y % 3 == 0; }},
        {"first row of each block, four times the pool", 64, [](int y) { return y % kRowsPerBlock == 0; }},
        {"all but the last row of each block", 40, [](int y) { return y % kRowsPerBlock != kRowsPerBlock - 1; }},
        {"half the blocks whole, resident", 8, [](int y) { return (y / kRowsPerBlock) % 2 == 0; }},
        {"a few rows, resident", 6, [](int y) { return y == 5 || y == 17 || y == 18 || y == 95; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PoisonPool();
        ZImageCached img(kWidth, kRowsPerBlock * c.blocks, GFL_GREY, 8);
        const size_t n = size_t(img.BytesPerLine());
        ASSERT_EQ(img.LinesPerBlock(), kRowsPerBlock);
        for (int y = 0; y < img.Height(); ++y) {
            if (!c.written(y))
                continue;
            ZCachedLine row(img, y, ZCachedLine::Overwrite);
            FillRow(row.Data(), n, y, 7);
        }
        // Twice: the second round reloads what the first one spilled or dropped.
        for (int round = 0; round < 2; ++round) {
            int bad = 0;
            for (int y = 0; y < img.Height(); ++y) {
                ZCachedLine row(img, y, false);
                const bool ok = c.written(y) ? RowMatches(row.Data(), n, y, 7) : RowIsZero(row.Data(), n);
                bad += ok ? 0 : 1;
            }
            EXPECT_EQ(bad, 0) << "round " << round;
        }
        ExpectNothingPinned();
    }
}

TEST_F(CachedOverwrite, OverwritesAndReadsOfOneBlockFromManyThreads)
{
    // Even rows are overwritten while other threads read the odd rows of the same fresh
    // blocks: the readers' fill must neither show them garbage nor touch a row being written.
    constexpr int kBlocks = 8;
    std::mt19937 rng(11);
    for (int round = 0; round < 12; ++round) {
        PoisonPool();
        ZImageCached img(kWidth, kRowsPerBlock * kBlocks, GFL_GREY, 8);
        const size_t n = size_t(img.BytesPerLine());
        std::vector<int> order(size_t(img.Height()));
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), rng);
        int badReads = 0;
#pragma omp parallel for schedule(dynamic, 1) num_threads(8) reduction(+ : badReads)
        for (int i = 0; i < img.Height(); ++i) {
            const int y = order[size_t(i)];
            if (y % 2 == 0) {
                ZCachedLine row(img, y, ZCachedLine::Overwrite);
                FillRow(row.Data(), n, y, uint64_t(round));
            } else {
                ZCachedLine row(img, y, false);
                badReads += RowIsZero(row.Data(), n) ? 0 : 1;
            }
        }
        EXPECT_EQ(badReads, 0) << "round " << round;
        int bad = 0;
        for (int y = 0; y < img.Height(); ++y) {
            ZCachedLine row(img, y, false);
            bad += (y % 2 == 0 ? RowMatches(row.Data(), n, y, uint64_t(round)) : RowIsZero(row.Data(), n)) ? 0 : 1;
        }
        EXPECT_EQ(bad, 0) << "round " << round;
        ExpectNothingPinned();
    }
}

TEST_F(CachedOverwrite, CopyFailingMidwayLeavesEveryUnwrittenRowZero)
{
    const int dh = kRowsPerBlock * 3 + 5;
    // Twenty blocks of noise, all spilled: the copy reloads them clean.
    ZImageCached src(kWidth, kRowsPerBlock * 20, GFL_GREY, 8);
    const size_t n = size_t(src.BytesPerLine());
    for (int y = 0; y < src.Height(); ++y) {
        ZCachedLine row(src, y, true);
        FillRow(row.Data(), kWidth, y, 3);
    }
    {
        ZImageCached filler(kWidth, kRowsPerBlock * kPoolBlocks, GFL_GREY, 8);
        for (int y = 0; y < filler.Height(); ++y) {
            ZCachedLine row(filler, y, false);
        }
        PoisonPool();
    }
    // Spill files may grow to 4 KiB only: once the pool is full of written blocks of the
    // copy, every take fails.
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    rlimit saved = {};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    ZImageCached copy;
    QString message;
    try {
        copy.Copy(src, 0, dh, -1);
    } catch (const ZException& e) {
        message = e.Message();
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_TRUE(message.startsWith("Cannot write into temporary file")) << message.toStdString();
    ASSERT_EQ(copy.Height(), src.Height() + dh);
    ExpectNothingPinned();

    int copied = 0, zero = 0, bad = 0;
    for (int y = 0; y < copy.Height(); ++y) {
        ZCachedLine row(copy, y, false);
        if (y >= dh && RowMatches(row.Data(), kWidth, y - dh, 3) && RowIsZero(row.Data() + kWidth, n - kWidth))
            ++copied;
        else if (RowIsZero(row.Data(), n))
            ++zero;
        else
            ++bad;
    }
    EXPECT_EQ(bad, 0);
    EXPECT_GT(copied, 0);
    EXPECT_GT(zero, dh) << "the failure left rows of the copy unwritten";
    ExpectNothingPinned();
}
