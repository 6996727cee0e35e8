/*
 * Checks the projection kinds numbered 0 to 8, built by number or directly as objects, against
 * fixed tables and against their own inverse. Angles are in radians; image points are fractions,
 * with 0..1 spanning the image and y growing downwards. Two helpers turn the calls with output
 * arguments into pairs, so a whole point can be compared at once. Worked values pin each direction
 * of the mapping by itself, the round trips show that the two agree, and the batch test holds the
 * bulk calls to the results of single ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <functional>
#include <vector>

#include "ZMath/ZProjection.h"
#include "ZMath/projections/ZProjectionCylindrical.h"
#include "ZMath/projections/ZProjectionPlanar.h"
#include "ZMath/projections/ZProjectionSphere.h"

namespace
{
constexpr double Pi = std::numbers::pi;
constexpr double HalfPi = std::numbers::pi / 2.0;
// 81 degrees in radians: the latitude limit of types 1, 2 and 3, and the longitude limit of type
// 2.
constexpr double Deg81 = 1.413716694115407;
constexpr double Deg = Pi / 180.0;
// Returned as both longitude and latitude for an image point that shows no direction.
constexpr double No = ZProjection::NoSpherePoint;

struct Registry
{
    int type;
    int paramCount;
    double lonMin, lonMax, latMin, latMax;
    bool c360, c180, angular;
    double width, height;
};

// The type 2 width is 2 * tan(81 degrees) = 12.6275. The type 4 width is 4 * tan(65 degrees) =
// 8.5780, 65 being half of its 130 degree longitude limit.
const Registry kRegistry[] = {
    {0, 0, -Pi, Pi, -HalfPi, HalfPi, true, true, true, 2 * Pi, Pi},
    {1, 0, -Pi, Pi, -Deg81, Deg81, true, false, true, 2 * Pi, 12.627503029350086},
    {2, 1, -Deg81, Deg81, -Deg81, Deg81, false, false, true, 12.627503029350086,
     12.627503029350086},
    {3, 0, -Pi, Pi, -Deg81, Deg81, true, true, true, 2 * Pi, 5.084180872121113},
    {4, 4, -2.2689280275926285, 2.2689280275926285, -1.4877026615104612, 1.4877026615104612,
     false, false, true, 8.578027682038234, 24.01380219345374},
    {5, 0, -Pi, Pi, -HalfPi, HalfPi, false, false, false, 5.656854249492381,
     2.8284271247461903},
    {6, 0, -Pi, Pi, -HalfPi, HalfPi, false, true, false, Pi, Pi},
    {7, 0, -HalfPi, HalfPi, -HalfPi, HalfPi, false, false, false, Pi, Pi},
    {8, 2, -Pi, Pi, -HalfPi, HalfPi, false, false, false, 2 * Pi, 2 * Pi},
};

std::pair<double, double> ToImage(const ZProjection& p, double lon, double lat)
{
    double x = 0, y = 0;
    p.SphereToImage(lon, lat, x, y);
    return {x, y};
}

std::pair<double, double> ToSphere(const ZProjection& p, double x, double y)
{
    double lon = 0, lat = 0;
    p.ImageToSphere(x, y, lon, lat);
    return {lon, lat};
}
} // namespace

TEST(ProjectionRegistry, EveryTypeHasTheRegisteredKindWindowFlagsAndExtent)
{
    for (const Registry& r : kRegistry)
    {
        SCOPED_TRACE(r.type);
        auto p = ZProjection::Create(r.type);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->GetType(), r.type);
        EXPECT_EQ(p->ParameterCount(), r.paramCount);
        EXPECT_EQ(p->GetParameters().size(), r.paramCount);
        double a, b, c, d;
        p->GetBounds(a, b, c, d);
        EXPECT_NEAR(a, r.lonMin, 1e-12);
        EXPECT_NEAR(b, r.lonMax, 1e-12);
        EXPECT_NEAR(c, r.latMin, 1e-12);
        EXPECT_NEAR(d, r.latMax, 1e-12);
        EXPECT_EQ(p->CanCover360(), r.c360);
        EXPECT_EQ(p->CanCover180(), r.c180);
        EXPECT_EQ(p->SupportsAngularCrop(), r.angular);
        double w, h;
        p->GetExtent(w, h);
        EXPECT_NEAR(w, r.width, 1e-12);
        EXPECT_NEAR(h, r.height, 1e-12);
    }
}

// Create falls back to one kind for a bad number, so a caller that must notice one has to ask
// IsValidType. 8 is the last valid number.
TEST(ProjectionRegistry, UnknownTypeNumbersBuildAnEquirect)
{
    for (int t : {-1, 9, 100})
        EXPECT_EQ(ZProjection::Create(t)->GetType(), ProjectionType_Equirect);
    EXPECT_FALSE(ZProjection::IsValidType(9));
    EXPECT_TRUE(ZProjection::IsValidType(8));
}

TEST(ProjectionRegistry, DefaultParametersAndExactWindowValues)
{
    EXPECT_EQ(ZProjection::Create(2)->GetParameters(), QVector<double>({0.0}));
    // The last default is 65 degrees in radians.
    EXPECT_EQ(ZProjection::Create(4)->GetParameters(),
              QVector<double>({1.0, 0.0, 0.0, 1.1344640137963142}));
    // 0.10000000149011612 is 0.1 rounded to float and widened to double, so this fails if the
    // default becomes a plain double 0.1.
    EXPECT_EQ(ZProjection::Create(8)->GetParameters(),
              QVector<double>({1.0, 0.10000000149011612}));
    double a, b, c, d;
    Equirect().GetBounds(a, b, c, d);
    EXPECT_EQ(a, -Pi);
    EXPECT_EQ(b, Pi);
    EXPECT_EQ(c, -HalfPi);
    EXPECT_EQ(d, HalfPi);
}

TEST(ProjectionBase, SetParameterOutsideTheCountChangesNothing)
{
    for (int t = 0; t < 9; ++t)
    {
        SCOPED_TRACE(t);
        auto p = ZProjection::Create(t);
        const QVector<double> before = p->GetParameters();
        double b0[4], b1[4];
        p->GetBounds(b0[0], b0[1], b0[2], b0[3]);
        const auto img = ToImage(*p, 0.3, 0.2);
        // The count itself is the first index past the end, so a type without parameters must
        // ignore even 0. Comparing the window and a mapped point as well would expose a change in
        // derived values.
        for (int idx : {-1, p->ParameterCount(), p->ParameterCount() + 3})
            p->SetParameter(idx, 0.77);
        EXPECT_EQ(p->GetParameters(), before);
        p->GetBounds(b1[0], b1[1], b1[2], b1[3]);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(b0[i], b1[i]);
        EXPECT_EQ(ToImage(*p, 0.3, 0.2), img);
    }
}

TEST(ProjectionBase, CopyHasItsOwnParameters)
{
    Stereographic original;
    // The copy must share neither parameters nor values derived from them: Scale depends on
    // parameter 1, so a shared one would show in the original.
    auto copy = original.Clone();
    copy->SetParameter(1, 0.5);
    copy->SetParameter(0, 0.0);
    EXPECT_EQ(original.GetParameters(), QVector<double>({1.0, 0.10000000149011612}));
    EXPECT_NEAR(original.Scale(), 12.627502838054433, 1e-12);
    EXPECT_EQ(copy->GetParameters(), QVector<double>({0.0, 0.5}));
    EXPECT_EQ(copy->GetType(), ProjectionType_Stereographic);

    Panini pan;
    pan.SetParameter(0, 0.5);
    auto pc = pan.Clone();
    pc->SetParameter(0, 2.0);
    double a, b, c, d, e, f, g, h;
    pan.GetBounds(a, b, c, d);
    Panini fresh;
    fresh.SetParameter(0, 0.5);
    fresh.GetBounds(e, f, g, h);
    EXPECT_EQ(a, e);
    EXPECT_EQ(d, h);
    EXPECT_EQ(ToImage(pan, 0.4, 0.1), ToImage(fresh, 0.4, 0.1));
}

TEST(ProjectionBase, ClampBoundsIntersectsWindows)
{
    struct Case
    {
        int type;
        double lonMin, lonMax, latMin, latMax;
    } cases[] = {
        {1, -Pi, Pi, -1, 1},
        {2, -Deg81, Deg81, -1, 1},
        {0, -Pi, Pi, -1, 1},
    };
    for (const Case& c : cases)
    {
        double a = -4, b = 4, lo = -1, hi = 1;
        ZProjection::Create(c.type)->ClampBounds(a, b, lo, hi);
        EXPECT_EQ(a, c.lonMin);
        EXPECT_EQ(b, c.lonMax);
        EXPECT_EQ(lo, c.latMin);
        EXPECT_EQ(hi, c.latMax);
    }
    // An empty result comes back as it is.
    double a = 3.5, b = 4, lo = -1, hi = 1;
    // The lower bound 3.5 stays and the upper 4 is cut to Pi, so the minimum ends above the
    // maximum. Callers have to test for that order themselves.
    Equirect().ClampBounds(a, b, lo, hi);
    EXPECT_EQ(a, 3.5);
    EXPECT_EQ(b, Pi);
}

// Worked forward values: (type, lon, lat) -> (x, y).
TEST(ProjectionForward, WorkedValues)
{
    // Type 0 shifts longitude by one turn at most: 1.5 Pi gives 0.5 + 0.75 = 1.25 and comes back
    // as 0.25, while 3.5 Pi gives 2.25 and stays at 1.25, outside the image. Types 2 and 3 clamp
    // instead, so longitude 2.0 in type 2 lands on the edge. The type 2 point at 70 and 75 degrees
    // has x = 0.5 + tan(70 degrees) / 12.6275 = 0.71758, written to five places, hence its looser
    // tolerance.
    struct Case
    {
        int type;
        double lon, lat, x, y, tol;
    } cases[] = {
        {0, Pi, 0, 1.0, 0.5, 1e-15},
        {0, -Pi, 0, 0.0, 0.5, 1e-15},
        {0, 1.5 * Pi, 0, 0.25, 0.5, 1e-15},
        {0, -1.5 * Pi, 0, 0.75, 0.5, 1e-15},
        {0, 3.5 * Pi, 0, 1.25, 0.5, 1e-15},
        {0, -3.5 * Pi, 0, -0.25, 0.5, 1e-15},
        {0, 0, 2.0, 0.5, 0.0, 1e-15},
        {0, 0, -HalfPi, 0.5, 1.0, 1e-15},
        {1, 0, HalfPi, 0.5, 0.0, 1e-15},
        {1, 0, 0, 0.5, 0.5, 0},
        {3, 1.5 * Pi, 0, 1.0, 0.5, 1e-15},
        {3, 0, Deg81, 0.5, 0.0, 1e-14},
        {3, 0, -Deg81, 0.5, 1.0, 1e-14},
        {2, Deg81, 0, 1.0, 0.5, 1e-15},
        {2, -Deg81, 0, 0.0, 0.5, 1e-15},
        {2, 2.0, 0, 1.0, 0.5, 1e-15},
        {2, 70 * Deg, 75 * Deg, 0.71758, -0.36410, 1e-4},
        {4, 0, 0, 0.5, 0.5, 1e-15},
        {4, 2.2689280275926285, 0, 1.0, 0.5, 1e-12},
        {4, 0, 1.1344640137963142, 0.5, 0.5 - std::tan(1.1344640137963142) / (2 * 12.00690109672687),
         1e-12},
        {5, Pi, 0, 1.0, 0.5, 1e-15},
        {5, 0, HalfPi, 0.5, 0.0, 1e-15},
        {6, 0, 0, 0.5, 0.5, 1e-15},
        {6, HalfPi, 0, 0.8535533905932737, 0.5, 1e-15},
        {6, 0, -HalfPi, 0.5, 0.8535533905932737, 1e-15},
        {6, 0, HalfPi, 0.5, 0.1464466094067262, 1e-15},
        {7, HalfPi, 0, 1.0, 0.5, 1e-15},
        {7, 0, HalfPi, 0.5, 0.0, 1e-15},
        {8, 0, -HalfPi, 0.5, 0.5, 1e-15},
        {8, 0, 0, 0.5, 0.5 - 1 / 12.627502838054433, 1e-15},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " at (" << c.lon << ", " << c.lat
                                        << ")");
        const auto p = ZProjection::Create(c.type);
        const auto [x, y] = ToImage(*p, c.lon, c.lat);
        EXPECT_NEAR(x, c.x, c.tol);
        EXPECT_NEAR(y, c.y, c.tol);
    }
}

// Worked inverse values: (type, x, y) -> (lon, lat), the no-direction pair included.
TEST(ProjectionInverse, WorkedValues)
{
    // A tolerance of 0 demands the exact value, as the No rows need for points such as the corner
    // of type 5. For type 4 the top edge is atan(12.0069) = 1.4877, where 12.0069 is half the
    // height in kRegistry.
    struct Case
    {
        int type;
        double x, y, lon, lat, tol;
    } cases[] = {
        {0, 0.5, 0.5, 0, 0, 0},
        {1, 0.5, 0.5, 0, 0, 0},
        {3, 0.5, 0.5, 0, 0, 1e-15},
        {1, 0.5, 0.0, 0, Deg81, 1e-15},
        {1, 0.5, 1.0, 0, -Deg81, 1e-15},
        {3, 0.5, 0.0, 0, Deg81, 1e-14},
        {3, 0.5, 1.0, 0, -Deg81, 1e-14},
        {4, 0.5, 0.5, 0, 0, 0},
        {4, 0.5, 0.0, 0, 1.4877026615104612, 1e-15},
        {5, 0.5, 0.0, 0, HalfPi, 0},
        {5, 0.5, 1.0, 0, -HalfPi, 0},
        {5, 0.0, 0.0, No, No, 0},
        {6, 0.5, 1.0, Pi, 0, 1e-15},
        {6, 0.5, 0.0, Pi, 0, 1e-15},
        {6, 1.0, 1.0, No, No, 0},
        {7, 0.5, 0.0, 0, HalfPi, 0},
        {7, 0.5, 1.0, 0, -HalfPi, 0},
        {7, 0.9, 0.9, No, No, 0},
        // The centre of a stereographic image shows its centre direction (the nadir
        // by default), so the centre pixel is not left empty.
        {8, 0.5, 0.5, 0, -HalfPi, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " at (" << c.x << ", " << c.y
                                        << ")");
        const auto p = ZProjection::Create(c.type);
        const auto [lon, lat] = ToSphere(*p, c.x, c.y);
        // Pi and -Pi are the same meridian and either may come back, so the size is compared first
        // and the sign only where the expected longitude is not Pi.
        EXPECT_NEAR(std::fabs(lon), std::fabs(c.lon), c.tol);
        if (c.lon != Pi)
        {
            EXPECT_NEAR(lon, c.lon, c.tol);
        }
        EXPECT_NEAR(lat, c.lat, c.tol);
    }
}

TEST(ProjectionInverse, CylindricalKindsDoNotClampLatitudeBeyondTheImage)
{
    // y = 0 is latitude 81 degrees, so y = -0.1 must give a larger one. The forward mapping does
    // clamp, as the worked values show for type 1, so such points do not survive a round trip.
    for (int t : {1, 3})
    {
        const auto p = ZProjection::Create(t);
        EXPECT_GT(ToSphere(*p, 0.5, -0.1).second, Deg81);
        EXPECT_LT(ToSphere(*p, 0.5, 1.1).second, -Deg81);
    }
}

TEST(ProjectionPlanar, SqueezeHalvesTheDistanceFromTheCentre)
{
    Planar plain, squeezed;
    // Parameter 0 scales the horizontal distance by 1 - 0.5. For longitude 1.0 at any latitude the
    // plain view gives x = 0.5 + 1.5574 / 12.6275 = 0.6233 and the squeezed one 0.5617.
    squeezed.SetParameter(0, 0.5);
    for (double lon : {-1.2, -0.4, 0.3, 1.0})
    {
        const auto a = ToImage(plain, lon, 0.2);
        const auto b = ToImage(squeezed, lon, 0.2);
        EXPECT_NEAR(b.first - 0.5, 0.5 * (a.first - 0.5), 1e-15);
        EXPECT_DOUBLE_EQ(a.second, b.second);
        const auto back = ToSphere(squeezed, b.first, b.second);
        EXPECT_NEAR(back.first, lon, 1e-12);
        EXPECT_NEAR(back.second, 0.2, 1e-12);
    }
    double w, h;
    squeezed.GetExtent(w, h);
    // The extent stays that of the unsqueezed view, 2 * tan(81 degrees).
    EXPECT_EQ(w, 12.627503029350086);
}

TEST(ProjectionPlanar, FullSqueezeKeepsOnlyTheCentreColumn)
{
    Planar p;
    // The factor 1 - 1 = 0 puts every longitude on x = 0.5 and cannot be undone by division, so
    // the inverse must give longitude 0 at the centre and no direction at x = 0.6.
    p.SetParameter(0, 1.0);
    EXPECT_EQ(ToImage(p, 0.7, 0.1).first, 0.5);
    const auto centre = ToSphere(p, 0.5, 0.5);
    EXPECT_EQ(centre.first, 0.0);
    EXPECT_EQ(centre.second, 0.0);
    EXPECT_EQ(ToSphere(p, 0.6, 0.5).first, No);
}

TEST(ProjectionPanini, WideViewpointLimitsLongitude)
{
    Panini p;
    p.SetParameter(3, 1.2);
    double a, b, c, d;
    p.GetBounds(a, b, c, d);
    EXPECT_NEAR(b, 2.2689280275926285, 1e-15); // parameter 3 alone leaves the window
    // Beyond viewpoint 1 the longitude limit is acos(-1 / viewpoint): 2.0 gives acos(-0.5) = 120
    // degrees, less than the default 130, so the window shrinks.
    p.SetParameter(0, 2.0);
    p.GetBounds(a, b, c, d);
    EXPECT_NEAR(b, 2 * Pi / 3, 1e-15);
    EXPECT_NEAR(a, -2 * Pi / 3, 1e-15);
    // The latitude limit is the direction seen at the middle of the top edge.
    EXPECT_NEAR(d, ToSphere(p, 0.5, 0.0).second, 1e-15);
    for (double x : {-0.5, -0.01, 1.01, 1.5, 3.0})
    {
        const auto s = ToSphere(p, x, 0.5);
        EXPECT_EQ(s.first, No) << x;
        EXPECT_EQ(s.second, No) << x;
    }
}

TEST(ProjectionPanini, DefaultViewpointAlwaysGivesADirection)
{
    Panini p;
    for (double x : {-5.0, -1.0, 0.0, 2.0, 7.0})
        for (double y : {-3.0, 0.0, 0.4, 4.0})
            EXPECT_LT(std::fabs(ToSphere(p, x, y).first), 10.0);
}

TEST(ProjectionStereographic, ParametersAndForwardMode)
{
    Stereographic p;
    // Parameter 0 at 0.0 centres the view on the horizon at longitude 0 in place of the nadir,
    // which is why direction (0, 0) lands on the image centre below.
    p.SetParameter(0, 0.0);
    EXPECT_NEAR(p.Scale(), 12.627502838054433, 1e-12); // parameter 0 leaves the scale
    auto img = ToImage(p, 0, 0);
    EXPECT_NEAR(img.first, 0.5, 1e-15);
    EXPECT_NEAR(img.second, 0.5, 1e-15);
    // 162 degrees from the centre lies at tan(81 degrees) = 6.3138 on a scale of 12.6275, half an
    // image away. The tolerance is 1e-7 because the default 0.1 is a float value, which shifts the
    // scale in about the eighth digit.
    img = ToImage(p, 0.9 * Pi, 0);
    EXPECT_NEAR(img.first, 1.0, 1e-7);
    img = ToImage(p, Pi, 0);
    // The direction opposite the centre has no finite image point, and the forward mapping answers
    // (0, 0) for it.
    EXPECT_EQ(img.first, 0.0);
    EXPECT_EQ(img.second, 0.0);
    const auto s = ToSphere(p, 1.0, 0.5);
    EXPECT_NEAR(s.first, 0.9 * Pi, 1e-7);
    EXPECT_NEAR(s.second, 0.0, 1e-15);
    const auto centre = ToSphere(p, 0.5, 0.5);
    EXPECT_EQ(centre.first, 0.0);
    EXPECT_EQ(centre.second, 0.0);
    p.SetParameter(1, 0.5);
    // The scale follows 2 * tan((1 - p) * Pi / 2) for parameter 1: 0.5 gives 2 * tan(45 degrees) =
    // 2, and the default near 0.1 gives 12.6275.
    EXPECT_DOUBLE_EQ(p.Scale(), 2.0);
}

// SphereToImage then ImageToSphere returns the direction for every kind, over a
// grid inside each window, away from the few degenerate points.
TEST(ProjectionRoundTrip, DirectionsSurviveForwardAndBack)
{
    // Parameters are pairs of index and value. The limits must stay within each window, for
    // instance 2.26 against 2.2689 for type 4, since directions outside it may be clamped and
    // would not come back.
    struct Setup
    {
        int type;
        std::vector<std::pair<int, double>> params;
        double lonLimit, latLimit;
    };
    const Setup setups[] = {
        {0, {}, Pi, HalfPi},
        {1, {}, Pi, Deg81},
        {2, {}, Deg81, Deg81},
        {2, {{0, 0.4}}, Deg81, Deg81},
        {3, {}, Pi, Deg81},
        {4, {}, 2.26, 1.48},
        {4, {{1, 0.3}, {2, 0.7}}, 2.26, 1.48},
        {4, {{1, -0.3}, {2, -0.2}}, 2.26, 1.48},
        {4, {{0, 0.5}}, 1.6, 1.3},
        {5, {}, Pi, HalfPi},
        {6, {}, Pi, HalfPi},
        {7, {}, HalfPi, HalfPi},
        {8, {}, Pi, HalfPi},
        {8, {{0, 0.0}}, Pi, HalfPi},
    };
    for (const Setup& s : setups)
    {
        auto p = ZProjection::Create(s.type);
        for (auto [i, v] : s.params)
            p->SetParameter(i, v);
        // An even count keeps the grid off lon = 0 and lat = 0: the nadir-centred
        // stereographic view has no direction for the exact image point of the
        // forward direction (|X| and |cos c| both at rounding level there).
        const int n = 40;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
            {
                // Samples sit in the middle of the grid cells: with a limit of Pi, i = 0 gives
                // -0.975 Pi, and i = 19 and 20 give -0.025 Pi and 0.025 Pi.
                const double lon = -s.lonLimit + 2 * s.lonLimit * (i + 0.5) / n;
                const double lat = -s.latLimit + 2 * s.latLimit * (j + 0.5) / n;
                // Degenerate points of the stereographic view: its antipode.
                if (s.type == 8 && s.params.empty() && lat > 1.5)
                    continue;
                // With parameter 0 at 0.0 the antipode lies on the horizon at longitude Pi, so the
                // cut goes by longitude. Any non-empty params is taken to mean that view.
                if (s.type == 8 && !s.params.empty() && std::fabs(lon) > 2.9)
                    continue;
                double x, y, lon2, lat2;
                p->SphereToImage(lon, lat, x, y);
                p->ImageToSphere(x, y, lon2, lat2);
                SCOPED_TRACE(testing::Message() << "type " << s.type << " lon " << lon << " lat "
                                                << lat);
                // The pole rotation takes acos of values near 1 for directions near
                // the horizon, which costs half the digits there.
                const bool rotated = s.type == 6 || (s.type == 8 && s.params.empty());
                const double tol = rotated ? 1e-7 : 1e-9;
                ASSERT_NEAR(lat2, lat, tol);
                // Longitude is undefined at the poles.
                if (std::fabs(std::fabs(lat) - HalfPi) > 1e-6)
                {
                    ASSERT_NEAR(lon2, lon, tol);
                }
            }
    }
}

// ImageToSphere then SphereToImage returns the image point over each kind's
// covered region.
TEST(ProjectionRoundTrip, ImagePointsSurviveBackAndForth)
{
    for (int t = 0; t < 9; ++t)
    {
        auto p = ZProjection::Create(t);
        int covered = 0;
        const int n = 37;
        for (int i = 0; i <= n; ++i)
            for (int j = 0; j <= n; ++j)
            {
                const double x = 0.02 + 0.96 * i / n;
                const double y = 0.02 + 0.96 * j / n;
                double lon, lat, x2, y2;
                p->ImageToSphere(x, y, lon, lat);
                if (lon == No)
                {
                    EXPECT_EQ(lat, No);
                    continue;
                }
                // Counted before the window check. Of the 38 * 38 = 1444 points more than 684 must
                // have a direction, so a kind that returned the marker everywhere could not pass
                // by skipping every comparison.
                ++covered;
                p->SphereToImage(lon, lat, x2, y2);
                SCOPED_TRACE(testing::Message() << "type " << t << " at " << x << ", " << y);
                // Latitudes beyond the window are clamped, so only points inside it
                // come back.
                double a, b, c, d;
                p->GetBounds(a, b, c, d);
                if (lat < c || lat > d || lon < a || lon > b)
                    continue;
                ASSERT_NEAR(x2, x, 1e-9);
                ASSERT_NEAR(y2, y, 1e-9);
            }
        EXPECT_GT(covered, n * n / 2) << t;
    }
}

TEST(ProjectionBatch, BatchAndRowCallsMatchSingleCalls)
{
    const int n = 64;
    std::vector<double> lon(n), lat(n), x(n), y(n), bx(n), by(n), blon(n), blat(n), rlon(n),
        rlat(n);
    for (int i = 0; i < n; ++i)
    {
        // 7 and 5 share no factor with 64, so each latitude and y value occurs once. The ranges
        // pass the image edges and some windows, so results out there are compared too.
        lon[i] = -3.0 + 6.0 * i / n;
        lat[i] = -1.4 + 2.8 * ((i * 7) % n) / n;
        x[i] = -0.1 + 1.2 * i / n;
        y[i] = -0.1 + 1.2 * ((i * 5) % n) / n;
    }
    for (int t = 0; t < 9; ++t)
    {
        auto p = ZProjection::Create(t);
        p->SphereToImageBatch(lon.data(), lat.data(), n, bx.data(), by.data());
        p->ImageToSphereBatch(x.data(), y.data(), n, blon.data(), blat.data());
        p->ImageToSphereRow(x.data(), 0.3, n, rlon.data(), rlat.data());
        for (int i = 0; i < n; ++i)
        {
            double a, b;
            p->SphereToImage(lon[i], lat[i], a, b);
            // Exact equality on purpose: a bulk call may not differ from the single one even in
            // the last bit.
            EXPECT_EQ(a, bx[i]);
            EXPECT_EQ(b, by[i]);
            p->ImageToSphere(x[i], y[i], a, b);
            EXPECT_EQ(a, blon[i]);
            EXPECT_EQ(b, blat[i]);
            p->ImageToSphere(x[i], 0.3, a, b);
            EXPECT_EQ(a, rlon[i]);
            EXPECT_EQ(b, rlat[i]);
        }
    }
}

TEST(ProjectionInverse, NotANumberGivesNoDirectionForBoundedKinds)
{
    const double nan = std::nan("");
    // An ordered comparison with NaN is false, so a check that rejects only values above a limit
    // would let it through; these kinds must still return the marker in both values.
    for (int t : {5, 6, 7, 8})
    {
        const auto s = ToSphere(*ZProjection::Create(t), nan, 0.5);
        EXPECT_EQ(s.first, No) << t;
        EXPECT_EQ(s.second, No) << t;
    }
}
