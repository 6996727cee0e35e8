// The viewpoint adjustment: render ranges, horizontal centring, projection choice,
// crop window and output size on synthetic rigs.
#include "support/PreviewRig.h"

#include "kernel/document/PanoDef.h"

#include <gtest/gtest.h>

namespace
{
using PreviewRig::Camera;
using PreviewRig::Deg;
using PreviewRig::Fixture;
using PreviewRig::Ring;

// Runs the viewpoint adjustment of the preview on made-up camera rigs and checks what it leaves
// behind. A test builds a Fixture from a list of cameras, sets fields of its panorama, and lets
// RunPosition choose the steps and render. Results are then read from the panorama, from the log
// text and from the ranges, which Range computes anew. Panorama fields have to be set before
// RunPosition, and the projection has to be passed to it, since it overwrites that field. The
// range tests skip the rendering and call the range code directly.
RenderPiece Piece(double t0, double t1)
{
    RenderPiece p;
    p.thetaMin = t0;
    p.thetaMax = t1;
    return p;
}

TEST(RenderRanges, ThetaOverlapTable)
{
    std::vector<ImagePieces> list(2);
    list[0].pieces = {Piece(-M_PI, -2.5)};
    list[1].pieces = {Piece(1.0, M_PI), Piece(-1.0, 1.0)};
    // At t = 1.0 two pieces of one picture touch, and the result is their union, -1.0 to pi. At
    // -pi the piece ending at +pi does not count, although both name the same direction: the
    // comparison does not wrap. Without a hit, lo and hi come back as pi and -pi, an inverted
    // range.
    const struct
    {
        double t;
        bool found;
        double lo, hi;
    } cases[] = {
        {-M_PI, true, -M_PI, -2.5}, // only the pieces holding t count
        {1.0, true, -1.0, M_PI},    // both ends are inside
        {-2.0, false, M_PI, -M_PI}, // a gap
    };
    for (const auto& c : cases)
    {
        double lo, hi;
        EXPECT_EQ(CRenderPreview::GetThetaOverlap(c.t, list, lo, hi), c.found) << c.t;
        EXPECT_EQ(lo, c.lo) << c.t;
        EXPECT_EQ(hi, c.hi) << c.t;
    }
}

TEST(RenderRanges, NoPictureGivesEmptyRanges)
{
    Fixture f({});
    f.preview.ComputeAllRenderRange();
    EXPECT_EQ(f.Log(), QStringLiteral("   ComputeAllRenderRange\n"));
    double a, b, c, d;
    f.preview.GetThetaPhiRange(a, b, c, d);
    // With nothing to widen them, the ranges keep their minimum above their maximum, so an empty
    // range can be told from a narrow one.
    EXPECT_EQ(a, M_PI);
    EXPECT_EQ(b, -M_PI);
    EXPECT_EQ(c, M_PI / 2);
    EXPECT_EQ(d, -M_PI / 2);
    f.preview.GetXYnRange(a, b, c, d);
    EXPECT_EQ(a, 1.0);
    EXPECT_EQ(b, 0.0);
    EXPECT_EQ(c, 1.0);
    EXPECT_EQ(d, 0.0);
}

TEST(RenderRanges, ListsFollowThePictureCount)
{
    Fixture f({Camera(0.0), Camera(60.0)});
    f.preview.ComputeAllRenderRange();
    ASSERT_EQ(f.preview.PictureLists().size(), 2u);
    EXPECT_FALSE(f.preview.PictureLists()[1].pieces.empty());
    EXPECT_TRUE(f.Log().contains(QStringLiteral("     Image 1 piece 0 - (")));
    // Images and cameras are parallel lists, so both lose their last entry. The next range
    // computation must then drop the list of the removed picture.
    f.pano().images.pop_back();
    f.pano().cameras.pop_back();
    f.preview.ComputeAllRenderRange();
    EXPECT_EQ(f.preview.PictureLists().size(), 1u);
}

// Longitude range of the panorama after the viewpoint adjustment.
void Range(Fixture& f, double& t0, double& t1, double& p0, double& p1)
{
    // The ranges are computed again so that they describe the cameras as the adjustment left them.
    f.preview.ComputeAllRenderRange();
    f.preview.GetThetaPhiRange(t0, t1, p0, p1);
}

void RunPosition(Fixture& f, bool autoTheta, int projection = -1)
{
    // The default of -1 leaves the choice of projection to the adjustment; another value is kept
    // as given. This replaces whatever the test had put in the field.
    f.pano().projection = projection;
    PanoUpdate steps;
    steps.AutoTheta = autoTheta;
    f.preview.SetRenderSteps(steps);
    f.preview.Render();
}

TEST(ComputePosition, FullRingIsNotTurnedAndBecomesCylindrical)
{
    Fixture f(Ring(6));
    RunPosition(f, true);
    // A closed ring has no gap to centre on, so the overlap lines appear in the log while the
    // thetaMiddle line of a real centring does not.
    EXPECT_TRUE(f.Log().contains("  unsplit panorama\n")) << f.Log().toStdString();
    EXPECT_TRUE(f.Log().contains("  thetaMaxOverlap "));
    EXPECT_TRUE(f.Log().contains("  thetaMinOverlap "));
    EXPECT_FALSE(f.Log().contains("  thetaMiddle "));
    EXPECT_NEAR(f.Turn(0).Get(1, 1), 1.0, 1e-9);
    // 360 degrees wide, less than 90 high, away from the poles.
    EXPECT_EQ(f.pano().projection, ProjectionType_Cylindrical);
    EXPECT_EQ(f.pano().projectionObject->GetType(), ProjectionType_Cylindrical);
}

TEST(ComputePosition, PartialCylinderIsCentred)
{
    // The views reach from about 40 - 30 = 10 to 140 + 30 = 170 degrees, with the middle at 90.
    // Centring should turn that to roughly -80 to 80, so the two ends add up to nearly 0 and the
    // width of about 160 stays.
    Fixture f({Camera(40.0, 0.0, 0.0, 60.0), Camera(90.0, 0.0, 0.0, 60.0), Camera(140.0, 0.0, 0.0, 60.0)});
    RunPosition(f, true);
    EXPECT_TRUE(f.Log().contains("  thetaMiddle ")) << f.Log().toStdString();
    double t0, t1, p0, p1;
    Range(f, t0, t1, p0, p1);
    EXPECT_NEAR(t0 + t1, 0.0, 0.02);
    EXPECT_GT(t1 - t0, Deg(150.0));
    EXPECT_EQ(f.pano().projection, ProjectionType_Cylindrical);
}

TEST(ComputePosition, SinglePictureIsCentredAndPlanar)
{
    Fixture f({Camera(30.0, 0.0, 0.0, 60.0)});
    RunPosition(f, true);
    double t0, t1, p0, p1;
    Range(f, t0, t1, p0, p1);
    // The tolerance is in radians; 0.02 is a little over one degree.
    EXPECT_NEAR(t0 + t1, 0.0, 0.02);
    EXPECT_EQ(f.pano().projection, ProjectionType_Planar);
    // Fit mode 1 with a planar projection: the crop is the union of the pieces.
    double x0, x1, y0, y1;
    f.preview.GetXYnRange(x0, x1, y0, y1);
    // An empty range would have x0 = 1 and x1 = 0, so this also shows that the union was taken.
    EXPECT_GT(x1, x0);
}

TEST(ComputePosition, ProjectionChoiceByExtent)
{
    const struct
    {
        std::vector<SyntheticRig::CameraSpec> specs;
        int expected;
    } cases[] = {
        // About 100 x 60 degrees: planar.
        {{Camera(-20.0, 0.0, 0.0, 50.0, 160, 200), Camera(20.0, 0.0, 0.0, 50.0, 160, 200)}, ProjectionType_Planar},
        // About 200 x 60 degrees: cylindrical.
        {{Camera(-60.0, 0.0, 0.0, 80.0, 160, 100), Camera(0.0, 0.0, 0.0, 80.0, 160, 100),
          Camera(60.0, 0.0, 0.0, 80.0, 160, 100)},
         ProjectionType_Cylindrical},
        // Reaching the pole: equirectangular whatever the extent.
        {{Camera(0.0, 70.0, 0.0, 60.0)}, ProjectionType_Equirect},
    };
    for (const auto& c : cases)
    {
        Fixture f(c.specs);
        RunPosition(f, false);
        EXPECT_EQ(f.pano().projection, c.expected) << f.Log().toStdString();
    }
}

TEST(ComputePosition, FixedProjectionIsInstalled)
{
    Fixture f({Camera(0.0)});
    RunPosition(f, false, ProjectionType_Mercator);
    EXPECT_EQ(f.pano().projectionObject->GetType(), ProjectionType_Mercator);
    // The log names the projection by its number, so this text depends on the value of the
    // enumerator.
    EXPECT_TRUE(f.Log().contains("  projection 3\n"));
}

TEST(ComputePosition, FitModesSetTheCropWindow)
{
    {
        Fixture f({Camera(0.0, 0.0, 0.0, 60.0)});
        // Both %e marks must go while the dashes around them stay.
        f.pano().render_filenameTpl = QStringLiteral("%n-%e-%e");
        f.pano().geo_fitMode = 1;
        RunPosition(f, false, ProjectionType_Equirect);
        // 60 of 360 degrees is a sixth of the width, about 0.42 to 0.58 around the middle. The
        // limits leave room on both sides yet fail if the window stays at the full 0 to 1.
        EXPECT_GT(f.pano().XnMin, 0.3);
        EXPECT_LT(f.pano().XnMax, 0.7);
        EXPECT_EQ(f.pano().render_filenameTpl, QStringLiteral("%n--"));
    }
    {
        Fixture f({Camera(0.0, 0.0, 0.0, 60.0)});
        // The preset 0.2 shows whether the window is written: mode 2 must put it back to 0, while
        // mode 0 below must leave it alone.
        f.pano().XnMin = 0.2;
        f.pano().geo_fitMode = 2;
        RunPosition(f, false, ProjectionType_Equirect);
        EXPECT_EQ(f.pano().XnMin, 0.0);
        EXPECT_EQ(f.pano().XnMax, 1.0);
    }
    {
        Fixture f({Camera(0.0, 0.0, 0.0, 60.0)});
        f.pano().XnMin = 0.2;
        f.pano().geo_fitMode = 0;
        RunPosition(f, false, ProjectionType_Equirect);
        EXPECT_EQ(f.pano().XnMin, 0.2);
    }
}

TEST(ComputePosition, OutputSize)
{
    // Percent 0 becomes 10: a tenth of the optimal size.
    {
        Fixture f({Camera(0.0, 0.0, 0.0, 60.0)});
        f.pano().render_percent = 0.0f;
        RunPosition(f, false, ProjectionType_Equirect);
        EXPECT_EQ(f.pano().render_percent, 10.0f);
        EXPECT_GT(f.pano().MaxWidth, 0);
        // This repeats the float product and the cut to a whole number, so that rounding cannot
        // part the two: 1234 columns at 10 percent give 123.4 and hence 123.
        EXPECT_EQ(f.pano().NCols, int(double(float(f.pano().MaxWidth) * 10.0f) / 100.0));
        EXPECT_EQ(f.pano().NRows, int(double(float(f.pano().MaxHeight) * 10.0f) / 100.0));
    }
    // A full sphere with a requested width or height.
    const struct
    {
        int width, height, cols, rows;
    } cases[] = {{3000, 0, 3000, 1500}, {0, 1000, 2000, 1000}};
    for (const auto& c : cases)
    {
        std::vector<SyntheticRig::CameraSpec> specs = Ring(6, 100.0, 1600, 1200);
        // The ring alone leaves the poles open; the views straight up and down close the sphere.
        specs.push_back(Camera(0.0, 90.0, 0.0, 100.0, 1600, 1200));
        specs.push_back(Camera(0.0, -90.0, 0.0, 100.0, 1600, 1200));
        Fixture f(specs);
        f.pano().geo_fitMode = 2;
        f.pano().render_width = c.width;
        f.pano().render_height = c.height;
        RunPosition(f, false, ProjectionType_Equirect);
        // The 2 : 1 sizes hold for a full sphere, so the test stops here if the rig does not give
        // one. The next line makes sure that the 3000 columns asked for do not exceed the optimal
        // width.
        ASSERT_TRUE(f.pano().IsFull360() && f.pano().IsFull180());
        ASSERT_GE(f.pano().MaxWidth, 3000);
        EXPECT_EQ(f.pano().NCols, c.cols);
        EXPECT_EQ(f.pano().NRows, c.rows);
    }
}

TEST(ComputePosition, StepsWithoutAutoLevelDoNotTurn)
{
    Fixture f(Ring(6));
    // A half turn puts the rig upside down, and the two options set next ask for levelling. The
    // steps passed by RunPosition do not include it, so the tilt must still be near 180 degrees
    // afterwards, although the position calculation itself has run.
    f.pano().PanoramaRotate(CMatrix::RotationFromAngles(0.0, 0.0, M_PI));
    f.pano().geo_forceHorizontal = 1;
    f.pano().geo_pitch90 = 1;
    RunPosition(f, false, ProjectionType_Equirect);
    EXPECT_FALSE(f.Log().contains("forceHorizontal"));
    EXPECT_GT(f.TiltDeg(), 179.0);
    EXPECT_TRUE(f.Log().contains("POSITION CALCULUS\n"));
}
} // namespace
