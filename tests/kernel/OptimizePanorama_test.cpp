// The optimiser's driver on documents: picture sets, lens statistics, stage chain,
// RMS write-back, timing table and report lines.

#include "kernel/optim/OptimizePanorama.h"
#include "support/OptimDocument.h"
#include "support/SyntheticRig.h"

#include <QtCore/QLocale>

#include <gtest/gtest.h>

namespace
{
// n 1000 x 750 pictures in a chain: i and i + 1 share points.
OptimRig Chain(int n, int model = LensModel_standard)
{
    OptimRig rig;
    for (int i = 0; i < n; ++i)
    {
        RigCamera c;
        c.width = 1000;
        c.height = 750;
        c.model = model;
        // F is an angle in radians for a fisheye, here a half turn, and a focal length in pixels
        // for a standard lens.
        c.F = model == LensModel_fisheye ? M_PI : 700.0;
        c.yawDeg = 40.0 * i;
        rig.Add(c);
    }
    // The chain stays open: n pictures give n - 1 pairs, and the first and last are not linked to
    // each other.
    for (int i = 0; i + 1 < n; ++i)
        rig.Link(i, i + 1, 30);
    return rig;
}
} // namespace

// With default options the stored RMS of 3.5 must come back unchanged, with the timing table as
// the single log line.
TEST(OptimizePanorama, NothingEnabledOnlyLogsTheTimingTable)
{
    RigDocument doc(Chain(3));
    doc.pano().totalRMS = 3.5;
    Recorder r(&doc.pano());
    EXPECT_EQ(r.opt.runFct(&r.opt), 3.5);
    ASSERT_EQ(r.lines.size(), 1);
    EXPECT_TRUE(r.lines[0].startsWith(QStringLiteral("TIMING OptimizePanorama\n  TOTAL               : ")));
    EXPECT_TRUE(r.lines[0].contains(QStringLiteral("\n  LM_Analytic_Sparse  : ")));
    EXPECT_TRUE(r.lines[0].contains(QStringLiteral(" ( 0 calls )\n")));
    EXPECT_TRUE(r.lines[0].endsWith(QStringLiteral("\n\n")));
    EXPECT_TRUE(r.lines[0].contains(QStringLiteral("    Autres          : ")));
    // The logged text is the stored report plus one newline, which is why the logged table ends
    // with an empty line.
    EXPECT_EQ(r.opt.timingReport + QStringLiteral("\n"), r.lines[0]);
    EXPECT_TRUE(r.progress.isEmpty());
}

TEST(OptimizePanorama, NoLinkedPictureGivesMinusOne)
{
    OptimRig rig = Chain(3);
    // The pictures stay in the document but lose their links, so the run finds nothing to work on.
    // The -1 is returned and also replaces the stored RMS.
    rig.pairs.clear();
    RigDocument doc(rig);
    OptimOptions o;
    o.stageF1 = true;
    Recorder r(&doc.pano());
    r.opt.SetSettings(o);
    EXPECT_EQ(r.opt.Optimize(), -1.0);
    EXPECT_EQ(doc.pano().totalRMS, -1.0);
    EXPECT_EQ(r.lines.size(), 1);
}

TEST(OptimizePanorama, RmsOnlyMeasuresAndWritesBack)
{
    RigDocument doc(Chain(3));
    MatrixElementAt(doc.pano().matches[0][1].points2, 1, 0) += 5.0;
    OptimOptions o;
    o.stageSO = true;
    o.resetCameras = false;
    Recorder r(&doc.pano());
    r.opt.SetSettings(o);
    // Cleared so that the run only measures: no progress is reported, yet the RMS values and
    // errors are written back.
    doc.pano().needsOptimization = false;
    const double rms = r.opt.Optimize();
    EXPECT_TRUE(r.progress.isEmpty());
    EXPECT_GT(rms, 0.0);
    EXPECT_EQ(doc.pano().totalRMS, rms);
    EXPECT_GT(doc.pano().matches[0][1].rms, 0.0);
    EXPECT_EQ(doc.pano().matches[1][0].rms, doc.pano().matches[0][1].rms);
    EXPECT_EQ(doc.pano().matches[1][0].errors.ElementCount(), doc.pano().matches[0][1].errors.ElementCount());
    // Both records end with the residuals of the later visit, pair (1, 0): its own 30
    // points first, then those of (0, 1) with the displaced one.
    EXPECT_NEAR(doc.pano().matches[0][1].errors[0], 0.0, 1e-6);
    // A shift of 5 pixels costs 2 * 5 - 1 = 9 in the Huber form, and the stored error is its root,
    // 3. Index 30 is the first point of (0, 1), behind the 30 points of (1, 0).
    EXPECT_NEAR(doc.pano().matches[0][1].errors[30], std::sqrt(2.0 * 5.0 - 1.0), 1e-6);
    EXPECT_FALSE(doc.pano().matches[0][1].rmsOutdated);
    // The shortest form that reads back as the same double lets the logged text be compared
    // exactly with the returned value.
    EXPECT_EQ(r.Line(QStringLiteral("  RMS Total : ")),
              QStringLiteral("  RMS Total : %1\n").arg(rms, 0, 'g', QLocale::FloatingPointShortest));
    EXPECT_EQ(r.Line(QStringLiteral("OPTIMIZATION ")), QStringLiteral("OPTIMIZATION 3 - optimizer used 1 \n"));
    // The working tables are released after the pass.
    EXPECT_TRUE(r.opt.pairCounts.empty());
}

// The local stage ends the chain: F1 and L2 are switched on but neither is announced after it. The
// opening count is still 3, as it is fixed before the stages run, and the final RMS is measured
// all the same.
TEST(OptimizePanorama, ProgressWeightsAndSkipAfterLG)
{
    RigDocument doc(Chain(3));
    OptimOptions o;
    o.stageLG = true;
    o.stageF1 = true;
    o.stageL2 = true;
    o.stageSOH = true;
    o.resetCameras = false;
    Recorder r(&doc.pano());
    r.opt.SetSettings(o);
    r.opt.Optimize();
    EXPECT_EQ(r.progress, (QStringList{QStringLiteral("open 3x Panorama optimization"),
                                       QStringLiteral("stage Local optimizing"), QStringLiteral("close")}));
    EXPECT_TRUE(r.Line(QStringLiteral("  OptimiseFinal")).isEmpty());
    EXPECT_FALSE(r.Line(QStringLiteral("  RMS Total : ")).isEmpty());
}

// Local runs grow the picture set along the links. With neighbourhood n, pictures fewer than n
// links away may move and those exactly n links away are held fixed; with 0 only the listed ones
// move.
TEST(OptimizePanorama, PictureSetsOfLocalRuns)
{
    // Nine pictures; links 5-6, 6-7, 7-8 and 0-1.
    OptimRig rig;
    for (int i = 0; i < 9; ++i)
    {
        RigCamera c;
        c.width = 1000;
        c.height = 750;
        c.F = 700.0;
        c.yawDeg = 40.0 * i;
        rig.Add(c);
    }
    for (auto [a, b] : {std::pair{5, 6}, {6, 7}, {7, 8}, {0, 1}})
        rig.Link(a, b, 20);
    struct Case
    {
        QList<qint32> indexes;
        int neighbourhood;
        QString movable, fixed;
    };
    // The log counts pictures from 1, so index 5 prints as 6. From it, neighbourhood 2 reaches
    // index 6 as movable and index 7 as fixed, printed as 7 and 8. An empty list takes the linked
    // pictures and leaves out 2, 3 and 4, which have no links. The indexes 42 and -1 lie outside
    // the document and are dropped.
    const Case cases[] = {
        {{5}, 2, QStringLiteral("6 7 "), QStringLiteral("8 ")},
        {{5}, 0, QStringLiteral("6 "), QString()},
        {{5}, 1, QStringLiteral("6 "), QStringLiteral("7 ")},
        {{}, 2, QStringLiteral("1 2 6 7 8 9 "), QString()},
        {{5, 42, -1}, 0, QStringLiteral("6 "), QString()},
    };
    for (const Case& c : cases)
    {
        RigDocument doc(rig);
        OptimOptions o;
        o.stageSO = true;
        o.pictureIndexes = c.indexes;
        o.neighbourhood = c.neighbourhood;
        Recorder r(&doc.pano());
        r.opt.SetSettings(o);
        r.opt.Optimize();
        EXPECT_EQ(r.Line(QStringLiteral("  ID_movable")), QStringLiteral("  ID_movable : %1\n").arg(c.movable));
        EXPECT_EQ(r.Line(QStringLiteral("  ID_fixed")), QStringLiteral("  ID_fixed   : %1\n").arg(c.fixed));
        // The complete list is the movable pictures followed by the fixed ones, each number with
        // its trailing space.
        EXPECT_EQ(r.Line(QStringLiteral("  ID_All")), QStringLiteral("  ID_All     : %1\n").arg(c.movable + c.fixed));
    }
}

TEST(OptimizePanorama, ErrorBoundAndLensRecordDefaults)
{
    struct Case
    {
        int width, height;
        bool mixed;
        bool exif;
        double focal35;
        QString maxError;
        QString ukx;
        int fisheyeValue; // lens value of the first picture for an all-fisheye set (-1: standard)
    };
    // Neighbouring rows differ in one input at a time. Mixing lens types lowers the bound from 80
    // to 60 and gives the record of a set without exif. A focal length of 50 still yields 11 as
    // the last figure, while 50.5 yields 9, so the limit includes 50.
    const Case cases[] = {
        {4000, 3000, false, true, 50.0, QStringLiteral(" 80"), QStringLiteral("1 1 11"), -1},
        {4000, 3000, true, true, 50.0, QStringLiteral(" 60"), QStringLiteral("0 0 1"), -1},
        {4000, 3000, false, true, 50.5, QStringLiteral(" 80"), QStringLiteral("1 1 9"), -1},
        {800, 600, false, false, 50.0, QStringLiteral(" 16"), QStringLiteral("0 0 1"), -1},
        {1000, 1000, false, true, 10.0, QStringLiteral(" 16"), QStringLiteral("1 1 3"), 1},
        {1000, 1000, false, true, 10.0, QStringLiteral(" 16"), QStringLiteral("1 1 11"), 0},
    };
    for (const Case& c : cases)
    {
        OptimRig rig;
        for (int i = 0; i < 2; ++i)
        {
            RigCamera cam;
            cam.width = c.width;
            cam.height = c.height;
            // A lens value of 0 or more makes both pictures fisheyes; a mixed row turns only the
            // second into one.
            const bool fish = c.fisheyeValue >= 0 || (c.mixed && i == 1);
            cam.model = fish ? LensModel_fisheye : LensModel_standard;
            cam.F = fish ? M_PI : 0.9 * c.width;
            cam.yawDeg = 30.0 * i;
            rig.Add(cam);
        }
        rig.Link(0, 1, 20);
        RigDocument doc(rig, c.exif, c.focal35);
        // Only the first picture is marked, which is enough to change the last figure from 11 to
        // 3.
        if (c.fisheyeValue > 0)
            doc.fx.pictures[0]->fisheyeCircleState = 1.0;
        OptimOptions o;
        o.stageSO = true;
        Recorder r(&doc.pano());
        r.opt.SetSettings(o);
        r.opt.Optimize();
        EXPECT_EQ(r.Line(QStringLiteral("  MaxError")), QStringLiteral("  MaxError   : %1\n").arg(c.maxError));
        EXPECT_EQ(r.Line(QStringLiteral("  UKX")), QStringLiteral("  UKX        : %1 \n").arg(c.ukx)) << c.width;
    }
}

TEST(OptimizePanorama, LensStatisticsReadTheMovablePictures)
{
    // Pictures 0 and 1 are fisheyes without links; the movable pair 2-3 is standard.
    OptimRig rig;
    for (int i = 0; i < 4; ++i)
    {
        RigCamera c;
        c.width = 1000;
        c.height = 750;
        c.model = i < 2 ? LensModel_fisheye : LensModel_standard;
        c.F = i < 2 ? M_PI : 700.0;
        c.yawDeg = 40.0 * i;
        rig.Add(c);
    }
    rig.Link(2, 3, 20);
    RigDocument doc(rig);
    OptimOptions o;
    o.stageSO = true;
    Recorder r(&doc.pano());
    r.opt.SetSettings(o);
    r.opt.Optimize();
    EXPECT_EQ(r.Line(QStringLiteral("OPTIMIZATION")), QStringLiteral("OPTIMIZATION 2 - optimizer used 1 \n"));
    // The mean and spread come from the standard pair alone. Had the two fisheyes been counted,
    // their F of pi would have pulled the mean down to about 352 and given a large spread.
    EXPECT_EQ(r.Line(QStringLiteral("  Fov")), QStringLiteral("  Fov        : 700 +/- 0 | AllExif 1 \n"));
}

TEST(OptimizePanorama, FullPassFindsTheTruthAndKeepsTheReferencePicture)
{
    OptimRig rig = MakeRing(6);
    rig.LinkAll(60);
    RigDocument doc(rig);
    // Picture 0 is disturbed as well, so the pass cannot restore the absolute truth, only the
    // rotations between pictures.
    OptimRig::Perturb(doc.pano().cameras, {0, 1, 2, 3, 4, 5}, 4.0, 0.05);
    // Copied before the run, because the cameras of the document are overwritten by the
    // write-back.
    const CMatrix R0 = doc.pano().cameras[0].R;
    OptimOptions o;
    o.stageF1 = true;
    o.stageF2 = true;
    o.resetCameras = false;
    o.focalHandling = 0;
    Recorder r(&doc.pano());
    r.opt.SetSettings(o);
    // Both flags start at the opposite of what is expected afterwards, so a run that forgets to
    // set one fails.
    doc.pano().needsOptimization = true;
    doc.pano().geometryDirty = false;
    const double rms = r.opt.Optimize();
    // The kernels end their call once an iteration is below one pixel.
    EXPECT_LT(rms, 1.0);
    EXPECT_FALSE(doc.pano().needsOptimization);
    EXPECT_TRUE(doc.pano().geometryDirty);
    // The reference picture ends with its rotation from before the pass; the others
    // keep the truth relative to it.
    EXPECT_LT(OptimRig::AngleBetween(doc.pano().cameras[0].R, R0), 1e-9);
    for (int i = 1; i < 6; ++i)
    {
        // Multiplying by the transpose of picture 0 removes a rotation G common to the whole ring:
        // (Ri G)(R0 G)^T = Ri R0^T. The result can therefore be compared with the truth although
        // the ring as a whole is turned.
        const CMatrix got = doc.pano().cameras[size_t(i)].R * doc.pano().cameras[0].R.Transpose();
        const CMatrix want = rig.truth[size_t(i)].R * rig.truth[0].R.Transpose();
        EXPECT_LT(OptimRig::AngleBetween(got, want), 0.25) << i;
    }
    EXPECT_EQ(r.progress.first(), QStringLiteral("open 2x Panorama optimization"));
    EXPECT_TRUE(r.progress.contains(QStringLiteral("stage Full optimize stage 1")));
    EXPECT_TRUE(r.progress.contains(QStringLiteral("stage Full optimize stage 2")));
    // Six cameras listed twice give 12 lines. The six links are measured in both orders, so two
    // listings of the pairs give 24.
    EXPECT_EQ(r.lines.filter(QStringLiteral("      Image ")).size(), 12);
    EXPECT_EQ(r.lines.filter(QStringLiteral("      DumpRMS ( ")).size(), 24);
    // The solver was called twice, and the elapsed times must also have reached the document's own
    // table.
    EXPECT_GT(doc.pano().optimTimes[1], 0);
    EXPECT_GT(doc.pano().optimTimes[5], 0);
    EXPECT_TRUE(r.opt.timingReport.contains(QStringLiteral("  LM_Analytic_Sparse  : ")));
    EXPECT_TRUE(r.opt.timingReport.contains(QStringLiteral(" ( 2 calls )")));
}

TEST(OptimizePanorama, AbortSkipsTheLaterStagesButWritesBack)
{
    OptimRig rig = MakeRing(6);
    rig.LinkAll(40);
    RigDocument doc(rig);
    OptimRig::Perturb(doc.pano().cameras, {1, 2, 3}, 3.0, 0.03);
    OptimOptions o;
    o.stageF1 = true;
    o.stageL1 = true;
    o.stageCBP = true;
    o.resetCameras = false;
    Recorder r(&doc.pano());
    // The direct connection runs Abort inside the emitting call, so the flag is already set when
    // the first stage starts its solver. A queued call would wait for an event loop and could
    // arrive after the stages had ended.
    QObject::connect(&r.opt, &OptimizePanorama::ProgressNextStage, &r.opt, &OptimizePanorama::Abort,
                     Qt::DirectConnection);
    r.opt.SetSettings(o);
    r.opt.Optimize();
    EXPECT_TRUE(r.opt.abortFlag.load());
    EXPECT_TRUE(r.Line(QStringLiteral("  OptimiseLensDistortion")).isEmpty());
    EXPECT_TRUE(r.Line(QStringLiteral("  PostCleanPairsAndPoints")).isEmpty());
    // The solver still starts and logs its line, then leaves with stop code 4, while the lens and
    // cleaning stages are never entered.
    EXPECT_TRUE(r.Line(QStringLiteral("      LM_Analytic_Sparse : Init_RMS")).endsWith(QStringLiteral("stop 4\n")));
    EXPECT_FALSE(r.Line(QStringLiteral("  RMS Total")).isEmpty());
    // An aborted pass must leave the document marked as not optimised, even though the RMS was
    // written back.
    EXPECT_TRUE(doc.pano().needsOptimization);
    EXPECT_TRUE(r.opt.pairCounts.empty());
}

TEST(OptimizePanorama, HardLinksCopyTheFirstCameraAndSkipInvalidIndexes)
{
    RigDocument doc(Chain(4));
    OptimOptions o;
    o.stageF1 = true;
    o.resetCameras = false;
    o.stageHardlinks = true;
    // In the first stack picture 3 takes the camera of picture 1 and 99 is reported. The second
    // has nobody to copy to. In the third -5 is reported, which leaves picture 0 alone. That makes
    // two invalid entries in the log.
    o.stackHardLinks = {{1, 3, 99}, {2}, {-5, 0}};
    Recorder r(&doc.pano());
    r.opt.SetSettings(o);
    r.opt.Optimize();
    EXPECT_EQ(OptimRig::AngleBetween(doc.pano().cameras[3].R, doc.pano().cameras[1].R), 0.0);
    EXPECT_EQ(doc.pano().cameras[3].F, doc.pano().cameras[1].F);
    EXPECT_EQ(r.lines.filter(QStringLiteral("  Invalid hard link")).size(), 2);
}

// Calls the two linking steps directly on the working tables, without a run, so that the
// provisional links can be looked at before they are removed.
TEST(OptimizePanorama, GridLinksAreProvisionalAndRemoved)
{
    OptimRig rig = Chain(3);
    // Drops the pair (1, 2) and keeps (0, 1) with its 30 real points.
    rig.pairs.pop_back();
    RigDocument doc(rig);
    // Pictures 1 and 2 (40 degrees apart) overlap but have no points; 0 and 2 do not overlap.
    OptimizePanorama opt(&doc.pano());
    opt.LoadWorkingCopy();
    // Only the first entry can give a new link. The second names a pair that already has points,
    // the third a picture that does not exist, the fourth a single picture, and the last two
    // pictures without overlap.
    QList<MatLGLink> links = {{1, {2, 1}}, {0, {0, 1}}, {1, {0, 7}}, {1, {0}}, {1, {0, 2}}};
    opt.LinkGridNeighbours(true, {}, {0, 1, 2}, links);
    // One made-up point is enough to tie the two pictures together, and it is entered in both
    // orders.
    EXPECT_EQ(opt.pairCounts[2][1], 1);
    EXPECT_EQ(opt.pairCounts[1][2], 1);
    EXPECT_EQ(opt.pairCounts[0][2], 0);
    EXPECT_EQ(opt.pairCounts[0][1], 30);
    EXPECT_TRUE(opt.pairMatches[2][1].temporaryLink);
    EXPECT_TRUE(opt.pairMatches[1][2].temporaryLink);
    // The reverse record holds the same point with the two sides exchanged.
    EXPECT_EQ(opt.pairMatches[1][2].points1.Get(1, 0), opt.pairMatches[2][1].points2.Get(1, 0));
    // The point of picture 2 is seen at its place by picture 1's camera.
    double lon, lat, x, y;
    // The matrix rows are y then x, while the camera takes x first, hence row 1 before row 0.
    opt.cameras[2].PixelToSphere(opt.pairMatches[2][1].points1.Get(1, 0), opt.pairMatches[2][1].points1.Get(0, 0),
                                 lon, lat);
    opt.cameras[1].SphereToPixel(lon, lat, x, y, true);
    EXPECT_NEAR(x, opt.pairMatches[2][1].points2.Get(1, 0), 1e-9);
    // Removal goes by the provisional mark: the made-up pair is emptied in both orders, and the 30
    // real points of (0, 1) stay.
    opt.RemoveGridLinks({0, 1, 2});
    EXPECT_EQ(opt.pairCounts[1][2], 0);
    EXPECT_EQ(opt.pairCounts[2][1], 0);
    EXPECT_EQ(opt.pairMatches[2][1].Count(), 0);
    EXPECT_EQ(opt.pairCounts[0][1], 30);
    opt.StoreWorkingCopy();
}

TEST(OptimizePanorama, ReportLineFormats)
{
    RigDocument doc(Chain(2));
    OptimizePanorama opt(&doc.pano());
    QStringList lines;
    QObject::connect(opt.Connector(), &ZMessageConnector::logMessage,
                     [&lines](const QString& t, const QVariant&) { lines << t; });
    opt.LoadWorkingCopy();
    // Index 123 prints as 124, which fills the three-character column that pads picture 1 with two
    // blanks.
    opt.cameras.resize(124);
    opt.cameras[123] = opt.cameras[0];
    opt.cameras[123].F = 1234.5;
    // Set explicitly so that the printed text is known. The yaw of 0 likewise makes the rotation
    // the identity that is expected at the end of the line.
    opt.cameras[0].K1 = 0.0;
    opt.DumpCameras({0, 123}, 0);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("      Image   1 - Y=  0.0000 P=  0.0000 R=  0.0000 F=")));
    EXPECT_TRUE(lines[0].contains(QStringLiteral(" K1= 0.00000e+00 ")));
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(
        " H= 1.00000e+00  0.00000e+00  0.00000e+00  0.00000e+00  1.00000e+00  0.00000e+00  0.00000e+00  0.00000e+00  1.00000e+00\n")));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("      Image 124 - Y=")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral(" F=1234.50000 ")));
    lines.clear();
    // Back to the two pictures of the document before the pairs are measured and the cameras are
    // stored.
    opt.cameras.resize(2);
    opt.DumpRMS(true, {0, 1}, 0);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("      DumpRMS (   1,   2 ) = ")));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("      DumpRMS (   2,   1 ) = ")));
    lines.clear();
    // A single picture has no pair and an empty list no camera, so neither call may write a line,
    // not even a heading.
    opt.DumpRMS(true, {0}, 0);
    opt.DumpCameras({}, 0);
    EXPECT_TRUE(lines.isEmpty());
    opt.StoreWorkingCopy();
}

TEST(OptimizePanorama, SharedSyntheticRigDocumentIsRecovered)
{
    const SyntheticRig::Rig rig(SyntheticRig::Rig::Ring(6, SyntheticRig::Lens::Rectilinear, 800, 600, 90.0));
    std::unique_ptr<SyntheticRig::RigDocument> doc = rig.Document(2000, 1000, {}, 60, 0.3);
    PanoDef& pano = doc->pano;
    // Copied before the disturbance, since the document's cameras are both the starting point and
    // the place of the result.
    const std::vector<CCamera> truth = pano.cameras;
    for (auto& p : doc->pictures)
        p->hasExif = true;
    OptimRig::Perturb(pano.cameras, {1, 2, 3, 4, 5}, 3.0, 0.04);
    OptimOptions o;
    o.stageF1 = true;
    o.stageL1 = true;
    o.stageF2 = true;
    o.resetCameras = false;
    o.modelHandling = OptimUnknowns::K1;
    Recorder r(&pano);
    r.opt.SetSettings(o);
    const double rms = r.opt.Optimize();
    EXPECT_LT(rms, 1.0);
    for (int i = 1; i < 6; ++i)
    {
        const CMatrix got = pano.cameras[size_t(i)].R * pano.cameras[0].R.Transpose();
        const CMatrix want = truth[size_t(i)].R * truth[0].R.Transpose();
        EXPECT_LT(OptimRig::AngleBetween(got, want), 0.25) << i;
        // Focal lengths are compared as a ratio, so 1 percent is allowed whatever their size.
        EXPECT_NEAR(pano.cameras[size_t(i)].F / truth[size_t(i)].F, 1.0, 0.01) << i;
    }
}

TEST(OptimizePanorama, OnlyAWholePanoramaRunResetsTheCameras)
{
    // The reset re-derives every camera from its picture. A local run without
    // neighbours has no fixed picture either, but must leave the pictures outside
    // its set where they are.
    for (const QList<qint32>& indexes : {QList<qint32>{2}, QList<qint32>{}})
    {
        SCOPED_TRACE(indexes.isEmpty() ? "whole panorama" : "picture 2 alone");
        RigDocument doc(Chain(4));
        const std::vector<CCamera> before = doc.pano().cameras;
        OptimOptions o;
        o.stageF1 = true;
        o.resetCameras = true;
        o.pictureIndexes = indexes;
        // No neighbours are taken in, so picture 2 is the whole set and no fixed picture holds it
        // in place.
        o.neighbourhood = 0;
        Recorder r(&doc.pano());
        r.opt.SetSettings(o);
        r.opt.Optimize();
        // The whole run is checked only for having done the reset; its cameras are allowed to
        // change.
        if (indexes.isEmpty())
        {
            EXPECT_FALSE(r.Line(QStringLiteral("  Reset Positions")).isEmpty());
            continue;
        }
        EXPECT_TRUE(r.Line(QStringLiteral("  Reset Positions")).isEmpty());
        for (int i : {0, 1, 3})
        {
            EXPECT_LT(OptimRig::AngleBetween(doc.pano().cameras[size_t(i)].R, before[size_t(i)].R), 1e-12) << i;
            // The focal lengths must be bit for bit the same, while the rotations may differ by
            // the rounding of a trip through the working copy.
            EXPECT_EQ(doc.pano().cameras[size_t(i)].F, before[size_t(i)].F) << i;
        }
    }
}
