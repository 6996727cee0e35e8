#pragma once
// The process-wide pool of equal memory blocks that backs the image cache.
// All blocks are allocated when the pool is sized; afterwards blocks are only
// handed out and taken back, without locks.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <tbb/cache_aligned_allocator.h>
#include <tbb/concurrent_queue.h>

#include <thread>
#include <vector>

class ZImageCachedBloc;

// One cache line per block: threads working on neighbouring blocks do not share use counts.
struct alignas(64) ZPoolMemBloc
{
    static constexpr int32_t Free = -1000;

    // blockSize bytes owned by the pool, contents uninitialised.
    unsigned char* buffer = nullptr;
    // The cache entry holding the block; null while free. The pool never reads through it.
    ZImageCachedBloc* owner = nullptr;
    // -1000 free or being handed over; 0 held and idle (claimable); n > 0 n line accesses.
    std::atomic<int32_t> state{Free};
    // Pool clock value when the last line access ended; smaller is older.
    std::atomic<int64_t> stamp{0};
    // 0 never handed out nor touched; 1 being touched by Populate; 2 touched or handed out.
    std::atomic<int32_t> touch{0};
};

class ZPoolMemManager
{
public:
    ZPoolMemManager();
    virtual ~ZPoolMemManager();
    ZPoolMemManager(const ZPoolMemManager&) = delete;
    ZPoolMemManager& operator=(const ZPoolMemManager&) = delete;

    // The process-wide pool, created empty on first use.
    static ZPoolMemManager* instance();
    // A given pool becomes the instance; with null an empty one is created if none exists.
    static void InitInstance(ZPoolMemManager* pool);
    // Frees every block and destroys the instance.
    static void ReleaseInstance();

    // Sizes the pool and allocates every block. blockMB 0 chooses the size from memory and threads.
    // Throws ZException when the blocks cannot be allocated.
    void Init(int memoryMB, int threads, int blockMB);

    // Oldest free block, or null at once when none is free.
    ZPoolMemBloc* TryPopFreeBlock();
    // Claims the least recently used idle block (state 0 -> -1000); null when none is idle.
    // The claimed block keeps its previous owner so the caller can evict it.
    ZPoolMemBloc* FindLruBlock();
    // Clears the owner, marks the block free and queues it. The caller must not touch it afterwards.
    void ReleaseBlock(ZPoolMemBloc* block);

    int BlockSize() const { return blockSize; }
    int BlockCount() const { return blockCount; }
    ZPoolMemBloc* Block(int i) const { return &blocks[i]; }
    // Next use stamp for a block whose last line access just ended.
    int64_t NextStamp() { return clock.fetch_add(1, std::memory_order_relaxed); }

    // A take that found no block, even after waiting for other threads' moments, marks
    // the pool exhausted. For ExhaustedMs after the last such take, a take that finds no
    // block fails without waiting, so that a pass on an exhausted pool fails at its first
    // exhausted take instead of waiting again for each of its remaining rows. A block
    // coming back free (an image released) or a new sizing clears the mark.
    static constexpr int64_t ExhaustedMs = 1000;
    void NoteExhausted();
    bool Exhausted() const;

    // The automatic block size in MB for the given memory and thread count.
    static int AutomaticBlockMB(int memoryMB, int threads);

    // Touches blocks first, first + step, ... (the order a fresh pool hands blocks out in)
    // that nobody has taken yet, so that the system supplies their pages here: a block's
    // first touch otherwise waits while its pages are found and zeroed, on whatever thread
    // of a render touches it. A block taken meanwhile is left to its taker (who waits for
    // a touch under way to end). Any thread, but not while the pool is sized or freed.
    // Stops before the next block once `stop` is set. Answers the blocks touched here.
    int Populate(const std::atomic<bool>* stop = nullptr, int first = 0, int step = 1);

    // Bytes per block; 0 until sized.
    int32_t blockSize = 0;
    int32_t blockCount = 0;
    std::unique_ptr<ZPoolMemBloc[]> blocks;
    tbb::concurrent_queue<ZPoolMemBloc*, tbb::cache_aligned_allocator<ZPoolMemBloc*>> freeQueue;
    std::atomic<int64_t> clock{0};
    // Steady-clock milliseconds of the last exhausted take; 0: none since the mark was cleared.
    std::atomic<int64_t> exhaustedAt{0};

protected:
    // One block's memory (aligned on 2 MB, released by FreeBuffer); null when it cannot be had.
    virtual unsigned char* AllocateBuffer(size_t bytes);

    // Writes into every page of a block nobody holds, so that the system supplies them.
    virtual void TouchBuffer(unsigned char* buffer, size_t bytes);

private:
    static void FreeBuffer(unsigned char* buffer);
    void FreeAll();
};

// Populates the pool on threads of their own from construction until the destructor,
// which stops them between two blocks and waits for them. A task makes one when it
// starts, while it opens its files, so that its first frame finds the pool's memory
// there; the pool must outlive it and must not be sized meanwhile. The threads run
// `lowerPriority` nice levels below the caller, so that they take the processors only
// when the task's own threads leave them.
class ZPoolPopulate
{
public:
    ZPoolPopulate(ZPoolMemManager* pool, int threads, int lowerPriority = 0);
    ~ZPoolPopulate();
    ZPoolPopulate(const ZPoolPopulate&) = delete;
    ZPoolPopulate& operator=(const ZPoolPopulate&) = delete;

    // Waits until Populate has gone through every block.
    void Wait();

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};
