// New control points from the overlap zones of the current cameras: which pairs are
// analysed, how the points join the records, and that they fit the truth rig.

#include "DAzido/ToolkitModule.h"
#include "ZImage/ImageModule.h"
#include "kernel/document/PanoDef.h"
#include "kernel/optim/OptimizePanorama.h"
#include "support/SyntheticRig.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
using SyntheticRig::CameraSpec;
using SyntheticRig::Lens;
using SyntheticRig::Rig;

// Three 480 x 360 pictures of 90 degrees: 0 faces ahead, 1 behind, 2 at 45 degrees;
// only 0 and 2 overlap.
std::vector<CameraSpec> ThreeCameras()
{
    std::vector<CameraSpec> specs;
    // Two views of 90 degrees share a strip only when their yaws differ by less than 90. Pictures
    // 0 and 2 are 45 apart and overlap; 1 and 2 are 135 apart, 0 and 1 are 180 apart, and neither
    // pair does.
    for (double yaw : {0.0, 180.0, 45.0})
    {
        CameraSpec s;
        s.width = 480;
        s.height = 360;
        s.fovDeg = 90.0;
        s.yawDeg = yaw;
        specs.push_back(s);
    }
    return specs;
}

// Each test works on the optimiser's working copy, which SetUp loads from the document and
// TearDown stores back. The optimiser's messages collect in log and its progress signals are
// counted in steps, so tests can check which pairs were visited as well as the points that came
// out.
class OptimGeometryAnalysis : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ImageModule::Init(nullptr);
        ToolkitModule::threadCount = 4;
    }
    static void TearDownTestSuite() { ImageModule::Shutdown(); }

    void SetUp() override
    {
        ASSERT_TRUE(dir.IsValid());
        doc = rig.Document(1000, 500, rig.WritePictures(dir.Path()));
        doc->pano.optim_sift_quality = 2;
        doc->pano.optim_sift_cpnumber = 60;
        doc->pano.ransacModel = 1;
        opt = std::make_unique<OptimizePanorama>(&doc->pano);
        // Both connections are made before a test makes its first call, so log and steps cover the
        // analysis from its first pair.
        QObject::connect(opt->Connector(), &ZMessageConnector::logMessage,
                         [this](const QString& t, const QVariant&) { log << t; });
        QObject::connect(opt.get(), &OptimizePanorama::ProgressStep, [this]() { ++steps; });
        opt->LoadWorkingCopy();
    }
    void TearDown() override { opt->StoreWorkingCopy(); }

    // Lines of the optimiser's own pair report, without the detection's lines.
    QStringList PairLines() const
    {
        QStringList out;
        // A pair is reported in two separate messages: the opening with the old count, then either
        // the skip or the new count. An analysed or skipped pair thus gives two entries here.
        for (const QString& l : log)
            if (l.startsWith(QStringLiteral("  pair (")) || l == QStringLiteral(" skipped\n")
                || l.startsWith(QStringLiteral(", new NbP=")))
                out << l;
        return out;
    }

    // Distances between the points of picture b and where the truth carries their
    // partners of picture a: the median, and the share within 3 pixels. The detection
    // keeps matches its pair model accepts, a few of them some pixels off.
    struct TruthFit
    {
        // These defaults are what a pair without points returns, and they fail both limits of
        // ExpectTruth, so an empty pair can't pass as a perfect one.
        double median = 1e9;
        double within3 = 0.0;
    };
    TruthFit FitTruth(int a, int b) const
    {
        const CMatch2D& m = opt->pairMatches[size_t(a)][size_t(b)];
        std::vector<double> e;
        // The records hold y in row 0 and x in row 1, hence Get(1, k) before Get(0, k). Each point
        // of a is turned into a direction and projected into b. One that can't be carried over
        // counts as 1e9, so it lowers the share within 3 pixels instead of dropping out of the
        // statistics.
        for (int k = 0; k < m.Count(); ++k)
        {
            double lon, lat, x, y;
            if (!rig.Unproject(a, m.points1.Get(1, k), m.points1.Get(0, k), lon, lat) || !rig.Project(b, lon, lat, x, y))
                e.push_back(1e9);
            else
                e.push_back(std::hypot(x - m.points2.Get(1, k), y - m.points2.Get(0, k)));
        }
        TruthFit f;
        if (e.empty())
            return f;
        std::sort(e.begin(), e.end());
        // For an even count this is the upper of the two middle values: with 10 distances it takes
        // the sixth smallest.
        f.median = e[e.size() / 2];
        f.within3 = static_cast<double>(std::count_if(e.begin(), e.end(), [](double v) { return v < 3.0; }))
                  / static_cast<double>(e.size());
        return f;
    }
    // The median shows that the bulk of the points is exact, and the share limits the stray ones:
    // of 60 points at least 49 must lie within 3 pixels. Distances are in pixels of picture b, so
    // (a, b) and (b, a) are different checks.
    void ExpectTruth(int a, int b) const
    {
        const TruthFit f = FitTruth(a, b);
        EXPECT_LT(f.median, 1.0) << a << " " << b;
        EXPECT_GT(f.within3, 0.8) << a << " " << b;
    }

    // opt works on a pointer into doc, so it is declared after doc and is destroyed before it.
    ScratchDir dir;
    Rig rig{ThreeCameras()};
    std::unique_ptr<SyntheticRig::RigDocument> doc;
    std::unique_ptr<OptimizePanorama> opt;
    QStringList log;
    int steps = 0;
};
} // namespace

TEST_F(OptimGeometryAnalysis, AddsPointsOnlyWhereThePicturesOverlap)
{
    opt->GeometryAnalysis(0);
    const int n = opt->pairCounts[2][0];
    ASSERT_GT(n, 10);
    EXPECT_EQ(opt->pairCounts[0][2], n);
    EXPECT_EQ(opt->pairMatches[0][2].Count(), n);
    // Counts are read as [a][b] and records as [b][a], which covers both halves of the pair tables
    // without a second loop.
    for (auto [a, b] : {std::pair{0, 1}, {1, 2}})
    {
        EXPECT_EQ(opt->pairCounts[size_t(a)][size_t(b)], 0);
        EXPECT_EQ(opt->pairMatches[size_t(b)][size_t(a)].Count(), 0);
    }
    // The whole-document analysis numbers pictures from 1 and names the higher one first, so (3,
    // 1) means pictures 2 and 0. The two pairs without overlap leave no line at all.
    EXPECT_EQ(PairLines(), (QStringList{QStringLiteral("  pair (  3,   1) : Overlapping, NbP=0 "),
                                        QStringLiteral(", new NbP=%1\n").arg(n)}));
    // The detection's own lines come between the two halves of the pair's line.
    const int first = static_cast<int>(log.indexOf(QStringLiteral("  pair (  3,   1) : Overlapping, NbP=0 ")));
    EXPECT_TRUE(log[first + 1].startsWith(QStringLiteral("  Pictures analysis")));
    // Three pictures make 3 * 2 / 2 = 3 pairs, and a pair without overlap also counts as a step.
    EXPECT_EQ(steps, 3);
    // Both records hold the same points, and they fit the truth cameras.
    EXPECT_EQ(opt->pairMatches[0][2].points1.Get(1, 0), opt->pairMatches[2][0].points2.Get(1, 0));
    ExpectTruth(2, 0);
    ExpectTruth(0, 2);
}

TEST_F(OptimGeometryAnalysis, ModesDecideWhatHappensWithExistingPoints)
{
    const CMatch2D old = rig.ControlPoints(2, 0, 10);
    ASSERT_EQ(old.Count(), 10);
    struct Case
    {
        int mode;
        bool analysed;
        bool keepsOld;
    };
    // Modes 1 and 5 add to the ten points and mode 2 replaces them. Modes 0 and -1 skip a pair
    // that already has points, although mode 0 does analyse an empty one, as the test above shows.
    const Case cases[] = {{0, false, true}, {1, true, true}, {2, true, false}, {5, true, true}, {-1, false, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        log.clear();
        // The pair is set back to the same ten points for each case; otherwise the points added by
        // one mode would be the starting points of the next.
        opt->SetPair(2, 0, old.points1, old.points2);
        opt->GeometryAnalysis(c.mode);
        const QStringList lines = PairLines();
        // This has to be an ASSERT, because both entries are indexed below.
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(lines[0], QStringLiteral("  pair (  3,   1) : Overlapping, NbP=10 "));
        const int n = opt->pairCounts[2][0];
        if (!c.analysed)
        {
            EXPECT_EQ(lines[1], QStringLiteral(" skipped\n"));
            EXPECT_EQ(n, 10);
            continue;
        }
        EXPECT_EQ(lines[1], QStringLiteral(", new NbP=%1\n").arg(n));
        EXPECT_EQ(opt->pairCounts[0][2], n);
        if (c.keepsOld)
        {
            // More than 10 proves that points were added, and the next checks prove where: old
            // point 0 is still at index 0 of one record, and old point 9 at index 9 of the
            // mirrored one, where the sides are exchanged.
            EXPECT_GT(n, 10);
            // The earlier points stay first in both records.
            EXPECT_EQ(opt->pairMatches[2][0].points1.Get(1, 0), old.points1.Get(1, 0));
            EXPECT_EQ(opt->pairMatches[0][2].points2.Get(1, 9), old.points1.Get(1, 9));
        }
        else
            ExpectTruth(2, 0);
    }
}

TEST_F(OptimGeometryAnalysis, LocalAnalysisMeasuresTheNewPoints)
{
    OptimUnknowns u;
    opt->LocalGeometryAnalysis(true, {2}, 0, &u);
    // The local analysis numbers pictures from 0, unlike the whole-document one, so the same pair
    // appears here as (2, 0) and not as (3, 1).
    EXPECT_EQ(PairLines().value(0), QStringLiteral("  pair (  2,   0) : Overlapping, NbP=0 "));
    // One step per other picture.
    EXPECT_EQ(steps, 2);
    ASSERT_GT(opt->pairCounts[2][0], 10);
    EXPECT_LT(opt->pairMatches[2][0].rms, 3.0);
    EXPECT_EQ(opt->pairMatches[0][2].rms, opt->pairMatches[2][0].rms);
    // The mirrored record receives the same rms and as many errors as [2][0], yet it stays marked
    // as outdated.
    EXPECT_TRUE(opt->pairMatches[0][2].rmsOutdated);
    EXPECT_EQ(opt->pairMatches[0][2].errors.ElementCount(), opt->pairMatches[2][0].errors.ElementCount());
}

TEST_F(OptimGeometryAnalysis, AbortEndsAfterTheCurrentPair)
{
    // With a direct connection Abort runs inside the emit, so the request is in place before the
    // analysis moves on. A queued call would wait for an event loop and come too late. The counter
    // of SetUp was connected earlier and is called first, so the step is still counted.
    QObject::connect(opt.get(), &OptimizePanorama::ProgressStep, opt.get(), &OptimizePanorama::Abort,
                     Qt::DirectConnection);
    opt->GeometryAnalysis(0);
    EXPECT_EQ(steps, 1);
    // The one pair visited is one without overlap, so nothing was reported before the stop.
    EXPECT_TRUE(PairLines().isEmpty());
}

TEST_F(OptimGeometryAnalysis, DetectPairClipsTheZonesAndChecksIndexes)
{
    QStringList progress;
    QObject::connect(opt.get(), &OptimizePanorama::ProgressOpen,
                     [&progress](const QString&, const QString& s) { progress << s; });
    // Clipped to the 480 x 360 picture, x runs from 240 to 480 and y from 0 to 360, which gives
    // the zone 240, 0, 240, 360 in the log.
    const QRectF rectA(240.0, -100.0, 1000.0, 1000.0); // right half of picture 0, beyond its edges
    const QRectF rectB(0.0, 0.0, 240.0, 360.0);
    opt->DetectPair(0, &rectA, 2, &rectB);
    EXPECT_TRUE(log.contains(QStringLiteral("   Zone 0 : 240, 0, 240, 360\n")));
    EXPECT_EQ(progress.size(), 1);
    const int n = opt->pairCounts[0][2];
    EXPECT_GT(n, 10);
    EXPECT_EQ(opt->pairCounts[2][0], n);
    ExpectTruth(0, 2);
    // Indexes outside the document, or a picture against itself, change nothing.
    log.clear();
    // Index 3 is one past the last picture, -1 lies below the first, and 2 is paired with itself.
    // The empty log shows that such calls return before any message.
    for (auto [a, b] : {std::pair{0, 3}, {-1, 2}, {2, 2}})
        opt->DetectPair(a, &rectA, b, &rectB);
    EXPECT_TRUE(log.isEmpty());
    EXPECT_EQ(opt->pairCounts[0][2], n);
    EXPECT_EQ(opt->pairMatches[2][2].Count(), 0);
}

TEST_F(OptimGeometryAnalysis, PassesRunTheAnalysisAndThePairDetection)
{
    // Optimize is run on the document's tables, so the working copy is given back first. It is
    // loaded again at the end to keep the calls paired, since TearDown stores it once more.
    opt->StoreWorkingCopy();
    struct Case
    {
        bool detectPair;
        QList<qint32> indexes;
        int mode;
        QString pairLine;
    };
    // The whole-document analysis needs linked pictures to work on: the pair starts
    // with 10 points there, and mode 1 adds to them.
    const Case cases[] = {
        {false, {}, 1, QStringLiteral("  pair (  3,   1) : Overlapping, NbP=10 ")},
        {false, {2}, 0, QStringLiteral("  pair (  2,   0) : Overlapping, NbP=0 ")},
        {true, {0, 2}, 0, QString()},
    };
    const CMatch2D old = rig.ControlPoints(2, 0, 10);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.detectPair);
        // The tables start afresh for each case, so the second can report NbP=0 although the first
        // left points in the same pair.
        doc->pano.AllocatePairTables(3);
        if (c.mode == 1)
        {
            CMatch2D back;
            back.Append(old, true);
            // Both directions and both counts are filled, because a pair lives in two mirrored
            // records that must agree.
            doc->pano.matches[2][0] = old;
            doc->pano.matches[0][2] = back;
            doc->pano.NbPoints[2][0] = doc->pano.NbPoints[0][2] = 10;
        }
        // Cleared here so that the check at the end of the loop proves that this pass set it.
        doc->pano.needsOptimization = false;
        log.clear();
        OptimOptions o;
        o.stageGA = !c.detectPair;
        o.gaParam = c.mode;
        o.stageDP = c.detectPair;
        // The list selects the work: empty means the whole document, {2} means picture 2 against
        // the others, and with stageDP {0, 2} names the two pictures that rectA and rectB belong
        // to.
        o.pictureIndexes = c.indexes;
        o.neighbourhood = 0;
        o.resetCameras = false;
        o.rectA = QRectF(0.0, 0.0, 480.0, 360.0);
        o.rectB = QRectF(0.0, 0.0, 480.0, 360.0);
        opt->SetSettings(o);
        opt->Optimize();
        // The pair detection writes no pair line. value(0) then returns an empty string, where
        // operator[] would read past the end of the list.
        EXPECT_EQ(PairLines().value(0), c.pairLine);
        EXPECT_GT(doc->pano.NbPoints[0][2], 10);
        EXPECT_EQ(doc->pano.NbPoints[2][0], doc->pano.NbPoints[0][2]);
        EXPECT_GT(doc->pano.matches[0][2].rms, 0.0);
        EXPECT_TRUE(doc->pano.needsOptimization);
    }
    opt->LoadWorkingCopy();
}
