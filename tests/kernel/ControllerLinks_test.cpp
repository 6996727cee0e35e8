// The controller's link and control-point slots: reading and replacing a pair's
// points in either index order, deleting points, removing links, hard links, and
// indexes that name no picture or pair.

#include "support/ControllerFixture.h"
#include "support/OptimRig.h"

#include <gtest/gtest.h>

#include <QtCore/QMetaObject>

#include <cmath>

namespace ControllerLinksTestDetail
{
// A record of n points with recognisable coordinates (k, 100 + k) / (200 + k, 300 + k).
CMatch2D Numbered(int n, double rms, bool outdated)
{
    CMatch2D m(n);
    for (int k = 0; k < n; ++k)
    {
        MatrixElementAt(m.points1, 0, k) = k;
        MatrixElementAt(m.points1, 1, k) = 100 + k;
        MatrixElementAt(m.points2, 0, k) = 200 + k;
        MatrixElementAt(m.points2, 1, k) = 300 + k;
        // Half steps differ from the coordinates, so a test can tell that distances were carried
        // along: point 3 has 3.5.
        m.distances.ElementPtr(k) = 0.5 + k;
    }
    // Kept different from n, so a copied initial count can be told from one recomputed from the
    // points: 5 points give 8.
    m.initialNbPoints = n + 3;
    m.rms = rms;
    m.rmsOutdated = outdated;
    return m;
}

// Compares exactly, without tolerance, as the points are expected to be copied and not
// recalculated. The sizes are checked first so that Get stays within both matrices; two empty ones
// are equal.
bool SamePoints(const CMatrix& a, const CMatrix& b)
{
    if (a.rows != b.rows || a.cols != b.cols)
        return false;
    for (int c = 0; c < a.cols; ++c)
        for (int r = 0; r < a.rows; ++r)
            if (a.Get(r, c) != b.Get(r, c))
                return false;
    return true;
}

// The two cells of a pair hold the same points with the point sets swapped.
void ExpectMirrored(const PanoDef& d, int lo, int hi)
{
    const CMatch2D& a = d.matches[size_t(lo)][size_t(hi)];
    const CMatch2D& b = d.matches[size_t(hi)][size_t(lo)];
    EXPECT_TRUE(SamePoints(a.points1, b.points2)) << lo << " " << hi;
    EXPECT_TRUE(SamePoints(a.points2, b.points1)) << lo << " " << hi;
    // NbPoints is kept beside the records, so both of its cells must agree with the number of
    // columns.
    EXPECT_EQ(d.NbPoints[size_t(lo)][size_t(hi)], a.Count());
    EXPECT_EQ(d.NbPoints[size_t(hi)][size_t(lo)], a.Count());
}

// Four 120 degree cameras of 800 x 600 pixels: a focal the optimiser can work with
// (it keeps every focal at 100 pixels or more).
void UseLargePictures(ControllerRig& fixture, int pointsPerPair)
{
    // If the 120 degrees span the width, 800 pixels give a focal of 400 / tan(60) = 231 pixels,
    // whereas pictures 320 pixels wide would give about 92, under the floor of 100.
    const SyntheticRig::Rig rig(SyntheticRig::Rig::Ring(4, SyntheticRig::Lens::Rectilinear, 800, 600, 120.0));
    // Replaces the document the fixture starts from, so this has to be called before Start.
    fixture.source = rig.Document(2000, 1000, {}, pointsPerPair);
    fixture.source->pano.projectPath = QStringLiteral("/tmp/rig.pano");
    fixture.source->pano.needsOptimization = false;
}

// Log lines of the controller.
struct LogLines
{
    // The lambdas hold a pointer to this object, so it must not be copied or moved. Direct
    // connections deliver the text during the slot call, which lets a test compare counts right
    // after it.
    explicit LogLines(Pano& pano)
    {
        QObject::connect(pano.Connector(), &ZMessageConnector::logMessage, pano.Connector(),
                         [this](const QString& t, const QVariant&) { lines << t; }, Qt::DirectConnection);
        QObject::connect(pano.Connector(), &ZMessageConnector::errorMessage, pano.Connector(),
                         [this](const QString& t) { errors << t; }, Qt::DirectConnection);
    }
    QStringList lines;
    QStringList errors;
};
} // namespace ControllerLinksTestDetail

TEST(ControllerLinks, PairsReadTheSameInBothOrdersAndTheStaleFlagFollowsTheCallOrder)
{
    using namespace ControllerLinksTestDetail;
    ControllerRig rig(QStringLiteral("/tmp/rig.pano"), 6, 30);
    Pano& pano = rig.Start();
    // Different start values, so two untouched outputs could not pass for equal counts.
    int n12 = -1, n21 = -2;
    double rms12, rms21;
    pano.Link(1, 2, n12, rms12);
    pano.Link(2, 1, n21, rms21);
    EXPECT_EQ(n12, 30);
    EXPECT_EQ(n21, 30);

    SignalCount ctrl(&pano, &Pano::UpdatedCtrlPoints);
    SignalCount need(&pano, &Pano::NeedRenderingPreview);
    // Given with the higher index first: the record lands unchanged in cell (1, 2).
    const CMatch2D record = Numbered(5, 0.8, false);
    pano.LinkSetControlPoints(2, 1, record);
    EXPECT_EQ(ctrl.count(), 1);
    // Replacing points announces new control points but asks for no preview.
    EXPECT_EQ(need.count(), 0);
    // The label from loading is still pending: this slot commits no history step of its own.
    EXPECT_EQ(pano.PendingLabel(), QStringLiteral("Loaded"));
    const PanoDef& d = rig.Doc();
    EXPECT_TRUE(SamePoints(d.matches[1][2].points1, record.points1));
    EXPECT_EQ(d.matches[1][2].initialNbPoints, 8);
    EXPECT_EQ(d.matches[1][2].rms, 0.8);
    EXPECT_FALSE(d.matches[1][2].rmsOutdated);
    // The mirror cell: swapped points, no RMS, stale.
    ExpectMirrored(d, 1, 2);
    EXPECT_EQ(d.matches[2][1].rms, 0.0);
    EXPECT_TRUE(d.matches[2][1].rmsOutdated);
    EXPECT_EQ(d.matches[2][1].initialNbPoints, 8);
    EXPECT_EQ(d.matches[2][1].distances.Get(3, 0), 3.5);
    EXPECT_TRUE(d.needsOptimization);

    pano.Link(1, 2, n12, rms12);
    pano.Link(2, 1, n21, rms21);
    EXPECT_EQ(n12, 5);
    EXPECT_EQ(n21, 5);
    EXPECT_EQ(rms12, 0.8);
    // The size comes from cell (1, 2) in both orders, but the stale flag is read from the cell
    // named by the call. Cell (2, 1) is stale, and a stale RMS is returned negated.
    EXPECT_EQ(rms21, -0.8);

    CMatch2D out;
    // Asking with the higher index first still returns the points of picture 1 as points1, so
    // reading and writing in the same or the opposite order round-trip without a swap.
    pano.LinkGetControlPoints(2, 1, out);
    EXPECT_TRUE(SamePoints(out.points1, record.points1));
    EXPECT_TRUE(SamePoints(out.points2, record.points2));
    EXPECT_EQ(out.rms, 0.8);

    // No columns: the pair is no longer linked, and the document asks for optimisation.
    rig.Doc().needsOptimization = false;
    pano.LinkSetControlPoints(1, 2, CMatch2D());
    EXPECT_EQ(d.NbPoints[1][2], 0);
    EXPECT_EQ(d.NbPoints[2][1], 0);
    EXPECT_EQ(d.matches[1][2].Count(), 0);
    EXPECT_EQ(d.matches[2][1].Count(), 0);
    EXPECT_TRUE(d.needsOptimization);
}

TEST(ControllerLinks, IndexesThatNameNoPairDoNothingAndLog)
{
    using namespace ControllerLinksTestDetail;
    ControllerRig rig(QStringLiteral("/tmp/rig.pano"), 4, 20);
    Pano& pano = rig.Start();
    LogLines log(pano);
    // The whole project is saved as bytes, so a refused call that altered some unrelated field
    // would show too.
    const QByteArray before = rig.Project();
    SignalCount ctrl(&pano, &Pano::UpdatedCtrlPoints);
    // A negative index, an index equal to the picture count, a picture paired with itself, and two
    // bad indexes at once.
    const int pairs[][2] = {{-1, 0}, {0, 4}, {2, 2}, {7, -3}};
    for (const auto& p : pairs)
    {
        SCOPED_TRACE(testing::Message() << p[0] << " " << p[1]);
        const int lines = log.lines.size();
        // Values that no valid pair here has, to show that a refused call leaves its outputs
        // alone.
        int count = 99;
        double rms = 99.0;
        pano.Link(p[0], p[1], count, rms);
        EXPECT_EQ(count, 99);
        EXPECT_EQ(rms, 99.0);
        CMatch2D out = Numbered(2, 1.0, false);
        pano.LinkGetControlPoints(p[0], p[1], out);
        EXPECT_EQ(out.Count(), 2);
        pano.LinkSetControlPoints(p[0], p[1], Numbered(3, 0.0, true));
        // Reading the count, reading the points and setting them each log one line.
        EXPECT_EQ(log.lines.size(), lines + 3);
    }
    // Point sets of different sizes would be read past their end.
    CMatch2D uneven = Numbered(3, 0.0, true);
    uneven.points2.Resize(2, 2);
    pano.LinkSetControlPoints(0, 1, uneven);
    EXPECT_EQ(ctrl.count(), 0);
    EXPECT_EQ(rig.Project(), before);

    // An empty removal still marks the document modified.
    rig.Doc().dirty = false;
    pano.LinkRemoveLinks({});
    EXPECT_TRUE(rig.Doc().dirty);
    EXPECT_EQ(pano.GetHistoryList(), (QVector<QString>{QStringLiteral(">>>Remove links")}));

    // Removal and deletion skip what names no pair and still commit their step.
    pano.LinkRemoveLinks({LinkAB{0, 9}, LinkAB{-1, 1}});
    // The list is read in triples of two pictures and a point: (0, 9, 1) names an unknown picture
    // and (5, 5, 0) is no pair.
    pano.CtrlPointDelete({0, 9, 1, 5, 5, 0});
    EXPECT_EQ(rig.Doc().NbPoints[0][1], 20);
    EXPECT_EQ(pano.GetHistoryList(), (QVector<QString>{QStringLiteral("Remove links"), QStringLiteral("Remove links"),
                                                       QStringLiteral(">>>Delete control points")}));
    // The empty removal, the removal without valid pairs and the deletion emit once each, whether
    // or not points went away.
    EXPECT_EQ(ctrl.count(), 3);
}

TEST(ControllerLinks, DeletePointsOfBothCellsAndKeepTheInitialCountAndRms)
{
    using namespace ControllerLinksTestDetail;
    ControllerRig rig(QStringLiteral("/tmp/rig.pano"), 4, 10);
    Pano& pano = rig.Start();
    PanoDef& d = rig.Doc();
    d.matches[0][1].rms = 0.4;
    d.matches[0][1].initialNbPoints = 12;
    d.matches[0][1].rmsOutdated = false;
    // A copy, not a reference, because the deletion below rewrites this cell.
    const CMatch2D old = d.matches[0][1];
    d.needsOptimization = false;
    SignalCount ctrl(&pano, &Pano::UpdatedCtrlPoints);

    // Triples in both picture orders, a repeated and an unknown point, and an
    // incomplete last triple.
    pano.CtrlPointDelete({1, 0, 0, 0, 1, 2, 0, 1, 2, 1, 0, 77, 0, 1});
    EXPECT_EQ(d.NbPoints[0][1], 8);
    ExpectMirrored(d, 0, 1);
    const CMatch2D& now = d.matches[0][1];
    ASSERT_EQ(now.Count(), 8);
    int k = 0;
    // The surviving columns close up in their old order: new column 0 is old 1, new column 1 is
    // old 3.
    for (int col : {1, 3, 4, 5, 6, 7, 8, 9})
    {
        EXPECT_EQ(now.points1.Get(0, k), old.points1.Get(0, col));
        EXPECT_EQ(now.points2.Get(1, k), old.points2.Get(1, col));
        ++k;
    }
    EXPECT_EQ(now.initialNbPoints, 12);
    // The old RMS is kept as a number but flagged outdated, so Link reports it as negative until
    // the next measurement.
    EXPECT_EQ(now.rms, 0.4);
    EXPECT_TRUE(now.rmsOutdated);
    EXPECT_TRUE(d.needsOptimization);
    EXPECT_EQ(ctrl.count(), 1);
    EXPECT_EQ(pano.GetHistoryList().last(), QStringLiteral(">>>Delete control points"));
    EXPECT_FALSE(pano.AdvisorInformation().isEmpty());

    // Deleting every point unlinks the pair; an empty list still commits and flags.
    std::vector<int> all;
    // Point numbers refer to the columns as they stand before the call. The list runs to 7 since
    // eight points are left, and removing one does not shift the numbers after it.
    for (int c = 0; c < 8; ++c)
        all.insert(all.end(), {0, 1, c});
    pano.CtrlPointDelete(all);
    EXPECT_EQ(d.NbPoints[0][1], 0);
    EXPECT_EQ(d.NbPoints[1][0], 0);
    d.needsOptimization = false;
    pano.CtrlPointDelete({});
    EXPECT_TRUE(d.needsOptimization);
    // One step per call, including the one with an empty list.
    EXPECT_EQ(pano.GetHistory().Count(), 3);
}

TEST(ControllerLinks, DeletingAnOutlierBringsThePairRmsDown)
{
    using namespace ControllerLinksTestDetail;
    ControllerRig rig;
    UseLargePictures(rig, 30);
    // As a loaded project: the optimiser starts from the present cameras.
    Pano& pano = rig.Start([](PanoDef& d) { d.optimOptions.resetCameras = false; });
    // One point of pair (0, 1) moved 40 pixels away from its partner.
    CMatch2D pts;
    pano.LinkGetControlPoints(0, 1, pts);
    // Row 1 holds x and row 0 holds y, so point 7 is shifted sideways in picture 1 only.
    MatrixElementAt(pts.points2, 1, 7) += 40.0;
    pano.LinkSetControlPoints(0, 1, pts);
    // The optimisation takes effect in run(), so the RMS is read only after it.
    pano.CtrlPointQuickOptimize();
    pano.run();
    int count;
    double withOutlier, after;
    pano.Link(0, 1, count, withOutlier);
    const double totalWith = pano.RMS();
    EXPECT_EQ(count, 30);
    EXPECT_GT(withOutlier, 1.0);

    pano.CtrlPointDelete({0, 1, 7});
    pano.Link(0, 1, count, after);
    EXPECT_EQ(count, 29);
    EXPECT_LT(after, 0.0) << "stale until measured again";
    // Deleting only marks the RMS as stale; a further optimisation is needed for a positive value
    // that leaves the outlier out.
    pano.CtrlPointQuickOptimize();
    pano.run();
    pano.Link(0, 1, count, after);
    EXPECT_GT(after, 0.0);
    EXPECT_LT(after, 0.05);
    EXPECT_LT(pano.RMS(), totalWith / 10.0);
}

TEST(ControllerLinks, ReplacedPointsComeBackWithUndo)
{
    using namespace ControllerLinksTestDetail;
    ControllerRig rig(QStringLiteral("/tmp/rig.pano"), 4, 25);
    Pano& pano = rig.Start();
    pano.Optimizer()->runFct = &NoOptimisation;
    // Without this run the history would have no "Loaded" step, and the undo below nothing to
    // return to.
    pano.run();
    CMatch2D original;
    pano.LinkGetControlPoints(3, 0, original);
    ASSERT_EQ(original.Count(), 25);

    pano.LinkSetControlPoints(3, 0, Numbered(4, 0.0, true));
    // Setting points commits nothing, so this commit takes in both edits. A single undo therefore
    // restores pair (0, 3) as well as pair (1, 2).
    pano.LinkRemoveLinks({LinkAB{1, 2}});
    EXPECT_EQ(pano.GetHistoryList(),
              (QVector<QString>{QStringLiteral("Loaded"), QStringLiteral(">>>Remove links")}));
    EXPECT_TRUE(rig.Doc().dirty);
    EXPECT_EQ(rig.Doc().NbPoints[0][3], 4);
    EXPECT_EQ(rig.Doc().NbPoints[1][2], 0);

    pano.HistoryUndo();
    CMatch2D back;
    // Read in the opposite order to the original on purpose; both calls give picture 0's points
    // first.
    pano.LinkGetControlPoints(0, 3, back);
    EXPECT_TRUE(SamePoints(back.points1, original.points1));
    EXPECT_TRUE(SamePoints(back.points2, original.points2));
    ExpectMirrored(rig.Doc(), 0, 3);
    EXPECT_EQ(rig.Doc().NbPoints[1][2], 25);

    pano.HistoryRedo();
    EXPECT_EQ(rig.Doc().NbPoints[0][3], 4);
    EXPECT_EQ(rig.Doc().NbPoints[1][2], 0);
}

TEST(ControllerLinks, HardLinkPinsTwoOverlappingUnlinkedPictures)
{
    using namespace ControllerLinksTestDetail;
    // Six 120 degree cameras round the horizon without points: neighbours overlap.
    ControllerRig rig(QStringLiteral("/tmp/rig.pano"), 6, 0);
    Pano& pano = rig.Start();
    SignalCount ctrl(&pano, &Pano::UpdatedCtrlPoints);
    // The leftover entry shows that the list is emptied even when the picture index is invalid.
    std::vector<int> candidates{42};
    pano.CtrlPointLocalHardLinkGetList(-1, candidates);
    EXPECT_TRUE(candidates.empty());
    pano.CtrlPointLocalHardLinkGetList(0, candidates);
    // Cameras stand 60 degrees apart. Pictures 2 and 4 are 120 degrees away from picture 0, so
    // their fields meet its edges at most and they are not offered.
    EXPECT_EQ(candidates, (std::vector<int>{1, 5}));

    PanoDef& d = rig.Doc();
    d.needsOptimization = false;
    pano.CtrlPointLocalHardLinkSet(0, 1);
    ASSERT_EQ(d.NbPoints[0][1], 4);
    ExpectMirrored(d, 0, 1);
    EXPECT_EQ(d.matches[0][1].initialNbPoints, 4);
    EXPECT_EQ(d.matches[1][0].initialNbPoints, 4);
    // Unlike replaced points, a hard link asks for no optimisation: it is computed from the
    // present cameras and already agrees with them.
    EXPECT_FALSE(d.needsOptimization);
    EXPECT_EQ(pano.GetHistoryList().last(), QStringLiteral(">>>Create hard link"));
    EXPECT_EQ(ctrl.count(), 1);

    // A box centred in the overlap zone, a third of its size, carried into picture 1
    // along the same directions.
    QRectF zoneA, zoneB;
    ASSERT_TRUE(ComputePairOverlapZones(*d.Image(0), d.cameras[0], *d.Image(1), d.cameras[1], zoneA, zoneB));
    const CMatch2D& m = d.matches[0][1];
    // The corners go round the box, and the stored points have to follow this same order.
    const double xs[4] = {-1, -1, 1, 1}, ys[4] = {-1, 1, 1, -1};
    for (int k = 0; k < 4; ++k)
    {
        // 0.165 to each side makes the box 0.33 of the zone: for a zone 300 pixels wide it reaches
        // 49.5 pixels either way from the centre.
        EXPECT_NEAR(m.points1.Get(1, k), zoneA.center().x() + xs[k] * 0.165 * zoneA.width(), 1e-3) << k;
        EXPECT_NEAR(m.points1.Get(0, k), zoneA.center().y() + ys[k] * 0.165 * zoneA.height(), 1e-3) << k;
        double lon, lat, x, y;
        // Starts from the stored point, not from the expected corner, so the tighter tolerance
        // tests only the transfer between the two cameras.
        d.cameras[0].PixelToSphere(m.points1.Get(1, k), m.points1.Get(0, k), lon, lat);
        d.cameras[1].SphereToPixel(lon, lat, x, y, true);
        EXPECT_NEAR(m.points2.Get(1, k), x, 1e-9);
        EXPECT_NEAR(m.points2.Get(0, k), y, 1e-9);
    }
    // Now that pair (0, 1) has points, picture 1 is no longer a candidate.
    pano.CtrlPointLocalHardLinkGetList(0, candidates);
    EXPECT_EQ(candidates, (std::vector<int>{5}));

    // Linked, opposite or unknown pictures: nothing changes, the step still commits.
    for (const auto& p : {std::pair{1, 0}, std::pair{0, 3}, std::pair{0, 8}})
        pano.CtrlPointLocalHardLinkSet(p.first, p.second);
    EXPECT_EQ(d.NbPoints[0][1], 4);
    EXPECT_EQ(d.NbPoints[0][3], 0);
    // The successful link and the three calls without effect each add a step.
    EXPECT_EQ(pano.GetHistory().Count(), 4);
}

TEST(ControllerLinks, HardLinkOnPointsOneSideCannotSeeIsRefused)
{
    using namespace ControllerLinksTestDetail;
    ControllerRig rig(QStringLiteral("/tmp/rig.pano"), 4, 0);
    Pano& pano = rig.Start();
    LogLines log(pano);
    PanoDef& d = rig.Doc();
    // Picture 1 turned 45 degrees about its axis and moved so that only its corner
    // reaches into picture 0: the overlap is about a triangle, and a corner of the box
    // in the middle of its bounding rectangle can fall outside picture 1.
    const CCamera& c0 = d.cameras[0];
    // A reference into the document, so the slot sees the turned camera.
    CCamera& c1 = d.cameras[1];
    bool refused = false;
    // Searches turns in steps of 2 degrees, each with four pitches, for the first pose that hides
    // a box corner. The inner break leaves only the pitch loop, so the outer condition tests
    // refused as well.
    for (double turn = 60.0; turn <= 130.0 && !refused; turn += 2.0)
        for (double pitch : {0.0, 10.0, 20.0, 30.0})
        {
            c1.R = CMatrix::RotationFromAngles(0.0, 0.0, 45.0 * OptimRig::Deg) *
                   CMatrix::RotationFromAngles(0.0, pitch * OptimRig::Deg, 0.0) *
                   CMatrix::RotationFromAngles(turn * OptimRig::Deg, 0.0, 0.0) * c0.R;
            // Called after each change of R and before the camera is used for the overlap or a
            // projection.
            c1.Update(0);
            QRectF zoneA, zoneB;
            if (!ComputePairOverlapZones(*d.Image(0), c0, *d.Image(1), c1, zoneA, zoneB))
                continue;
            bool hidden = false;
            for (double sx : {-1.0, 1.0})
                for (double sy : {-1.0, 1.0})
                {
                    double lon, lat, x, y;
                    // Repeats the corner calculation of the hard link, with 0.165 of the zone to
                    // each side, to predict whether the slot has to refuse.
                    c0.PixelToSphere(zoneA.center().x() + sx * 0.165 * zoneA.width(),
                                     zoneA.center().y() + sy * 0.165 * zoneA.height(), lon, lat);
                    c1.SphereToPixel(lon, lat, x, y, false);
                    hidden = hidden || x < 0.0 || y < 0.0 || x >= 320.0 || y >= 240.0;
                }
            if (!hidden)
                continue;
            // Called for a single pose only, which is why exactly one error and one history step
            // are expected below.
            pano.CtrlPointLocalHardLinkSet(0, 1);
            refused = true;
            break;
        }
    ASSERT_TRUE(refused) << "no geometry with a hidden box corner found";
    EXPECT_EQ(d.NbPoints[0][1], 0);
    EXPECT_EQ(d.matches[0][1].Count(), 0);
    EXPECT_EQ(d.matches[1][0].Count(), 0);
    ASSERT_EQ(log.errors.size(), 1);
    EXPECT_TRUE(log.errors[0].contains(QStringLiteral("not visible in both pictures")));
    EXPECT_EQ(pano.GetHistoryList().last(), QStringLiteral(">>>Create hard link"));
}

TEST(ControllerLinks, SlotsAnswerByName)
{
    ControllerRig rig(QStringLiteral("/tmp/rig.pano"), 4, 10);
    Pano& pano = rig.Start();
    // Named variables, because the commas of a brace list would split the arguments of the Q_ARG
    // macro.
    const QList<LinkAB> links{LinkAB{0, 1}};
    const std::vector<int> triple{1, 2, 0};
    int count = 0;
    double rms = 0.0;
    // The lookup is by text, so the type names in Q_ARG have to match the slot's signature,
    // including the reference signs. The direct call lets the slot write into count and rms before
    // returning.
    ASSERT_TRUE(QMetaObject::invokeMethod(&pano, "Link", Qt::DirectConnection, Q_ARG(int, 0), Q_ARG(int, 1),
                                          Q_ARG(int&, count), Q_ARG(double&, rms)));
    EXPECT_EQ(count, 10);
    ASSERT_TRUE(QMetaObject::invokeMethod(&pano, "LinkRemoveLinks", Qt::DirectConnection,
                                          Q_ARG(QList<LinkAB>, links)));
    EXPECT_EQ(rig.Doc().NbPoints[0][1], 0);
    ASSERT_TRUE(QMetaObject::invokeMethod(&pano, "CtrlPointDelete", Qt::DirectConnection,
                                          Q_ARG(std::vector<int>, triple)));
    EXPECT_EQ(rig.Doc().NbPoints[1][2], 9);
    CMatch2D pts;
    ASSERT_TRUE(QMetaObject::invokeMethod(&pano, "LinkGetControlPoints", Qt::DirectConnection, Q_ARG(int, 2),
                                          Q_ARG(int, 1), Q_ARG(CMatch2D&, pts)));
    EXPECT_EQ(pts.Count(), 9);
    ASSERT_TRUE(QMetaObject::invokeMethod(&pano, "LinkSetControlPoints", Qt::DirectConnection, Q_ARG(int, 2),
                                          Q_ARG(int, 3), Q_ARG(CMatch2D, pts)));
    // Read from the mirror cell, so the points set for (2, 3) must have reached both directions.
    EXPECT_EQ(rig.Doc().NbPoints[3][2], 9);
}

