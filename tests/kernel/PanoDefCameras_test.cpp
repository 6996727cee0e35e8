/*
 * Checks the geometry of a PanoDef: cameras derived from picture size and EXIF focal length, the
 * panorama size and coverage histogram derived from those cameras, the overlap of two pictures,
 * and the spreading of mask points over stacks. Tests add pictures to a PanoFixture, call Finish
 * to get cameras where they need them, turn these with Aim, and compare the results with numbers
 * worked out by hand. A test that changes F directly calls Update on that camera before using it.
 * Inputs that give no result, such as no cameras or no overlap, are checked for leaving the
 * caller's variables untouched.
 */
#include "support/PanoDefFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace
{
bool IsIdentity(const CMatrix& m)
{
    // The size is checked first, since the loop below reads nine entries.
    if (m.rows != 3 || m.cols != 3)
        return false;
    // Exact comparison without tolerance: a reset has to store plain ones and zeros, not the
    // rounded result of a rotation.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (m.data[c * 3 + r] != (r == c ? 1.0 : 0.0))
                return false;
    return true;
}
} // namespace

// ---------------------------------------------------------------------------
// Camera reset

TEST(PanoDefCameraReset, StandardFisheyeAndOtherLenses)
{
    PanoFixture f;
    ImageDef* withExif = f.Add(6000, 4000);
    withExif->hasExif = true;
    withExif->exif.focal35 = 24.0;
    ImageDef* noExif = f.Add(6000, 4000);
    noExif->hasExif = false;
    // A usable focal length with hasExif off: the flag decides, so this picture gets the fallback
    // like the one whose focal length is 0.
    noExif->exif.focal35 = 24.0;
    ImageDef* zeroFocal = f.Add(6000, 4000);
    zeroFocal->hasExif = true;
    zeroFocal->exif.focal35 = 0.0;
    // The fourth argument of Add ends up as the camera's Model, and the meaning of F depends on
    // it.
    ImageDef* fish = f.Add(3000, 2000, QStringLiteral("/f.jpg"), 1);
    fish->fisheyeRadius = 900;
    fish->fisheyeCoffX = 12;
    fish->fisheyeCoffY = -7;
    f.Add(4000, 2000, QStringLiteral("/e.jpg"), 2);
    f.Add(1000, 1000, QStringLiteral("/flat.jpg"), 3);

    ASSERT_TRUE(f.pano.cameras.empty());
    // Creates one camera per picture here, as the list was still empty.
    f.pano.ResizeImageGeometry();
    ASSERT_EQ(f.pano.cameras.size(), 6u);

    const CCamera& a = f.pano.cameras[0];
    // The diagonal of 6000 x 4000 is 7211.10 pixels, which gives 166.67 pixels per mm. F is then
    // 24 x 166.67 = 4000, and radius is half the diagonal, 3605.55.
    EXPECT_NEAR(a.pixelsPerMm, 166.6666666, 1e-6);
    EXPECT_NEAR(a.F, 4000.0, 1e-9);
    EXPECT_EQ(a.cx, 3000.0);
    EXPECT_EQ(a.cy, 2000.0);
    EXPECT_NEAR(a.radius, 3605.551275, 1e-5);
    EXPECT_NEAR(a.fisheye_radius, 3605.551275, 1e-5);
    EXPECT_TRUE(IsIdentity(a.R));
    EXPECT_TRUE(IsIdentity(a.H));
    EXPECT_EQ(a.Model, 0);
    // Without a usable focal length 35 mm is assumed: 35 x 166.67 = 5833.33.
    EXPECT_NEAR(f.pano.cameras[1].F, 5833.333333, 1e-5);
    EXPECT_NEAR(f.pano.cameras[2].F, 5833.333333, 1e-5);

    const CCamera& fc = f.pano.cameras[3];
    EXPECT_EQ(fc.Model, 1);
    EXPECT_EQ(fc.F, M_PI);
    // Taken from the picture's own fisheyeRadius; half the diagonal of 3000 x 2000 would be about
    // 1803.
    EXPECT_EQ(fc.fisheye_radius, 900.0);
    EXPECT_EQ(fc.OFFSET_X, 12.0);
    EXPECT_EQ(fc.OFFSET_Y, -7.0);
    EXPECT_EQ(f.pano.cameras[4].F, 1.0);
    EXPECT_EQ(f.pano.cameras[5].F, 0.0);
    EXPECT_EQ(f.pano.cameras[5].Model, 3);
}

TEST(PanoDefCameraReset, InitialValues)
{
    PanoFixture f;
    f.Add(6000, 4000);
    f.Add(3000, 2000, QStringLiteral("/f.jpg"), 1);
    const double ppm = std::sqrt(6000.0 * 6000 + 4000.0 * 4000) / 43.266615305567875;

    // 3n - 1 angles: no rotation, but focal and distortion still applied.
    f.pano.InitCamerasFromImages(true, 3.0, true, 0.1, -0.02, true, std::vector<float>(5, 0.3f));
    // The same 3.0 is scaled to pixels for the standard lens, about 500, but goes unscaled into
    // the fisheye's F.
    EXPECT_NEAR(f.pano.cameras[0].F, 3.0 * ppm, 1e-9);
    EXPECT_EQ(f.pano.cameras[1].F, 3.0);
    EXPECT_EQ(f.pano.cameras[0].K1, 0.1);
    EXPECT_EQ(f.pano.cameras[1].K2, -0.02);
    EXPECT_EQ(f.pano.cameras[1].K3, 0.0);
    EXPECT_TRUE(IsIdentity(f.pano.cameras[0].R));
    EXPECT_TRUE(IsIdentity(f.pano.cameras[1].R));

    const std::vector<float> angles = {0.1f, 0.2f, 0.3f, -0.5f, 0.0f, 0.25f};
    // Focal length and distortion are switched off in this second call, and the values of the
    // first call are gone afterwards: each call starts from the reset state.
    f.pano.InitCamerasFromImages(false, 0, false, 0, 0, true, angles);
    // Angles are taken in threes, so picture 1 uses entries 3 to 5. Building the matrix from the
    // same floats allows an exact comparison.
    const CMatrix r1 = CMatrix::RotationFromAngles(-0.5f, 0.0f, 0.25f);
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(f.pano.cameras[1].R.data[k], r1.data[k]);
    // Without setFocal the reset values stay.
    EXPECT_EQ(f.pano.cameras[1].F, M_PI);
    EXPECT_EQ(f.pano.cameras[0].K1, 0.0);
}

// ---------------------------------------------------------------------------
// Optimal size and coverage

TEST(PanoDefOptimalSize, FourCamerasAroundTheHorizon)
{
    PanoFixture f(0);
    f.FourAround();
    int w = -5, h = -5;
    f.pano.ComputeOptimalSize(w, h);
    // 90 degrees over 900 pixels at the centre; finer towards the corners.
    EXPECT_GT(w, int(2 * M_PI * 450));
    // 450 pixels per radian at the centre give a lower bound of 2827 for the full circle; the
    // upper bound with 640 is 4021.
    EXPECT_LT(w, int(2 * M_PI * 640));
    EXPECT_EQ(w % 2, 0);
    EXPECT_EQ(h, w / 2); // full sphere: exactly 2:1

    // Half the window gives about half the width; no 2:1 rule any more.
    f.pano.XnMin = 0.25;
    f.pano.XnMax = 0.75;
    int hw = 0, hh = 0;
    f.pano.ComputeOptimalSize(hw, hh);
    // Each call rounds to whole pixels on its own, hence the tolerance of 1. The window cuts only
    // the width, so the height stays near w / 2.
    EXPECT_NEAR(hw, w / 2, 1);
    EXPECT_NEAR(hh, w / 2, 1);

    PanoDef empty(0);
    int ew = 17, eh = 19;
    empty.ComputeOptimalSize(ew, eh);
    EXPECT_EQ(ew, 17);
    EXPECT_EQ(eh, 19);
}

TEST(PanoDefOptimalSize, DegenerateCamerasGiveNoScale)
{
    PanoFixture f(0);
    f.FourAround();
    int w = 0, h = 0;
    f.pano.ComputeOptimalSize(w, h);

    // A camera whose neighbouring pixels give the same direction (dot products that
    // round to 1 or above) contributes nothing instead of NaN or an endless size.
    f.Add(900, 700, QStringLiteral("/rig/tele.jpg"));
    f.pano.cameras.push_back(f.pano.cameras[0]);
    // At this focal length one pixel is about 1e-13 radians. The cosine differs from 1 by some
    // 5e-27, far below double precision, so neighbouring directions have a dot product of 1.
    f.pano.cameras[4].F = 1e13;
    f.pano.cameras[4].Update(0);
    int w2 = 0, h2 = 0;
    f.pano.ComputeOptimalSize(w2, h2);
    EXPECT_EQ(w2, w);
    EXPECT_EQ(h2, h);

    // Only degenerate cameras: the outputs stay as they were.
    PanoFixture g(0);
    g.Add(900, 700);
    g.Finish();
    g.pano.cameras[0].F = 1e13;
    g.pano.cameras[0].Update(0);
    int gw = 3, gh = 4;
    g.pano.ComputeOptimalSize(gw, gh);
    EXPECT_EQ(gw, 3);
    EXPECT_EQ(gh, 4);
}

TEST(PanoDefCoverage, EquirectangularPictureAtOneAndTwiceItsResolution)
{
    PanoFixture f(0);
    f.Add(3600, 1800, QStringLiteral("/sphere.jpg"), 2);
    f.Finish();
    f.pano.cameras[0].Update(0);
    f.pano.FrameWidth = 640;
    f.pano.FrameHeight = 320;

    struct Case
    {
        int maxWidth, maxHeight, bin;
        double scale;
    };
    // The expected bin fits 100 / scale: 7199 / 3600 is about 2, so samples fall into bin 50, and
    // a scale of about 1 leads to bin 100.
    for (const Case c : {Case{3599, 1800, 100, 3599.0 / 3600.0}, Case{7199, 3599, 50, 7199.0 / 3600.0}})
    {
        f.pano.MaxWidth = c.maxWidth;
        f.pano.MaxHeight = c.maxHeight;
        std::vector<qint32> histogram;
        std::vector<double> scales;
        f.pano.ComputeCoverageHistogram(histogram, scales);
        ASSERT_EQ(histogram.size(), 101u);
        ASSERT_EQ(scales.size(), 1u);
        const int total = std::accumulate(histogram.begin(), histogram.end(), 0);
        EXPECT_GT(total, 20);
        // Up to eight samples may land in other bins.
        EXPECT_GE(histogram[size_t(c.bin)], total - 8) << c.bin;
        EXPECT_NEAR(scales[0], c.scale, 1e-3);
        // The frame size was set to 640 x 320 beforehand to show that the computation leaves it as
        // it was.
        EXPECT_EQ(f.pano.FrameWidth, 640);
        EXPECT_EQ(f.pano.FrameHeight, 320);
    }
}

TEST(PanoDefCoverage, EmptyAndUnseenPictures)
{
    PanoDef empty(0);
    empty.MaxWidth = 100;
    empty.MaxHeight = 50;
    std::vector<qint32> histogram{1, 2};
    std::vector<double> scales{3.0};
    empty.ComputeCoverageHistogram(histogram, scales);
    // Old contents are replaced: bins 0 to 100 exist even without pictures, while the scales have
    // one entry per picture and so become empty.
    EXPECT_EQ(histogram, std::vector<qint32>(101, 0));
    EXPECT_TRUE(scales.empty());

    // Pictures behind a planar view keep the value 1 and add no sample.
    PanoFixture f(2);
    f.FourAround();
    for (int i = 0; i < 4; ++i)
        f.Aim(i, 60, 180, -10.0 + 5 * i);
    f.pano.MaxWidth = 200;
    f.pano.MaxHeight = 200;
    f.pano.ComputeCoverageHistogram(histogram, scales);
    ASSERT_EQ(scales.size(), 4u);
    for (double s : scales)
        EXPECT_EQ(s, 1.0);
    EXPECT_EQ(std::accumulate(histogram.begin(), histogram.end(), 0), 0);
}

// ---------------------------------------------------------------------------
// Overlap zones and mask points

TEST(PanoDefOverlap, Zones)
{
    PanoFixture f(0);
    f.Add(640, 480);
    f.Add(640, 480);
    f.Add(640, 480);
    f.Finish();
    f.Aim(0, 90, 0);
    f.Aim(1, 90, 0);
    f.Aim(2, 90, 180);
    const ImageDef& a = *f.pictures[0];
    const ImageDef& b = *f.pictures[1];
    const ImageDef& c = *f.pictures[2];

    QRectF za, zb;
    ASSERT_TRUE(ComputePairOverlapZones(a, f.pano.cameras[0], b, f.pano.cameras[1], za, zb));
    // Samples span w/64 .. 63w/64: ties reach the right and bottom border.
    EXPECT_NEAR(zb.x(), 10.0, 1e-3);
    // The first sample row is 480 / 64 = 7.5, just as the first column is 640 / 64 = 10.
    EXPECT_NEAR(zb.y(), 7.5, 1e-3);
    // The last sample lies at 63 x 10 = 630; the zone is stretched from there to the last pixel,
    // 639.
    EXPECT_NEAR(zb.right(), 639.0, 1e-3);
    EXPECT_NEAR(zb.bottom(), 479.0, 1e-3);
    EXPECT_NEAR(za.x(), zb.x(), 1e-3);
    EXPECT_NEAR(za.width(), zb.width(), 1e-3);

    // Opposite directions: false, zones untouched.
    QRectF untouchedA(1, 2, 3, 4), untouchedB(5, 6, 7, 8);
    EXPECT_FALSE(ComputePairOverlapZones(a, f.pano.cameras[0], c, f.pano.cameras[2], untouchedA,
                                         untouchedB));
    EXPECT_EQ(untouchedA, QRectF(1, 2, 3, 4));
    EXPECT_EQ(untouchedB, QRectF(5, 6, 7, 8));

    // B turned by 45 degrees sees one side of A: that zone touches A's border there.
    f.Aim(1, 90, 45);
    ASSERT_TRUE(ComputePairOverlapZones(a, f.pano.cameras[0], b, f.pano.cameras[1], za, zb));
    const bool rightOfA = std::abs(za.right() - 639.0) < 1e-3;
    const bool leftOfA = std::abs(za.x()) < 1e-3;
    // Exactly one side may touch, whichever way a positive angle turns the camera.
    EXPECT_NE(rightOfA, leftOfA);
    // A sees 45 degrees to each side and B starts at A's centre, so the zone is about half of A's
    // 640 pixels.
    EXPECT_GT(za.width(), 100.0);
    EXPECT_LT(za.width(), 500.0);
    // Vertically the nearer border is taken, the other bound stays a sample.
    EXPECT_EQ(za.y(), 0.0);
    EXPECT_LT(za.bottom(), 479.0);
}

TEST(PanoDefOverlap, MaskPointsForCut)
{
    PanoFixture f(0);
    for (int i = 0; i < 4; ++i)
        f.Add(640, 480);
    f.Finish();
    for (int i = 0; i < 4; ++i)
        f.Aim(i, 90, i < 3 ? 0 : 90);
    f.pano.FrameWidth = 1000;
    f.pano.FrameHeight = 500;
    f.pano.stacks = {{3}, {2, 0, 1}};
    // Seven points come out: KeepStack on picture 0 gives three, Keep on picture 3 gives one, and
    // RemoveStack on picture 1 gives three. Picture 7 doesn't exist and 5 is no known type, so
    // those two are dropped.
    f.pano.Mask = {MaskData(0, 320, 240, MaskData::KeepStack), MaskData(3, 320, 240, MaskData::Keep),
                   MaskData(1, 100, 100, MaskData::RemoveStack),
                   MaskData(7, 1, 1, MaskData::Keep), MaskData(3, 1, 1, 5)};
    // Picture 1 now stands in two stacks; this later one must not add an eighth point.
    f.pano.stacks.push_back({1});

    const std::vector<MaskData> out = f.pano.GetMaskPointsForCut();
    ASSERT_EQ(out.size(), 7u);
    double lon, lat, px, py;
    // The expected position comes from the same two conversions, so it can be compared exactly.
    // All copies of a stack-wide point share it.
    f.pano.cameras[0].PixelToSphere(320, 240, lon, lat);
    f.pano.PanoThetaPhitoXY(lon, lat, px, py);
    const int order[] = {2, 0, 1};
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_EQ(out[size_t(k)].picture, order[k]);
        EXPECT_EQ(out[size_t(k)].type, MaskData::Keep);
        EXPECT_EQ(out[size_t(k)].x, px);
        EXPECT_EQ(out[size_t(k)].y, py);
    }
    EXPECT_NEAR(out[0].x, 499.5, 1e-6);
    EXPECT_EQ(out[3].picture, 3);
    EXPECT_EQ(out[3].type, MaskData::Keep);
    // A turn of 90 degrees is a quarter of the 1000-pixel frame: 499.5 + 250 = 749.5.
    EXPECT_NEAR(out[3].x, 749.5, 1e-6);
    // A stack-wide point spreads over the first stack that lists its picture.
    for (size_t k = 4; k < 7; ++k)
        EXPECT_EQ(out[k].type, MaskData::Remove);
    EXPECT_EQ(out[4].picture, 2);
    EXPECT_EQ(out[6].picture, 1);

    // A stack-wide point on a picture in no stack yields nothing.
    f.pano.stacks.clear();
    f.pano.Mask = {MaskData(0, 1, 1, MaskData::KeepStack)};
    EXPECT_TRUE(f.pano.GetMaskPointsForCut().empty());
}
