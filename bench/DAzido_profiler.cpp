// Cost of one named-timer Start/Stop pair, alone and with all threads timing at once.
#include <benchmark/benchmark.h>

#include <thread>

#include "DAzido/Profiler.h"

static void BM_TimerStartStop(benchmark::State& state)
{
    const QString name = QStringLiteral("Bench::Stage");
    for (auto _ : state) {
        Profiler::Start(name);
        benchmark::DoNotOptimize(Profiler::Stop(name));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimerStartStop)->Threads(1)->Threads(2)->Threads(int(std::thread::hardware_concurrency()))->UseRealTime();

// Callers that pass a literal build a QString at each call.
static void BM_TimerStartStopLiteral(benchmark::State& state)
{
    for (auto _ : state) {
        Profiler::Start(QStringLiteral("Bench::Literal"));
        benchmark::DoNotOptimize(Profiler::Stop(QStringLiteral("Bench::Literal")));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimerStartStopLiteral)->Threads(1);

// A report over a table that holds many names.
static void BM_TimerTotalTicks(benchmark::State& state)
{
    for (int i = 0; i < 500; ++i) {
        const QString n = QStringLiteral("Bench::Filler%1").arg(i);
        Profiler::Start(n);
        Profiler::Stop(n);
    }
    const QString name = QStringLiteral("Bench::Filler7");
    for (auto _ : state)
        benchmark::DoNotOptimize(Profiler::TotalTicks(name));
}
BENCHMARK(BM_TimerTotalTicks);

BENCHMARK_MAIN();
