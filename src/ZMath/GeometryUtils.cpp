/*
 * Builds small 3x3 matrices entry by entry and compresses large scalars, keeping no state between
 * calls.
 */
#include "ZMath/GeometryUtils.h"

#include <cmath>

CMatrix MakeCameraMatrix(double f)
{
    // Only the diagonal is written, so the constructor has to supply zeros elsewhere.
    CMatrix K(3, 3);
    MatrixElementAt(K, 0, 0) = f;
    MatrixElementAt(K, 1, 1) = f;
    MatrixElementAt(K, 2, 2) = 1.0;
    return K;
}

CMatrix MakeRotationX(float a)
{
    const double s = std::sin(a);   // float overloads: single-precision values, widened
    const double c = std::cos(a);
    CMatrix R(3, 3);
    MatrixElementAt(R, 0, 0) = 1.0;
    MatrixElementAt(R, 1, 1) = c;
    MatrixElementAt(R, 1, 2) = -s;
    MatrixElementAt(R, 2, 1) = s;
    MatrixElementAt(R, 2, 2) = c;
    return R;
}

float SoftLimit(float a, float b)
{
    const float sg = a < 0.0f ? -1.0f : 1.0f;
    const float m = std::fabs(a);
    if (m < b)
        return sg * m;
    // With b = 1, a = -5 gives -sqrt(10 - 1) = -3.
    return sg * std::sqrt(2.0f * b * m - b * b);
}
