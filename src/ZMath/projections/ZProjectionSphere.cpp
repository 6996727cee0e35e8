/*
 * Sets up the four projections and reports their extents, while the mapping itself is in the
 * header. Stereographic also turns its two parameters into the cached m_nadir and m_scale, which
 * must be refreshed whenever a parameter changes.
 */
#include "ZMath/projections/ZProjectionSphere.h"

Hammer::Hammer() : ZProjectionKind(0, -ZProjectionConst::HalfPi, ZProjectionConst::HalfPi, -ZProjectionConst::Pi, ZProjectionConst::Pi) {}

void Hammer::GetExtent(double& width, double& height) const
{
    width = 5.656854249492381;
    height = 2.8284271247461903;
}

MirrorBall::MirrorBall() : ZProjectionKind(0, -ZProjectionConst::HalfPi, ZProjectionConst::HalfPi, -ZProjectionConst::Pi, ZProjectionConst::Pi) {}

void MirrorBall::GetExtent(double& width, double& height) const
{
    width = ZProjectionConst::Pi;
    height = ZProjectionConst::Pi;
}

Orthographic::Orthographic() : ZProjectionKind(0, -ZProjectionConst::HalfPi, ZProjectionConst::HalfPi, -ZProjectionConst::HalfPi, ZProjectionConst::HalfPi) {}

void Orthographic::GetExtent(double& width, double& height) const
{
    width = ZProjectionConst::Pi;
    height = ZProjectionConst::Pi;
}

namespace
{
double StereographicScale(double field)
{
    const double a = ZProjectionConst::Pi * field;
    return 2.0 * std::sin(a) / (1.0 - std::cos(a));
}
} // namespace

Stereographic::Stereographic() : ZProjectionKind(2, -ZProjectionConst::HalfPi, ZProjectionConst::HalfPi, -ZProjectionConst::Pi, ZProjectionConst::Pi)
{
    m_params[0] = 1.0;
    m_params[1] = static_cast<double>(0.1f);
    // m_params is written directly above, so SetParameter does not run and both cached values are
    // set here.
    m_nadir = true;
    m_scale = StereographicScale(m_params[1]);
}

void Stereographic::GetExtent(double& width, double& height) const
{
    width = ZProjectionConst::TwoPi;
    height = ZProjectionConst::TwoPi;
}

void Stereographic::SetParameter(int idx, double value)
{
    ZProjection::SetParameter(idx, value);
    m_nadir = Param(0) > 0.5;
    if (idx == 1)
        m_scale = StereographicScale(Param(1));
}
