// Rendering a rig of 6 cameras of 1920 x 1080 with 120-degree lenses into a 3840 x 1920
// equirectangular panorama held in memory (the video path): the first frame (warp,
// seam cut, blend, warp cache filled) and frames 2 to 10 (warp maps and seams from
// the cache), linear and multiband, per thread count. The renderer's own timing
// table is printed once per configuration.
//
// The pictures are views of a textured sphere, so the output has a truth: the
// sphere's equirectangular panorama computed directly. Beside our renderer, when
// Debian's hugin-tools and enblend are installed, the same rig written as a
// PanoTools script goes through `nona` + `enblend` (timed once, all cores; enblend
// wraps at the 360-degree edge and keeps its nearest-feature seams without its seam
// optimiser, which alone takes minutes at this size: the fastest form of the peer
// that still blends, so the ratio errs on the peer's side). The
// summary at the end gives our milliseconds per later frame, the ratio to nona +
// enblend, and the PSNR of both outputs against the truth over the pixels both
// cover.
//
// Benchmarks: BM_RenderFirst/blend/threads, BM_RenderLater/blend/threads (blend 1
// linear, 2 multiband), BM_NonaEnblend. A whole run takes a few minutes.
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "DAzido/ToolkitModule.h"
#include "DAzido/ZPoolMemManager.h"
#include "PlacedPicture.h"
#include "SyntheticRig.h"
#include "kernel/document/PanoDef.h"
#include "kernel/render/RenderFinalZic.h"
#include "kernel/render/WarpCache.h"
#include "ZImage/ImageModule.h"
#include "ZImage/cache/ZImageCached.h"
#include "ZImage/gfl/ZGfl.h"

namespace KernelRenderBench
{
constexpr int kCameras = 6, kSrcW = 1920, kSrcH = 1080, kPanoW = 3840, kPanoH = 1920;
constexpr double kFovDeg = 120.0;
constexpr int kLaterFrames = 9;  // frames 2 to 10

// Lenses centred on the pixel grid, as the PanoTools script below states them.
std::vector<SyntheticRig::CameraSpec> CentredRing()
{
    auto specs = SyntheticRig::Rig::Ring(kCameras, SyntheticRig::Lens::Rectilinear, kSrcW, kSrcH, kFovDeg);
    for (auto& s : specs)
        s.centredLens = true;
    return specs;
}

struct Setup
{
    QTemporaryDir folder;  // private (0700), removed at exit
    SyntheticRig::Rig rig{CentredRing()};
    QStringList paths;
    std::unique_ptr<SyntheticRig::RigDocument> doc;
};

// An 8-bit RGBA panorama of the full output size.
using Rgba = std::vector<uint8_t>;

struct Results
{
    int maxThreads = 1;
    std::map<int, double> laterMs;  // blend -> ms per later frame at maxThreads
    std::map<int, Rgba> ours;       // blend -> the last later frame at maxThreads
    bool peerRan = false;
    QString peerSkipped;
    double peerMs = 0.0;
    Rgba peer;
};

Results& TheResults()
{
    static Results r;
    return r;
}

Setup& TheRig()
{
    static std::unique_ptr<Setup> setup;
    if (setup)
        return *setup;
    ImageModule::Init(nullptr);
    ZPoolMemManager::instance()->Init(1536, 8, 0);
    setup = std::make_unique<Setup>();
    setup->paths = setup->rig.WritePictures(setup->folder.path(), QStringLiteral("tif"), 8);
    setup->doc = setup->rig.Document(kPanoW, kPanoH, setup->paths);
    PanoDef& pano = setup->doc->pano;
    BlendedLayerDef layer;
    for (int k = 0; k < kCameras; ++k)
        layer.entries.append(ImageLayerRecord(k, 1, 1, 1));
    pano.BlendedLayers = {layer};
    pano.render_fileDepth = 8;
    pano.render_graphcut = true;
    pano.render_interpolation = 2;  // bicubic, as nona's poly3 below
    return *setup;
}

Rgba CopyOut(ZImageCached& image)
{
    Rgba out(size_t(kPanoW) * kPanoH * 4);
    for (int y = 0; y < kPanoH; ++y)
    {
        ZCachedLine row(image, y, false);
        std::memcpy(out.data() + size_t(y) * kPanoW * 4, row.Data(), size_t(kPanoW) * 4);
    }
    return out;
}

// Processor time of every thread of the process.
double ProcessorSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

void BM_Render(benchmark::State& state, bool later)
{
    Setup& setup = TheRig();
    PanoDef& pano = setup.doc->pano;
    const int blend = int(state.range(0));
    const int threads = int(state.range(1));
    ToolkitModule::threadCount = threads;
    ToolkitModule::coreCount = threads;
    pano.render_blendAlgo = blend;
    ZImageCached target(kPanoW, kPanoH, 32, 8);
    RenderFinalZic renderer(true);
    bool printed = false;
    QObject::connect(renderer.Connector(), &ZMessageConnector::logMessage, [&](const QString& t, const QVariant&) {
        if (!printed && t.startsWith(QStringLiteral("  ")) && !t.startsWith(QStringLiteral("   ")))
            std::cerr << t.toStdString();
    });
    auto cache = std::make_unique<WarpCache>();
    renderer.SetWarpCache(cache.get());
    if (later && renderer.Render(pano, &target) != 0)
    {
        state.SkipWithError("first frame failed");
        return;
    }
    double seconds = 0.0, processorSeconds = 0.0;
    for (auto _ : state)
    {
        if (!later)
            cache = std::make_unique<WarpCache>();
        renderer.SetWarpCache(cache.get());
        const auto t0 = std::chrono::steady_clock::now();
        const double p0 = ProcessorSeconds();
        if (renderer.Render(pano, &target) != 0)
        {
            state.SkipWithError("render failed");
            return;
        }
        processorSeconds += ProcessorSeconds() - p0;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        printed = true;
    }
    // Threads that wait by spinning count here: the cores they take from the other stages of a video render.
    if (state.iterations() > 0)
        state.counters["processor_ms"] = 1000.0 * processorSeconds / double(state.iterations());
    Results& r = TheResults();
    if (later && threads == r.maxThreads && state.iterations() > 0)
    {
        r.laterMs[blend] = 1000.0 * seconds / double(state.iterations());
        r.ours[blend] = CopyOut(target);
    }
}

// ---------------------------------------------------------------------------
// nona + enblend

// The rig as a PanoTools script for nona: equirectangular 360 x 180 output, one
// cropped remapped picture per camera for enblend, bicubic (poly3) resampling,
// no photometric change. The rig's lenses are centred on their pixel grids, so the
// script states them with no centre shift.
QString Script(const Setup& setup)
{
    QString s;
    s += QStringLiteral("# Quillis Video benchmark rig\n");
    s += QStringLiteral("p f2 w%1 h%2 v360 E0 R0 n\"TIFF_m c:NONE r:CROP\"\n").arg(kPanoW).arg(kPanoH);
    s += QStringLiteral("m i0\n");
    for (int k = 0; k < setup.rig.Count(); ++k)
    {
        const SyntheticRig::CameraSpec& c = setup.rig.Spec(k);
        s += QStringLiteral("i w%1 h%2 f0 v%3 Ra0 Rb0 Rc0 Rd0 Re0 Eev0 Er1 Eb1 r%4 p%5 y%6 TrX0 TrY0 TrZ0 j0 "
                            "a0 b0 c0 d0 e0 g0 t0 Va1 Vb0 Vc0 Vd0 Vx0 Vy0 Vm5 n\"%7\"\n")
                 .arg(c.width)
                 .arg(c.height)
                 .arg(c.fovDeg, 0, 'g', 17)
                 .arg(c.rollDeg, 0, 'g', 17)
                 .arg(c.pitchDeg, 0, 'g', 17)
                 .arg(c.yawDeg, 0, 'g', 17)
                 .arg(setup.paths[k]);
    }
    return s;
}

// Runs one program with its arguments; false (and the reason) on any failure.
bool RunTool(const QString& program, const QStringList& args, const QString& folder, QString& why)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(30000) || !p.waitForFinished(30 * 60 * 1000))
    {
        why = QStringLiteral("%1 did not run: %2").arg(program, p.errorString());
        p.kill();
        p.waitForFinished(5000);
        return false;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
    {
        why = QStringLiteral("%1 failed (%2): %3")
                  .arg(program)
                  .arg(p.exitCode())
                  .arg(QString::fromLocal8Bit(p.readAll().right(2000)));
        return false;
    }
    return true;
}

// The output of enblend placed on the full canvas (it may be cropped, with its
// place in the file).
bool LoadPlaced(const QString& path, Rgba& out) { return PlacedPicture::LoadRgba8(path, kPanoW, kPanoH, out); }

void BM_NonaEnblend(benchmark::State& state, QString nona, QString enblend)
{
    Setup& setup = TheRig();
    Results& r = TheResults();
    for (auto _ : state)
    {
        state.PauseTiming();
        QTemporaryDir work;  // private (0700)
        QString why;
        const QString script = work.filePath(QStringLiteral("rig.pto"));
        QFile f(script);
        if (!work.isValid() || !f.open(QIODevice::WriteOnly) || f.write(Script(setup).toUtf8()) < 0)
        {
            r.peerSkipped = QStringLiteral("cannot write the PanoTools script");
            state.SkipWithError(r.peerSkipped.toStdString().c_str());
            return;
        }
        f.close();
        const QString result = work.filePath(QStringLiteral("enblend.tif"));
        state.ResumeTiming();

        const auto t0 = std::chrono::steady_clock::now();
        bool ok = RunTool(nona, {QStringLiteral("--ignore-exposure"), QStringLiteral("-o"),
                                 work.filePath(QStringLiteral("remap")), script},
                          work.path(), why);
        const auto t1 = std::chrono::steady_clock::now();
        // enblend loses a picture that follows one spanning the whole width (the one
        // across the 360-degree edge): those come last.
        QStringList blendArgs{QStringLiteral("-w"), QStringLiteral("--no-optimize"),
                              QStringLiteral("-f%1x%2").arg(kPanoW).arg(kPanoH), QStringLiteral("-o"), result};
        QStringList across;
        for (int k = 0; ok && k < kCameras; ++k)
        {
            const QString path = work.filePath(QStringLiteral("remap%1.tif").arg(k, 4, 10, QLatin1Char('0')));
            GflFileInformation info{};
            const bool read = gflGetFileInformationUTF8(QFile::encodeName(path).constData(), -1, &info) == GFL_NO_ERROR;
            const bool whole = read && info.Width >= kPanoW;
            if (read)
                gflFreeFileInformation(&info);
            (whole ? across : blendArgs) << path;
        }
        blendArgs += across;
        const auto t2 = std::chrono::steady_clock::now();
        ok = ok && RunTool(enblend, blendArgs, work.path(), why);
        const auto t3 = std::chrono::steady_clock::now();
        const double ms = 1000.0 * (std::chrono::duration<double>(t1 - t0).count()
                                    + std::chrono::duration<double>(t3 - t2).count());

        state.PauseTiming();
        if (!ok || !LoadPlaced(result, r.peer))
        {
            r.peerSkipped = ok ? QStringLiteral("cannot read the enblend output") : why;
            state.SkipWithError(r.peerSkipped.toStdString().c_str());
            return;
        }
        r.peerRan = true;
        r.peerMs = ms;
        state.ResumeTiming();
    }
}

// ---------------------------------------------------------------------------
// Truth and summary

// The sphere's panorama on the frame grid both renderers share (pixel centres half a
// pixel inside the frame's edges).
std::vector<float> Truth(const Setup& setup)
{
    std::vector<float> t(size_t(kPanoW) * kPanoH * 3);
    const SyntheticRig::Sphere& sphere = setup.rig.Texture();
#pragma omp parallel for schedule(dynamic, 8)
    for (int y = 0; y < kPanoH; ++y)
        for (int x = 0; x < kPanoW; ++x)
        {
            const double lon = -M_PI + 2.0 * M_PI * (x + 0.5) / kPanoW;
            const double lat = M_PI / 2 - M_PI * (y + 0.5) / kPanoH;
            const SyntheticRig::Colour c = sphere.AtAngles(lon, lat);
            float* p = &t[(size_t(y) * kPanoW + size_t(x)) * 3];
            p[0] = float(std::clamp(c.r, 0.0, 1.0));
            p[1] = float(std::clamp(c.g, 0.0, 1.0));
            p[2] = float(std::clamp(c.b, 0.0, 1.0));
        }
    return t;
}

// PSNR of the pixels that every mask covers (alpha 255).
double Psnr(const Rgba& image, const std::vector<float>& truth, const std::vector<const Rgba*>& masks, long& count)
{
    double se = 0.0;
    count = 0;
    for (size_t i = 0; i < size_t(kPanoW) * kPanoH; ++i)
    {
        if (std::any_of(masks.begin(), masks.end(), [i](const Rgba* m) { return (*m)[4 * i + 3] != 255; }))
            continue;
        ++count;
        for (int c = 0; c < 3; ++c)
        {
            const double d = image[4 * i + size_t(c)] / 255.0 - truth[3 * i + size_t(c)];
            se += d * d;
        }
    }
    return count ? 10.0 * std::log10(1.0 / (se / double(3 * count))) : 0.0;
}

void PrintSummary()
{
    Results& r = TheResults();
    if (r.ours.empty() && !r.peerRan)
    {
        if (!r.peerSkipped.isEmpty())
            std::printf("\nnona+enblend skipped: %s\n", qPrintable(r.peerSkipped));
        return;
    }
    Setup& setup = TheRig();
    std::vector<const Rgba*> masks;
    for (const auto& [blend, image] : r.ours)
        masks.push_back(&image);
    if (r.peerRan)
        masks.push_back(&r.peer);
    const std::vector<float> truth = Truth(setup);
    std::printf("\nSummary, %d threads, frames 2-%d, %d x %d panorama:\n", r.maxThreads, kLaterFrames + 1, kPanoW, kPanoH);
    long count = 0;
    for (const auto& [blend, image] : r.ours)
    {
        const double psnr = Psnr(image, truth, masks, count);
        const double ms = r.laterMs[blend];
        std::printf("  ours %-10s %9.1f ms/frame  PSNR %6.2f dB", blend == 1 ? "linear" : "multiband", ms, psnr);
        if (r.peerRan && ms > 0.0)
            std::printf("  %6.1fx faster than nona+enblend", r.peerMs / ms);
        std::printf("  (goal %s)\n", blend == 1 ? "<= 200 ms" : "<= 500 ms");
    }
    if (r.peerRan)
    {
        const double psnr = Psnr(r.peer, truth, masks, count);
        std::printf("  nona+enblend    %9.1f ms/frame  PSNR %6.2f dB  (goal: ours at least 25x faster)\n", r.peerMs,
                    psnr);
    }
    else
        std::printf("  nona+enblend skipped: %s\n", qPrintable(r.peerSkipped.isEmpty() ? QStringLiteral("not run")
                                                                                        : r.peerSkipped));
    std::printf("  PSNR over the %ld pixels every output covers (%.1f%% of the frame)\n", count,
                100.0 * double(count) / (double(kPanoW) * kPanoH));
}
} // namespace KernelRenderBench

int main(int argc, char** argv)
{
    using namespace KernelRenderBench;
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Results& r = TheResults();
    r.maxThreads = std::max(1, int(std::thread::hardware_concurrency()));
    std::vector<int> threads{1, 4, r.maxThreads};
    std::sort(threads.begin(), threads.end());
    threads.erase(std::unique(threads.begin(), threads.end()), threads.end());
    threads.erase(std::remove_if(threads.begin(), threads.end(), [&](int t) { return t > r.maxThreads; }),
                  threads.end());
    for (int blend : {1, 2})
        for (int t : threads)
        {
            benchmark::RegisterBenchmark("BM_RenderFirst", BM_Render, false)
                ->Args({blend, t})
                ->ArgNames({"blend", "threads"})
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark("BM_RenderLater", BM_Render, true)
                ->Args({blend, t})
                ->ArgNames({"blend", "threads"})
                ->Iterations(kLaterFrames)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    const QString nona = QStandardPaths::findExecutable(QStringLiteral("nona"));
    const QString enblend = QStandardPaths::findExecutable(QStringLiteral("enblend"));
    if (!nona.isEmpty() && !enblend.isEmpty())
        benchmark::RegisterBenchmark("BM_NonaEnblend", BM_NonaEnblend, nona, enblend)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    else
        r.peerSkipped = QStringLiteral("nona or enblend not installed (Debian packages hugin-tools, enblend)");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintSummary();
    return 0;
}
