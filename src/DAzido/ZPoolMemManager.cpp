#include "DAzido/ZPoolMemManager.h"

#include "DAzido/ZException.h"
#include "DAzido/ZSystemInfo.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>

#include <sys/mman.h>

namespace
{
std::atomic<ZPoolMemManager*> g_pool{nullptr};
// Blocks start on a huge-page boundary, so that the system can back them with huge pages.
constexpr size_t kHugePage = size_t(2) << 20;
constexpr std::align_val_t kBlockAlign{kHugePage};

int64_t NowMs()
{
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    return ms > 0 ? ms : 1;
}
}

ZPoolMemManager::ZPoolMemManager() = default;

ZPoolMemManager::~ZPoolMemManager()
{
    FreeAll();
}

ZPoolMemManager* ZPoolMemManager::instance()
{
    ZPoolMemManager* pool = g_pool.load(std::memory_order_acquire);
    if (pool)
        return pool;
    auto* fresh = new ZPoolMemManager;
    if (g_pool.compare_exchange_strong(pool, fresh, std::memory_order_acq_rel))
        return fresh;
    delete fresh;
    return pool;
}

void ZPoolMemManager::InitInstance(ZPoolMemManager* pool)
{
    if (pool)
        g_pool.store(pool, std::memory_order_release);
    else
        instance();
}

void ZPoolMemManager::ReleaseInstance()
{
    ZPoolMemManager* pool = g_pool.exchange(nullptr, std::memory_order_acq_rel);
    delete pool;
}

unsigned char* ZPoolMemManager::AllocateBuffer(size_t bytes)
{
    auto* buffer = static_cast<unsigned char*>(::operator new[](bytes, kBlockAlign, std::nothrow));
    // Every frame of a video render takes rows from all over the pool: in huge pages, the
    // first use of a block costs two page faults instead of a thousand, and the row walks
    // far fewer TLB misses. Only a hint: where the system says no, small pages serve.
    if (buffer && bytes >= kHugePage)
        madvise(buffer, bytes / kHugePage * kHugePage, MADV_HUGEPAGE);
    return buffer;
}

void ZPoolMemManager::TouchBuffer(unsigned char* buffer, size_t bytes)
{
    // A write per page: a fault taken this way holds only the mapping it touches, where
    // asking the system to populate the range would hold the whole process's memory map
    // and stall every thread that maps memory meanwhile.
    for (size_t at = 0; at < bytes; at += 4096)
        buffer[at] = 0;
    if (bytes > 0)
        buffer[bytes - 1] = 0;
}

void ZPoolMemManager::FreeBuffer(unsigned char* buffer)
{
    ::operator delete[](buffer, kBlockAlign);
}

void ZPoolMemManager::FreeAll()
{
    ZPoolMemBloc* b = nullptr;
    while (freeQueue.try_pop(b)) {
    }
    if (blocks) {
        for (int i = 0; i < blockCount; ++i) {
            if (blocks[i].buffer)
                FreeBuffer(blocks[i].buffer);
            blocks[i].buffer = nullptr;
        }
    }
    blocks.reset();
    blockCount = 0;
    blockSize = 0;
    exhaustedAt.store(0, std::memory_order_relaxed);
}

int ZPoolMemManager::AutomaticBlockMB(int memoryMB, int threads)
{
    int64_t minimum = int64_t(threads) * 10;
    if (minimum < 150)
        minimum = 150;
    int blockMB = 8;
    // The estimate only doubles; it is not recomputed from the memory.
    int64_t estimate = memoryMB / 8;
    while (estimate < minimum && blockMB > 1) {
        blockMB /= 2;
        estimate *= 2;
    }
    return blockMB;
}

void ZPoolMemManager::Init(int memoryMB, int threads, int blockMB)
{
    try {
        FreeAll();
        const int mb = blockMB == 0 ? AutomaticBlockMB(memoryMB, threads) : blockMB;
        if (mb < 0 || int64_t(mb) * 1048576 > INT32_MAX)
            ZTHROW(QStringLiteral("Invalid block size"));
        const int count = memoryMB > 0 ? memoryMB / mb : 0;
        blocks.reset(new ZPoolMemBloc[size_t(count)]);
        blockCount = count;
        blockSize = mb * 1048576;
        for (int i = 0; i < count; ++i) {
            blocks[i].buffer = AllocateBuffer(size_t(blockSize));
            if (!blocks[i].buffer)
                ZTHROW(QStringLiteral("Not enough memory"));
            freeQueue.push(&blocks[i]);
        }
    } catch (...) {
        ZTHROW(QStringLiteral("Exception on cache memory allocation:")
               + QStringLiteral("\nmemory: %1 mo | thread: %2 | bloc: %3 mo\n").arg(memoryMB).arg(threads).arg(blockMB)
               + QStringLiteral("Try to restart application or contact support if detected memory seems wrong"));
    }
}

int ZPoolMemManager::Populate(const std::atomic<bool>* stop, int first, int step)
{
    int done = 0;
    for (int i = std::max(first, 0); i < blockCount; i += std::max(step, 1)) {
        if (stop && stop->load(std::memory_order_relaxed))
            break;
        ZPoolMemBloc& b = blocks[i];
        int32_t untouched = 0;
        if (!b.touch.compare_exchange_strong(untouched, 1, std::memory_order_acq_rel))
            continue;
        TouchBuffer(b.buffer, size_t(blockSize));
        b.touch.store(2, std::memory_order_release);
        ++done;
    }
    return done;
}

ZPoolMemBloc* ZPoolMemManager::TryPopFreeBlock()
{
    ZPoolMemBloc* b = nullptr;
    if (!freeQueue.try_pop(b))
        return nullptr;
    if (b->touch.load(std::memory_order_acquire) != 2) {
        // Taken before Populate reached it, or while it writes there: the taker owns it
        // only once no touch can start or is still writing.
        int32_t untouched = 0;
        if (!b->touch.compare_exchange_strong(untouched, 2, std::memory_order_acq_rel))
            while (b->touch.load(std::memory_order_acquire) != 2)
                std::this_thread::yield();
    }
    if (exhaustedAt.load(std::memory_order_relaxed) != 0)
        exhaustedAt.store(0, std::memory_order_relaxed);
    return b;
}

void ZPoolMemManager::NoteExhausted()
{
    exhaustedAt.store(NowMs(), std::memory_order_relaxed);
}

bool ZPoolMemManager::Exhausted() const
{
    const int64_t at = exhaustedAt.load(std::memory_order_relaxed);
    return at != 0 && NowMs() - at < ExhaustedMs;
}

ZPoolMemBloc* ZPoolMemManager::FindLruBlock()
{
    for (;;) {
        ZPoolMemBloc* best = nullptr;
        int64_t bestStamp = 0;
        const int n = blockCount;
        for (int i = 0; i < n; ++i) {
            ZPoolMemBloc& b = blocks[i];
            if (b.state.load(std::memory_order_relaxed) != 0)
                continue;
            const int64_t s = b.stamp.load(std::memory_order_relaxed);
            if (!best || s < bestStamp) {
                best = &b;
                bestStamp = s;
            }
        }
        if (!best)
            return nullptr;
        int32_t expected = 0;
        if (best->state.compare_exchange_strong(expected, ZPoolMemBloc::Free, std::memory_order_acq_rel))
            return best;
        // Someone used or claimed it meanwhile: look again.
    }
}

void ZPoolMemManager::ReleaseBlock(ZPoolMemBloc* block)
{
    block->owner = nullptr;
    block->state.store(ZPoolMemBloc::Free, std::memory_order_release);
    freeQueue.push(block);
}

ZPoolPopulate::ZPoolPopulate(ZPoolMemManager* pool, int threads, int lowerPriority)
{
    if (!pool || pool->BlockCount() == 0 || threads <= 0)
        return;
    const int n = std::min(threads, pool->BlockCount());
    for (int t = 0; t < n; ++t)
        m_threads.emplace_back([this, pool, t, n, lowerPriority] {
            if (lowerPriority > 0)
                ZSystemInfo::LowerThreadPriority(lowerPriority);
            pool->Populate(&m_stop, t, n);
        });
}

ZPoolPopulate::~ZPoolPopulate()
{
    m_stop.store(true, std::memory_order_relaxed);
    Wait();
}

void ZPoolPopulate::Wait()
{
    for (std::thread& t : m_threads)
        t.join();
    m_threads.clear();
}
