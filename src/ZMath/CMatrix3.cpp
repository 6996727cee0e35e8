/*
 * Provides fixed-size 3x3 arithmetic and two estimators that recover a homography or a two-view
 * matrix from matched points. Both estimators normalise the two point sets, fold the linear
 * equations of each match into a 9x9 array, and read the null vector of that array as the matrix
 * entries, row by row. The normalising transforms are then multiplied back in, so the result
 * applies to the original coordinates. Column j of P must correspond to column j of Q, and Q needs
 * at least as many columns as P.
 */
#include "ZMath/CMatrix3.h"

#include <cmath>

#include "ZMath/JacobiSvd.h"

const float ZeroMatrix3f[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
const float IdentityMatrix3f[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
const double ZeroMatrix3d[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
const double IdentityMatrix3d[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Reads nine elements without looking at the shape, so src must hold at least that many.
CMatrix3::CMatrix3(const CMatrix& src)
{
    for (int i = 0; i < 9; ++i)
        m[i] = src.data[i];
}

CMatrix3& CMatrix3::operator=(const CMatrix& src)
{
    for (int i = 0; i < 9; ++i)
        m[i] = src.data[i];
    return *this;
}

CMatrix3 Matrix3Multiply(const CMatrix3& A, const CMatrix3& B)
{
    CMatrix3 out;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out.At(r, c) = A.At(r, 0) * B.At(0, c) + A.At(r, 1) * B.At(1, c) + A.At(r, 2) * B.At(2, c);
    return out;
}

CMatrix3 Matrix3Transpose(const CMatrix3& A)
{
    CMatrix3 out;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out.At(r, c) = A.At(c, r);
    return out;
}

CMatrix3 Matrix3Invert(const CMatrix3& A)
{
    // LU with partial pivoting on a copy; any zero or non-finite pivot counts as singular.
    double a[3][3];
    double inv[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            a[r][c] = A.At(r, c);
    double scale = 0.0;
    // fmax skips NaN, so a NaN element passes here and is left to the finite check at the end.
    for (auto& row : a)
        for (double v : row)
            scale = std::fmax(scale, std::fabs(v));
    const CMatrix3 zero;
    if (!(scale > 0.0) || !std::isfinite(scale))
        return zero;
    for (int i = 0; i < 3; ++i) {
        int p = i;
        for (int r = i + 1; r < 3; ++r)
            if (std::fabs(a[r][i]) > std::fabs(a[p][i]))
                p = r;
        // The limit is relative to the largest element, so it does not depend on units: with a
        // largest element of 1000, a pivot of 1e-11 or less counts as singular.
        if (std::fabs(a[p][i]) <= 1e-14 * scale)
            return zero;
        if (p != i)
            for (int c = 0; c < 3; ++c) {
                std::swap(a[i][c], a[p][c]);
                std::swap(inv[i][c], inv[p][c]);
            }
        // Clears the column above and below the pivot and applies the same row operations to inv.
        // That leaves a diagonal, so dividing row r of inv by a[r][r] completes the inverse.
        for (int r = 0; r < 3; ++r) {
            if (r == i)
                continue;
            const double f = a[r][i] / a[i][i];
            for (int c = 0; c < 3; ++c) {
                a[r][c] -= f * a[i][c];
                inv[r][c] -= f * inv[i][c];
            }
        }
    }
    CMatrix3 out;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out.At(r, c) = inv[r][c] / a[r][r];
    for (double v : out.m)
        if (!std::isfinite(v))
            return zero;
    return out;
}

CMatrix MatrixFromMatrix3(const CMatrix3& A)
{
    CMatrix out(3, 3);
    for (int i = 0; i < 9; ++i)
        out.data[i] = A.m[i];
    return out;
}

void MatrixAssignMatrix3(CMatrix& target, const CMatrix3& A)
{
    target.Resize(3, 3);
    for (int i = 0; i < 9; ++i)
        target.data[i] = A.m[i];
}

namespace {

// Hartley normalisation of a 3 x N point set: centroid to the origin, mean distance sqrt(2).
struct Normaliser
{
    double s = 0, m0 = 0, m1 = 0;

    // Takes the third row as 1, since the centroid uses rows 0 and 1 undivided. At least two
    // distinct points are needed for a finite scale. Points (0, 0) and (2, 0) have centroid (1, 0)
    // and mean distance 1, so s is 1.414 and they land at -1.414 and 1.414 on the first axis.
    explicit Normaliser(const CMatrix& P)
    {
        const int n = P.cols;
        const double* d = P.data;
        const int st = P.rows;
        double s0 = 0, s1 = 0;
        for (int j = 0; j < n; ++j) {
            s0 += d[0 + j * st];
            s1 += d[1 + j * st];
        }
        m0 = s0 / n;
        m1 = s1 / n;
        double dist = 0;
        for (int j = 0; j < n; ++j)
            dist += std::sqrt((d[0 + j * st] - m0) * (d[0 + j * st] - m0) + (d[1 + j * st] - m1) * (d[1 + j * st] - m1));
        dist /= n;
        s = 1.4142135623730951 / dist;
    }

    // Column j of T*P.
    void Apply(const CMatrix& P, int j, double& p0, double& p1, double& p2) const
    {
        // This is the product with Matrix() written out, so the two must change together.
        const double* c = P.data + static_cast<long>(j) * P.rows;
        p0 = s * c[0] - s * m0 * c[2];
        p1 = s * c[1] - s * m1 * c[2];
        p2 = c[2];
    }

    CMatrix3 Matrix() const
    {
        CMatrix3 T;
        T.At(0, 0) = s;
        T.At(0, 2) = -s * m0;
        T.At(1, 1) = s;
        T.At(1, 2) = -s * m1;
        T.At(2, 2) = 1.0;
        return T;
    }
};

// Right singular vector of the smallest singular value of the stacked rows held in R.
void NullVector9(double (&R)[9][9], double (&h)[9])
{
    zmath_detail::SmallestRightVector<9>(R, h);
}

} // namespace

CMatrix3 EstimateHomographyNormalised(const CMatrix& P, const CMatrix& Q)
{
    const Normaliser n1(P), n2(Q);
    double R[9][9] = {};
    for (int j = 0; j < P.cols; ++j) {
        double p0, p1, p2, q0, q1, q2;
        n1.Apply(P, j, p0, p1, p2);
        n2.Apply(Q, j, q0, q1, q2);
        // The three rows state that the cross product of q and H*p is zero, with H unrolled row by
        // row. Only two are independent, but using all three means that no particular coordinate
        // of q has to be nonzero.
        double e0[9] = {0, 0, 0, -q2 * p0, -q2 * p1, -q2 * p2, q1 * p0, q1 * p1, q1 * p2};
        double e1[9] = {q2 * p0, q2 * p1, q2 * p2, 0, 0, 0, -q0 * p0, -q0 * p1, -q0 * p2};
        double e2[9] = {-q1 * p0, -q1 * p1, -q1 * p2, q0 * p0, q0 * p1, q0 * p2, 0, 0, 0};
        zmath_detail::AccumulateRow(R, e0);
        zmath_detail::AccumulateRow(R, e1);
        zmath_detail::AccumulateRow(R, e2);
    }
    double h[9];
    NullVector9(R, h);
    CMatrix3 Hn;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            Hn.At(r, c) = h[3 * r + c];
    const CMatrix3 T2 = n2.Matrix();
    // Closed-form inverse of a scale and shift: 1/s on the diagonal and the centroid in the last
    // column. Both axes share one scale, so At(0, 0) serves as the divisor for both.
    CMatrix3 T2inv;
    T2inv.At(0, 0) = 1.0 / T2.At(0, 0);
    T2inv.At(0, 2) = -T2.At(0, 2) / T2.At(0, 0);
    T2inv.At(1, 1) = 1.0 / T2.At(0, 0);
    T2inv.At(1, 2) = -T2.At(1, 2) / T2.At(0, 0);
    T2inv.At(2, 2) = 1.0;
    // Hn maps normalised P to normalised Q, so points go through n1 first and leave through the
    // inverse of n2.
    return Matrix3Multiply(Matrix3Multiply(T2inv, Hn), n1.Matrix());
}

CMatrix3 EstimateFundamentalNormalised(const CMatrix& P, const CMatrix& Q)
{
    const Normaliser n1(P), n2(Q);
    double R[9][9] = {};
    for (int j = 0; j < P.cols; ++j) {
        double p0, p1, p2, q0, q1, q2;
        n1.Apply(P, j, p0, p1, p2);
        n2.Apply(Q, j, q0, q1, q2);
        // Coefficients of q^T * F * p with F unrolled row by row. The third coordinates are
        // written as 1, so both sets must have a third row of ones.
        double e[9] = {q0 * p0, q0 * p1, q0, q1 * p0, q1 * p1, q1, p0, p1, 1.0};
        zmath_detail::AccumulateRow(R, e);
    }
    double f[9];
    NullVector9(R, f);

    // Rank 2: drop the smallest singular value of Fn.
    double A[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            A[r][c] = f[3 * r + c];
    double V[3][3], sigma[3];
    zmath_detail::OneSidedJacobi<3, 3>(A, V, sigma);
    // The singular values need not be sorted, so the smallest is looked up.
    const int k = zmath_detail::SmallestIndex(sigma);
    CMatrix3 Fn;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double v = 0.0;
            // After the Jacobi step the columns of A already carry their singular values, so sigma
            // is not multiplied in again. Skipping column k leaves rank 2 at most.
            for (int i = 0; i < 3; ++i)
                if (i != k)
                    v += A[r][i] * V[c][i];
            Fn.At(r, c) = v;
        }
    // The transform of Q enters transposed, not inverted, because F stands between q^T and p.
    return Matrix3Multiply(Matrix3Multiply(Matrix3Transpose(n2.Matrix()), Fn), n1.Matrix());
}
