/*
 * Keeps the values that the mappings read in step with the parameters. SetParameter stores the
 * value in the base first and then recomputes from there. For Panini, Derive must run before
 * UpdateWindow, which calls ToSphere and so needs the fresh limits.
 */
#include "ZMath/projections/ZProjectionPlanar.h"

#include <algorithm>

Planar::Planar() : ZProjectionKind(1, -ZProjectionConst::Deg81, ZProjectionConst::Deg81, -ZProjectionConst::Deg81, ZProjectionConst::Deg81) {}

void Planar::GetExtent(double& width, double& height) const
{
    width = ZProjectionConst::TwoTan81;
    height = ZProjectionConst::TwoTan81;
}

void Planar::SetParameter(int idx, double value)
{
    ZProjection::SetParameter(idx, value);
    // Read back instead of using value, because the base drops an index out of range.
    m_squeeze = Param(0);
}

namespace
{
constexpr double PaniniDefaultAlpha = 1.1344640137963142; // 65°
}

Panini::Panini() : ZProjectionKind(4, 0.0, 0.0, 0.0, 0.0)
{
    m_params[0] = 1.0;
    m_params[3] = PaniniDefaultAlpha;
    Derive();
    UpdateWindow();
}

void Panini::Derive()
{
    m_d = Param(0);
    m_top = Param(1);
    m_bottom = Param(2);
    m_alpha = Param(3);

    const double q = m_d > 1.0 ? -1.0 / m_d : -m_d;
    double lonLimit = std::acos(q);
    const double ds = m_d * std::sin(m_alpha);
    // asin is defined only in this range. With the defaults, distance 1 and 65°, it gives 65° back
    // and the limit is min(130°, 180°) = 130°.
    if (ds >= -1.0 && ds <= 1.0)
        lonLimit = std::min(m_alpha + std::asin(ds), lonLimit);
    m_lonLimit = lonLimit;
    const double w = (1.0 + m_d) / (std::cos(lonLimit) + m_d);
    m_xMax = std::sin(lonLimit) * w;
    m_yMax = std::tan(m_alpha) * w;
    m_k = 2.0 * m_d / (m_d + 1.0);
}

// The window follows only the distance parameter: it is refreshed when parameter
// 0 is set, with whatever field of view is current then.
void Panini::UpdateWindow()
{
    m_lonMax = m_lonLimit;
    m_lonMin = -m_lonLimit;
    double lon, lat;
    // At the top centre the longitude is 0 and the squeeze factor 1, so lat = atan(m_yMax), about
    // 85.2° by default.
    ToSphere(0.5, 0.0, lon, lat);
    m_latMax = lat;
    m_latMin = -lat;
}

void Panini::GetExtent(double& width, double& height) const
{
    width = 2.0 * m_xMax;
    height = 2.0 * m_yMax;
}

void Panini::SetParameter(int idx, double value)
{
    ZProjection::SetParameter(idx, value);
    Derive();
    if (idx == 0)
        UpdateWindow();
}
