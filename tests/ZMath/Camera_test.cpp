/*
 * Checks the lens camera that maps directions on the sphere (longitude and latitude in radians) to
 * picture pixels and back. A test fills the fields of a CCamera and calls Update, which derives
 * the values the mappings use, such as the optical axis and the inverse distortion table; after a
 * field changes, the tests call Update again before they rely on those values. The first groups
 * cover the record, the distortion solvers and worked mappings with known numbers. The last group
 * sends grids of pixels and directions through both mappings for a list of lens set-ups, and holds
 * the fast and batch variants to the same results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <cstdlib>
#include <vector>
#include <bit>
#include <cstdint>
#include <limits>
#include <utility>

#include "ZMath/CCamera.h"
#include "ZMath/Rotation.h"

namespace
{
constexpr double Pi = std::numbers::pi;
constexpr double HalfPi = std::numbers::pi / 2.0;
constexpr double Deg = Pi / 180.0;

// The engine's definition: a size and a focal length, and the lens values as
// plain members.
struct FakeLensImage
{
    int GetWidth() const { return w; }
    int GetHeight() const { return h; }
    float GetFocal35mm() const { return focal; }
    int w = 0, h = 0;
    float focal = 0.0f;
    double fisheyeRadius = 0, fisheyeCoffX = 0, fisheyeCoffY = 0;
};

// Unit vector of a direction, in the axes that PixelToDirection uses. Longitude 0 and latitude 0
// give (0, 0, 1), and a positive latitude makes d0 negative: latitude 90 degrees gives (-1, 0, 0).
void Dir(double lon, double lat, double& d0, double& d1, double& d2)
{
    d0 = -std::sin(lat);
    d1 = std::sin(lon) * std::cos(lat);
    d2 = std::cos(lon) * std::cos(lat);
}

// The angle comes from the length of the cross product and the dot product. An arc cosine would
// not do for the tolerances of 1e-9 used below: the cosine of so small an angle differs from 1 by
// 5e-19, which a double cannot show.
double AngleBetween(double lonA, double latA, double lonB, double latB)
{
    double a[3], b[3];
    Dir(lonA, latA, a[0], a[1], a[2]);
    Dir(lonB, latB, b[0], b[1], b[2]);
    const double cx = a[1] * b[2] - a[2] * b[1], cy = a[2] * b[0] - a[0] * b[2],
                 cz = a[0] * b[1] - a[1] * b[0];
    return std::atan2(std::sqrt(cx * cx + cy * cy + cz * cz),
                      a[0] * b[0] + a[1] * b[1] + a[2] * b[2]);
}

// Model, radius, R and H keep their constructor values, so this is an unrotated rectilinear lens
// with distortion switched off. Update has already run at level 0; a test that changes a field
// afterwards has to call it again.
CCamera StandardCamera(double F, double cx, double cy)
{
    CCamera c;
    c.F = F;
    c.cx = cx;
    c.cy = cy;
    c.doKX = false;
    c.Update(0);
    return c;
}

CMatrix Rot(double yaw, double pitch, double roll)
{
    return CMatrix::RotationFromAngles(yaw, pitch, roll);
}
} // namespace

// ---------------------------------------------------------------------------
// Record and set-up

TEST(CameraRecord, DefaultHoldsIdentityTableAndConstructorValues)
{
    CCamera c;
    // The key of a table is the sum of its coefficients, so the identity table has key 0.
    EXPECT_EQ(c.tableKey, 0.0);
    // Entry i holds the undistorted radius for the distorted radius i / 1000, both normalised.
    // Without coefficients the two are equal.
    for (int i = 0; i < CCamera::TableSize; ++i)
        ASSERT_EQ(c.invRadialTable[i], i / 1000.0) << i;
    EXPECT_EQ(c.Model, LensModel_standard);
    EXPECT_EQ(c.F, 0.0);
    EXPECT_EQ(c.radius, 1.0);
    EXPECT_TRUE(c.doKX);
    EXPECT_TRUE(c.useH);
    EXPECT_FALSE(c.polynomialForm);
    EXPECT_EQ(c.fisheye_radius, 1000.0);
    EXPECT_EQ(c.pixelsPerMm, 0.0);
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_EQ(c.R.Get(r, k), r == k ? 1.0 : 0.0);
            EXPECT_EQ(c.H.Get(r, k), r == k ? 1.0 : 0.0);
        }
    EXPECT_EQ(CCamera::MemorySize(), 8564);
}

TEST(CameraRecord, InitFromImageCases)
{
    struct Case
    {
        int model, w, h;
        float focal;
        double fisheyeRadius;
        // For a fisheye, F is the full field of view in radians. In the first row the 5000 pixel
        // diagonal over the 43.27 mm diagonal of a 36 x 24 frame gives 115.56 pixels per mm, so
        // the circle's 1500 pixels are 12.98 mm; divided by the 8 mm focal length and doubled this
        // is 3.245, about 186 degrees. With no focal length the field falls back to pi, and for
        // the other models F falls back to 50.
        double F, radius, cx, cy, pixelsPerMm;
    } cases[] = {
        {LensModel_fisheye, 4000, 3000, 8.0f, 1500, 3.2449961479, 1.0, 2000, 1500,
         5000 / 43.266615305567875},
        {LensModel_fisheye, 4000, 3000, 0.0f, 1500, Pi, 1.0, 2000, 1500, 5000 / 43.266615305567875},
        {LensModel_standard, 4000, 3000, 0.0f, 0, 50.0, 2500.0, 2000, 1500, 0},
        {LensModel_standard, 4001, 3001, 24.0f, 0, 24.0, 0.5 * std::sqrt(4001.0 * 4001 + 3001.0 * 3001),
         2000, 1500, 0},
        {LensModel_equirectangular, 8000, 4000, 0.0f, 0, 50.0, 0.5 * std::sqrt(8e3 * 8e3 + 4e3 * 4e3),
         4000, 2000, 0},
    };
    // The 4001 x 3001 row shows that the centre is halved in whole numbers, to 2000 and 1500,
    // while the radius keeps half of the true diagonal.
    for (const Case& k : cases)
    {
        SCOPED_TRACE(testing::Message() << "model " << k.model << " focal " << k.focal);
        CCamera c;
        c.K1 = 0.3; // overwritten by the set-up
        c.InitFromImage(CCameraLensData{k.w, k.h, k.focal, k.fisheyeRadius, 12.0, -7.0}, k.model);
        EXPECT_EQ(c.Model, k.model);
        EXPECT_NEAR(c.F, k.F, 1e-9);
        EXPECT_NEAR(c.radius, k.radius, 1e-9);
        EXPECT_EQ(c.cx, k.cx);
        EXPECT_EQ(c.cy, k.cy);
        EXPECT_NEAR(c.pixelsPerMm, k.pixelsPerMm, 1e-9);
        EXPECT_EQ(c.K1, 0.0);
        EXPECT_TRUE(c.doKX);
        // The lens data carry a circle and offsets for every row, but only the fisheye model takes
        // them over. The other models keep the constructor's 1000 and 0.
        if (k.model == LensModel_fisheye)
        {
            EXPECT_EQ(c.fisheye_radius, k.fisheyeRadius);
            EXPECT_EQ(c.OFFSET_X, 12.0);
            EXPECT_EQ(c.OFFSET_Y, -7.0);
        }
        else
        {
            EXPECT_EQ(c.fisheye_radius, 1000.0);
            EXPECT_EQ(c.OFFSET_X, 0.0);
        }
    }
}

TEST(CameraRecord, InitFromImageReadsLensMembersOfTheDefinition)
{
    FakeLensImage img{4000, 3000, 8.0f};
    img.fisheyeRadius = 1500;
    img.fisheyeCoffX = 3.5;
    img.fisheyeCoffY = -2.0;
    CCamera c;
    c.InitFromImage(img, LensModel_fisheye);
    // The same size, focal length and circle as the first row of the previous test, so the same
    // field of view is due, this time read from the members of an image type.
    EXPECT_NEAR(c.F, 3.2449961479, 1e-9);
    EXPECT_EQ(c.fisheye_radius, 1500.0);
    EXPECT_EQ(c.OFFSET_X, 3.5);
    EXPECT_EQ(c.OFFSET_Y, -2.0);
}

TEST(CameraRecord, CopyRebuildsTheTableAndUpdatesAtLevelZero)
{
    CCamera source = StandardCamera(1000, 1000, 750);
    source.doKX = true;
    source.K1 = 0.1;
    source.scale = 0.25f;
    // A level other than 0, so that the copies' return to level 0 can be seen.
    source.Update(3);
    CCamera target;
    target = source;
    // A reference table built from K1 alone, with no copying involved.
    CCamera fresh;
    fresh.K1 = 0.1;
    fresh.UpdateDistortionTable();
    EXPECT_EQ(target.level, 0);
    EXPECT_EQ(target.tableKey, 0.1);
    EXPECT_EQ(target.scale, 0.25f);
    for (int i = 0; i < CCamera::TableSize; ++i)
        ASSERT_EQ(target.invRadialTable[i], fresh.invRadialTable[i]) << i;
    CCamera copied(source);
    EXPECT_EQ(copied.level, 0);
    EXPECT_EQ(copied.invRadialTable[1000], fresh.invRadialTable[1000]);
    EXPECT_EQ(copied.maxcos, target.maxcos);

    // Self-assignment changes nothing, not even the level.
    CCamera& alias = source;
    source = alias;
    EXPECT_EQ(source.level, 3);
}

TEST(CameraRecord, RefreshSelectsTheScale)
{
    CCamera c = StandardCamera(1000, 1000, 750);
    c.Update(3);
    EXPECT_EQ(c.level, 3);
    c.Refresh();
    // Level -1 makes the fast mapping use the scale field in place of a power of two;
    // FastVariantScalesToLevelOrScale shows the effect.
    EXPECT_EQ(c.level, -1);
}

TEST(CameraRecord, MaxcosIsTheCornerCosine)
{
    CCamera c = StandardCamera(2000, 2000, 1500);
    // The farthest corner lies 2000 across and 1500 down from the centre at a focal length of
    // 2000, which gives 2000 / 3201.6 = 0.625. Directions with a smaller cosine to the axis fall
    // outside the picture.
    EXPECT_NEAR(c.maxcos, 2000 / std::sqrt(2000.0 * 2000 + 2000.0 * 2000 + 1500.0 * 1500), 1e-15);
    c.Model = LensModel_fisheye;
    c.Update(0);
    // The float -0.1 widened to a double, which is why the digits are odd. It puts the limit at
    // about 95.7 degrees off the axis.
    EXPECT_EQ(c.maxcos, -0.10000000149011612);
    c.Model = LensModel_equirectangular;
    c.Update(0);
    // No cosine is below -1, so this limit excludes no direction.
    EXPECT_EQ(c.maxcos, -1.100000023841858);
}

TEST(CameraRecord, OpticalAxisFollowsRotationAndH)
{
    CCamera c = StandardCamera(1000, 1000, 750);
    c.R = Rot(0.3, -0.2, 0.1);
    c.Update(0);
    // With H the identity, the optical axis is the third row of R.
    EXPECT_NEAR(c.vx, c.R.Get(2, 0), 1e-12);
    EXPECT_NEAR(c.vy, c.R.Get(2, 1), 1e-12);
    EXPECT_NEAR(c.vz, c.R.Get(2, 2), 1e-12);
    double v0, v1, v2;
    c.ViewDirection(v0, v1, v2);
    EXPECT_NEAR(v0, c.vx, 1e-12);
    EXPECT_NEAR(v1, c.vy, 1e-12);
    // Doubling this element halves the first component of the axis, so H enters inverted. Update
    // has to run before the change shows in vx.
    MatrixElementAt(c.H, 0, 0) = 2.0;
    c.Update(0);
    EXPECT_NEAR(c.vx, 0.5 * c.R.Get(2, 0), 1e-12);
}

// Two coefficient sets with the same sum need different tables.
TEST(CameraRecord, TableFollowsCoefficientsWithAnEqualSum)
{
    CCamera c = StandardCamera(1000, 1000, 750);
    c.doKX = true;
    c.K1 = 0.1;
    // The sum is 0, the same key as that of the identity table already present. A rebuild decided
    // by the key alone would leave the identity in place and skip the distortion.
    c.K2 = -0.1;
    c.Update(0);
    EXPECT_EQ(c.tableKey, 0.0);
    EXPECT_GT(std::fabs(c.invRadialTable[500] - 0.5), 1e-3);
    // The coefficients stay the same and only the form of the equation changes, which needs a new
    // table as well. Entry 500 moves from below 0.5 to above it.
    c.polynomialForm = true;
    c.Update(0);
    const double r = c.invRadialTable[500];
    EXPECT_NEAR(r * (0.1 * r * r * r - 0.1 * r * r + 0.0 * r + 1.0), 0.5, 1e-4);
    EXPECT_GT(std::fabs(r - 0.5), 1e-3);
}

// ---------------------------------------------------------------------------
// Inverse radial distortion

TEST(CameraDistortion, IdentityTablesAndLookup)
{
    for (bool poly : {false, true})
    {
        CCamera c;
        c.polynomialForm = poly;
        // A distorted table is built first, so that the step back to 0 has to restore the identity
        // exactly and not just find it untouched.
        c.K1 = 0.2;
        c.UpdateDistortionTable();
        c.K1 = 0.0;
        c.UpdateDistortionTable();
        for (int i = 0; i < CCamera::TableSize; ++i)
            ASSERT_EQ(c.invRadialTable[i], i / 1000.0);
        // The radii fall on entry 0, between entries, on the last entry and beyond the table.
        for (double rho : {0.0, 0.0005, 0.3337, 0.999, 1.0, 1.5, 7.0})
            EXPECT_NEAR(c.TableLookup(rho), rho, 1e-15);
    }
}

TEST(CameraDistortion, KFormTableValues)
{
    // Each value solves r * (1 + K1 * r * r) = index / 1000. For K1 = 0.2 and index 1000: 0.86883
    // * (1 + 0.2 * 0.75487) = 1. For K1 = -0.3 the left side reaches at most 0.703 for positive r,
    // so 1 has no positive solution and the one real root, -2.2017, is stored.
    struct Case
    {
        double K1;
        int index;
        double value;
    } cases[] = {
        {0.2, 1000, 0.86883002034147},  {0.2, 500, 0.47813800497942},
        {-0.1, 1000, 1.15346730514576}, {-0.1, 500, 0.51354352702015},
        {-0.3, 1000, -2.20166701320704},
    };
    for (const Case& k : cases)
    {
        CCamera c;
        c.K1 = k.K1;
        c.UpdateDistortionTable();
        EXPECT_NEAR(c.invRadialTable[k.index], k.value, 1e-13) << k.K1 << " " << k.index;
    }
    CCamera c;
    c.K1 = 0.2;
    c.UpdateDistortionTable();
    // Beyond 1 the last entry is scaled in proportion to the radius.
    EXPECT_DOUBLE_EQ(c.TableLookup(1.5), 1.5 * c.invRadialTable[1000]);
    // 0.0005 lies halfway between entry 0, which is 0, and entry 1, so the linear interpolation
    // gives half of entry 1.
    EXPECT_DOUBLE_EQ(c.TableLookup(0.0005), 0.5 * c.invRadialTable[1]);
    EXPECT_EQ(c.TableLookup(1.0), c.invRadialTable[1000]);
}

TEST(CameraDistortion, GeneralKFormAndPolynomialTablesSolveTheirEquations)
{
    CCamera k;
    k.K1 = 0.05;
    k.K2 = -0.02;
    k.K3 = 0.01;
    k.UpdateDistortionTable();
    for (int i = 1; i < CCamera::TableSize; i += 37)
    {
        const double r = k.invRadialTable[i], r2 = r * r;
        EXPECT_NEAR(r * (1 + 0.05 * r2 - 0.02 * r2 * r2 + 0.01 * r2 * r2 * r2), i / 1000.0, 2e-7);
    }
    CCamera p;
    p.polynomialForm = true;
    p.K1 = 0.01;
    p.K2 = -0.03;
    p.K3 = 0.02;
    p.UpdateDistortionTable();
    // The constant term is 1 - K1 - K2 - K3, which makes the whole polynomial 1 at r = 1, so the
    // normalised radius 1 maps onto itself.
    const double d = 1 - 0.01 + 0.03 - 0.02;
    for (int i = 1; i < CCamera::TableSize; i += 37)
    {
        const double r = p.invRadialTable[i];
        // Looser than the 2e-7 above, because the polynomial entries come from a coarser root
        // search.
        EXPECT_NEAR(r * (((0.01 * r - 0.03) * r + 0.02) * r + d), i / 1000.0, 1e-4);
    }
}

TEST(CameraDistortion, BracketingSolverCases)
{
    struct Case
    {
        // In the rows with large roots the coefficient changes nothing measurable: 1e-80 * 1e60 is
        // 1e-20. What they test is the stopping rule: neighbouring doubles near 1e10 are about
        // 2e-6 apart, so an interval there cannot shrink to an absolute 1e-7.
        double rd, K1, K2, K3, expected, tol;
    } cases[] = {
        {0.37, 0, 0, 0, 0.37, 1e-7},
        {-0.37, 0, 0, 0, -0.37, 1e-7},
        {0.0, 0.1, 0.2, 0.3, 0.0, 0},     // used to loop for ever
        {0.0, -1.0, 0.0, 0.0, 0.0, 0},    // fisheye with 1 + K1 + K2 + K3 = 0
        {1e10, 0, 0, 1e-80, 1e10, 1e-4},  // root too large for an absolute stop
        {-3e12, 0, 0, 1e-90, -3e12, 1e-2},
    };
    for (const Case& k : cases)
    {
        const double r = InvertRadialK1K2K3(k.rd, k.K1, k.K2, k.K3);
        EXPECT_NEAR(r, k.expected, k.tol) << k.rd;
    }
    // A distorted radius that is not a number gives 0, but a bad coefficient gives a NaN, which
    // the caller has to catch.
    EXPECT_EQ(InvertRadialK1K2K3(std::nan(""), 0.1, 0, 0), 0.0);
    EXPECT_TRUE(std::isnan(InvertRadialK1K2K3(0.5, std::nan(""), 0, 0)));
    EXPECT_TRUE(std::isnan(InvertRadialK1K2K3(0.5, 0.1, INFINITY, 0)));
    EXPECT_EQ(InvertRadialK1K2(std::nan(""), 0.1, 0.2), 0.0);
    EXPECT_EQ(InvertRadialK1K2(0.25, 0, 0), 0.25);
    // The same root as entry 500 of the table for K1 = 0.2.
    EXPECT_NEAR(InvertRadialK1K2(0.5, 0.2, 0), 0.47813800497942, 1e-13);
    const double r = InvertRadialK1K2(0.8, 0.1, -0.05);
    EXPECT_NEAR(r * (1 + 0.1 * r * r - 0.05 * r * r * r * r), 0.8, 2e-7);
}

// The function solves r^3 + p * r + q = 0. The distortion equation r + K1 * r^3 = rd takes this
// form with p = 1 / K1 and q = -rd / K1.
TEST(CameraDistortion, CubicRootChoice)
{
    // r^3 - r = 0: roots 0, ±1; nearest to -1/p = 1 is 1.
    EXPECT_EQ(InvertRadialCubic(-1.0, 0.0), 1.0);
    // r^3 + r = 0: only the real root 0.
    EXPECT_EQ(InvertRadialCubic(1.0, 0.0), 0.0);
    // One real root, negative.
    const double r = InvertRadialCubic(1.0 / -0.3, 1.0 / 0.3);
    // K1 = -0.3 and rd = 1, the same case as the last row of KFormTableValues.
    EXPECT_NEAR(r, -2.20166701320704, 1e-13);
    // Three real roots: the one near rd for a small coefficient.
    const double s = InvertRadialCubic(1.0 / -0.1, -0.1 / -0.1);
    // K1 = -0.1 and rd = 0.1 give r^3 - 10 * r + 1 = 0, with roots near -3.2, 0.1 and 3.1. Only
    // the middle one continues the undistorted radius.
    EXPECT_NEAR(s * (1 - 0.1 * s * s), 0.1, 1e-14);
    EXPECT_LT(std::fabs(s - 0.1), 0.01);
}

TEST(CameraDistortion, FindQuarticRoot)
{
    // The coefficients run from the constant term upwards, so this is r - 0.25 = 0 and the next is
    // r^2 - 0.25 = 0, where 0.5 is chosen over -0.5.
    EXPECT_NEAR(FindQuarticRoot(-0.25, 1, 0, 0, 0), 0.25, 1e-5);
    EXPECT_NEAR(FindQuarticRoot(-0.25, 0, 1, 0, 0), 0.5, 1e-5);
    // r^2 + 1 has no real root, and -1 reports that. Valid radii are not negative, so the two
    // cannot be confused.
    EXPECT_EQ(FindQuarticRoot(1, 0, 1, 0, 0), -1.0);
}

// ---------------------------------------------------------------------------
// Mappings: worked values

TEST(CameraMapping, UnrotatedStandardCamera)
{
    const CCamera c = StandardCamera(1000, 1000, 750);
    // With F = 1000, 45 degrees moves the pixel by 1000 * tan(45) = 1000: to the right for
    // longitude, and up for latitude, as y grows downwards. -250 lies above the picture and is
    // still returned, since the mapping does not clip to the picture's edges.
    struct Case
    {
        double lon, lat, x, y;
    } cases[] = {
        {0, 0, 1000, 750},
        {Pi / 4, 0, 2000, 750},
        {0, Pi / 4, 1000, -250},
    };
    for (const Case& k : cases)
    {
        double x, y;
        c.SphereToPixel(k.lon, k.lat, x, y, false);
        EXPECT_NEAR(x, k.x, 1e-9);
        EXPECT_NEAR(y, k.y, 1e-9);
    }
    double x, y;
    // Straight behind the camera. The two variants have different markers: -10000 here and -1 from
    // the fast one.
    c.SphereToPixel(Pi, 0, x, y, true);
    EXPECT_EQ(x, -10000.0);
    EXPECT_EQ(y, -10000.0);
    c.SphereToPixelFast(Pi, 0, x, y);
    EXPECT_EQ(x, -1.0);
    EXPECT_EQ(y, -1.0);

    // With the distortion on and radius 1, the off-centre directions lie far
    // beyond the normalised radius 2, whatever the coefficients.
    CCamera d = c;
    d.doKX = true;
    d.K1 = 0.05;
    d.Update(0);
    for (bool test : {false, true})
    {
        // The normalised radius is 1000 * tan(45) / 1 = 1000.
        d.SphereToPixel(Pi / 4, 0, x, y, test);
        EXPECT_EQ(x, -10000.0);
        d.SphereToPixel(0, Pi / 4, x, y, test);
        EXPECT_EQ(y, -10000.0);
        d.SphereToPixel(0, 0, x, y, test);
        EXPECT_NEAR(x, 1000, 1e-9);
    }
}

TEST(CameraMapping, NegativeKFactorAndLargeRadiusAreInvisible)
{
    CCamera c = StandardCamera(1000, 1000, 750);
    c.doKX = true;
    c.radius = 1000;
    c.K1 = -1.0;
    c.Update(0);
    double x, y;
    c.SphereToPixel(std::atan(1.5), 0, x, y, false); // rho = 1.5, s = 1 - 2.25
    // A negative factor would mirror the point to the other side of the centre, where it could
    // pass for a real pixel.
    EXPECT_EQ(x, -10000.0);
    c.SphereToPixel(std::atan(0.5), 0, x, y, false); // rho = 0.5, s = 0.75
    EXPECT_NEAR(x, 1000 + 500 * 0.75, 1e-9);
    c.K1 = 0.0;
    // At 2.1 the factor 1 + 0.01 * 2.1^4 = 1.19 is positive, so it is the limit of 2 on the
    // normalised radius that rejects this point.
    c.K2 = 0.01;
    c.Update(0);
    c.SphereToPixel(std::atan(2.1), 0, x, y, false);
    EXPECT_EQ(x, -10000.0);
}

TEST(CameraMapping, FisheyeCircle)
{
    CCamera c;
    c.Model = LensModel_fisheye;
    c.F = Pi;
    c.fisheye_radius = 1000;
    c.cx = 1500;
    c.cy = 1200;
    c.OFFSET_X = 10;
    c.OFFSET_Y = -5;
    c.Update(0);
    double x, y;
    c.SphereToPixel(HalfPi, 0, x, y, true);
    // F = pi is a field of 180 degrees, so 90 degrees off the axis falls on the circle of 1000
    // pixels. The optical centre is (cx, cy) plus the offsets: (1510, 1195).
    EXPECT_NEAR(std::hypot(x - 1510, y - 1195), 1000, 1e-9);
    c.SphereToPixel(0, 0, x, y, true);
    EXPECT_EQ(x, 1510);
    EXPECT_EQ(y, 1195);
    c.SphereToPixel(91 * Deg, 0, x, y, true);
    EXPECT_EQ(x, -10000.0);
    c.SphereToPixel(91 * Deg, 0, x, y, false); // no circle test without test
    EXPECT_NEAR(x, 1510 + 1000 * 91.0 / 90.0, 1e-9);
    c.SphereToPixelFast(91 * Deg, 0, x, y);
    EXPECT_EQ(x, -1.0);
    // The optical centre maps back to the axis.
    double lon, lat;
    c.CenterToSphere(lon, lat);
    EXPECT_NEAR(lon, 0, 1e-15);
    EXPECT_NEAR(lat, 0, 1e-15);
}

TEST(CameraMapping, WideFisheyesSeeToTheEdgeOfTheirCircle)
{
    // Directions off the axis, by the fast (renderer), tested and visibility paths:
    // up to half the lens's field, never past it, also beyond 95.7 degrees.
    struct Case
    {
        double fieldDeg, offAxisDeg;
        bool seen;
    };
    // Each lens is tried just inside and just outside half its field: 94.5 and 95.5 degrees
    // against 95 for the 190 degree lens. A limit fixed at 95.7 degrees would pass those rows and
    // fail the wider lenses.
    const Case cases[] = {
        {180, 89, true},  {180, 91, false}, {190, 94.5, true}, {190, 95.5, false},
        {200, 99.5, true}, {200, 100.5, false}, {250, 124, true}, {250, 126, false},
        {360, 179, true},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(testing::Message() << k.fieldDeg << " degree lens, " << k.offAxisDeg << " degrees off axis");
        CCamera c;
        c.Model = LensModel_fisheye;
        c.F = k.fieldDeg * Deg;
        c.fisheye_radius = 1000;
        c.cx = c.cy = 1200;
        c.doKX = false;
        c.Update(0);
        // Off the axis to the right, and straight down.
        for (const auto& [lon, lat] : {std::pair{k.offAxisDeg * Deg, 0.0}, std::pair{Pi, -(180 - k.offAxisDeg) * Deg}})
        {
            // The second direction runs down over the south pole. For 124 degrees it is longitude
            // 180 and latitude -56, whose cosine to the axis is -cos(56) = cos(124). For angles
            // under 90 degrees the latitude passes -90, and the sine and cosine formulas still
            // give the right direction.
            double x, y, fx, fy;
            c.SphereToPixel(lon, lat, x, y, true);
            c.SphereToPixelFast(lon, lat, fx, fy);
            EXPECT_EQ(c.IsVisible(lon, lat), k.seen);
            EXPECT_EQ(x != CCamera::InvisibleMarker, k.seen);
            EXPECT_EQ(fx != CCamera::InvisibleFast, k.seen);
            if (k.seen)
            {
                // The distance from the centre grows linearly with the angle: 94.5 degrees in a
                // 190 degree lens gives 1000 * 94.5 / 95 = 994.7 pixels.
                EXPECT_NEAR(std::hypot(x - 1200, y - 1200), 1000 * k.offAxisDeg / (k.fieldDeg / 2), 1e-6);
            }
        }
    }
}

// A project file may hold F = nan; the renderer must then get the invisible marker,
// never a pixel that is not a number.
TEST(CameraMapping, ParametersThatAreNotNumbersGiveTheInvisibleMarker)
{
    const double nan = std::nan("");
    // The bad value reaches the mapping on four paths: F without distortion, F with distortion, a
    // distortion coefficient and the field of a fisheye. Comparisons with a NaN are false, so a
    // test written as "too far out" would let such a point through.
    CCamera std1 = StandardCamera(nan, 1000, 750);
    CCamera std2 = StandardCamera(nan, 1000, 750);
    std2.doKX = true;
    std2.radius = 1250;
    std2.Update(0);
    CCamera std3 = StandardCamera(1000, 1000, 750);
    std3.doKX = true;
    std3.radius = 1250;
    std3.K1 = nan;
    std3.Update(0);
    CCamera fish;
    fish.Model = LensModel_fisheye;
    fish.F = nan;
    fish.cx = 1000;
    fish.cy = 750;
    fish.Update(0);
    const CCamera* cams[] = {&std1, &std2, &std3, &fish};
    for (int k = 0; k < 4; ++k)
        for (double lon : {0.0, 0.1, -0.3, 1.2})
            for (double lat : {0.0, 0.05, -0.2})
            {
                SCOPED_TRACE(testing::Message() << "camera " << k << " at " << lon << ", " << lat);
                double x, y, xt, yt;
                cams[k]->SphereToPixelFast(lon, lat, x, y);
                cams[k]->SphereToPixel(lon, lat, xt, yt, true);
                // Checked before the axis is skipped below, so even there the result has to be
                // finite.
                EXPECT_TRUE(std::isfinite(x) && std::isfinite(y));
                EXPECT_TRUE(std::isfinite(xt) && std::isfinite(yt));
                if (k >= 2 && lon == 0.0 && lat == 0.0)
                    continue; // the axis lands on the optical centre without the bad value
                EXPECT_EQ(x, -1.0);
                EXPECT_EQ(y, -1.0);
                EXPECT_EQ(xt, -10000.0);
                EXPECT_EQ(yt, -10000.0);
                EXPECT_FALSE(cams[k]->IsVisible(lon, lat));
            }
}

TEST(CameraMapping, FastVariantScalesToLevelOrScale)
{
    CCamera c = StandardCamera(1000, 1000, 750);
    c.Update(2);
    double x, y;
    c.SphereToPixelFast(0, 0, x, y);
    // Level 2 divides by 2^2: 1000 / 4 = 250 and 750 / 4 = 187.5.
    EXPECT_EQ(x, 250);
    EXPECT_EQ(y, 187.5);
    c.scale = 0.5f;
    // Setting scale is not enough while a level is selected; Refresh makes the camera switch to
    // it.
    c.Refresh();
    c.SphereToPixelFast(0, 0, x, y);
    EXPECT_EQ(x, 500);
    EXPECT_EQ(y, 375);
    c.SphereToPixelFast(std::nan(""), 0, x, y);
    EXPECT_EQ(x, -1.0);
}

TEST(CameraMapping, EquirectangularPicture)
{
    CCamera c;
    c.Model = LensModel_equirectangular;
    c.cx = 2000;
    c.cy = 1000;
    // The offsets are set but must have no effect: the direction (0, 0) still lands on (cx, cy)
    // exactly.
    c.OFFSET_X = 33;
    c.OFFSET_Y = -12;
    c.Update(0);
    double x, y;
    c.SphereToPixel(0, 0, x, y, true);
    EXPECT_NEAR(x, 2000, 1e-9);
    EXPECT_NEAR(y, 1000, 1e-9);
    // The picture is 2 * cx = 4000 pixels wide and covers the full circle, so longitude -pi is its
    // left edge.
    c.SphereToPixel(-Pi, 0, x, y, true);
    EXPECT_NEAR(x, 0, 1e-9);
    EXPECT_NEAR(y, 1000, 1e-9);
    c.SphereToPixel(0, HalfPi, x, y, true);
    EXPECT_NEAR(y, 0, 1e-9);
    // At the pole every longitude is the same point, so x has no particular value to match and
    // just has to be finite.
    EXPECT_TRUE(std::isfinite(x));
    double lon, lat;
    c.PixelToSphere(2000, 1000, lon, lat);
    EXPECT_NEAR(lon, 0, 1e-15);
    EXPECT_NEAR(lat, 0, 1e-15);
    // The top row is the pole: finite angles.
    c.PixelToSphere(1234, 0, lon, lat);
    EXPECT_TRUE(std::isfinite(lon));
    EXPECT_NEAR(lat, HalfPi, 1e-12);
}

TEST(CameraMapping, CameraRays)
{
    CCamera s;
    s.cx = 1000;
    s.cy = 750;
    // Here F is read as an angle, not as a focal length in pixels: 90 degrees across the width of
    // 2000 pixels puts the right edge 45 degrees off the axis, which gives (0.707, 0, 0.707).
    s.F = HalfPi;
    double r0, r1, r2;
    s.PixelToCameraRay(2000, 750, r0, r1, r2);
    EXPECT_NEAR(r0, 1 / std::sqrt(2.0), 1e-15);
    EXPECT_NEAR(r1, 0, 1e-15);
    EXPECT_NEAR(r2, 1 / std::sqrt(2.0), 1e-15);

    CCamera f;
    f.Model = LensModel_fisheye;
    f.cx = 1000;
    f.cy = 1000;
    f.F = Pi;
    f.fisheye_radius = 1000;
    f.PixelToCameraRay(1000, 1000, r0, r1, r2);
    EXPECT_EQ(r2, 1.0);
    // 1000 pixels from the centre is the edge of the 180 degree circle, 90 degrees off the axis,
    // so nothing is left along r2.
    f.PixelToCameraRay(1000, 2000, r0, r1, r2);
    EXPECT_NEAR(r1, 1, 1e-15);
    EXPECT_NEAR(r2, 0, 1e-15);

    CCamera e;
    e.Model = LensModel_equirectangular;
    e.cx = 1000;
    e.cy = 500;
    e.PixelToCameraRay(1000, 500, r0, r1, r2);
    // For this model the centre of the picture looks along r0, not along r2 as for the other two,
    // and the bottom edge looks along r2.
    EXPECT_NEAR(r0, 1, 1e-15);
    EXPECT_NEAR(r2, 0, 1e-15);
    e.PixelToCameraRay(1000, 1000, r0, r1, r2);
    EXPECT_NEAR(r2, 1, 1e-15);
}

TEST(CameraMapping, VisibilityAndPoles)
{
    CCamera c = StandardCamera(1000, 1000, 750);
    EXPECT_TRUE(c.IsVisible(0, 0));
    // 40 degrees lands at 1000 + 839 = 1839, inside the width of 2000, while 46 degrees lands at
    // 2035.
    EXPECT_TRUE(c.IsVisible(40 * Deg, 0));
    EXPECT_FALSE(c.IsVisible(46 * Deg, 0)); // beyond the right edge
    EXPECT_FALSE(c.IsVisible(Pi, 0));
    bool north, south;
    c.ContainsPoles(north, south);
    EXPECT_FALSE(north);
    EXPECT_FALSE(south);
    // The picture reaches 36.9 degrees above and below the axis, so the pole 0.01 radians away is
    // well inside it.
    c.R = Rot(0, -HalfPi + 0.01, 0); // looking (nearly) straight down
    c.Update(0);
    c.ContainsPoles(north, south);
    EXPECT_FALSE(north);
    EXPECT_TRUE(south);

    CCamera e;
    e.Model = LensModel_equirectangular;
    e.cx = 2000;
    e.cy = 1000;
    e.Update(0);
    EXPECT_TRUE(e.IsVisible(Pi - 0.001, -1.2));
    e.ContainsPoles(north, south);
    EXPECT_TRUE(north);

    CCamera flat = StandardCamera(1000, 1000, 750);
    flat.Model = LensModel_flat;
    flat.Update(0);
    // IsVisible reports nothing for the flat model although SphereToPixel still maps its
    // directions, so the two do not agree for this model.
    EXPECT_FALSE(flat.IsVisible(0, 0));
    double x, y;
    flat.SphereToPixel(0, 0, x, y, true); // mapped as a rectilinear lens
    EXPECT_NEAR(x, 1000, 1e-9);
}

TEST(CameraMapping, PointSetsRoundTrip)
{
    CCamera c = StandardCamera(1500, 2000, 1500);
    // Beyond the normalised radius 1 the table is only extrapolated linearly.
    c.radius = 2600;
    c.K1 = -0.08;
    c.K2 = 0.02;
    c.OFFSET_X = 11;
    c.OFFSET_Y = -6;
    // One point per column, with y in row 0 and x in row 1. The pairs in px are written x first,
    // hence the swapped indices below.
    CMatrix pts(2, 5);
    // The first point is the optical centre, 2000 + 11 and 1500 - 6. The farthest, (0, 0), is 2505
    // pixels from it, or 0.96 of the radius, and so stays inside the table.
    const double px[5][2] = {{2011, 1494}, {0, 0}, {3999, 2999}, {1200, 2500}, {3100, 400}};
    for (int i = 0; i < 5; ++i)
    {
        MatrixElementAt(pts, 0, i) = px[i][1];
        MatrixElementAt(pts, 1, i) = px[i][0];
    }
    for (bool poly : {false, true})
    {
        // Update is not called after the switch, so UndistortPoints has to bring the table in line
        // with the new form itself; with a stale table the points would not return.
        c.polynomialForm = poly;
        CMatrix work = pts;
        c.UndistortPoints(work);
        EXPECT_EQ(work.Get(0, 0), 0.0); // the optical centre
        EXPECT_EQ(work.Get(1, 0), 0.0);
        c.DistortPoints(work);
        for (int i = 0; i < 5; ++i)
        {
            EXPECT_NEAR(work.Get(1, i), px[i][0], 0.05) << poly << " " << i;
            EXPECT_NEAR(work.Get(0, i), px[i][1], 0.05) << poly << " " << i;
        }
    }
    CMatrix work = pts;
    c.SubtractCenter(work);
    // Only cx and cy are subtracted, not the offsets: 2011 - 2000 = 11.
    EXPECT_EQ(work.Get(1, 0), 11);
    EXPECT_EQ(work.Get(0, 0), -6);
    c.AddCenter(work);
    EXPECT_EQ(work.Get(1, 0), 2011);
}

// ---------------------------------------------------------------------------
// Round trips per lens model

namespace
{
struct LensSetup
{
    const char* name;
    CCamera cam;
    double tolerance; // pixels
};

// Cameras shared by the round-trip tests, each with the pixel error its inverse may leave. Each
// one is rotated, and Update runs after the last field is set, since the copy placed in the list
// is used as it is.
std::vector<LensSetup> RoundTripSetups()
{
    std::vector<LensSetup> s;
    auto standard = [](bool kx) {
        CCamera c;
        c.cx = 2000;
        c.cy = 1500;
        c.F = 2200;
        c.radius = 2600; // keeps the corners inside the table's range
        c.OFFSET_X = 14;
        c.OFFSET_Y = -9;
        c.doKX = kx;
        c.R = Rot(0.4, -0.3, 0.2);
        return c;
    };
    CCamera c = standard(false);
    c.Update(0);
    s.push_back({"standard plain", c, 1e-6});
    c = standard(false);
    // A shear and a small perspective term, so that H has to be inverted in full and not just
    // along its diagonal.
    MatrixElementAt(c.H, 0, 1) = 0.01;
    MatrixElementAt(c.H, 2, 0) = 1e-5;
    c.Update(0);
    s.push_back({"standard with H", c, 1e-6});
    c = standard(true);
    c.K1 = -0.05;
    c.Update(0);
    // Table interpolation error.
    s.push_back({"standard K1", c, 5e-4});
    c = standard(true);
    c.K1 = -0.05;
    c.K2 = 0.01;
    c.K3 = -0.003;
    c.Update(0);
    s.push_back({"standard K1 K2 K3", c, 5e-4});
    c = standard(true);
    c.polynomialForm = true;
    c.K1 = 0.01;
    c.K2 = -0.03;
    c.K3 = 0.02;
    c.Update(0);
    // The table entries come from a five-digit root search.
    s.push_back({"standard polynomial", c, 0.03});

    auto fisheye = [](bool kx) {
        CCamera c;
        c.Model = LensModel_fisheye;
        c.cx = 2000;
        c.cy = 1500;
        // Wider than 180 degrees, so the rim of the circle holds directions behind the plane of
        // the lens.
        c.F = 190 * Deg;
        c.fisheye_radius = 1450;
        c.OFFSET_X = 20;
        c.OFFSET_Y = -15;
        c.doKX = kx;
        c.R = Rot(-0.7, 0.2, 0.1);
        return c;
    };
    c = fisheye(false);
    c.Update(0);
    s.push_back({"fisheye plain", c, 1e-6});
    c = fisheye(true);
    c.K1 = 0.04;
    c.Update(0);
    s.push_back({"fisheye K1", c, 1e-6});
    c = fisheye(true);
    c.K1 = 0.04;
    c.K2 = -0.02;
    c.K3 = 0.01;
    c.Update(0);
    // The per-pixel bisection stops at 1e-7 of the normalised radius.
    s.push_back({"fisheye K1 K2 K3", c, 1450 * 2e-7});

    c = CCamera();
    c.Model = LensModel_equirectangular;
    c.cx = 4000;
    c.cy = 2000;
    c.R = Rot(0.5, 0.3, -0.2);
    c.Update(0);
    s.push_back({"equirectangular", c, 1e-6});
    return s;
}
} // namespace

TEST(CameraRoundTrip, PixelToDirectionToPixel)
{
    for (const LensSetup& s : RoundTripSetups())
    {
        SCOPED_TRACE(s.name);
        const CCamera& c = s.cam;
        const double w = 2 * c.cx, h = 2 * c.cy;
        int checked = 0;
        for (int i = 0; i <= 24; ++i)
            for (int j = 0; j <= 24; ++j)
            {
                // 25 x 25 points, from half a pixel inside one edge to half a pixel inside the
                // other.
                const double x = 0.5 + (w - 1) * i / 24.0, y = 0.5 + (h - 1) * j / 24.0;
                // Pixels outside the circle have no direction that maps back to them. The factor
                // 0.999 keeps rounding at the rim from making a point invisible.
                if (c.Model == LensModel_fisheye
                    && std::hypot(x - c.cx - c.OFFSET_X, y - c.cy - c.OFFSET_Y)
                           > c.fisheye_radius * 0.999)
                    continue;
                double lon, lat, x2, y2, fx, fy;
                c.PixelToSphere(x, y, lon, lat);
                c.SphereToPixel(lon, lat, x2, y2, true);
                ASSERT_NEAR(x2, x, s.tolerance) << x << ", " << y;
                ASSERT_NEAR(y2, y, s.tolerance) << x << ", " << y;
                c.SphereToPixelFast(lon, lat, fx, fy);
                // Exact equality holds because the cameras are at level 0, where the fast variant
                // has nothing to scale.
                ASSERT_EQ(fx, x2);
                ASSERT_EQ(fy, y2);
                double p0, p1, p2, l2, b2;
                c.PixelToDirection(x, y, p0, p1, p2);
                const double n = std::sqrt(p0 * p0 + p1 * p1 + p2 * p2);
                // The reverse of Dir. The vector from PixelToDirection need not have length 1, so
                // it is divided by its length first.
                b2 = -std::asin(p0 / n);
                l2 = std::atan2(p1, p2);
                ASSERT_NEAR(AngleBetween(lon, lat, l2, b2), 0, 1e-9);
                ++checked;
            }
        // Guards against a loop that skips nearly all of its 625 points and passes without testing
        // much.
        EXPECT_GT(checked, 300);
    }
}

TEST(CameraRoundTrip, VisibleDirectionsReturnToTheirDirection)
{
    for (const LensSetup& s : RoundTripSetups())
    {
        SCOPED_TRACE(s.name);
        const CCamera& c = s.cam;
        int visible = 0;
        for (int i = 0; i < 60; ++i)
            for (int j = 0; j < 30; ++j)
            {
                // Cell centres 6 degrees apart, from -177 and -87 degrees upwards, so no sample
                // falls on a pole or on the seam at 180 degrees.
                const double lon = -Pi + 2 * Pi * (i + 0.5) / 60;
                const double lat = -HalfPi + Pi * (j + 0.5) / 30;
                double x, y, fx, fy;
                c.SphereToPixel(lon, lat, x, y, true);
                c.SphereToPixelFast(lon, lat, fx, fy);
                // An invisible direction has to carry the marker in both coordinates and in both
                // variants.
                if (x == -10000.0)
                {
                    ASSERT_EQ(y, -10000.0);
                    ASSERT_EQ(fx, -1.0);
                    ASSERT_EQ(fy, -1.0);
                    continue;
                }
                ASSERT_EQ(fx, x);
                // The mapping returns pixels beyond the edges as well. They are left out because
                // the tolerances hold for the picture alone.
                if (x < 0 || y < 0 || x >= 2 * c.cx || y >= 2 * c.cy)
                    continue;
                ++visible;
                double lon2, lat2;
                c.PixelToSphere(x, y, lon2, lat2);
                // The pixel tolerance seen from the focal length or circle radius.
                ASSERT_LT(AngleBetween(lon, lat, lon2, lat2), s.tolerance / 1000 + 1e-9)
                    << lon << ", " << lat;
            }
        EXPECT_GT(visible, 50);
    }
}

TEST(CameraRoundTrip, BatchCallsMatchSingleCalls)
{
    const int n = 97;
    std::vector<double> lon(n), lat(n), x(n), y(n), bx(n), by(n), bl(n), bb(n), rl(n), rb(n);
    for (int i = 0; i < n; ++i)
    {
        lon[i] = -3 + 6.0 * i / n;
        // 97 is prime, so (i * 13) % 97 takes each value from 0 to 96 once. That spreads the
        // latitudes without tying them to the longitudes.
        lat[i] = -1.5 + 3.0 * ((i * 13) % n) / n;
        x[i] = 4000.0 * i / n;
        y[i] = 3000.0 * ((i * 7) % n) / n;
    }
    for (LensSetup& s : RoundTripSetups())
    {
        SCOPED_TRACE(s.name);
        // A scale other than 1 shows whether the batch call applies it just as the single call
        // does. Refresh is needed to select it.
        s.cam.scale = 0.75f;
        s.cam.Refresh();
        s.cam.SphereToPixelFastBatch(lon.data(), lat.data(), n, bx.data(), by.data());
        s.cam.PixelToSphereBatch(x.data(), y.data(), n, bl.data(), bb.data());
        // The row variant takes one y for all its x values.
        s.cam.PixelToSphereRow(x.data(), 321.0, n, rl.data(), rb.data());
        for (int i = 0; i < n; ++i)
        {
            double a, b;
            s.cam.SphereToPixelFast(lon[i], lat[i], a, b);
            ASSERT_EQ(a, bx[i]);
            ASSERT_EQ(b, by[i]);
            s.cam.PixelToSphere(x[i], y[i], a, b);
            ASSERT_EQ(a, bl[i]);
            ASSERT_EQ(b, bb[i]);
            s.cam.PixelToSphere(x[i], 321.0, a, b);
            ASSERT_EQ(a, rl[i]);
            ASSERT_EQ(b, rb[i]);
        }
    }
}

TEST(CameraRoundTrip, BatchAlongRowsOfOneLatitudeMatchesSingleCallsBitForBit)
{
    // Rows of a panorama: runs of one latitude, a latitude of 0 next to -0, a value that
    // is not a number, and single-sample runs.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A batch may keep the sine and cosine of a latitude while it stays the same. 0.0 == -0.0 is
    // true although their sines differ in sign, and a NaN is unequal even to itself, so these runs
    // catch a plain comparison used to detect a new latitude.
    const std::vector<std::pair<double, int>> runs = {{0.3, 40}, {0.0, 7}, {-0.0, 7}, {0.0, 1}, {nan, 3},
                                                      {-0.9, 1}, {-0.9, 30}, {1.2, 1}, {-1.4, 20}};
    std::vector<double> lon, lat;
    for (const auto& [value, count] : runs)
        for (int k = 0; k < count; ++k)
        {
            lat.push_back(value);
            // Every second longitude is -0.0, so that signed zeros occur in both angles.
            lon.push_back(k % 2 ? -0.0 : -3.1 + 6.2 * double(lon.size() % 37) / 37.0);
        }
    const int n = int(lat.size());
    for (LensSetup& s : RoundTripSetups())
    {
        SCOPED_TRACE(s.name);
        s.cam.scale = 0.75f;
        s.cam.Refresh();
        std::vector<double> bx(lat.size()), by(lat.size());
        s.cam.SphereToPixelFastBatch(lon.data(), lat.data(), n, bx.data(), by.data());
        for (int i = 0; i < n; ++i)
        {
            double a, b;
            s.cam.SphereToPixelFast(lon[size_t(i)], lat[size_t(i)], a, b);
            // Compared as bits, because == would accept 0.0 for -0.0 and would reject two equal
            // NaNs.
            ASSERT_EQ(std::bit_cast<std::uint64_t>(a), std::bit_cast<std::uint64_t>(bx[size_t(i)])) << i;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(b), std::bit_cast<std::uint64_t>(by[size_t(i)])) << i;
        }
    }
}

TEST(CameraRoundTrip, FisheyeWithVanishingDistortionSumStaysFinite)
{
    CCamera c;
    c.Model = LensModel_fisheye;
    c.cx = 1000;
    c.cy = 1000;
    c.F = Pi;
    c.fisheye_radius = 900;
    c.K1 = -0.5;
    c.K2 = -0.25;
    // The distortion factor is then 0 at the rim, where the normalised radius is 1. Dividing by it
    // would give an infinity or a NaN, which would spread to both angles.
    c.K3 = -0.25; // 1 + K1 + K2 + K3 = 0
    c.Update(0);
    double lon, lat;
    c.PixelToSphere(1300, 1100, lon, lat);
    EXPECT_TRUE(std::isfinite(lon));
    EXPECT_TRUE(std::isfinite(lat));
}
