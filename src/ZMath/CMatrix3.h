#pragma once
// Fixed 3x3 matrix of doubles held inline, column by column like a 3x3 CMatrix
// (element (r, c) at index c*3 + r), so conversions copy the nine values in order.

#include "ZMath/CMatrix.h"

class CMatrix3
{
public:
    CMatrix3() = default;
    explicit CMatrix3(const CMatrix& m);
    CMatrix3(const CMatrix3&) = default;
    CMatrix3& operator=(const CMatrix3&) = default;
    CMatrix3& operator=(const CMatrix& m);

    double& At(int row, int col) { return m[col * 3 + row]; }
    double At(int row, int col) const { return m[col * 3 + row]; }

    double m[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
};

CMatrix3 Matrix3Multiply(const CMatrix3& A, const CMatrix3& B);
CMatrix3 Matrix3Transpose(const CMatrix3& A);
// Inverse of A; the zero matrix when A is singular or the inversion fails.
CMatrix3 Matrix3Invert(const CMatrix3& A);
CMatrix MatrixFromMatrix3(const CMatrix3& A);
void MatrixAssignMatrix3(CMatrix& target, const CMatrix3& A);

// Homography H with Q(:, j) ~ H * P(:, j) in the least-squares sense, from 3 x N
// homogeneous point sets (N >= 4), with Hartley normalisation. The scale of H is
// left as it comes. Allocates nothing, so it is cheap inside sampling loops.
CMatrix3 EstimateHomographyNormalised(const CMatrix& P, const CMatrix& Q);

// Rank-2 two-view matrix F with Q(:, j)^T * F * P(:, j) ~ 0 (N >= 8).
CMatrix3 EstimateFundamentalNormalised(const CMatrix& P, const CMatrix& Q);

// Constant 3x3 matrices (row and column order coincide).
extern const float ZeroMatrix3f[9];
extern const float IdentityMatrix3f[9];
extern const double ZeroMatrix3d[9];
extern const double IdentityMatrix3d[9];
