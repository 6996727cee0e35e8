// Panorama detection of six 1920 x 1080 pictures of a synthetic ring rig (90 degree
// lenses, neighbours 60 degrees apart): keypoint extraction, matching and pair
// validation on 1 to 8 threads at SIFT quality 1 (pictures read at a quarter of
// their size) and 2 (half, the application's default), with the stage times of
// the detector's own report (summed over threads), beside hugin's cpfind on the
// same pictures when it is installed.
// Counters: seconds per stage, linked pairs, good pairs (an overlapping pair
// whose points mostly fit the rig within 5 pixels).
#include "../tests/kernel/support/SyntheticRig.cpp"

#include "DAzido/Profiler.h"
#include "DAzido/ToolkitModule.h"
#include "ZImage/ImageModule.h"
#include "kernel/GroupDef.h"
#include "kernel/ImageDef.h"
#include "kernel/PanoDef.h"
#include "kernel/StackDef.h"
#include "kernel/detect/FindPanorama.h"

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
using SyntheticRig::Lens;
using SyntheticRig::Rig;

struct Scene
{
    Scene() : rig(Rig::Ring(6, Lens::Rectilinear, 1920, 1080, 90.0))
    {
        ImageModule::Init(nullptr);
        paths = rig.WritePictures(dir.path());
    }
    QTemporaryDir dir;
    Rig rig;
    QStringList paths;
};

Scene& TheScene()
{
    static Scene scene;
    return scene;
}

// Good pairs among the pairs given: (camera a, camera b) -> points a, b.
int GoodPairs(const Rig& rig, const std::map<std::pair<int, int>, CMatch2D>& pairs)
{
    int good = 0;
    for (const auto& [key, m] : pairs) {
        if (rig.ControlPoints(key.first, key.second, 40).Count() < 40 || m.Count() == 0)
            continue;
        int within = 0;
        for (int c = 0; c < m.Count(); ++c) {
            double lon, lat, x, y;
            if (rig.Unproject(key.first, m.points1.Get(1, c), m.points1.Get(0, c), lon, lat) &&
                rig.Project(key.second, lon, lat, x, y) &&
                std::hypot(x - m.points2.Get(1, c), y - m.points2.Get(0, c)) < 5.0)
                ++within;
        }
        good += within * 10 >= m.Count() * 8;
    }
    return good;
}

void BM_Detection(benchmark::State& state)
{
    Scene& scene = TheScene();
    ToolkitModule::threadCount = int(state.range(0));
    std::vector<ImageDef*> pictures;
    for (const QString& p : scene.paths) {
        ImageDef* def = nullptr;
        if (!ImageDef::GetOrLoad(p, def) || !def) {
            state.SkipWithError("pictures not readable");
            return;
        }
        def->lensModel = 0;
        pictures.push_back(def);
    }
    double sift = 0, matching = 0, validation = 0;
    int linked = 0, good = 0;
    for (auto _ : state) {
        GroupDef group(0);
        for (ImageDef* p : pictures)
            group.stacks.push_back(new StackDef(p));
        group.siftQuality = int(state.range(1));
        group.ransacModel = 1;
        group.singlePanorama = 0;
        group.stackOption = 1;
        group.templateMode = 0;
        group.siftCpNumber = group.siftQuality == 2 ? 100 : 50;
        FindPanorama detector(&group);
        QVector<PanoDef*> found = detector.Detect();
        state.PauseTiming();
        const double tps = double(Profiler::TicksPerSecond());
        if (found.size() == 1) {
            const PanoDef& pano = *found[0];
            sift = double(pano.detectionTimes[1]) / tps;
            matching = double(pano.detectionTimes[2]) / tps;
            validation = double(pano.detectionTimes[3]) / tps;
            std::map<std::pair<int, int>, CMatch2D> pairs;
            linked = 0;
            for (int a = 0; a < pano.ImageCount(); ++a)
                for (int b = a + 1; b < pano.ImageCount(); ++b)
                    if (pano.NbPoints[size_t(a)][size_t(b)] > 0) {
                        ++linked;
                        const int ca = int(scene.paths.indexOf(pano.images[size_t(a)]->fullPath));
                        const int cb = int(scene.paths.indexOf(pano.images[size_t(b)]->fullPath));
                        pairs[{ca, cb}] = pano.matches[size_t(a)][size_t(b)];
                    }
            good = GoodPairs(scene.rig, pairs);
        }
        qDeleteAll(found);
        state.ResumeTiming();
    }
    state.counters["sift_s"] = sift;
    state.counters["matching_s"] = matching;
    state.counters["validation_s"] = validation;
    state.counters["linked_pairs"] = linked;
    state.counters["good_pairs"] = good;
}
BENCHMARK(BM_Detection)
    ->ArgsProduct({{1, 2, 4, 8}, {1, 2}})
    ->ArgNames({"threads", "quality"})
    ->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_Cpfind(benchmark::State& state)
{
    Scene& scene = TheScene();
    const QString cpfind = QStandardPaths::findExecutable(QStringLiteral("cpfind"));
    const QString ptoGen = QStandardPaths::findExecutable(QStringLiteral("pto_gen"));
    if (cpfind.isEmpty() || ptoGen.isEmpty()) {
        state.SkipWithError("cpfind not installed");
        return;
    }
    const QString in = scene.dir.filePath(QStringLiteral("in.pto"));
    const QString out = scene.dir.filePath(QStringLiteral("out.pto"));
    if (QProcess::execute(ptoGen, QStringList{QStringLiteral("-f"), QStringLiteral("90"), QStringLiteral("-o"), in} +
                                      scene.paths) != 0) {
        state.SkipWithError("pto_gen failed");
        return;
    }
    int linked = 0, good = 0;
    for (auto _ : state) {
        QProcess proc;
        proc.setStandardOutputFile(QProcess::nullDevice());
        proc.setStandardErrorFile(QProcess::nullDevice());
        proc.start(cpfind, {QStringLiteral("--ncores=%1").arg(state.range(0)), QStringLiteral("-o"), out, in});
        proc.waitForFinished(-1);
        state.PauseTiming();
        QFile f(out);
        std::map<std::pair<int, int>, std::vector<std::array<double, 4>>> points;
        if (f.open(QIODevice::ReadOnly | QIODevice::Text)) {
            QTextStream ts(&f);
            const QRegularExpression re(
                QStringLiteral("^c n(\\d+) N(\\d+) x([-\\d.e]+) y([-\\d.e]+) X([-\\d.e]+) Y([-\\d.e]+)"));
            while (!ts.atEnd()) {
                const auto m = re.match(ts.readLine());
                if (!m.hasMatch())
                    continue;
                int a = m.captured(1).toInt(), b = m.captured(2).toInt();
                std::array<double, 4> p{m.captured(3).toDouble(), m.captured(4).toDouble(), m.captured(5).toDouble(),
                                        m.captured(6).toDouble()};
                if (a > b) {
                    std::swap(a, b);
                    p = {p[2], p[3], p[0], p[1]};
                }
                points[{a, b}].push_back(p);
            }
        }
        std::map<std::pair<int, int>, CMatch2D> pairs;
        for (const auto& [key, list] : points) {
            CMatch2D m(int(list.size()));
            for (size_t c = 0; c < list.size(); ++c) {
                MatrixElementAt(m.points1, 1, int(c)) = list[c][0];
                MatrixElementAt(m.points1, 0, int(c)) = list[c][1];
                MatrixElementAt(m.points2, 1, int(c)) = list[c][2];
                MatrixElementAt(m.points2, 0, int(c)) = list[c][3];
            }
            pairs[key] = m;
        }
        linked = int(pairs.size());
        good = GoodPairs(scene.rig, pairs);
        state.ResumeTiming();
    }
    state.counters["linked_pairs"] = linked;
    state.counters["good_pairs"] = good;
}
BENCHMARK(BM_Cpfind)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
} // namespace KernelDetectBench

BENCHMARK_MAIN();
