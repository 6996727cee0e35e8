// The control-point residual model: Huber cost, both forms against a direct
// computation, the residual vector's layout and the RMS aggregation.

#include "kernel/optim/OptimEngine.h"
#include "support/OptimRig.h"

#include <gtest/gtest.h>

#include <cmath>

// With threshold 1 the cost is r * r up to r = 1 and 2r - 1 beyond it, and both give 1 at the
// joint. The offset (6, 8) has r = 10 and costs 19; (0.3, 0.4) has r = 0.5 and costs 0.25.
TEST(OptimResiduals, HuberCostTable)
{
    struct Case
    {
        double dx, dy, cost;
    };
    const Case cases[] = {{0.0, 0.0, 0.0}, {1.0, 0.0, 1.0}, {0.0, -3.0, 5.0}, {0.3, 0.4, 0.25}, {6.0, 8.0, 19.0}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(HuberCost(c.dx, c.dy, 1.0), c.cost) << c.dx << "," << c.dy;
}

namespace
{
// Two pictures with hand-made points: a point exactly mapped, one 1 px off and one 3 px off.
struct PairFixture
{
    OptimRig rig;
    OptimEngine e;
    // The points are moved after Link has made exact ones and before LoadInto hands them to the
    // engine. Row 1 is x and row 0 is y, so point 1 is off sideways and point 2 along the height.
    // The unequal focal lengths keep a mix-up of the two cameras from going unnoticed.
    PairFixture()
    {
        RigCamera a;
        a.yawDeg = -20.0;
        RigCamera b;
        b.yawDeg = 20.0;
        b.F = 950.0;
        rig.Add(a);
        rig.Add(b);
        rig.Link(0, 1, 3);
        RigPair& p = rig.pairs.front();
        MatrixElementAt(p.pointsB, 1, 1) += 1.0;
        MatrixElementAt(p.pointsB, 0, 2) += 3.0;
        rig.LoadInto(e);
    }
};
} // namespace

TEST(OptimResiduals, BothFormsGiveTheDistanceOfEachPoint)
{
    PairFixture f;
    for (bool sphere : {true, false})
        for (bool robust : {false, true})
        {
            double out[3] = {-1, -1, -1};
            const MatchLink link{0, 1, 3};
            const double sum = sphere ? f.e.PairResiduals(link, 0, robust, out)
                                      : f.e.PairResidualsByMatches(link, 0, robust, out);
            EXPECT_NEAR(out[0], 0.0, 1e-6);
            EXPECT_NEAR(out[1], 1.0, 1e-6);
            // The robust form stores the square root of the Huber cost, so squaring the output
            // gives the cost again: 3 pixels cost 2 * 3 - 1 = 5. The returned sum is that of the
            // squares, 0 + 1 + 5 = 6, against 0 + 1 + 9 = 10 without it.
            EXPECT_NEAR(out[2], robust ? std::sqrt(5.0) : 3.0, 1e-6);
            EXPECT_NEAR(sum, robust ? 6.0 : 10.0, 1e-5) << sphere << robust;
        }
}

TEST(OptimResiduals, MatrixFormAgreesWithADirectComputation)
{
    OptimRig rig = MakeRing(5);
    rig.LinkAll(40);
    OptimEngine e;
    rig.LoadInto(e);
    // Moves three of the five cameras off the truth; otherwise both computations would give zero
    // and agree trivially.
    OptimRig::Perturb(e.cameras, {1, 2, 3}, 2.0, 0.03);
    for (const RigPair& p : rig.pairs)
    {
        const CCamera& ci = e.cameras[size_t(p.a)];
        const CCamera& cj = e.cameras[size_t(p.b)];
        std::vector<double> out(size_t(p.pointsA.cols));
        const double sum = e.PairResidualsByMatches({p.a, p.b, p.pointsA.cols}, 0, false, out.data());
        double direct = 0.0;
        for (int k = 0; k < p.pointsA.cols; ++k)
        {
            // World direction of the point of a, seen by b (pinhole, double precision).
            const double v[3] = {(p.pointsA.Get(0, k) - ci.cy) / ci.F, (p.pointsA.Get(1, k) - ci.cx) / ci.F, 1.0};
            double w[3] = {0, 0, 0}, u[3] = {0, 0, 0};
            // The transposed rotation of the first camera takes its ray to the world; the rotation
            // of the second then takes it into that camera.
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    w[r] += ci.R.Get(c, r) * v[c];
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    u[r] += cj.R.Get(r, c) * w[c];
            const double y = cj.F * u[0] / u[2] + cj.cy, x = cj.F * u[1] / u[2] + cj.cx;
            const double d2 = (y - p.pointsB.Get(0, k)) * (y - p.pointsB.Get(0, k))
                              + (x - p.pointsB.Get(1, k)) * (x - p.pointsB.Get(1, k));
            // The tolerance grows with the distance: 1e-7 near zero, about 1e-5 at 100 pixels.
            EXPECT_NEAR(out[size_t(k)], std::sqrt(d2), 1e-7 * (1.0 + std::sqrt(d2)));
            direct += d2;
        }
        EXPECT_NEAR(sum, direct, 1e-6 * (1.0 + direct));
    }
}

TEST(OptimResiduals, DistortedCamerasAreExactAtTheTruthInBothForms)
{
    OptimRig rig;
    for (int i = 0; i < 3; ++i)
    {
        RigCamera c;
        c.F = 800.0;
        c.yawDeg = -50.0 + 50.0 * i;
        c.K1 = -0.06;
        c.K2 = 0.01;
        c.offX = 6.0;
        c.offY = -4.0;
        rig.Add(c);
    }
    rig.LinkAll(60);
    OptimEngine e;
    rig.LoadInto(e);
    EXPECT_LT(e.ImagesRms({0, 1, 2}, 0, true, nullptr), 1e-4);
    // The matrix form takes lens terms into account only when their bits are passed, so the K1 and
    // offset bits are needed to reach the truth here.
    EXPECT_LT(e.ImagesRmsByMatches({0, 1, 2}, OptimUnknowns::K1 | OptimUnknowns::Offsets, true, nullptr), 1e-3);
    // Without lens bits the matrix form ignores the distortion and offsets.
    EXPECT_GT(e.ImagesRmsByMatches({0, 1, 2}, 0, true, nullptr), 1.0);
}

TEST(OptimResiduals, RmsAggregatesLinksInBothOrdersAndSkipsNonPositiveCounts)
{
    OptimRig rig = MakeRing(4);
    rig.LinkAll(10);
    OptimEngine e;
    rig.LoadInto(e);
    MatrixElementAt(e.pairMatches[0][1].points2, 1, 0) += 4.0; // (0,1) point 0 off by 4 px
    e.pairCounts[2][3] = -e.pairCounts[2][3];                   // disabled one way
    // Larger than the 70 values expected and filled with a marker, so that out[70] shows whether
    // the writer went past the end.
    std::vector<double> out(100, -7.0);
    const double rms = e.ImagesRmsByMatches({0, 1, 2, 3}, 0, false, out.data());
    // Links (0,1) (0,3) (1,0) (1,2) (2,1) (3,0) (3,2): 70 points.
    const std::vector<MatchLink> links = e.LinksAmong({0, 1, 2, 3});
    ASSERT_EQ(links.size(), 7u);
    EXPECT_EQ(links[0].first, 0);
    EXPECT_EQ(links[0].second, 1);
    EXPECT_NEAR(out[0], 4.0, 1e-6);
    EXPECT_EQ(out[70], -7.0);
    // The reverse record (1,0) holds its own copy of the points, still exact.
    EXPECT_NEAR(out[20], 0.0, 1e-6);
    // Rebuilds the result from the output vector: the only sizeable residual is 4, so the RMS is
    // about sqrt(16 / 70) = 0.478, taken over points and not over links.
    double sq = 0.0;
    for (int k = 0; k < 70; ++k)
        sq += out[size_t(k)] * out[size_t(k)];
    EXPECT_NEAR(rms, std::sqrt(sq / 70.0), 1e-9);

    // No link among the pictures: 0 and the output untouched.
    std::vector<double> untouched(4, -3.0);
    // Pictures 0 and 2 are not neighbours in the ring of four, so there are no points to divide
    // by.
    EXPECT_EQ(e.ImagesRms({0, 2}, 0, true, untouched.data()), 0.0);
    EXPECT_EQ(untouched[0], -3.0);
    EXPECT_EQ(e.LinksRms({}, 0, true, nullptr), 0.0);
}

// A point that cannot be projected must not turn the whole sum into NaN. It enters with a fixed
// residual, 1000 * 1000, beside the 1 and 9 of the two displaced points.
TEST(OptimResiduals, SphereFormCountsANanPointAsOneThousand)
{
    PairFixture f;
    MatrixElementAt(f.e.pairMatches[0][1].points2, 0, 0) = NAN;
    double out[3];
    const double sum = f.e.PairResiduals({0, 1, 3}, 0, false, out);
    EXPECT_EQ(out[0], 1000.0);
    EXPECT_NEAR(sum, 1000000.0 + 1.0 + 9.0, 1e-4);
}
