/*
 * Maps between directions, longitude and latitude in radians, and image positions that run from 0
 * to 1 across the picture, with y growing downwards. In each class ToImage clamps the direction to
 * the projection's limits before computing the position, and ToSphere reverses the formula,
 * calling NoDirection for positions it cannot resolve. MirrorBall, and Stereographic when
 * nadir-centred, work in a turned frame: PoleRotateForward has to come before their image formula
 * and PoleRotateInverse after its reversal.
 */
#pragma once
// Projections that show the whole sphere or the front hemisphere in one bounded
// figure: Hammer (equal-area ellipse), MirrorBall (reflecting ball),
// Orthographic (front hemisphere) and Stereographic (optionally nadir-centred).

#include "ZMath/ZProjection.h"

#include <cmath>

namespace ZProjectionDetail
{
// Turns the sphere so that the forward direction becomes the north pole and the
// nadir becomes the direction (0, 0).
inline void PoleRotateForward(double lon, double lat, double& lonOut, double& latOut)
{
    const double cl = std::cos(lat);
    const double A = cl * std::sin(lon);
    const double B = -std::sin(lat);
    const double C = cl * std::cos(lon);
    // u is the sine of the angle from the forward axis, so acos(u) is the size of the new latitude
    // and C, front or back, gives its sign. Forward itself (0, 0) has u = 0 and C = 1 and lands on
    // +pi/2.
    double u = std::sqrt(A * A + B * B);
    // Rounding can push u just above 1, where acos returns NaN.
    if (u > 1.0)
        u = 1.0;
    const double a = std::acos(u);
    latOut = C > 0.0 ? a : -a;
    // At u = 0 the result is a pole of the turned frame. B / u would be 0 / 0, and any longitude
    // fits there, so the input's is kept.
    if (u > 0.0)
    {
        const double l = std::acos(B / u);
        lonOut = A < 0.0 ? -l : l;
    }
    else
        lonOut = lon;
}

// Undoes PoleRotateForward. The turned direction (0, 0) gives u = 0 and C = 1, hence latitude
// -pi/2, the nadir; the turned north pole gives u = 1 and sl = 1, hence (0, 0), forward.
inline void PoleRotateInverse(double lon, double lat, double& lonOut, double& latOut)
{
    const double cl = std::cos(lat);
    const double sl = std::sin(lat);
    const double A = std::sin(lon) * cl;
    double u = std::sqrt(sl * sl + A * A);
    if (u > 1.0)
        u = 1.0;
    const double C = std::cos(lon) * cl;
    const double a = std::acos(u);
    latOut = C < 0.0 ? a : -a;
    if (u > 0.0)
    {
        const double l = std::acos(sl / u);
        lonOut = A < 0.0 ? -l : l;
    }
    else
        lonOut = lon;
}

// The top and bottom of the figure's centre column are the poles, where the general
// inverse formula has no defined longitude: true with (lon, lat) set there.
inline bool AtPole(double x, double y, double& lon, double& lat)
{
    if (!(x == 0.5 && (y == 0.0 || y == 1.0)))
        return false;
    lon = 0.0;
    lat = y == 0.0 ? ZProjectionConst::HalfPi : -ZProjectionConst::HalfPi;
    return true;
}
} // namespace ZProjectionDetail

class Hammer final : public ZProjectionKind<Hammer>
{
public:
    Hammer();

    int GetType() const override { return ProjectionType_Hammer; }
    void GetExtent(double& width, double& height) const override;

    void ToImage(double lon, double lat, double& x, double& y) const
    {
        const double lonc = ZProjectionDetail::Clamp(lon, m_lonMin, m_lonMax);
        const double latc = ZProjectionDetail::Clamp(lat, m_latMin, m_latMax);
        const double cl = std::cos(latc);
        // At lon = pi, lat = 0 the root is 1, so X is 2.828 and x becomes 0.25 * 2.828 * 0.7071 +
        // 0.5 = 1, the right edge.
        const double l = 1.4142135623730951 / std::sqrt(std::cos(lonc * 0.5) * cl + 1.0);
        const double X = 2.0 * cl * std::sin(lonc * 0.5) * l;
        const double Y = -std::sin(latc) * l;
        x = 0.25 * X * 0.7071067811865476 + 0.5;
        y = Y * 0.5 * 0.7071067811865476 + 0.5;
    }
    void ToSphere(double x, double y, double& lon, double& lat) const
    {
        // Has to precede the ellipse test: at both poles q reaches 1, which that test rejects.
        if (ZProjectionDetail::AtPole(x, y, lon, lat))
            return;
        const double X = (x - 0.5) * 5.656854249492381;
        const double Y = (y - 0.5) * 2.8284271247461903;
        const double q = X * X * 0.125 + Y * Y * 0.5;
        // Written as a negation so that a NaN is rejected too. With q below 1, z * z stays above
        // 0.5, which keeps the second atan2 argument positive and lon within -pi to pi.
        if (!(q < 1.0))
        {
            ZProjectionDetail::NoDirection(lon, lat);
            return;
        }
        const double z = std::sqrt(1.0 - q * 0.5);
        const double a = std::atan2(X * z, 4.0 * z * z - 2.0);
        const double g = z * Y;
        if (g > -1.0 && g < 1.0)
        {
            lon = 2.0 * a;
            lat = -std::asin(g);
        }
        else
            ZProjectionDetail::NoDirection(lon, lat);
    }
};

class MirrorBall final : public ZProjectionKind<MirrorBall>
{
public:
    MirrorBall();

    int GetType() const override { return ProjectionType_MirrorBall; }
    void GetExtent(double& width, double& height) const override;
    bool CanCover180() const override { return true; }

    void ToImage(double lon, double lat, double& x, double& y) const
    {
        using namespace ZProjectionConst;
        double lr, pr;
        ZProjectionDetail::PoleRotateForward(ZProjectionDetail::Clamp(lon, m_lonMin, m_lonMax),
                                             ZProjectionDetail::Clamp(lat, m_latMin, m_latMax),
                                             lr, pr);
        // Forward (pr = pi/2) gives r = 0, the centre, and backward (pr = -pi/2) gives r = 0.5,
        // the rim. The nadir (pr = 0, lr = 0) falls at r = 0.354, that is at (0.5, 0.854).
        const double r = 0.5 * std::cos(pr * 0.5 + QuarterPi);
        x = 0.5 + r * std::sin(lr);
        y = 0.5 + r * std::cos(lr);
    }
    void ToSphere(double x, double y, double& lon, double& lat) const
    {
        using namespace ZProjectionConst;
        const double X = (x - 0.5) * 2.0;
        const double Y = (y - 0.5) * 2.0;
        const double R = std::sqrt(X * X + Y * Y);
        if (!(R <= 1.0))
        {
            ZProjectionDetail::NoDirection(lon, lat);
            return;
        }
        const double lr = std::atan2(X, Y);
        const double a = std::acos(R);
        // Solves ToImage's radius formula for pr: R = 0.707 gives a = pi/4 and pr = 0.
        const double pr = (a - HalfPi) + a;
        ZProjectionDetail::PoleRotateInverse(lr, pr, lon, lat);
    }
};

class Orthographic final : public ZProjectionKind<Orthographic>
{
public:
    Orthographic();

    int GetType() const override { return ProjectionType_Orthographic; }
    void GetExtent(double& width, double& height) const override;

    void ToImage(double lon, double lat, double& x, double& y) const
    {
        // Clamping matters here because the sine folds back: 120 degrees would otherwise get the
        // same x as 60.
        const double lonc = ZProjectionDetail::Clamp(lon, m_lonMin, m_lonMax);
        const double latc = ZProjectionDetail::Clamp(lat, m_latMin, m_latMax);
        x = std::cos(latc) * std::sin(lonc) * 0.5 + 0.5;
        y = 0.5 - std::sin(latc) * 0.5;
    }
    void ToSphere(double x, double y, double& lon, double& lat) const
    {
        if (ZProjectionDetail::AtPole(x, y, lon, lat))
            return;
        const double X = (x - 0.5) * 2.0;
        const double Y = (0.5 - y) * 2.0;
        const double r = std::sqrt(X * X + Y * Y);
        if (r <= 1.0)
        {
            // cos(asin(r)) is the depth sqrt(1 - r * r), equal to cos(lat) * cos(lon), while X is
            // cos(lat) * sin(lon). The depth is not negative, so lon stays within a quarter turn
            // of forward.
            lon = std::atan2(X, std::cos(std::asin(r)));
            lat = std::asin(Y);
        }
        else
            ZProjectionDetail::NoDirection(lon, lat);
    }
};

class Stereographic final : public ZProjectionKind<Stereographic>
{
public:
    Stereographic();

    int GetType() const override { return ProjectionType_Stereographic; }
    void GetExtent(double& width, double& height) const override;
    void SetParameter(int idx, double value) override;

    // Image scale derived from the field parameter.
    double Scale() const { return m_scale; }

    void ToImage(double lon, double lat, double& x, double& y) const
    {
        double lr = ZProjectionDetail::Clamp(lon, m_lonMin, m_lonMax);
        double pr = ZProjectionDetail::Clamp(lat, m_latMin, m_latMax);
        // PoleRotateForward takes its inputs by value, so lr and pr can be both input and output.
        if (m_nadir)
            ZProjectionDetail::PoleRotateForward(lr, pr, lr, pr);
        const double cp = std::cos(pr);
        // One plus the cosine of the angle from the centre; it falls to 0 at the opposite
        // direction, where X and Y would grow without bound.
        const double o = cp * std::cos(lr) + 1.0;
        if (std::fabs(o) > 1e-9)
        {
            const double X = 2.0 * cp * std::sin(lr) / o;
            const double Y = 2.0 * std::sin(pr) / o;
            x = (X / m_scale + 1.0) * 0.5;
            y = (1.0 - Y / m_scale) * 0.5;
        }
        else
        {
            // The direction opposite the centre.
            x = 0.0;
            y = 0.0;
        }
    }
    void ToSphere(double x, double y, double& lon, double& lat) const
    {
        const double X = ((x - 1.0) + x) * m_scale;
        const double V = ((y - 1.0) + y) * m_scale;
        const double rho = std::sqrt(X * X + V * V);
        double lr, pr;
        // Catches the centre, where the division by rho below would fail, and also a NaN, which
        // the inner test then separates out.
        if (!(std::fabs(rho) > 1e-9))
        {
            if (!(rho == rho))
            {
                ZProjectionDetail::NoDirection(lon, lat);
                return;
            }
            // The centre pixel shows the centre direction.
            lr = 0.0;
            pr = 0.0;
        }
        else
        {
            // Angle from the centre, the reverse of rho = 2 * tan(c / 2): rho = 2 gives 90
            // degrees.
            const double c = 2.0 * std::atan(rho * 0.5);
            const double sc = std::sin(c);
            const double v = V * sc / rho;
            const double cc = std::cos(c);
            // On the vertical axis (X near 0) at 90 degrees from the centre both atan2 arguments
            // vanish and the longitude is undefined, so no direction is given.
            if (!((v >= -1.0 && v <= 1.0 && std::fabs(cc) > 1e-9) || std::fabs(X) > 1e-9))
            {
                ZProjectionDetail::NoDirection(lon, lat);
                return;
            }
            pr = -std::asin(v);
            lr = std::atan2(X * sc, rho * cc);
        }
        if (m_nadir)
            ZProjectionDetail::PoleRotateInverse(lr, pr, lon, lat);
        else
        {
            lon = lr;
            lat = pr;
        }
    }

private:
    // Follows parameter 1. ToImage divides by it and ToSphere multiplies by it, so the two stay
    // inverse to each other.
    double m_scale = 1.0;
    bool m_nadir = true; // parameter 0 above 0.5
};
