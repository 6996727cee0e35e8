// The controller's projection, coordinate, geometry and placement slots on
// synthetic-rig documents.

#include "support/ControllerFixture.h"
#include "support/OptimRig.h"

#include <gtest/gtest.h>

#include <QtCore/QMetaObject>

#include <cmath>

namespace ControllerViewTestDetail
{
constexpr double Deg = M_PI / 180.0;

// The result is in degrees: the CamerasRotate test below turns one picture by 10 degrees and
// compares this value with 10.0. Limits such as 1e-9 on it are therefore degrees too, while the
// angles given to RotationFromAngles are radians.
double Angle(const CMatrix& a, const CMatrix& b)
{
    return OptimRig::AngleBetween(a, b);
}

// The direction of a picture's centre, in degrees.
void CentreDirection(const PanoDef& d, int i, double& lon, double& lat)
{
    // The two values come out in the form PanoThetaPhitoXY takes, so the overlap test can pass
    // them straight on to find the pixel that shows a picture's centre.
    d.cameras[size_t(i)].CenterToSphere(lon, lat);
}
} // namespace ControllerViewTestDetail

// ---------------------------------------------------------------------------
// Projection

TEST(ControllerView, ProjectionChangeCarriesTheAngularWindow)
{
    ControllerRig rig;
    Pano& pano = rig.Start([](PanoDef& d) {
        // Carrying the window over needs fit mode 0. In fit mode 1 a projection change leaves the
        // window numbers alone, as the last row of ProjectionWindowCases shows.
        d.geo_fitMode = 0;
        d.XnMin = 0.2;
        d.XnMax = 0.8;
        d.YnMin = 0.3;
        d.YnMax = 0.7;
    });
    double t0, t1, p0, p1;
    // The angles must be read before SetProjection, because the conversion goes through the
    // projection that is set at the time of the call.
    pano.XYnCropToThetaPhiCrop(0.2, 0.8, 0.3, 0.7, t0, t1, p0, p1);
    SignalCount need(&pano, &Pano::NeedRenderingPreview);
    pano.SetProjection(1);
    EXPECT_EQ(pano.GetProjection(), 1);
    EXPECT_EQ(pano.PendingLabel(), QStringLiteral("Cylindrical projection"));
    EXPECT_EQ(need.count(), 1);
    EXPECT_EQ(rig.preview->Last().ToString(), QStringLiteral(" RenderPieces Blend"));
    double n0, n1, m0, m1;
    // The window numbers may differ under the new projection, so the test converts them back to
    // angles and compares those. Equal angles mean that the same part of the sphere is still
    // framed.
    pano.XYnCropToThetaPhiCrop(rig.Doc().XnMin, rig.Doc().XnMax, rig.Doc().YnMin,
                               rig.Doc().YnMax, n0, n1, m0, m1);
    EXPECT_NEAR(n0, t0, 1e-9);
    EXPECT_NEAR(n1, t1, 1e-9);
    EXPECT_NEAR(m0, p0, 1e-9);
    EXPECT_NEAR(m1, p1, 1e-9);

    // The same id again: no label, no request.
    rig.Doc().mutex.lock();
    const size_t requests = rig.preview->RequestCount();
    rig.Doc().mutex.unlock();
    pano.SetProjection(1);
    EXPECT_EQ(rig.preview->RequestCount(), requests);
    EXPECT_EQ(need.count(), 1);
}

TEST(ControllerView, ProjectionWindowCases)
{
    struct Case
    {
        int to;
        int fitMode;
        double window[4];
        bool fitWindow; // the new window is the pictures' fit window
        bool full;      // the new window is exactly 0 .. 1
    };
    // The fourth row has margins of at most 0.0005 on each side, which counts as the full window
    // and is made exactly 0 .. 1. The fifth row repeats the first with fit mode 1: the same target
    // projection, but the window must stay as it was instead of becoming the fit window.
    const Case cases[] = {
        {5, 0, {0.2, 0.8, 0.3, 0.7}, true, false},         // Hammer cannot carry angles
        {7, 0, {0.2, 0.8, 0.3, 0.7}, true, false},
        {2, 0, {0.0, 0.6, 0.3, 0.7}, true, false},         // -pi clamps to Planar's bound
        {1, 0, {0.0005, 0.9995, 0.0002, 0.9999}, false, true},
        {5, 1, {0.2, 0.8, 0.3, 0.7}, false, false},        // left for the next pass
    };
    for (const Case& c : cases)
    {
        ControllerRig rig;
        // The window is set on the document before the projection change, so each row starts from
        // its own known state. A new rig per row keeps one change from feeding the next.
        Pano& pano = rig.Start([&c](PanoDef& d) {
            d.geo_fitMode = c.fitMode;
            d.XnMin = c.window[0];
            d.XnMax = c.window[1];
            d.YnMin = c.window[2];
            d.YnMax = c.window[3];
        });
        pano.SetProjection(c.to);
        const PanoDef& d = rig.Doc();
        if (c.fitWindow)
        {
            double x0, x1, y0, y1;
            // The fit window is computed after the change, so it already uses the new projection.
            // The comparison is exact because both sides come from the same calculation on the
            // same cameras.
            d.ComputeFitWindow(x0, x1, y0, y1);
            EXPECT_EQ(d.XnMin, x0) << c.to;
            EXPECT_EQ(d.XnMax, x1) << c.to;
            EXPECT_EQ(d.YnMin, y0) << c.to;
            EXPECT_EQ(d.YnMax, y1) << c.to;
        }
        else if (c.full)
        {
            EXPECT_EQ(d.XnMin, 0.0);
            EXPECT_EQ(d.XnMax, 1.0);
            EXPECT_EQ(d.YnMin, 0.0);
            EXPECT_EQ(d.YnMax, 1.0);
        }
        else
        {
            EXPECT_EQ(d.XnMin, c.window[0]);
            EXPECT_EQ(d.YnMax, c.window[3]);
        }
        // The document counts as modified in all of the cases, including the one where the window
        // numbers did not move.
        EXPECT_TRUE(d.dirty);
    }
}

TEST(ControllerView, FullWindowBecomesExactEvenWithoutATypeChange)
{
    ControllerRig rig;
    rig.Start([](PanoDef& d) {
        d.XnMin = 0.0005;
        d.XnMax = 0.9995;
        d.YnMin = 0.0002;
        d.YnMax = 0.9999;
        // This calls the document's own SetProjection. The controller's version returns early when
        // the id is already set, as the first test shows, so it could not be used to reach the
        // snapping of the window without a type change.
        d.SetProjection(0);
    });
    EXPECT_EQ(rig.Doc().XnMin, 0.0);
    EXPECT_EQ(rig.Doc().YnMax, 1.0);
}

TEST(ControllerView, FitWindowCoversTheSphereOrSnapsSmallPicturesToTheGrid)
{
    // Six cameras of 120 degrees see the whole sphere.
    ControllerRig rig(QStringLiteral("/x.pano"), 6);
    Pano& pano = rig.Start([](PanoDef& d) {
        for (int i = 0; i < d.ImageCount(); ++i)
            d.cameras[size_t(i)].F = 40.0; // very wide
        for (CCamera& c : d.cameras)
            c.Update(0);
    });
    double x0, x1, y0, y1;
    rig.Doc().ComputeFitWindow(x0, x1, y0, y1);
    EXPECT_EQ(x0, 0.0);
    EXPECT_EQ(x1, 1.0);

    // One tiny picture that meets no grid point.
    ControllerRig tiny(QStringLiteral("/x.pano"), 1);
    tiny.Start([](PanoDef& d) {
        d.cameras[0].F = 1e5;
        d.cameras[0].Update(0);
    });
    tiny.Doc().ComputeFitWindow(x0, x1, y0, y1);
    // A spacing of 1/99 puts 100 grid points on 0 .. 1 with both ends included. A picture too
    // small to meet any of them still has to give a window of some width, so its bounds go to grid
    // positions around it.
    const double step = 1.0 / 99.0;
    EXPECT_GT(x1, x0);
    // std::remainder gives the signed distance to the nearest multiple of the step. A bound that
    // rounding puts just below a grid point gives a tiny negative number here, where fmod would
    // give almost a whole step and fail the check.
    EXPECT_NEAR(std::remainder(x0, step), 0.0, 1e-9);
    EXPECT_NEAR(std::remainder(x1, step), 0.0, 1e-9);
    // The window has to hold the middle of the panorama, 0.5, and yet be no wider than three
    // steps, about 0.03, so it is neither empty nor blown up to the full sphere.
    EXPECT_LE(x0, 0.5);
    EXPECT_GE(x1, 0.5);
    EXPECT_LE(x1 - x0, 3 * step);
    (void)pano;
}

TEST(ControllerView, PicturesUnderAPixelAndOverlap)
{
    ControllerRig rig;
    Pano& pano = rig.Start();
    // The centre of picture 0 shows picture 0.
    double lon, lat, x, y;
    // The pixel is looked up through the projection instead of being written as a number, so the
    // check follows the fixture's cameras. The conversion to int drops the fraction and names the
    // pixel that holds the point.
    ControllerViewTestDetail::CentreDirection(rig.Doc(), 0, lon, lat);
    pano.PanoThetaPhitoXY(lon, lat, x, y);
    EXPECT_TRUE(pano.GetPictureIndexesAtCoordinates(int(x), int(y)).contains(0));
    // The same row at column 0, and the same column at row 0, meet no picture. The list must then
    // be empty, so callers have to test it before they take a first element.
    EXPECT_TRUE(pano.GetPictureIndexesAtCoordinates(0, int(y)).isEmpty());
    EXPECT_TRUE(pano.GetPictureIndexesAtCoordinates(int(x), 0).isEmpty());
    // The overlap is read before the steps below, since they change the same document: first a
    // picture is hidden, then the frame is made narrower.
    const float overlap = rig.Doc().AverageOverlap();
    EXPECT_GT(overlap, 0.0f);
    EXPECT_LT(overlap, 100.0f);
    // Hidden in its layer: never listed.
    rig.Doc().BlendedLayers[0].entries[0].visible = 0;
    EXPECT_FALSE(pano.GetPictureIndexesAtCoordinates(int(x), int(y)).contains(0));
    // Narrower than 100 pixels: only column 0 is sampled.
    rig.Doc().FrameWidth = 90;
    EXPECT_EQ(rig.Doc().AverageOverlap(), 0.0f);
}

TEST(ControllerView, ConversionsAndLines)
{
    ControllerRig rig;
    Pano& pano = rig.Start();
    int x0, x1, y0, y1;
    pano.GetProjectionExtend(x0, x1, y0, y1);
    EXPECT_EQ(x0, 0);
    // The extent gives the last pixel index, not the size, so 719 and 359 belong to a frame of 720
    // by 360 pixels.
    EXPECT_EQ(x1, 719);
    EXPECT_EQ(y0, 0);
    EXPECT_EQ(y1, 359);
    double xn, yn, xp, yp;
    // Pixels map to 0 .. 1 by dividing by the last index: 359.5 / 719 = 0.5. Dividing by the width
    // of 720 would give 0.4993 and shift the centre. The way back multiplies by the same number.
    pano.PanoXYToXYn(359.5, 179.5, xn, yn);
    EXPECT_DOUBLE_EQ(xn, 0.5);
    pano.XYnToPanoXY(xn, yn, xp, yp);
    EXPECT_DOUBLE_EQ(xp, 359.5);
    double X, Y;
    // Angle zero falls on the middle of the frame in both directions, halfway between two pixels,
    // hence the .5 in both expected positions.
    EXPECT_TRUE(pano.GetThetaLine(0.0, X));
    EXPECT_NEAR(X, 359.5, 1e-9);
    EXPECT_TRUE(pano.GetPhiLine(0.0, Y));
    EXPECT_NEAR(Y, 179.5, 1e-9);
    double t0, t1, p0, p1;
    pano.GetProjectionExtendThetaPhi(t0, t1, p0, p1);
    EXPECT_NEAR(t1, M_PI, 1e-12);
    EXPECT_TRUE(pano.isThetaPhiRangeValid());
}

TEST(ControllerView, ProjectionParametersRenderAndValidateAsOneStep)
{
    ControllerRig rig;
    Pano& pano = rig.Start();
    pano.Optimizer()->runFct = &NoOptimisation;
    pano.run();
    pano.SetProjection(2);
    // This pass commits the projection change and uses up its label. Without it the check for an
    // empty pending label further down would find the label of SetProjection.
    pano.run();
    const QVector<double> before = pano.GetProjectionParameters();
    // The size is asserted because index 5 below must lie outside the list for the case to mean
    // anything.
    ASSERT_EQ(before.size(), 1);
    SignalCount need(&pano, &Pano::NeedRenderingPreview);
    pano.SetProjectionParameter(5, 3.0); // out of range: ignored, still rendered
    EXPECT_EQ(pano.GetProjectionParameters(), before);
    EXPECT_EQ(need.count(), 1);
    pano.SetProjectionParameters({0.5});
    EXPECT_EQ(pano.GetProjectionParameters(), (QVector<double>{0.5}));
    // Changing a parameter sets no label of its own, so any number of changes can be made while a
    // control is being moved. ProjectionSettingsValidation then commits them as a single history
    // step, at once and without a pass.
    EXPECT_TRUE(pano.PendingLabel().isEmpty());
    pano.ProjectionSettingsValidation();
    EXPECT_EQ(pano.GetHistoryList().last(), QStringLiteral(">>>Projection settings edition"));
}

// ---------------------------------------------------------------------------
// Geometry

TEST(ControllerView, RotationsMultiplyOnTheRightAndUndoRestoresTheCameras)
{
    ControllerRig rig;
    Pano& pano = rig.Start();
    pano.Optimizer()->runFct = &NoOptimisation;
    // This commits the first label, so the rotation becomes a second history step and the undo has
    // an earlier one to go back to.
    pano.run();
    const std::vector<CCamera> before = rig.Doc().cameras;
    pano.PanoramaRotate(90.0f, 0.0f, 0.0f);
    EXPECT_EQ(pano.PendingLabel(), QStringLiteral("Rotate 90, 0, 0"));
    const CMatrix Rx = CMatrix::RotationFromAngles(M_PI / 2, 0.0, 0.0);
    // A panorama rotation is multiplied on the right of each camera's matrix. Putting it on the
    // left gives a different result for cameras that are not aligned with the axis, so the order
    // matters to all code that composes rotations.
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_LT(ControllerViewTestDetail::Angle(rig.Doc().cameras[i].R, before[i].R * Rx), 1e-9);
    pano.run();
    pano.HistoryUndo();
    // The limit is tighter than for the rotation above because the undo brings back stored
    // cameras. Turning back by the opposite angle, as the roll below does, goes through two more
    // multiplications and is allowed more rounding.
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_LT(ControllerViewTestDetail::Angle(rig.Doc().cameras[i].R, before[i].R), 1e-12);

    // Roll there and back restores the cameras.
    pano.PanoramaRotate(0.0f, 0.0f, 17.0f);
    pano.PanoramaRotate(0.0f, 0.0f, -17.0f);
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_LT(ControllerViewTestDetail::Angle(rig.Doc().cameras[i].R, before[i].R), 1e-9);
}

TEST(ControllerView, EachAngleOfAPanoramaRotationTurnsAboutItsOwnAxis)
{
    // Written out element by element (not through RotationFromAngles): yaw turns about
    // x, pitch about y, roll about z, each right-handed, and the whole is Rz Ry Rx.
    ControllerRig rig;
    Pano& pano = rig.Start();
    pano.Optimizer()->runFct = &NoOptimisation;
    pano.run();
    const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6); // 30 degrees
    // In the combined row the top line comes to 0.75, -0.2165, 0.625 with c = 0.866 and s = 0.5.
    // Its squares add up to 1, as a row of a rotation must. Multiplying the three in another order
    // would give other numbers, so this row fixes the order that the single turns cannot show.
    const struct
    {
        float yaw, pitch, roll;
        double m[3][3];
    } cases[] = {
        {30.0f, 0.0f, 0.0f, {{1, 0, 0}, {0, c, -s}, {0, s, c}}},
        {0.0f, 30.0f, 0.0f, {{c, 0, s}, {0, 1, 0}, {-s, 0, c}}},
        {0.0f, 0.0f, 30.0f, {{c, -s, 0}, {s, c, 0}, {0, 0, 1}}},
        // Rz(30) Ry(30) Rx(30)
        {30.0f, 30.0f, 30.0f,
         {{c * c, c * s * s - s * c, c * s * c + s * s},
          {s * c, s * s * s + c * c, s * s * c - c * s},
          {-s, c * s, c * c}}},
    };
    for (const auto& t : cases)
    {
        SCOPED_TRACE(testing::Message() << t.yaw << ", " << t.pitch << ", " << t.roll);
        // The reference is taken again for each row, because the rotations add up in the one
        // document that the loop shares.
        const std::vector<CCamera> before = rig.Doc().cameras;
        CMatrix M(3, 3);
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                MatrixElementAt(M, r, k) = t.m[r][k];
        pano.PanoramaRotate(t.yaw, t.pitch, t.roll);
        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_LT(ControllerViewTestDetail::Angle(rig.Doc().cameras[i].R, before[i].R * M), 1e-9) << i;
        pano.run();
    }
}

TEST(ControllerView, CamerasRotateTouchesOnlyTheListedValidPictures)
{
    ControllerRig rig;
    Pano& pano = rig.Start();
    const std::vector<CCamera> before = rig.Doc().cameras;
    SignalCount need(&pano, &Pano::NeedRenderingPreview);
    // Neither an empty list nor one with only invalid indexes may ask for a preview or replace the
    // pending label. In the list {2, 7} the invalid index is dropped and picture 2 still turns.
    pano.CamerasRotate(0.0f, 10.0f, 0.0f, {});
    pano.CamerasRotate(0.0f, 10.0f, 0.0f, {-1, 9});
    EXPECT_EQ(need.count(), 0);
    EXPECT_EQ(pano.PendingLabel(), QStringLiteral("Loaded"));
    pano.CamerasRotate(0.0f, 10.0f, 0.0f, {2, 7});
    EXPECT_EQ(need.count(), 1);
    for (size_t i = 0; i < before.size(); ++i)
    {
        const double moved = ControllerViewTestDetail::Angle(rig.Doc().cameras[i].R, before[i].R);
        EXPECT_NEAR(moved, i == 2 ? 10.0 : 0.0, 1e-6) << i;
        // The preview's own list is expected to be empty here, so the dirty marks checked next are
        // those of the controller's list. Only the picture that turned is marked.
        EXPECT_EQ(rig.preview->ImageStates().isEmpty() ? 0 : 1, 0);
        EXPECT_EQ(pano.ImageStates()[int(i)].dirty, i == 2 ? 1 : 0) << i;
    }
}

TEST(ControllerView, CentringBringsThePointToTheProjectionCentre)
{
    ControllerRig rig;
    Pano& pano = rig.Start();
    double x, y;
    pano.PanoThetaPhitoXY(0.5, 0.2, x, y);
    // What the panorama shows there, as seen by picture 0 or 1.
    const QVector<int> under = pano.GetPictureIndexesAtCoordinates(int(x), int(y));
    ASSERT_FALSE(under.isEmpty());
    const int pic = under.first();
    double px, py;
    // The picture pixel that shows the chosen direction is kept. It belongs to the picture and not
    // to the panorama, so after the cameras turn it can be asked where it looks now.
    rig.Doc().cameras[size_t(pic)].SphereToPixel(0.5, 0.2, px, py, false);
    pano.PanoramaCenter(float(x), float(y));
    EXPECT_EQ(pano.PendingLabel(), QStringLiteral("Center"));
    double lon, lat;
    rig.Doc().cameras[size_t(pic)].PixelToSphere(px, py, lon, lat);
    // The pixel came through single precision.
    EXPECT_NEAR(lon, 0.0, 0.002);
    EXPECT_NEAR(lat, 0.0, 0.002);

    // A pixel without a direction (outside a Hammer ellipse) changes nothing.
    pano.SetProjection(5);
    // The reference is taken again after the projection change, because centring has already
    // turned the cameras once.
    const std::vector<CCamera> before = rig.Doc().cameras;
    pano.PanoramaCenter(1.0f, 1.0f);
    EXPECT_LT(ControllerViewTestDetail::Angle(rig.Doc().cameras[0].R, before[0].R), 1e-12);
}

TEST(ControllerView, CropWindows)
{
    struct Case
    {
        int projection;
        double in[4];
        double out[4];
    };
    // The first row is clamped: -0.2 becomes 0 and 1.3 becomes 1. In the second, 0.005 and 0.995
    // are close enough to the edges to become exactly 0 and 1, while 0.1 and 0.9 stay. The third
    // row has the same input under projection 2, where the horizontal bounds are not snapped. The
    // fourth shows the snap for the vertical bounds.
    const Case cases[] = {
        {0, {-0.2, 1.3, 0.1, 0.9}, {0.0, 1.0, 0.1, 0.9}},
        {0, {0.005, 0.995, 0.1, 0.9}, {0.0, 1.0, 0.1, 0.9}},
        {2, {0.005, 0.995, 0.1, 0.9}, {0.005, 0.995, 0.1, 0.9}},
        {0, {0.2, 0.7, 0.005, 0.995}, {0.2, 0.7, 0.0, 1.0}},
    };
    for (const Case& c : cases)
    {
        ControllerRig rig;
        Pano& pano = rig.Start([&c](PanoDef& d) {
            d.projection = c.projection;
            // The id and the object are set together so that they agree. Writing them directly
            // leaves the window out of it, which a call of SetProjection may change.
            d.projectionObject = ZProjection::Create(c.projection);
        });
        // Fit is switched on first so that the check after the crop can show that cropping
        // switches it off. Otherwise the next pass could replace the window just chosen.
        pano.PanoramaFitOn();
        EXPECT_EQ(pano.PanoramaFit(), 1);
        pano.PanoramaCrop(c.in[0], c.in[1], c.in[2], c.in[3]);
        EXPECT_EQ(pano.PanoramaFit(), 0);
        EXPECT_EQ(pano.PendingLabel(), QStringLiteral("Crop"));
        const PanoDef& d = rig.Doc();
        EXPECT_DOUBLE_EQ(d.XnMin, c.out[0]);
        EXPECT_DOUBLE_EQ(d.XnMax, c.out[1]);
        EXPECT_DOUBLE_EQ(d.YnMin, c.out[2]);
        EXPECT_DOUBLE_EQ(d.YnMax, c.out[3]);
    }
}

TEST(ControllerView, RectangleCropWithoutTurnKeepsTheCameras)
{
    ControllerRig rig;
    Pano& pano = rig.Start([](PanoDef& d) {
        d.XnMin = 0.1;
        d.XnMax = 0.9;
        d.YnMin = 0.0;
        d.YnMax = 1.0;
    });
    const std::vector<CCamera> before = rig.Doc().cameras;
    pano.PanoramaCrop(359.5f, 179.5f, 100.0f, 50.0f, 0.0f);
    // These are the window units per pixel. The current window is 0.8 wide over 719 pixel
    // intervals and 1.0 high over 359, so a crop made inside a cropped view is measured in that
    // view and not in the whole panorama.
    const double w = 0.8 / 719.0, h = 1.0 / 359.0;
    // The arguments are a centre, two half sizes and an angle. The left edge is 359.5 - 100 =
    // 259.5, which gives 0.1 + 259.5 * 0.8 / 719 = 0.3887, and the right edge at 459.5 gives
    // 0.6113.
    EXPECT_NEAR(rig.Doc().XnMin, 0.1 + 259.5 * w, 1e-9);
    EXPECT_NEAR(rig.Doc().XnMax, 0.1 + 459.5 * w, 1e-9);
    EXPECT_NEAR(rig.Doc().YnMin, 129.5 * h, 1e-9);
    EXPECT_NEAR(rig.Doc().YnMax, 229.5 * h, 1e-9);
    EXPECT_LT(ControllerViewTestDetail::Angle(rig.Doc().cameras[1].R, before[1].R), 1e-12);
}

TEST(ControllerView, FitOffCommitsAtOnceAndLevellingWaitsForThePass)
{
    ControllerRig rig;
    Pano& pano = rig.Start();
    SignalCount updated(&pano, &Pano::Updated);
    pano.PanoramaFitOff();
    EXPECT_EQ(updated.count(), 1);
    EXPECT_EQ(pano.GetHistoryList(), (QVector<QString>{QStringLiteral(">>>Autofit off")}));

    // The saved project text stands for the whole document. Levelling and vertical lines only
    // queue a request, so the text must be the same until a pass carries them out.
    const QByteArray before = rig.Project();
    pano.PanoramaLeveling();
    EXPECT_EQ(rig.preview->Last().ToString(), QStringLiteral(" AutoLevel RenderPieces Blend"));
    pano.PanoramaSetVertical({1, 2, 3, 4}, {5, 6, 7, 8});
    EXPECT_EQ(rig.preview->Last().ToString(), QStringLiteral(" Verticales RenderPieces Blend"));
    // The line points travel inside the request, as the document does not hold them yet.
    EXPECT_EQ(rig.preview->Last().vertVertexes, (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(rig.preview->Last().horiVertexes, (std::vector<float>{5, 6, 7, 8}));
    EXPECT_EQ(pano.PendingLabel(), QStringLiteral("Vertical lines"));
    EXPECT_EQ(rig.Project(), before);
}

TEST(ControllerView, AutoCropProposalMargins)
{
    ControllerRig rig;
    Pano& pano = rig.Start([](PanoDef& d) {
        d.FrameWidth = 800;
        d.FrameHeight = 400;
        d.MaxWidth = 8000;
        d.YnMin = 0.1;
        d.YnMax = 0.9;
    });
    pano.Optimizer()->runFct = &NoOptimisation;
    // The last preview: an opaque block inside a transparent frame.
    ZImage& bitmap = rig.preview->bitmap;
    // The channels are 32 bit floats, four to a pixel, so the loop below writes all four of them,
    // alpha included. Rows 50 to 349 and columns 100 to 699 become opaque and the rest stays
    // transparent.
    bitmap.Create(800, 400, ZImage::RGBA, 32, true);
    for (int y = 50; y < 350; ++y)
    {
        float* row = reinterpret_cast<float*>(bitmap.Line(y));
        for (int x = 100; x < 700; ++x)
            for (int k = 0; k < 4; ++k)
                row[4 * x + k] = 1.0f;
    }
    pano.run();
    float x0, x1, y0, y1;
    pano.GetAutoCrop(x0, x1, y0, y1);
    // Across the width the proposal is the whole frame, although the block leaves 100 transparent
    // columns on either side. Only the rows follow the covered area.
    EXPECT_EQ(x0, 0.0f);
    EXPECT_EQ(x1, 800.0f);
    // The covered rows, moved in by 800 / 8000 * 10 + 1 = 2 pixels.
    float a0, a1, b0, b1;
    // The covered rows are taken from the bitmap's own calculation, so the test checks the margin
    // and not how the rectangle is found.
    bitmap.AutoCropRect(a0, a1, b0, b1);
    EXPECT_EQ(y0, b0 + 2.0f);
    EXPECT_EQ(y1, b1 - 2.0f);
}

// ---------------------------------------------------------------------------
// Placement

TEST(ControllerView, ImageLocationRoundTrip)
{
    ControllerRig rig;
    Pano& pano = rig.Start();
    pano.SetImageLocation(1, 0.3, 0.1, -0.2, M_PI / 2);
    double yaw, pitch, roll, focal, fov, k1, k2, k3, ox, oy;
    pano.GetImageLocation(1, yaw, pitch, roll, focal, fov, k1, k2, k3, ox, oy);
    EXPECT_NEAR(yaw, 0.3, 1e-12);
    EXPECT_NEAR(pitch, 0.1, 1e-12);
    EXPECT_NEAR(roll, -0.2, 1e-12);
    EXPECT_NEAR(fov, M_PI / 2, 1e-12);
    EXPECT_NEAR(rig.Doc().cameras[1].F, 160.0, 1e-9); // half of 320 pixels
    EXPECT_NEAR(focal, 160.0 / rig.Doc().cameras[1].pixelsPerMm, 1e-9);
    EXPECT_EQ(pano.ImageStates()[1].dirty, 1);
    // Placing a picture marks it dirty but sets no label, so the label of the loaded project is
    // still pending. The history entry comes from a separate validating call.
    EXPECT_TRUE(pano.PendingLabel() == QStringLiteral("Loaded"));

    // Out of range: outputs untouched, document unchanged.
    for (int index : {-1, 4})
    {
        double v[10];
        std::fill(std::begin(v), std::end(v), 7.0);
        pano.GetImageLocation(index, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]);
        for (double e : v)
            EXPECT_EQ(e, 7.0);
        pano.SetImageLocation(index, 0.0, 0.0, 0.0, 1.0);
    }
}

TEST(ControllerView, MouseTranslationMovesTheGroupAsOneBody)
{
    ControllerRig rig;
    Pano& pano = rig.Start();
    const std::vector<CCamera> before = rig.Doc().cameras;
    double x, y;
    pano.PanoThetaPhitoXY(0.4, 0.3, x, y);
    SignalCount need(&pano, &Pano::NeedRenderingPreview);
    // The first picture in the list is the reference: it is brought to the given pixel and keeps
    // its roll. The others follow it with the same turn.
    pano.SetMouseTranslation({1, 3}, float(x), float(y));
    double yaw, pitch, roll, f, fov, k1, k2, k3, ox, oy;
    pano.GetImageLocation(1, yaw, pitch, roll, f, fov, k1, k2, k3, ox, oy);
    EXPECT_NEAR(yaw, 0.4, 0.002);
    EXPECT_NEAR(pitch, 0.3, 0.002);
    double yaw0, pitch0, roll0;
    CMatrix::ToAngles(before[1].R, yaw0, pitch0, roll0);
    EXPECT_NEAR(roll, roll0, 1e-9);
    // Picture 3 keeps its orientation relative to picture 1.
    const CMatrix rel = rig.Doc().cameras[3].R * rig.Doc().cameras[1].R.Transpose();
    EXPECT_LT(ControllerViewTestDetail::Angle(rel, before[3].R * before[1].R.Transpose()), 1e-9);
    EXPECT_EQ(need.count(), 1);
    EXPECT_EQ(rig.preview->Last().Indexes, (QVector<int>{1, 3}));
    EXPECT_EQ(rig.preview->Last().ToString(), QStringLiteral(" RenderPieces Blend"));
    EXPECT_NEAR(pano.ImageStates()[1].centerX, x, 1.0);

    // Roll adds to the reference and turns the other with it; zoom needs one fov each.
    pano.SetMouseRotation({1, 3}, 0.1f);
    double roll2;
    pano.GetImageLocation(1, yaw, pitch, roll2, f, fov, k1, k2, k3, ox, oy);
    EXPECT_NEAR(roll2, roll + 0.1, 1e-6);
    const double F3 = rig.Doc().cameras[3].F;
    // One angle for two pictures does not match in length, so the call is ignored. With two values
    // the first is applied, and the 0.0 leaves picture 3 as it was.
    pano.SetMouseZoom({1, 3}, {0.8});
    pano.GetImageLocation(1, yaw, pitch, roll, f, fov, k1, k2, k3, ox, oy);
    EXPECT_NE(fov, 0.8);
    pano.SetMouseZoom({1, 3}, {0.8, 0.0});
    pano.GetImageLocation(1, yaw, pitch, roll, f, fov, k1, k2, k3, ox, oy);
    EXPECT_NEAR(fov, 0.8, 1e-12);
    EXPECT_EQ(rig.Doc().cameras[3].F, F3);
}

TEST(ControllerView, WholePanoramaMoveCarriesTheDraggedDirection)
{
    ControllerRig rig;
    Pano& pano = rig.Start();
    const std::vector<CCamera> before = rig.Doc().cameras;
    // No move when start and end agree.
    pano.RTPPanoMove(300.0f, 150.0f, 300.0f, 150.0f);
    pano.RTPPanoRotate(300.0f, 150.0f, 0.0f);
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_LT(ControllerViewTestDetail::Angle(rig.Doc().cameras[i].R, before[i].R), 1e-9);

    // What picture 1 (looking at -45 degrees) showed at the start pixel shows at the
    // end pixel afterwards.
    double t0, p0, t1, p1;
    pano.PanoXYtoThetaPhi(300.0, 150.0, t0, p0);
    pano.PanoXYtoThetaPhi(340.0, 170.0, t1, p1);
    double px, py;
    // The start pixel must lie in picture 1, otherwise the picture pixel followed through the move
    // would not be one the picture has.
    ASSERT_TRUE(rig.Doc().cameras[1].IsVisible(t0, p0));
    rig.Doc().cameras[1].SphereToPixel(t0, p0, px, py, false);
    pano.RTPPanoMove(300.0f, 150.0f, 340.0f, 170.0f);
    double lon, lat;
    rig.Doc().cameras[1].PixelToSphere(px, py, lon, lat);
    EXPECT_NEAR(lon, t1, 1e-9);
    EXPECT_NEAR(lat, p1, 1e-9);
    // Dragged by (t1 - t0) along the equator-ish path: the view turned by that angle.
    EXPECT_NEAR(ControllerViewTestDetail::Angle(rig.Doc().cameras[2].R, before[2].R),
                ControllerViewTestDetail::Angle(CMatrix::RotationFromAngles(t0, p0, 0.0),
                                                CMatrix::RotationFromAngles(t1, p1, 0.0)),
                1e-6);
}

TEST(ControllerView, RealTimePreviewModeMakesNoRequests)
{
    ControllerRig rig;
    Pano& pano = rig.Start();
    pano.Optimizer()->runFct = &NoOptimisation;
    rig.preview->rtpMode = 1;
    pano.run();
    // The controller takes over the mode from the preview during the pass, so the mode has to be
    // set before run(). The request count is read afterwards, which leaves out what the pass
    // itself asked for.
    ASSERT_EQ(pano.RtpMode(), 1);
    const size_t requests = rig.preview->RequestCount();
    SignalCount need(&pano, &Pano::NeedRenderingPreview);
    pano.SetMouseTranslation({0}, 300.0f, 150.0f);
    pano.RTPPanoMove(300.0f, 150.0f, 310.0f, 150.0f);
    EXPECT_EQ(need.count(), 0);
    EXPECT_EQ(rig.preview->RequestCount(), requests);
    // No request is made, but the moved picture is still marked dirty. RTPSetViewport then hands
    // its five numbers to the preview and clears the mark.
    EXPECT_EQ(pano.ImageStates()[0].dirty, 1);
    pano.RTPSetViewport(800, 0, 799, 0, 399);
    EXPECT_EQ(rig.preview->viewport, (std::vector<int>{800, 0, 799, 0, 399}));
    EXPECT_EQ(pano.ImageStates()[0].dirty, 0);
}

TEST(ControllerView, FitModeOneMarksEveryPictureOnAMove)
{
    ControllerRig rig;
    Pano& pano = rig.Start([](PanoDef& d) { d.geo_fitMode = 1; });
    pano.SetMouseTranslation({0}, 300.0f, 150.0f);
    // One picture was moved and the request names only that one, yet all of them are marked. In
    // this mode the window follows the pictures, so a move can shift where each of them lands.
    for (const PreviewImageState& s : pano.ImageStates())
        EXPECT_EQ(s.dirty, 1);
    EXPECT_EQ(rig.preview->Last().Indexes, (QVector<int>{0}));
}

TEST(ControllerView, GuessingUnlinkedPictures)
{
    struct Case
    {
        int pictures;
        std::vector<std::pair<int, int>> links;
        // picture, then the two pictures whose step it continues (near, far); -1: unchanged
        std::vector<std::array<int, 3>> expected;
    };
    // In the first row picture 3 continues the step from 1 to 2, and picture 4 continues from 2 to
    // the guessed 3. The second row does the same downwards. In the third, 3 follows the group on
    // its left. In the fourth, picture 1 has no two linked neighbours on one side, and in the last
    // nothing is linked, so these stay.
    const Case cases[] = {
        {5, {{0, 1}, {1, 2}}, {{3, 2, 1}, {4, 3, 2}}},
        {4, {{2, 3}}, {{1, 2, 3}, {0, 1, 2}}},
        {6, {{0, 1}, {1, 2}, {4, 5}}, {{3, 2, 1}}},
        {3, {{0, 2}}, {{1, -1, -1}}},
        {3, {}, {{0, -1, -1}, {1, -1, -1}, {2, -1, -1}}},
    };
    for (const Case& c : cases)
    {
        ControllerRig rig(QStringLiteral("/x.pano"), c.pictures, 0);
        Pano& pano = rig.Start([&c](PanoDef& d) {
            // Distinct orientations so that a continued step is visible.
            for (int i = 0; i < d.ImageCount(); ++i)
                d.cameras[size_t(i)].R =
                    CMatrix::RotationFromAngles(0.3 * i * i, 0.05 * i, 0.02 * i);
            d.AllocatePairTables(d.ImageCount());
            for (const auto& [a, b] : c.links)
            {
                // The link is entered in both directions so that it is found from either picture.
                // The tables must have been allocated for the picture count before this.
                d.NbPoints[size_t(a)][size_t(b)] = 5;
                d.NbPoints[size_t(b)][size_t(a)] = 5;
            }
        });
        const std::vector<CCamera> before = rig.Doc().cameras;
        pano.GuessUnlinkedPictureCamera();
        EXPECT_EQ(pano.PendingLabel(), QStringLiteral("Guess unlinked picture position"));
        for (const auto& [pic, near, far] : c.expected)
        {
            if (near < 0)
            {
                EXPECT_LT(ControllerViewTestDetail::Angle(rig.Doc().cameras[size_t(pic)].R,
                                                          before[size_t(pic)].R),
                          1e-12);
                continue;
            }
            double a[3], b[3];
            // The neighbours are read after the guess, because a neighbour may be a guessed
            // picture itself. In the first row picture 4 is measured from picture 3 at 2.1, not at
            // its starting 2.7.
            CMatrix::ToAngles(rig.Doc().cameras[size_t(near)].R, a[0], a[1], a[2]);
            CMatrix::ToAngles(rig.Doc().cameras[size_t(far)].R, b[0], b[1], b[2]);
            const CMatrix want =
                CMatrix::RotationFromAngles(2 * a[0] - b[0], 2 * a[1] - b[1], 2 * a[2] - b[2]);
            EXPECT_LT(ControllerViewTestDetail::Angle(rig.Doc().cameras[size_t(pic)].R, want), 1e-9)
                << c.pictures << " " << pic;
        }
    }
}

TEST(ControllerView, SlotsAreReachableByName)
{
    ControllerRig rig;
    Pano& pano = rig.Start();
    // The lookup goes by the slot's name and the argument types as text, so renaming a slot or
    // changing a parameter type breaks callers at run time and not when they are compiled. The
    // direct connection runs the slot before invokeMethod returns, so the label can be checked
    // next.
    ASSERT_TRUE(QMetaObject::invokeMethod(&pano, "PanoramaRotate", Qt::DirectConnection,
                                          Q_ARG(float, 0.0f), Q_ARG(float, 0.0f),
                                          Q_ARG(float, 30.0f)));
    EXPECT_EQ(pano.PendingLabel(), QStringLiteral("Rotate 0, 0, 30"));
    ASSERT_TRUE(QMetaObject::invokeMethod(&pano, "ColorCorrectionSetAnchorType",
                                          Qt::DirectConnection, Q_ARG(int, 0),
                                          Q_ARG(EAnchorType, AnchorDTOeG)));
    EXPECT_EQ(rig.Doc().colorTrfs[0].modelType, 3);
    ASSERT_TRUE(QMetaObject::invokeMethod(&pano, "PanoramaSetVertical", Qt::DirectConnection,
                                          Q_ARG(std::vector<float>, {}),
                                          Q_ARG(std::vector<float>, {})));
    EXPECT_STREQ(pano.metaObject()->className(), "Pano");
    EXPECT_NE(qobject_cast<ZMessageProvider*>(&pano), nullptr);
}
