// Cached image layout, row access, eviction and spill to temporary files.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/resource.h>

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include "DAzido/TempFileManager.h"
#include "DAzido/ToolkitModule.h"
#include "DAzido/ZException.h"
#include "DAzido/ZOmp.h"
#include "DAzido/ZPoolMemManager.h"
#include "TestSupport.h"
#include "ZImage/cache/ZImageCached.h"
#include "ZImage/cache/ZImageCachedSpill.h"

namespace
{
constexpr int kMiB = 1048576;

// Row content: noise (incompressible) for odd rows, a smooth ramp for even ones.
void FillRow(uint8_t* row, size_t n, int y, uint64_t seed)
{
    if (y % 2) {
        for (size_t i = 0; i < n; i += 8) {
            const uint64_t v = Mix64(seed * 1000003u + uint64_t(y) * 65537u + i);
            std::memcpy(row + i, &v, std::min<size_t>(8, n - i));
        }
    } else {
        for (size_t i = 0; i < n; ++i)
            row[i] = uint8_t((i / 7 + size_t(y) + seed) & 0xFF);
    }
}

bool RowMatches(const uint8_t* row, size_t n, int y, uint64_t seed)
{
    std::vector<uint8_t> want(n);
    FillRow(want.data(), n, y, seed);
    return std::memcmp(row, want.data(), n) == 0;
}

class CachedRows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_scratch.IsValid());
        PoolOf(6);
        m_oldFolders = TempFileManager::instance()->Folders();
        TempFileManager::instance()->SetFolders({m_scratch.Path()});
    }
    void TearDown() override { TempFileManager::instance()->SetFolders(m_oldFolders); }

    static void PoolOf(int blocks, int blockMB = 1)
    {
        ZPoolMemManager::instance()->Init(blocks * blockMB, 1, blockMB);
    }
    static ZPoolMemManager* Pool() { return ZPoolMemManager::instance(); }

    // No block holds a reference and every block is either free or owned.
    static void ExpectNothingPinned()
    {
        ZPoolMemManager* pool = Pool();
        int queued = int(pool->freeQueue.unsafe_size());
        int owned = 0;
        for (int i = 0; i < pool->BlockCount(); ++i) {
            const int32_t s = pool->Block(i)->state.load();
            EXPECT_LE(s, 0) << "block " << i << " still referenced";
            if (s == 0)
                ++owned;
        }
        EXPECT_EQ(queued + owned, pool->BlockCount()) << "a pool block was lost";
    }

    QStringList SpillFiles() const
    {
        QStringList files;
        QDirIterator it(m_scratch.Path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        return files;
    }

    void WriteAll(ZImageCached& img, uint64_t seed)
    {
        const size_t n = size_t(img.BytesPerLine());
        for (int y = 0; y < img.Height(); ++y) {
            ZCachedLine row(img, y, true);
            FillRow(row.Data(), n, y, seed);
        }
    }
    int CountBadRows(ZImageCached& img, uint64_t seed)
    {
        const size_t n = size_t(img.BytesPerLine());
        int bad = 0;
        for (int y = 0; y < img.Height(); ++y) {
            ZCachedLine row(img, y, false);
            bad += RowMatches(row.Data(), n, y, seed) ? 0 : 1;
        }
        return bad;
    }

    ScratchDir m_scratch;
    QStringList m_oldFolders;
};

// 65536 grey 8-bit pixels per row: 16 rows per 1 MiB block.
constexpr int kWide = 65536;
constexpr int kRowsPerBlock = 16;
}

TEST_F(CachedRows, LayoutFollowsPoolBlockSize)
{
    PoolOf(2, 8);
    struct Case
    {
        int w, h, type, bits;
        int bpp, bpl, lines, blocks;
        int64_t size, last;
    };
    const Case cases[] = {
        {1000, 3000, GFL_RGBA, 32, 16, 16000, 524, 6, 8384000, 6080000},
        {4001, 2000, GFL_RGB, 8, 3, 12004, 698, 3, 8378792, 7250416},
        {3, 10, GFL_GREY, 8, 1, 4, 10, 1, 40, 40},
        {1024, 2048, GFL_GREY, 32, 4, 4096, 2048, 1, 8388608, 8388608},
        {1024, 4096, GFL_GREY, 32, 4, 4096, 2048, 2, 8388608, 8388608},
    };
    for (const Case& c : cases) {
        ZImageCached img(c.w, c.h, c.type, c.bits);
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        EXPECT_TRUE(img.IsValid());
        EXPECT_EQ(img.BytesPerPixel(), c.bpp);
        EXPECT_EQ(img.BytesPerLine(), c.bpl);
        EXPECT_EQ(img.LinesPerBlock(), c.lines);
        EXPECT_EQ(img.BlockCount(), c.blocks);
        EXPECT_EQ(img.Bloc(0)->byteSize, c.blocks > 1 ? c.size : c.last);
        EXPECT_EQ(img.Bloc(c.blocks - 1)->byteSize, c.last);
        EXPECT_EQ(img.Bloc(c.blocks), nullptr);
    }
}

TEST_F(CachedRows, CreateFailuresLeaveNoUsableImage)
{
    struct Case
    {
        const char* what;
        int w, h, type, bits;
    };
    const Case cases[] = {
        {"height 0", 10, 0, GFL_GREY, 8},
        {"row longer than a block", kMiB + 1, 1, GFL_GREY, 8},
        {"width 0", 0, 10, GFL_GREY, 8},
        {"type without components", 10, 10, 0, 8},
        {"negative height", 10, -5, GFL_GREY, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZImageCached img(16, 16, GFL_GREY, 8);
        {
            ZCachedLine row(img, 3, true);
            row.Data()[0] = 7;
        }
        try {
            img.Create(c.w, c.h, c.type, c.bits);
            ADD_FAILURE() << "no exception";
        } catch (const ZException& e) {
            EXPECT_EQ(e.Message(), "Not enough space for one line in one block");
            EXPECT_TRUE(e.Context().contains("ZImageCached")) << e.Context().toStdString();
        }
        EXPECT_FALSE(img.IsValid());
        EXPECT_EQ(img.Bloc(0), nullptr);
        img.FreeBitmap(); // a second release does nothing
        EXPECT_FALSE(img.IsValid());
    }
    ExpectNothingPinned();

    // The constructor passes the failure on.
    EXPECT_THROW(ZImageCached(10, 0, GFL_GREY, 8), ZException);
    // A pool that was never sized cannot hold any row.
    ZPoolMemManager::ReleaseInstance();
    EXPECT_THROW(ZImageCached(10, 10, GFL_GREY, 8), ZException);
    PoolOf(6);
}

TEST_F(CachedRows, NewAndRecreatedImagesReadAsZero)
{
    ZImageCached img(3, 10, GFL_GREY, 8);
    EXPECT_EQ(img.BytesPerLine(), 4);
    for (int y = 0; y < 10; ++y) {
        ZCachedLine row(img, y, false);
        EXPECT_EQ(std::memcmp(row.Data(), "\0\0\0\0", 4), 0);
    }
    {
        ZCachedLine row(img, 4, true);
        std::memset(row.Data(), 0xAB, 4);
    }
    img.Create(3, 10, GFL_GREY, 8);
    {
        ZCachedLine row(img, 4, false);
        EXPECT_EQ(std::memcmp(row.Data(), "\0\0\0\0", 4), 0);
    }
    {
        ZCachedLine row(img, 4, true);
        std::memset(row.Data(), 0xCD, 4);
    }
    img.ClearBitmap();
    EXPECT_EQ(img.Width(), 3);
    EXPECT_EQ(img.Height(), 10);
    EXPECT_EQ(img.PixelType(), GFL_GREY);
    ZCachedLine row(img, 4, false);
    EXPECT_EQ(std::memcmp(row.Data(), "\0\0\0\0", 4), 0);
}

// Blank (every row reads as zeros, none written) until a row is taken for writing,
// also once the written block has left memory for a spill file; blank again when cleared.
TEST_F(CachedRows, BlankUntilARowIsWritten)
{
    ZImageCached img(kWide, kRowsPerBlock * 3, GFL_GREY, 8);
    EXPECT_TRUE(img.IsBlank()) << "new";
    img.GetLineRead(kRowsPerBlock + 2);
    img.ReleaseLine(kRowsPerBlock + 2);
    EXPECT_TRUE(img.IsBlank()) << "read only";
    img.Lock(false);
    EXPECT_FALSE(img.IsBlank()) << "whole-image lock out";
    img.Unlock();
    EXPECT_TRUE(img.IsBlank()) << "lock given back";
    for (const bool overwrite : {false, true})
    {
        img.ClearBitmap();
        EXPECT_TRUE(img.IsBlank()) << "cleared";
        const int y = 2 * kRowsPerBlock + 5;
        uint8_t* row = overwrite ? img.GetLineOverwrite(y) : img.GetLineWrite(y);
        std::memset(row, 0, size_t(img.BytesPerLine()));
        row[7] = 1;
        img.ReleaseLine(y);
        EXPECT_FALSE(img.IsBlank()) << "written, overwrite " << overwrite;
    }
    // Six blocks of other images push the written block out to its spill file.
    ZImageCached other(kWide, kRowsPerBlock * 6, GFL_GREY, 8);
    WriteAll(other, 3);
    ASSERT_TRUE(img.Bloc(2)->onDisk);
    ASSERT_FALSE(img.Bloc(2)->resident.load());
    EXPECT_FALSE(img.IsBlank()) << "spilled";
    img.ClearBitmap();
    EXPECT_TRUE(img.IsBlank()) << "cleared after the spill";
    ExpectNothingPinned();
}

TEST_F(CachedRows, ImageFourTimesThePoolSurvivesSpillAndReload)
{
    // 24 blocks (last one short) through a pool of 6.
    const int h = kRowsPerBlock * 23 + 5;
    ZImageCached img(kWide, h, GFL_GREY, 8);
    ASSERT_EQ(img.BlockCount(), 24);
    EXPECT_EQ(img.Bloc(23)->byteSize, int64_t(5) * kWide);

    const uint64_t written0 = BlocWriteBytes.load();
    WriteAll(img, 1);
    EXPECT_GT(BlocWriteBytes.load(), written0);
    EXPECT_EQ(CountBadRows(img, 1), 0);

    // Every block is clean now: reading it all again writes nothing.
    const uint64_t written1 = BlocWriteBytes.load();
    const uint64_t read1 = BlocReadBytes.load();
    EXPECT_EQ(CountBadRows(img, 1), 0);
    EXPECT_EQ(BlocWriteBytes.load(), written1);
    EXPECT_GT(BlocReadBytes.load(), read1);

    // Rewriting replaces the spill files' content (same files, no new ones).
    const QStringList files = SpillFiles();
    EXPECT_EQ(files.size(), 24 - 0) << "one file per spilled block";
    WriteAll(img, 2);
    EXPECT_EQ(CountBadRows(img, 2), 0);
    EXPECT_EQ(SpillFiles().size(), files.size());
    ExpectNothingPinned();

    // Release removes every spill file.
    img.FreeBitmap();
    EXPECT_TRUE(SpillFiles().isEmpty());
    ExpectNothingPinned();
}

TEST_F(CachedRows, NoiseBlocksSpilledAsTheyAreComeBackBitExact)
{
    // Noise in every row: no block compresses, so each is stored raw and reloaded from that form.
    ZImageCached img(kWide, kRowsPerBlock * 12, GFL_GREY, 8);
    const size_t n = size_t(img.BytesPerLine());
    for (int y = 0; y < img.Height(); ++y)
        FillRow(ZCachedLine(img, y, true).Data(), n, 1, uint64_t(y));
    int bad = 0;
    for (int y = 0; y < img.Height(); ++y)
        bad += RowMatches(ZCachedLine(img, y, false).Data(), n, 1, uint64_t(y)) ? 0 : 1;
    EXPECT_EQ(bad, 0);
    ASSERT_TRUE(img.Bloc(0)->onDisk);
    EXPECT_EQ(QFileInfo(img.Bloc(0)->tempFile).size(), img.Bloc(0)->byteSize);
    ExpectNothingPinned();

    // One flipped bit in a raw-stored block is refused instead of read as pixels.
    ASSERT_FALSE(img.Bloc(0)->resident.load());
    QFile f(img.Bloc(0)->tempFile);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x10);
    f.seek(0);
    f.write(bytes);
    f.close();
    EXPECT_THROW(ZCachedLine(img, 0, false), ZException);
    ExpectNothingPinned();
}

TEST_F(CachedRows, BlocksReadButNeverWrittenLeaveNoFileAndStayZero)
{
    ZImageCached img(kWide, kRowsPerBlock * 12, GFL_GREY, 8);
    for (int pass = 0; pass < 2; ++pass) {
        for (int y = 0; y < img.Height(); ++y) {
            ZCachedLine row(img, y, false);
            for (int i = 0; i < kWide; i += 4099)
                ASSERT_EQ(row.Data()[i], 0);
        }
    }
    EXPECT_TRUE(SpillFiles().isEmpty());
    for (int b = 0; b < img.BlockCount(); ++b)
        EXPECT_FALSE(img.Bloc(b)->onDisk);
}

TEST_F(CachedRows, FloatsIncludingNanAndInfComeBackBitExact)
{
    // RGBA float rows of 4096 pixels (64 KiB): 16 rows per block, 64 blocks.
    const int w = 4096, h = 16 * 64;
    ZImageCached img(w, h, GFL_RGBA, 32);
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::infinity(),
                              -0.0f,
                              std::numeric_limits<float>::denorm_min(),
                              std::numeric_limits<float>::max()};
    auto pattern = [&](int y, int i) -> uint32_t {
        uint32_t bits;
        if ((i + y) % 5 == 0) {
            std::memcpy(&bits, &specials[(i + y) % 6], 4);
            if (i % 3 == 0)
                bits = 0x7FC00000u | (uint32_t(Mix64(uint64_t(y) * 7 + i)) & 0x3FFFFF); // NaN payloads
        } else {
            bits = uint32_t(Mix64(uint64_t(y) * 131071 + i));
        }
        return bits;
    };
    for (int y = 0; y < h; ++y) {
        ZCachedLine row(img, y, true);
        for (int i = 0; i < w * 4; ++i) {
            const uint32_t b = pattern(y, i);
            std::memcpy(row.Data() + 4 * i, &b, 4);
        }
    }
    int bad = 0;
    for (int y = h - 1; y >= 0; --y) {
        ZCachedLine row(img, y, false);
        for (int i = 0; i < w * 4; ++i) {
            uint32_t b;
            std::memcpy(&b, row.Data() + 4 * i, 4);
            bad += b != pattern(y, i);
        }
    }
    EXPECT_EQ(bad, 0);
}

TEST_F(CachedRows, SpillStoresNoiseRawAndSmoothCompressed)
{
    std::vector<uint8_t> smooth(kMiB), noise(kMiB), back(kMiB);
    for (int i = 0; i < kMiB; ++i)
        smooth[i] = uint8_t(i / 1000);
    for (int i = 0; i < kMiB; i += 8) {
        const uint64_t v = Mix64(uint64_t(i));
        std::memcpy(&noise[i], &v, 8);
    }
    size_t size = 0;
    const uint8_t* packed = CacheSpill::Compress(smooth.data(), smooth.size(), &size);
    EXPECT_LT(size, smooth.size() / 10);
    ASSERT_TRUE(CacheSpill::Decompress(packed, size, back.data(), back.size()));
    EXPECT_EQ(back, smooth);
    // A corrupt or truncated stream is refused, never overruns the block.
    std::vector<uint8_t> damaged(packed, packed + size);
    damaged.resize(size / 2);
    EXPECT_FALSE(CacheSpill::Decompress(damaged.data(), damaged.size(), back.data(), back.size()));

    packed = CacheSpill::Compress(noise.data(), noise.size(), &size);
    EXPECT_EQ(size, noise.size());
    EXPECT_EQ(packed, noise.data());
    ASSERT_TRUE(CacheSpill::Decompress(packed, size, back.data(), back.size()));
    EXPECT_EQ(back, noise);

    // Small inputs, where LZO's overhead is largest.
    for (size_t n : {size_t(1), size_t(4), size_t(40), size_t(499), size_t(500)}) {
        std::vector<uint8_t> in(n), out(n);
        for (size_t i = 0; i < n; ++i)
            in[i] = uint8_t(Mix64(i + n));
        packed = CacheSpill::Compress(in.data(), n, &size);
        ASSERT_LE(size, n);
        ASSERT_TRUE(CacheSpill::Decompress(packed, size, out.data(), n));
        EXPECT_EQ(out, in);
    }
}

TEST_F(CachedRows, LeastRecentlyReleasedBlockIsEvictedFirst)
{
    PoolOf(4);
    ZImageCached img(kWide, kRowsPerBlock * 8, GFL_GREY, 8);
    auto touch = [&](int b) { ZCachedLine row(img, b * kRowsPerBlock, true); row.Data()[0] = uint8_t(b + 1); };
    for (int b = 0; b < 4; ++b)
        touch(b);
    touch(0); // block 0 is now the most recent
    touch(4); // evicts block 1
    EXPECT_TRUE(img.Bloc(0)->resident.load());
    EXPECT_FALSE(img.Bloc(1)->resident.load());
    EXPECT_TRUE(img.Bloc(1)->onDisk);
    EXPECT_TRUE(img.Bloc(2)->resident.load());

    // A held row is never evicted, however old.
    {
        ZCachedLine held(img, 2 * kRowsPerBlock + 3, false);
        touch(5);
        touch(6);
        touch(7);
        EXPECT_TRUE(img.Bloc(2)->resident.load());
    }
    for (int b = 0; b < 8; ++b) {
        ZCachedLine row(img, b * kRowsPerBlock, false);
        EXPECT_EQ(row.Data()[0], b + 1) << "block " << b;
    }
}

TEST_F(CachedRows, FullPoolFailsUntilARowIsReleased)
{
    PoolOf(4);
    ZImageCached img(kWide, kRowsPerBlock * 6, GFL_GREY, 8);
    std::vector<std::unique_ptr<ZCachedLine>> held;
    for (int b = 0; b < 4; ++b)
        held.push_back(std::make_unique<ZCachedLine>(img, b * kRowsPerBlock, true));
    try {
        img.LockLineConst(4 * kRowsPerBlock);
        ADD_FAILURE() << "no exception";
    } catch (const ZException& e) {
        EXPECT_EQ(e.Message(), "No more block freeable :\nnot enough memory available\nor too many threads used");
    }
    EXPECT_FALSE(img.Bloc(4)->resident.load());
    held.pop_back();
    uint8_t* row = img.LockLineConst(4 * kRowsPerBlock);
    EXPECT_NE(row, nullptr);
    img.ReleaseLine(4 * kRowsPerBlock);
    held.clear();
    ExpectNothingPinned();
}

// A pool that has truly run out fails the whole loop at about the cost of one take's
// wait: the takes after the first exhausted one do not each wait for a block again
// (at a quarter of a second per row, a large output would stall for minutes).
TEST_F(CachedRows, AnExhaustedPoolFailsALoopWithoutWaitingPerRow)
{
    PoolOf(4);
    ZImageCached pinned(kWide, kRowsPerBlock * 4, GFL_GREY, 8);
    std::vector<std::unique_ptr<ZCachedLine>> held;
    for (int b = 0; b < 4; ++b)
        held.push_back(std::make_unique<ZCachedLine>(pinned, b * kRowsPerBlock, true));
    const int blocks = 64;
    ZImageCached img(kWide, kRowsPerBlock * blocks, GFL_GREY, 8);
    const auto start = std::chrono::steady_clock::now();
    try {
        ZParallelRows("Test::Rows", blocks, 2, [&](int b) {
            ZCachedLine row(img, b * kRowsPerBlock, true);
            row.Data()[0] = 1;
        });
        ADD_FAILURE() << "no exception";
    } catch (const ZException& e) {
        EXPECT_EQ(e.Message(), "No more block freeable :\nnot enough memory available\nor too many threads used");
    }
    // Waiting per row would take 64 x 0.25 s / 2 threads = 8 s.
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(3));
    // Once a block is given back, takes succeed again.
    held.pop_back();
    {
        ZCachedLine row(img, 0, false);
        EXPECT_EQ(row.Data()[0], 0);
    }
    held.clear();
    ExpectNothingPinned();
}

// Another thread holding every block for a moment (a busy machine can stretch a moment
// to many milliseconds) is waited for, not taken for a full pool.
TEST_F(CachedRows, ATakerWaitsForABlockHeldForAMoment)
{
    PoolOf(2);
    ZImageCached img(kWide, kRowsPerBlock * 3, GFL_GREY, 8);
    std::promise<void> holding;
    std::thread holder([&] {
        ZCachedLine a(img, 0, true);
        ZCachedLine b(img, kRowsPerBlock, true);
        holding.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    });
    holding.get_future().wait();
    uint8_t* row = nullptr;
    EXPECT_NO_THROW(row = img.LockLineConst(2 * kRowsPerBlock));
    EXPECT_NE(row, nullptr);
    holder.join();
    if (row)
        img.ReleaseLine(2 * kRowsPerBlock);
    ExpectNothingPinned();
}

TEST_F(CachedRows, ManyThreadsWriteAndVerifyPerRowChecksums)
{
    PoolOf(12);
    // Two images of 4 and 2 times the pool, touched in interleaved random order.
    ZImageCached a(kWide / 4, 4 * 64 * 12, GFL_GREY, 8);
    ZImageCached b(kWide / 8, 2 * 128 * 12, GFL_RGB, 8);
    const int threads = 8;
    std::atomic<int> failures{0}, bad{0};
    auto work = [&](int t, bool write) {
        std::minstd_rand rng(unsigned(t * 7919 + (write ? 1 : 2)));
        for (ZImageCached* img : {&a, &b}) {
            const size_t n = size_t(img->BytesPerLine());
            const uint64_t seed = img == &a ? 11 : 12;
            // Each thread writes its own rows (y % threads == t); reads go anywhere.
            const int steps = write ? img->Height() : img->Height() / threads;
            for (int k = 0; k < steps; ++k) {
                int y = write ? k : int(rng() % unsigned(img->Height()));
                if (write && y % threads != t)
                    continue;
                try {
                    ZCachedLine row(*img, y, write);
                    if (write)
                        FillRow(row.Data(), n, y, seed);
                    else if (!RowMatches(row.Data(), n, y, seed))
                        ++bad;
                } catch (const ZException& e) {
                    ++failures;
                }
            }
        }
    };
    for (bool write : {true, false}) {
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back(work, t, write);
        for (auto& th : pool)
            th.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(CountBadRows(a, 11), 0);
    EXPECT_EQ(CountBadRows(b, 12), 0);
    ExpectNothingPinned();
}

TEST_F(CachedRows, SameBlockFromManyThreadsLoadsOnce)
{
    PoolOf(6);
    ZImageCached img(kWide, kRowsPerBlock * 30, GFL_GREY, 8);
    WriteAll(img, 5);
    // Push block 0 out, then have every thread ask for rows of it at once.
    for (int y = kRowsPerBlock * 20; y < img.Height(); ++y) {
        ZCachedLine row(img, y, false);
    }
    ASSERT_FALSE(img.Bloc(0)->resident.load());
    const uint64_t read0 = BlocReadBytes.load();
    std::atomic<int> go{0}, bad{0};
    std::vector<std::thread> threads;
    std::vector<uint8_t*> seen(8);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) {
            }
            uint8_t* row = img.LockLineConst(t);
            seen[t] = row - size_t(t) * kWide;
            bad += RowMatches(row, kWide, t, 5) ? 0 : 1;
            img.ReleaseLine(t);
        });
    }
    go = 1;
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(bad.load(), 0);
    for (int t = 1; t < 8; ++t)
        EXPECT_EQ(seen[t], seen[0]) << "rows of one block in different pool blocks";
    const uint64_t readBytes = BlocReadBytes.load() - read0;
    QFileInfo file(img.Bloc(0)->tempFile);
    EXPECT_EQ(readBytes, uint64_t(file.size())) << "block loaded more than once";
}

TEST_F(CachedRows, NoTemporaryFolderLosesNothingAndPinsNothing)
{
    ZImageCached img(kWide, kRowsPerBlock * 12, GFL_GREY, 8);
    // Fill the pool with dirty blocks, then make the temporary folder unusable.
    for (int y = 0; y < kRowsPerBlock * 6; ++y) {
        ZCachedLine row(img, y, true);
        FillRow(row.Data(), kWide, y, 3);
    }
    TempFileManager::instance()->SetFolders({m_scratch.Path() + "/does-not-exist"});
    try {
        ZCachedLine row(img, kRowsPerBlock * 6, true);
        ADD_FAILURE() << "no exception";
    } catch (const ZException& e) {
        EXPECT_EQ(e.Message(), "No more space in temporary folder");
    }
    EXPECT_FALSE(img.Bloc(6)->resident.load());
    ExpectNothingPinned();
    // The victim is still resident and dirty, its rows intact.
    TempFileManager::instance()->SetFolders({m_scratch.Path()});
    for (int y = kRowsPerBlock * 6; y < img.Height(); ++y) {
        ZCachedLine row(img, y, true);
        FillRow(row.Data(), kWide, y, 3);
    }
    EXPECT_EQ(CountBadRows(img, 3), 0);
    ExpectNothingPinned();
}

TEST_F(CachedRows, FailedSpillWriteLosesNothingAndPinsNothing)
{
    ZImageCached img(kWide, kRowsPerBlock * 12, GFL_GREY, 8);
    for (int y = 0; y < kRowsPerBlock * 6; ++y) {
        ZCachedLine row(img, y, true);
        FillRow(row.Data(), kWide, y, 4);
    }
    // Files may grow to 4 KiB only: every spill write comes up short.
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    rlimit saved = {};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    int thrown = 0;
    QString message;
    for (int y = kRowsPerBlock * 6; y < kRowsPerBlock * 8; y += kRowsPerBlock) {
        try {
            ZCachedLine row(img, y, true);
        } catch (const ZException& e) {
            ++thrown;
            message = e.Message();
        }
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);

    EXPECT_EQ(thrown, 2);
    EXPECT_TRUE(message.startsWith("Cannot write into temporary file")) << message.toStdString();
    ExpectNothingPinned();
    for (int y = kRowsPerBlock * 6; y < img.Height(); ++y) {
        ZCachedLine row(img, y, true);
        FillRow(row.Data(), kWide, y, 4);
    }
    EXPECT_EQ(CountBadRows(img, 4), 0);
    ExpectNothingPinned();
}

TEST_F(CachedRows, DamagedSpillFileFailsTheTakeAndReturnsItsBlock)
{
    ZImageCached img(kWide, kRowsPerBlock * 12, GFL_GREY, 8);
    WriteAll(img, 6);
    ASSERT_FALSE(img.Bloc(0)->resident.load());
    const QString file = img.Bloc(0)->tempFile;
    ASSERT_FALSE(file.isEmpty());
    // Truncated, overwritten, emptied, and one flipped bit that still decompresses.
    for (int damage = 0; damage < 4; ++damage) {
        SCOPED_TRACE(damage);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        QByteArray good = bytes;
        if (damage == 0)
            bytes.truncate(bytes.size() / 2);
        else if (damage == 1)
            bytes.fill('\x5A');
        else if (damage == 2)
            bytes.clear();
        else
            bytes[bytes.size() - 2] = char(bytes[bytes.size() - 2] ^ 0x01);
        f.resize(0);
        f.write(bytes);
        f.close();
        try {
            ZCachedLine row(img, 1, false);
            ADD_FAILURE() << "no exception";
        } catch (const ZException& e) {
            EXPECT_TRUE(e.Message().startsWith("Cannot read temporary file")) << e.Message().toStdString();
        }
        EXPECT_FALSE(img.Bloc(0)->resident.load());
        ExpectNothingPinned();
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(good);
        f.close();
    }
    EXPECT_EQ(CountBadRows(img, 6), 0);
}

TEST_F(CachedRows, ReleasingAnImageWhileOthersEvictItsBlocks)
{
    PoolOf(6);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    // One thread streams through its own image, claiming other images' blocks.
    std::thread streamer([&] {
        ZImageCached mine(kWide, kRowsPerBlock * 12, GFL_GREY, 8);
        WriteAll(mine, 9);
        while (!stop.load())
            bad += CountBadRows(mine, 9);
    });
    for (int round = 0; round < 30; ++round) {
        ZImageCached img(kWide, kRowsPerBlock * 4, GFL_GREY, 8);
        WriteAll(img, uint64_t(round));
        bad += CountBadRows(img, uint64_t(round));
    }
    stop = true;
    streamer.join();
    EXPECT_EQ(bad.load(), 0);
    ExpectNothingPinned();
}

TEST_F(CachedRows, ATakerWaitingOnAClaimedBlockFollowsItsRecordToANewBlock)
{
    ZImageCached img(kWide, kRowsPerBlock * 2, GFL_GREY, 8);
    {
        ZCachedLine row(img, 0, true);
        row.Data()[0] = 42;
    }
    auto& record = const_cast<ZImageCachedBloc&>(*img.Bloc(0));
    ZPoolMemBloc* home = record.poolBlock.load();
    ASSERT_NE(home, nullptr);
    // A taker that read a block which is being claimed elsewhere while its record already
    // lives in another pool block: it must follow the record, not wait for ever.
    ZPoolMemBloc* claimed = Pool()->TryPopFreeBlock();
    ASSERT_NE(claimed, nullptr);
    record.poolBlock.store(claimed);
    auto taker = std::async(std::launch::async, [&] { return img.LockLineConst(0); });
    EXPECT_EQ(taker.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    record.poolBlock.store(home);
    const bool finished = taker.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!finished)
        record.resident.store(false); // let it out: the test has failed
    uint8_t* row = taker.get();
    ASSERT_TRUE(finished) << "the taker kept spinning on the claimed block";
    EXPECT_EQ(row, home->buffer);
    EXPECT_EQ(row[0], 42);
    img.ReleaseLine(0);
    Pool()->ReleaseBlock(claimed);
    ExpectNothingPinned();
}

// A cursor holds one reference on the block of its rows, whatever the number of rows it
// goes through there, and gives it back when it moves to another block and when it ends.
// An overwriting cursor in a fresh block leaves the rows it never reached as zeros.
// Linked cursors on a pool with a single block to spare give theirs back in turn instead
// of failing.
TEST_F(CachedRows, CursorsHoldOneReferenceABlockAndShareATightPool)
{
    PoolOf(4);
    ZImageCached img(kWide, kRowsPerBlock * 3, GFL_GREY, 8);
    WriteAll(img, 7);
    {
        ZCachedRows rows(img, ZCachedRows::Mode::Read);
        for (int y = 0; y < kRowsPerBlock; ++y)
            EXPECT_TRUE(RowMatches(rows.Row(y), size_t(kWide), y, 7)) << y;
        EXPECT_EQ(img.Bloc(0)->poolBlock.load()->state.load(), 1);
        EXPECT_TRUE(RowMatches(rows.Row(kRowsPerBlock), size_t(kWide), kRowsPerBlock, 7));
        EXPECT_EQ(img.Bloc(0)->poolBlock.load()->state.load(), 0);
        EXPECT_EQ(img.Bloc(1)->poolBlock.load()->state.load(), 1);
    }
    ExpectNothingPinned();

    ZImageCached fresh(kWide, kRowsPerBlock, GFL_GREY, 8);
    {
        ZCachedRows rows(fresh, ZCachedRows::Mode::Overwrite);
        for (int y = 0; y < kRowsPerBlock; y += 2)
            std::memset(rows.Row(y), 0x5A, size_t(fresh.BytesPerLine()));
    }
    for (int y = 0; y < kRowsPerBlock; ++y) {
        ZCachedLine row(fresh, y, false);
        EXPECT_EQ(row.Data()[kWide / 2], y % 2 ? 0 : 0x5A) << y;
    }
    ExpectNothingPinned();

    // Two images of one block each, and one block left once the others are pinned.
    ZImageCached a(kWide, kRowsPerBlock, GFL_GREY, 8), b(kWide, kRowsPerBlock, GFL_GREY, 8);
    WriteAll(a, 1);
    WriteAll(b, 2);
    ZImageCached pin(kWide, kRowsPerBlock * 3, GFL_GREY, 8);
    for (int k = 0; k < 3; ++k)
        pin.LockLineConst(k * kRowsPerBlock);
    {
        ZCachedRows ra(a, ZCachedRows::Mode::Read), rb(b, ZCachedRows::Mode::Read);
        ra.Link(rb);
        int bad = 0;
        for (int y = 0; y < kRowsPerBlock; ++y) {
            bad += RowMatches(ra.Row(y), size_t(kWide), y, 1) ? 0 : 1;
            bad += RowMatches(rb.Row(y), size_t(kWide), y, 2) ? 0 : 1;
        }
        EXPECT_EQ(bad, 0);
    }
    for (int k = 0; k < 3; ++k)
        pin.ReleaseLine(k * kRowsPerBlock);
    ExpectNothingPinned();
    EXPECT_EQ(CountBadRows(a, 1) + CountBadRows(b, 2), 0);
}
