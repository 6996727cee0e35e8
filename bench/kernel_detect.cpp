// The reference panorama of the common rigs (tests/kernel/support/CommonRigs.h):
// detection and optimisation through the application's road, on the decoded-video
// pictures of each rig, beside hugin's cpfind + autooptimiser on the same pictures
// and cores when they are installed.
// Counters: linked of overlapping pairs, cameras left unlinked, worst camera rotation
// error after the best common turn (degrees), worst field-of-view error (degrees),
// seconds of detection and of optimisation.
// Arguments: rig (index into CommonRigs::Shapes), threads, h264 (1: the frames pass
// through H.264 at a video bitrate, when ffmpeg is installed; 0: JPEG).
#include "../tests/kernel/support/SyntheticRig.cpp"

#include "../tests/kernel/support/CommonRigs.h"

#include "DAzido/ToolkitModule.h"
#include "ZImage/ImageModule.h"

#include <benchmark/benchmark.h>

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTextStream>

#include <map>
#include <memory>

namespace KernelDetectBench
{
using CommonRigs::Shape;
using SyntheticRig::Lens;
using SyntheticRig::Rig;

struct Scene
{
    Scene(const Shape& s, bool video) : shape(s), rig(s.cameras)
    {
        for (int i = 0; i < rig.Count(); ++i)
            paths << (video ? CommonRigs::WriteVideoFrame(rig, i, dir.path()) : CommonRigs::WriteFrame(rig, i, dir.path()));
        complete = !paths.contains(QString());
    }
    Shape shape;
    QTemporaryDir dir;
    Rig rig;
    QStringList paths;
    bool complete = false;
};

// The pictures of a rig, written once per run of the benchmark; null when they
// cannot be written (no ffmpeg for H.264 frames).
Scene* TheScene(int index, bool video)
{
    static std::map<int, std::unique_ptr<Scene>> scenes;
    static bool started = false;
    if (!started)
    {
        ImageModule::Init(nullptr);
        started = true;
    }
    std::unique_ptr<Scene>& s = scenes[2 * index + int(video)];
    if (!s)
        s = std::make_unique<Scene>(CommonRigs::Shapes()[size_t(index)], video);
    return s->complete ? s.get() : nullptr;
}

void Report(benchmark::State& state, const CommonRigs::Outcome& o)
{
    state.counters["linked"] = o.linked;
    state.counters["overlapping"] = o.overlapping;
    state.counters["wrong"] = o.wrongLinks;
    state.counters["unlinked"] = o.unlinked;
    state.counters["worst_deg"] = o.worstDeg;
    state.counters["fov_err_deg"] = o.fovErrDeg;
    state.counters["detect_s"] = o.detectSeconds;
    state.counters["optim_s"] = o.optimSeconds;
}

void BM_ReferencePanorama(benchmark::State& state)
{
    Scene* written = TheScene(int(state.range(0)), state.range(2) != 0);
    if (!written)
    {
        state.SkipWithError("the frames could not be written (ffmpeg missing?)");
        return;
    }
    Scene& scene = *written;
    ToolkitModule::threadCount = int(state.range(1));
    CommonRigs::Outcome o;
    for (auto _ : state)
        o = CommonRigs::Run(scene.rig, scene.shape, scene.paths);
    state.SetLabel(scene.shape.name);
    if (std::getenv("QUILLIS_BENCH_VERBOSE"))
        std::printf("%s: %s\n", scene.shape.name.c_str(), CommonRigs::Describe(o).c_str());
    Report(state, o);
}
BENCHMARK(BM_ReferencePanorama)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {4, 8}, {0, 1}})
    ->ArgNames({"rig", "threads", "h264"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// Hugin's camera of an "i" line: orientation in this system's convention (yaw to the
// right, pitch up, roll about the view) and the horizontal field in degrees.
struct PeerCamera
{
    double yaw = 0, pitch = 0, roll = 0, fov = 0;
};

std::vector<PeerCamera> ReadPeerCameras(const QString& pto)
{
    std::vector<PeerCamera> out;
    QFile f(pto);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return out;
    QTextStream ts(&f);
    const QRegularExpression number(QStringLiteral("(?:^| )([ywvpr])(=?)([-\\d.e]+)"));
    while (!ts.atEnd())
    {
        const QString line = ts.readLine();
        if (!line.startsWith(QLatin1String("i ")))
            continue;
        PeerCamera c;
        auto it = number.globalMatch(line);
        while (it.hasNext())
        {
            const auto m = it.next();
            // "v=k": the field of picture k.
            const bool linked = !m.captured(2).isEmpty();
            const double v = m.captured(3).toDouble();
            if (linked && m.captured(1) == QLatin1String("v") && size_t(v) < out.size())
            {
                c.fov = out[size_t(v)].fov;
                continue;
            }
            switch (m.captured(1).at(0).toLatin1())
            {
            case 'y': c.yaw = v; break;
            case 'p': c.pitch = v; break;
            case 'r': c.roll = v; break;
            case 'v': c.fov = v; break;
            default: break;
            }
        }
        out.push_back(c);
    }
    return out;
}

void BM_HuginPeer(benchmark::State& state)
{
    Scene* written = TheScene(int(state.range(0)), state.range(2) != 0);
    if (!written)
    {
        state.SkipWithError("the frames could not be written (ffmpeg missing?)");
        return;
    }
    Scene& scene = *written;
    const int threads = int(state.range(1));
    const QString cpfind = QStandardPaths::findExecutable(QStringLiteral("cpfind"));
    const QString ptoGen = QStandardPaths::findExecutable(QStringLiteral("pto_gen"));
    const QString optimiser = QStandardPaths::findExecutable(QStringLiteral("autooptimiser"));
    if (cpfind.isEmpty() || ptoGen.isEmpty() || optimiser.isEmpty())
    {
        state.SkipWithError("hugin-tools not installed");
        return;
    }
    const bool fisheye = scene.shape.cameras.front().lens == Lens::Fisheye;
    const QString in = scene.dir.filePath(QStringLiteral("in.pto"));
    const QString found = scene.dir.filePath(QStringLiteral("found.pto"));
    const QString out = scene.dir.filePath(QStringLiteral("out.pto"));
    // The same start as the user gives this program: the lens type and a rough field
    // (the peer's full-frame fisheye projection measures its field across the width).
    const double fov = fisheye ? 180.0 : scene.shape.cameras.front().fovDeg + 10.0;
    const QStringList gen = {QStringLiteral("-p"), QString::number(fisheye ? 3 : 0), QStringLiteral("-f"),
                             QString::number(fov), QStringLiteral("-o"), in};
    if (QProcess::execute(ptoGen, gen + scene.paths) != 0)
    {
        state.SkipWithError("pto_gen failed");
        return;
    }
    const auto run = [](const QString& program, const QStringList& args) {
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(program, args);
        p.waitForFinished(-1);
        return p.exitCode() == 0;
    };
    std::vector<PeerCamera> cams;
    for (auto _ : state)
    {
        run(cpfind, {QStringLiteral("--multirow"), QStringLiteral("--ncores=%1").arg(threads), QStringLiteral("-o"),
                     found, in});
        run(optimiser, {QStringLiteral("-a"), QStringLiteral("-l"), QStringLiteral("-s"), QStringLiteral("-o"), out,
                        found});
        state.PauseTiming();
        cams = ReadPeerCameras(out);
        state.ResumeTiming();
    }
    state.SetLabel(scene.shape.name);
    const int n = scene.rig.Count();
    if (int(cams.size()) != n)
    {
        state.SkipWithError("no result from the peer");
        return;
    }
    // Worst rotation error after the best common turn, with the truth of the rig.
    auto truthDoc = scene.rig.Document(2000, 1000);
    double worst = 1e9;
    // The peer's angles in this system's convention up to signs: the signs that fit.
    for (int signs = 0; signs < 8; ++signs)
    {
        const double sy = (signs & 1) ? -1 : 1, sp = (signs & 2) ? -1 : 1, sr = (signs & 4) ? -1 : 1;
        std::vector<double> ax, ay, az, bx, by, bz;
        std::vector<CMatrix> R;
        for (int k = 0; k < n; ++k)
        {
            const double d = M_PI / 180.0;
            R.push_back(CMatrix::RotationFromAngles(sy * cams[size_t(k)].yaw * d, sp * cams[size_t(k)].pitch * d,
                                                    sr * cams[size_t(k)].roll * d));
            const CMatrix M = truthDoc->pano.cameras[size_t(k)].R.Transpose() * R.back();
            for (int e = 0; e < 3; ++e)
            {
                ax.push_back(e == 0);
                ay.push_back(e == 1);
                az.push_back(e == 2);
                bx.push_back(M.Get(0, e));
                by.push_back(M.Get(1, e));
                bz.push_back(M.Get(2, e));
            }
        }
        CMatrix Q(3, 3);
        FitRotation3d(int(ax.size()), ax.data(), ay.data(), az.data(), bx.data(), by.data(), bz.data(), Q);
        double w = 0;
        for (int k = 0; k < n; ++k)
        {
            double x, y, z;
            w = std::max(w, CMatrix::ToRotationVector(R[size_t(k)] * (truthDoc->pano.cameras[size_t(k)].R * Q).Transpose(),
                                                      x, y, z) * 180.0 / M_PI);
        }
        worst = std::min(worst, w);
    }
    double fovErr = 0;
    for (int k = 0; k < n; ++k)
    {
        const SyntheticRig::CameraSpec& s = scene.rig.Spec(k);
        // The peer's full-frame fisheye field spans the width; the rig's the circle,
        // which spans the width of these square frames.
        fovErr = std::max(fovErr, std::abs(cams[size_t(k)].fov - s.fovDeg));
    }
    state.counters["worst_deg"] = worst;
    state.counters["fov_err_deg"] = fovErr;
}
BENCHMARK(BM_HuginPeer)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {4, 8}, {0, 1}})
    ->ArgNames({"rig", "threads", "h264"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
} // namespace KernelDetectBench

BENCHMARK_MAIN();
