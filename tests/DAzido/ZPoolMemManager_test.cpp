#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "DAzido/ZException.h"
#include "DAzido/ZPoolMemManager.h"

namespace
{
// A pool whose n-th buffer allocation fails (counting from 0), and whose buffers are
// tiny stand-ins so that sizing tests do not touch gigabytes.
class FakePool : public ZPoolMemManager
{
public:
    explicit FakePool(int failAt = -1) : m_failAt(failAt) {}
    int allocations = 0;

protected:
    unsigned char* AllocateBuffer(size_t) override
    {
        if (allocations++ == m_failAt)
            return nullptr;
        return ZPoolMemManager::AllocateBuffer(16);
    }

private:
    int m_failAt;
};

struct SizingCase
{
    int memory, threads, block;
    int expectCount, expectMB;
};
}

TEST(ZPoolMemManager, SizingTable)
{
    const SizingCase cases[] = {
        {1000, 8, 0, 250, 4},
        {1000, 32, 0, 500, 2},
        {1207, 4, 0, 150, 8},
        {1199, 4, 0, 299, 4},
        {300, 8, 0, 300, 1}, // the estimate only doubles: 37, 74, 148, 296
        {5, 8, 0, 5, 1},
        {0, 8, 0, 0, 1},
        {100, 8, 3, 33, 3}, // an explicit size is kept even below the minimum count
        {4000, 1, 0, 500, 8},
    };
    for (const SizingCase& c : cases) {
        FakePool pool;
        pool.Init(c.memory, c.threads, c.block);
        SCOPED_TRACE(testing::Message() << c.memory << " MB, " << c.threads << " threads, block " << c.block);
        EXPECT_EQ(pool.BlockCount(), c.expectCount);
        EXPECT_EQ(pool.BlockSize(), c.expectMB * 1048576);
        EXPECT_EQ(pool.allocations, c.expectCount);
    }
}

TEST(ZPoolMemManager, FreshBlocksComeOutInTableOrderAndFree)
{
    FakePool pool;
    pool.Init(20, 1, 1);
    ASSERT_EQ(pool.BlockCount(), 20);
    for (int i = 0; i < 20; ++i) {
        ZPoolMemBloc* b = pool.Block(i);
        EXPECT_EQ(b->state.load(), -1000);
        EXPECT_EQ(b->owner, nullptr);
        EXPECT_EQ(b->stamp.load(), 0);
        EXPECT_NE(b->buffer, nullptr);
    }
    EXPECT_EQ(pool.TryPopFreeBlock(), pool.Block(0));
    EXPECT_EQ(pool.TryPopFreeBlock(), pool.Block(1));
}

TEST(ZPoolMemManager, EmptyQueueGivesNullAndReleaseRequeuesLast)
{
    FakePool pool;
    pool.Init(2, 1, 1);
    ZPoolMemBloc* a = pool.TryPopFreeBlock();
    ZPoolMemBloc* b = pool.TryPopFreeBlock();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(pool.TryPopFreeBlock(), nullptr);

    a->owner = reinterpret_cast<ZImageCachedBloc*>(a);
    a->state = 0;
    pool.ReleaseBlock(a);
    EXPECT_EQ(a->owner, nullptr);
    EXPECT_EQ(a->state.load(), -1000);
    EXPECT_EQ(pool.TryPopFreeBlock(), a);
}

TEST(ZPoolMemManager, UnsizedPoolHasNothing)
{
    ZPoolMemManager pool;
    EXPECT_EQ(pool.BlockSize(), 0);
    EXPECT_EQ(pool.BlockCount(), 0);
    EXPECT_EQ(pool.TryPopFreeBlock(), nullptr);
    EXPECT_EQ(pool.FindLruBlock(), nullptr);
}

TEST(ZPoolMemManager, LruClaimPicksOldestIdleAndLowestIndexOnTies)
{
    FakePool pool;
    pool.Init(6, 1, 1);
    for (int i = 0; i < 6; ++i)
        pool.TryPopFreeBlock();
    // states: busy, idle(5), idle(3), free, idle(3), busy
    const int states[] = {2, 0, 0, -1000, 0, 1};
    const int64_t stamps[] = {0, 5, 3, 0, 3, 0};
    for (int i = 0; i < 6; ++i) {
        pool.Block(i)->state = states[i];
        pool.Block(i)->stamp = stamps[i];
        pool.Block(i)->owner = reinterpret_cast<ZImageCachedBloc*>(uintptr_t(100 + i));
    }
    ZPoolMemBloc* claimed = pool.FindLruBlock();
    ASSERT_EQ(claimed, pool.Block(2));
    EXPECT_EQ(claimed->state.load(), -1000);
    // The previous holder is still recorded so that the claimer can evict it.
    EXPECT_EQ(claimed->owner, reinterpret_cast<ZImageCachedBloc*>(uintptr_t(102)));

    EXPECT_EQ(pool.FindLruBlock(), pool.Block(4));
    EXPECT_EQ(pool.FindLruBlock(), pool.Block(1));
    // Everything left is busy or free: null, without waiting.
    EXPECT_EQ(pool.FindLruBlock(), nullptr);
}

TEST(ZPoolMemManager, SizingFailureNamesTheArgumentsAndKeepsWhatWasAllocated)
{
    struct Case
    {
        int memory, threads, block, failAt, kept;
        const char* expect;
    };
    const Case cases[] = {
        {1000, 8, 0, 3, 3, "\nmemory: 1000 mo | thread: 8 | bloc: 0 mo\n"},
        {100, 2, 3, 0, 0, "\nmemory: 100 mo | thread: 2 | bloc: 3 mo\n"},
        {100000, 2, 4096, -1, 0, "\nmemory: 100000 mo | thread: 2 | bloc: 4096 mo\n"}, // block bytes beyond 32 bits
        {100, 2, -1, -1, 0, "\nmemory: 100 mo | thread: 2 | bloc: -1 mo\n"},
    };
    for (const Case& c : cases) {
        FakePool pool(c.failAt);
        try {
            pool.Init(c.memory, c.threads, c.block);
            FAIL() << "sizing should fail";
        } catch (const ZException& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Exception on cache memory allocation:") + QString::fromLatin1(c.expect)
                                       + "Try to restart application or contact support if detected memory seems wrong");
            EXPECT_TRUE(e.Context().startsWith("File: \"")) << e.Context().toStdString();
        }
        // Blocks allocated before the failure stay usable; the rest are never queued.
        int popped = 0;
        while (pool.TryPopFreeBlock())
            ++popped;
        EXPECT_EQ(popped, c.kept);
    }
}

TEST(ZPoolMemManager, ResizingDropsTheOldBlocks)
{
    FakePool pool;
    pool.Init(10, 1, 1);
    pool.TryPopFreeBlock();
    pool.Init(4, 1, 2);
    EXPECT_EQ(pool.BlockCount(), 2);
    EXPECT_EQ(pool.BlockSize(), 2 * 1048576);
    EXPECT_EQ(pool.TryPopFreeBlock(), pool.Block(0));
    EXPECT_EQ(pool.TryPopFreeBlock(), pool.Block(1));
    EXPECT_EQ(pool.TryPopFreeBlock(), nullptr);
}

TEST(ZPoolMemManager, RealBuffersAreWritable)
{
    ZPoolMemManager pool;
    pool.Init(4, 1, 1);
    ZPoolMemBloc* b = pool.TryPopFreeBlock();
    ASSERT_NE(b, nullptr);
    b->buffer[0] = 1;
    b->buffer[pool.BlockSize() - 1] = 2;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b->buffer) % 64, 0u);
}

// Many threads claiming and returning blocks: every claim is exclusive and no block is lost.
TEST(ZPoolMemManager, ConcurrentClaimsAreExclusive)
{
    FakePool pool;
    pool.Init(64, 1, 1);
    std::vector<std::atomic<int>> users(64);
    std::atomic<bool> clash{false};
    const int threads = 8;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                ZPoolMemBloc* b = pool.TryPopFreeBlock();
                if (!b)
                    b = pool.FindLruBlock();
                if (!b)
                    continue;
                const int idx = int(b - pool.Block(0));
                // Exclusive from the claim until the block falls back to idle.
                if (users[idx].fetch_add(1) != 0)
                    clash = true;
                b->state = 1;
                users[idx].fetch_sub(1);
                b->stamp = pool.NextStamp();
                b->state = 0;
                if (i % 3 == 0) {
                    // Take it back out of the idle state before returning it.
                    int expected = 0;
                    if (b->state.compare_exchange_strong(expected, 1)) {
                        if (users[idx].fetch_add(1) != 0)
                            clash = true;
                        users[idx].fetch_sub(1);
                        pool.ReleaseBlock(b);
                    }
                }
            }
        });
    }
    for (auto& w : workers)
        w.join();
    EXPECT_FALSE(clash.load());
    // Every block is either queued or idle: nothing was lost.
    int queued = 0;
    while (pool.TryPopFreeBlock())
        ++queued;
    int idle = 0;
    for (int i = 0; i < pool.BlockCount(); ++i)
        idle += pool.Block(i)->state.load() == 0;
    EXPECT_EQ(queued + idle, 64);
}

// The exhausted mark lasts while no block comes back free: an LRU claim is a block
// taken from another image, not one given back, so it leaves the mark.
TEST(ZPoolMemManager, ExhaustedMarkClearsWhenABlockComesBackFree)
{
    FakePool pool;
    pool.Init(2, 1, 1);
    EXPECT_FALSE(pool.Exhausted());
    ZPoolMemBloc* a = pool.TryPopFreeBlock();
    ZPoolMemBloc* b = pool.TryPopFreeBlock();
    ASSERT_TRUE(a && b);
    pool.NoteExhausted();
    EXPECT_TRUE(pool.Exhausted());
    EXPECT_EQ(pool.TryPopFreeBlock(), nullptr);
    a->state = 0;
    EXPECT_EQ(pool.FindLruBlock(), a);
    EXPECT_TRUE(pool.Exhausted());
    pool.ReleaseBlock(a);
    EXPECT_TRUE(pool.Exhausted());
    EXPECT_EQ(pool.TryPopFreeBlock(), a);
    EXPECT_FALSE(pool.Exhausted());

    pool.NoteExhausted();
    pool.Init(2, 1, 1);
    EXPECT_FALSE(pool.Exhausted());
}

TEST(ZPoolMemManager, ProcessInstanceIsCreatedOnceAndReleased)
{
    ZPoolMemManager::ReleaseInstance();
    ZPoolMemManager* a = ZPoolMemManager::instance();
    EXPECT_EQ(ZPoolMemManager::instance(), a);
    ZPoolMemManager::InitInstance(nullptr);
    EXPECT_EQ(ZPoolMemManager::instance(), a);
    EXPECT_EQ(a->BlockSize(), 0);

    auto* host = new ZPoolMemManager;
    ZPoolMemManager::InitInstance(host);
    EXPECT_EQ(ZPoolMemManager::instance(), host);
    delete a;
    ZPoolMemManager::ReleaseInstance(); // deletes host
    EXPECT_EQ(ZPoolMemManager::instance()->BlockCount(), 0);
    ZPoolMemManager::ReleaseInstance();
}

namespace
{
// Real buffers; each touch clears the whole block (so that a touch reaching a block in
// use shows in its bytes) and is counted per block, optionally slowed down.
class CountingPool : public ZPoolMemManager
{
public:
    std::vector<std::atomic<int>> touches = std::vector<std::atomic<int>>(256);
    int delayUs = 0;

protected:
    void TouchBuffer(unsigned char* buffer, size_t bytes) override
    {
        for (int i = 0; i < BlockCount(); ++i)
            if (Block(i)->buffer == buffer)
                ++touches[size_t(i)];
        if (delayUs > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
        std::memset(buffer, 0, bytes);
    }
};

// A block's bytes all equal to `value`.
bool Filled(const ZPoolMemManager& pool, const ZPoolMemBloc* b, unsigned char value)
{
    for (int i = 0; i < pool.BlockSize(); ++i)
        if (b->buffer[i] != value)
            return false;
    return true;
}
}

// Populating leaves every block someone took alone (held, or given back), touches each
// other block once, in the parts asked for, and stops when told to.
TEST(ZPoolMemManager, PopulateTouchesOnlyBlocksNobodyTookOnce)
{
    CountingPool pool;
    pool.Init(8, 1, 1);
    ZPoolMemBloc* held = pool.TryPopFreeBlock();
    ZPoolMemBloc* givenBack = pool.TryPopFreeBlock();
    ASSERT_TRUE(held && givenBack);
    std::memset(held->buffer, 0xAB, size_t(pool.BlockSize()));
    std::memset(givenBack->buffer, 0xCD, size_t(pool.BlockSize()));
    pool.ReleaseBlock(givenBack);

    std::atomic<bool> stop{true};
    EXPECT_EQ(pool.Populate(&stop), 0);
    stop = false;
    EXPECT_EQ(pool.Populate(&stop, 3, 2), 3); // 3, 5, 7
    EXPECT_EQ(pool.Populate(), 3);            // 2, 4, 6
    EXPECT_EQ(pool.Populate(), 0);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(pool.touches[size_t(i)].load(), i < 2 ? 0 : 1) << "block " << i;
    EXPECT_TRUE(Filled(pool, held, 0xAB));
    EXPECT_TRUE(Filled(pool, givenBack, 0xCD));
    // The queue's order is the pool's own: populating took nothing out of it.
    for (int i = 2; i < 8; ++i)
        EXPECT_EQ(pool.TryPopFreeBlock(), pool.Block(i));
    EXPECT_EQ(pool.TryPopFreeBlock(), givenBack);
    EXPECT_EQ(pool.TryPopFreeBlock(), nullptr);

    // A sized-again pool has fresh blocks to touch.
    pool.Init(4, 1, 1);
    EXPECT_EQ(pool.Populate(), 4);
}

// Blocks taken while the pool populates, the block being touched included, are their
// takers' alone from the moment they come out of the queue: nothing they write is lost.
TEST(ZPoolMemManager, BlocksTakenWhilePopulatingKeepWhatTheirTakersWrite)
{
    CountingPool pool;
    pool.Init(48, 1, 1);
    pool.delayUs = 300;
    std::atomic<bool> lost{false};
    std::thread populating([&] { pool.Populate(); });
    std::vector<std::thread> takers;
    for (int t = 0; t < 4; ++t)
        takers.emplace_back([&, t] {
            const unsigned char mark = static_cast<unsigned char>(0x10 + t);
            std::vector<ZPoolMemBloc*> mine;
            while (ZPoolMemBloc* b = pool.TryPopFreeBlock()) {
                std::memset(b->buffer, mark, size_t(pool.BlockSize()));
                mine.push_back(b);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            for (ZPoolMemBloc* b : mine)
                if (!Filled(pool, b, mark))
                    lost = true;
        });
    for (std::thread& t : takers)
        t.join();
    populating.join();
    EXPECT_FALSE(lost.load());
    for (int i = 0; i < 48; ++i)
        EXPECT_LE(pool.touches[size_t(i)].load(), 1) << "block " << i;
}

// The populating threads share the blocks between them and end when asked, between
// two blocks.
TEST(ZPoolMemManager, PopulateThreadsCoverThePoolAndStopOnDestruction)
{
    {
        CountingPool pool;
        pool.Init(40, 1, 1);
        ZPoolPopulate populate(&pool, 3, 1);
        populate.Wait();
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(pool.touches[size_t(i)].load(), 1) << "block " << i;
    }
    {
        CountingPool pool;
        pool.Init(200, 1, 1);
        pool.delayUs = 2000;
        {
            const ZPoolPopulate populate(&pool, 2);
        }
        int touched = 0;
        for (int i = 0; i < 200; ++i)
            touched += pool.touches[size_t(i)].load();
        // At most the block each thread was touching when told to stop.
        EXPECT_LE(touched, 2);
    }
    {
        ZPoolMemManager unsized;
        const ZPoolPopulate none(&unsized, 2);
        const ZPoolPopulate nothing(nullptr, 2);
    }
}
