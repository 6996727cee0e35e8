// The render task of the video workflow on a rig of 6 cameras of 1920 x 1080 (120-degree
// lenses, 25 fps, 10 s, H.264 with AAC sound) into a 3840 x 1920 panoramic MP4 (the 4K
// preset), linear and multiband: time to the first frame (from the task's start: project
// load, controller pass, videos opened and sought, first frame rendered and queued),
// frames per second after the first, the process's peak resident memory, and the
// processor time per frame over all threads (rendering, decoding and encoding).
//
// The rig videos and the reference panorama are made once, before any timing. Peak
// memory is the process's high-water mark: run one configuration per process
// (--benchmark_filter) to read it for that configuration alone.
//
// Arguments: blend (1 linear, 2 multiband), seconds rendered.
#include <benchmark/benchmark.h>

#include "DAzido/ToolkitModule.h"
#include "DAzido/ZPoolMemManager.h"
#include "ZImage/ImageModule.h"
#include "ZMath/CMatrix.h"
#include "ZMath/ZProjection.h"
#include "kernel/ImageDef.h"
#include "kernel/PanoDef.h"
#include "kernel/project/PanoProjectWriter.h"
#include "video/VideoModule.h"
#include "video/workflow/PanoVideo.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>

namespace VideoWorkflowBench
{
constexpr int Cameras = 6;
constexpr int SourceWidth = 1920;
constexpr int SourceHeight = 1080;
constexpr int Seconds = 10;
constexpr int PanoWidth = 3840;
constexpr int PanoHeight = 1920;

bool Ffmpeg(const QStringList& args)
{
    QProcess p;
    p.start("ffmpeg", QStringList{"-y", "-nostdin", "-v", "error"} + args);
    return p.waitForFinished(1200000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

struct Rig
{
    QTemporaryDir folder;
    QStringList videos;
    QString panos[3]; // by blend: 1 linear, 2 multiband
    QString error;
};

// Six videos of a moving test pattern, each camera in its own hues, with a tone each;
// the reference panorama of their first frames, cameras evenly round the horizon.
Rig& TheRig()
{
    static std::unique_ptr<Rig> rig;
    if (rig)
        return *rig;
    rig = std::make_unique<Rig>();
    std::vector<std::unique_ptr<ImageDef>> pictures;
    PanoDef pano(0);
    pano.projection = 0;
    pano.projectionObject = ZProjection::Create(0);
    BlendedLayerDef layer;
    for (int k = 0; k < Cameras; ++k)
    {
        const QString video = rig->folder.filePath(QStringLiteral("cam%1.mp4").arg(k));
        const QString still = rig->folder.filePath(QStringLiteral("000000-cam%1.mp4.tif").arg(k));
        if (!Ffmpeg({"-f", "lavfi", "-i",
                     QStringLiteral("testsrc2=size=%1x%2:rate=25:duration=%3").arg(SourceWidth).arg(SourceHeight).arg(Seconds),
                     "-f", "lavfi", "-i", QStringLiteral("sine=frequency=%1:sample_rate=48000:duration=%2").arg(300 + 100 * k).arg(Seconds),
                     "-vf", QStringLiteral("hue=h=%1").arg(60 * k), "-c:v", "libx264", "-preset", "ultrafast", "-g", "25",
                     "-pix_fmt", "yuv420p", "-c:a", "aac", video})
            || !Ffmpeg({"-i", video, "-frames:v", "1", still}))
        {
            rig->error = "ffmpeg could not make the rig videos";
            return *rig;
        }
        rig->videos << video;
        ImageDef* def = nullptr;
        if (!ImageDef::GetOrLoad(still, def) || !def)
        {
            rig->error = "the still frame does not load";
            return *rig;
        }
        pano.images.emplace_back(def);
        layer.entries.append(ImageLayerRecord(k, 1, 1, 1));
    }
    pano.BlendedLayers = {layer};
    pano.AllocatePairTables(Cameras);
    pano.cameras.clear();
    pano.ResizeImageGeometry();
    pano.colorTrfs.resize(Cameras);
    pano.NCols = PanoWidth;
    pano.NRows = PanoHeight;
    pano.FrameWidth = PanoWidth;
    pano.FrameHeight = PanoHeight;
    for (int k = 0; k < Cameras; ++k)
    {
        CCamera& cam = pano.cameras[size_t(k)];
        cam.F = (SourceWidth * 0.5) / std::tan(M_PI / 3);
        cam.R = CMatrix::RotationFromAngles(-M_PI + (k + 0.5) * 2 * M_PI / Cameras, 0.0, 0.0);
        cam.Update(0);
    }
    pano.render_fileDepth = 8;
    for (int blend : {1, 2})
    {
        pano.render_blendAlgo = blend;
        rig->panos[blend] = rig->folder.filePath(QStringLiteral("000000-cam-blend%1.pano").arg(blend));
        QFile file(rig->panos[blend]);
        if (!file.open(QIODevice::WriteOnly) || file.write(PanoProjectWriter::ProjectText(pano, rig->folder.path())) < 0)
            rig->error = "the reference panorama cannot be written";
    }
    return *rig;
}

double PeakResidentMB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

// Processor time of the whole process (all threads), in seconds.
double ProcessorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

void BM_RenderTask(benchmark::State& state)
{
    ImageModule::Init(nullptr);
    VideoModule::Init();
    ToolkitModule::threadCount = ToolkitModule::coreCount = std::max(1, QThread::idealThreadCount());
    ZPoolMemManager::instance()->Init(1000, ToolkitModule::threadCount, 0);
    Rig& rig = TheRig();
    if (!rig.error.isEmpty())
    {
        state.SkipWithError(rig.error.toStdString().c_str());
        return;
    }
    const int blend = int(state.range(0));
    const int seconds = int(state.range(1));
    using Clock = std::chrono::steady_clock;
    double firstFrame = 0.0, perSecond = 0.0, processor = 0.0;
    int frames = 0;
    QStringList errors;
    for (auto _ : state)
    {
        VideoProject project;
        project.SetVideos(rig.videos);
        const QString& pano = rig.panos[blend == 1 ? 1 : 2];
        project.AddPano(pano);
        project.SetCurrentPano(pano);
        project.SetPanoOutput(pano, rig.folder.filePath(QStringLiteral("out%1.mp4").arg(blend)));
        project.SetStartTime(0);
        project.SetEndTime(seconds * 1000);
        project.rules.presets = {3};
        project.rules.outputMp4 = true;
        project.rules.outputFrames = false;
        PanoVideo worker(&project);
        std::atomic<int> done{0};
        Clock::time_point first{}, last{};
        QObject::connect(worker.Connector(), &ZMessageConnector::errorMessage, worker.Connector(),
                         [&](const QString& e) { errors << e; }, Qt::DirectConnection);
        QObject::connect(&worker, &PanoVideo::progress, &worker,
                         [&](int) {
                             const Clock::time_point now = Clock::now();
                             if (done.fetch_add(1) == 0)
                                 first = now;
                             last = now;
                         },
                         Qt::DirectConnection);
        worker.SetTaskRender();
        const Clock::time_point start = Clock::now();
        const double processorStart = ProcessorSeconds();
        worker.start();
        worker.wait();
        const Clock::time_point end = Clock::now();
        processor = ProcessorSeconds() - processorStart;
        frames = done.load();
        firstFrame = std::chrono::duration<double>(first - start).count();
        const double rest = std::chrono::duration<double>(last - first).count();
        perSecond = frames > 1 && rest > 0.0 ? double(frames - 1) / rest : 0.0;
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    if (!errors.isEmpty())
        state.SkipWithError(errors.join(QStringLiteral("; ")).toStdString().c_str());
    state.SetLabel(blend == 1 ? "linear" : "multiband");
    state.counters["frames"] = frames;
    state.counters["first_frame_s"] = firstFrame;
    state.counters["fps_after_first"] = perSecond;
    state.counters["peak_rss_MB"] = PeakResidentMB();
    // Processor seconds per frame, all threads: what a loaded machine does not change.
    state.counters["cpu_s_per_frame"] = frames > 0 ? processor / frames : 0.0;
}
} // namespace VideoWorkflowBench

BENCHMARK(VideoWorkflowBench::BM_RenderTask)
    ->ArgNames({"blend", "seconds"})
    ->Args({1, VideoWorkflowBench::Seconds})
    ->Args({2, VideoWorkflowBench::Seconds})
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(1);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
