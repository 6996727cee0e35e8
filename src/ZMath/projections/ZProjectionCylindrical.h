/*
 * Converts between directions and image coordinates for three kinds that differ mainly in how
 * latitude becomes y. ZProjectionKind calls ToImage and ToSphere directly from its loops, so both
 * are kept inline and non-virtual. ToImage first brings its input into the window set by the
 * constructor, while ToSphere limits nothing, so a point outside 0..1 can give a direction outside
 * the window.
 */
#pragma once
// Projections that place longitude linearly along x: Equirect (linear latitude),
// Cylindrical (tangent of latitude) and Mercator (isometric latitude).

#include "ZMath/ZProjection.h"

#include <cmath>

class Equirect final : public ZProjectionKind<Equirect>
{
public:
    Equirect();

    int GetType() const override { return ProjectionType_Equirect; }
    void GetExtent(double& width, double& height) const override;
    bool CanCover360() const override { return true; }
    bool CanCover180() const override { return true; }
    bool SupportsAngularCrop() const override { return true; }

    void ToImage(double lon, double lat, double& x, double& y) const
    {
        using namespace ZProjectionConst;
        // A longitude of 3*pi/2 becomes -pi/2 and lands at x = 0.25; pi itself stays and gives x =
        // 1.
        lon = WrapLongitude(lon);
        const double latc = ZProjectionDetail::Clamp(lat, m_latMin, m_latMax);
        x = (lon * InvPi + 1.0) * 0.5;
        y = (HalfPi - latc) * InvPi;
    }
    void ToSphere(double x, double y, double& lon, double& lat) const
    {
        using namespace ZProjectionConst;
        lon = ((x - 1.0) + x) * Pi;
        lat = HalfPi - y * Pi;
    }
};

class Cylindrical final : public ZProjectionKind<Cylindrical>
{
public:
    Cylindrical();

    int GetType() const override { return ProjectionType_Cylindrical; }
    void GetExtent(double& width, double& height) const override;
    bool CanCover360() const override { return true; }
    bool SupportsAngularCrop() const override { return true; }

    void ToImage(double lon, double lat, double& x, double& y) const
    {
        using namespace ZProjectionConst;
        lon = WrapLongitude(lon);
        // Clamping keeps tan away from its pole at 90°. At 81° the product below is 0.5, so y
        // reaches 0.
        const double latc = ZProjectionDetail::Clamp(lat, m_latMin, m_latMax);
        x = (lon * InvPi + 1.0) * 0.5;
        y = 0.5 - std::tan(latc) * HalfInvTan81;
    }
    void ToSphere(double x, double y, double& lon, double& lat) const
    {
        using namespace ZProjectionConst;
        lon = ((x - 1.0) + x) * Pi;
        lat = std::atan(((1.0 - y) - y) * Tan81);
    }
};

class Mercator final : public ZProjectionKind<Mercator>
{
public:
    Mercator();

    int GetType() const override { return ProjectionType_Mercator; }
    void GetExtent(double& width, double& height) const override;
    bool CanCover360() const override { return true; }
    // True although the latitude window stops at ±81°: the document relies on it.
    bool CanCover180() const override { return true; }
    bool SupportsAngularCrop() const override { return true; }

    void ToImage(double lon, double lat, double& x, double& y) const
    {
        using namespace ZProjectionConst;
        // Longitude is clamped here, not wrapped as in the other two kinds: 3*pi/2 goes to the
        // right edge, x = 1.
        const double lonc = ZProjectionDetail::Clamp(lon, m_lonMin, m_lonMax);
        const double latc = ZProjectionDetail::Clamp(lat, m_latMin, m_latMax);
        x = (lonc * InvPi + 1.0) * 0.5;
        // The equator gives tan(pi/4) = 1 and a logarithm of 0, so y = 2.542 * 0.19669 = 0.5.
        y = (MercatorL - std::log(std::tan(latc * 0.5 + QuarterPi))) * MercatorScale;
    }
    void ToSphere(double x, double y, double& lon, double& lat) const
    {
        using namespace ZProjectionConst;
        lon = x * TwoPi - Pi;
        // Dividing by the scale gives y * 2L: y = 0.5 leaves exp(0) = 1, and 2 * pi/4 - pi/2 = 0.
        lat = 2.0 * std::atan(std::exp(MercatorL - y / MercatorScale)) - HalfPi;
    }
};
