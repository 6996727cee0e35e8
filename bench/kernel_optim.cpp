// Cost of the optimiser's fits on synthetic rigs: one analytic sparse fit over 6, 36
// and 200 pictures (80 points per overlapping pair), and the final and lens stages of a
// 6-camera rig and a 4-fisheye rig. Counters: kernel iterations and final RMS.
#include "../tests/kernel/support/OptimRig.h"
#include "kernel/optim/OptimEngine.h"

#include <benchmark/benchmark.h>

#include <QtCore/QStringList>

#include <map>
#include <memory>

namespace KernelOptimBench
{
class CountingEngine : public OptimEngine
{
public:
    int iterations = 0;

protected:
    void LogLine(const QString& text) override
    {
        if (text.startsWith(QStringLiteral("      iteration ")))
            ++iterations;
    }
};

// Rows of cameras over the sphere: n = 6 (one row), 36 (3 x 12) or 200 (10 x 20).
OptimRig MakeSphere(int n)
{
    if (n <= 6)
        return MakeRing(n);
    const int rows = n == 36 ? 3 : 10;
    const int perRow = n / rows;
    const double rowStep = n == 36 ? 35.0 : 15.0;
    const double hfov = 1.5 * 360.0 / perRow;
    OptimRig rig;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < perRow; ++c)
        {
            RigCamera cam;
            cam.width = 1200;
            cam.height = 900;
            cam.F = 600.0 / std::tan(hfov * M_PI / 360.0);
            cam.yawDeg = -180.0 + 360.0 * (c + 0.5 * (r % 2)) / perRow;
            cam.pitchDeg = (r - (rows - 1) / 2.0) * rowStep;
            rig.Add(cam);
        }
    return rig;
}

const OptimRig& Sphere(int n)
{
    static std::map<int, std::unique_ptr<OptimRig>> cache;
    auto& slot = cache[n];
    if (!slot)
    {
        slot = std::make_unique<OptimRig>(MakeSphere(n));
        slot->LinkAll(80, 0.3);
    }
    return *slot;
}

std::vector<int> Range(int from, int to)
{
    std::vector<int> v;
    for (int i = from; i < to; ++i)
        v.push_back(i);
    return v;
}

void BM_AnalyticSparseFit(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const OptimRig& rig = Sphere(n);
    int iterations = 0;
    double rms = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        CountingEngine e;
        rig.LoadInto(e);
        OptimRig::Perturb(e.cameras, Range(1, n), 3.0, 0.05);
        state.ResumeTiming();
        rms = e.LM_Analytic_Sparse(Range(1, n), {0}, 2, 1.0f, 0, false, false);
        iterations = e.iterations;
    }
    state.counters["pairs"] = static_cast<double>(rig.pairs.size());
    state.counters["iterations"] = iterations;
    state.counters["rms"] = rms;
}
BENCHMARK(BM_AnalyticSparseFit)->Arg(6)->Arg(36)->Arg(200)->Unit(benchmark::kMillisecond);

OptimRig FisheyeRig()
{
    OptimRig rig;
    for (int i = 0; i < 4; ++i)
    {
        RigCamera c;
        c.width = 1000;
        c.height = 1000;
        c.model = LensModel_fisheye;
        c.F = M_PI;
        c.yawDeg = -180.0 + 90.0 * i;
        c.pitchDeg = (i % 2) ? 5.0 : -5.0;
        c.K1 = 0.05;
        c.K2 = -0.02;
        c.offX = 3.0;
        c.offY = -2.0;
        rig.Add(c);
    }
    rig.LinkAll(150, 0.3);
    return rig;
}

OptimRig RectilinearRig()
{
    OptimRig rig = MakeRing(6);
    for (size_t i = 0; i < rig.truth.size(); ++i)
    {
        rig.specs[i].K1 = -0.02;
        rig.truth[i] = OptimRig::MakeCamera(rig.specs[i]);
    }
    rig.LinkAll(80, 0.3);
    return rig;
}

// Final stage then lens stage from a placed start (rotations within 0.3 degree, focal 2 %).
void BM_FinalAndLensStages(benchmark::State& state)
{
    const bool fisheye = state.range(0) != 0;
    static const OptimRig fish = FisheyeRig();
    static const OptimRig rect = RectilinearRig();
    const OptimRig& rig = fisheye ? fish : rect;
    const int n = static_cast<int>(rig.truth.size());
    int iterations = 0;
    double rms = 0.0, worst = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        CountingEngine e;
        rig.LoadInto(e);
        OptimRig::Perturb(e.cameras, Range(1, n), 0.3, 0.02);
        for (int i = 1; i < n; ++i)
        {
            e.cameras[size_t(i)].K1 = e.cameras[size_t(i)].K2 = 0.0;
            e.cameras[size_t(i)].OFFSET_X = e.cameras[size_t(i)].OFFSET_Y = 0.0;
            e.cameras[size_t(i)].Update(0);
        }
        OptimUnknowns u;
        u.sharedFocal = true;
        u.sharedDistortion = true;
        u.model = fisheye ? (OptimUnknowns::K1 | OptimUnknowns::K2 | OptimUnknowns::Offsets) : OptimUnknowns::K1;
        state.ResumeTiming();
        e.OptimiseFinal(!fisheye, Range(1, n), {0}, &u, true);
        rms = e.OptimiseLensDistortion(!fisheye, Range(1, n), {0}, &u, true);
        iterations = e.iterations;
        state.PauseTiming();
        worst = 0.0;
        for (int i = 1; i < n; ++i)
            worst = std::max(worst, OptimRig::AngleBetween(e.cameras[size_t(i)].R, rig.truth[size_t(i)].R));
        state.ResumeTiming();
    }
    state.SetLabel(fisheye ? "4 fisheye" : "6 rectilinear");
    state.counters["iterations"] = iterations;
    state.counters["rms"] = rms;
    state.counters["worst_deg"] = worst;
}
BENCHMARK(BM_FinalAndLensStages)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
} // namespace KernelOptimBench

BENCHMARK_MAIN();
