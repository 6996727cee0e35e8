// Placement of a rig of rows and columns with brackets: focal, yaw step and pitch step
// from fits of neighbouring positions, then every picture on the grid.

#include "kernel/optim/OptimizePanorama.h"
#include "support/OptimDocument.h"

#include <gtest/gtest.h>

namespace
{
constexpr double Deg = M_PI / 180.0;

// rows x cols positions with `brackets` pictures each, in row-by-row or
// column-by-column order; neighbouring positions 60 degrees apart in yaw and
// `pitchStep` in pitch.
OptimRig Matrix(int rows, int cols, int brackets, bool byRows, double pitchStep = 50.0)
{
    OptimRig rig;
    const double F = 600.0 / std::tan(42.0 * Deg);
    const int outer = byRows ? rows : cols, inner = byRows ? cols : rows;
    for (int o = 0; o < outer; ++o)
        for (int i = 0; i < inner; ++i)
            for (int b = 0; b < brackets; ++b)
            {
                const int r = byRows ? o : i, c = byRows ? i : o;
                RigCamera cam;
                cam.F = F;
                cam.yawDeg = (c - (cols - 1) * 0.5) * 360.0 / cols;
                cam.pitchDeg = (r - (rows - 1) * 0.5) * pitchStep;
                rig.Add(cam);
            }
    return rig;
}

double WorstRelativeAngle(const PanoDef& pano, const OptimRig& rig)
{
    double worst = 0.0;
    for (size_t i = 1; i < rig.truth.size(); ++i)
    {
        const CMatrix got = pano.cameras[i].R * pano.cameras[0].R.Transpose();
        const CMatrix want = rig.truth[i].R * rig.truth[0].R.Transpose();
        worst = std::max(worst, OptimRig::AngleBetween(got, want));
    }
    return worst;
}
} // namespace

TEST(OptimMatrixPlacement, WholePassOnTheGridRecoversTheRig)
{
    struct Case
    {
        bool byRows;
        bool fullCircle;
        double noise;
        double angleDeg;
        double rms;
    };
    // Without the full turn the yaw step comes from the fits of positions in
    // different rows, and the whole pass ends a little further from the truth.
    const Case cases[] = {
        {true, true, 0.0, 0.05, 0.5},
        {true, false, 0.0, 0.1, 0.5},
        {false, true, 0.0, 0.05, 0.5},
        {true, true, 0.3, 0.05, 1.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "rows " << c.byRows << " full " << c.fullCircle << " noise " << c.noise);
        OptimRig rig = Matrix(2, 6, 3, c.byRows);
        rig.LinkAll(40, c.noise);
        RigDocument doc(rig);
        doc.ExifFocalsFromTruth();
        doc.pano().ResizeImageGeometry();
        OptimOptions o;
        o.stageMLG = true;
        o.mlgParam = c.byRows ? 1 : 0;
        o.mlgRows = 2;
        o.mlgBrackets = 3;
        o.mlgWrap360 = c.fullCircle;
        o.stageF1 = true;
        o.stageL1 = true;
        o.stageCBP = true;
        o.stageF2 = true;
        Recorder rec(&doc.pano());
        rec.opt.SetSettings(o);
        const double rms = rec.opt.Optimize();
        EXPECT_LT(rms, c.rms);
        EXPECT_LT(WorstRelativeAngle(doc.pano(), rig), c.angleDeg);
        for (size_t i = 0; i < rig.truth.size(); ++i)
            EXPECT_NEAR(doc.pano().cameras[i].F / rig.truth[i].F, 1.0, 0.005) << i;
        // Every position was fitted: the pair lines name only neighbouring positions.
        EXPECT_GT(rec.Count(QStringLiteral("    (")), 20);
        const QString focal = rec.Line(QStringLiteral("    focal    = "));
        EXPECT_NEAR(focal.mid(15, 8).toDouble() / rig.truth[0].F, 1.0, 0.01) << qPrintable(focal);
        // The grid's one-point links are gone after the pass.
        for (size_t a = 0; a < rig.truth.size(); ++a)
            for (size_t b = 0; b < rig.truth.size(); ++b)
                EXPECT_FALSE(doc.pano().matches[a][b].temporaryLink);
        EXPECT_EQ(rec.Line(QStringLiteral("    Structure")),
                  QStringLiteral("    Structure : 2 row x 6 col, 3 bracket, 360:%1\n").arg(c.fullCircle ? 1 : 0));
        EXPECT_TRUE(rec.progress.contains(QStringLiteral("stage Matrix Local optimizing")));
    }
}

TEST(OptimMatrixPlacement, WithoutLinksTheGridFallsBackToDefaults)
{
    // 3 rows of 8 single pictures and one picture beyond the grid, no control point.
    OptimRig rig = Matrix(3, 8, 1, true);
    RigCamera extra;
    extra.yawDeg = 17.0;
    rig.Add(extra);
    RigDocument doc(rig);
    Recorder rec(&doc.pano());
    rec.opt.LoadWorkingCopy();
    std::vector<int> all;
    for (int i = 0; i < 25; ++i)
        all.push_back(i);
    const std::vector<int> out = rec.opt.MatrixLocalOptimize(true, {}, all, 1, 3, 1, false, {}, 4.0);
    EXPECT_EQ(out, all);
    EXPECT_EQ(rec.Line(QStringLiteral("    Structure")), QStringLiteral("    Structure : 3 row x 8 col, 1 bracket, 360:0\n"));
    EXPECT_TRUE(rec.Line(QStringLiteral("    focal    = ")).startsWith(QStringLiteral("    focal    = 10000,")));
    // 160 degrees over the larger of rows and columns.
    const double step = 20.0 * Deg;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 8; ++c)
        {
            const CCamera& cam = rec.opt.cameras[size_t(c + 8 * r)];
            EXPECT_EQ(cam.F, 10000.0);
            const CMatrix want = CMatrix::RotationFromAngles((c - 3.5) * step, 0.0, 0.0);
            EXPECT_LT(OptimRig::AngleBetween(cam.R, want), 1e-9) << r << " " << c;
        }
    // The picture beyond the grid keeps its orientation and takes the focal.
    EXPECT_LT(OptimRig::AngleBetween(rec.opt.cameras[24].R, rig.truth[24].R), 1e-12);
    EXPECT_EQ(rec.opt.cameras[24].F, 10000.0);
    rec.opt.StoreWorkingCopy();
}

TEST(OptimMatrixPlacement, FullCircleStepAndLensModelGuard)
{
    OptimRig rig = Matrix(1, 8, 1, true, 0.0);
    rig.LinkAll(30);
    RigDocument doc(rig);
    doc.pano().ResizeImageGeometry();
    Recorder rec(&doc.pano());
    rec.opt.LoadWorkingCopy();
    std::vector<int> all;
    for (int i = 0; i < 8; ++i)
        all.push_back(i);
    // Not every camera is a standard lens: nothing happens.
    const std::vector<CCamera> before = rec.opt.cameras;
    EXPECT_EQ(rec.opt.MatrixLocalOptimize(false, all, all, 1, 1, 1, true, {}, 16.0), all);
    EXPECT_TRUE(rec.lines.isEmpty());
    for (size_t i = 0; i < before.size(); ++i)
    {
        EXPECT_EQ(rec.opt.cameras[i].F, before[i].F);
        EXPECT_EQ(OptimRig::AngleBetween(rec.opt.cameras[i].R, before[i].R), 0.0);
    }
    // One row around the full turn: a yaw step of a quarter of pi whatever the fits gave.
    rec.opt.MatrixLocalOptimize(true, all, all, 1, 1, 1, true, {}, 16.0);
    for (int c = 0; c < 8; ++c)
    {
        const CMatrix want = CMatrix::RotationFromAngles((c - 3.5) * M_PI / 4.0, 0.0, 0.0);
        EXPECT_LT(OptimRig::AngleBetween(rec.opt.cameras[size_t(c)].R, want), 1e-9) << c;
    }
    // No vertical neighbour in a single row: the focal falls back as well.
    EXPECT_EQ(rec.opt.cameras[0].F, 10000.0);
    rec.opt.StoreWorkingCopy();
}

TEST(OptimMatrixPlacement, SpreadOfTheFitValues)
{
    struct Case
    {
        std::vector<double> values;
        double mean, spread;
    };
    const Case cases[] = {
        {{}, 0.0, 0.0},
        {{0.7}, 0.7, 0.0},
        // Equal values whose sums round to a variance just below zero.
        {{0.1, 0.1, 0.1}, 0.1, 0.0},
        {{0.2, 0.2, 0.2}, 0.2, 0.0},
        {std::vector<double>(7, 0.7), 0.7, 0.0},
        {{0.29, 0.30, 0.31, 0.60}, 0.375, 0.1301},
    };
    for (const Case& c : cases)
    {
        double mean = -1.0, spread = -1.0;
        OptimizePanorama::MeanAndSpread(c.values, mean, spread);
        EXPECT_NEAR(mean, c.mean, 1e-12);
        EXPECT_NEAR(spread, c.spread, 1e-4);
        EXPECT_FALSE(std::isnan(spread));
    }
}
