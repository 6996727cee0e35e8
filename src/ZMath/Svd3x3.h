#pragma once
// Self-contained 3x3 singular value decomposition and the point-set fits built on it.
// Matrices are nine numbers in row order (element (r, c) at 3*r + c).
// A = U * S * Vt up to the deflation tolerance (1e-4 relative); the singular values on
// the diagonal of S are non-negative and NOT sorted.

class CMatrix;

void Svd3x3f(const float A[9], float U[9], float S[9], float Vt[9]);
void Svd3x3d(const double A[9], double U[9], double S[9], double Vt[9]);

// Least-squares plane through n >= 1 points: unit normal (sign not normalised) and
// centroid. Returns 1.
float OrthogonalPlaneFit3f(int n, const float* x, const float* y, const float* z, float normal[3],
                           float centroid[3]);

// Best proper rotation R with R * a_i ~ b_i for n >= 1 pairs; R is written to the 3x3
// matrix. Returns the mean squared residual (components of R * a_i rounded to single
// precision first).
float FitRotation3d(int n, const double* ax, const double* ay, const double* az, const double* bx,
                    const double* by, const double* bz, CMatrix& R);
