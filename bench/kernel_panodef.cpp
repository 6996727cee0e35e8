// Cost of the per-pixel panorama conversions, per projection: the single call the
// interpolation kernels make per output pixel, and the row form.
#include "kernel/document/PanoDef.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
// The type number and the projection object are set together so that they agree. The frame limits
// are a crop inside 0 to 1, different in x and y.
void SetUp(PanoDef& pano, int type)
{
    pano.projection = type;
    pano.projectionObject = ZProjection::Create(type);
    pano.FrameWidth = 4000;
    pano.FrameHeight = 2000;
    pano.XnMin = 0.1;
    pano.XnMax = 0.9;
    pano.YnMin = 0.2;
    pano.YnMax = 0.8;
}

void BM_PanoXYtoThetaPhi(benchmark::State& state)
{
    PanoDef pano(0);
    SetUp(pano, static_cast<int>(state.range(0)));
    // The label is the type that the created object reports, not the number requested.
    state.SetLabel(std::to_string(pano.projectionObject->GetType()));
    const int width = 1024;
    double y = 700.25;
    for (auto _ : state)
    {
        double sum = 0.0;
        // The step of 3.7 spreads the 1024 samples from 0 to 3785, within the 4000 pixel frame and
        // mostly off whole pixels.
        for (int x = 0; x < width; ++x)
        {
            double t, p;
            pano.PanoXYtoThetaPhi(x * 3.7, y, t, p);
            sum += t + p;
        }
        // Uses the sum, without which the compiler could drop the conversions as dead code.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * width);
}

void BM_PanoXYtoThetaPhiRow(benchmark::State& state)
{
    PanoDef pano(0);
    SetUp(pano, static_cast<int>(state.range(0)));
    const int width = 1024;
    std::vector<double> xs(width), ts(width), ps(width);
    // The same positions as in the single-call benchmark, filled in before timing, so the two item
    // rates can be compared directly.
    for (int x = 0; x < width; ++x)
        xs[size_t(x)] = x * 3.7;
    for (auto _ : state)
    {
        pano.PanoXYtoThetaPhiRow(xs.data(), 700.25, width, ts.data(), ps.data());
        benchmark::DoNotOptimize(ts.data());
        benchmark::DoNotOptimize(ps.data());
    }
    state.SetItemsProcessed(state.iterations() * width);
}

void BM_PanoThetaPhitoXY(benchmark::State& state)
{
    PanoDef pano(0);
    SetUp(pano, static_cast<int>(state.range(0)));
    const int n = 1024;
    for (auto _ : state)
    {
        double sum = 0.0;
        for (int i = 0; i < n; ++i)
        {
            double x, y;
            // Sweeps the first angle from -1.0 to about 1.05 and the second from 0.3 down to about
            // -0.21, crossing zero in both.
            pano.PanoThetaPhitoXY(-1.0 + i * 0.002, 0.3 - i * 0.0005, x, y);
            sum += x + y;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
} // namespace

// DenseRange includes both ends, so each conversion runs for the nine types 0 to 8.
BENCHMARK(BM_PanoXYtoThetaPhi)->DenseRange(0, 8);
BENCHMARK(BM_PanoXYtoThetaPhiRow)->DenseRange(0, 8);
BENCHMARK(BM_PanoThetaPhitoXY)->DenseRange(0, 8);

BENCHMARK_MAIN();
