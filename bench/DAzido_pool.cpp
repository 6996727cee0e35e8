// Block traffic of the memory pool under contention: the free-queue path
// (pop, use, release) and the least-recently-used claim path (scan + CAS).
#include <benchmark/benchmark.h>

#include <thread>

#include "DAzido/ZPoolMemManager.h"

namespace
{
ZPoolMemManager& QueuePool()
{
    static ZPoolMemManager* pool = [] {
        auto* p = new ZPoolMemManager;
        p->Init(256, 8, 1); // 256 blocks of 1 MiB (untouched memory stays uncommitted)
        return p;
    }();
    return *pool;
}

// Every block held and idle, so that only the claim path serves.
ZPoolMemManager& IdlePool()
{
    static ZPoolMemManager* pool = [] {
        auto* p = new ZPoolMemManager;
        p->Init(256, 8, 1);
        while (ZPoolMemBloc* b = p->TryPopFreeBlock()) {
            b->stamp = p->NextStamp();
            b->state = 0;
        }
        return p;
    }();
    return *pool;
}
}

static void BM_PoolFreeQueue(benchmark::State& state)
{
    ZPoolMemManager& pool = QueuePool();
    for (auto _ : state) {
        ZPoolMemBloc* b = pool.TryPopFreeBlock();
        if (!b)
            continue;
        b->state.store(1);
        benchmark::DoNotOptimize(b->buffer[0]);
        pool.ReleaseBlock(b);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PoolFreeQueue)->Threads(1)->Threads(2)->Threads(int(std::thread::hardware_concurrency()))->UseRealTime();

static void BM_PoolLruClaim(benchmark::State& state)
{
    ZPoolMemManager& pool = IdlePool();
    for (auto _ : state) {
        ZPoolMemBloc* b = pool.FindLruBlock();
        if (!b)
            continue;
        b->state.store(1);
        b->stamp.store(pool.NextStamp());
        b->state.store(0);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PoolLruClaim)->Threads(1)->Threads(2)->Threads(int(std::thread::hardware_concurrency()))->UseRealTime();

BENCHMARK_MAIN();
