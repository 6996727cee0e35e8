#pragma once
// Rotations are 3x3 CMatrix values; their builders and conversions are static members of
// CMatrix (RotationFromAngles, ToAngles, RotationFromComponents, RotationFromVector,
// ToRotationVector, RotationBetween, Inverse3x3), implemented in Rotation.cpp.

#include "ZMath/CMatrix.h"
