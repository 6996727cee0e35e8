#pragma once
// Projections that keep straight lines straight, or nearly so, around the
// forward direction: Planar (rectilinear with a horizontal squeeze) and Panini
// (a vertical cylinder seen from behind its axis, with top and bottom squeeze).

#include "ZMath/ZProjection.h"

#include <cmath>

class Planar final : public ZProjectionKind<Planar>
{
public:
    Planar();

    int GetType() const override { return ProjectionType_Planar; }
    void GetExtent(double& width, double& height) const override;
    bool SupportsAngularCrop() const override { return true; }
    void SetParameter(int idx, double value) override;

    void ToImage(double lon, double lat, double& x, double& y) const
    {
        using namespace ZProjectionConst;
        const double lonc = ZProjectionDetail::Clamp(lon, m_lonMin, m_lonMax);
        const double latc = ZProjectionDetail::Clamp(lat, m_latMin, m_latMax);
        const double x0 = std::tan(lonc) * HalfInvTan81 + 0.5;
        y = 0.5 - std::tan(latc) * HalfInvTan81 / std::cos(lonc);
        x = 0.5 + (1.0 - m_squeeze) * (x0 - 0.5);
    }
    void ToSphere(double x, double y, double& lon, double& lat) const
    {
        using namespace ZProjectionConst;
        const double k = 1.0 - m_squeeze;
        double xs;
        if (k != 0.0)
            xs = (x - 0.5) / k + 0.5;
        else if (x == 0.5)
            xs = 0.5; // a full squeeze keeps only the centre column
        else
        {
            ZProjectionDetail::NoDirection(lon, lat);
            return;
        }
        lon = std::atan(((xs - 1.0) + xs) * Tan81);
        lat = std::atan(std::cos(lon) * Tan81 * ((1.0 - y) - y));
    }

private:
    double m_squeeze = 0.0; // parameter 0
};

class Panini final : public ZProjectionKind<Panini>
{
public:
    Panini();

    int GetType() const override { return ProjectionType_Panini; }
    void GetExtent(double& width, double& height) const override;
    bool SupportsAngularCrop() const override { return true; }
    void SetParameter(int idx, double value) override;

    void ToImage(double lon, double lat, double& x, double& y) const
    {
        const double lonc = ZProjectionDetail::Clamp(lon, m_lonMin, m_lonMax);
        const double latc = ZProjectionDetail::Clamp(lat, m_latMin, m_latMax);
        const double s = (m_d + 1.0) / (std::cos(lonc) + m_d);
        const double x0 = std::sin(lonc) * s;
        const double y0 = std::tan(latc) * s;
        const double y1 = Squeeze(lonc, latc < 0.0 ? m_bottom : m_top) * y0;
        x = (x0 / m_xMax + 1.0) * 0.5;
        y = (1.0 - y1 / m_yMax) * 0.5;
    }
    void ToSphere(double x, double y, double& lon, double& lat) const
    {
        const double X = m_xMax * ((x - 1.0) + x);
        const double Y = m_yMax * ((1.0 - y) - y);
        double sigma;
        if (X == 0.0)
        {
            lon = 0.0;
            sigma = 1.0;
        }
        else
        {
            const double a = std::fabs(X) / (1.0 + m_d);
            const double t = a * a;
            const double d2 = m_d * m_d;
            const double D = t * t * d2 - (d2 * t - 1.0) * (1.0 + t);
            if (!(D > 0.0))
            {
                ZProjectionDetail::NoDirection(lon, lat);
                return;
            }
            const double c = (std::sqrt(D) - t * m_d) / (1.0 + t);
            sigma = (m_d + c) / (1.0 + m_d);
            lon = std::atan2(X * sigma, c);
        }
        const double s = Y < 0.0 ? m_bottom : m_top;
        lat = std::atan(sigma * Y / Squeeze(lon, s));
    }

    // Half width and height of the full image in the projection plane, and the
    // longitude limit, as derived from the current parameters.
    double MaxLongitude() const { return m_lonLimit; }
    double XMax() const { return m_xMax; }
    double YMax() const { return m_yMax; }

private:
    // Negative squeeze values are used as they are by both mappings, so that
    // the two stay inverse to each other.
    double Squeeze(double lon, double s) const
    {
        return 1.0 - s * (std::cos(0.92 * lon) - 1.0) * m_k;
    }
    void Derive();
    void UpdateWindow();

    // Parameter copies and the values derived from them; refreshed by every
    // SetParameter so the mappings do no trigonometry on the parameters.
    double m_d = 1.0;
    double m_top = 0.0;
    double m_bottom = 0.0;
    double m_alpha = 0.0;
    double m_lonLimit = 0.0;
    double m_xMax = 1.0;
    double m_yMax = 1.0;
    double m_k = 1.0;
};
