#pragma once
// Small fixed-size SVD helpers for the model fits: no heap allocation, so they can run
// inside the sampling loops of pair validation.

#include <cmath>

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
        const double r = std::hypot(R[k][k], e[k]);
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
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j)
            V[i][j] = i == j ? 1.0 : 0.0;
    for (int sweep = 0; sweep < 60; ++sweep) {
        bool rotated = false;
        for (int p = 0; p < N - 1; ++p)
            for (int q = p + 1; q < N; ++q) {
                double alpha = 0.0, beta = 0.0, gamma = 0.0;
                for (int i = 0; i < M; ++i) {
                    alpha += A[i][p] * A[i][p];
                    beta += A[i][q] * A[i][q];
                    gamma += A[i][p] * A[i][q];
                }
                if (gamma == 0.0 || std::fabs(gamma) <= M * 2.3e-16 * std::sqrt(alpha * beta))
                    continue;
                rotated = true;
                const double zeta = (beta - alpha) / (2.0 * gamma);
                const double t = (zeta >= 0 ? 1.0 : -1.0) / (std::fabs(zeta) + std::sqrt(1.0 + zeta * zeta));
                const double c = 1.0 / std::sqrt(1.0 + t * t);
                const double s = c * t;
                for (int i = 0; i < M; ++i) {
                    const double ap = A[i][p], aq = A[i][q];
                    A[i][p] = c * ap - s * aq;
                    A[i][q] = s * ap + c * aq;
                }
                for (int i = 0; i < N; ++i) {
                    const double vp = V[i][p], vq = V[i][q];
                    V[i][p] = c * vp - s * vq;
                    V[i][q] = s * vp + c * vq;
                }
            }
        if (!rotated)
            break;
    }
    for (int j = 0; j < N; ++j) {
        double n2 = 0.0;
        for (int i = 0; i < M; ++i)
            n2 += A[i][j] * A[i][j];
        sigma[j] = std::sqrt(n2);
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

} // namespace zmath_detail
