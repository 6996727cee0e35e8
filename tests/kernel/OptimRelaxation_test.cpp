// The relaxation shake and the global relaxation around the worst pair.

#include "kernel/optim/OptimEngine.h"
#include "support/OptimRig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Keeps the engine's log lines in the order they were written, so that a test can count the
// attempts and the disabled pairs the engine reports.
class LoggingEngine : public OptimEngine
{
public:
    QStringList lines;

protected:
    void LogLine(const QString& text) override { lines << text; }
};

// The bisector is the third axis, so the dot product with it is just v[2]. The clamp keeps a
// rounded length slightly above 1 from turning acos into NaN.
double AngleToBisectorDeg(const CCamera& c)
{
    double v[3];
    c.ViewDirection(v[0], v[1], v[2]);
    // The bisector of the reference cameras below is the direction of yaw 0: (0, 0, 1).
    return std::acos(std::clamp(v[2], -1.0, 1.0)) / OptimRig::Deg;
}

std::vector<CCamera> Cameras(std::initializer_list<double> yaws)
{
    std::vector<CCamera> cams;
    for (double y : yaws)
    {
        RigCamera r;
        r.yawDeg = y;
        cams.push_back(OptimRig::MakeCamera(r));
    }
    return cams;
}
} // namespace

TEST(OptimRelaxation, ShakeBringsThePairOntoItsBisectorAndStretchesTheRest)
{
    OptimEngine e;
    e.cameras = Cameras({-30.0, 30.0, 90.0, 0.0, 120.0});
    // Read before the shake, which scales the focal lengths in place.
    const double F = e.cameras[0].F;
    e.RelaxationShake({0, 1, 2, 3}, 0, 0, 1);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(e.cameras[size_t(i)].F, F * 5.0 / 6.0, 1e-9);
    EXPECT_NEAR(AngleToBisectorDeg(e.cameras[0]), 0.0, 1e-6);
    EXPECT_NEAR(AngleToBisectorDeg(e.cameras[1]), 0.0, 1e-6);
    // Picture 2 starts 90 degrees from the bisector and ends 72 away, four fifths of the angle,
    // while the pair's own 30 degrees shrink to 0.
    EXPECT_NEAR(AngleToBisectorDeg(e.cameras[2]), 72.0, 1e-6);
    // On the bisector: orientation kept (focal still scaled).
    EXPECT_EQ(OptimRig::AngleBetween(e.cameras[3].R, Cameras({0.0})[0].R), 0.0);
    // Not listed: untouched.
    EXPECT_EQ(e.cameras[4].F, F);
    EXPECT_EQ(OptimRig::AngleBetween(e.cameras[4].R, Cameras({120.0})[0].R), 0.0);
}

// The view directions of yaw 0 and 180 cancel when added, so this pair has no bisector to turn to.
// Only finite values are asked for, not a particular pose.
TEST(OptimRelaxation, OppositeReferenceCamerasLeaveFiniteValues)
{
    OptimEngine e;
    e.cameras = Cameras({0.0, 180.0, 60.0});
    e.RelaxationShake({0, 1, 2}, 0, 0, 1);
    for (const CCamera& c : e.cameras)
    {
        EXPECT_TRUE(std::isfinite(c.F));
        EXPECT_TRUE(c.R.IsFinite());
    }
}

TEST(OptimRelaxation, WorstPairNeedsTwoLinkedPairs)
{
    OptimRig rig = MakeRing(4);
    rig.LinkAll(20);
    OptimEngine e;
    rig.LoadInto(e);
    // Row 1 holds x: one point of record (2, 3) moves by 40 pixels, which makes that pair the
    // worst of the ring.
    MatrixElementAt(e.pairMatches[2][3].points2, 1, 0) += 40.0;
    int p = 0, q = 0;
    e.FindWorstPair(true, {0, 1, 2, 3}, p, q);
    EXPECT_EQ(p, 2);
    EXPECT_EQ(q, 3);
    // One linked pair only: evaluated in both orders, no pair reported.
    EXPECT_GT(e.FindWorstPair(true, {2, 3}, p, q), 0.0f);
    EXPECT_EQ(p, -1);
    EXPECT_EQ(q, -1);
    EXPECT_EQ(e.FindWorstPair(true, {}, p, q), 0.0f);
}

// A false link between pictures 1 and 4 contradicts the six true ones. The relaxation has to shake
// that pair, give it up and then fit the ring with what remains.
TEST(OptimRelaxation, WrongLinkEndsDisabledAndTheRestFits)
{
    OptimRig rig = MakeRing(6);
    ASSERT_EQ(rig.LinkAll(60), 6);
    LoggingEngine e;
    rig.LoadInto(e);
    // Pictures 1 and 4 look apart; their pair holds points of pair (0, 1).
    e.SetPair(1, 4, rig.pairs[0].pointsA, rig.pairs[0].pointsB);
    OptimRig::Perturb(e.cameras, {1, 2, 3, 4, 5}, 2.0, 0.03);
    // Saved after the perturbation, so a restore would return to the disturbed cameras and not to
    // the truth.
    e.savedCameras = e.cameras;
    const double rms = e.GlobalRelaxation(true, {1, 2, 3, 4, 5}, {0}, 5, nullptr, 5.0);
    EXPECT_GE(rms, 0.0);
    EXPECT_LT(rms, 5.0);
    // A negative count marks a disabled pair, and both orders have to carry the mark.
    EXPECT_LT(e.pairCounts[1][4], 0);
    EXPECT_LT(e.pairCounts[4][1], 0);
    EXPECT_EQ(e.pairCounts[1][2], 60);
    // The log names pictures by zero-based index, and either order may be the one reported.
    EXPECT_TRUE(e.lines.contains(QStringLiteral("    Relaxation shake (1,4)\n")) ||
                e.lines.contains(QStringLiteral("    Relaxation shake (4,1)\n")));
    EXPECT_TRUE(e.lines.filter(QStringLiteral("    RBGP ")).size() == 1);
    for (int i = 1; i < 6; ++i)
        EXPECT_LT(OptimRig::AngleBetween(e.cameras[size_t(i)].R, rig.truth[size_t(i)].R), 0.1) << i;
}

// Pictures 1 and 2 share a single linked pair, the case in which FindWorstPair reports none. The
// result is -1, and the 3 degree turn made after saving is undone exactly.
TEST(OptimRelaxation, NothingToRelaxRestoresTheSavedCameras)
{
    OptimRig rig = MakeRing(4);
    rig.LinkAll(20);
    LoggingEngine e;
    rig.LoadInto(e);
    e.savedCameras = e.cameras;
    OptimRig::Perturb(e.cameras, {1}, 3.0, 0.0);
    EXPECT_EQ(e.GlobalRelaxation(true, {1, 2}, {0}, 2, nullptr, 1.0), -1.0);
    EXPECT_EQ(OptimRig::AngleBetween(e.cameras[1].R, rig.truth[1].R), 0.0);
    EXPECT_TRUE(e.lines.isEmpty());
}

// The bound cannot be reached, so the attempts run out: two GO lines for each of the eight and one
// pair disabled each time, which leaves four of the twelve links.
TEST(OptimRelaxation, EightFailedAttemptsDisableEightPairs)
{
    OptimRig rig = MakeRing(12);
    ASSERT_EQ(rig.LinkAll(20, 0.5), 12);
    LoggingEngine e;
    rig.LoadInto(e);
    e.savedCameras = e.cameras;
    std::vector<int> freeImages;
    for (int i = 1; i < 12; ++i)
        freeImages.push_back(i);
    // No fit of noisy points gets below this bound.
    EXPECT_EQ(e.GlobalRelaxation(true, freeImages, {0}, 11, nullptr, 1e-6), -1.0);
    EXPECT_EQ(e.lines.filter(QStringLiteral("    GO rms=")).size(), 16);
    EXPECT_EQ(e.lines.filter(QStringLiteral("    RBGP ")).size(), 8);
    int disabled = 0;
    for (int a = 0; a < 12; ++a)
        for (int b = a + 1; b < 12; ++b)
            if (e.pairCounts[size_t(a)][size_t(b)] < 0)
            {
                ++disabled;
                EXPECT_LT(e.pairCounts[size_t(b)][size_t(a)], 0);
            }
    EXPECT_EQ(disabled, 8);
}
