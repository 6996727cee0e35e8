/*
 * Checks the thinning of match lists, the rebuilding of a match set from chosen columns, and the
 * remapping of fisheye points, all on small synthetic matches. The thinning tests pass a list of
 * column indices that IsoPointFilter shortens in place while the matches stay const. The selection
 * test changes the match set itself and follows its side fields as well. The remap test compares
 * moved points with values worked out by hand. The tests share one builder, whose distinct values
 * per column show which source column a result came from.
 */
#include "kernel/detect/PairModels.h"
#include "kernel/document/CMatch2D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

namespace
{
// Matches whose picture-1 points are (y, x) pairs, with the given distances.
CMatch2D Points(const std::vector<std::pair<double, double>>& yx, const std::vector<double>& dist = {})
{
    CMatch2D m(static_cast<int>(yx.size()));
    for (size_t i = 0; i < yx.size(); ++i) {
        MatrixElementAt(m.points1, 0, int(i)) = yx[i].first;
        MatrixElementAt(m.points1, 1, int(i)) = yx[i].second;
        // The offsets 1000 and 2000 keep the second picture's values apart from the first's, so a
        // mix-up of pictures or of the y and x rows shows in the expected numbers.
        MatrixElementAt(m.points2, 0, int(i)) = 1000 + yx[i].first;
        MatrixElementAt(m.points2, 1, int(i)) = 2000 + yx[i].second;
        // Without given distances, column i gets 0.01 * i, so later columns have the greater
        // distance.
        MatrixElementAt(m.distances, int(i), 0) = i < dist.size() ? dist[i] : 0.01 * i;
        m.errors.ElementPtr(int(i)) = 0.5 * i;
    }
    return m;
}

QVector<qint32> Range(int n)
{
    QVector<qint32> v;
    for (int i = 0; i < n; ++i)
        v.push_back(i);
    return v;
}
} // namespace

TEST(PointThinning, NearDuplicatesByCityBlockDistance)
{
    struct Case
    {
        const char* name;
        double y2, x2;
        QVector<qint32> expected;
    };
    const Case cases[] = {
        {"distance 3", 102, 101, {4}},
        {"distance 4", 102, 102, {4, 9}},
        {"same spot", 100, 100, {4}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<double, double>> pts(10, {500.0, 500.0});
        for (int i = 0; i < 10; ++i)
            pts[i] = {40.0 * i, 900.0};
        // The city-block distance decides: (102, 101) is 2 + 1 = 3 away and index 9 goes, while
        // (102, 102) is 2 + 2 = 4 away and both stay. Index 4 survives as the earlier entry,
        // although its distance 0.04 is below the 0.09 of index 9.
        pts[4] = {100, 100};
        pts[9] = {c.y2, c.x2};
        const CMatch2D m = Points(pts);
        // Only the listed columns take part; the other eight points are not candidates.
        QVector<qint32> idx{4, 9};
        m.IsoPointFilter(idx, 50);
        EXPECT_EQ(idx, c.expected) << c.name;
    }
    const CMatch2D m = Points({{0, 0}});
    QVector<qint32> empty;
    m.IsoPointFilter(empty, 5);
    EXPECT_TRUE(empty.isEmpty());
}

TEST(PointThinning, FewerThanWantedAreKeptInOrder)
{
    std::vector<std::pair<double, double>> pts;
    for (int i = 0; i < 80; ++i)
        pts.push_back({10.0 * (i / 10), 10.0 * (i % 10)});
    const CMatch2D m = Points(pts);
    QVector<qint32> idx = Range(80);
    // Neighbours on this grid are 10 apart, so none is a near duplicate. The reversed list shows
    // that the caller's order is kept, not sorted by index.
    std::reverse(idx.begin(), idx.end());
    const QVector<qint32> before = idx;
    m.IsoPointFilter(idx, 100);
    EXPECT_EQ(idx, before);
}

TEST(PointThinning, WantedOneKeepsTheGreatestDistance)
{
    std::vector<std::pair<double, double>> pts;
    std::vector<double> dist;
    for (int i = 0; i < 30; ++i) {
        pts.push_back({20.0 * i, 15.0 * i});
        // The other distances reach at most 2.9, at index 29, so the winner 17 is neither the
        // first nor the last entry.
        dist.push_back(i == 17 ? 9.0 : 0.1 * i);
    }
    const CMatch2D m = Points(pts, dist);
    QVector<qint32> idx = Range(30);
    m.IsoPointFilter(idx, 1);
    EXPECT_EQ(idx, QVector<qint32>{17});
}

TEST(PointThinning, ClusteredMatchesAreSpreadAndCounted)
{
    // Most matches crowd into one corner; a sparse field covers the rest.
    std::mt19937 rng(3);
    // The standard does not fix the exact output of these distributions, even for a fixed seed, so
    // the checks below use bounds instead of exact counts.
    std::normal_distribution<double> cluster(0.0, 25.0);
    std::uniform_real_distribution<double> field(0.0, 1000.0), ud(0.0, 1.0);
    std::vector<std::pair<double, double>> pts;
    std::vector<double> dist;
    for (int i = 0; i < 1500; ++i) {
        pts.push_back({150 + cluster(rng), 150 + cluster(rng)});
        dist.push_back(ud(rng));
    }
    for (int i = 0; i < 300; ++i) {
        pts.push_back({field(rng), field(rng)});
        dist.push_back(ud(rng));
    }
    const CMatch2D m = Points(pts, dist);
    QVector<qint32> idx = Range(static_cast<int>(pts.size()));
    const int wanted = 100;
    m.IsoPointFilter(idx, wanted);

    // About one match per grid cell: near the wanted count, never a near duplicate.
    EXPECT_GE(idx.size(), wanted * 6 / 10);
    EXPECT_LE(idx.size(), wanted * 2);
    std::set<qint32> unique(idx.begin(), idx.end());
    EXPECT_EQ(unique.size(), static_cast<size_t>(idx.size()));
    int inCluster = 0;
    for (int a = 0; a < idx.size(); ++a) {
        const double ya = m.points1.Get(0, idx[a]), xa = m.points1.Get(1, idx[a]);
        // A radius of 75 is three standard deviations of the cluster, so it holds nearly all
        // clustered points. Field points that fall inside are counted too.
        if (std::hypot(ya - 150, xa - 150) < 75)
            ++inCluster;
        for (int b = a + 1; b < idx.size(); ++b)
            EXPECT_GE(std::fabs(ya - m.points1.Get(0, idx[b])) + std::fabs(xa - m.points1.Get(1, idx[b])), 4.0f);
    }
    // 83 % of the input sits in the cluster; a crowded cell gives no more than its
    // diagonal allows, so the sparse field keeps a large part of the output.
    EXPECT_LT(inCluster, idx.size() * 2 / 3);
    EXPECT_GT(idx.size() - inCluster, idx.size() / 3);

    // The same input gives the same output.
    QVector<qint32> again = Range(static_cast<int>(pts.size()));
    m.IsoPointFilter(again, wanted);
    EXPECT_EQ(again, idx);
}

TEST(KeepSelectedMatches, ListedOrderWithRepeats)
{
    CMatch2D m = Points({{1, 2}, {3, 4}, {5, 6}, {7, 8}}, {0.1, 0.2, 0.3, 0.4});
    m.initialNbPoints = 4;
    m.rms = 2.5;
    m.rmsOutdated = false;
    m.temporaryLink = true;
    // Output columns 0, 1 and 2 come from source columns 3, 1 and 3, so a repeated index gives a
    // repeated match.
    FindAlgorithms::KeepSelectedMatches(m, {3, 1, 3});
    ASSERT_EQ(m.points1.cols, 3);
    EXPECT_EQ(m.points1.Get(0, 0), 7);
    EXPECT_EQ(m.points1.Get(1, 1), 4);
    EXPECT_EQ(m.points2.Get(1, 2), 2008);
    EXPECT_EQ(m.distances[0], 0.4);
    EXPECT_EQ(m.distances[1], 0.2);
    // Two error values per match are expected, 6 for 3 matches. The first three follow the
    // selection, as in 0.5 * 3 = 1.5 and 0.5 * 1 = 0.5, and entry 3 already belongs to the second
    // half.
    ASSERT_EQ(m.errors.ElementCount(), 6);
    EXPECT_EQ(m.errors[0], 1.5);
    EXPECT_EQ(m.errors[1], 0.5);
    EXPECT_EQ(m.errors[3], 0.0);
    // The initial count stays at 4 although 3 matches remain. The old rms value also stays, but is
    // marked outdated because it no longer describes these matches.
    EXPECT_EQ(m.initialNbPoints, 4);
    EXPECT_EQ(m.rms, 2.5);
    EXPECT_TRUE(m.rmsOutdated);
    EXPECT_FALSE(m.temporaryLink);

    FindAlgorithms::KeepSelectedMatches(m, {});
    EXPECT_EQ(m.points1.ElementCount(), 0);
    EXPECT_EQ(m.distances.ElementCount(), 0);
    EXPECT_EQ(m.errors.ElementCount(), 0);
    EXPECT_EQ(m.initialNbPoints, 4);

    CMatch2D n = Points({{1, 2}});
    // Index 1 is one past the only column. The exception must leave the match set as it was.
    EXPECT_THROW(FindAlgorithms::KeepSelectedMatches(n, {1}), std::out_of_range);
    EXPECT_EQ(n.points1.cols, 1);
}

TEST(FisheyeRemap, PointsOnTheAxesAndTheCircle)
{
    const double R = 400.0;
    const FisheyeFrame f = FisheyeFrame::Of(1200, 900, 10.0, -6.0, R);
    // The centre is half the picture size plus the offset: 600 + 10 and 450 - 6. On the axes a
    // point at radius r moves to scale / 2 * r / R, so 400 gives 225 and 200 gives 112.5.
    const double cx = 610.0, cy = 444.0, scale = 450.0;
    struct Case
    {
        const char* name;
        float angle;
        double y, x;       // input
        double ey, ex;     // expected
        double tolerance;
    };
    const Case cases[] = {
        {"edge of the circle along +x", 0.0f, cy, cx + R, cy, cx + scale / 2, 0.05},
        {"centre stays", 0.0f, cy, cx, cy, cx, 0.0},
        // Straight below the centre: longitude 0, latitude mirrored upwards.
        {"below the centre", 0.0f, cy + 200, cx, cy - scale / 4, cx, 0.05},
        // A quarter turn takes a point right of the centre below it, then above.
        {"quarter turn", static_cast<float>(M_PI / 2), cy, cx + 200, cy - scale / 4, cx, 0.05},
    };
    for (const Case& c : cases) {
        CMatch2D m(1);
        MatrixElementAt(m.points1, 0, 0) = c.y;
        MatrixElementAt(m.points1, 1, 0) = c.x;
        MatrixElementAt(m.points2, 0, 0) = c.y;
        MatrixElementAt(m.points2, 1, 0) = c.x;
        RemapFisheyeMatchPoints(m, f, f, c.angle);
        EXPECT_NEAR(m.points1.Get(0, 0), c.ey, c.tolerance) << c.name;
        EXPECT_NEAR(m.points1.Get(1, 0), c.ex, c.tolerance) << c.name;
        // Both sides start from the same point and use the same frame, so they must end at exactly
        // the same place.
        EXPECT_EQ(m.points1.Get(0, 0), m.points2.Get(0, 0)) << c.name;
    }
    CMatch2D empty;
    RemapFisheyeMatchPoints(empty, f, f, 0.0f);
    EXPECT_EQ(empty.points1.ElementCount(), 0);
}
