// The Levenberg-Marquardt kernels on synthetic rigs: recovery of the truth cameras from
// perturbed ones, the damping schedule and stop tests, and the special results.

#include "kernel/optim/OptimEngine.h"
#include "support/OptimRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace
{
// Engine that keeps its log lines.
class LoggingEngine : public OptimEngine
{
public:
    QStringList lines;
    QStringList errors;
    int steps = 0;

protected:
    // The kernels report through these virtual calls. A head line comes first and a summary last,
    // so tests look at lines.first() and lines.last().
    void LogLine(const QString& text) override { lines << text; }
    void ErrorLine(const QString& text) override { errors << text; }
    void StepProgress() override { ++steps; }
};

// The end is excluded: Range(1, 6) gives 1 to 5, which leaves picture 0 of a six-picture ring as
// the anchor.
std::vector<int> Range(int from, int to)
{
    std::vector<int> v;
    for (int i = from; i < to; ++i)
        v.push_back(i);
    return v;
}

// Compares absolute rotations, so it suits only fits whose anchor stands at its true orientation;
// after a fit on a displaced anchor, compare relative rotations instead. The focal limit is a
// fraction: 0.001 allows 0.8 on a focal of 800.
void ExpectNearTruth(const OptimEngine& e, const OptimRig& rig, const std::vector<int>& pictures, double maxDeg,
                     double maxFocalFraction)
{
    for (int i : pictures)
    {
        EXPECT_LT(OptimRig::AngleBetween(e.cameras[size_t(i)].R, rig.truth[size_t(i)].R), maxDeg) << "picture " << i;
        EXPECT_NEAR(e.cameras[size_t(i)].F / rig.truth[size_t(i)].F, 1.0, maxFocalFraction) << "picture " << i;
    }
}
} // namespace

TEST(OptimSchedule, DampingTakesPowersOfFiveAndResetsAboveTenToTheTen)
{
    LmSchedule s(100, 0.001f, 0.0001f, 0.02f);
    // Each rejected step multiplies the damping by 5. Fourteen of them give 5^14, about 6.1e9,
    // still below 1e10. The fifteenth would give about 3.05e10, so the damping returns to 1, and
    // the accepted step after it divides by 5 to give 0.2.
    for (int i = 0; i < 14; ++i)
        s.Judge(false);
    EXPECT_DOUBLE_EQ(s.Lambda(), std::pow(5.0, 14));
    s.Judge(false);
    EXPECT_DOUBLE_EQ(s.Lambda(), 1.0);
    s.Judge(true);
    EXPECT_DOUBLE_EQ(s.Lambda(), 0.2);
}

TEST(OptimSchedule, StopCodesInTheirOrder)
{
    struct Case
    {
        const char* name;
        // The RMS before and after each iteration. An entry starts where the one before it ended,
        // as in a real run.
        std::vector<std::pair<double, double>> iterations; // (I, N)
        int limit;
        float block;
        bool abortLast;
        int lastCode;
        int finalLimit;
    };
    // A gain of 0.00005 in one iteration stops at once. In "history" the single gains are large
    // enough, but the last three, 0.0001, 0.0001 and 0.0007, add up to only 0.0009. A NaN start
    // makes the gain NaN, which satisfies no comparison, and it must still end the run. Reaching
    // the limit of 3 while the RMS falls from 40 to 10 adds 50 iterations, unless a negative block
    // value turns that test off.
    const Case cases[] = {
        {"below one pixel", {{5.0, 0.5}}, 100, 0.02f, false, LmSchedule::BelowOnePixel, 100},
        {"small gain", {{5.0, 4.99995}}, 100, 0.02f, false, LmSchedule::IterationGain, 100},
        {"nan start", {{NAN, 1e12}}, 100, 0.02f, false, LmSchedule::IterationGain, 100},
        {"history", {{10, 9}, {9, 8.9999}, {8.9999, 8.9998}, {8.9998, 8.9991}}, 100, 0.02f, false,
         LmSchedule::HistoryGain, 100},
        {"limit grows while the block gains", {{40, 30}, {30, 20}, {20, 10}}, 3, 0.1f, false, LmSchedule::None, 53},
        {"limit is final without a block test", {{40, 30}, {30, 20}, {20, 10}}, 3, -1.0f, false,
         LmSchedule::IterationLimit, 3},
        {"abort overrides", {{40, 30}}, 100, 0.02f, true, LmSchedule::Aborted, 100},
    };
    for (const Case& c : cases)
    {
        LmSchedule s(c.limit, 0.001f, 0.0001f, c.block);
        int code = LmSchedule::None;
        int it = 0;
        for (const auto& [I, N] : c.iterations)
        {
            ++it;
            // The abort is passed with the last iteration only. In its case the RMS still falls
            // from 40 to 30, so no other test would have stopped there.
            code = s.EndIteration(it, I, N, c.abortLast && it == int(c.iterations.size()));
            if (it < int(c.iterations.size()))
            {
                // Without this check an early stop would go unnoticed, because code is overwritten
                // by the next iteration.
                ASSERT_EQ(code, LmSchedule::None) << c.name << " iteration " << it;
            }
        }
        EXPECT_EQ(code, c.lastCode) << c.name;
        EXPECT_EQ(s.Limit(), c.finalLimit) << c.name;
    }
}

TEST(OptimSchedule, FastLimitGrowsWhenTheLastThreeIterationsStillGain)
{
    LmSchedule s(10, 0.1f, 0.01f, 0.1f);
    double rms = 100.0;
    int code = LmSchedule::None;
    // The RMS falls by 1 each time, so iterations 8 to 10 take it from 93 to 90. That is still
    // progress when the limit of 10 is reached, so the limit becomes 60 and no stop code is
    // returned.
    for (int it = 1; it <= 10; ++it)
    {
        code = s.EndIteration(it, rms, rms - 1.0, false);
        rms -= 1.0;
    }
    EXPECT_EQ(code, LmSchedule::None);
    EXPECT_EQ(s.Limit(), 60);
}

TEST(OptimRobust, ReweightGivesHuberLengthsAndWeights)
{
    CMatrix r(2, 4);
    // The column lengths are 0, 1, 5 and 10 against a threshold of 2. The zero column matters too:
    // its weight must be 1, not the result of a division by zero.
    const double cols[4][2] = {{0.0, 0.0}, {0.6, 0.8}, {3.0, 4.0}, {-6.0, 8.0}};
    for (int k = 0; k < 4; ++k)
    {
        MatrixElementAt(r, 0, k) = cols[k][0];
        MatrixElementAt(r, 1, k) = cols[k][1];
    }
    CMatrix rw, w;
    OptimEngine::RobustReweight(r, rw, w, 2.0f, 2);
    // f = 0, 1 inside; 5 and 10 outside: h^2 = 2 t f - t^2.
    const double expectLen2[4] = {0.0, 1.0, 2 * 2 * 5.0 - 4, 2 * 2 * 10.0 - 4};
    // The weight is the threshold divided by the new length. For length 5 the squared length
    // becomes 2 * 2 * 5 - 4 = 16, so the weight is 2 / 4 = 0.5; for length 10 it is 2 / 6.
    const double expectW[4] = {1.0, 1.0, 2.0 / std::sqrt(16.0), 2.0 / std::sqrt(36.0)};
    for (int k = 0; k < 4; ++k)
    {
        const double len2 = rw.Get(0, k) * rw.Get(0, k) + rw.Get(1, k) * rw.Get(1, k);
        EXPECT_NEAR(len2, expectLen2[k], 1e-5) << k;
        EXPECT_NEAR(w.Get(0, k), expectW[k], 1e-6) << k;
        // Both coordinates of a point share one weight, since the threshold applies to its length
        // and not to x and y separately.
        EXPECT_EQ(w.Get(0, k), w.Get(1, k));
    }
    // With 1 as the last argument, points beyond the threshold are dropped instead of damped:
    // residual and weight become zero, while a point inside keeps its residual.
    OptimEngine::RobustReweight(r, rw, w, 2.0f, 1);
    EXPECT_EQ(rw.Get(0, 2), 0.0);
    EXPECT_EQ(w.Get(0, 3), 0.0);
    EXPECT_NEAR(rw.Get(1, 1), 0.8, 1e-7);
}

TEST(OptimAnalyticSparse, RecoversTheTruthFromPerturbedCameras)
{
    OptimRig rig = MakeRing(6);
    ASSERT_EQ(rig.LinkAll(80), 6);
    LoggingEngine e;
    rig.LoadInto(e);
    const std::vector<int> freeImages = Range(1, 6);
    // Perturb changes the engine's cameras, so it has to follow LoadInto. rig.truth stays as it
    // was and serves as the reference.
    OptimRig::Perturb(e.cameras, freeImages, 5.0, 0.10);
    // Picture 0 anchors; its focal is adjusted too.
    const float rms = e.LM_Analytic_Sparse(freeImages, {0}, 0, 3.0f, 0, false, false);
    EXPECT_LT(rms, 0.01f);
    ExpectNearTruth(e, rig, Range(0, 6), 0.01, 0.001);
    // Each of the 6 links is used in both directions, which gives 12 entries and 12 * 80 = 960
    // points.
    EXPECT_TRUE(e.lines.first().startsWith(QStringLiteral("      LM_Analytic_Sparse : vMatches 12 - totalNMatches 960 | Huber 0, dst 3 |")));
    EXPECT_TRUE(e.lines.last().startsWith(QStringLiteral("      LM_Analytic_Sparse : Init_RMS ")));
}

TEST(OptimAnalyticSparse, RmsMatchesThePixelNoise)
{
    OptimRig rig = MakeRing(6);
    rig.LinkAll(200, 0.5);
    LoggingEngine e;
    rig.LoadInto(e);
    OptimRig::Perturb(e.cameras, Range(1, 6), 3.0, 0.05);
    const float rms = e.LM_Analytic_Sparse(Range(1, 6), {0}, 0, 3.0f, 0, false, true);
    // Noise of 0.5 px per coordinate on one side: about 0.5 * sqrt(2) per point.
    EXPECT_NEAR(rms, 0.5 * std::sqrt(2.0), 0.08);
    // The angle and focal limits are wider than for exact points, because the noise shifts the
    // best fit itself away from the truth.
    ExpectNearTruth(e, rig, Range(1, 6), 0.05, 0.003);
    EXPECT_GT(e.steps, 0);
}

TEST(OptimAnalyticSparse, FixedAnchorKeepsItsRotationAndEmptyListsGiveMinusOne)
{
    OptimRig rig = MakeRing(4);
    rig.LinkAll(60);
    LoggingEngine e;
    rig.LoadInto(e);
    OptimRig::Perturb(e.cameras, Range(0, 4), 4.0, 0.05);
    // Taken after Perturb, because the anchor is held where it stands and not at its true
    // orientation. The whole ring settles around this displaced picture.
    const CMatrix anchor = e.cameras[2].R;
    const float rms = e.LM_Analytic_Sparse({0, 1, 3}, {2}, 2, 1.0f, 0, false, false);
    EXPECT_LT(rms, 1.0f);
    EXPECT_EQ(OptimRig::AngleBetween(e.cameras[2].R, anchor), 0.0);
    // The others end consistent with the anchor: relative orientations of the truth.
    EXPECT_LT(OptimRig::AngleBetween(e.cameras[0].R * e.cameras[2].R.Transpose(),
                                     rig.truth[0].R * rig.truth[2].R.Transpose()),
              0.1);

    LoggingEngine empty;
    rig.LoadInto(empty);
    // Two different ways to have nothing to fit: no pictures at all, then pictures whose pair
    // counts are all zero. Both return -1 before even the head line is logged.
    EXPECT_EQ(empty.LM_Analytic_Sparse({}, {}, 0, 3.0f, 0, false, false), -1.0f);
    empty.pairCounts.assign(4, std::vector<int>(4, 0));
    EXPECT_EQ(empty.LM_Analytic_Sparse({0, 1}, {}, 0, 3.0f, 0, false, false), -1.0f);
    EXPECT_TRUE(empty.lines.isEmpty());
}

TEST(OptimAnalyticSparse, ALinkBetweenFixedPicturesStillMovesTheirFocals)
{
    OptimRig rig = MakeRing(4);
    rig.LinkAll(40);
    LoggingEngine e;
    rig.LoadInto(e);
    // The focals start 5 percent off in opposite directions. Both pictures are fixed, so their
    // rotations must come out unchanged, but the points between them still take part and pull both
    // focals to within 1 percent.
    e.cameras[0].F *= 1.05;
    e.cameras[1].F *= 0.95;
    const CMatrix R0 = e.cameras[0].R, R1 = e.cameras[1].R;
    const float rms = e.LM_Analytic_Sparse({2}, {0, 1}, 0, 3.0f, 0, false, false);
    EXPECT_LT(rms, 1.0f);
    EXPECT_NEAR(e.cameras[0].F / rig.truth[0].F, 1.0, 0.01);
    EXPECT_NEAR(e.cameras[1].F / rig.truth[1].F, 1.0, 0.01);
    EXPECT_EQ(OptimRig::AngleBetween(e.cameras[0].R, R0), 0.0);
    EXPECT_EQ(OptimRig::AngleBetween(e.cameras[1].R, R1), 0.0);
}

TEST(OptimAnalyticSparse, NanStartStopsAtOnceWithGainCode)
{
    OptimRig rig = MakeRing(4);
    rig.LinkAll(40);
    LoggingEngine e;
    rig.LoadInto(e);
    // One NaN focal makes the starting RMS NaN. The kernel has to leave after a single iteration
    // with the gain code, as in the "nan start" case of the schedule, and not run on to its limit.
    e.cameras[1].F = NAN;
    e.LM_Analytic_Sparse({1, 2, 3}, {0}, 0, 3.0f, 0, false, false);
    ASSERT_FALSE(e.lines.isEmpty());
    EXPECT_TRUE(e.lines.last().endsWith(QStringLiteral("iterations 1 - stop 2\n"))) << e.lines.last().toStdString();
}

TEST(OptimAnalyticSparse, AbortEndsWithCodeFour)
{
    OptimRig rig = MakeRing(4);
    rig.LinkAll(40);
    LoggingEngine e;
    rig.LoadInto(e);
    OptimRig::Perturb(e.cameras, Range(1, 4), 4.0, 0.05);
    const std::vector<CCamera> before = e.cameras;
    // The flag is set before the call, so the kernel must not clear it on entry. One iteration is
    // still counted, but the focal keeps its perturbed value.
    e.abortFlag = true;
    e.LM_Analytic_Sparse({1, 2, 3}, {0}, 0, 3.0f, 0, false, false);
    ASSERT_FALSE(e.lines.isEmpty());
    EXPECT_TRUE(e.lines.last().endsWith(QStringLiteral("iterations 1 - stop 4\n")));
    EXPECT_EQ(e.cameras[1].F, before[1].F);
}

TEST(OptimDenseBundle, MatchesTheSparseKernelForOnePictureAgainstAPlacedPartner)
{
    OptimRig rig = MakeRing(4);
    rig.LinkAll(60);
    // Each kernel leaves its result in its own engine's cameras, so the comparison needs two
    // engines loaded from the same rig.
    LoggingEngine sparse, dense;
    rig.LoadInto(sparse);
    rig.LoadInto(dense);
    OptimRig::Perturb(sparse.cameras, {1}, 3.0, 0.04);
    OptimRig::Perturb(dense.cameras, {1}, 3.0, 0.04);
    const float a = sparse.LM_Analytic_Sparse({1}, {0}, 0, 3.0f, 0, false, false);
    const float b = dense.DenseBundleAdjustLM({1}, {0}, 0, 3.0f, 0, false, false);
    // Both end on the same side of one pixel, near the truth and near each other.
    EXPECT_LT(a, 1.0f);
    EXPECT_LT(b, 1.0f);
    EXPECT_LT(OptimRig::AngleBetween(sparse.cameras[1].R, dense.cameras[1].R), 0.1);
    EXPECT_NEAR(sparse.cameras[1].F / dense.cameras[1].F, 1.0, 0.003);
    EXPECT_LT(OptimRig::AngleBetween(dense.cameras[1].R, rig.truth[1].R), 0.1);
    // The dense fit keeps the fixed picture's focal; the sparse one adjusts it.
    EXPECT_EQ(dense.cameras[0].F, rig.truth[0].F);
}

TEST(OptimDenseBundle, WithoutFixedPicturesTheFirstFreeOneStays)
{
    OptimRig rig = MakeRing(4);
    rig.LinkAll(60);
    LoggingEngine e;
    rig.LoadInto(e);
    OptimRig::Perturb(e.cameras, {1, 2}, 3.0, 0.04);
    const CMatrix R0 = e.cameras[0].R;
    const double F0 = e.cameras[0].F;
    // With no fixed picture, the first entry of the free list takes the anchor's place. Some
    // picture has to: turning the whole ring together changes no residual, so the rotations would
    // have no unique solution. Picture 0 was not perturbed, so the others can be compared with the
    // truth directly.
    e.DenseBundleAdjustLM({0, 1, 2, 3}, {}, 0, 3.0f, 0, false, false);
    EXPECT_LT(OptimRig::AngleBetween(e.cameras[0].R, R0), 1e-12);
    EXPECT_EQ(e.cameras[0].F, F0);
    ExpectNearTruth(e, rig, {1, 2, 3}, 0.02, 0.002);
    EXPECT_TRUE(e.lines.last().startsWith(QStringLiteral("      DenseBundleAdjustLM : Init_RMS ")));
}

namespace
{
// Unmodelled lens values on the free cameras of a fit (the fixed one keeps the truth).
void ClearLens(OptimEngine& e, const std::vector<int>& pictures)
{
    for (int i : pictures)
    {
        CCamera& c = e.cameras[size_t(i)];
        c.K1 = c.K2 = c.K3 = 0.0;
        c.OFFSET_X = c.OFFSET_Y = 0.0;
        c.Update(0);
    }
}

// Takes the maximum, so that one badly placed picture can't hide behind the good ones as it could
// in a mean.
double WorstAngle(const OptimEngine& e, const OptimRig& rig, const std::vector<int>& pictures)
{
    double worst = 0.0;
    for (int i : pictures)
        worst = std::max(worst, OptimRig::AngleBetween(e.cameras[size_t(i)].R, rig.truth[size_t(i)].R));
    return worst;
}

void Dump(const LoggingEngine& e)
{
    // Only the presence of the variable counts, not its value. The lines go through "%s" so that a
    // percent sign in a log text isn't read as a format.
    if (qEnvironmentVariableIsSet("OPTIM_DEBUG"))
        for (const QString& l : e.lines)
            printf("%s", qPrintable(l));
}
} // namespace

// The difference kernels end a call as soon as an iteration's RMS is below one pixel,
// so exact points are recovered to sub-pixel consistency, not to machine precision.
TEST(OptimDiffSparse, RectilinearRigWithDistortionAfterTheFinalStage)
{
    OptimRig rig;
    // Yaws run from -100 to 100 in steps of 50, so the strip is open and no closing link holds its
    // two ends together. The pitch alternates between -2 and 2.
    for (int i = 0; i < 5; ++i)
    {
        RigCamera c;
        c.F = 800.0;
        c.yawDeg = -100.0 + 50.0 * i;
        c.pitchDeg = (i % 2) ? 2.0 : -2.0;
        c.K1 = -0.03;
        rig.Add(c);
    }
    rig.LinkAll(150);
    LoggingEngine e;
    rig.LoadInto(e);
    const std::vector<int> freeImages = Range(1, 5);
    // A start as the placement leaves it: near the truth, lens unknown.
    OptimRig::Perturb(e.cameras, freeImages, 0.3, 0.02);
    ClearLens(e, freeImages);
    OptimUnknowns u;
    u.sharedFocal = true;
    u.sharedDistortion = true;
    u.model = OptimUnknowns::K1;
    const float rms = static_cast<float>(e.OptimiseLensDistortion(true, freeImages, {0}, &u, true));
    Dump(e);
    EXPECT_LT(rms, 1.0f);
    // With focal and distortion shared, a camera keeps only its three rotation values, and the
    // shared part is one focal and one K1. Four free cameras thus give 4 * 3 + 2 = 14 unknowns.
    EXPECT_EQ(u.perCamera, 3);
    EXPECT_EQ(u.sharedCount, 2);
    EXPECT_LT(WorstAngle(e, rig, freeImages), 0.3);
    EXPECT_NEAR(e.cameras[3].K1, -0.03, 0.01);
    EXPECT_NEAR(e.cameras[3].F, 800.0, 8.0);
    EXPECT_TRUE(e.lines.last().startsWith(QStringLiteral("      LM_Diff_Sparse : Init_RMS ")));
    EXPECT_TRUE(e.lines.last().endsWith(QStringLiteral(" - stop 0\n")));
    EXPECT_TRUE(e.lines.contains(QStringLiteral("      COND F=0.0002, K=1, FF=10, OFF=0.1, 3D=1\n")));
}

TEST(OptimDiffSparse, FisheyeRigRecoversAnglesAndLens)
{
    OptimRig rig;
    for (int i = 0; i < 4; ++i)
    {
        RigCamera c;
        c.width = 1000;
        c.height = 1000;
        c.model = LensModel_fisheye;
        // For a fisheye, F is an angle in radians, here the 180 degrees of the image circle,
        // whereas a rectilinear F is in pixels. The tolerance of 0.03 further down is therefore
        // about 1.7 degrees.
        c.F = M_PI;
        c.yawDeg = -180.0 + 90.0 * i;
        c.pitchDeg = (i % 2) ? 5.0 : -5.0;
        c.K1 = 0.05;
        c.K2 = -0.02;
        c.K3 = 0.01;
        c.offX = 3.0;
        c.offY = -2.0;
        rig.Add(c);
    }
    rig.LinkAll(150);
    LoggingEngine e;
    rig.LoadInto(e);
    const std::vector<int> freeImages = Range(1, 4);
    OptimRig::Perturb(e.cameras, freeImages, 0.3, 0.02);
    ClearLens(e, freeImages);
    OptimUnknowns u;
    u.sharedFocal = true;
    u.sharedDistortion = true;
    u.model = OptimUnknowns::K1 | OptimUnknowns::K2 | OptimUnknowns::K3 | OptimUnknowns::Offsets;
    const float rms = static_cast<float>(e.OptimiseLensDistortion(false, freeImages, {0}, &u, true));
    Dump(e);
    EXPECT_LT(rms, 1.0f);
    // One pixel of a 180 degree circle of 1250 px is about 0.15 degree.
    EXPECT_LT(WorstAngle(e, rig, freeImages), 0.25);
    EXPECT_NEAR(e.cameras[2].F, M_PI, 0.03);
    EXPECT_NEAR(e.cameras[2].OFFSET_X, 3.0, 1.5);
    EXPECT_NEAR(e.cameras[2].OFFSET_Y, -2.0, 1.5);
    // Links 1-2 and 2-3 join free pictures and count in both directions, 1-0 and 3-0 once each: 6
    // entries of 150 points make 900. The four model flags together give 15.
    EXPECT_TRUE(e.lines[0].startsWith(QStringLiteral("      LM_fisheye_diff_sparse : vMatches 6 - totalNMatches 900 | Huber 1, dst 1 | model : 15")))
        << e.lines[0].toStdString();
}

TEST(OptimDiffSparse, MixedRigFitsThroughTheSphereForm)
{
    OptimRig rig;
    for (int i = 0; i < 4; ++i)
    {
        RigCamera c;
        c.width = 1000;
        c.height = 1000;
        c.yawDeg = -180.0 + 90.0 * i;
        // Odd pictures are fisheyes and even ones rectilinear, so each link of the ring joins the
        // two kinds. sharedFocal is not set for this fit, as one focal can't be pixels for one
        // picture and radians for the next.
        if (i % 2)
        {
            c.model = LensModel_fisheye;
            c.F = M_PI;
        }
        else
            c.F = 350.0;
        rig.Add(c);
    }
    rig.LinkAll(120);
    LoggingEngine e;
    rig.LoadInto(e);
    const std::vector<int> freeImages = Range(1, 4);
    OptimRig::Perturb(e.cameras, freeImages, 0.3, 0.0);
    OptimUnknowns u;
    const float rms = e.LM_fisheye_Diff_Sparse(freeImages, {0}, &u, 2, 1.0f, 0, false, true);
    Dump(e);
    EXPECT_LT(rms, 1.0f);
    EXPECT_LT(WorstAngle(e, rig, freeImages), 0.25);
    EXPECT_NEAR(e.cameras[2].F, 350.0, 5.0);
    EXPECT_NEAR(e.cameras[3].F, M_PI, 0.03);
}

TEST(OptimDiffSparse, FewerPointsThanUnknownsGivesTenThousand)
{
    OptimRig rig = MakeRing(4);
    ASSERT_EQ(rig.LinkAll(3), 4);
    LoggingEngine e;
    rig.LoadInto(e);
    OptimUnknowns u;
    // Each camera has three rotation values, a focal, K1, K2 and two offsets, which makes 8, or 24
    // for three cameras. The 12 points are too few, so the kernel returns 10000 after two log
    // lines, without iterating.
    u.model = OptimUnknowns::K1 | OptimUnknowns::K2 | OptimUnknowns::Offsets;
    // 12 points (1-2 twice, 0-1 twice... ) against 3 x 8 unknowns.
    EXPECT_EQ(e.LM_Diff_Sparse({0, 1, 2}, {}, &u, 2, 1.0f, 0, false, false), 10000.0f);
    EXPECT_TRUE(e.lines[0].startsWith(QStringLiteral("      LM_Diff_Sparse : vMatches 4 - totalNMatches 12 |")));
    EXPECT_EQ(e.lines.size(), 2);
}

// Differs from the analytic kernel, where a link between two fixed pictures still counts because
// it moves their focals.
TEST(OptimDiffSparse, LinksUseFreePairsInBothOrdersAndFreeFixedPairsOnce)
{
    OptimRig rig = MakeRing(4);
    rig.LinkAll(30);
    LoggingEngine e;
    rig.LoadInto(e);
    OptimUnknowns u;
    // Pictures 0-1, 1-2, 2-3, 3-0 linked; free {1, 2}, fixed {0, 3}:
    // 1-2 twice, 1-0 once, 2-3 once; 3-0 (both fixed) not at all.
    e.LM_fisheye_Diff_Sparse({1, 2}, {0, 3}, &u, 0, 1.0f, 0, false, false);
    EXPECT_TRUE(e.lines[0].startsWith(QStringLiteral("      LM_fisheye_diff_sparse : vMatches 4 - totalNMatches 120 | Huber 0")))
        << e.lines[0].toStdString();
}

namespace
{
// Throws from inside the difference kernel's loop when its second iteration is logged.
template <class Error>
class ThrowingEngine : public LoggingEngine
{
protected:
    // The log call is a hook inside the kernel's loop, so throwing here makes an iteration fail
    // halfway. Waiting for the second iteration means that the first has already improved the
    // cameras. The base class is called first, so the line that triggers the error is kept as
    // well.
    void LogLine(const QString& text) override
    {
        LoggingEngine::LogLine(text);
        if (text.startsWith(QStringLiteral("      iteration 2 ")))
            throw Error("solver gave up");
    }
};

// The engine type is a parameter so that either error can be thrown, and rig is filled for the
// caller. Picture 0 is left unperturbed as the anchor.
template <class Engine>
void LoadPerturbedRing(Engine& e, OptimRig& rig)
{
    rig = MakeRing(4);
    rig.LinkAll(40);
    rig.LoadInto(e);
    OptimRig::Perturb(e.cameras, {1, 2, 3}, 0.3, 0.03);
}
} // namespace

TEST(OptimDiffSparse, RuntimeErrorIsReportedAndTheValuesReachedAreKept)
{
    ThrowingEngine<std::runtime_error> e;
    OptimRig rig;
    LoadPerturbedRing(e, rig);
    const double before = e.ImagesRms({0, 1, 2, 3}, 0, true, nullptr);
    OptimUnknowns u;
    // A runtime_error is caught inside the kernel, passed to ErrorLine and followed by the usual
    // summary line. The RMS returned must belong to the cameras left behind, so it is computed
    // again below over the kernel's own six entries: the free links 1-2 and 2-3 in both
    // directions, and 1-0 and 3-0 once.
    const float rms = e.LM_fisheye_Diff_Sparse({1, 2, 3}, {0}, &u, 2, 1.0f, 0, false, false);
    EXPECT_EQ(e.errors, QStringList{QStringLiteral("solver gave up")});
    EXPECT_LT(rms, before);
    // The cameras hold the vector of the returned RMS.
    EXPECT_NEAR(e.LinksRms({{1, 2, 40}, {1, 0, 40}, {2, 1, 40}, {2, 3, 40}, {3, 2, 40}, {3, 0, 40}}, 0, true, nullptr),
                rms, 1e-5);
    EXPECT_TRUE(e.lines.last().startsWith(QStringLiteral("      LM_fisheye_diff_sparse : Init_RMS ")));
}

TEST(OptimDiffSparse, OtherFailuresLeaveTheCamerasAsBeforeTheKernel)
{
    ThrowingEngine<std::logic_error> e;
    OptimRig rig;
    LoadPerturbedRing(e, rig);
    // The perturbed start, not the truth, is the state to return to.
    const std::vector<CCamera> before = e.cameras;
    OptimUnknowns u;
    u.model = OptimUnknowns::K1;
    // An exception of another type leaves the kernel, so the caller gets no RMS. The improvement
    // of the first iteration must then be undone, or the cameras would hold values that no result
    // describes.
    EXPECT_THROW(e.LM_Diff_Sparse({1, 2, 3}, {0}, &u, 2, 1.0f, 0, false, false), std::logic_error);
    // All four pictures are compared, the fixed one included, and exact equality is expected
    // because the old values have to be put back and not computed anew.
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(OptimRig::AngleBetween(e.cameras[size_t(i)].R, before[size_t(i)].R), 0.0);
        EXPECT_EQ(e.cameras[size_t(i)].F, before[size_t(i)].F);
        EXPECT_EQ(e.cameras[size_t(i)].K1, before[size_t(i)].K1);
    }
}
