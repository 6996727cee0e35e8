// The live preview of a rig of 4 cameras filming 1920 x 1080 at 25 frames per second
// (100-degree lenses round the horizon, equirectangular reference panorama),
// rendered at 800 x 400 by the final renderer:
//   - BM_PreviewScrub: the time line is dragged, a new time every 10 ms jumping up
//     to 2 s either way, as a slider sends it; items are preview frames shown, so
//     items_per_second is the preview's frame rate while scrubbing;
//   - BM_PreviewPlay: the next frame is asked for as soon as the last one is shown
//     (playing through the videos: forward decoding, no keyframe seeks);
//   - BM_PreviewFollowsPlayback: the videos play at 25 frames per second and the time
//     playing is asked for once a frame, as the window does; preview_fps is the rate
//     of preview frames shown beside play_fps, on rigs of 4 x 640 x 480 and
//     6 x 1920 x 1080;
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
#include "video/read/VideoReader.h"
#include "video/workflow/VideoStitcherPreview.h"
#include "video/workflow/VisualSync.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QSemaphore>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <thread>
#include <tuple>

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
Rig& TheRig(int cameras = Cameras, int srcW = SrcW, int srcH = SrcH)
{
    static std::map<std::tuple<int, int, int>, std::unique_ptr<Rig>> rigs;
    std::unique_ptr<Rig>& rig = rigs[{cameras, srcW, srcH}];
    if (rig)
        return *rig;
    VideoModule::Init();
    static const bool pool = (ZPoolMemManager::instance()->Init(1536, 8, 0), true);
    (void)pool;
    rig = std::make_unique<Rig>();
    PanoDef pano;
    pano.projection = 0;
    pano.projectionObject = ZProjection::Create(0);
    BlendedLayerDef layer;
    std::vector<std::unique_ptr<ImageDef>> pictures;
    for (int k = 0; k < cameras; ++k)
    {
        const QString name = QStringLiteral("cam%1.mp4").arg(k);
        const QString video = rig->dir.filePath(name);
        if (!Ffmpeg({"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=%1x%2:rate=25").arg(srcW).arg(srcH), "-vf",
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
        def->width = srcW;
        def->height = srcH;
        def->components = 3;
        def->bitsPerComponent = 8;
        def->fullPath = rig->dir.filePath("000000-" + name + ".tif");
        still->Save(def->fullPath, QStringLiteral("tif"), -1, QString());
        pano.images.emplace_back(def.get());
        pictures.push_back(std::move(def));
        layer.entries.append(ImageLayerRecord(k, 1, 1, 1));
    }
    pano.BlendedLayers = {layer};
    pano.AllocatePairTables(cameras);
    pano.cameras.clear();
    pano.ResizeImageGeometry();
    pano.colorTrfs.resize(cameras);
    for (int k = 0; k < cameras; ++k)
    {
        CCamera& cam = pano.cameras[size_t(k)];
        cam.F = (srcW * 0.5) / std::tan(FovDeg * M_PI / 360.0);
        cam.R = CMatrix::RotationFromAngles(-M_PI + (k + 0.5) * 2 * M_PI / cameras, 0.0, 0.0);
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
    bool Start(benchmark::State& state, const Rig& rig = TheRig(), int threads = -1)
    {
        if (rig.reference.isEmpty())
        {
            state.SkipWithError("the rig could not be made");
            return false;
        }
        if (threads < 0)
            threads = int(state.range(0));
        ToolkitModule::threadCount = threads;
        ToolkitModule::coreCount = threads;
        preview.setPano(rig.reference, 0);
        if (!done.tryAcquire(1, 600000) || empty.load() != 0)
        {
            state.SkipWithError("no first preview frame");
            return false;
        }
        return true;
    }
    // Asks for timeAt(ms since the start) every stepMs for durationMs; returns the
    // frames shown meanwhile.
    template <typename TimeAt>
    int64_t Drive(int durationMs, int stepMs, TimeAt timeAt)
    {
        const int before = shown.load();
        QElapsedTimer clock;
        clock.start();
        for (qint64 t = 0; t < durationMs; t = clock.elapsed())
        {
            preview.needTime(timeAt(t));
            QThread::msleep(stepMs);
        }
        return shown.load() - before;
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
        frames += p.Drive(2000, 10, [&](qint64) {
            seed = seed * 1664525u + 1013904223u;
            time = std::clamp(time + int(seed >> 8) % 4001 - 2000, 0, length);
            return time;
        });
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

// Arguments: cameras, source width (height 3/4 of it up to 640, else 9/16), threads.
void BM_PreviewFollowsPlayback(benchmark::State& state)
{
    const int cameras = int(state.range(0));
    const int width = int(state.range(1));
    const int height = width <= 640 ? width * 3 / 4 : width * 9 / 16;
    Preview p;
    if (!p.Start(state, TheRig(cameras, width, height), int(state.range(2))))
        return;
    constexpr int PlayFps = 25;
    const int length = Frames * 1000 / PlayFps;
    int64_t shown = 0;
    double seconds = 0.0;
    for (auto _ : state)
    {
        // The videos play once through from the start; the time playing is asked for
        // every frame time.
        shown += p.Drive(length, 1000 / PlayFps, [](qint64 t) { return int(t); });
        seconds += length / 1000.0;
        p.preview.needTime(0);
        p.preview.wait();
        while (p.done.tryAcquire())
            ;
    }
    state.SetItemsProcessed(shown);
    state.counters["preview_fps"] = seconds > 0.0 ? double(shown) / seconds : 0.0;
    state.counters["play_fps"] = PlayFps;
    state.counters["empty"] = p.empty.load(); // frames with nothing to show: a broken rig
    ToolkitModule::threadCount = 1;
}
BENCHMARK(BM_PreviewFollowsPlayback)
    ->ArgNames({"cameras", "width", "threads"})
    ->Args({4, 640, 8})
    ->Args({4, 640, 2})
    ->Args({6, 1920, 8})
    ->Args({6, 1920, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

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
