#pragma once
// Small geometric helpers shared by the optimiser, the preview and the detection.

#include "ZMath/CMatrix.h"

class CCamera;

// diag(f, f, 1).
CMatrix MakeCameraMatrix(double f);

// Rotation about the first axis: rows (1, 0, 0), (0, c, -s), (0, s, c), with the
// single-precision sine and cosine of a.
CMatrix MakeRotationX(float a);

// a up to |a| < b, beyond that sgn(a) * sqrt(2*b*|a| - b^2): continuous in value and
// slope, growing like a square root. b > 0.
float SoftLimit(float a, float b);

// Directions of length 100 of a 2 x N point set (row 0 = y, row 1 = x) seen by camera;
// out must already be 3 x N. Coordinates reach the camera in single precision.
void ImagePointsToSphere(const CMatrix& points, CMatrix& out, const CCamera& camera);
