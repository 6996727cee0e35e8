#include "ZMath/Svd3x3.h"

#include <cmath>
#include <limits>

#include "ZMath/CMatrix.h"

namespace {

template <class T>
inline T Sg(T t)
{
    return t > T(0) ? T(1) : T(-1);
}

// Plane rotation from the pair (y, z): c = -y/r, s = z/r; the identity when r is 0.
template <class T>
inline void MakeRotation(T y, T z, T& c, T& s)
{
    const T r = std::sqrt(y * y + z * z);
    if (r == T(0) || !std::isfinite(r)) {
        c = T(1);
        s = T(0);
        return;
    }
    c = -y / r;
    s = z / r;
}

// (row i, row j) <- (c*i - s*j, s*i + c*j) of a row-major 3x3 matrix.
template <class T>
inline void RotateRows(T* M, int i, int j, T c, T s)
{
    for (int k = 0; k < 3; ++k) {
        const T a = M[3 * i + k], b = M[3 * j + k];
        M[3 * i + k] = c * a - s * b;
        M[3 * j + k] = s * a + c * b;
    }
}

template <class T>
inline void RotateCols(T* M, int i, int j, T c, T s)
{
    for (int k = 0; k < 3; ++k) {
        const T a = M[3 * k + i], b = M[3 * k + j];
        M[3 * k + i] = c * a - s * b;
        M[3 * k + j] = s * a + c * b;
    }
}

// Row rotation of B; U's columns follow so that U*B*Vt stays A.
template <class T>
inline void RowOp(T* B, T* U, int i, int j, T c, T s)
{
    RotateRows(B, i, j, c, s);
    RotateCols(U, i, j, c, s);
}

// Column rotation of B; Vt's rows follow.
template <class T>
inline void ColOp(T* B, T* Vt, int i, int j, T c, T s)
{
    RotateCols(B, i, j, c, s);
    RotateRows(Vt, i, j, c, s);
}

// Zeroes x = B(i, k) of row i against the pivot p = B(j, k) of row j (rows i and j).
template <class T>
inline void KillRow(T* B, T* U, int i, int j, T x, T p)
{
    const T rho = std::sqrt(x * x + p * p);
    if (rho > T(0))
        RowOp(B, U, i, j, p / rho, x / rho);
}

// Zeroes x = B(k, i) of column i against the pivot p = B(k, j) of column j.
template <class T>
inline void KillCol(T* B, T* Vt, int i, int j, T x, T p)
{
    const T rho = std::sqrt(x * x + p * p);
    if (rho > T(0))
        ColOp(B, Vt, i, j, p / rho, x / rho);
}

// H = I + beta*v*v^T with beta = -2/(v^T v); returns beta.
template <class T>
inline T Householder(const T v[3], T H[9])
{
    const T beta = T(-2) / (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            H[3 * r + c] = (r == c ? T(1) : T(0)) + beta * v[r] * v[c];
    return beta;
}

// M = H*M and M = M*H for H = I + beta*v*v^T, without forming the product.
template <class T>
inline void ReflectLeft(T* M, const T v[3], T beta)
{
    for (int c = 0; c < 3; ++c) {
        const T s = beta * (v[0] * M[c] + v[1] * M[3 + c] + v[2] * M[6 + c]);
        for (int r = 0; r < 3; ++r)
            M[3 * r + c] += s * v[r];
    }
}

template <class T>
inline void ReflectRight(T* M, const T v[3], T beta)
{
    for (int r = 0; r < 3; ++r) {
        const T s = beta * (M[3 * r] * v[0] + M[3 * r + 1] * v[1] + M[3 * r + 2] * v[2]);
        for (int c = 0; c < 3; ++c)
            M[3 * r + c] += s * v[c];
    }
}

template <class T>
inline void Mul(const T* A, const T* B, T* C)
{
    T tmp[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            tmp[3 * r + c] = A[3 * r] * B[c] + A[3 * r + 1] * B[3 + c] + A[3 * r + 2] * B[6 + c];
    for (int k = 0; k < 9; ++k)
        C[k] = tmp[k];
}

template <class T>
inline void Identity(T* M)
{
    for (int k = 0; k < 9; ++k)
        M[k] = (k % 4 == 0) ? T(1) : T(0);
}

// Diagonalises the 2x2 block (i, j) of B exactly: a column rotation makes the block's
// columns orthogonal, then a row rotation aligns them with the axes.
template <class T>
void Diagonalise2x2(T* B, T* U, T* Vt, int i, int j)
{
    const T a = B[3 * i + i], b = B[3 * i + j], c = B[3 * j + i], d = B[3 * j + j];
    const T p = a * a + c * c, r = b * b + d * d, q = a * b + c * d;
    if (q != T(0)) {
        const T zeta = (r - p) / (T(2) * q);
        const T t = (zeta >= T(0) ? T(1) : T(-1)) / (std::fabs(zeta) + std::sqrt(T(1) + zeta * zeta));
        const T cs = T(1) / std::sqrt(T(1) + t * t);
        const T sn = cs * t;
        ColOp(B, Vt, i, j, cs, sn);
    }
    // The columns are now orthogonal; turning the longer one onto its axis turns the
    // other onto its own (the shorter may be pure rounding noise).
    const T ai = B[3 * i + i], ci = B[3 * j + i], bj = B[3 * i + j], dj = B[3 * j + j];
    if (ai * ai + ci * ci >= bj * bj + dj * dj) {
        if (ai * ai + ci * ci > T(0)) {
            T cr, sr;
            MakeRotation(ai, ci, cr, sr);
            RowOp(B, U, i, j, cr, sr);
        }
    } else {
        KillRow(B, U, i, j, bj, dj);
    }
    B[3 * j + i] = T(0);
    B[3 * i + j] = T(0);
}

template <class T>
void Svd3x3(const T* A, T* U, T* S, T* Vt, T tau)
{
    T B[9];
    for (int k = 0; k < 9; ++k)
        B[k] = A[k];
    // Column 0.
    {
        const T n = std::sqrt(B[0] * B[0] + B[3] * B[3] + B[6] * B[6]);
        if (n > T(0)) {
            const T g = T(1) / (Sg(B[0]) * n + B[0]);
            const T v[3] = {T(1), B[3] * g, B[6] * g};
            const T beta = Householder(v, U);
            ReflectLeft(B, v, beta);
        } else {
            Identity(U);
        }
    }
    // Row 0 beyond the diagonal.
    {
        const T n = std::sqrt(B[1] * B[1] + B[2] * B[2]);
        if (n > T(0)) {
            const T g = T(1) / (Sg(B[1]) * n + B[1]);
            const T v[3] = {T(0), T(1), B[2] * g};
            const T beta = Householder(v, Vt);
            ReflectRight(B, v, beta);
        } else {
            Identity(Vt);
        }
    }
    // Column 1 below the diagonal.
    {
        const T n = std::sqrt(B[4] * B[4] + B[7] * B[7]);
        if (n > T(0)) {
            const T g = T(1) / (Sg(B[4]) * n + B[4]);
            const T v[3] = {T(0), T(1), B[7] * g};
            const T beta = T(-2) / (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            ReflectLeft(B, v, beta);
            ReflectRight(U, v, beta);
        }
    }

    for (int k = 0; k < 9; ++k)
        S[k] = T(0);

    for (int sweep = 0; sweep < 32; ++sweep) {
        const T d0 = B[0], d1 = B[4], d2 = B[8], e0 = B[1], e1 = B[5];
        const bool small0 = std::fabs(e0) <= tau * (std::fabs(d0) + std::fabs(d1));
        const bool small1 = std::fabs(e1) <= tau * (std::fabs(d1) + std::fabs(d2));
        if (small0 || small1) {
            if (small0 && !small1)
                Diagonalise2x2(B, U, Vt, 1, 2);
            else if (!small0)
                Diagonalise2x2(B, U, Vt, 0, 1);
            S[0] = B[0];
            S[4] = B[4];
            S[8] = B[8];
            break;
        }

        // A zero diagonal stalls the shifted sweep: chase its super-diagonal out instead,
        // which deflates the matrix on the next pass.
        const T tiny = T(8) * std::numeric_limits<T>::epsilon() *
                       (std::fabs(d0) + std::fabs(d1) + std::fabs(d2) + std::fabs(e0) + std::fabs(e1));
        if (std::fabs(d0) <= tiny) {
            B[0] = T(0);
            KillRow(B, U, 0, 1, B[1], B[4]);
            KillRow(B, U, 0, 2, B[2], B[8]);
            continue;
        }
        if (std::fabs(d1) <= tiny) {
            B[4] = T(0);
            KillRow(B, U, 1, 2, B[5], B[8]);
            continue;
        }
        if (std::fabs(d2) <= tiny) {
            B[8] = T(0);
            KillCol(B, Vt, 2, 1, B[5], B[4]);
            KillCol(B, Vt, 2, 0, B[2], B[0]);
            continue;
        }

        // Shift: eigenvalue of the trailing 2x2 block of B^T B nearer to its last diagonal.
        const T t11 = d1 * d1 + e0 * e0, t22 = d2 * d2 + e1 * e1, t12 = d1 * e1;
        const T half = (t11 + t22) / T(2);
        const T rad = std::sqrt((t11 - t22) * (t11 - t22) / T(4) + t12 * t12);
        const T l1 = half + rad, l2 = half - rad;
        const T mu = std::fabs(l1 - t22) <= std::fabs(l2 - t22) ? l1 : l2;

        T c, s;
        MakeRotation(d0 * d0 - mu, d0 * e0, c, s);
        ColOp(B, Vt, 0, 1, c, s);
        MakeRotation(B[0], B[3], c, s);
        RowOp(B, U, 0, 1, c, s);
        B[3] = T(0);
        MakeRotation(B[1], B[2], c, s);
        ColOp(B, Vt, 1, 2, c, s);
        B[2] = T(0);
        MakeRotation(B[4], B[7], c, s);
        RowOp(B, U, 1, 2, c, s);
        B[7] = T(0);
    }

    for (int i = 0; i < 3; ++i)
        if (S[4 * i] < T(0)) {
            S[4 * i] = -S[4 * i];
            for (int k = 0; k < 3; ++k)
                Vt[3 * i + k] = -Vt[3 * i + k];
        }
}

} // namespace

void Svd3x3f(const float A[9], float U[9], float S[9], float Vt[9])
{
    Svd3x3<float>(A, U, S, Vt, 1e-4f);
}

void Svd3x3d(const double A[9], double U[9], double S[9], double Vt[9])
{
    Svd3x3<double>(A, U, S, Vt, 1e-4);
}

float OrthogonalPlaneFit3f(int n, const float* x, const float* y, const float* z, float normal[3],
                           float centroid[3])
{
    const float inv = 1.0f / static_cast<float>(n);
    float m[3] = {0, 0, 0};
    for (int i = 0; i < n; ++i) {
        m[0] += x[i];
        m[1] += y[i];
        m[2] += z[i];
    }
    for (float& v : m)
        v *= inv;
    float C[9] = {};
    for (int i = 0; i < n; ++i) {
        const float d[3] = {x[i] - m[0], y[i] - m[1], z[i] - m[2]};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                C[3 * r + c] += d[r] * d[c];
    }
    for (float& v : C)
        v *= inv;
    float U[9], S[9], Vt[9];
    Svd3x3f(C, U, S, Vt);
    int k = 0;
    for (int i = 1; i < 3; ++i)
        if (S[4 * i] <= S[4 * k])
            k = i;
    for (int r = 0; r < 3; ++r) {
        normal[r] = U[3 * r + k];
        centroid[r] = m[r];
    }
    return 1.0f;
}

float FitRotation3d(int n, const double* ax, const double* ay, const double* az, const double* bx,
                    const double* by, const double* bz, CMatrix& R)
{
    const double* a[3] = {ax, ay, az};
    const double* b[3] = {bx, by, bz};
    double C[9] = {};
    for (int i = 0; i < n; ++i)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                C[3 * r + c] += b[r][i] * a[c][i];
    const double inv = 1.0 / n;
    for (double& v : C)
        v *= inv;

    double U[9], S[9], Vt[9];
    Svd3x3d(C, U, S, Vt);
    double UV[9];
    Mul(U, Vt, UV);
    const double det = UV[0] * (UV[4] * UV[8] - UV[5] * UV[7]) - UV[1] * (UV[3] * UV[8] - UV[5] * UV[6]) +
                       UV[2] * (UV[3] * UV[7] - UV[4] * UV[6]);
    // The values are not sorted: a reflection is undone on the pair of the smallest one.
    int k = 0;
    for (int i = 1; i < 3; ++i)
        if (S[4 * i] <= S[4 * k])
            k = i;
    double D[3] = {1.0, 1.0, 1.0};
    if (det < 0.0)
        D[k] = -1.0;

    R.Resize(3, 3);
    double Rm[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double v = 0.0;
            for (int t = 0; t < 3; ++t)
                v += U[3 * r + t] * D[t] * Vt[3 * t + c];
            Rm[3 * r + c] = v;
            MatrixElementAt(R, r, c) = v;
        }

    double res = 0.0;
    for (int i = 0; i < n; ++i)
        for (int r = 0; r < 3; ++r) {
            const float ra = static_cast<float>(Rm[3 * r] * a[0][i] + Rm[3 * r + 1] * a[1][i] + Rm[3 * r + 2] * a[2][i]);
            const double d = ra - b[r][i];
            res += d * d;
        }
    return static_cast<float>(res * inv);
}
