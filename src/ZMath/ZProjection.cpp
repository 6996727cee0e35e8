/*
 * Holds the state shared by the projection kinds, a parameter list and a longitude and latitude
 * window, and turns a type number into an object. A kind's constructor passes its window here, and
 * the parameters start at zero. Create hands over ownership of a new object with default
 * parameters, so saved values have to be set on it afterwards.
 */
#include "ZMath/ZProjection.h"

#include "ZMath/projections/ZProjectionCylindrical.h"
#include "ZMath/projections/ZProjectionPlanar.h"
#include "ZMath/projections/ZProjectionSphere.h"

ZProjection::ZProjection(int paramCount, double latMin, double latMax, double lonMin,
                         double lonMax)
    : m_paramCount(paramCount),
      m_params(paramCount, 0.0),
      m_latMin(latMin),
      m_latMax(latMax),
      m_lonMin(lonMin),
      m_lonMax(lonMax)
{
}

ZProjection::~ZProjection() = default;

void ZProjection::SetParameter(int idx, double value)
{
    // An index outside the list is ignored without notice; a kind with no parameters ignores every
    // index.
    if (idx >= 0 && idx < m_paramCount)
        m_params[idx] = value;
}

void ZProjection::GetBounds(double& lonMin, double& lonMax, double& latMin, double& latMax) const
{
    lonMin = m_lonMin;
    lonMax = m_lonMax;
    latMin = m_latMin;
    latMax = m_latMax;
}

void ZProjection::ClampBounds(double& lonMin, double& lonMax, double& latMin,
                              double& latMax) const
{
    // Intersects the range with the window: longitudes -4 to 1 become -pi to 1. A range wholly
    // outside comes back with its minimum above its maximum.
    lonMin = std::max(lonMin, m_lonMin);
    lonMax = std::min(lonMax, m_lonMax);
    latMin = std::max(latMin, m_latMin);
    latMax = std::min(latMax, m_latMax);
}

std::unique_ptr<ZProjection> ZProjection::Create(int type)
{
    switch (type)
    {
    case ProjectionType_Cylindrical: return std::make_unique<Cylindrical>();
    case ProjectionType_Planar: return std::make_unique<Planar>();
    case ProjectionType_Mercator: return std::make_unique<Mercator>();
    case ProjectionType_Panini: return std::make_unique<Panini>();
    case ProjectionType_Hammer: return std::make_unique<Hammer>();
    case ProjectionType_MirrorBall: return std::make_unique<MirrorBall>();
    case ProjectionType_Orthographic: return std::make_unique<Orthographic>();
    case ProjectionType_Stereographic: return std::make_unique<Stereographic>();
    case ProjectionType_Equirect:
    default: return std::make_unique<Equirect>();
    }
}
