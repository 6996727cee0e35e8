// Automatic levelling and line straightening of rigs turned by known angles.
#include "support/PreviewRig.h"

#include "kernel/document/PanoDef.h"

#include <gtest/gtest.h>

namespace
{
using PreviewRig::Camera;
using PreviewRig::Deg;
using PreviewRig::Fixture;
using PreviewRig::Ring;

// The turn given to the whole ring before levelling, in degrees. There is no yaw because turning
// about the vertical axis tilts nothing, so the levelling would have nothing to undo.
struct Tilt
{
    double pitchDeg, rollDeg;
};

class AutolevelTilted : public ::testing::TestWithParam<Tilt>
{
};

TEST_P(AutolevelTilted, QuarterTurnFitBringsATurnedRingBackLevel)
{
    // The ring starts level, so the tilt measured later comes from PanoramaRotate alone and the
    // fit has to undo exactly that.
    Fixture f(Ring(6));
    f.pano().PanoramaRotate(CMatrix::RotationFromAngles(0.0, Deg(GetParam().pitchDeg), Deg(GetParam().rollDeg)));
    // Guards the test itself: if the rotation had no effect, the checks after levelling would pass
    // without any levelling. Of the four parameter sets, the smallest tilt is Tilt{7.0, 5.0}, far
    // above 1 degree.
    ASSERT_GT(f.TiltDeg(), 1.0);
    f.preview.Autoleveling(false);
    for (int i = 0; i < 6; ++i)
        EXPECT_LT(f.TiltDeg(i), 0.1) << "camera " << i;
    EXPECT_TRUE(f.Log().contains("  Autoleveling : rms init ")) << f.Log().toStdString();
    // The number after "angle" tells which fit ran: passing false logs -1, while passing true logs
    // 0 in the next test. Checking the log keeps the two paths from being swapped unnoticed, since
    // both end with a level ring.
    EXPECT_TRUE(f.Log().contains(", angle -1\n"));
}

TEST_P(AutolevelTilted, RollFitAfterTurningPictureZeroUpright)
{
    // Picture 0 looks up; levelling first makes it the identity, then pulls every
    // roll back to 0.
    std::vector<SyntheticRig::CameraSpec> specs = Ring(6);
    // With picture 0 pitched by 20 degrees, making it the identity tilts the rest of the ring. The
    // roll fit that follows therefore has real work to do, even apart from the parameter's own
    // turn.
    specs[0].pitchDeg = 20.0;
    Fixture f(specs);
    f.pano().PanoramaRotate(CMatrix::RotationFromAngles(0.0, Deg(GetParam().pitchDeg), Deg(GetParam().rollDeg)));
    f.preview.Autoleveling(true);
    for (int i = 0; i < 6; ++i)
        EXPECT_LT(f.TiltDeg(i), 0.1) << "camera " << i;
    EXPECT_TRUE(f.Log().contains(", angle 0\n")) << f.Log().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Tilts, AutolevelTilted,
                         ::testing::Values(Tilt{10.0, 0.0}, Tilt{0.0, -12.0}, Tilt{7.0, 5.0}, Tilt{-15.0, 8.0}));

TEST(Autoleveling, OnePictureTurnsUprightOnlyWithAutoTheta)
{
    {
        // One camera with yaw 30, pitch 10 and roll 5. With true its rotation must become the
        // identity, so the yaw is dropped too and not only the tilt.
        Fixture f({Camera(30.0, 10.0, 5.0)});
        f.preview.Autoleveling(true);
        double y, p, r;
        CMatrix::ToAngles(f.pano().cameras[0].R, y, p, r);
        EXPECT_NEAR(y, 0.0, 1e-9);
        EXPECT_NEAR(p, 0.0, 1e-9);
        EXPECT_NEAR(r, 0.0, 1e-9);
        // Picture 0 is simply made upright, so no fit runs and no rms line may appear in the log.
        EXPECT_FALSE(f.Log().contains("Autoleveling"));
    }
    {
        Fixture f({Camera(30.0, 10.0, 5.0)});
        f.preview.Autoleveling(false);
        // TiltDeg stays 0 although this camera has pitch 10 and roll 5: it measures how far the
        // rig was turned from where it was placed, not the camera's own angles. A value near 0
        // here means the single picture was left as it was.
        EXPECT_NEAR(f.TiltDeg(), 0.0, 1e-5);
    }
}

TEST(Autoleveling, NoPictureDoesNothing)
{
    // An empty rig has no picture 0 to make upright and no roll to fit, so both paths must return
    // early without touching the camera list.
    Fixture f({});
    EXPECT_NO_THROW(f.preview.Autoleveling(true));
    EXPECT_NO_THROW(f.preview.Autoleveling(false));
}

TEST(Autoleveling, QuarterTurnResidualsPullToTheNearestQuarter)
{
    // Rolls 3.0 (folded to 3.0 - pi), 1.2 (towards pi/2) and 0.5 (towards 0, beyond
    // the soft limit 0.4).
    const struct
    {
        // Worked values: 3.0 - pi = -0.1416, 1.2 - pi/2 = -0.3708 and -1.3 + pi/2 = 0.2708 stay
        // under the limit 0.4 and come back signed. For 0.5 the residual is sqrt(0.4 - 0.16) =
        // 0.4899, so it grows more slowly than the distance. At exactly 0.4 the formula gives
        // sqrt(0.32 - 0.16) = 0.4, so both branches meet without a jump.
        double roll, expected;
    } cases[] = {{3.0, 3.0 - M_PI}, {1.2, 1.2 - M_PI / 2}, {0.5, std::sqrt(2 * 0.4 * 0.5 - 0.16)}, {0.3, 0.3},
                 {-1.3, -1.3 + M_PI / 2}};
    for (const auto& c : cases)
    {
        LevelingData data;
        data.count = 1;
        data.rotations.push_back(CMatrix::RotationFromAngles(0.2, 0.1, c.roll));
        // Both fit parameters are 0, so the residual depends only on the roll stored in the data.
        // The arguments 2 and 1 are the sizes of p and hx and must match these arrays.
        const float p[2] = {0.0f, 0.0f};
        float hx = 0.0f;
        LevelCostQuarterTurn(p, &hx, 2, 1, data);
        // Below the soft limit the residual is the distance itself.
        EXPECT_NEAR(hx, c.expected, 1e-5) << c.roll;
        // The plain roll cost has no quarter-turn targets. None of the listed rolls is 0, so its
        // residual must differ from 0 for every case.
        LevelCostRoll0(p, &hx, 2, 1, data);
        EXPECT_GT(std::fabs(hx), 0.0f);
    }
}

TEST(Autoleveling, UpsideDownRingIsTurnedBack)
{
    Fixture f(Ring(6));
    // Half a turn of roll is the awkward case: the quarter-turn residual folds 3.0 to 3.0 - pi and
    // so would fold pi to 0, taking an upside-down ring for a level one. This test goes through
    // Render with the AutoLevel step to see that the ring ends upright as well.
    f.pano().PanoramaRotate(CMatrix::RotationFromAngles(0.0, 0.0, M_PI));
    ASSERT_GT(f.TiltDeg(), 179.0);
    PanoUpdate steps;
    steps.AutoLevel = true;
    f.preview.SetRenderSteps(steps);
    f.preview.Render();
    for (int i = 0; i < 6; ++i)
        EXPECT_LT(f.TiltDeg(i), 0.1) << "camera " << i;
}

TEST(Autoleveling, GeometryOptions)
{
    // The camera ring's plane fitted and brought to the horizon after the roll fit:
    // the ring ends level and upright.
    {
        Fixture f(Ring(8));
        f.pano().PanoramaRotate(CMatrix::RotationFromAngles(0.0, Deg(25.0), Deg(-10.0)));
        f.pano().geo_fitHorizontalPlan = 1;
        PanoUpdate steps;
        steps.AutoLevel = true;
        f.preview.SetRenderSteps(steps);
        f.preview.Render();
        // The bound is looser than the 0.1 degrees of the roll fits, as the plane fit comes on top
        // of the roll fit. The log is printed on failure to show which step went wrong.
        EXPECT_LT(f.TiltDeg(), 0.5) << f.Log().toStdString();
    }
    // One picture: the option is logged, nothing is fitted.
    {
        Fixture f({Camera(10.0, 5.0)});
        f.pano().geo_forceHorizontal = 1;
        PanoUpdate steps;
        steps.AutoLevel = true;
        f.preview.SetRenderSteps(steps);
        f.preview.Render();
        EXPECT_TRUE(f.Log().contains("  forceHorizontal\n"));
        // The camera keeps its pitch of 5 degrees, since a tilt near 0 means that the rig was not
        // turned.
        EXPECT_LT(f.TiltDeg(), 1e-5);
    }
    // A level ring has a vertical plane normal: force horizontal leaves it.
    {
        Fixture f(Ring(6));
        f.pano().geo_forceHorizontal = 1;
        PanoUpdate steps;
        steps.AutoLevel = true;
        f.preview.SetRenderSteps(steps);
        f.preview.Render();
        EXPECT_LT(f.TiltDeg(), 0.1);
    }
}

TEST(Autoleveling, PanoramaLyingAtAPoleIsRaised)
{
    // Two cameras both looking straight down: every latitude below -1.5.
    Fixture f({Camera(0.0, -90.0, 0.0, 4.0), Camera(90.0, -90.0, 0.0, 4.0)});
    PanoUpdate steps;
    steps.AutoLevel = true;
    f.preview.SetRenderSteps(steps);
    f.preview.Render();
    // The ranges are computed after Render, so the latitudes read next belong to the pictures as
    // now turned.
    f.preview.ComputeAllRenderRange();
    double t0, t1, p0, p1;
    f.preview.GetThetaPhiRange(t0, t1, p0, p1);
    // Latitudes are in radians with the poles at about -1.571 and 1.571. Both bounds are needed:
    // p1 above -1.0 shows the range has left the lower pole, and p0 below 1.0 shows it was not
    // thrown onto the upper one.
    EXPECT_GT(p1, -1.0);
    EXPECT_LT(p0, 1.0);
}

// Pixel of a truth direction in the document as it is now turned.
void TruthToPixel(const Fixture& f, double lon, double lat, float& x, float& y)
{
    // Direction of (lon, lat) in the system's convention, then into the turned world.
    const double d[3] = {-std::sin(lat), std::sin(lon) * std::cos(lat), std::cos(lon) * std::cos(lat)};
    // Picture 0 stands for the whole rig, which works as long as all pictures are turned together.
    const CMatrix T = f.Turn(0);
    double e[3];
    // T is read as Get(row, column) with r as the column, so this multiplies by the transpose,
    // which for a rotation is its inverse.
    for (int r = 0; r < 3; ++r)
        e[r] = T.Get(0, r) * d[0] + T.Get(1, r) * d[1] + T.Get(2, r) * d[2];
    const double lon2 = std::atan2(e[1], e[2]);
    // Axis 0 points down, hence the minus sign. The clamp matters near the poles, where rounding
    // can push e[0] slightly past 1 in size and asin would return NaN.
    const double lat2 = std::asin(std::max(-1.0, std::min(1.0, -e[0])));
    double px, py;
    f.doc->pano.PanoThetaPhitoXY(lon2, lat2, px, py);
    x = float(px);
    y = float(py);
}

// Returns the two end points as x1, y1, x2, y2 in pixels. It reads the turn at the moment of the
// call, so the panorama must be rotated first and the line made afterwards; otherwise the line
// would already be upright.
std::vector<float> VerticalLine(const Fixture& f, double lonDeg, double latDeg1, double latDeg2)
{
    std::vector<float> v(4);
    TruthToPixel(f, Deg(lonDeg), Deg(latDeg1), v[0], v[1]);
    TruthToPixel(f, Deg(lonDeg), Deg(latDeg2), v[2], v[3]);
    return v;
}

TEST(LineStraightening, OneVerticalLineRollsAnEquirectangularPanoramaStraight)
{
    Fixture f(Ring(6));
    f.pano().PanoramaRotate(CMatrix::RotationFromAngles(0.0, 0.0, Deg(6.0)));
    PanoUpdate steps;
    steps.Verticales = true;
    // Drawn from top to bottom.
    steps.vertVertexes = VerticalLine(f, 0.0, 15.0, -15.0);
    // A line takes four floats, so six floats hold one whole line and a remainder of two.
    steps.vertVertexes.insert(steps.vertVertexes.end(), {1.0f, 2.0f}); // a partial line is ignored
    f.preview.SetRenderSteps(steps);
    f.preview.Render();
    EXPECT_LT(f.TiltDeg(), 0.3);
    // Render clears the flag so that the step does not run again, but leaves all six floats in
    // place, the partial line included.
    EXPECT_FALSE(f.preview.PendingSteps().Verticales);
    EXPECT_EQ(f.preview.PendingSteps().vertVertexes.size(), 6u);
}

TEST(LineStraightening, SeveralVerticalLinesFitPitchAndRoll)
{
    Fixture f(Ring(6));
    f.pano().PanoramaRotate(CMatrix::RotationFromAngles(0.0, Deg(5.0), Deg(-4.0)));
    std::vector<float> lines;
    // How far a vertical line leans depends on its longitude: straight ahead it shows mainly roll,
    // a quarter turn aside mainly pitch. Lines spread around the ring are therefore needed to find
    // both angles.
    for (double lon : {-120.0, -40.0, 30.0, 100.0})
    {
        const std::vector<float> l = VerticalLine(f, lon, -10.0, 10.0);
        lines.insert(lines.end(), l.begin(), l.end());
    }
    f.preview.VerticalesByAngles(lines);
    EXPECT_LT(f.TiltDeg(), 0.5);
}

TEST(LineStraightening, NothingToStraighten)
{
    // Horizontal lines alone with a projection other than planar, a projection whose
    // drag angle is 0, and the planar projection without any line.
    struct Case
    {
        int projection;
        std::vector<float> vert, hori;
    } cases[] = {
        {ProjectionType_Equirect, {}, {10.0f, 100.0f, 200.0f, 120.0f}},
        {ProjectionType_Mercator, {300.0f, 100.0f, 320.0f, 250.0f}, {}},
        {ProjectionType_Planar, {}, {}},
    };
    for (const Case& c : cases)
    {
        Fixture f({Camera(0.0), Camera(40.0)});
        f.pano().projection = c.projection;
        // The projection number and the projection object are separate fields and have to be set
        // together.
        f.pano().projectionObject = ZProjection::Create(c.projection);
        f.preview.ApplyVerticales(c.vert, c.hori);
        EXPECT_NEAR(f.TiltDeg(), 0.0, 1e-5) << c.projection;
        // TiltDeg would miss a turn about the vertical axis. Axis 1 is horizontal, so this element
        // falls below 1 as soon as such a turn happens.
        EXPECT_NEAR(f.Turn(0).Get(1, 1), 1.0, 1e-9) << c.projection;
    }
}

TEST(LineStraightening, PlanarLinesStraightenATiltedView)
{
    Fixture f({Camera(0.0, 0.0, 0.0, 70.0), Camera(30.0, 0.0, 0.0, 70.0)}, 800, 600);
    f.pano().projection = ProjectionType_Planar;
    f.pano().projectionObject = ZProjection::Create(ProjectionType_Planar);
    f.pano().PanoramaRotate(CMatrix::RotationFromAngles(0.0, Deg(4.0), Deg(5.0)));
    std::vector<float> vert = VerticalLine(f, -20.0, -15.0, 15.0);
    const std::vector<float> v2 = VerticalLine(f, 25.0, -15.0, 15.0);
    vert.insert(vert.end(), v2.begin(), v2.end());
    f.preview.VerticalesPlanar(vert, {});
    EXPECT_LT(f.TiltDeg(), 0.5);
}

TEST(LineStraightening, PlanarCostIsZeroForUprightLines)
{
    VerticalesData data;
    data.verticalCount = 1;
    data.verticals = {0.3f, -0.2f, 0.3f, 0.25f};
    data.horizontalCount = 1;
    // Points are longitude and latitude in radians. In a planar view a level line keeps tan(lat) /
    // cos(lon) constant: tan(0.1) / cos(0.3) = 0.1050, and times cos(0.4) this gives a latitude of
    // about 0.0964 at the second end. The vertical line is upright because both ends share
    // longitude 0.3.
    data.horizontals = {-0.3f, 0.1f, 0.4f, float(std::atan(std::tan(0.1) / std::cos(-0.3) * std::cos(0.4)))};
    const float p[3] = {0.0f, 0.0f, 0.0f};
    // Filled with 1 so that a residual the cost never writes cannot pass for 0. Vertical lines
    // come first, then horizontal ones.
    float hx[2] = {1.0f, 1.0f};
    VerticalesPlanarCost(p, hx, 3, 2, data);
    EXPECT_NEAR(hx[0], 0.0f, 1e-5f);
    EXPECT_NEAR(hx[1], 0.0f, 1e-5f);
    const float tilted[3] = {0.0f, 0.0f, 0.1f};
    VerticalesPlanarCost(tilted, hx, 3, 2, data);
    EXPECT_GT(hx[0], 1e-3f);
}
} // namespace
