// Placement of the pictures before the whole-panorama fits: one after the other from
// a reference (standard lenses), stack representatives first (fisheye and mixed
// rigs), and the grid of a rig of rows and columns; whole passes from control points
// alone recover the truth rig.

#include "kernel/optim/OptimizePanorama.h"
#include "support/OptimDocument.h"

#include <QtCore/QElapsedTimer>

#include <memory>

#include <gtest/gtest.h>

namespace
{
constexpr double Deg = M_PI / 180.0;

struct Recovery
{
    double rms = 0.0;
    double angleDeg = 0.0;   // largest error of a rotation relative to picture 0
    double focalFraction = 0.0; // largest relative focal error
    double ms = 0.0;
};

// Errors of the document's cameras against the rig's truth, up to the orientation of
// the whole panorama.
Recovery Measure(const PanoDef& pano, const OptimRig& rig)
{
    Recovery r;
    for (size_t i = 1; i < rig.truth.size(); ++i)
    {
        const CMatrix got = pano.cameras[i].R * pano.cameras[0].R.Transpose();
        const CMatrix want = rig.truth[i].R * rig.truth[0].R.Transpose();
        r.angleDeg = std::max(r.angleDeg, OptimRig::AngleBetween(got, want));
    }
    for (size_t i = 0; i < rig.truth.size(); ++i)
        r.focalFraction = std::max(r.focalFraction, std::abs(pano.cameras[i].F / rig.truth[i].F - 1.0));
    return r;
}

// The whole pass from control points alone: cameras reset from the pictures, then
// placement, full fit, lens fit, cleaning and full fit again.
OptimOptions WholePass()
{
    OptimOptions o;
    o.stageLG = true;
    o.lgOption = true;
    o.stageF1 = true;
    o.stageL1 = true;
    o.stageCBP = true;
    o.stageF2 = true;
    o.resetCameras = true;
    return o;
}

Recovery RunPass(RigDocument& doc, const OptimOptions& o, Recorder** keep = nullptr)
{
    auto* rec = new Recorder(&doc.pano());
    rec->opt.SetSettings(o);
    QElapsedTimer t;
    t.start();
    const double rms = rec->opt.Optimize();
    Recovery r = Measure(doc.pano(), doc.rig);
    r.rms = rms;
    r.ms = static_cast<double>(t.elapsed());
    if (keep)
        *keep = rec;
    else
        delete rec;
    return r;
}

OptimRig TwoRowsOfSix(int brackets)
{
    OptimRig rig;
    const double F = 600.0 / std::tan(42.0 * Deg);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 6; ++c)
            for (int b = 0; b < brackets; ++b)
            {
                RigCamera cam;
                cam.F = F;
                cam.yawDeg = (c - 2.5) * 60.0;
                cam.pitchDeg = (r - 0.5) * 50.0;
                rig.Add(cam);
            }
    return rig;
}

OptimRig Fisheyes(int n, double fovRad)
{
    OptimRig rig;
    for (int i = 0; i < n; ++i)
    {
        RigCamera cam;
        cam.width = 1000;
        cam.height = 1000;
        cam.model = LensModel_fisheye;
        cam.F = fovRad;
        cam.yawDeg = -180.0 + 360.0 * i / n;
        cam.pitchDeg = (i % 2) ? 4.0 : -4.0;
        rig.Add(cam);
    }
    return rig;
}
// Four standard cameras around the horizon and a fisheye looking up.
OptimRig Mixed()
{
    OptimRig rig;
    for (int i = 0; i < 4; ++i)
    {
        RigCamera cam;
        cam.F = 600.0 / std::tan(55.0 * Deg);
        cam.yawDeg = -135.0 + 90.0 * i;
        cam.pitchDeg = 10.0;
        rig.Add(cam);
    }
    RigCamera up;
    up.width = 1000;
    up.height = 1000;
    up.model = LensModel_fisheye;
    up.F = 3.3;
    up.pitchDeg = 80.0;
    rig.Add(up);
    return rig;
}
} // namespace


namespace
{
// An optimiser over a document whose cameras were reset from the pictures, with its
// working tables loaded: the state the placement starts from in a pass.
struct PlacementBench
{
    RigDocument doc;
    Recorder rec;
    explicit PlacementBench(OptimRig rig, bool lgGlobal = true) : doc(std::move(rig)), rec(&doc.pano())
    {
        doc.ExifFocalsFromTruth();
        doc.pano().ResizeImageGeometry();
        OptimOptions o;
        o.lgOption = lgGlobal;
        rec.opt.SetSettings(o);
        rec.opt.LoadWorkingCopy();
    }
    ~PlacementBench() { rec.opt.StoreWorkingCopy(); }
    OptimizePanorama& opt() { return rec.opt; }
    double RelativeError(int i, int j) const
    {
        const CMatrix got = rec.opt.cameras[size_t(i)].R * rec.opt.cameras[size_t(j)].R.Transpose();
        const CMatrix want = doc.rig.truth[size_t(i)].R * doc.rig.truth[size_t(j)].R.Transpose();
        return OptimRig::AngleBetween(got, want);
    }
    std::vector<int> All() const
    {
        std::vector<int> v;
        for (int i = 0; i < static_cast<int>(doc.rig.truth.size()); ++i)
            v.push_back(i);
        return v;
    }
};

std::vector<std::vector<qint32>> OneStackEach(int n)
{
    std::vector<std::vector<qint32>> s;
    for (int i = 0; i < n; ++i)
        s.push_back({i});
    return s;
}
} // namespace

TEST(OptimPlacement, WholePassFromControlPointsAloneRecoversTheRig)
{
    struct Case
    {
        const char* name;
        OptimRig (*make)();
        double noise;
        int stackSize;
        double angleDeg;
        double focalFraction;
        double rms;
    };
    const Case cases[] = {
        {"6 around the horizon", [] { return MakeRing(6); }, 0.0, 1, 0.001, 1e-5, 0.01},
        {"6 around the horizon, noisy", [] { return MakeRing(6); }, 0.3, 1, 0.05, 0.005, 1.2},
        {"2 rows of 6 by 3 brackets", [] { return TwoRowsOfSix(3); }, 0.0, 3, 0.001, 1e-5, 0.01},
        {"2 rows of 6 by 3 brackets, noisy", [] { return TwoRowsOfSix(3); }, 0.3, 3, 0.05, 0.005, 1.2},
        {"4 fisheyes", [] { return Fisheyes(4, 3.3); }, 0.0, 1, 0.005, 1e-4, 0.05},
        {"4 fisheyes, noisy", [] { return Fisheyes(4, 3.3); }, 0.3, 1, 0.05, 0.005, 1.2},
        {"standard and fisheye", [] { return Mixed(); }, 0.0, 1, 0.01, 1e-4, 0.05},
        {"standard and fisheye, noisy", [] { return Mixed(); }, 0.3, 1, 0.05, 0.005, 1.2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OptimRig rig = c.make();
        rig.LinkAll(40, c.noise);
        RigDocument doc(rig);
        doc.ExifFocalsFromTruth();
        const int n = static_cast<int>(rig.truth.size());
        for (int i = 0; i < n; i += c.stackSize)
        {
            std::vector<qint32> stack;
            for (int k = 0; k < c.stackSize; ++k)
                stack.push_back(i + k);
            doc.pano().stacks.push_back(stack);
        }
        // Nothing of the truth cameras is left to start from.
        doc.pano().ResizeImageGeometry();
        Recorder* rec = nullptr;
        const Recovery r = RunPass(doc, WholePass(), &rec);
        std::unique_ptr<Recorder> owner(rec);
        EXPECT_LT(r.angleDeg, c.angleDeg);
        EXPECT_LT(r.focalFraction, c.focalFraction);
        EXPECT_LT(r.rms, c.rms);
        // Every picture was placed through a link, none was dropped.
        EXPECT_EQ(rec->Count(QStringLiteral("  Image ")), n);
        EXPECT_EQ(rec->Count(QStringLiteral(" Internal divergence")), 0);
        EXPECT_EQ(rec->opt.stageImages.size(), size_t(n));
        const bool fisheye = rig.specs.back().model == LensModel_fisheye;
        EXPECT_TRUE(rec->progress.contains(fisheye ? QStringLiteral("stage Positioning")
                                                   : QStringLiteral("stage Local optimizing")));
    }
}

TEST(OptimPlacement, DisconnectedPairsPlaceTheReferencePartAndReportTheRest)
{
    OptimRig rig = MakeRing(6);
    for (auto [a, b] : {std::pair{0, 1}, {1, 2}, {3, 4}, {4, 5}})
        rig.Link(a, b, 40);
    PlacementBench bench(rig);
    const std::vector<int> placed = bench.opt().LocalOptimize(bench.All(), {}, nullptr, 16.0);
    // The later stages still get every movable picture.
    EXPECT_EQ(placed, bench.All());
    const QStringList& lines = bench.rec.lines;
    EXPECT_EQ(bench.rec.Line(QStringLiteral("  Image   1 - reference")), QStringLiteral("  Image   1 - reference image\n"));
    EXPECT_EQ(bench.rec.Count(QStringLiteral("  Image ")), 3);
    // The dump made when no further link exists shows the placed part alone.
    int firstDump = -1;
    for (int k = 0; k < lines.size() && firstDump < 0; ++k)
        if (lines[k].startsWith(QStringLiteral("      Image ")))
            firstDump = k;
    ASSERT_GE(firstDump, 0);
    QStringList dumped;
    for (int k = firstDump; k < lines.size() && lines[k].startsWith(QStringLiteral("      Image ")); ++k)
        dumped << lines[k].mid(12, 3);
    EXPECT_EQ(dumped, (QStringList{QStringLiteral("  2"), QStringLiteral("  1"), QStringLiteral("  3")}));
    EXPECT_EQ(bench.rec.Count(QStringLiteral("      Image ")), 3 + 6);
    // Placed within the one-pixel stop of the pair solves.
    EXPECT_LT(bench.RelativeError(0, 1), 1.0);
    EXPECT_LT(bench.RelativeError(2, 1), 1.0);
}

TEST(OptimPlacement, LinkChoiceFallsBackToPointCountsWithoutDetectedCounts)
{
    OptimRig rig;
    for (int i = 0; i < 4; ++i)
    {
        RigCamera c;
        c.yawDeg = 40.0 * i;
        rig.Add(c);
    }
    rig.Link(0, 1, 20);
    rig.Link(1, 2, 30);
    rig.Link(2, 3, 25);
    struct Case
    {
        int detected01; // stored detected count of both records of pair (0, 1)
        int detectedOthers;
        int reference;
        int nextFromOne;
    };
    const Case cases[] = {
        {0, 0, 2, 2},     // counts decide: (1, 2) has the most points
        {-1, -1, 2, 2},   // projects may store -1
        {100, 0, 1, 0},   // a stored detected count outweighs the current points
        {100, 200, 2, 2}, // detected counts everywhere
    };
    for (const Case& c : cases)
    {
        PlacementBench bench(rig);
        OptimizePanorama& opt = bench.opt();
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b)
                opt.pairMatches[size_t(a)][size_t(b)].initialNbPoints =
                    (std::min(a, b) == 0 && std::max(a, b) == 1) ? c.detected01 : c.detectedOthers;
        int first = -1, second = -1;
        opt.ChooseReferencePair(bench.All(), first, second);
        EXPECT_EQ(first, c.reference) << c.detected01;
        int partner = -1, next = -1;
        opt.ChooseNextLink(bench.All(), partner, next, {1});
        EXPECT_EQ(partner, 1) << c.detected01;
        EXPECT_EQ(next, c.nextFromOne) << c.detected01;
        // Placed pictures outside the list are never partners.
        opt.ChooseNextLink({0, 2, 3}, partner, next, {1});
        EXPECT_EQ(partner, -1);
        EXPECT_EQ(next, -1);
    }
}

TEST(OptimPlacement, DivergingPairIsRemovedAndItsPointsPurged)
{
    OptimRig rig = MakeRing(6);
    rig.LinkAll(40);
    // Pair (1, 2) matches every point with the wrong one.
    for (RigPair& p : rig.pairs)
        if (p.a == 1 && p.b == 2)
        {
            CMatrix reversed = p.pointsB;
            for (int k = 0; k < p.pointsB.cols; ++k)
                for (int r = 0; r < 2; ++r)
                    MatrixElementAt(reversed, r, k) = p.pointsB.Get(r, p.pointsB.cols - 1 - k);
            p.pointsB = reversed;
        }
    PlacementBench bench(rig);
    const std::vector<int> placed = bench.opt().LocalOptimize(bench.All(), {}, nullptr, 16.0);
    // The pair keeps no point through the robust step: it is dropped, and picture 2
    // is placed through its other neighbour.
    EXPECT_FALSE(bench.rec.Line(QStringLiteral("  CleanKeypoints 1 2")).isEmpty());
    EXPECT_EQ(bench.rec.Line(QStringLiteral("  Image   2 - linked")), QStringLiteral("  Image   2 - linked to 1 (3/6) \n"));
    EXPECT_EQ(bench.rec.Count(QStringLiteral("  Image   2 - linked to 3 ")), 1);
    EXPECT_EQ(bench.opt().pairCounts[1][2], 0);
    EXPECT_EQ(bench.opt().pairCounts[2][1], 0);
    EXPECT_EQ(bench.opt().pairMatches[1][2].Count(), 0);
    EXPECT_EQ(bench.opt().pairMatches[2][1].Count(), 0);
    EXPECT_TRUE(bench.opt().pairMatches[2][1].rmsOutdated);
    EXPECT_EQ(placed.size(), 6u);
    for (int i = 1; i < 6; ++i)
        EXPECT_LT(bench.RelativeError(i, 0), 1.0) << i;
}

TEST(OptimPlacement, PositioningPlacesOnePicturePerStackFirst)
{
    // Five fisheye positions with two exposures each; stacks {0, 1}, {2, 3} ...
    OptimRig rig;
    for (int i = 0; i < 10; ++i)
    {
        RigCamera cam;
        cam.width = 1000;
        cam.height = 1000;
        cam.model = LensModel_fisheye;
        cam.F = 3.3;
        cam.yawDeg = 72.0 * (i / 2);
        rig.Add(cam);
    }
    rig.LinkAll(30);
    PlacementBench bench(rig);
    bench.doc.pano().stacks = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8, 9}};
    OptimUnknowns u;
    const std::vector<int> placed = bench.opt().Positioning(bench.All(), {}, &u, 12.0);
    ASSERT_EQ(placed.size(), 10u);
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(placed[size_t(k)] % 2, 0) << k;
    for (int k = 5; k < 10; ++k)
        EXPECT_EQ(placed[size_t(k)] % 2, 1) << k;
    // A global solve after each of the first five links only.
    EXPECT_EQ(bench.rec.Count(QStringLiteral("    GO rms=")), 5);
    EXPECT_TRUE(bench.rec.progress.contains(QStringLiteral("stage Positioning")));

    struct Case
    {
        std::vector<std::vector<qint32>> stacks;
        std::vector<int> list;
        std::vector<int> representatives;
    };
    const Case cases[] = {
        {{{0, 1}, {2, 3}, {4}}, {1, 2, 3}, {1, 2}},
        {{}, {0, 1, 2}, {}},
        {OneStackEach(3), {2, 0}, {0, 2}},
    };
    for (const Case& c : cases)
    {
        bench.doc.pano().stacks = c.stacks;
        EXPECT_EQ(bench.opt().StackRepresentatives(c.list), c.representatives);
    }
}

TEST(OptimPlacement, AbortSeedsTheRemainingPicturesWithoutSolving)
{
    OptimRig rig = MakeRing(6);
    rig.LinkAll(40);
    PlacementBench bench(rig);
    int steps = 0;
    QObject::connect(&bench.opt(), &OptimizePanorama::ProgressStep, [&steps]() { ++steps; });
    bench.opt().abortFlag = true;
    const std::vector<int> placed = bench.opt().LocalOptimize(bench.All(), {}, nullptr, 16.0);
    EXPECT_EQ(placed.size(), 6u);
    EXPECT_EQ(bench.rec.Count(QStringLiteral("  Image ")), 6);
    EXPECT_EQ(bench.rec.Count(QStringLiteral("    LO")), 0);
    EXPECT_EQ(bench.rec.Count(QStringLiteral("    GO")), 0);
    EXPECT_EQ(steps, 5);
    // Every picture took its partner's orientation: all equal the reference's.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(OptimRig::AngleBetween(bench.opt().cameras[size_t(i)].R, bench.opt().cameras[0].R), 0.0);
}

TEST(OptimPlacement, LensValuesAreSeededOnlyBetweenEqualLensModels)
{
    OptimRig rig = Mixed();
    rig.LinkAll(30);
    PlacementBench bench(rig);
    OptimizePanorama& opt = bench.opt();
    for (int i = 0; i < 5; ++i)
    {
        opt.cameras[size_t(i)].K1 = 0.01 * (i + 1);
        opt.cameras[size_t(i)].Update(0);
    }
    const std::vector<CCamera> start = opt.cameras;
    opt.abortFlag = true;
    OptimUnknowns u;
    const std::vector<int> placed = opt.Positioning(bench.All(), {}, &u, 12.0);
    ASSERT_EQ(placed.size(), 5u);
    const int reference = placed[0];
    for (int i = 0; i < 5; ++i)
    {
        const CCamera& c = opt.cameras[size_t(i)];
        EXPECT_EQ(OptimRig::AngleBetween(c.R, opt.cameras[size_t(reference)].R), 0.0) << i;
        if (i == reference)
            continue;
        // A fisheye's focal is its field of view: a standard partner's pixels would
        // put it out of range.
        const bool sameModel = c.Model == opt.cameras[size_t(reference)].Model;
        EXPECT_EQ(c.F, sameModel ? opt.cameras[size_t(reference)].F : start[size_t(i)].F) << i;
        EXPECT_EQ(c.K1, sameModel ? opt.cameras[size_t(reference)].K1 : start[size_t(i)].K1) << i;
    }
    EXPECT_EQ(opt.cameras[4].Model, LensModel_fisheye);
    EXPECT_EQ(opt.cameras[4].F, start[4].F);
}

TEST(OptimPlacement, GlobalSolveKeepsFixedPicturesThatAreAlsoPlaced)
{
    // The placed list of a stage starts with its fixed pictures.
    OptimRig rig = MakeRing(6);
    rig.LinkAll(40);
    for (bool analytic : {true, false})
    {
        PlacementBench bench(rig);
        OptimizePanorama& opt = bench.opt();
        opt.cameras = rig.truth;
        OptimRig::Perturb(opt.cameras, {0, 1, 2}, 1.0, 0.01);
        const CMatrix anchor = opt.cameras[0].R;
        const double focal = opt.cameras[0].F;
        OptimUnknowns u;
        const double rms = opt.SolveGlobal(analytic, {0, 1, 2}, {0}, &u, true);
        EXPECT_GE(rms, 0.0);
        EXPECT_EQ(OptimRig::AngleBetween(opt.cameras[0].R, anchor), 0.0) << analytic;
        // The sparse kernel holds only the orientation of a fixed picture.
        if (!analytic)
        {
            EXPECT_EQ(opt.cameras[0].F, focal);
        }
        // The cameras from before the solve are kept for a relaxation.
        EXPECT_GT(OptimRig::AngleBetween(opt.savedCameras[1].R, opt.cameras[1].R), 0.0);
    }
}

TEST(OptimPlacement, DegenerateInputsChangeNothing)
{
    // No picture to place: nothing is chosen, logged or solved.
    {
        PanoFixture fx;
        fx.Finish();
        OptimizePanorama opt(&fx.pano);
        opt.LoadWorkingCopy();
        EXPECT_TRUE(opt.LocalOptimize({}, {}, nullptr, 16.0).empty());
        EXPECT_TRUE(opt.Positioning({}, {}, nullptr, 16.0).empty());
        opt.StoreWorkingCopy();
    }
    OptimRig rig = MakeRing(3);
    rig.Link(0, 1, 20);
    PlacementBench bench(rig);
    OptimizePanorama& opt = bench.opt();
    // A pair record without points gives no centroid to turn towards.
    const CMatrix before = opt.cameras[2].R;
    opt.EstimatePairRotation(0, 2);
    EXPECT_EQ(OptimRig::AngleBetween(opt.cameras[2].R, before), 0.0);
    // Fixed pictures outside the movable list: no link, the movable list comes back.
    EXPECT_EQ(opt.LocalOptimize({0, 1}, {2}, nullptr, 16.0), (std::vector<int>{0, 1}));
    EXPECT_EQ(bench.rec.Count(QStringLiteral("  Image ")), 0);
}

TEST(OptimPlacement, GlobalSolvesEveryFifthLinkOnLargeSets)
{
    // 55 pictures in a chain: one global solve per five links, the first after the
    // link made while five pictures were placed.
    OptimRig rig;
    for (int i = 0; i < 55; ++i)
    {
        RigCamera c;
        c.width = 600;
        c.height = 450;
        c.F = 400.0;
        c.yawDeg = 45.0 * i;
        rig.Add(c);
    }
    for (int i = 0; i + 1 < 55; ++i)
        rig.Link(i, i + 1, 12);
    PlacementBench bench(rig);
    bench.opt().LocalOptimize(bench.All(), {}, nullptr, 16.0);
    EXPECT_EQ(bench.rec.Count(QStringLiteral("    GO rms=")), 10);
    int links = 0;
    for (const QString& l : bench.rec.lines)
    {
        if (l.contains(QStringLiteral(" - linked to ")))
            ++links;
        if (l.startsWith(QStringLiteral("    GO rms=")))
        {
            EXPECT_EQ(links, 5);
            break;
        }
    }
}
