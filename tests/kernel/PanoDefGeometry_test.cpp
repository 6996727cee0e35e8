#include "support/PanoDefFixture.h"

#include "DAzido/ZException.h"
#include "ZImage/ZImage.h"

#include <gtest/gtest.h>

#include <array>

#include <cmath>

namespace
{
void SetFrame(PanoDef& p, int w, int h, double x0 = 0, double x1 = 1, double y0 = 0, double y1 = 1)
{
    p.FrameWidth = w;
    p.FrameHeight = h;
    p.XnMin = x0;
    p.XnMax = x1;
    p.YnMin = y0;
    p.YnMax = y1;
}

bool SameMatrix(const CMatrix& a, const CMatrix& b, double tol = 1e-12)
{
    for (int k = 0; k < 9; ++k)
        if (std::abs(a.data[k] - b.data[k]) > tol)
            return false;
    return true;
}
} // namespace

TEST(PanoDefWindow, FullExtentTests)
{
    struct Case
    {
        int projection;
        double lo, hi;
        bool full360, full180;
    };
    const Case cases[] = {
        {0, 0.01, 0.99, false, false},     {0, 0.0099, 0.9901, true, true},
        {0, 0.0, 1.0, true, true},         {1, 0.0, 1.0, true, false},
        {3, 0.0, 1.0, true, true},         {2, 0.0, 1.0, false, false},
        {6, 0.0, 1.0, false, true},        {5, 0.0, 1.0, false, false},
    };
    for (const Case& c : cases)
    {
        PanoFixture f(c.projection);
        SetFrame(f.pano, 100, 100, c.lo, c.hi, c.lo, c.hi);
        EXPECT_EQ(f.pano.IsFull360(), c.full360) << c.projection << " " << c.lo;
        EXPECT_EQ(f.pano.IsFull180(), c.full180) << c.projection << " " << c.lo;
    }
}

// The frame's edges are its outer pixel edges: a 360 x 180 frame repeats no column or
// row, its columns are symmetric about longitude 0, and a column one width on shows
// the same direction (a piece drawn past the right edge joins the left one).
TEST(PanoDefWindow, PixelMapsAndExtent)
{
    PanoFixture f(0);
    SetFrame(f.pano, 1000, 500);
    const double px = M_PI / 1000; // half a pixel
    double t, p;
    f.pano.PanoXYtoThetaPhi(0, 0, t, p);
    EXPECT_DOUBLE_EQ(t, -M_PI + px);
    EXPECT_DOUBLE_EQ(p, M_PI / 2 - px);
    f.pano.PanoXYtoThetaPhi(999, 499, t, p);
    EXPECT_DOUBLE_EQ(t, M_PI - px);
    EXPECT_DOUBLE_EQ(p, -M_PI / 2 + px);
    f.pano.PanoXYtoThetaPhi(499.5, 249.5, t, p);
    EXPECT_NEAR(t, 0.0, 1e-15);
    EXPECT_NEAR(p, 0.0, 1e-15);
    for (double x : {0.0, 17.25, 999.0})
    {
        double t2, p2;
        f.pano.PanoXYtoThetaPhi(x, 100, t, p);
        f.pano.PanoXYtoThetaPhi(x + 1000, 100, t2, p2);
        EXPECT_NEAR(t2, t + 2 * M_PI, 1e-12) << x;
        EXPECT_EQ(p2, p);
    }
    double a, b, c, d;
    f.pano.GetProjectionExtendF(a, b, c, d);
    EXPECT_DOUBLE_EQ(a, -0.5);
    EXPECT_DOUBLE_EQ(b, 999.5);
    EXPECT_DOUBLE_EQ(c, -0.5);
    EXPECT_DOUBLE_EQ(d, 499.5);
    int ia, ib, ic, id;
    f.pano.GetProjectionExtend(ia, ib, ic, id);
    EXPECT_EQ((std::array<int, 4>{ia, ib, ic, id}), (std::array<int, 4>{0, 999, 0, 499}));
    // A partial frame spans its window edge to edge too.
    f.pano.XnMin = 0.25;
    f.pano.XnMax = 0.75;
    f.pano.PanoXYtoThetaPhi(0, 0, t, p);
    EXPECT_DOUBLE_EQ(t, -M_PI / 2 + px / 2);
    f.pano.GetProjectionExtendF(a, b, c, d);
    EXPECT_DOUBLE_EQ(a, -500.5);
    EXPECT_DOUBLE_EQ(b, 1499.5);

    f.pano.XYnCropToThetaPhiCrop(0, 1, 0, 1, a, b, c, d);
    EXPECT_DOUBLE_EQ(a, -M_PI);
    EXPECT_DOUBLE_EQ(b, M_PI);
    EXPECT_DOUBLE_EQ(c, -M_PI / 2);
    EXPECT_DOUBLE_EQ(d, M_PI / 2);
    f.pano.ThetaPhiCropToXYnCrop(-M_PI / 2, M_PI / 2, -M_PI / 4, M_PI / 4, a, b, c, d);
    EXPECT_DOUBLE_EQ(a, 0.25);
    EXPECT_DOUBLE_EQ(b, 0.75);
    EXPECT_DOUBLE_EQ(c, 0.25);
    EXPECT_DOUBLE_EQ(d, 0.75);
}

// Directions to pixels and back, for every projection, with single calls and the
// row and batch forms, on the full window and on a narrower one.
TEST(PanoDefWindow, RoundTripsForEveryProjection)
{
    const double thetas[] = {-0.8, -0.3, 0.0, 0.4, 0.9};
    const double phis[] = {-0.5, 0.0, 0.3, 0.6};
    for (int type = 0; type < ProjectionType_Count; ++type)
        for (int window = 0; window < 2; ++window)
        {
            PanoFixture f(type);
            if (window == 0)
                SetFrame(f.pano, 801, 401);
            else
                SetFrame(f.pano, 640, 480, 0.2, 0.9, 0.1, 0.7);
            int checked = 0;
            for (double theta : thetas)
                for (double phi : phis)
                {
                    // Only directions inside the projection's domain.
                    double xn, yn, t, p;
                    f.pano.projectionObject->SphereToImage(theta, phi, xn, yn);
                    f.pano.projectionObject->ImageToSphere(xn, yn, t, p);
                    if (!(xn >= 0 && xn <= 1 && yn >= 0 && yn <= 1) || t > 10.0)
                        continue;
                    double x, y;
                    f.pano.PanoThetaPhitoXY(theta, phi, x, y);
                    f.pano.PanoXYtoThetaPhi(x, y, t, p);
                    ASSERT_LE(t, 10.0) << type;
                    EXPECT_NEAR(t, theta, 1e-9) << type << " " << theta << " " << phi;
                    EXPECT_NEAR(p, phi, 1e-9) << type << " " << theta << " " << phi;
                    double bx, by;
                    f.pano.PanoThetaPhitoXYBatch(&theta, &phi, 1, &bx, &by);
                    EXPECT_EQ(bx, x);
                    EXPECT_EQ(by, y);
                    ++checked;
                }
            EXPECT_GE(checked, 8) << type;

            // A row longer than the internal chunk equals the single calls.
            const int n = 700;
            std::vector<double> xs(n), ts(n), ps(n);
            for (int i = 0; i < n; ++i)
                xs[size_t(i)] = i * 0.913;
            f.pano.PanoXYtoThetaPhiRow(xs.data(), 123.5, n, ts.data(), ps.data());
            for (int i = 0; i < n; ++i)
            {
                double t, p;
                f.pano.PanoXYtoThetaPhi(xs[size_t(i)], 123.5, t, p);
                ASSERT_EQ(ts[size_t(i)], t) << type << " " << i;
                ASSERT_EQ(ps[size_t(i)], p) << type << " " << i;
            }
        }
}

TEST(PanoDefWindow, DragAngleAndPreviewSize)
{
    PanoFixture planar(2), mercator(3), equirect(0);
    SetFrame(planar.pano, 101, 101);
    SetFrame(mercator.pano, 101, 101);
    SetFrame(equirect.pano, 1000, 500);
    EXPECT_DOUBLE_EQ(planar.pano.DragAngle(0, 0, 10, -10), M_PI / 4);
    EXPECT_EQ(mercator.pano.DragAngle(0, 0, 10, -10), 0.0);
    // Equirect: from the angles; 10 pixels right and 10 up are equal angles here.
    EXPECT_NEAR(equirect.pano.DragAngle(500, 250, 510, 240), M_PI / 4, 1e-12);

    int w, h;
    equirect.pano.GetPreviewSize(800, w, h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 400);
    planar.pano.GetPreviewSize(800, w, h);
    EXPECT_EQ(w, 600);
    EXPECT_EQ(h, 600);
}

TEST(PanoDefWindow, RotateAndCrop)
{
    PanoFixture f(0);
    f.FourAround();
    SetFrame(f.pano, 1001, 501);
    std::vector<CMatrix> before;
    for (const CCamera& c : f.pano.cameras)
        before.push_back(c.R);

    const CMatrix M = CMatrix::RotationFromAngles(0.3, -0.1, 0.05);
    f.pano.dirty = false;
    f.pano.PanoramaRotate(M);
    EXPECT_TRUE(f.pano.dirty);
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_TRUE(SameMatrix(f.pano.cameras[i].R, before[i] * M));
    // The derived values follow: the camera maps its centre to the rotated direction.
    double lon, lat;
    f.pano.cameras[0].CenterToSphere(lon, lat);
    double x, y;
    f.pano.cameras[0].SphereToPixel(lon, lat, x, y, true);
    EXPECT_NEAR(x, 450, 1e-6);
    EXPECT_NEAR(y, 350, 1e-6);

    // Rotation 0: cameras unchanged, window set and clamped, fit mode cleared.
    for (size_t i = 0; i < before.size(); ++i)
        before[i] = f.pano.cameras[i].R;
    f.pano.dirty = false;
    f.pano.geo_fitMode = 1;
    f.pano.ComputeCrop(500, 250, 800, 100, 0.0);
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_TRUE(SameMatrix(f.pano.cameras[i].R, before[i]));
    EXPECT_EQ(f.pano.geo_fitMode, 0);
    EXPECT_TRUE(f.pano.dirty);
    EXPECT_EQ(f.pano.XnMin, 0.0);
    EXPECT_EQ(f.pano.XnMax, 1.0);
    EXPECT_DOUBLE_EQ(f.pano.YnMin, 0.3);
    EXPECT_DOUBLE_EQ(f.pano.YnMax, 0.7);

    // Edges within 0.01 of the borders snap on a 360-degree projection; 0.02 does not.
    SetFrame(f.pano, 1001, 501);
    f.pano.ComputeCrop(500.5, 250, 495.5, 250, 0.0);
    EXPECT_EQ(f.pano.XnMin, 0.0);
    EXPECT_EQ(f.pano.XnMax, 1.0);
    SetFrame(f.pano, 1001, 501);
    f.pano.ComputeCrop(500, 250, 480, 250, 0.0);
    EXPECT_DOUBLE_EQ(f.pano.XnMin, 0.02);
    EXPECT_DOUBLE_EQ(f.pano.XnMax, 0.98);

    // A roll is applied to every camera.
    for (size_t i = 0; i < before.size(); ++i)
        before[i] = f.pano.cameras[i].R;
    f.pano.ComputeCrop(500, 250, 100, 100, 0.2);
    const CMatrix roll = CMatrix::RotationFromAngles(0, 0, -0.2);
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_TRUE(SameMatrix(f.pano.cameras[i].R, before[i] * roll));
}

TEST(PanoDefWindow, AutoCrop)
{
    ZImage picture(200, 100, ZImage::RGBA, 32, true);
    for (int y = 20; y < 80; ++y)
    {
        float* row = reinterpret_cast<float*>(picture.Line(y));
        for (int x = 30; x < 170; ++x)
            row[4 * x + 3] = 1.0f;
    }
    float rx0, rx1, ry0, ry1;
    picture.AutoCropRect(rx0, rx1, ry0, ry1);

    // Full sphere: the whole frame whatever the alpha.
    PanoFixture full(0);
    SetFrame(full.pano, 400, 200);
    full.pano.MaxWidth = 400;
    float x0, x1, y0, y1;
    full.pano.GetAutoCrop(picture, false, x0, x1, y0, y1);
    EXPECT_EQ(x0, 0.0f);
    EXPECT_EQ(x1, 400.0f);
    EXPECT_EQ(y0, 0.0f);
    EXPECT_EQ(y1, 200.0f);

    // Frame half the maximum width: margin 6, scaled by frame / picture width.
    PanoFixture planar(2);
    SetFrame(planar.pano, 400, 200);
    planar.pano.MaxWidth = 800;
    planar.pano.GetAutoCrop(picture, false, x0, x1, y0, y1);
    EXPECT_EQ(x0, rx0 + 6);
    EXPECT_EQ(x1, rx1 - 6);
    EXPECT_EQ(y0, ry0 + 6);
    EXPECT_EQ(y1, ry1 - 6);
    planar.pano.GetAutoCrop(picture, true, x0, x1, y0, y1);
    EXPECT_EQ(x0, rx0 * 2 + 6);
    EXPECT_EQ(y1, ry1 * 2 - 6);
    // Without an optimal size the margin is one pixel.
    planar.pano.MaxWidth = 0;
    planar.pano.GetAutoCrop(picture, false, x0, x1, y0, y1);
    EXPECT_EQ(x0, rx0 + 1);

    ZImage eightBit(20, 10, ZImage::RGBA, 8, true);
    EXPECT_THROW(planar.pano.GetAutoCrop(eightBit, true, x0, x1, y0, y1), ZException);
}
