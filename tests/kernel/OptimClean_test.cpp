// Bad point cleaning: per-point tolerance, goal and whole-link modes.

#include "kernel/document/OptimOptions.h"
#include "kernel/optim/OptimEngine.h"
#include "support/OptimRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
// Catches the lines the engine logs, so the tests can check which mode ran and which links were
// removed.
class LoggingEngine : public OptimEngine
{
public:
    QStringList lines;

protected:
    void LogLine(const QString& text) override { lines << text; }
};

// Distance that gives a robust residual (square root of the Huber cost, corner 1 px).
double DistanceFor(double residual)
{
    // Beyond 1 px the Huber cost is 2d - 1, so a residual r needs d = (r² + 1) / 2. For r = 5 that
    // is 13, and the square root of 2 * 13 - 1 is 5 again. At r = 1 both branches give 1.
    return residual < 1.0 ? residual : (residual * residual + 1.0) / 2.0;
}

// Two pictures whose pair (0, 1) has one point per wanted residual, exact otherwise.
struct PairWithResiduals
{
    OptimRig rig;
    LoggingEngine e;
    explicit PairWithResiduals(const std::vector<double>& residuals)
    {
        RigCamera a;
        a.yawDeg = -15.0;
        RigCamera b;
        b.yawDeg = 15.0;
        rig.Add(a);
        rig.Add(b);
        rig.Link(0, 1, int(residuals.size()));
        RigPair& p = rig.pairs.front();
        // The points of the second picture are shifted along one axis by the distance belonging to
        // each residual. This has to come before LoadInto, so that the engine receives the shifted
        // points.
        for (size_t k = 0; k < residuals.size(); ++k)
            MatrixElementAt(p.pointsB, 1, int(k)) += DistanceFor(residuals[k]);
        rig.LoadInto(e);
        // A mark unlike any point count used here; it shows that cleaning leaves the initial
        // number alone.
        e.pairMatches[0][1].initialNbPoints = 42;
    }
};

// Mode 0 works with the point threshold, mode 1 with the limit as its goal and mode 2 with the
// link threshold. The values a mode does not use are fillers.
OptimOptions CleanOptions(int mode, float threshold, int limit, float linkThreshold)
{
    OptimOptions o;
    o.cbpMode = mode;
    o.cbpThreshold = threshold;
    o.cbpLimit = limit;
    o.cbpLinkThreshold = linkThreshold;
    return o;
}
} // namespace

TEST(OptimClean, ToleranceKeepsPointsStrictlyBelow)
{
    PairWithResiduals f({1.0, 4.99, 5.0, 7.0});
    const OptimOptions o = CleanOptions(0, 5.0f, 50, 40.0f);
    // Copied before cleaning, because the engine rewrites its points in place.
    const CMatrix kept0 = f.e.pairMatches[0][1].points1;
    f.e.PostCleanPairsAndPoints(true, {0, 1}, 0, &o);
    EXPECT_EQ(f.e.lines.first(), QStringLiteral("    Mode 0, Tolerance 5\n"));
    // 1.0 and 4.99 stay; 5.0 equals the tolerance and goes together with 7.0.
    EXPECT_EQ(f.e.pairCounts[0][1], 2);
    EXPECT_EQ(f.e.pairCounts[1][0], 2);
    const CMatch2D& ab = f.e.pairMatches[0][1];
    const CMatch2D& ba = f.e.pairMatches[1][0];
    ASSERT_EQ(ab.Count(), 2);
    EXPECT_EQ(ab.points1.Get(1, 1), kept0.Get(1, 1));
    EXPECT_TRUE(ab.rmsOutdated);
    EXPECT_TRUE(ba.rmsOutdated);
    EXPECT_EQ(ab.initialNbPoints, 42);
    ASSERT_EQ(ba.Count(), 2);
    // The reverse pair is cleaned along with the forward one and stays its mirror: its first
    // points are the second points of the other.
    EXPECT_EQ(ba.points1.Get(1, 0), ab.points2.Get(1, 0));
    EXPECT_EQ(ba.points2.Get(0, 1), ab.points1.Get(0, 1));
}

TEST(OptimClean, ToleranceAboveEveryResidualRebuildsTheSamePoints)
{
    PairWithResiduals f({0.5, 2.0, 3.0});
    f.e.pairMatches[0][1].rms = 3.3;
    const OptimOptions o = CleanOptions(0, 5.0f, 50, 40.0f);
    f.e.PostCleanPairsAndPoints(true, {0, 1}, 0, &o);
    EXPECT_EQ(f.e.pairCounts[0][1], 3);
    EXPECT_FALSE(f.e.pairMatches[0][1].rmsOutdated);
    EXPECT_FALSE(f.e.pairMatches[1][0].rmsOutdated);
    // The match is rebuilt even when no point is dropped, which resets the stored value 3.3 to
    // zero. The outdated flag stays off because the points are unchanged.
    EXPECT_EQ(f.e.pairMatches[0][1].rms, 0.0);
}

TEST(OptimClean, GoalKeepsTheBestPointsWithTies)
{
    struct Case
    {
        std::vector<double> residuals;
        int goal;
        int kept;
    };
    const Case cases[] = {
        {{0.5, 2.0, 0.7, 2.0, 9.0}, 3, 4}, // tolerance 2.0001, both 2.0 stay
        {{0.5, 2.0, 0.7}, 5, 3},           // fewer points than the goal: untouched
        {{3.0, 0.5, 2.0, 0.7}, 0, 1},      // a goal below one keeps the best point
        {{3.0, 0.5, 2.0, 0.7}, -4, 1},
    };
    for (const Case& c : cases)
    {
        PairWithResiduals f(c.residuals);
        const OptimOptions o = CleanOptions(1, 5.0f, c.goal, 40.0f);
        f.e.PostCleanPairsAndPoints(true, {0, 1}, 0, &o);
        // The log shows the goal as it was given, so -4 appears although at least one point is
        // kept.
        EXPECT_EQ(f.e.lines.first(), QStringLiteral("    Mode 1, Goal %1\n").arg(c.goal));
        EXPECT_EQ(f.e.pairCounts[0][1], c.kept) << c.goal;
        EXPECT_EQ(f.e.pairCounts[1][0], c.kept) << c.goal;
        EXPECT_EQ(f.e.pairMatches[1][0].Count(), c.kept) << c.goal;
    }
}

TEST(OptimClean, LinkToleranceRemovesWholeLinksAboveIt)
{
    PairWithResiduals f({30.0, 40.0, 50.0});
    // The value of the link is measured on a separate copy, and the two thresholds are then placed
    // just above and just below it.
    const double rms = f.e.ComputeRMS(true, {0, 1}, 0, true, nullptr);
    for (float threshold : {static_cast<float>(rms) + 0.01f, static_cast<float>(rms) - 0.01f})
    {
        // Built anew for each threshold, since a removed link would spoil the next pass.
        PairWithResiduals g({30.0, 40.0, 50.0});
        const OptimOptions o = CleanOptions(2, 5.0f, 50, threshold);
        g.e.PostCleanPairsAndPoints(true, {1, 0}, 0, &o);
        const bool removed = threshold < rms;
        EXPECT_EQ(g.e.pairCounts[0][1], removed ? 0 : 3);
        EXPECT_EQ(g.e.pairCounts[1][0], removed ? 0 : 3);
        EXPECT_EQ(g.e.pairMatches[1][0].Count(), removed ? 0 : 3);
        EXPECT_EQ(g.e.lines.size(), removed ? 2 : 1);
        if (removed)
        {
            // The pictures were passed as {1, 0}, yet the link is reported with the lower index
            // first.
            EXPECT_TRUE(g.e.lines[1].startsWith(QStringLiteral("    Link cleaned ( 0, 1 ) = ")));
            EXPECT_TRUE(g.e.pairMatches[0][1].rmsOutdated);
        }
    }
}

TEST(OptimClean, UnknownModeOnlyLogsAndEmptyListsDoNothing)
{
    PairWithResiduals f({30.0, 0.5});
    const OptimOptions o = CleanOptions(3, 5.0f, 50, 40.0f);
    f.e.PostCleanPairsAndPoints(true, {0, 1}, 0, &o);
    // An unknown mode logs the same tolerance text as mode 0 but removes nothing, not even the
    // residual of 30.
    EXPECT_EQ(f.e.lines, QStringList{QStringLiteral("    Mode 3, Tolerance 5\n")});
    EXPECT_EQ(f.e.pairCounts[0][1], 2);
    for (int mode : {0, 1, 2})
    {
        // With the pictures listed, a goal of 0 would cut the pair to one point and the tolerance
        // of 5 would drop the residual of 30. The empty list leaves both points in place.
        const OptimOptions m = CleanOptions(mode, 5.0f, 0, 40.0f);
        f.e.PostCleanPairsAndPoints(true, {}, 0, &m);
        EXPECT_EQ(f.e.pairCounts[0][1], 2);
    }
}

TEST(OptimClean, GrossOutliersAreRemovedInEveryMode)
{
    // A ring with 0.3 px noise; 10 % of the points of every pair displaced by 25 to 60 px,
    // and one pair whose points belong elsewhere.
    OptimRig rig = MakeRing(6);
    ASSERT_EQ(rig.LinkAll(60, 0.3), 6);
    std::minstd_rand rng(5);
    std::uniform_real_distribution<double> gross(25.0, 60.0);
    for (RigPair& p : rig.pairs)
        for (int k = 0; k < p.pointsB.cols; k += 10)
        {
            // Both axes move by at least 25 px, about 35 px together. By the relation in
            // DistanceFor that is a residual of about 8.3, well above the tolerance of 5.
            MatrixElementAt(p.pointsB, 0, k) += gross(rng);
            MatrixElementAt(p.pointsB, 1, k) -= gross(rng);
        }
    // Columns 0, 10, 20, 30, 40 and 50 of each pair are displaced, which leaves 54 of 60. The same
    // number serves as the goal in mode 1.
    const int good = 54, perPair = 60;
    for (int mode : {0, 1})
    {
        LoggingEngine e;
        rig.LoadInto(e);
        const OptimOptions o = CleanOptions(mode, 5.0f, good, 40.0f);
        e.PostCleanPairsAndPoints(true, {0, 1, 2, 3, 4, 5}, 0, &o);
        for (const RigPair& p : rig.pairs)
        {
            const CMatch2D& m = e.pairMatches[size_t(p.a)][size_t(p.b)];
            EXPECT_EQ(e.pairCounts[size_t(p.a)][size_t(p.b)], m.Count());
            // Every outlier gone (their columns are multiples of 10), every good point kept.
            EXPECT_EQ(m.Count(), good) << "mode " << mode << " pair " << p.a << "," << p.b;
            for (int k = 0; k < m.Count(); ++k)
                EXPECT_EQ(m.points1.Get(1, k), p.pointsA.Get(1, k + k / 9 + 1));
        }
        (void)perPair;
    }
    // Whole links: the pair (1, 4) does not see itself at all.
    LoggingEngine e;
    rig.LoadInto(e);
    // Points taken from the first pair are given to two opposite pictures of the ring, so they
    // cannot fit there.
    e.SetPair(1, 4, rig.pairs[0].pointsA, rig.pairs[0].pointsB);
    const OptimOptions o = CleanOptions(2, 5.0f, 50, 40.0f);
    e.PostCleanPairsAndPoints(true, {0, 1, 2, 3, 4, 5}, 0, &o);
    EXPECT_EQ(e.pairCounts[1][4], 0);
    EXPECT_EQ(e.pairCounts[4][1], 0);
    for (const RigPair& p : rig.pairs)
        EXPECT_EQ(e.pairCounts[size_t(p.a)][size_t(p.b)], perPair);
}
