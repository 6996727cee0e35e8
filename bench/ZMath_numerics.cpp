// Numeric kernels of pair validation and the optimiser.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "ZMath/CMatrix.h"
#include "ZMath/CMatrix3.h"
#include "ZMath/CSparseMatrix.h"
#include "ZMath/Svd3x3.h"

namespace {

// Points are homogeneous columns with third coordinate 1. The generator is taken by reference, so
// a caller that goes on drawing from it continues the same sequence.
CMatrix RandomPoints(int n, std::mt19937& rng)
{
    std::uniform_real_distribution<double> u(0, 1000);
    CMatrix P(3, n);
    for (int j = 0; j < n; ++j) {
        MatrixElementAt(P, 0, j) = u(rng);
        MatrixElementAt(P, 1, j) = u(rng);
        MatrixElementAt(P, 2, j) = 1.0;
    }
    return P;
}

// Maps the points through one fixed homography and divides by w, so the result again has third
// coordinate 1.
CMatrix Transfer(const CMatrix& P)
{
    CMatrix Q(3, P.cols);
    for (int j = 0; j < P.cols; ++j) {
        const double x = P.Get(0, j), y = P.Get(1, j);
        // For coordinates between 0 and 1000, w stays between 0.8 (x = 0, y = 1000) and 1.1 (x =
        // 1000, y = 0), so the division never meets zero. The point (1000, 0) goes to about
        // (829.1, -51.8).
        const double w = 1e-4 * x - 2e-4 * y + 1.0;
        MatrixElementAt(Q, 0, j) = (0.9 * x + 0.1 * y + 12) / w;
        MatrixElementAt(Q, 1, j) = (-0.05 * x + 1.1 * y - 7) / w;
        MatrixElementAt(Q, 2, j) = 1.0;
    }
    return Q;
}

// Four pairs are the fewest that determine a homography, and without noise they fit one exactly.
void BM_HomographyFit4(benchmark::State& state)
{
    std::mt19937 rng(1);
    const CMatrix P = RandomPoints(4, rng);
    const CMatrix Q = Transfer(P);
    for (auto _ : state)
        benchmark::DoNotOptimize(EstimateHomographyNormalised(P, Q));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HomographyFit4);

void BM_FundamentalFit18(benchmark::State& state)
{
    std::mt19937 rng(2);
    const CMatrix P = RandomPoints(18, rng);
    CMatrix Q = Transfer(P);
    std::normal_distribution<double> noise(0, 0.5);
    // Only the x coordinates are disturbed, with a standard deviation of 0.5, so the pairs no
    // longer follow the homography exactly.
    for (int j = 0; j < Q.cols; ++j)
        MatrixElementAt(Q, 0, j) += noise(rng);
    for (auto _ : state)
        benchmark::DoNotOptimize(EstimateFundamentalNormalised(P, Q));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FundamentalFit18);

// Decompositions of 256 random matrices in turn.
template <typename T, typename Svd>
void RunSvd3x3(benchmark::State& state, Svd svd)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<T> u(-1, 1);
    // Each matrix is nine consecutive values. Drawing them before the loop keeps random number
    // generation out of the timing.
    std::vector<std::array<T, 9>> inputs(256);
    for (auto& a : inputs)
        for (T& v : a)
            v = u(rng);
    T U[9], S[9], Vt[9];
    size_t i = 0;
    for (auto _ : state) {
        // The count is a power of two, so the mask wraps the index: i = 256 reads matrix 0 again.
        svd(inputs[i++ & 255].data(), U, S, Vt);
        benchmark::DoNotOptimize(S);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Svd3x3d(benchmark::State& state)
{
    RunSvd3x3<double>(state, Svd3x3d);
}
BENCHMARK(BM_Svd3x3d);

void BM_Svd3x3f(benchmark::State& state)
{
    RunSvd3x3<float>(state, Svd3x3f);
}
BENCHMARK(BM_Svd3x3f);

void BM_RotationFitTwoPairs(benchmark::State& state)
{
    // The second set is the first turned by this known rotation, so an exact solution exists. The
    // two vectors, (100, 0, 0) and (0, 60, 80), have length 100 and are perpendicular, which is
    // enough to fix a rotation.
    const CMatrix Q = CMatrix::RotationFromAngles(0.3, -0.2, 1.1);
    const double ax[2] = {100, 0}, ay[2] = {0, 60}, az[2] = {0, 80};
    double bx[2], by[2], bz[2];
    for (int i = 0; i < 2; ++i) {
        bx[i] = Q.Get(0, 0) * ax[i] + Q.Get(0, 1) * ay[i] + Q.Get(0, 2) * az[i];
        by[i] = Q.Get(1, 0) * ax[i] + Q.Get(1, 1) * ay[i] + Q.Get(1, 2) * az[i];
        bz[i] = Q.Get(2, 0) * ax[i] + Q.Get(2, 1) * ay[i] + Q.Get(2, 2) * az[i];
    }
    CMatrix R(3, 3);
    for (auto _ : state)
        benchmark::DoNotOptimize(FitRotation3d(2, ax, ay, az, bx, by, bz, R));
}
BENCHMARK(BM_RotationFitTwoPairs);

// Normal equations of a panorama with `pictures` pictures of 7 parameters each (3 angles,
// focal, 3 distortion), each overlapping its 4 neighbours on a ring-and-row layout with
// 40 control points per pair (2 residual rows each, touching both pictures).
CSparseMatrix NormalEquations(int pictures)
{
    const int per = 7;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1, 1);
    CSparseMatrix J;
    J.Init(0, 0);
    int row = 0;
    for (int p = 0; p < pictures; ++p)
        for (int q : {p + 1, p + 8}) {
            // Partners beyond the last picture are dropped. With 16 pictures that leaves 15 + 8 =
            // 23 pairs, thus 23 * 80 = 1840 rows over 112 columns.
            if (q >= pictures)
                continue;
            // Each row fills 14 entries, seven in the columns of either picture; row runs on
            // across pairs, so no two pairs share one.
            for (int k = 0; k < 80; ++k, ++row)
                for (int pic : {p, q})
                    for (int c = 0; c < per; ++c)
                        J.Element(row, pic * per + c) = u(rng);
        }
    // The matrix started as 0 x 0, so the width is set from the number of parameters before
    // compressing.
    J.cols = pictures * per;
    J.BuildCompressed();
    // Marks J so that multiplying it by itself yields the square normal matrix, pictures * 7 on a
    // side.
    J.transposed = true;
    CSparseMatrix N;
    CSparseMatrix::Multiply(N, J, J);
    // A small addition to the diagonal keeps the matrix positive definite even where the rows
    // leave a combination of parameters undetermined. The matrix is compressed again after these
    // edits.
    for (int i = 0; i < N.RowCount(); ++i)
        N.CoeffRef(i, i) += 1e-3;
    N.BuildCompressed();
    return N;
}

// The matrix and the right-hand side are built once; each iteration solves the same system.
void BM_SparseSolve(benchmark::State& state)
{
    const CSparseMatrix N = NormalEquations(int(state.range(0)));
    const int n = N.rows;
    std::vector<double> b(static_cast<size_t>(n)), x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        b[size_t(i)] = std::sin(i * 0.37);
    for (auto _ : state) {
        const auto status = CSparseMatrix::Solve(N, b.data(), x.data(), false, false);
        // A failed solve is reported as an error, so its time is not taken for a valid result.
        if (status != CSparseMatrix::SolveStatus::Success)
            state.SkipWithError("solve failed");
        benchmark::DoNotOptimize(x.data());
    }
    // Size figures to read the time against: 16 pictures give 112 unknowns, 400 give 2800.
    state.counters["unknowns"] = n;
    state.counters["nonzeros"] = N.StoredCount();
}
BENCHMARK(BM_SparseSolve)->Arg(16)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);

// Times only the product, on a simpler chain where each picture pairs with the next. For 100
// pictures J has 99 * 80 = 7920 rows and 700 columns.
void BM_SparseNormalProduct(benchmark::State& state)
{
    const int pictures = int(state.range(0));
    CSparseMatrix J;
    J.Init(0, 0);
    std::mt19937 rng(6);
    std::uniform_real_distribution<double> u(-1, 1);
    int row = 0;
    for (int p = 0; p + 1 < pictures; ++p)
        for (int k = 0; k < 80; ++k, ++row)
            for (int pic : {p, p + 1})
                for (int c = 0; c < 7; ++c)
                    J.Element(row, pic * 7 + c) = u(rng);
    J.cols = pictures * 7;
    J.BuildCompressed();
    J.transposed = true;
    for (auto _ : state) {
        // A fresh result each time, so the timing includes building its storage and no iteration
        // reuses an earlier product.
        CSparseMatrix N;
        CSparseMatrix::Multiply(N, J, J);
        benchmark::DoNotOptimize(N.StoredCount());
    }
}
BENCHMARK(BM_SparseNormalProduct)->Arg(100)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
