#include "ZMath/projections/ZProjectionCylindrical.h"

using namespace ZProjectionConst;

Equirect::Equirect() : ZProjectionKind(0, -HalfPi, HalfPi, -Pi, Pi) {}

void Equirect::GetExtent(double& width, double& height) const
{
    width = TwoPi;
    height = Pi;
}

Cylindrical::Cylindrical() : ZProjectionKind(0, -Deg81, Deg81, -Pi, Pi) {}

void Cylindrical::GetExtent(double& width, double& height) const
{
    width = TwoPi;
    height = TwoTan81;
}

Mercator::Mercator() : ZProjectionKind(0, -Deg81, Deg81, -Pi, Pi) {}

void Mercator::GetExtent(double& width, double& height) const
{
    width = TwoPi;
    height = MercatorHeight;
}
