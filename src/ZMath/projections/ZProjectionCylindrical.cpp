/*
 * Sets the latitude and longitude window of each kind and reports the full image size in units of
 * the projection surface, where the radius is 1.
 */
#include "ZMath/projections/ZProjectionCylindrical.h"

Equirect::Equirect() : ZProjectionKind(0, -ZProjectionConst::HalfPi, ZProjectionConst::HalfPi, -ZProjectionConst::Pi, ZProjectionConst::Pi) {}

void Equirect::GetExtent(double& width, double& height) const
{
    width = ZProjectionConst::TwoPi;
    height = ZProjectionConst::Pi;
}

Cylindrical::Cylindrical() : ZProjectionKind(0, -ZProjectionConst::Deg81, ZProjectionConst::Deg81, -ZProjectionConst::Pi, ZProjectionConst::Pi) {}

void Cylindrical::GetExtent(double& width, double& height) const
{
    width = ZProjectionConst::TwoPi;
    // The tangent runs from -6.31 to 6.31 over the ±81° window, so the height is 12.63 against a
    // width of 6.28.
    height = ZProjectionConst::TwoTan81;
}

Mercator::Mercator() : ZProjectionKind(0, -ZProjectionConst::Deg81, ZProjectionConst::Deg81, -ZProjectionConst::Pi, ZProjectionConst::Pi) {}

void Mercator::GetExtent(double& width, double& height) const
{
    width = ZProjectionConst::TwoPi;
    height = ZProjectionConst::MercatorHeight;
}
