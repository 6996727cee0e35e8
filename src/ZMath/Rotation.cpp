/*
 * Converts 3x3 rotations to and from angles and axis-times-angle vectors, and inverts general 3x3
 * matrices. Elements are addressed column by column, so every matrix passed in must already be
 * 3x3. The axis-based builders all end in RotationFromComponents, which holds the one copy of the
 * axis-angle formula. Angles are in radians throughout.
 */
#include "ZMath/Rotation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

inline double& E(CMatrix& m, int r, int c) { return m.data[r + c * 3]; }
inline double G(const CMatrix& m, int r, int c) { return m.data[r + c * 3]; }

} // namespace

// The product Z(roll) * Y(pitch) * X(yaw) multiplied out: a column vector is turned about the
// first axis by yaw, then the second by pitch, then the third by roll.
CMatrix CMatrix::RotationFromAngles(double yaw, double pitch, double roll)
{
    const double cy = std::cos(yaw), sy = std::sin(yaw);
    const double cp = std::cos(pitch), sp = std::sin(pitch);
    const double cr = std::cos(roll), sr = std::sin(roll);
    CMatrix R(3, 3);
    E(R, 0, 0) = cr * cp;
    E(R, 0, 1) = cr * sp * sy - sr * cy;
    E(R, 0, 2) = cr * sp * cy + sr * sy;
    E(R, 1, 0) = sr * cp;
    E(R, 1, 1) = sr * sp * sy + cr * cy;
    E(R, 1, 2) = sr * sp * cy - cr * sy;
    E(R, 2, 0) = -sp;
    E(R, 2, 1) = cp * sy;
    E(R, 2, 2) = cp * cy;
    return R;
}

void CMatrix::ToAngles(const CMatrix& R, double& yaw, double& pitch, double& roll)
{
    // Rounding can push |R(2,0)| a hair above 1 at pitch +-90 degrees; asin would give NaN.
    const double p = std::asin(std::clamp(G(R, 2, 0), -1.0, 1.0));
    double y, r;
    // Away from pitch +-90 degrees, cos(pitch) is a positive common factor of both arguments and
    // cancels in atan2.
    if (std::fabs(std::cos(p)) > 1e-6) {
        y = std::atan2(-G(R, 2, 1), G(R, 2, 2));
        r = std::atan2(-G(R, 1, 0), G(R, 0, 0));
    } else {
        // At pitch +-90 degrees yaw and roll turn about the same axis, so only their combination
        // is known and roll takes all of it: pitch 90, yaw 10, roll 30 comes back as yaw 0, roll
        // 20.
        y = 0.0;
        r = std::atan2(G(R, 0, 1), G(R, 1, 1));
    }
    // R(2,0) is -sin(pitch), so p, y and r are the negated angles until here.
    yaw = -y;
    pitch = -p;
    roll = -r;
}

CMatrix CMatrix::RotationFromComponents(double x, double y, double z)
{
    CMatrix R(3, 3);
    const double theta = std::sqrt(x * x + y * y + z * z);
    if (theta == 0.0) {
        R.SetIdentity();
        return R;
    }
    const double k0 = x / theta, k1 = y / theta, k2 = z / theta;
    const double K[3][3] = {{0, -k2, k1}, {k2, 0, -k0}, {-k1, k0, 0}};
    const double s = std::sin(theta), c1 = 1.0 - std::cos(theta);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double kk = 0.0;
            for (int t = 0; t < 3; ++t)
                kk += K[i][t] * K[t][j];
            // Rodrigues' formula, I + sin(theta) K + (1 - cos(theta)) K^2, with K the
            // cross-product matrix of the unit axis.
            E(R, i, j) = (i == j ? 1.0 : 0.0) + s * K[i][j] + c1 * kk;
        }
    return R;
}

CMatrix CMatrix::RotationFromVector(const CMatrix& v)
{
    return RotationFromComponents(v.data[0], v.data[1], v.data[2]);
}

double CMatrix::ToRotationVector(const CMatrix& R, double& x, double& y, double& z)
{
    // For a turn by t these differences are 2 sin(t) times the unit axis, and the trace minus 1 is
    // 2 cos(t), so atan2 gives t between 0 and pi. A quarter turn about the third axis gives w =
    // (0, 0, 2) and atan2(2, 0).
    const double w0 = G(R, 2, 1) - G(R, 1, 2);
    const double w1 = G(R, 0, 2) - G(R, 2, 0);
    const double w2 = G(R, 1, 0) - G(R, 0, 1);
    const double c = std::sqrt(w0 * w0 + w1 * w1 + w2 * w2);
    if (c == 0.0) {
        x = y = z = 0.0;
        return 0.0;
    }
    const double a0 = w0 / c, a1 = w1 / c, a2 = w2 / c;
    const double angle = std::atan2(w0 * a0 + w1 * a1 + w2 * a2, G(R, 0, 0) + G(R, 1, 1) + G(R, 2, 2) - 1.0);
    x = a0 * angle;
    y = a1 * angle;
    z = a2 * angle;
    return angle;
}

CMatrix CMatrix::RotationBetween(const CMatrix& a, const CMatrix& b)
{
    const double* A = a.data;
    const double* B = b.data;
    const double n0 = A[1] * B[2] - A[2] * B[1];
    const double n1 = A[2] * B[0] - A[0] * B[2];
    const double n2 = A[0] * B[1] - A[1] * B[0];
    const double s = std::sqrt(n0 * n0 + n1 * n1 + n2 * n2);
    const double d = A[0] * B[0] + A[1] * B[1] + A[2] * B[2];
    // Two perpendicular unit vectors can give s a hair above 1, where asin is NaN.
    const double sa = std::asin(std::min(s, 1.0));
    // The sine alone cannot tell 60 from 120 degrees; a dot product that is not positive selects
    // the larger angle. Both inputs must have unit length for s to be that sine.
    const double angle = d > 0 ? sa : std::numbers::pi - sa;
    return RotationFromComponents(angle * n0 / s, angle * n1 / s, angle * n2 / s);
}

CMatrix CMatrix::Inverse3x3(const CMatrix& M)
{
    auto m = [&](int r, int c) { return G(M, r, c); };
    CMatrix adj(3, 3);
    E(adj, 0, 0) = m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1);
    E(adj, 0, 1) = m(0, 2) * m(2, 1) - m(0, 1) * m(2, 2);
    E(adj, 0, 2) = m(0, 1) * m(1, 2) - m(0, 2) * m(1, 1);
    E(adj, 1, 0) = m(1, 2) * m(2, 0) - m(1, 0) * m(2, 2);
    E(adj, 1, 1) = m(0, 0) * m(2, 2) - m(0, 2) * m(2, 0);
    E(adj, 1, 2) = m(0, 2) * m(1, 0) - m(0, 0) * m(1, 2);
    E(adj, 2, 0) = m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0);
    E(adj, 2, 1) = m(0, 1) * m(2, 0) - m(0, 0) * m(2, 1);
    E(adj, 2, 2) = m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
    // Expanding along the first row reuses the cofactors already in adj's first column. M must be
    // invertible.
    const double det = m(0, 0) * G(adj, 0, 0) + m(0, 1) * G(adj, 1, 0) + m(0, 2) * G(adj, 2, 0);
    const double inv = 1.0 / det;
    for (int i = 0; i < 9; ++i)
        adj.data[i] *= inv;
    return adj;
}
