#pragma once
// Small fixed-size SVD helpers for the model fits: no heap allocation, so they can run
// inside the sampling loops of pair validation.

#include <cmath>
#include <limits>

namespace zmath_detail {

// Folds one equation row into the upper triangular factor R (N x N, row-major) of the
// rows seen so far, by Givens rotations. R has the same singular values and right
// singular vectors as the stacked rows, without ever storing them.
template <int N>
inline void AccumulateRow(double (&R)[N][N], double (&e)[N])
{
    for (int k = 0; k < N; ++k) {
        if (e[k] == 0.0)
            continue;
        const double r = std::sqrt(R[k][k] * R[k][k] + e[k] * e[k]);   // normalised data: no overflow
        const double c = R[k][k] / r;
        const double s = e[k] / r;
        for (int j = k; j < N; ++j) {
            const double a = R[k][j];
            const double b = e[j];
            R[k][j] = c * a + s * b;
            e[j] = c * b - s * a;
        }
        e[k] = 0.0;
    }
}

// One-sided (Hestenes) Jacobi on the columns of A (M x N, row-major). On return the
// columns of A are U*diag(sigma) and V (N x N, row-major) holds the right singular
// vectors in its columns. sigma is not sorted. Accurate for small singular values,
// which is what null-vector fits need.
template <int M, int N>
inline void OneSidedJacobi(double (&A)[M][N], double (&V)[N][N], double (&sigma)[N])
{
    // Work on contiguous columns (a[j] is column j of A, v[j] column j of V).
    double a[N][M], v[N][N], norm2[N];
    for (int j = 0; j < N; ++j) {
        for (int i = 0; i < M; ++i)
            a[j][i] = A[i][j];
        for (int i = 0; i < N; ++i)
            v[j][i] = i == j ? 1.0 : 0.0;
    }
    for (int sweep = 0; sweep < 60; ++sweep) {
        // Squared column norms, refreshed every sweep and updated exactly by each rotation.
        for (int j = 0; j < N; ++j) {
            double n2 = 0.0;
            for (int i = 0; i < M; ++i)
                n2 += a[j][i] * a[j][i];
            norm2[j] = n2;
        }
        bool rotated = false;
        for (int p = 0; p < N - 1; ++p)
            for (int q = p + 1; q < N; ++q) {
                const double alpha = norm2[p], beta = norm2[q];
                double gamma = 0.0;
                for (int i = 0; i < M; ++i)
                    gamma += a[p][i] * a[q][i];
                if (gamma == 0.0 || std::fabs(gamma) <= M * 2.3e-16 * std::sqrt(alpha * beta))
                    continue;
                rotated = true;
                const double zeta = (beta - alpha) / (2.0 * gamma);
                const double t = (zeta >= 0 ? 1.0 : -1.0) / (std::fabs(zeta) + std::sqrt(1.0 + zeta * zeta));
                const double c = 1.0 / std::sqrt(1.0 + t * t);
                const double s = c * t;
                norm2[p] = alpha - t * gamma;
                norm2[q] = beta + t * gamma;
                for (int i = 0; i < M; ++i) {
                    const double ap = a[p][i], aq = a[q][i];
                    a[p][i] = c * ap - s * aq;
                    a[q][i] = s * ap + c * aq;
                }
                for (int i = 0; i < N; ++i) {
                    const double vp = v[p][i], vq = v[q][i];
                    v[p][i] = c * vp - s * vq;
                    v[q][i] = s * vp + c * vq;
                }
            }
        if (!rotated)
            break;
    }
    for (int j = 0; j < N; ++j) {
        double n2 = 0.0;
        for (int i = 0; i < M; ++i) {
            n2 += a[j][i] * a[j][i];
            A[i][j] = a[j][i];
        }
        sigma[j] = std::sqrt(n2);
        for (int i = 0; i < N; ++i)
            V[i][j] = v[j][i];
    }
}

template <int N>
inline int SmallestIndex(const double (&sigma)[N])
{
    int k = 0;
    for (int j = 1; j < N; ++j)
        if (sigma[j] < sigma[k])
            k = j;
    return k;
}

// Right singular vector of the smallest singular value of the upper triangular R
// (N x N, row-major), the factor that AccumulateRow builds. Inverse iteration with R^T R
// through two triangular solves settles in a few steps when the smallest value is well
// separated (always so for exact and minimal samples); otherwise a full one-sided Jacobi
// decides. R is overwritten only on the Jacobi path.
template <int N>
inline void SmallestRightVector(double (&R)[N][N], double (&h)[N])
{
    double maxDiag = 0.0;
    for (int k = 0; k < N; ++k)
        maxDiag = std::fmax(maxDiag, std::fabs(R[k][k]));
    if (!std::isfinite(maxDiag)) {
        // Degenerate input (coincident points scale to infinity): no fit, and no sweeps spent on NaNs.
        for (int k = 0; k < N; ++k)
            h[k] = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    if (maxDiag > 0.0) {
        // Exactly singular pivots are nudged: the solve then stays finite and still
        // amplifies the null direction.
        const double floor = 1e-14 * maxDiag;
        double inv[N];
        for (int k = 0; k < N; ++k) {
            const double d = R[k][k];
            inv[k] = 1.0 / (std::fabs(d) >= floor ? d : (d < 0.0 ? -floor : floor));
        }
        double v[N];
        for (int k = 0; k < N; ++k)
            v[k] = 1.0 + 0.1 * k;   // no special structure
        for (int iter = 0; iter < 40; ++iter) {
            double y[N], w[N];
            for (int i = 0; i < N; ++i) {   // R^T y = v
                double acc = v[i];
                for (int k = 0; k < i; ++k)
                    acc -= R[k][i] * y[k];
                y[i] = acc * inv[i];
            }
            for (int i = N - 1; i >= 0; --i) {   // R w = y
                double acc = y[i];
                for (int k = i + 1; k < N; ++k)
                    acc -= R[i][k] * w[k];
                w[i] = acc * inv[i];
            }
            double n2 = 0.0;
            for (int k = 0; k < N; ++k)
                n2 += w[k] * w[k];
            const double n = std::sqrt(n2);
            if (!(n > 0.0) || !std::isfinite(n))
                break;
            double dot = 0.0;
            for (int k = 0; k < N; ++k) {
                w[k] /= n;
                dot += w[k] * v[k];
            }
            const double sign = dot < 0.0 ? -1.0 : 1.0;
            double change = 0.0;
            for (int k = 0; k < N; ++k) {
                change = std::fmax(change, std::fabs(sign * w[k] - v[k]));
                v[k] = sign * w[k];
            }
            if (iter > 0 && change < 1e-13) {
                for (int k = 0; k < N; ++k)
                    h[k] = v[k];
                return;
            }
        }
    }
    double V[N][N], sigma[N];
    OneSidedJacobi<N, N>(R, V, sigma);
    const int k = SmallestIndex(sigma);
    for (int i = 0; i < N; ++i)
        h[i] = V[i][k];
}

} // namespace zmath_detail
