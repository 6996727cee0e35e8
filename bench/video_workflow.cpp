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
// that rate as a fraction of the limit (of_limit). BM_LongRenderMemory renders a small
// rig for minutes and prints how much resident memory and allocated heap grow a frame.
#include <benchmark/benchmark.h>

#include "SyntheticRig.h"
#include "VideoFixtures.h"

#include "DAzido/ToolkitModule.h"
#include "DAzido/ZPoolMemManager.h"
#include "ZImage/ImageModule.h"
#include "ZImage/ZImage.h"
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
