// The render task of the video workflow on the application's path: a rig of 6 cameras of
// 1920 x 1080 (120-degree lenses, 5 around the horizon and 1 looking up, 25 fps, 10 s,
// H.264 with AAC sound) filmed while it turns over the tests' synthetic sphere; the
// reference panorama made from their frames by the worker's stitch-as task (detection,
// native size scaled down to the output) and taken as the worker saved it, only its
// blending chosen; the render started on the worker as the window starts it, with the
// project's default rules (the 4K preset), linear and multiband, each render in a process
// of its own as the application runs it (nothing the rig's making left decoded helps).
//
// Figures: time to the first frame (from the task's start: project load, controller pass,
// videos opened and sought, first frame rendered and queued), frames per second after the
// first, the share of the allowed cores those frames kept busy, the process's peak
// resident memory, the processor time per frame over all threads, and the task's own
// stage figures from its log line (its preparation, the first frame's render, and
// seconds per frame of decoding, rendering and writing, each on its own thread). OpenMP
// threads sleep while they wait, as in the program. Beside it, in the same run: the
// encoder alone (our encode pipe on pre-rendered panoramic frames at the same preset and
// thread budget) and the decoders alone (six readers reading and converting every
// frame), so that processor-seconds per frame can be split by stage: render = whole task
// - decoding - encoding.
//
// The rig videos and the reference panorama are made once, before any timing. Peak memory
// is each run's own high-water mark of resident memory (for the encoder and decoders
// alone, what earlier runs left resident, the memory pool above all, included); the
// process's since it started is beside it.
// Each blend runs twice: with the overlapping stages (depth 2) and serially (depth 0,
// every stage on the worker's thread); the 2 s runs are for machines with few cores.
//
// The limit (BM_Limit, first): the six videos decoded by the ffmpeg program to nothing and
// our encoder on the render's own frames, both at once on the same cores; each render
// run then prints its whole-run rate (fps_whole, from the task's start to its end) and
// that rate as a fraction of the limit (of_limit). The peer (BM_FfmpegAlone, second): the
// ffmpeg program alone doing the render's work on the same videos, output size, encoder
// settings and cores (each camera through remap with maps made beforehand by the engine's
// projection, alphamerge with a feathered alpha and an overlay chain over a black canvas,
// then libx264); each render run prints its whole-run rate as a fraction of it too
// (of_ffmpeg). BM_LongRenderMemory renders a small
// rig for minutes and prints how much resident memory and allocated heap grow a frame.
#include <benchmark/benchmark.h>

#include "SyntheticRig.h"
#include "VideoFixtures.h"

#include "DAzido/ToolkitModule.h"
#include "DAzido/ZPoolMemManager.h"
#include "ZImage/ImageModule.h"
#include "ZImage/ZImage.h"
#include "kernel/controller/Pano.h"
#include "kernel/document/EngineGlobals.h"
#include "kernel/document/GroupDef.h"
#include "kernel/document/PanoDef.h"
#include "video/write/OutputPresets.h"
#include "video/VideoModule.h"
#include "video/read/VideoReader.h"
#include "video/write/VideoWriter.h"
#include "video/workflow/PanoVideo.h"
#include "video/workflow/RenderPipeline.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMutex>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QScopeGuard>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

namespace VideoWorkflowBench
{
constexpr int Cameras = 6;
constexpr int SourceWidth = 1920;
constexpr int SourceHeight = 1080;
constexpr int Fps = 25;
constexpr int Seconds = 10;

// A rig to film: its cameras around the horizon (and one looking up), their size and
// lens, and the clip's length.
struct RigShape
{
    int cameras = Cameras;
    int width = SourceWidth;
    int height = SourceHeight;
    double fovDeg = 120.0;
    bool lookingUp = true;
    int seconds = Seconds;
    QString name; // a subfolder of the kept rig folder; empty for the main rig
};

// The long render's rig: four cameras of 640 x 480 around the horizon; its length in
// seconds from QUILLIS_BENCH_LONG_SECONDS (120 unless set).
RigShape LongShape()
{
    RigShape shape;
    shape.cameras = 4;
    shape.width = 640;
    shape.height = 480;
    shape.fovDeg = 110.0;
    shape.lookingUp = false;
    const int seconds = qEnvironmentVariableIntValue("QUILLIS_BENCH_LONG_SECONDS");
    shape.seconds = seconds > 0 ? seconds : 120;
    shape.name = QStringLiteral("long%1").arg(shape.seconds);
    return shape;
}
constexpr int Rate = 48000;
constexpr double TurnDegPerSecond = 6.0;
constexpr double Pi = 3.141592653589793;

using Clock = std::chrono::steady_clock;

// Processor time of the whole process (all threads), in seconds.
double ProcessorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Processor time of the child processes that have ended, in seconds.
double ChildrenProcessorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// The cores this process may run on (taskset's choice, not the machine's count).
int CoresAllowed()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return std::max(1, int(std::thread::hardware_concurrency()));
    return std::max(1, CPU_COUNT(&set));
}

// The process's high-water mark of resident memory since it started.
double ProcessPeakResidentMB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

// Starts the high-water mark again from what is resident now, so that a run's peak is
// its own and not that of an earlier run in the same process; false where the kernel
// cannot.
bool ResetPeakResident()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// What is resident now; 0 where the kernel does not say.
double ResidentMB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0; // kB
    return 0.0;
}

// Bytes the allocator has handed out and not had back, small and mapped blocks both.
double HeapInUseMB()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / 1048576.0;
}

// The high-water mark since the last reset; the process's without one.
double PeakResidentMB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0; // kB
    return ProcessPeakResidentMB();
}

double Since(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// The world turning about the vertical axis, read from an equirectangular picture of the
// sphere; every camera pixel keeps its place in the picture and only the shift changes.
class Film
{
public:
    Film(const SyntheticRig::Rig& rig, int camera, const ZImage& world, int width, int height) : m_world(world)
    {
        m_spots.resize(size_t(width) * size_t(height));
        const int w = world.Width(), h = world.Height();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                double lon = 0.0, lat = 0.0;
                rig.Unproject(camera, x, y, lon, lat);
                Spot& s = m_spots[size_t(y) * size_t(width) + size_t(x)];
                double l = std::fmod(lon + Pi, 2.0 * Pi);
                if (l < 0.0)
                    l += 2.0 * Pi;
                const double v = std::clamp((Pi / 2.0 - lat) / Pi * double(h - 1), 0.0, double(h - 1));
                s.u = float(l / (2.0 * Pi) * double(w - 1));
                s.row = std::min(int(v), h - 2);
                s.fy = float(v - s.row);
            }
    }
    void Frame(int index, uint8_t* rgb) const
    {
        const float span = float(m_world.Width() - 1);
        const float shift = float(TurnDegPerSecond / 360.0 * index / Fps) * span;
        const int threads = std::max(1, QThread::idealThreadCount());
        std::vector<std::thread> bands;
        for (int b = 0; b < threads; ++b)
            bands.emplace_back([&, b] {
                for (size_t k = m_spots.size() * size_t(b) / size_t(threads); k < m_spots.size() * size_t(b + 1) / size_t(threads); ++k)
                {
                    const Spot& s = m_spots[k];
                    float u = std::fmod(s.u + shift, span);
                    const int x0 = std::min(int(u), m_world.Width() - 2);
                    const float fx = u - float(x0);
                    const uint8_t* a = m_world.Line(s.row) + 3 * x0;
                    const uint8_t* c = m_world.Line(s.row + 1) + 3 * x0;
                    for (int i = 0; i < 3; ++i)
                    {
                        const float top = float(a[i]) + float(a[i + 3] - a[i]) * fx;
                        const float bottom = float(c[i]) + float(c[i + 3] - c[i]) * fx;
                        rgb[3 * k + size_t(i)] = uint8_t(top + (bottom - top) * s.fy + 0.5f);
                    }
                }
            });
        for (std::thread& t : bands)
            t.join();
    }

private:
    struct Spot
    {
        float u = 0.0f;
        int row = 0;
        float fy = 0.0f;
    };
    const ZImage& m_world;
    std::vector<Spot> m_spots;
};

struct Rig
{
    QTemporaryDir temporary;
    QDir folder{temporary.path()};
    QStringList videos;
    QString panos[3]; // by blend: 1 linear, 2 multiband
    QString error;
};

bool FilmCamera(const SyntheticRig::Rig& rig, const ZImage& world, int i, const QString& out, const QString& wav,
                const RigShape& shape)
{
    std::vector<int16_t> tone(size_t(Rate) * size_t(shape.seconds) * 2);
    for (size_t k = 0; k < tone.size(); ++k)
        tone[k] = int16_t(6000.0 * std::sin(2.0 * Pi * (300.0 + 100.0 * i) * double(k) / Rate));
    if (!VideoFixtures::WriteWav(wav, tone, Rate))
        return false;
    const Film film(rig, i, world, shape.width, shape.height);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-y", "-nostdin", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s",
                  QStringLiteral("%1x%2").arg(shape.width).arg(shape.height), "-r", QString::number(Fps), "-i", "-", "-i",
                  wav, "-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-g", "25", "-pix_fmt", "yuv420p", "-c:a",
                  "aac", "-shortest", out});
    if (!ffmpeg.waitForStarted())
        return false;
    QByteArray frame(qsizetype(shape.width) * shape.height * 3, 0);
    for (int f = 0; f < Fps * shape.seconds; ++f)
    {
        film.Frame(f, reinterpret_cast<uint8_t*>(frame.data()));
        ffmpeg.write(frame);
        while (ffmpeg.bytesToWrite() > 0)
            if (!ffmpeg.waitForBytesWritten(60000))
                return false;
    }
    ffmpeg.closeWriteChannel();
    return ffmpeg.waitForFinished(600000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

// Runs one task on the worker and waits for its end; the errors it reported.
template <class Fn>
QStringList RunTask(PanoVideo& worker, Fn setTask)
{
    QStringList errors;
    QMutex mutex;
    const QMetaObject::Connection c = QObject::connect(worker.Connector(), &ZMessageConnector::errorMessage, worker.Connector(),
                                                       [&](const QString& e) {
                                                           QMutexLocker lock(&mutex);
                                                           errors << e;
                                                       },
                                                       Qt::DirectConnection);
    setTask();
    worker.start();
    worker.wait();
    QObject::disconnect(c);
    return errors;
}

void InitModules()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    ImageModule::Init(nullptr);
    VideoModule::Init();
    ToolkitModule::threadCount = ToolkitModule::coreCount = std::max(1, QThread::idealThreadCount());
    ZPoolMemManager::instance()->Init(1000, ToolkitModule::threadCount, 0);
    if (!EngineGlobals::DefaultGroupOptions())
        EngineGlobals::Init(QStringLiteral("Quillis Video"));
    // Detection as the workflow test sets it: frames without a focal length from
    // wide lenses (see WorkflowTruth_test).
    GroupDatas& group = *EngineGlobals::DefaultGroupOptions();
    group.siftQuality = 2;
    group.siftCpNumber = 100;
    group.ransacModel = 3;
    group.singlePanorama = 1;
}

// Six filmed cameras and the reference panorama found from their first frames; in the
// folder QUILLIS_BENCH_RIG names when set, kept there and taken again by later runs (for
// runs on fewer cores, which would otherwise spend most of their time filming).
Rig& RigOf(const RigShape& shape)
{
    static std::map<QString, std::unique_ptr<Rig>> rigs;
    std::unique_ptr<Rig>& rig = rigs[shape.name];
    if (rig)
        return *rig;
    rig = std::make_unique<Rig>();
    InitModules();
    QString kept = qEnvironmentVariable("QUILLIS_BENCH_RIG");
    // A named rig lives in a subfolder of the main rig's folder.
    if (!kept.isEmpty() && !shape.name.isEmpty())
        kept += QLatin1Char('/') + shape.name;
    else if (!shape.name.isEmpty())
    {
        rig->folder.setPath(rig->temporary.filePath(shape.name));
        QDir().mkpath(rig->folder.path());
    }
    if (!kept.isEmpty())
    {
        QDir().mkpath(kept);
        rig->folder.setPath(kept);
        QStringList videos;
        for (int k = 0; k < shape.cameras; ++k)
            videos << rig->folder.filePath(QStringLiteral("cam%1.mp4").arg(k));
        rig->panos[1] = rig->folder.filePath(QStringLiteral("000000-cam-blend1.pano"));
        rig->panos[2] = rig->folder.filePath(QStringLiteral("000000-cam-blend2.pano"));
        bool complete = QFileInfo::exists(rig->panos[1]) && QFileInfo::exists(rig->panos[2]);
        for (const QString& v : videos)
            complete = complete && QFileInfo::exists(v);
        if (complete)
        {
            rig->videos = videos;
            return *rig;
        }
    }
    std::vector<SyntheticRig::CameraSpec> specs =
        SyntheticRig::Rig::Ring(shape.cameras - (shape.lookingUp ? 1 : 0), SyntheticRig::Lens::Rectilinear, shape.width,
                                shape.height, shape.fovDeg);
    if (shape.lookingUp)
    {
        SyntheticRig::CameraSpec up = specs.front();
        up.pitchDeg = 90.0;
        specs.push_back(up);
    }
    const SyntheticRig::Rig cameras(specs, SyntheticRig::Sphere(0.6, 7));
    ZImage world;
    cameras.TruthPanorama(8192, 4096, world);
    for (int k = 0; k < shape.cameras; ++k)
    {
        const QString video = rig->folder.filePath(QStringLiteral("cam%1.mp4").arg(k));
        if (!FilmCamera(cameras, world, k, video, rig->folder.filePath(QStringLiteral("cam%1.wav").arg(k)), shape))
        {
            rig->error = "ffmpeg could not make the rig videos";
            return *rig;
        }
        rig->videos << video;
    }
    VideoProject project;
    project.SetVideos(rig->videos);
    project.SetCurrentTime(0);
    PanoVideo worker(&project);
    QString created;
    QObject::connect(&worker, &PanoVideo::panoCreated, &worker, [&](const QString& p) { created = p; }, Qt::DirectConnection);
    const QStringList errors = RunTask(worker, [&] { worker.SetTaskStitchAs(QString()); });
    std::unique_ptr<PanoDef> pano = created.isEmpty() ? nullptr : PanoVideo::ReadPanorama(created, worker.Connector());
    QFile saved(created);
    if (!pano || pano->ImageCount() != shape.cameras || !saved.open(QIODevice::ReadOnly))
    {
        rig->error = "the reference panorama was not found: " + errors.join("; ");
        return *rig;
    }
    // The panorama as the worker saved it (its framing, points and all), with the
    // blending the user picks; read and written again, it would lose its fitting.
    const QString text = QString::fromUtf8(saved.readAll());
    static const QRegularExpression blendMode(QStringLiteral("<BlendMode>\\s*\\d+\\s*</BlendMode>"));
    for (int blend : {1, 2})
    {
        QString chosen = text;
        chosen.replace(blendMode, QStringLiteral("<BlendMode> %1 </BlendMode>").arg(blend));
        rig->panos[blend] = rig->folder.filePath(QStringLiteral("000000-cam-blend%1.pano").arg(blend));
        QFile file(rig->panos[blend]);
        if (!text.contains(blendMode) || !file.open(QIODevice::WriteOnly) || file.write(chosen.toUtf8()) < 0)
            rig->error = "the reference panorama cannot be written";
    }
    return *rig;
}

Rig& TheRig()
{
    return RigOf(RigShape());
}

// Set in the process a render run is started in.
bool InFreshProcess()
{
    return qEnvironmentVariableIsSet("QUILLIS_BENCH_FRESH");
}

// The rate of the limit (the videos decoded and the encoder encoding, both at once on the
// same cores, nothing between them), once BM_Limit has run in this process; 0 before.
double g_limitFps = 0.0;
// The rate of ffmpeg alone on the same rig, once BM_FfmpegAlone has run in this process;
// 0 before.
double g_ffmpegFps = 0.0;

// Runs a benchmark again in a process of its own on the same rig folder (filter picks
// it), and takes over its time, label and figures (or its error).
void RunInFreshProcess(benchmark::State& state, const QString& filter, const QString& rigFolder)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUILLIS_BENCH_FRESH"), QStringLiteral("1"));
    if (!rigFolder.isEmpty())
        environment.insert(QStringLiteral("QUILLIS_BENCH_RIG"), rigFolder);
    QJsonObject run;
    for (auto _ : state)
    {
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral("/proc/self/exe"), {"--benchmark_filter=" + filter, QStringLiteral("--benchmark_format=json")});
        if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit)
        {
            state.SkipWithError("the render's process did not finish");
            return;
        }
        const QJsonArray runs = QJsonDocument::fromJson(child.readAllStandardOutput()).object().value("benchmarks").toArray();
        if (runs.size() != 1)
        {
            state.SkipWithError("the render's process gave no figures");
            return;
        }
        run = runs.first().toObject();
        state.SetIterationTime(run.value("real_time").toDouble());
    }
    if (run.value("error_occurred").toBool())
    {
        state.SkipWithError(run.value("error_message").toString().toStdString().c_str());
        return;
    }
    state.SetLabel(run.value("label").toString().toStdString());
    for (const char* name : {"frames", "first_frame_s", "fps_after_first", "fps_whole", "cores", "busy_after_first", "peak_rss_MB", "process_peak_MB", "cpu_s_per_frame", "prepare_s",
                             "first_render_s", "render_s_per_frame", "decode_s_per_frame", "write_s_per_frame",
                             "rss_at_start_MB", "rss_at_end_MB", "rss_growth_KB_per_frame", "heap_growth_KB_per_frame", "pool_MB"})
        if (run.contains(name))
            state.counters[name] = run.value(name).toDouble();
    // The whole run (from the task's start to its end) beside the limit of the same run.
    if (run.contains("fps_whole") && g_limitFps > 0.0)
    {
        state.counters["limit_fps"] = g_limitFps;
        state.counters["of_limit"] = run.value("fps_whole").toDouble() / g_limitFps;
    }
    // And beside ffmpeg alone doing the same work.
    if (run.contains("fps_whole") && g_ffmpegFps > 0.0)
    {
        state.counters["ffmpeg_fps"] = g_ffmpegFps;
        state.counters["of_ffmpeg"] = run.value("fps_whole").toDouble() / g_ffmpegFps;
    }
}

void RunRenderInFreshProcess(benchmark::State& state, const Rig& rig)
{
    RunInFreshProcess(state,
                      QStringLiteral("^VideoWorkflowBench::BM_RenderTask/blend:%1/depth:%2/seconds:%3/")
                          .arg(state.range(0))
                          .arg(state.range(1))
                          .arg(state.range(2)),
                      rig.folder.path());
}

void BM_RenderTask(benchmark::State& state)
{
    Rig& rig = TheRig();
    if (!rig.error.isEmpty())
    {
        state.SkipWithError(rig.error.toStdString().c_str());
        return;
    }
    if (!InFreshProcess())
    {
        RunRenderInFreshProcess(state, rig);
        return;
    }
    const int blend = int(state.range(0));
    SetRenderStageDepth(int(state.range(1)));
    const int seconds = int(state.range(2));
    double firstFrame = 0.0, perSecond = 0.0, processor = 0.0, busy = 0.0, whole = 0.0;
    int frames = 0;
    QStringList errors;
    QString stages;
    for (auto _ : state)
    {
        VideoProject project;
        project.SetVideos(rig.videos);
        const QString& pano = rig.panos[blend];
        project.AddPano(pano);
        project.SetCurrentPano(pano);
        project.SetPanoOutput(pano, rig.folder.filePath(QStringLiteral("out%1.mp4").arg(blend)));
        project.SetStartTime(0);
        project.SetEndTime(seconds * 1000);
        project.rules.outputMp4 = true;
        project.rules.outputFrames = false;
        PanoVideo worker(&project);
        std::atomic<int> done{0};
        Clock::time_point first{}, last{};
        double processorFirst = 0.0, processorLast = 0.0;
        QObject::connect(&worker, &PanoVideo::progress, &worker,
                         [&](int) {
                             const Clock::time_point now = Clock::now();
                             const double used = ProcessorSeconds();
                             if (done.fetch_add(1) == 0)
                             {
                                 first = now;
                                 processorFirst = used;
                             }
                             last = now;
                             processorLast = used;
                         },
                         Qt::DirectConnection);
        QObject::connect(worker.Connector(), &ZMessageConnector::logMessage, worker.Connector(),
                         [&](const QString& text, const QVariant&) { stages = text; }, Qt::DirectConnection);
        ResetPeakResident();
        const Clock::time_point start = Clock::now();
        const double processorStart = ProcessorSeconds();
        errors = RunTask(worker, [&] { worker.SetTaskRender(); });
        const double seconds = Since(start);
        processor = ProcessorSeconds() - processorStart;
        frames = done.load();
        whole = seconds > 0.0 ? frames / seconds : 0.0;
        firstFrame = std::chrono::duration<double>(first - start).count();
        const double rest = std::chrono::duration<double>(last - first).count();
        perSecond = frames > 1 && rest > 0.0 ? double(frames - 1) / rest : 0.0;
        // The share of the allowed cores' time the frames after the first kept busy: the
        // same as frames/s over cores / processor-seconds a frame, both taken after the first.
        busy = rest > 0.0 ? (processorLast - processorFirst) / (rest * CoresAllowed()) : 0.0;
        state.SetIterationTime(seconds);
    }
    if (!errors.isEmpty())
        state.SkipWithError(errors.join(QStringLiteral("; ")).toStdString().c_str());
    SetRenderStageDepth(2);
    state.SetLabel(QStringLiteral("%1%2 %3")
                       .arg(blend == 1 ? "linear" : "multiband", state.range(1) > 0 ? "" : " serial", stages)
                       .toStdString());
    state.counters["frames"] = frames;
    state.counters["first_frame_s"] = firstFrame;
    state.counters["fps_after_first"] = perSecond;
    // From the task's start to its end, the first frame's wait included.
    state.counters["fps_whole"] = whole;
    state.counters["cores"] = CoresAllowed();
    state.counters["busy_after_first"] = busy;
    // This run's own peak, and the process's since it started (earlier runs included).
    state.counters["peak_rss_MB"] = PeakResidentMB();
    state.counters["process_peak_MB"] = ProcessPeakResidentMB();
    // Processor seconds per frame, all threads: what a loaded machine changes least.
    state.counters["cpu_s_per_frame"] = frames > 0 ? processor / frames : 0.0;
    // The task's own figures: its preparation, the first frame's render (warp maps and
    // seams recorded), and each stage's busy seconds per frame on its own thread.
    static const QRegularExpression figures(
        QStringLiteral("preparing ([0-9.]+) s, first frame handed on at [0-9.]+ s \\(its render ([0-9.]+) s\\); "
                       "rendering ([0-9.]+) s, decoding ahead ([0-9.]+) s, writing apart ([0-9.]+) s"));
    const QRegularExpressionMatch m = figures.match(stages);
    if (m.hasMatch() && frames > 0)
    {
        state.counters["prepare_s"] = m.captured(1).toDouble();
        state.counters["first_render_s"] = m.captured(2).toDouble();
        state.counters["render_s_per_frame"] = m.captured(3).toDouble() / frames;
        state.counters["decode_s_per_frame"] = m.captured(4).toDouble() / frames;
        state.counters["write_s_per_frame"] = m.captured(5).toDouble() / frames;
    }
}

// The encoder alone at the render's preset, size and thread budget, on panoramic frames
// rendered beforehand (the linear render's first frames, cycled).
// The linear render's first frames (rendered for a second when no render has run yet).
std::vector<std::unique_ptr<ZImage>> RenderedPictures(const Rig& rig)
{
    const QString rendered = rig.folder.filePath(QStringLiteral("out1.mp4"));
    if (!QFileInfo::exists(rendered))
    {
        VideoProject project;
        project.SetVideos(rig.videos);
        project.AddPano(rig.panos[1]);
        project.SetCurrentPano(rig.panos[1]);
        project.SetPanoOutput(rig.panos[1], rendered);
        project.SetStartTime(0);
        project.SetEndTime(1000);
        project.rules.outputMp4 = true;
        project.rules.outputFrames = false;
        PanoVideo worker(&project);
        RunTask(worker, [&] { worker.SetTaskRender(); });
    }
    std::vector<std::unique_ptr<ZImage>> pictures;
    VideoReader reader;
    if (reader.Open(rendered, 0))
        for (int k = 0; k < 8; ++k)
        {
            auto image = std::make_unique<ZImage>();
            if (!reader.ReadCurrentFrame(*image) || reader.NextFrame() != 0)
                break;
            pictures.push_back(std::move(image));
        }
    return pictures;
}

// The limit: what a program that did nothing between decoding and encoding would reach.
// The six videos decoded by the ffmpeg program to nothing (one process a video) and our
// encoder at the render's preset, size and thread budget on the render's own frames (the
// linear render's first frames, cycled), all at once on the cores this process may use;
// frames of the clip over the time until both have ended. Its rate is kept for the
// render runs after it, which print their whole-run rate as a fraction of it.
void BM_Limit(benchmark::State& state)
{
    Rig& rig = TheRig();
    if (!rig.error.isEmpty())
    {
        state.SkipWithError(rig.error.toStdString().c_str());
        return;
    }
    const std::vector<std::unique_ptr<ZImage>> pictures = RenderedPictures(rig);
    if (pictures.empty())
    {
        state.SkipWithError("no rendered frame to encode");
        return;
    }
    VideoReader sound;
    sound.Open(rig.videos.front(), 0);
    sound.SeekAudio(0, 0, 0);
    const int frames = Fps * int(state.range(0));
    double seconds = 0.0, encoding = 0.0, decoding = 0.0;
    for (auto _ : state)
    {
        VideoWriter writer;
        VideoRules rules = VideoProject().rules;
        rules.framerateCap = true;
        int width = pictures.front()->Width(), height = pictures.front()->Height();
        float rate = float(Fps);
        if (!writer.Open(rig.folder.filePath("limit.mp4"), width, height, rate, 1, frames, &sound, rules))
        {
            state.SkipWithError("the encoder does not open");
            return;
        }
        const Clock::time_point start = Clock::now();
        std::vector<std::unique_ptr<QProcess>> decoders;
        for (const QString& v : rig.videos)
        {
            decoders.push_back(std::make_unique<QProcess>());
            decoders.back()->start(QStringLiteral("ffmpeg"),
                                   {"-nostdin", "-loglevel", "error", "-i", v, "-frames:v", QString::number(frames), "-an",
                                    "-f", "null", "-"});
        }
        for (int k = 0; k < frames; ++k)
            writer.WriteFrame(*pictures[size_t(k) % pictures.size()]);
        writer.Close();
        encoding = Since(start);
        bool decoded = true;
        for (auto& d : decoders)
            decoded = d->waitForFinished(600000) && d->exitStatus() == QProcess::NormalExit && d->exitCode() == 0 && decoded;
        decoding = Since(start);
        if (!decoded)
        {
            state.SkipWithError("ffmpeg could not decode the rig videos");
            return;
        }
        seconds = std::max(encoding, decoding);
        state.SetIterationTime(seconds);
    }
    g_limitFps = frames / seconds;
    state.counters["frames"] = frames;
    state.counters["fps"] = g_limitFps;
    state.counters["encoder_alone_s"] = encoding;
    state.counters["decoders_ended_s"] = decoding;
    state.counters["cores"] = CoresAllowed();
}

// What ffmpeg alone is given, made once before it is timed: the render's output size, the
// videos as the render finds them, and for each camera its remap maps and alpha.
struct PeerInputs
{
    VideoOutputPlan plan; // the writer's: output size and preset
    QStringList videos;
    QStringList xmaps, ymaps, alphas;
    QString error;
};

// A grey picture as binary PGM: 8-bit samples (maxval 255) or 16-bit big-endian ones
// (65535), as ffmpeg's image reader takes them.
bool WritePgm(const QString& path, int width, int height, const void* samples, int bytesPerSample)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray header = QStringLiteral("P5\n%1 %2\n%3\n").arg(width).arg(height).arg(bytesPerSample == 2 ? 65535 : 255).toLatin1();
    const qint64 bytes = qint64(width) * height * bytesPerSample;
    return file.write(header) == header.size() && file.write(static_cast<const char*>(samples), bytes) == bytes;
}

// The inputs of ffmpeg alone from the linear reference panorama, prepared as the render
// prepares it (read, the controller's pass, the writer's output size), so that its maps
// are those of the render's own frames. Each output pixel takes the nearest source pixel
// of every camera that sees it, through the engine's projection (the panorama's pixel to a
// direction, the camera's direction to its pixel); a camera that does not see the pixel
// points it outside its picture, where remap leaves it black. A camera's weight rises over
// the first FeatherPixels source pixels from its picture's edge; as the overlays are drawn
// one over the other in camera order, camera k's alpha is its weight over the sum of the
// weights of cameras 0 to k, so that the chain ends in the weighted mean of the cameras
// (a feathered blend) and black only where none sees.
PeerInputs MakePeerInputs(const Rig& rig)
{
    constexpr double FeatherPixels = 32.0;
    PeerInputs in;
    ZMessageConnector errors;
    std::unique_ptr<PanoDef> read = PanoVideo::ReadPanorama(rig.panos[1], &errors);
    if (!read)
    {
        in.error = "the reference panorama cannot be read: " + errors.LastError();
        return in;
    }
    Pano controller(read.release(), 0);
    controller.run();
    PanoDef& doc = *controller.Document();
    if (doc.NCols <= 0 || doc.NRows <= 0)
    {
        int width = 0, height = 0;
        doc.ComputeOptimalSize(width, height);
        doc.NCols = int(float(width) * doc.render_percent / 100.0f);
        doc.NRows = int(float(height) * doc.render_percent / 100.0f);
    }
    VideoReader first;
    const OutputPresetTable* table = VideoModule::PresetTable();
    if (!table || !first.Open(rig.videos.front(), 0))
    {
        in.error = "no output presets or the first video does not open";
        return in;
    }
    VideoRules rules = VideoProject().rules;
    rules.framerateCap = true;
    in.plan = VideoWriter::PlanOutput(*table, rules, doc.NCols, doc.NRows, float(first.Framerate(0)), first.Pal(0));
    if (!in.plan.ok)
    {
        in.error = "no output plan: " + in.plan.error;
        return in;
    }
    const int W = in.plan.width, H = in.plan.height;
    doc.NCols = doc.FrameWidth = W;
    doc.NRows = doc.FrameHeight = H;
    const int n = doc.ImageCount();
    std::vector<CCamera> cameras(doc.cameras.begin(), doc.cameras.end());
    std::vector<int> pictureWidth(static_cast<size_t>(n)), pictureHeight(static_cast<size_t>(n));
    std::vector<double> scaleX(static_cast<size_t>(n)), scaleY(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
    {
        const ImageDef* picture = doc.Image(k);
        VideoReader video;
        in.videos << (picture ? PanoVideo::VideoOfPicture(picture->GetFullPath(), rig.videos) : QString());
        if (!picture || size_t(k) >= cameras.size() || !video.Open(in.videos.back(), 0) || picture->GetWidth() <= 0 || picture->GetHeight() <= 0)
        {
            in.error = "the video of picture " + QString::number(k) + " is not found";
            return in;
        }
        cameras[size_t(k)].Update(0);
        // The camera maps to the picture's pixels; the video's frames may be of another size.
        pictureWidth[size_t(k)] = video.FrameWidth();
        pictureHeight[size_t(k)] = video.FrameHeight();
        scaleX[size_t(k)] = double(video.FrameWidth()) / picture->GetWidth();
        scaleY[size_t(k)] = double(video.FrameHeight()) / picture->GetHeight();
    }
    const size_t pixels = size_t(W) * size_t(H);
    std::vector<std::vector<uint16_t>> xmaps(static_cast<size_t>(n), std::vector<uint16_t>(pixels)), ymaps = xmaps;
    std::vector<std::vector<uint8_t>> alphas(static_cast<size_t>(n), std::vector<uint8_t>(pixels));
    const int threads = std::max(1, QThread::idealThreadCount());
    std::vector<std::thread> bands;
    for (int b = 0; b < threads; ++b)
        bands.emplace_back([&, b] {
            std::vector<double> columns(static_cast<size_t>(W)), lon(columns.size()), lat(columns.size());
            for (int x = 0; x < W; ++x)
                columns[size_t(x)] = double(x);
            // The samples are stored big-endian, as PGM holds them.
            const auto big = [](int v) { return uint16_t((uint16_t(v) >> 8) | (uint16_t(v) << 8)); };
            for (int y = H * b / threads; y < H * (b + 1) / threads; ++y)
            {
                doc.PanoXYtoThetaPhiRow(columns.data(), double(y), W, lon.data(), lat.data());
                for (int x = 0; x < W; ++x)
                {
                    const size_t at = size_t(y) * size_t(W) + size_t(x);
                    double sum = 0.0;
                    for (int k = 0; k < n; ++k)
                    {
                        const int w = pictureWidth[size_t(k)], h = pictureHeight[size_t(k)];
                        double sx = -1.0, sy = -1.0;
                        if (!(lon[size_t(x)] > 10.0)) // beyond the projection's domain otherwise
                        {
                            cameras[size_t(k)].SphereToPixel(lon[size_t(x)], lat[size_t(x)], sx, sy, true);
                            sx = (sx + 0.5) * scaleX[size_t(k)] - 0.5;
                            sy = (sy + 0.5) * scaleY[size_t(k)] - 0.5;
                        }
                        const bool seen = sx >= -0.5 && sx < w - 0.5 && sy >= -0.5 && sy < h - 0.5;
                        const double edge = std::min(std::min(sx + 0.5, w - 0.5 - sx), std::min(sy + 0.5, h - 0.5 - sy));
                        const double weight = seen ? std::clamp(edge / FeatherPixels, 1e-3, 1.0) : 0.0;
                        sum += weight;
                        xmaps[size_t(k)][at] = big(seen ? std::clamp(int(std::floor(sx + 0.5)), 0, w - 1) : 65535);
                        ymaps[size_t(k)][at] = big(seen ? std::clamp(int(std::floor(sy + 0.5)), 0, h - 1) : 65535);
                        alphas[size_t(k)][at] = sum > 0.0 ? uint8_t(std::lround(255.0 * weight / sum)) : 0;
                    }
                }
            }
        });
    for (std::thread& t : bands)
        t.join();
    for (int k = 0; k < n; ++k)
    {
        in.xmaps << rig.folder.filePath(QStringLiteral("peer-xmap%1.pgm").arg(k));
        in.ymaps << rig.folder.filePath(QStringLiteral("peer-ymap%1.pgm").arg(k));
        in.alphas << rig.folder.filePath(QStringLiteral("peer-alpha%1.pgm").arg(k));
        if (!WritePgm(in.xmaps.back(), W, H, xmaps[size_t(k)].data(), 2) || !WritePgm(in.ymaps.back(), W, H, ymaps[size_t(k)].data(), 2)
            || !WritePgm(in.alphas.back(), W, H, alphas[size_t(k)].data(), 1))
        {
            in.error = "the remap maps cannot be written";
            return in;
        }
    }
    return in;
}

// The peer: the ffmpeg program alone doing the render's work on the same videos, output
// size, encoder settings and cores. Each camera goes through remap (the maps made above,
// before timing), alphamerge with its feathered alpha and an overlay over the cameras
// before it, on a black canvas; libx264 with the settings our writer gives it for the
// render's preset (profile, level, GOP, B-frames, bit rates, buffer, short lookahead at
// this size, the same thread budget), the sound of camera 0 encoded to AAC at the preset's
// bit rate as our render encodes it (not copied). Frames of the clip over the program's
// whole run; its rate is kept for the render runs after it (of_ffmpeg).
void BM_FfmpegAlone(benchmark::State& state)
{
    Rig& rig = TheRig();
    if (!rig.error.isEmpty())
    {
        state.SkipWithError(rig.error.toStdString().c_str());
        return;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
    {
        state.SkipWithError("no ffmpeg program on PATH");
        return;
    }
    const Clock::time_point preparing = Clock::now();
    const PeerInputs in = MakePeerInputs(rig);
    const double prepared = Since(preparing);
    // A quarter of a gigabyte, made again by every run.
    const auto removeInputs = qScopeGuard([&in] {
        for (const QStringList* made : {&in.xmaps, &in.ymaps, &in.alphas})
            for (const QString& file : *made)
                QFile::remove(file);
    });
    if (!in.error.isEmpty())
    {
        state.SkipWithError(in.error.toStdString().c_str());
        return;
    }
    const OutputPresetTable& table = *VideoModule::PresetTable();
    const int codecIndex = VideoCodecPresets::IndexOf(VideoModule::CodecPresets(), table[in.plan.preset].name);
    if (codecIndex < 0)
    {
        state.SkipWithError("the output preset is not found");
        return;
    }
    const OutputPreset& preset = table[in.plan.preset];
    const int width = in.plan.width, height = in.plan.height;
    const VideoCodecPreset& codec = VideoModule::CodecPresets()[codecIndex];
    const int frames = Fps * int(state.range(0));
    const int cameras = int(in.videos.size());
    QStringList arguments{"-y", "-nostdin", "-loglevel", "error"};
    for (const QString& v : in.videos)
        arguments << "-i" << v;
    for (int k = 0; k < cameras; ++k)
        arguments << "-i" << in.xmaps[k] << "-i" << in.ymaps[k] << "-i" << in.alphas[k];
    // The maps and alphas are single pictures: remap and alphamerge repeat them. The
    // overlays draw in 4:2:0, a fifth faster here than in 4:4:4 (fewer and smaller planes
    // to blend and to convert back for the encoder).
    QString graph = QStringLiteral("color=c=black:s=%1x%2:r=%3[c0];").arg(width).arg(height).arg(Fps);
    for (int k = 0; k < cameras; ++k)
    {
        const int maps = cameras + 3 * k;
        graph += QStringLiteral("[%1:v][%2:v][%3:v]remap[r%1];[r%1][%4:v]alphamerge[m%1];[c%1][m%1]overlay=shortest=1:format=yuv420[c%5];")
                     .arg(k).arg(maps).arg(maps + 1).arg(maps + 2).arg(k + 1);
    }
    graph += QStringLiteral("[c%1]format=yuv420p[out]").arg(cameras);
    const int bitrate = std::max(preset.videoBitrate[0], 1);
    const int maxrate = std::max(preset.videoBitrate[1], bitrate);
    const int buffer = preset.videoBitrate[2] > 0 ? preset.videoBitrate[2] : 2 * maxrate;
    const QString output = rig.folder.filePath(QStringLiteral("ffmpeg-alone.mp4"));
    arguments << "-filter_complex" << graph << "-map" << "[out]" << "-map" << "0:a:0" << "-frames:v" << QString::number(frames)
              << "-c:v" << "libx264" << "-pix_fmt" << "yuv420p";
    if (!codec.profile.isEmpty())
        arguments << "-profile:v" << codec.profile;
    if (!codec.level.isEmpty())
        arguments << "-level:v" << codec.level;
    arguments << "-g" << QString::number(codec.gop) << "-bf" << QString::number(codec.bframes) << "-b:v" << QString::number(bitrate) << "-maxrate" << QString::number(maxrate)
              << "-bufsize" << QString::number(buffer) << "-threads" << QString::number(ToolkitModule::threadCount);
    // Our encoder shortens the lookahead above full HD (see VideoEncodePipe).
    if (qint64(width) * height > 1920 * 1088)
        arguments << "-x264-params" << "rc-lookahead=5";
    arguments << "-c:a" << "aac" << "-b:a" << QString::number(preset.audioBitrate[0]) << output;
    double seconds = 0.0, processor = 0.0;
    for (auto _ : state)
    {
        QProcess ffmpeg;
        const double before = ChildrenProcessorSeconds();
        const Clock::time_point start = Clock::now();
        ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
        if (!ffmpeg.waitForFinished(1200000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
        {
            const QByteArray said = ffmpeg.readAllStandardError().right(400);
            state.SkipWithError(("ffmpeg failed: " + said).constData());
            return;
        }
        seconds = Since(start);
        processor = ChildrenProcessorSeconds() - before;
        state.SetIterationTime(seconds);
    }
    VideoReader written;
    const int writtenFrames = written.Open(output, 0) ? written.FrameCount(0) : 0;
    if (writtenFrames != frames)
    {
        state.SkipWithError(QStringLiteral("ffmpeg wrote %1 frames instead of %2").arg(writtenFrames).arg(frames).toStdString().c_str());
        return;
    }
    g_ffmpegFps = frames / seconds;
    state.SetLabel(QStringLiteral("%1 x %2, remap + alphamerge + overlay, AAC sound").arg(width).arg(height).toStdString());
    state.counters["frames"] = frames;
    state.counters["fps"] = g_ffmpegFps;
    state.counters["cpu_s_per_frame"] = processor / frames;
    state.counters["maps_s"] = prepared;
    state.counters["cores"] = CoresAllowed();
    if (g_limitFps > 0.0)
        state.counters["of_limit"] = g_ffmpegFps / g_limitFps;
}

void BM_EncoderAlone(benchmark::State& state)
{
    Rig& rig = TheRig();
    if (!rig.error.isEmpty())
    {
        state.SkipWithError(rig.error.toStdString().c_str());
        return;
    }
    ResetPeakResident();
    const std::vector<std::unique_ptr<ZImage>> pictures = RenderedPictures(rig);
    if (pictures.empty())
    {
        state.SkipWithError("no rendered frame to encode");
        return;
    }
    VideoReader sound;
    sound.Open(rig.videos.front(), 0);
    sound.SeekAudio(0, 0, 0);
    const int frames = Fps * Seconds;
    double processor = 0.0, seconds = 0.0;
    for (auto _ : state)
    {
        VideoWriter writer;
        int width = pictures.front()->Width(), height = pictures.front()->Height();
        float rate = float(Fps);
        VideoRules rules = VideoProject().rules;
        rules.framerateCap = true;
        if (!writer.Open(rig.folder.filePath("alone.mp4"), width, height, rate, 1, frames, &sound, rules))
        {
            state.SkipWithError("the encoder does not open");
            return;
        }
        const Clock::time_point start = Clock::now();
        const double processorStart = ProcessorSeconds();
        for (int k = 0; k < frames; ++k)
            writer.WriteFrame(*pictures[size_t(k) % pictures.size()]);
        writer.Close();
        seconds = Since(start);
        processor = ProcessorSeconds() - processorStart;
        state.SetIterationTime(seconds);
    }
    state.counters["frames"] = frames;
    state.counters["fps"] = frames / seconds;
    state.counters["peak_rss_MB"] = PeakResidentMB();
    state.counters["cpu_s_per_frame"] = processor / frames;
}

// x264 through ffmpeg's command line on the same pictures, size, rate control and thread
// budget as the encoder alone: threading 0 with frame threads (what the render uses),
// 1 with sliced threads. The peer's figures for the encoder's threading.
void BM_X264CommandLine(benchmark::State& state)
{
    Rig& rig = TheRig();
    const QString rendered = rig.folder.filePath(QStringLiteral("out1.mp4"));
    std::vector<QByteArray> pictures;
    int width = 0, height = 0;
    VideoReader reader;
    if (rig.error.isEmpty() && reader.Open(rendered, 0))
        for (int k = 0; k < 8; ++k)
        {
            ZImage image;
            if (!reader.ReadCurrentFrame(image) || reader.NextFrame() != 0)
                break;
            width = image.Width();
            height = image.Height();
            QByteArray rgb;
            for (int y = 0; y < height; ++y)
                rgb.append(reinterpret_cast<const char*>(image.Line(y)), qsizetype(width) * 3);
            pictures.push_back(rgb);
        }
    const OutputPresetTable* table = VideoModule::PresetTable();
    const VideoOutputPlan plan =
        table ? VideoWriter::PlanOutput(*table, VideoProject().rules, width, height, float(Fps), 1) : VideoOutputPlan{};
    if (pictures.empty() || !plan.ok)
    {
        state.SkipWithError("no rendered frame to encode (run BM_EncoderAlone first)");
        return;
    }
    const OutputPreset& preset = (*table)[plan.preset];
    const bool sliced = state.range(0) == 1;
    const int frames = Fps * Seconds;
    const QString kbits = QStringLiteral("%1k");
    const QStringList arguments{"-y", "-nostdin", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s",
                                QStringLiteral("%1x%2").arg(plan.width).arg(plan.height), "-r", QString::number(Fps), "-i", "-",
                                "-c:v", "libx264", "-pix_fmt", "yuv420p", "-profile:v", "high", "-g", "25", "-bf", "2",
                                "-b:v", kbits.arg(preset.videoBitrate[0] / 1000), "-maxrate",
                                kbits.arg(std::max(preset.videoBitrate[1], preset.videoBitrate[0]) / 1000), "-bufsize",
                                kbits.arg((preset.videoBitrate[2] > 0 ? preset.videoBitrate[2] : 2 * std::max(preset.videoBitrate[1], preset.videoBitrate[0])) / 1000),
                                "-threads", QString::number(ToolkitModule::threadCount), "-x264-params",
                                QStringLiteral("rc-lookahead=5:sliced-threads=%1").arg(sliced ? 1 : 0),
                                rig.folder.filePath(QStringLiteral("x264-cli.mp4"))};
    double seconds = 0.0, processor = 0.0;
    for (auto _ : state)
    {
        QProcess ffmpeg;
        const double before = ChildrenProcessorSeconds();
        const Clock::time_point start = Clock::now();
        ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
        if (!ffmpeg.waitForStarted())
        {
            state.SkipWithError("ffmpeg does not start");
            return;
        }
        for (int k = 0; k < frames; ++k)
        {
            ffmpeg.write(pictures[size_t(k) % pictures.size()]);
            while (ffmpeg.bytesToWrite() > 0)
                ffmpeg.waitForBytesWritten(60000);
        }
        ffmpeg.closeWriteChannel();
        if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitCode() != 0)
        {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        seconds = Since(start);
        processor = ChildrenProcessorSeconds() - before;
        state.SetIterationTime(seconds);
    }
    state.SetLabel(sliced ? "sliced threads" : "frame threads");
    state.counters["fps"] = frames / seconds;
    state.counters["cpu_s_per_frame"] = processor / frames;
}

// The six readers alone: every frame of every video decoded and converted to RGB, one
// reader after another as the serial render reads them.
void BM_DecodersAlone(benchmark::State& state)
{
    Rig& rig = TheRig();
    if (!rig.error.isEmpty())
    {
        state.SkipWithError(rig.error.toStdString().c_str());
        return;
    }
    const int frames = Fps * Seconds;
    double processor = 0.0, seconds = 0.0;
    for (auto _ : state)
    {
        std::vector<std::unique_ptr<VideoReader>> readers;
        for (const QString& v : rig.videos)
        {
            readers.push_back(std::make_unique<VideoReader>());
            readers.back()->Open(v, 0);
        }
        ZImage image;
        const Clock::time_point start = Clock::now();
        const double processorStart = ProcessorSeconds();
        for (int k = 0; k < frames; ++k)
            for (auto& r : readers)
            {
                r->ReadCurrentFrame(image);
                r->NextFrame();
            }
        seconds = Since(start);
        processor = ProcessorSeconds() - processorStart;
        state.SetIterationTime(seconds);
    }
    state.counters["frames"] = frames;
    state.counters["fps"] = frames / seconds;
    state.counters["cpu_s_per_frame"] = processor / frames;
}
// A long render of a small rig (LongShape: four cameras of 640 x 480, two minutes unless
// QUILLIS_BENCH_LONG_SECONDS says otherwise), linear, in a process of its own: what stays
// resident and what the allocator holds after the first 10 s and at the end, and their
// growth per frame in between. A render that keeps nothing per frame stays flat.
void BM_LongRenderMemory(benchmark::State& state)
{
    const RigShape shape = LongShape();
    Rig& rig = RigOf(shape);
    if (!rig.error.isEmpty())
    {
        state.SkipWithError(rig.error.toStdString().c_str());
        return;
    }
    if (!InFreshProcess())
    {
        QDir root(rig.folder);
        root.cdUp();
        RunInFreshProcess(state, QStringLiteral("^VideoWorkflowBench::BM_LongRenderMemory"), root.path());
        return;
    }
    constexpr int settled = 10 * Fps;
    int frames = 0;
    double rssStart = 0.0, rssEnd = 0.0, heapStart = 0.0, heapEnd = 0.0;
    QStringList errors;
    for (auto _ : state)
    {
        VideoProject project;
        project.SetVideos(rig.videos);
        project.AddPano(rig.panos[1]);
        project.SetCurrentPano(rig.panos[1]);
        project.SetPanoOutput(rig.panos[1], rig.folder.filePath(QStringLiteral("long.mp4")));
        project.SetStartTime(0);
        project.SetEndTime(shape.seconds * 1000);
        project.rules.outputMp4 = true;
        project.rules.outputFrames = false;
        PanoVideo worker(&project);
        std::atomic<int> done{0};
        QObject::connect(&worker, &PanoVideo::progress, &worker,
                         [&](int) {
                             const int n = done.fetch_add(1) + 1;
                             if (n == settled)
                             {
                                 rssStart = ResidentMB();
                                 heapStart = HeapInUseMB();
                             }
                             rssEnd = n % Fps == 0 ? ResidentMB() : rssEnd;
                             heapEnd = n % Fps == 0 ? HeapInUseMB() : heapEnd;
                         },
                         Qt::DirectConnection);
        const Clock::time_point start = Clock::now();
        errors = RunTask(worker, [&] { worker.SetTaskRender(); });
        state.SetIterationTime(Since(start));
        frames = done.load();
    }
    if (!errors.isEmpty())
        state.SkipWithError(errors.join(QStringLiteral("; ")).toStdString().c_str());
    const int measured = (frames / Fps) * Fps - settled;
    state.counters["frames"] = frames;
    state.counters["rss_at_start_MB"] = rssStart;
    state.counters["rss_at_end_MB"] = rssEnd;
    state.counters["rss_growth_KB_per_frame"] = measured > 0 ? (rssEnd - rssStart) * 1024.0 / measured : 0.0;
    state.counters["heap_growth_KB_per_frame"] = measured > 0 ? (heapEnd - heapStart) * 1024.0 / measured : 0.0;
    state.counters["pool_MB"] = double(ZPoolMemManager::instance()->BlockCount()) * ZPoolMemManager::instance()->BlockSize() / 1048576.0;
    state.counters["peak_rss_MB"] = PeakResidentMB();
}
} // namespace VideoWorkflowBench

// First, so that the render runs print their rates as fractions of it.
BENCHMARK(VideoWorkflowBench::BM_Limit)->ArgName("seconds")->Arg(VideoWorkflowBench::Seconds)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
// Before the render runs too, which print their rates as fractions of it.
BENCHMARK(VideoWorkflowBench::BM_FfmpegAlone)->ArgName("seconds")->Arg(VideoWorkflowBench::Seconds)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK(VideoWorkflowBench::BM_RenderTask)
    ->ArgNames({"blend", "depth", "seconds"})
    ->Args({1, 2, VideoWorkflowBench::Seconds})
    ->Args({1, 0, VideoWorkflowBench::Seconds})
    ->Args({2, 2, VideoWorkflowBench::Seconds})
    ->Args({2, 0, VideoWorkflowBench::Seconds})
    ->Args({1, 2, 2})
    ->Args({1, 0, 2})
    ->Args({2, 2, 2})
    ->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK(VideoWorkflowBench::BM_EncoderAlone)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK(VideoWorkflowBench::BM_X264CommandLine)->ArgName("sliced")->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK(VideoWorkflowBench::BM_DecodersAlone)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK(VideoWorkflowBench::BM_LongRenderMemory)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

int main(int argc, char** argv)
{
    // The OpenMP wait policy of the program (see src/app/main.cpp): read by the OpenMP
    // library when it is loaded, so the benchmark starts itself again with it.
    if (!std::getenv("OMP_WAIT_POLICY") && setenv("OMP_WAIT_POLICY", "passive", 1) == 0)
        execv("/proc/self/exe", argv);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
