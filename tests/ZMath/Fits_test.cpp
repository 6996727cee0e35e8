/*
 * Checks small numeric solvers against inputs whose answer is known beforehand: 3x3 singular value
 * decompositions in double and float, plane and rotation fits, and homography and fundamental
 * matrix estimates. A typical test builds data from a chosen ground truth, sometimes adds seeded
 * noise or a degenerate layout, runs the solver and compares the result within a tolerance. Where
 * the answer is free in sign or scale, the check removes that freedom first, by an absolute value,
 * a division or a distance. The arrays of the 3x3 decompositions are row-major, while CMatrix
 * stores its elements column by column, so the helpers mostly go through element accessors.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

#include "ZMath/CMatrix.h"
#include "ZMath/CMatrix3.h"
#include "ZMath/Svd3x3.h"

namespace {

// U*S*Vt of row-major 3x3 matrices.
template <class T>
void Compose(const T* U, const T* S, const T* Vt, double* out)
{
    // Only the diagonal of S is read, at indices 0, 4 and 8, so stray off-diagonal values would
    // not show up here. DiagonalTableCases checks those.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double v = 0;
            for (int k = 0; k < 3; ++k)
                v += double(U[3 * r + k]) * double(S[4 * k]) * double(Vt[3 * k + c]);
            out[3 * r + c] = v;
        }
}

// Takes the dot product of each pair of rows or columns and returns the largest deviation from the
// identity, so 0 means orthonormal. A reflection scores as well as a rotation, since the
// determinant plays no part.
template <class T>
double OrthoError(const T* M, bool rowsNotCols)
{
    double worst = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double d = 0;
            for (int k = 0; k < 3; ++k)
                d += rowsNotCols ? double(M[3 * i + k]) * M[3 * j + k] : double(M[3 * k + i]) * M[3 * k + j];
            worst = std::max(worst, std::fabs(d - (i == j ? 1.0 : 0.0)));
        }
    return worst;
}

// Cofactor expansion along the first row. The result is +1 for a proper rotation and -1 for one
// combined with a reflection, which orthogonality alone cannot tell apart.
double Det3(const CMatrix& R)
{
    auto m = [&](int r, int c) { return R.Get(r, c); };
    return m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) - m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
           m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
}

} // namespace

TEST(Svd3x3, DiagonalTableCases)
{
    // The table fixes the signs as well as the sizes. Flipping a column of U together with the
    // matching row of Vt leaves the product unchanged, so a different but equally valid sign
    // choice would fail here. In the second case the signs give -1 * 2 * 1 = -2 and -1 * 1 * -1 =
    // 1.
    struct Case { double a[9]; double s[3]; double u[3]; double vt[3]; };
    const Case cases[] = {
        {{3, 0, 0, 0, 2, 0, 0, 0, 1}, {3, 2, 1}, {-1, -1, 1}, {-1, -1, 1}},
        {{-2, 0, 0, 0, 1, 0, 0, 0, 1}, {2, 1, 1}, {-1, -1, 1}, {1, -1, 1}},
    };
    for (const Case& c : cases) {
        double U[9], S[9], Vt[9];
        Svd3x3d(c.a, U, S, Vt);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                EXPECT_DOUBLE_EQ(S[3 * i + j], i == j ? c.s[i] : 0.0);
                EXPECT_DOUBLE_EQ(U[3 * i + j], i == j ? c.u[i] : 0.0);
                EXPECT_DOUBLE_EQ(Vt[3 * i + j], i == j ? c.vt[i] : 0.0);
            }
    }
}

TEST(Svd3x3, ZeroRowsAndColumnsStayFinite)
{
    // A zero first column or zero row part used to divide by zero in the reflections.
    const double cases[][9] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 1, 2, 0, 3, 4, 0, 5, 6},
        {1, 0, 0, 2, 3, 4, 5, 6, 7},
        {1, 2, 3, 0, 0, 0, 4, 5, 6},
        {0, 0, 0, 0, 0, 0, 1, 2, 3},
    };
    for (const auto& a : cases) {
        // The outputs are plain uninitialised arrays, so the solver has to write all nine elements
        // of each, including the zeros.
        double U[9], S[9], Vt[9], A[9];
        Svd3x3d(a, U, S, Vt);
        Compose(U, S, Vt, A);
        for (int k = 0; k < 9; ++k) {
            ASSERT_TRUE(std::isfinite(U[k]) && std::isfinite(S[k]) && std::isfinite(Vt[k]));
            // The tolerance has an absolute part for zero entries: 1e-3 where a[k] is 0, and 8e-3
            // where it is 7.
            EXPECT_NEAR(A[k], a[k], 1e-3 * (1 + std::fabs(a[k])));
        }
        float af[9], Uf[9], Sf[9], Vtf[9];
        // The float version gets the same matrices, but only finiteness is asked of it here; its
        // accuracy is checked on the random matrices below.
        for (int k = 0; k < 9; ++k)
            af[k] = float(a[k]);
        Svd3x3f(af, Uf, Sf, Vtf);
        for (int k = 0; k < 9; ++k)
            ASSERT_TRUE(std::isfinite(Uf[k]) && std::isfinite(Sf[k]) && std::isfinite(Vtf[k]));
    }
}

TEST(Svd3x3, RandomMatricesReconstructIncludingRankDeficient)
{
    // The fixed seed repeats the same sequence on each run, so a reported trial number can be
    // looked up again.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1e4, 1e4);
    for (int trial = 0; trial < 3000; ++trial) {
        double a[9];
        for (double& v : a)
            v = u(rng);
        const int rank = trial % 3;   // 0: full, 1: rank 2, 2: rank 1
        if (rank >= 1)
            for (int c = 0; c < 3; ++c)
                a[6 + c] = 0.3 * a[c] - 0.7 * a[3 + c];
        if (rank == 2)
            for (int c = 0; c < 3; ++c)
                a[3 + c] = -2.0 * a[c];
        double U[9], S[9], Vt[9], A[9];
        Svd3x3d(a, U, S, Vt);
        Compose(U, S, Vt, A);
        // The largest absolute entry sets the scale for the tolerances. With entries near 1e4 the
        // double version may be off by about 3e-4 * 1e4 = 3.
        double norm = 0;
        for (double v : a)
            norm = std::max(norm, std::fabs(v));
        for (int k = 0; k < 9; ++k)
            ASSERT_NEAR(A[k], a[k], 3e-4 * norm) << "trial " << trial;
        // Reconstruction says nothing about a vector whose singular value is zero, because it is
        // multiplied away. Orthogonality is therefore checked separately, on the columns of U and
        // the rows of Vt.
        ASSERT_LT(OrthoError(U, false), 1e-9);
        ASSERT_LT(OrthoError(Vt, true), 1e-9);
        // Negative signs have to be carried by U or Vt. The order of the singular values is not
        // checked here.
        for (int i = 0; i < 3; ++i)
            ASSERT_GE(S[4 * i], 0.0);

        float af[9], Uf[9], Sf[9], Vtf[9];
        for (int k = 0; k < 9; ++k)
            af[k] = float(a[k]);
        // The result is compared with af rather than a, so rounding the input to float is not
        // counted as an error of the solver. The array A is reused for the product.
        Svd3x3f(af, Uf, Sf, Vtf);
        Compose(Uf, Sf, Vtf, A);
        for (int k = 0; k < 9; ++k)
            ASSERT_NEAR(A[k], af[k], 1e-3 * norm) << "float trial " << trial;
    }
}

TEST(PlaneFit, PointsOnAPlane)
{
    const float x[] = {0, 1, 0, 3, -2};
    const float y[] = {0, 0, 1, 2, 5};
    const float z[] = {5, 5, 5, 5, 5};
    float normal[3], centroid[3];
    // The points all have z = 5 and so no spread off the plane, for which the return value must be
    // exactly 1.
    EXPECT_EQ(OrthogonalPlaneFit3f(5, x, y, z, normal, centroid), 1.0f);
    // A plane has two opposite unit normals, so the sign of the z component is left open.
    EXPECT_NEAR(std::fabs(normal[2]), 1.0f, 1e-5f);
    EXPECT_NEAR(normal[0], 0.0f, 1e-5f);
    EXPECT_NEAR(normal[1], 0.0f, 1e-5f);
    EXPECT_FLOAT_EQ(centroid[2], 5.0f);
    // The mean of the x values is (0 + 1 + 0 + 3 - 2) / 5 = 0.4.
    EXPECT_FLOAT_EQ(centroid[0], 0.4f);
}

TEST(PlaneFit, TiltedPlaneAndCoincidentPoints)
{
    // Plane through the origin with normal n, points spread over it.
    const double n[3] = {0.2, -0.5, 0.8426149773176359};
    // This direction lies in the plane, since 0.2 * 0.91287 - 0.5 * 0.36515 is 0. It need not have
    // length 1, because it only spreads the points.
    const double t1[3] = {0.9128709291752769, 0.3651483716701107, 0.0};
    // The cross product n x t1 gives a second direction in the plane, perpendicular to the first.
    double t2[3] = {n[1] * t1[2] - n[2] * t1[1], n[2] * t1[0] - n[0] * t1[2], n[0] * t1[1] - n[1] * t1[0]};
    float x[20], y[20], z[20];
    for (int i = 0; i < 20; ++i) {
        // The two coordinates run at different frequencies, so the points spread over the plane
        // instead of lining up, which would leave the normal undetermined.
        const double a = std::cos(i * 0.7) * 3, b = std::sin(i * 1.3) * 2;
        x[i] = float(a * t1[0] + b * t2[0]);
        y[i] = float(a * t1[1] + b * t2[1]);
        z[i] = float(a * t1[2] + b * t2[2]);
    }
    float normal[3], centroid[3];
    OrthogonalPlaneFit3f(20, x, y, z, normal, centroid);
    // For unit vectors the dot product is the cosine of the angle between them. A tolerance of
    // 1e-4 allows about 0.014 radians, and the absolute value accepts either direction of the
    // normal.
    const double dot = normal[0] * n[0] + normal[1] * n[1] + normal[2] * n[2];
    EXPECT_NEAR(std::fabs(dot), 1.0, 1e-4);

    // Three equal points define no plane, so the direction of the normal is left open. It only has
    // to be finite, and the centroid must still be right.
    const float px[] = {1, 1, 1}, py[] = {2, 2, 2}, pz[] = {3, 3, 3};
    OrthogonalPlaneFit3f(3, px, py, pz, normal, centroid);
    for (float v : normal)
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_FLOAT_EQ(centroid[1], 2.0f);
}

namespace {

// Collects pairs (a, Q * a) in six parallel arrays, the layout that FitRotation3d takes. Add
// extends all six together, and Fit uses the length of ax as the count, so a test may change
// stored values but must keep the lengths equal.
struct RotFit
{
    std::vector<double> ax, ay, az, bx, by, bz;
    // Q need not be a rotation: one test passes a point reflection to see how the fit copes.
    void Add(const CMatrix& Q, double x, double y, double z)
    {
        ax.push_back(x);
        ay.push_back(y);
        az.push_back(z);
        bx.push_back(Q.Get(0, 0) * x + Q.Get(0, 1) * y + Q.Get(0, 2) * z);
        by.push_back(Q.Get(1, 0) * x + Q.Get(1, 1) * y + Q.Get(1, 2) * z);
        bz.push_back(Q.Get(2, 0) * x + Q.Get(2, 1) * y + Q.Get(2, 2) * z);
    }
    float Fit(CMatrix& R) const
    {
        return FitRotation3d(int(ax.size()), ax.data(), ay.data(), az.data(), bx.data(), by.data(), bz.data(), R);
    }
};

} // namespace

TEST(RotationFit, RecoversRotationFromTwoPairsOfLength100)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> ang(-3.0, 3.0), dir(-1, 1);
    int worstTrial = -1;
    double worst = 0;
    for (int trial = 0; trial < 2000; ++trial) {
        // Dividing by 2.1 keeps the pitch within 3 / 2.1 = 1.43, short of the quarter turn at
        // 1.57.
        const CMatrix Q = CMatrix::RotationFromAngles(ang(rng), ang(rng) / 2.1, ang(rng));
        RotFit f;
        for (int p = 0; p < 2; ++p) {
            double v[3] = {dir(rng), dir(rng), dir(rng)};
            const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            // Scaling by 100 / l puts each vector on a sphere of radius 100, so both pairs carry
            // the same weight.
            f.Add(Q, 100 * v[0] / l, 100 * v[1] / l, 100 * v[2] / l);
        }
        CMatrix R;
        const float res = f.Fit(R);
        double err = 0;
        for (int k = 0; k < 9; ++k)
            err = std::max(err, std::fabs(R.data[k] - Q.data[k]));
        // Keeps the worst error along with its trial, so that the single check after the loop can
        // name the trial to look at.
        if (err > worst) {
            worst = err;
            worstTrial = trial;
        }
        // Two pairs span only a plane, and mirroring across that plane would map them just as
        // well. The determinant shows that the fit chose the proper rotation.
        ASSERT_NEAR(Det3(R), 1.0, 1e-9) << trial;
        ASSERT_LT(res, 1e-3f) << trial;
    }
    EXPECT_LT(worst, 1e-4) << "worst trial " << worstTrial;
}

TEST(RotationFit, ExactTwoPairSamples)
{
    // Two-pair samples whose zero singular value does not land in the last slot: the
    // reflection must be undone on the smallest value, wherever it sits.
    struct Case { double yaw, pitch, roll; double a0[3], a1[3]; };
    // In each case the two vectors are perpendicular and 100 long, as 60 and 80 combine to 100.
    // The direction they leave uncovered varies: (0, 0.8, -0.6) in the first case, the y axis in
    // the last two.
    const Case cases[] = {
        {0, 0, 0, {100, 0, 0}, {0, 60, 80}},
        {0, 0, 0, {0, 100, 0}, {80, 0, 60}},
        {0, 0, 0.3, {0, 0, 100}, {60, 80, 0}},
        {0, 0, 2.0, {100, 0, 0}, {0, 0, 100}},
        {0.4, -0.3, 1.2, {100, 0, 0}, {0, 0, 100}},
    };
    for (const Case& c : cases) {
        const CMatrix Q = CMatrix::RotationFromAngles(c.yaw, c.pitch, c.roll);
        RotFit f;
        f.Add(Q, c.a0[0], c.a0[1], c.a0[2]);
        f.Add(Q, c.a1[0], c.a1[1], c.a1[2]);
        CMatrix R;
        EXPECT_LT(f.Fit(R), 1e-6f) << c.yaw << " " << c.roll;
        for (int k = 0; k < 9; ++k)
            EXPECT_NEAR(R.data[k], Q.data[k], 1e-6);
    }
}

TEST(RotationFit, PointReflectionStillGivesProperRotation)
{
    RotFit f;
    CMatrix minus(3, 3);
    // Only the diagonal is written, so the other elements have to be zero from construction for
    // this to be the negated identity.
    for (int i = 0; i < 3; ++i)
        MatrixElementAt(minus, i, i) = -1.0;
    f.Add(minus, 1, 2, 3);
    f.Add(minus, -3, 1, 0.5);
    f.Add(minus, 0.2, -1, 2);
    CMatrix R;
    // No rotation maps these vectors to their negatives, as the negated identity has determinant
    // -1. The residual is therefore ignored and only the determinant of the answer is checked.
    f.Fit(R);
    EXPECT_NEAR(Det3(R), 1.0, 1e-9);
}

TEST(RotationFit, NoisyPairs)
{
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0.0, 0.01);
    const CMatrix Q = CMatrix::RotationFromAngles(-1.0, 0.5, 2.0);
    RotFit f;
    for (int i = 0; i < 50; ++i) {
        const double a = i * 0.37, b = i * 0.11;
        // These points lie on a sphere of radius 100, because the squares of the three factors add
        // up to 1.
        f.Add(Q, 100 * std::cos(a) * std::cos(b), 100 * std::sin(a) * std::cos(b), 100 * std::sin(b));
        // Noise goes only into the target that Add has just appended, leaving the source vector
        // exact.
        f.bx.back() += noise(rng);
        f.by.back() += noise(rng);
        f.bz.back() += noise(rng);
    }
    CMatrix R;
    const float res = f.Fit(R);
    // The squared noise over three axes averages 3 * 0.01 * 0.01 = 3e-4 per pair. The bound of
    // 9e-4 is three times that.
    EXPECT_LT(res, 3 * 3 * 0.01f * 0.01f);
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(R.data[k], Q.data[k], 1e-3);
}

namespace {

// Builds homogeneous points, one per column, with x, y and 1 in the rows.
CMatrix PointSet(const std::vector<std::array<double, 2>>& pts)
{
    CMatrix P(3, int(pts.size()));
    for (int j = 0; j < P.cols; ++j) {
        MatrixElementAt(P, 0, j) = pts[size_t(j)][0];
        MatrixElementAt(P, 1, j) = pts[size_t(j)][1];
        MatrixElementAt(P, 2, j) = 1.0;
    }
    return P;
}

CMatrix Map(const CMatrix3& H, const CMatrix& P)
{
    CMatrix Q(3, P.cols);
    for (int j = 0; j < P.cols; ++j) {
        // The three sums are finished before the division, since v[2] divides all of them. It must
        // not be zero. For the perspective case the point (10, 20) gives 0.001 - 0.004 + 1 =
        // 0.997. The third row of the result becomes 1 again.
        double v[3];
        for (int r = 0; r < 3; ++r)
            v[r] = H.At(r, 0) * P.Get(0, j) + H.At(r, 1) * P.Get(1, j) + H.At(r, 2) * P.Get(2, j);
        for (int r = 0; r < 3; ++r)
            MatrixElementAt(Q, r, j) = v[r] / v[2];
    }
    return Q;
}

void ExpectProportional(const CMatrix3& H, const CMatrix3& expected, double tol)
{
    // A homography is fixed only up to a factor, so both matrices are divided by their last
    // element. A failure here leaves just this helper before it divides, and the calling test goes
    // on.
    ASSERT_NE(H.At(2, 2), 0.0);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(H.At(r, c) / H.At(2, 2), expected.At(r, c) / expected.At(2, 2), tol) << r << "," << c;
}

// The arguments are read row by row and stored through At, so the caller need not know the storage
// order. For k = 5 the value f goes to row 1, column 2.
CMatrix3 FromRows(double a, double b, double c, double d, double e, double f, double g, double h, double i)
{
    CMatrix3 M;
    const double v[9] = {a, b, c, d, e, f, g, h, i};
    for (int k = 0; k < 9; ++k)
        M.At(k / 3, k % 3) = v[k];
    return M;
}

} // namespace

TEST(HomographyFit, FourPointTableCases)
{
    // Four points with no three on a line are the minimum: each gives two equations, for the eight
    // unknowns left once the scale is taken out.
    const CMatrix P = PointSet({{10, 20}, {200, 30}, {180, 240}, {15, 220}});
    struct Case { const char* name; CMatrix3 H; };
    const Case cases[] = {
        {"translation", FromRows(1, 0, 5, 0, 1, -3, 0, 0, 1)},
        {"scale", FromRows(2, 0, 0, 0, 2, 0, 0, 0, 1)},
        {"perspective", FromRows(0.9, 0.1, 12, -0.05, 1.1, -7, 1e-4, -2e-4, 1)},
    };
    for (const Case& c : cases) {
        // Adds the case name to failures reported from inside the helper, which would otherwise
        // not say which row of the table was running.
        SCOPED_TRACE(c.name);
        const CMatrix Q = Map(c.H, P);
        ExpectProportional(EstimateHomographyNormalised(P, Q), c.H, 1e-9);
    }
}

TEST(HomographyFit, SwappedSetsGiveTheInverse)
{
    const CMatrix P = PointSet({{10, 20}, {200, 30}, {180, 240}, {15, 220}, {90, 100}});
    const CMatrix3 H = FromRows(0.9, 0.1, 12, -0.05, 1.1, -7, 1e-4, -2e-4, 1);
    const CMatrix Q = Map(H, P);
    const CMatrix3 forward = EstimateHomographyNormalised(P, Q);
    const CMatrix3 backward = EstimateHomographyNormalised(Q, P);
    // Each estimate has its own scale, so the product is only a multiple of the identity, which
    // the division in ExpectProportional cancels.
    ExpectProportional(Matrix3Multiply(forward, backward), FromRows(1, 0, 0, 0, 1, 0, 0, 0, 1), 1e-9);
}

TEST(HomographyFit, NoisyPointsStayClose)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0, 1000);
    std::normal_distribution<double> noise(0, 0.3);
    std::vector<std::array<double, 2>> pts;
    for (int i = 0; i < 200; ++i)
        pts.push_back({u(rng), u(rng)});
    const CMatrix P = PointSet(pts);
    const CMatrix3 H = FromRows(1.02, 0.05, 30, -0.03, 0.97, -12, 2e-5, -1e-5, 1);
    CMatrix Q = Map(H, P);
    for (int j = 0; j < Q.cols; ++j) {
        // Noise is added after the perspective division and only to x and y, so the third row
        // stays 1.
        MatrixElementAt(Q, 0, j) += noise(rng);
        MatrixElementAt(Q, 1, j) += noise(rng);
    }
    const CMatrix3 est = EstimateHomographyNormalised(P, Q);
    // Compare by where both send the points: mean transfer error at the noise level.
    const CMatrix a = Map(H, P), b = Map(est, P);
    double err = 0;
    for (int j = 0; j < P.cols; ++j)
        err += std::hypot(a.Get(0, j) - b.Get(0, j), a.Get(1, j) - b.Get(1, j));
    // The bound is half the noise of 0.3 per axis, which is reachable because 200 points average
    // much of it out.
    EXPECT_LT(err / P.cols, 0.15);
}

TEST(FundamentalFit, EighteenExactCorrespondences)
{
    // Two views of a rigid scene: points X seen by [I|0] and [R|t].
    const CMatrix R = CMatrix::RotationFromAngles(0.05, -0.1, 0.03);
    const double t[3] = {0.3, -0.1, 0.05};
    const double f = 800;
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(-2, 2), depth(4, 10);
    CMatrix P(3, 18), Q(3, 18);
    for (int j = 0; j < 18; ++j) {
        // Depths of 4 to 10 are large against the small shift t, so the points stay in front of
        // both views. Braced initialisers are evaluated left to right, which fixes the order of
        // the draws.
        const double X[3] = {u(rng), u(rng), depth(rng)};
        double Y[3];
        for (int r = 0; r < 3; ++r)
            Y[r] = R.Get(r, 0) * X[0] + R.Get(r, 1) * X[1] + R.Get(r, 2) * X[2] + t[r];
        // Pinhole projection with a centre at (500, 400): X = 1 at depth 4 lands at 800 / 4 + 500
        // = 700.
        MatrixElementAt(P, 0, j) = f * X[0] / X[2] + 500;
        MatrixElementAt(P, 1, j) = f * X[1] / X[2] + 400;
        MatrixElementAt(P, 2, j) = 1;
        MatrixElementAt(Q, 0, j) = f * Y[0] / Y[2] + 500;
        MatrixElementAt(Q, 1, j) = f * Y[1] / Y[2] + 400;
        MatrixElementAt(Q, 2, j) = 1;
    }
    const CMatrix3 F = EstimateFundamentalNormalised(P, Q);
    double fn = 0;
    for (double v : F.m)
        fn += v * v;
    fn = std::sqrt(fn);
    // A zero matrix would satisfy the epipolar equation for whatever points are given, so it is
    // ruled out first.
    ASSERT_GT(fn, 0);
    // Epipolar distance through normalised lines, as the pair validation scores them.
    CMatrix Fm = MatrixFromMatrix3(F);
    const CMatrix lines = MatrixNormaliseLines(MatrixProduct(Fm, P));
    for (int j = 0; j < 18; ++j) {
        // Once the first two coefficients of a line have length 1, this sum is the signed distance
        // in pixels of the second point from it. The last term needs no factor because the third
        // row of Q is 1.
        const double d = lines.Get(0, j) * Q.Get(0, j) + lines.Get(1, j) * Q.Get(1, j) + lines.Get(2, j);
        EXPECT_LT(std::fabs(d), 1e-6) << j;
    }
    // Rank 2.
    CMatrix U, S, VT;
    ASSERT_TRUE(MatrixSvd(Fm, U, S, VT));
    // The ratio is used because F has an arbitrary scale, which would make a bound on the smallest
    // singular value alone meaningless.
    EXPECT_LT(S.Get(2, 2) / S.Get(0, 0), 1e-12);
}

TEST(Matrix3, InvertConvertAndConstants)
{
    const CMatrix3 inv = Matrix3Invert(FromRows(2, 0, 0, 0, 4, 0, 0, 0, 8));
    EXPECT_DOUBLE_EQ(inv.At(0, 0), 0.5);
    EXPECT_DOUBLE_EQ(inv.At(1, 1), 0.25);
    EXPECT_DOUBLE_EQ(inv.At(2, 2), 0.125);
    // The first two rows are equal, so the determinant is 7 - 10 + 3 = 0. The expected answer is a
    // zero matrix rather than infinities.
    const CMatrix3 singular = Matrix3Invert(FromRows(1, 2, 3, 1, 2, 3, 0, 1, 5));
    for (double v : singular.m)
        EXPECT_EQ(v, 0.0);

    CMatrix m(3, 3);
    // Numbers the elements in storage order, column by column, so element (0, 1) is data[3] = 4
    // and element (2, 1) is data[5] = 6. The conversions below must keep these positions.
    for (int k = 0; k < 9; ++k)
        m.data[k] = k + 1;
    CMatrix3 m3(m);
    EXPECT_EQ(m3.At(0, 1), 4.0);
    CMatrix back;
    MatrixAssignMatrix3(back, m3);
    EXPECT_EQ(back.rows, 3);
    EXPECT_EQ(back.Get(2, 1), 6.0);
    EXPECT_EQ(Matrix3Transpose(m3).At(1, 0), 4.0);
    EXPECT_EQ(IdentityMatrix3d[4], 1.0);
    EXPECT_EQ(IdentityMatrix3f[8], 1.0f);
    EXPECT_EQ(ZeroMatrix3d[4], 0.0);
}

TEST(HomographyFit, DegenerateSamplesGiveFiniteResults)
{
    // Collinear points leave a two-dimensional null space: any member will do, but the
    // result must stay finite so that scoring rejects it.
    const CMatrix P = PointSet({{0, 0}, {10, 10}, {20, 20}, {30, 30}});
    const CMatrix Q = PointSet({{5, 1}, {15, 11}, {25, 21}, {35, 31}});
    const CMatrix3 H = EstimateHomographyNormalised(P, Q);
    double n2 = 0;
    for (double v : H.m) {
        EXPECT_TRUE(std::isfinite(v));
        // The sum of squares rules out the zero matrix, which would be finite too.
        n2 += v * v;
    }
    EXPECT_GT(n2, 0.0);
}

TEST(FundamentalFit, NoisyCorrespondencesStayNearTheirLines)
{
    const CMatrix R = CMatrix::RotationFromAngles(0.1, 0.2, -0.05);
    const double t[3] = {-0.4, 0.2, 0.1};
    std::mt19937 rng(21);
    std::uniform_real_distribution<double> u(-2, 2), depth(4, 12);
    std::normal_distribution<double> noise(0, 0.2);
    const int n = 60;
    CMatrix P(3, n), Q(3, n);
    for (int j = 0; j < n; ++j) {
        const double X[3] = {u(rng), u(rng), depth(rng)};
        double Y[3];
        for (int r = 0; r < 3; ++r)
            Y[r] = R.Get(r, 0) * X[0] + R.Get(r, 1) * X[1] + R.Get(r, 2) * X[2] + t[r];
        MatrixElementAt(P, 0, j) = 900 * X[0] / X[2] + 500 + noise(rng);
        // Unlike the exact test, both views get noise here, so even the true matrix would leave a
        // distance from the lines.
        MatrixElementAt(P, 1, j) = 900 * X[1] / X[2] + 400 + noise(rng);
        MatrixElementAt(P, 2, j) = 1;
        MatrixElementAt(Q, 0, j) = 900 * Y[0] / Y[2] + 500 + noise(rng);
        MatrixElementAt(Q, 1, j) = 900 * Y[1] / Y[2] + 400 + noise(rng);
        MatrixElementAt(Q, 2, j) = 1;
    }
    const CMatrix Fm = MatrixFromMatrix3(EstimateFundamentalNormalised(P, Q));
    ASSERT_TRUE(Fm.IsFinite());
    const CMatrix lines = MatrixNormaliseLines(MatrixProduct(Fm, P));
    double mean = 0;
    for (int j = 0; j < n; ++j)
        mean += std::fabs(lines.Get(0, j) * Q.Get(0, j) + lines.Get(1, j) * Q.Get(1, j) + lines.Get(2, j));
    // The bound applies to the mean distance in pixels and is 2.5 times the noise per coordinate.
    EXPECT_LT(mean / n, 0.5);
}

TEST(HomographyFit, CoincidentPointsGiveANonFiniteResult)
{
    // Mean distance 0: the caller's scoring must see a result it cannot accept.
    const CMatrix P = PointSet({{3, 3}, {3, 3}, {3, 3}, {3, 3}});
    const CMatrix Q = PointSet({{1, 2}, {5, 6}, {7, 1}, {2, 9}});
    EXPECT_FALSE(MatrixFromMatrix3(EstimateHomographyNormalised(P, Q)).IsFinite());
    // The arguments are swapped, so the coincident set is tested as the second input too.
    EXPECT_FALSE(MatrixFromMatrix3(EstimateFundamentalNormalised(Q, P)).IsFinite());
}
