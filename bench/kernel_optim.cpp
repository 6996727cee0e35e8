// Cost of the optimiser's fits on synthetic rigs: one analytic sparse fit over 6, 36
// and 200 pictures (80 points per overlapping pair), the final and lens stages of a
// 6-camera rig and a 4-fisheye rig, and the whole pass from control points alone (no
// start cameras) of a 6-camera rig and a 2 x 6 rig with 3 brackets, beside hugin's
// autooptimiser on the same control points when it is installed, and detection plus
// the whole pass on six 1920 x 1080 stills beside cpfind and autooptimiser on the same
// pictures. Counters: kernel iterations, final RMS, worst angle, worst focal error.
#include "../tests/kernel/support/OptimDocument.h"
#include "../tests/kernel/support/OptimRig.h"
#include "../tests/kernel/support/SyntheticRig.h"
// Benchmark programs link only the module libraries: the picture maker comes along.
#include "../tests/kernel/support/SyntheticRig.cpp"
#include "DAzido/ToolkitModule.h"
#include "ZImage/ImageModule.h"
#include "ZImage/ZImage.h"
#include "kernel/detect/FindPanorama.h"
#include "kernel/document/GroupDef.h"
#include "kernel/document/ImageDef.h"
#include "kernel/document/StackDef.h"
#include "kernel/optim/OptimEngine.h"
#include "kernel/optim/OptimizePanorama.h"

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTextStream>

#include <algorithm>
#include <map>
#include <thread>
#include <memory>

namespace KernelOptimBench
{
// The base class hands its log text to LogLine, and this override keeps only a count of the
// iteration lines. It doesn't pass the text on, so the rest of the log is dropped.
class CountingEngine : public OptimEngine
{
public:
    // Grows over successive fits on the same engine, so two stages run one after the other report
    // their sum. The benchmarks make a new engine for each pass to start again from zero.
    int iterations = 0;

protected:
    void LogLine(const QString& text) override
    {
        // The match is on the exact text, six leading spaces included. If the engine's log wording
        // changes, this prefix has to change with it, or the counter stays at zero.
        if (text.startsWith(QStringLiteral("      iteration ")))
            ++iterations;
    }
};

// Rows of cameras over the sphere: n = 6 (one row), 36 (3 x 12) or 200 (10 x 20).
OptimRig MakeSphere(int n)
{
    if (n <= 6)
        return MakeRing(n);
    // Every size above 6 other than 36 gets ten rows. The division below truncates, so n has to be
    // a multiple of the row count for the rig to hold exactly n cameras: 36 / 3 = 12 and 200 / 10
    // = 20.
    const int rows = n == 36 ? 3 : 10;
    const int perRow = n / rows;
    const double rowStep = n == 36 ? 35.0 : 15.0;
    // The view is one and a half times the yaw step, so neighbours in a row share a third of their
    // field. With 12 per row the step is 30 degrees and the view 45; with 20 per row they are 18
    // and 27.
    const double hfov = 1.5 * 360.0 / perRow;
    OptimRig rig;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < perRow; ++c)
        {
            RigCamera cam;
            cam.width = 1200;
            cam.height = 900;
            // Focal length in pixels from half the width (600) and half the view: hfov * pi / 360
            // is already the half angle in radians. A view of 45 degrees gives 600 / tan(22.5
            // degrees), about 1448 pixels.
            cam.F = 600.0 / std::tan(hfov * M_PI / 360.0);
            // Odd rows are turned by half a step, so their pictures sit over the seams of the rows
            // beside them. With 12 per row, row 0 starts at -180 degrees and row 1 at -165.
            cam.yawDeg = -180.0 + 360.0 * (c + 0.5 * (r % 2)) / perRow;
            // Centres the rows on the horizon: three rows lie at -35, 0 and 35 degrees, ten rows
            // run from -67.5 to 67.5.
            cam.pitchDeg = (r - (rows - 1) / 2.0) * rowStep;
            rig.Add(cam);
        }
    return rig;
}

// Builds and links a rig on the first request for its size and returns the same one afterwards.
// The library may call a benchmark function several times while it settles the iteration count,
// and the linking isn't repeated then.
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

// The upper end is excluded: Range(1, 6) gives 1 to 5. The benchmarks use Range(1, n) for the
// cameras to disturb and solve, which leaves out camera 0, the reference.
std::vector<int> Range(int from, int to)
{
    std::vector<int> v;
    for (int i = from; i < to; ++i)
        v.push_back(i);
    return v;
}

// Times one fit from a disturbed start. The reported iterations and RMS are those of the last
// pass, since each pass overwrites them.
void BM_AnalyticSparseFit(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const OptimRig& rig = Sphere(n);
    int iterations = 0;
    double rms = 0.0;
    for (auto _ : state)
    {
        // Loading and disturbing the cameras stay outside the measured time. They have to be done
        // again in each pass, because a fit started from the previous result would have almost
        // nothing left to solve.
        state.PauseTiming();
        CountingEngine e;
        rig.LoadInto(e);
        OptimRig::Perturb(e.cameras, Range(1, n), 3.0, 0.05);
        state.ResumeTiming();
        // The cameras solved are the same ones that were disturbed above; camera 0 goes in a
        // separate list and still has its true pose.
        rms = e.LM_Analytic_Sparse(Range(1, n), {0}, 2, 1.0f, 0, false, false);
        iterations = e.iterations;
    }
    state.counters["pairs"] = static_cast<double>(rig.pairs.size());
    state.counters["iterations"] = iterations;
    state.counters["rms"] = rms;
}
BENCHMARK(BM_AnalyticSparseFit)->Arg(6)->Arg(36)->Arg(200)->Unit(benchmark::kMillisecond);

// Four pictures a quarter turn apart, pitched alternately 5 degrees down and up, with two radial
// terms and a centre shift for the lens stage to recover.
OptimRig FisheyeRig()
{
    OptimRig rig;
    for (int i = 0; i < 4; ++i)
    {
        RigCamera c;
        c.width = 1000;
        c.height = 1000;
        c.model = LensModel_fisheye;
        // For this lens model F is an angle, not a length in pixels: the view across the diagonal,
        // in radians, as Peer::FieldOfViewDeg reads it. Pi over a diagonal of 1414 pixels leaves
        // about 127 degrees across the 1000 pixel width, so neighbours 90 degrees apart overlap.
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
    // The distortion goes into the spec first and the true camera is then made again from it, so
    // that specs and truth agree before the points are linked.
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
    // Both rigs are built on the first call, whichever one the argument selects, and are kept for
    // later calls. This happens before the timed loop.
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
        // The lens terms are cleared as well, so the fit has to find them from nothing. Camera 0
        // is skipped and keeps its true lens and pose. Update comes last, after the direct writes
        // to the fields.
        for (int i = 1; i < n; ++i)
        {
            e.cameras[size_t(i)].K1 = e.cameras[size_t(i)].K2 = 0.0;
            e.cameras[size_t(i)].OFFSET_X = e.cameras[size_t(i)].OFFSET_Y = 0.0;
            e.cameras[size_t(i)].Update(0);
        }
        OptimUnknowns u;
        u.sharedFocal = true;
        u.sharedDistortion = true;
        // Frees just the terms that the rig was given: K1, K2 and the offsets for the fisheye, K1
        // alone for the rectilinear ring.
        u.model = fisheye ? (OptimUnknowns::K1 | OptimUnknowns::K2 | OptimUnknowns::Offsets) : OptimUnknowns::K1;
        state.ResumeTiming();
        // The lens stage continues from the cameras that the final stage leaves in the engine, so
        // the order matters. The RMS kept is that of the second stage, while the iteration count
        // covers both.
        e.OptimiseFinal(!fisheye, Range(1, n), {0}, &u, true);
        rms = e.OptimiseLensDistortion(!fisheye, Range(1, n), {0}, &u, true);
        iterations = e.iterations;
        state.PauseTiming();
        worst = 0.0;
        // Rotations can be compared directly with the truth here, because camera 0 was loaded
        // undisturbed and fixes the common orientation. The check isn't timed, and the clock is
        // started again before the loop goes round.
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

// The same start and control points as a PanoTools script, optimised by hugin's
// autooptimiser (yaw, pitch, roll of every picture but the first, one shared field of
// view, and for the fisheye rig one shared radial term and the centre shift).
namespace Peer
{
constexpr double Deg = 180.0 / M_PI;

// Horizontal view in degrees, as the script's v field wants it. A fisheye takes the width's share
// of the angle over the diagonal; a rectilinear lens uses the arctangent, so 1200 pixels at F =
// 666.4 give 84 degrees.
double FieldOfViewDeg(const CCamera& c, const RigCamera& spec)
{
    if (c.Model == LensModel_fisheye)
    {
        const double D = std::sqrt(double(spec.width) * spec.width + double(spec.height) * spec.height);
        return spec.width * c.F / D * Deg;
    }
    return 2.0 * std::atan(spec.width * 0.5 / c.F) * Deg;
}

// Writes the rig as script text in three parts: the image lines with the start pose, the lines
// naming what to optimise, and one line for each control point. Image numbers are the camera
// indices, which lets the result be compared with the truth by position.
QString Script(const OptimRig& rig, const std::vector<CCamera>& start, bool fisheye)
{
    QString s;
    QTextStream out(&s);
    out << "p f2 w4000 h2000 v360 n\"TIFF\"\nm i0\n";
    for (size_t i = 0; i < start.size(); ++i)
    {
        double y, p, r;
        CMatrix::ToAngles(start[i].R, y, p, r);
        out << "i w" << rig.specs[i].width << " h" << rig.specs[i].height << (fisheye ? " f3" : " f0");
        // Image 0 carries the lens values and the others refer to them with the "=0" form. That
        // link makes the field of view and lens terms shared, so freeing them for image 0 alone
        // frees them for the whole rig.
        if (i == 0)
            out << " v" << FieldOfViewDeg(start[i], rig.specs[i]) << " a0 b0 c0 d0 e0";
        else
            out << " v=0 a=0 b=0 c=0 d=0 e=0";
        out << " g0 t0 r" << r * Deg << " p" << p * Deg << " y" << y * Deg << " n\"c" << i << ".tif\"\n";
    }
    // Starts at 1: image 0 has no orientation variables and stays put as the anchor.
    for (size_t i = 1; i < start.size(); ++i)
        out << "v y" << i << " p" << i << " r" << i << "\n";
    out << "v v0\n";
    if (fisheye)
        out << "v b0 d0 e0\n";
    out << "v\n";
    // The point matrices hold y in row 0 and x in row 1, hence Get(1, k) for the x fields.
    for (const RigPair& pr : rig.pairs)
        for (int k = 0; k < pr.pointsA.cols; ++k)
            out << "c n" << pr.a << " N" << pr.b << " x" << pr.pointsA.Get(1, k) << " y" << pr.pointsA.Get(0, k)
                << " X" << pr.pointsB.Get(1, k) << " Y" << pr.pointsB.Get(0, k) << " t0\n";
    out.flush();
    return s;
}

// Orientations of the optimised script's image lines.
std::vector<CMatrix> ReadOrientations(const QString& path)
{
    // Filled in file order, one rotation for each image line, so an entry's index is its image
    // number. The result is empty if the file can't be opened.
    std::vector<CMatrix> result;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return result;
    while (!f.atEnd())
    {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (!line.startsWith(QStringLiteral("i ")))
            continue;
        double y = 0, p = 0, r = 0;
        for (const QString& t : line.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        {
            // A token counts only if everything after its first letter is a number. This drops
            // links such as "v=0" and quoted file names, while "y120" or "p-5" pass and are sorted
            // by their letter.
            bool ok = false;
            const double v = t.mid(1).toDouble(&ok);
            if (!ok)
                continue;
            if (t.startsWith(QLatin1Char('y')))
                y = v;
            else if (t.startsWith(QLatin1Char('p')))
                p = v;
            else if (t.startsWith(QLatin1Char('r')))
                r = v;
        }
        result.push_back(CMatrix::RotationFromAngles(y / Deg, p / Deg, r / Deg));
    }
    return result;
}
} // namespace Peer

// The first argument selects the fisheye rig, the second starts from the true cameras instead of
// disturbed ones. The run from the truth shows how far the points' noise alone moves the solution.
void BM_AutooptimiserPeer(benchmark::State& state)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("autooptimiser"));
    if (program.isEmpty())
    {
        state.SkipWithError("autooptimiser not installed");
        return;
    }
    const bool fisheye = state.range(0) != 0;
    const bool fromTruth = state.range(1) != 0;
    static const OptimRig fish = FisheyeRig();
    static const OptimRig rect = RectilinearRig();
    const OptimRig& rig = fisheye ? fish : rect;
    const int n = static_cast<int>(rig.truth.size());
    std::vector<CCamera> start = rig.truth;
    if (!fromTruth)
        OptimRig::Perturb(start, Range(1, n), 0.3, 0.02);
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.pto")), outPath = dir.filePath(QStringLiteral("out.pto"));
    {
        // The inner block closes the file before the other program starts, so that the whole
        // script has reached the disk.
        QFile f(in);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Text))
        {
            state.SkipWithError("cannot write the script");
            return;
        }
        f.write(Peer::Script(rig, start, fisheye).toUtf8());
    }
    double ms = 0.0, worst = 0.0;
    for (auto _ : state)
    {
        // The clock covers the whole process: start-up, reading the script, optimising and writing
        // the result. It therefore includes more than the in-process engine timings do.
        QElapsedTimer t;
        t.start();
        QProcess proc;
        proc.setStandardOutputFile(QProcess::nullDevice());
        proc.setStandardErrorFile(QProcess::nullDevice());
        proc.start(program, {QStringLiteral("-q"), QStringLiteral("-n"), QStringLiteral("-o"), outPath, in});
        // A limit of -1 waits as long as the program needs, in place of the 30 second default.
        proc.waitForFinished(-1);
        ms = t.nsecsElapsed() / 1e6;
        state.PauseTiming();
        worst = OptimRig::WorstRelativeAngle(Peer::ReadOrientations(outPath), rig.truth);
        state.ResumeTiming();
    }
    state.SetLabel(std::string(fisheye ? "4 fisheye" : "6 rectilinear") + (fromTruth ? ", from the truth" : ""));
    state.counters["process_ms"] = ms;
    state.counters["worst_deg"] = worst;
}
BENCHMARK(BM_AutooptimiserPeer)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond)->Iterations(1);

// Two rows of six positions, three exposures each; 40 noisy points per overlapping pair.
OptimRig TwoRowRig()
{
    OptimRig rig;
    const double F = 600.0 / std::tan(42.0 * M_PI / 180.0);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 6; ++c)
            for (int b = 0; b < 3; ++b)
            {
                // The bracket index b doesn't enter the camera, so the three exposures of a
                // position share one pose. They are neighbours in the list: position (r, c) takes
                // indices (r * 6 + c) * 3 to that plus 2, 36 cameras in all.
                RigCamera cam;
                cam.F = F;
                // Yaws run from -150 to 150 degrees in steps of 60, and the two rows lie at -25
                // and 25 degrees.
                cam.yawDeg = (c - 2.5) * 60.0;
                cam.pitchDeg = (r - 0.5) * 50.0;
                rig.Add(cam);
            }
    rig.LinkAll(40, 0.3);
    return rig;
}

// Both whole-pass benchmarks draw on these rigs, so the two optimisers get identical control
// points. The lambda lets the ring be linked before it becomes const.
const OptimRig& PassRig(bool twoRows)
{
    static const OptimRig ring = [] {
        OptimRig r = MakeRing(6);
        r.LinkAll(40, 0.3);
        return r;
    }();
    static const OptimRig rows = TwoRowRig();
    return twoRows ? rows : ring;
}

// Placement, full fit, lens fit, cleaning and full fit again from cameras reset from
// the pictures (EXIF focal in whole millimetres, no orientation).
void BM_WholePass(benchmark::State& state)
{
    const OptimRig& rig = PassRig(state.range(0) != 0);
    const int n = static_cast<int>(rig.truth.size());
    double rms = 0.0, worst = 0.0, focal = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        // The document is made anew in each pass, untimed. The focals are set before
        // ResizeImageGeometry, which resets the cameras from the pictures' data.
        RigDocument doc(rig);
        doc.ExifFocalsFromTruth();
        doc.pano().ResizeImageGeometry();
        OptimizePanorama opt(&doc.pano());
        OptimOptions o;
        o.stageLG = true;
        o.lgOption = true;
        o.stageF1 = true;
        o.stageL1 = true;
        o.stageCBP = true;
        o.stageF2 = true;
        opt.SetSettings(o);
        state.ResumeTiming();
        rms = opt.Optimize();
        state.PauseTiming();
        worst = focal = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const CCamera& c = doc.pano().cameras[size_t(i)];
            // The pass starts without any orientation, so the panorama as a whole may come out
            // turned. Multiplying by the transpose of camera 0's rotation cancels a common turn on
            // both sides: (R G)(R0 G)^T = R R0^T. For camera 0 itself the difference is zero.
            worst = std::max(worst, OptimRig::AngleBetween(c.R * doc.pano().cameras[0].R.Transpose(),
                                                          rig.truth[size_t(i)].R * rig.truth[0].R.Transpose()));
            // A relative error: 0.01 means that the worst focal length is off by one percent.
            focal = std::max(focal, std::abs(c.F / rig.truth[size_t(i)].F - 1.0));
        }
        state.ResumeTiming();
    }
    state.SetLabel(n == 6 ? "6 rectilinear" : "2 x 6 x 3 rectilinear");
    state.counters["rms"] = rms;
    state.counters["worst_deg"] = worst;
    state.counters["focal_err"] = focal;
}
BENCHMARK(BM_WholePass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The peer's own alignment (-a) of the same points from the same start: every picture
// facing ahead with the EXIF field of view.
void BM_AutooptimiserWholePass(benchmark::State& state)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("autooptimiser"));
    if (program.isEmpty())
    {
        state.SkipWithError("autooptimiser not installed");
        return;
    }
    const OptimRig& rig = PassRig(state.range(0) != 0);
    const int n = static_cast<int>(rig.truth.size());
    std::vector<CCamera> start = rig.truth;
    for (CCamera& c : start)
    {
        c.R = CMatrix::RotationFromAngles(0.0, 0.0, 0.0);
        // Rounds the focal to whole millimetres and turns it back into pixels, the precision an
        // EXIF tag would give. At 33.3 pixels per mm, 640 pixels are 19.2 mm, which becomes 19 mm
        // or about 633 pixels.
        c.F = std::round(c.F / c.pixelsPerMm) * c.pixelsPerMm;
    }
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.pto")), outPath = dir.filePath(QStringLiteral("out.pto"));
    {
        QFile f(in);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Text))
        {
            state.SkipWithError("cannot write the script");
            return;
        }
        f.write(Peer::Script(rig, start, false).toUtf8());
    }
    double worst = 0.0;
    for (auto _ : state)
    {
        QProcess proc;
        proc.setStandardOutputFile(QProcess::nullDevice());
        proc.setStandardErrorFile(QProcess::nullDevice());
        proc.start(program, {QStringLiteral("-a"), QStringLiteral("-q"), QStringLiteral("-o"), outPath, in});
        proc.waitForFinished(-1);
        state.PauseTiming();
        worst = OptimRig::WorstRelativeAngle(Peer::ReadOrientations(outPath), rig.truth);
        state.ResumeTiming();
    }
    state.SetLabel(n == 6 ? "6 rectilinear" : "2 x 6 x 3 rectilinear");
    state.counters["worst_deg"] = worst;
}
BENCHMARK(BM_AutooptimiserWholePass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// Six 1920 x 1080 stills of a rectilinear ring (84 degrees, 60 degrees apart), written
// once to a temporary folder.
struct Stills
{
    Stills() : rig(SyntheticRig::Rig::Ring(6, SyntheticRig::Lens::Rectilinear, 1920, 1080, 84.0, 5.0))
    {
        // Init is run once per process, ahead of the first picture being saved.
        static bool started = false;
        if (!started)
        {
            ImageModule::Init(nullptr);
            started = true;
        }
        // Picture i is saved as cam<i>.tif and appended in that order, so paths and truth share
        // one index.
        for (int i = 0; i < rig.Count(); ++i)
        {
            ZImage picture;
            rig.Picture(i, picture);
            paths << dir.filePath(QStringLiteral("cam%1.tif").arg(i));
            picture.Save(paths.back(), QStringLiteral("tif"), -1, QString());
        }
        truth = rig.Document(2000, 1000, paths)->pano.cameras;
    }
    // Removes the folder with its pictures when it is destroyed. SixStills keeps its object in a
    // static, so the paths stay valid for every benchmark until the program ends.
    QTemporaryDir dir;
    SyntheticRig::Rig rig;
    QStringList paths;
    std::vector<CCamera> truth;
};

const Stills& SixStills()
{
    static const Stills stills;
    return stills;
}

// Detection of the stills' control points (pictures read at half size), then the whole
// optimiser pass with a cleaning of points more than 3 pixels off. The pictures carry
// the EXIF focal of a real camera.
void BM_DetectAndOptimise(benchmark::State& state)
{
    // Detection and optimisation are clocked separately by the timer t, while the benchmark's own
    // time covers both. Loading the pictures and comparing with the truth are left out of all
    // three.
    const Stills& stills = SixStills();
    const int n = stills.rig.Count();
    ToolkitModule::threadCount = static_cast<int>(std::thread::hardware_concurrency());
    double detectMs = 0.0, optimiseMs = 0.0, rms = 0.0, worst = 0.0, focal = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        std::vector<ImageDef*> loaded;
        GroupDef group(0);
        for (const QString& path : stills.paths)
        {
            ImageDef* def = nullptr;
            if (!ImageDef::GetOrLoad(path, def) || !def)
            {
                state.SkipWithError("cannot load a still");
                return;
            }
            def->lensModel = LensModel_standard;
            loaded.push_back(def);
            group.stacks.push_back(new StackDef(def));
        }
        group.siftQuality = 1;
        group.siftCpNumber = 50;
        group.ransacModel = 1;
        group.panoDatas.optimOptions.resetLocations = false;
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        FindPanorama detector(&group);
        QVector<PanoDef*> found = detector.Detect();
        detectMs = t.nsecsElapsed() / 1e6;
        state.PauseTiming();
        // Detect hands over the panoramas it found. Only a single one can be compared with the
        // truth, so none or several ends the run after deleting them; the single one passes to the
        // unique_ptr.
        if (found.size() != 1)
        {
            qDeleteAll(found);
            state.SkipWithError("the stills did not make one panorama");
            return;
        }
        std::unique_ptr<PanoDef> pano(found[0]);
        // Maps the panorama's picture order back to the order of the stills by comparing pointers.
        // If the panorama's first picture is the one loaded from cam3.tif, camera[0] is 3 and the
        // truth to use is truth[3].
        std::vector<int> camera;
        for (int k = 0; k < n; ++k)
            camera.push_back(static_cast<int>(
                std::find(loaded.begin(), loaded.end(), pano->images[size_t(k)].data()) - loaded.begin()));
        for (int k = 0; k < n; ++k)
        {
            ImageDef* def = pano->images[size_t(k)].data();
            def->hasExif = true;
            // Pixels divided by pixels per millimetre give the focal in millimetres, rounded to a
            // whole number as a camera would record it.
            def->exif.focal35 = std::round(stills.truth[size_t(camera[size_t(k)])].F / stills.truth[0].pixelsPerMm);
        }
        OptimizePanorama opt(pano.get());
        OptimOptions o;
        o.stageLG = true;
        o.lgOption = true;
        o.stageF1 = true;
        o.stageL1 = true;
        o.stageCBP = true;
        o.cbpMode = 0;
        o.cbpThreshold = 3.0f;
        o.stageF2 = true;
        o.stageL2 = true;
        opt.SetSettings(o);
        state.ResumeTiming();
        // Restarted so that the EXIF set-up since detection doesn't count as optimiser time.
        t.restart();
        rms = opt.Optimize();
        optimiseMs = t.nsecsElapsed() / 1e6;
        state.PauseTiming();
        // The truth is put into the panorama's order first, because the comparison pairs the two
        // lists by index.
        std::vector<CMatrix> R(static_cast<size_t>(n));
        std::vector<CCamera> truth(static_cast<size_t>(n));
        focal = 0.0;
        for (int k = 0; k < n; ++k)
        {
            R[size_t(k)] = pano->cameras[size_t(k)].R;
            truth[size_t(k)] = stills.truth[size_t(camera[size_t(k)])];
            focal = std::max(focal, std::abs(pano->cameras[size_t(k)].F / truth[size_t(k)].F - 1.0));
        }
        worst = OptimRig::WorstRelativeAngle(R, truth);
        state.ResumeTiming();
    }
    state.SetLabel("6 x 1920x1080");
    state.counters["detect_ms"] = detectMs;
    state.counters["optimise_ms"] = optimiseMs;
    state.counters["rms"] = rms;
    state.counters["worst_deg"] = worst;
    state.counters["focal_err"] = focal;
}
BENCHMARK(BM_DetectAndOptimise)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same stills through hugin's pto_gen, cpfind and autooptimiser -a (the EXIF
// field of view given), timed together.
void BM_CpfindAutooptimiserPeer(benchmark::State& state)
{
    const QString gen = QStandardPaths::findExecutable(QStringLiteral("pto_gen"));
    const QString find = QStandardPaths::findExecutable(QStringLiteral("cpfind"));
    const QString align = QStandardPaths::findExecutable(QStringLiteral("autooptimiser"));
    if (gen.isEmpty() || find.isEmpty() || align.isEmpty())
    {
        state.SkipWithError("hugin's tools not installed");
        return;
    }
    const Stills& stills = SixStills();
    QTemporaryDir work;
    const QString in = work.filePath(QStringLiteral("in.pto")), cp = work.filePath(QStringLiteral("cp.pto")),
                  out = work.filePath(QStringLiteral("out.pto"));
    // Runs one tool to its end before returning, which the chain below relies on. The tools'
    // output is discarded to keep the benchmark's own report readable.
    const auto run = [](const QString& program, const QStringList& args) {
        QProcess proc;
        proc.setStandardOutputFile(QProcess::nullDevice());
        proc.setStandardErrorFile(QProcess::nullDevice());
        proc.start(program, args);
        proc.waitForFinished(-1);
    };
    double worst = 0.0;
    for (auto _ : state)
    {
        // Each tool reads the file that the one before it wrote: in.pto lists the pictures, cp.pto
        // adds control points, and out.pto holds the aligned result. The 84 is the view in degrees
        // with which the stills were made.
        run(gen, QStringList{QStringLiteral("-o"), in, QStringLiteral("-f"), QStringLiteral("84")} + stills.paths);
        run(find, {QStringLiteral("-o"), cp, in});
        run(align, {QStringLiteral("-a"), QStringLiteral("-q"), QStringLiteral("-o"), out, cp});
        state.PauseTiming();
        worst = OptimRig::WorstRelativeAngle(Peer::ReadOrientations(out), stills.truth);
        state.ResumeTiming();
    }
    state.SetLabel("6 x 1920x1080");
    state.counters["worst_deg"] = worst;
}
BENCHMARK(BM_CpfindAutooptimiserPeer)->Unit(benchmark::kMillisecond)->Iterations(1);
} // namespace KernelOptimBench

BENCHMARK_MAIN();
