// The live preview of a rig of 4 cameras filming 1920 x 1080 at 25 frames per second
// (100-degree lenses round the horizon, equirectangular reference panorama),
// rendered at 800 x 400 by the final renderer:
//   - BM_PreviewScrub: the time line is dragged, a new time every 10 ms jumping up
//     to 2 s either way, as a slider sends it; items are preview frames shown, so
//     items_per_second is the preview's frame rate while scrubbing;
//   - BM_PreviewPlay: the next frame is asked for as soon as the last one is shown
//     (playing through the videos: forward decoding, no keyframe seeks);
// and the camera rotation tracking of the visual synchronisation on the same
// videos (keys at a quarter of 1920 x 1080, matching, camera fit): items are
// tracked frames of all videos together.
//
// Arguments: threads (the toolkit's thread count); for tracking, videos tracked at
// once (one thread each, as the synchronisation does).
#include <benchmark/benchmark.h>

#include "DAzido/ToolkitModule.h"
#include "DAzido/ZPoolMemManager.h"
#include "ZImage/ZImage.h"
#include "ZMath/CCamera.h"
#include "ZMath/CMatrix.h"
#include "kernel/detect/PairModels.h"
#include "kernel/document/ImageDef.h"
#include "kernel/document/PanoDef.h"
#include "video/VideoCodec.h"
#include "video/VideoModule.h"
#include "video/VideoReader.h"
#include "video/workflow/VideoStitcherPreview.h"
#include "video/workflow/VisualSync.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QSemaphore>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

namespace VideoPreviewBench
{
constexpr int Cameras = 4;
constexpr int SrcW = 1920;
constexpr int SrcH = 1080;
constexpr int Frames = 100; // 4 s at 25 frames per second
constexpr double FovDeg = 100.0;

bool Ffmpeg(const QStringList& args)
{
    QProcess p;
    p.start("ffmpeg", QStringList{"-y", "-nostdin", "-v", "error"} + args);
    return p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

struct Rig
{
    QTemporaryDir dir;
    QStringList videos;
    QString reference; // empty when the rig could not be made
};

// Videos with keyframes every 12 frames and B-frames; each camera its own picture.
Rig& TheRig()
{
    static std::unique_ptr<Rig> rig;
    if (rig)
        return *rig;
    VideoModule::Init();
    ZPoolMemManager::instance()->Init(1536, 8, 0);
    rig = std::make_unique<Rig>();
    PanoDef pano;
    pano.projection = 0;
    pano.projectionObject = ZProjection::Create(0);
    BlendedLayerDef layer;
    std::vector<std::unique_ptr<ImageDef>> pictures;
    for (int k = 0; k < Cameras; ++k)
    {
        const QString name = QStringLiteral("cam%1.mp4").arg(k);
        const QString video = rig->dir.filePath(name);
        if (!Ffmpeg({"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=%1x%2:rate=25").arg(SrcW).arg(SrcH), "-vf",
                     QStringLiteral("hue=h=%1,rotate=%2*t").arg(90 * k).arg(0.05 * (k + 1)), "-frames:v",
                     QString::number(Frames), "-c:v", "libx264", "-preset", "veryfast", "-g", "12", "-bf", "2",
                     "-pix_fmt", "yuv420p", video}))
            return *rig;
        rig->videos << video;
        // The still a reference panorama is made of, named after its video.
        VideoReader reader;
        if (!reader.Open(video, 0))
            return *rig;
        std::unique_ptr<ZImage> still = reader.ReadFrame(0);
        auto def = std::make_unique<ImageDef>();
        def->width = SrcW;
        def->height = SrcH;
        def->components = 3;
        def->bitsPerComponent = 8;
        def->fullPath = rig->dir.filePath("000000-" + name + ".tif");
        still->Save(def->fullPath, QStringLiteral("tif"), -1, QString());
        pano.images.emplace_back(def.get());
        pictures.push_back(std::move(def));
        layer.entries.append(ImageLayerRecord(k, 1, 1, 1));
    }
    pano.BlendedLayers = {layer};
    pano.AllocatePairTables(Cameras);
    pano.cameras.clear();
    pano.ResizeImageGeometry();
    pano.colorTrfs.resize(Cameras);
    for (int k = 0; k < Cameras; ++k)
    {
        CCamera& cam = pano.cameras[size_t(k)];
        cam.F = (SrcW * 0.5) / std::tan(FovDeg * M_PI / 360.0);
        cam.R = CMatrix::RotationFromAngles(-M_PI + (k + 0.5) * 2 * M_PI / Cameras, 0.0, 0.0);
        cam.Update(0);
    }
    pano.render_fileDepth = 8;
    const QString reference = rig->dir.filePath("000000-cam.pano");
    if (pano.SaveProject(reference))
        rig->reference = reference;
    return *rig;
}

// A preview over the rig whose shown frames are counted (and can be waited for).
struct Preview
{
    VideoStitcherPreview preview;
    std::atomic<int> shown{0};
    std::atomic<int> empty{0};
    QSemaphore done;
    Preview()
    {
        QObject::connect(&preview, &VideoStitcherPreview::previewDone, &preview,
                         [this](const QImage& image) {
                             ++shown;
                             if (image.isNull())
                                 ++empty;
                             done.release();
                         },
                         Qt::DirectConnection);
    }
    // The rig loaded at the benchmark's thread count and its first frame shown;
    // false (the benchmark skipped) otherwise.
    bool Start(benchmark::State& state)
    {
        const Rig& rig = TheRig();
        if (rig.reference.isEmpty())
        {
            state.SkipWithError("the rig could not be made");
            return false;
        }
        ToolkitModule::threadCount = int(state.range(0));
        ToolkitModule::coreCount = int(state.range(0));
        preview.setPano(rig.reference, 0);
        if (!done.tryAcquire(1, 600000) || empty.load() != 0)
        {
            state.SkipWithError("no first preview frame");
            return false;
        }
        return true;
    }
};

void BM_PreviewScrub(benchmark::State& state)
{
    Preview p;
    if (!p.Start(state))
        return;
    const int length = Frames * 40 - 40;
    uint32_t seed = 12345;
    int time = 0;
    int64_t frames = 0;
    for (auto _ : state)
    {
        // Two seconds of dragging: a slider position every 10 ms.
        const int before = p.shown.load();
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 2000)
        {
            seed = seed * 1664525u + 1013904223u;
            time = std::clamp(time + int(seed >> 8) % 4001 - 2000, 0, length);
            p.preview.needTime(time);
            QThread::msleep(10);
        }
        frames += p.shown.load() - before;
    }
    p.preview.wait();
    state.SetItemsProcessed(frames);
    ToolkitModule::threadCount = 1;
}
BENCHMARK(BM_PreviewScrub)->ArgName("threads")->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(3);

void BM_PreviewPlay(benchmark::State& state)
{
    Preview p;
    if (!p.Start(state))
        return;
    int frame = 0;
    for (auto _ : state)
    {
        frame = frame + 1 < Frames - 1 ? frame + 1 : 1;
        p.preview.needTime(frame * 40);
        if (!p.done.tryAcquire(1, 600000))
        {
            state.SkipWithError("no preview frame");
            break;
        }
    }
    p.preview.wait();
    state.SetItemsProcessed(state.iterations());
    ToolkitModule::threadCount = 1;
}
BENCHMARK(BM_PreviewPlay)->ArgName("threads")->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(40);

// Arguments: videos tracked at once, frames per video.
void BM_Tracking(benchmark::State& state)
{
    Rig& rig = TheRig();
    if (rig.videos.size() < Cameras)
    {
        state.SkipWithError("the rig could not be made");
        return;
    }
    const int videos = int(state.range(0));
    const int frames = int(state.range(1));
    RansacCameraLensOptions::Global().fixedFovDegrees = 170.0;
    RansacCameraLensOptions::Global().earlyReject = 1;
    int64_t tracked = 0;
    for (auto _ : state)
    {
        VisualSync sync;
        std::vector<std::thread> threads;
        std::atomic<int64_t> steps{0};
        for (int v = 0; v < videos; ++v)
            threads.emplace_back([&, v] {
                VideoReader reader(VideoFourCC::Y800);
                if (!reader.Open(rig.videos[v % Cameras], 0))
                    return;
                CCamera camera;
                camera.Model = LensModel_fisheye;
                camera.cx = SrcW / 2;
                camera.cy = SrcH / 2;
                camera.fisheye_radius = 0.5 * std::sqrt(double(SrcW) * SrcW + double(SrcH) * SrcH);
                QVector<CMatrix> rotations;
                sync.trackRotations(&reader, camera, rotations, 0, frames, 4);
                steps += rotations.size() + 1; // every frame read, the first only for its keys
            });
        for (std::thread& t : threads)
            t.join();
        tracked += steps.load();
    }
    RansacCameraLensOptions::Global().fixedFovDegrees = -1.0;
    RansacCameraLensOptions::Global().earlyReject = 0;
    state.SetItemsProcessed(tracked);
}
BENCHMARK(BM_Tracking)->ArgNames({"videos", "frames"})->Args({1, 40})->Args({4, 40})->Unit(benchmark::kMillisecond)
    ->UseRealTime()->Iterations(2);
} // namespace VideoPreviewBench

BENCHMARK_MAIN();
