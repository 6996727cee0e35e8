// The first frame of a 12-camera rig with seams: ten cameras of 1280 x 720 with
// 120-degree lenses around the horizon, one looking up and one looking down, rendered
// into a 3840 x 1920 equirectangular panorama held in memory (the video path, linear
// blend, warp cache filled). The seam stage (the max-flow cut of every piece and the
// masks it leaves) is timed on its own inside that frame: wall time and the processor
// time of all threads between its start and the start of the blend.
//
// The world is the tests' textured sphere, once with fine detail everywhere (features of
// 0.6 degrees: the colour term never vanishes, the max-flow search's worst case) and once
// with features of 3 degrees, nearer filmed scenes, whose flat stretches leave the search
// little to do. Run it with OMP_WAIT_POLICY=passive, as the application runs: spinning
// threads would count as processor time.
//
// The output's hash is printed, so that two builds can be checked to give the same
// bytes. Benchmarks: BM_FirstFrame/feature/threads (feature in tenths of a degree;
// threads 1, 4, 8 and all the processors).
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "DAzido/ToolkitModule.h"
#include "DAzido/ZPoolMemManager.h"
#include "SyntheticRig.h"
#include "kernel/document/PanoDef.h"
#include "kernel/render/RenderFinalZic.h"
#include "kernel/render/WarpCache.h"
#include "ZImage/ImageModule.h"
#include "ZImage/cache/ZImageCached.h"

namespace KernelSeamBench
{
constexpr int kRing = 10, kSrcW = 1280, kSrcH = 720, kPanoW = 3840, kPanoH = 1920;
constexpr double kFovDeg = 120.0;

std::vector<SyntheticRig::CameraSpec> Cameras()
{
    auto specs = SyntheticRig::Rig::Ring(kRing, SyntheticRig::Lens::Rectilinear, kSrcW, kSrcH, kFovDeg);
    SyntheticRig::CameraSpec up = specs.front(), down = specs.front();
    up.pitchDeg = 90.0;
    down.pitchDeg = -90.0;
    down.yawDeg += 36.0;
    specs.push_back(up);
    specs.push_back(down);
    return specs;
}

struct Setup
{
    explicit Setup(double featureDeg) : rig(Cameras(), SyntheticRig::Sphere(featureDeg, 7)) {}
    QTemporaryDir folder; // private (0700), removed at exit
    SyntheticRig::Rig rig;
    QStringList paths;
    std::unique_ptr<SyntheticRig::RigDocument> doc;
};

Setup& TheRig(int featureTenths)
{
    static std::map<int, std::unique_ptr<Setup>> setups;
    std::unique_ptr<Setup>& setup = setups[featureTenths];
    if (setup)
        return *setup;
    static bool initialised = false;
    if (!initialised)
    {
        ImageModule::Init(nullptr);
        ZPoolMemManager::instance()->Init(1536, 8, 0);
        initialised = true;
    }
    setup = std::make_unique<Setup>(0.1 * featureTenths);
    setup->paths = setup->rig.WritePictures(setup->folder.path(), QStringLiteral("tif"), 8);
    setup->doc = setup->rig.Document(kPanoW, kPanoH, setup->paths);
    PanoDef& pano = setup->doc->pano;
    BlendedLayerDef layer;
    for (int k = 0; k < setup->rig.Count(); ++k)
        layer.entries.append(ImageLayerRecord(k, 1, 1, 1));
    pano.BlendedLayers = {layer};
    pano.render_fileDepth = 8;
    pano.render_graphcut = true;
    pano.render_blendAlgo = 1;
    return *setup;
}

double ProcessorSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

uint64_t Hash(ZImageCached& image)
{
    uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < image.Height(); ++y)
    {
        ZCachedLine row(image, y, false);
        const uint8_t* p = row.Data();
        for (size_t i = 0; i < size_t(image.Width()) * size_t(image.BytesPerPixel()); ++i)
            h = (h ^ p[i]) * 1099511628211ull;
    }
    return h;
}

void BM_FirstFrame(benchmark::State& state)
{
    const int feature = int(state.range(0));
    Setup& setup = TheRig(feature);
    PanoDef& pano = setup.doc->pano;
    const int threads = int(state.range(1));
    ToolkitModule::threadCount = threads;
    ToolkitModule::coreCount = threads;
    ZImageCached target(kPanoW, kPanoH, 32, 8);
    RenderFinalZic renderer(false);
    // The seam stage runs from its "Antighost" stage to the next one.
    double seamStart = -1.0, seamStartCpu = 0.0, seamWall = 0.0, seamCpu = 0.0;
    QObject::connect(&renderer, &RenderFinalZic::ProgressNextStage, [&](int, int, const QString& name) {
        const bool seams = name == RenderFinalZic::tr("Antighost");
        if (seamStart >= 0.0 && !seams)
        {
            seamWall += Now() - seamStart;
            seamCpu += ProcessorSeconds() - seamStartCpu;
            seamStart = -1.0;
        }
        if (seams && seamStart < 0.0)
        {
            seamStart = Now();
            seamStartCpu = ProcessorSeconds();
        }
    });
    double processorSeconds = 0.0;
    uint64_t hash = 0;
    for (auto _ : state)
    {
        auto cache = std::make_unique<WarpCache>();
        renderer.SetWarpCache(cache.get());
        const double p0 = ProcessorSeconds();
        if (renderer.Render(pano, &target) != 0)
        {
            state.SkipWithError("render failed");
            return;
        }
        processorSeconds += ProcessorSeconds() - p0;
        hash = Hash(target);
    }
    const double n = double(std::max<int64_t>(1, state.iterations()));
    state.counters["processor_s"] = processorSeconds / n;
    state.counters["seam_wall_s"] = seamWall / n;
    state.counters["seam_processor_s"] = seamCpu / n;
    std::fprintf(stderr, "feature %d threads %d: output hash %016llx\n", feature, threads,
                 static_cast<unsigned long long>(hash));
}
} // namespace KernelSeamBench

int main(int argc, char** argv)
{
    using namespace KernelSeamBench;
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const int all = std::max(1, int(std::thread::hardware_concurrency()));
    std::vector<int> threads{1, 4, 8, all};
    std::sort(threads.begin(), threads.end());
    threads.erase(std::unique(threads.begin(), threads.end()), threads.end());
    threads.erase(std::remove_if(threads.begin(), threads.end(), [&](int t) { return t > all; }), threads.end());
    for (int feature : {6, 30})
        for (int t : threads)
            benchmark::RegisterBenchmark("BM_FirstFrame", BM_FirstFrame)
                ->Args({feature, t})
                ->ArgNames({"feature", "threads"})
                ->Iterations(2)
                ->Unit(benchmark::kSecond)
                ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
