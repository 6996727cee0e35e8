/*
 * These tests cover a sparse matrix that is edited through per-row maps and then frozen by
 * BuildCompressed into one-based row pointers, column indices and values. Products, conversion to
 * dense and linear solves are checked against hand-worked numbers or against the same calculation
 * with CMatrix. Edits made after a snapshot do not show in the arrays until BuildCompressed runs
 * again, so the helpers finish with that call. The random inputs use fixed seeds, which keeps the
 * tolerances meaningful from run to run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "ZMath/CMatrix.h"
#include "ZMath/CSparseMatrix.h"

namespace {

// A fixed-mode matrix filled from a dense row-major table (zeros skipped).
CSparseMatrix FromDense(int rows, int cols, const std::vector<double>& v)
{
    CSparseMatrix m;
    m.Init(rows, cols);
    // Zeros have to be skipped here because CoeffRef inserts the element it is asked for, which
    // would turn them into stored entries.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            if (v[size_t(r * cols + c)] != 0.0)
                m.CoeffRef(r, c) = v[size_t(r * cols + c)];
    m.BuildCompressed();
    return m;
}

// Sparse Jacobian-like matrix: each row touches a few of the columns.
CSparseMatrix RandomJacobian(int rows, int cols, int perRow, std::mt19937& rng)
{
    std::uniform_int_distribution<int> col(0, cols - 1);
    std::uniform_real_distribution<double> val(-1, 1);
    CSparseMatrix J;
    J.Init(rows, cols);
    // The same column may be drawn twice in a row, so values are added up and a row can hold fewer
    // than perRow entries. A column may also stay empty.
    for (int r = 0; r < rows; ++r)
        for (int k = 0; k < perRow; ++k)
            J.CoeffRef(r, col(rng)) += val(rng);
    J.BuildCompressed();
    return J;
}

} // namespace

TEST(CSparseMatrix, SymmetricAccessAndSnapshot)
{
    CSparseMatrix m;
    m.Init(4, 4);
    m.symmetric = true;
    m.CoeffRef(3, 1) = 2.5;
    // Both index orders must reach one element, kept in the row of the smaller index: (3, 1) lives
    // in row 1 under column 3.
    EXPECT_EQ(&m.CoeffRef(1, 3), &m.CoeffRef(3, 1));
    EXPECT_TRUE(m.RowMap(1).contains(3));
    EXPECT_TRUE(m.RowMap(3).isEmpty());

    // The return value is the one-based end position, so one stored element gives 2.
    EXPECT_EQ(m.BuildCompressed(), 2);
    EXPECT_EQ(m.StoredCount(), 1);
    // Reading an absent element inserts it.
    EXPECT_EQ(m.CoeffRef(0, 0), 0.0);
    EXPECT_EQ(m.BuildCompressed(), 3);
    EXPECT_EQ(m.StoredCount(), 2);
    EXPECT_EQ(m.RowPointerLength(), 5);
    // Row 0 starts at 1 and row 1 at 2. Rows 2 and 3 are empty, so their start equals the closing
    // entry, 3.
    const int rowPtr[] = {1, 2, 3, 3, 3};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(m.RowPointers()[i], rowPtr[i]);
    EXPECT_EQ(m.ColumnIndices()[0], 1);
    EXPECT_EQ(m.ColumnIndices()[1], 4);
    EXPECT_EQ(m.Values()[1], 2.5);
}

TEST(CSparseMatrix, EmptySnapshotAndArrayReuse)
{
    CSparseMatrix m(3, 3);
    // With nothing stored, every one of the rows + 1 pointers is 1 and the returned end is 1 as
    // well.
    EXPECT_EQ(m.BuildCompressed(), 1);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(m.RowPointers()[i], 1);
    EXPECT_EQ(m.StoredCount(), 0);

    m.Element(1, 2) = 4.0;
    m.BuildCompressed();
    // The address is kept to prove that the next snapshot reuses the array rather than allocating
    // another.
    const double* values = m.Values();
    m.Element(1, 2) = 5.0;   // same pattern: arrays kept, values refreshed
    m.BuildCompressed();
    EXPECT_EQ(m.Values(), values);
    EXPECT_EQ(m.Values()[0], 5.0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m.Values()) % 128, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m.RowPointers()) % 128, 0u);
}

TEST(CSparseMatrix, GrowableModeDoublesItsCapacity)
{
    CSparseMatrix m(0, 0);
    EXPECT_EQ(m.Capacity(), 8);
    EXPECT_EQ(m.rows, 0);
    m.Element(2, 1) = 1.0;
    // Row 20 does not fit in 8 or 16, so the capacity doubles twice to 32, while rows becomes the
    // highest row used plus one, 21. Row 2 must survive the growth.
    m.Element(20, 5) = 3.0;
    EXPECT_EQ(m.Capacity(), 32);
    EXPECT_EQ(m.rows, 21);
    EXPECT_EQ(m.RowMap(2).value(1), 1.0);
    EXPECT_EQ(m.RowMap(20).value(5), 3.0);
    EXPECT_EQ(m.BuildCompressed(), 3);
    m.Clear();
    EXPECT_EQ(m.rows, 0);
    EXPECT_EQ(m.Capacity(), 0);
    EXPECT_EQ(m.RowPointers(), nullptr);
}

TEST(CSparseMatrix, TransposedProductMatchesDense)
{
    std::mt19937 rng(4);
    CSparseMatrix A = RandomJacobian(5, 3, 2, rng);
    CSparseMatrix B = RandomJacobian(5, 4, 2, rng);
    // Only the flag changes, not the stored 5 x 3 data. The product then treats A as 3 x 5, which
    // fits the five rows of B and gives a 3 x 4 result.
    A.transposed = true;
    EXPECT_EQ(A.RowCount(), 3);
    CSparseMatrix C;
    CSparseMatrix::Multiply(C, A, B);
    EXPECT_EQ(C.rows, 3);
    EXPECT_EQ(C.cols, 4);
    EXPECT_FALSE(C.transposed);
    EXPECT_EQ(C.StoredCount(), C.RowPointers()[3] - 1);

    CMatrix dA, dB, dC;
    CSparseMatrix::ToDense(A, dA);   // already transposed: 3 x 5
    CSparseMatrix::ToDense(B, dB);
    CSparseMatrix::ToDense(C, dC);
    ASSERT_EQ(dA.rows, 3);
    // ToDense has already applied the flag to dA, so transposing again here would be wrong.
    const CMatrix expected = dA * dB;
    for (int k = 0; k < 12; ++k)
        EXPECT_NEAR(dC.data[k], expected.data[k], 1e-14);
}

TEST(CSparseMatrix, NormalMatrixFromTheSameOperand)
{
    // J^T J with both operands the same matrix, the target one of them too.
    std::mt19937 rng(8);
    CSparseMatrix J = RandomJacobian(30, 12, 3, rng);
    CMatrix dJ;
    // The dense copy must be taken first, because the product below overwrites J.
    CSparseMatrix::ToDense(J, dJ);
    J.transposed = true;
    CSparseMatrix::Multiply(J, J, J);
    CMatrix dN;
    CSparseMatrix::ToDense(J, dN);
    const CMatrix expected = dJ.Transpose() * dJ;
    ASSERT_EQ(dN.rows, 12);
    ASSERT_EQ(dN.cols, 12);
    for (int k = 0; k < 144; ++k)
        EXPECT_NEAR(dN.data[k], expected.data[k], 1e-13);
}

TEST(CSparseMatrix, MultiplyVector)
{
    const CSparseMatrix A = FromDense(2, 3, {1, 0, 2, 0, 3, 0});
    CMatrix x(3, 1);
    x.data[0] = 1;
    x.data[1] = 2;
    x.data[2] = 3;
    CMatrix y(2, 1);
    y.data[0] = 10;
    y.data[1] = 20;
    // The result is alpha * A * x + beta * y. A * x is (7, 6), so y becomes 0.5 * 10 - 7 = -2 and
    // 0.5 * 20 - 6 = 4.
    CSparseMatrix::MultiplyVector(A, x, y, -1.0, 0.5);
    EXPECT_EQ(y.data[0], 5 - 7.0);
    EXPECT_EQ(y.data[1], 10 - 6.0);

    // Wrong length: y is zero-filled first, so beta has no effect.
    CMatrix bad(5, 1);
    bad.SetIdentity();
    bad.data[0] = 100;
    // If the old content were still used, the first value would be 107 and not 7.
    CSparseMatrix::MultiplyVector(A, x, bad, 1.0, 1.0);
    ASSERT_EQ(bad.rows, 2);
    EXPECT_EQ(bad.data[0], 7.0);
    EXPECT_EQ(bad.data[1], 6.0);

    CSparseMatrix At = A;
    At.transposed = true;
    CMatrix v(2, 1), w;
    v.data[0] = 1;
    v.data[1] = -1;
    // The transpose maps (1, -1) to (1, -3, 2), which alpha doubles. The empty w is sized to three
    // rows by the call.
    CSparseMatrix::MultiplyVector(At, v, w, 2.0, 0.0);
    ASSERT_EQ(w.rows, 3);
    EXPECT_EQ(w.data[0], 2.0);
    EXPECT_EQ(w.data[1], -6.0);
    EXPECT_EQ(w.data[2], 4.0);
}

TEST(CSparseMatrix, ToDenseOfTransposedAndSymmetric)
{
    CSparseMatrix A = FromDense(2, 3, {1, 0, 2, 0, 3, 0});
    A.transposed = true;
    CMatrix M;
    CSparseMatrix::ToDense(A, M);
    EXPECT_EQ(M.rows, 3);
    EXPECT_EQ(M.cols, 2);
    EXPECT_EQ(M.Get(2, 0), 2.0);

    CSparseMatrix S;
    S.Init(2, 2);
    S.symmetric = true;
    // The write to (1, 0) lands in (0, 1), and ToDense does not mirror it into the lower triangle.
    S.CoeffRef(1, 0) = 4.0;
    CSparseMatrix::ToDense(S, M);
    EXPECT_EQ(M.Get(0, 1), 4.0);
    EXPECT_EQ(M.Get(1, 0), 0.0);   // stored as stored
}

TEST(CSparseMatrix, SolveMatchesDenseSolve)
{
    // Damped normal equations as the optimiser builds them, at several sizes.
    std::mt19937 rng(12);
    for (int n : {5, 40, 300}) {
        SCOPED_TRACE(n);
        CSparseMatrix J = RandomJacobian(3 * n, n, 4, rng);
        J.transposed = true;
        CSparseMatrix N;
        CSparseMatrix::Multiply(N, J, J);
        // The damping makes the matrix positive definite even if some column of J is empty.
        // CoeffRef inserts a missing diagonal element, so the snapshot has to be rebuilt before
        // the solve.
        for (int i = 0; i < N.RowCount(); ++i)
            N.CoeffRef(i, i) += 1e-3;
        N.BuildCompressed();

        std::vector<double> b(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            b[size_t(i)] = std::sin(i * 0.7);
        std::vector<double> x(size_t(n), 0.0);
        ASSERT_EQ(CSparseMatrix::Solve(N, b.data(), x.data(), false, false), CSparseMatrix::SolveStatus::Success);

        CMatrix A, db(n, 1);
        CSparseMatrix::ToDense(N, A);
        // The dense right-hand side is read from b after the sparse solve, so the comparison also
        // relies on Solve leaving b unchanged when it has a separate output.
        for (int i = 0; i < n; ++i)
            db.data[i] = b[size_t(i)];
        const CMatrix dx = CMatrix::Solve(A, db);
        double scale = 0;
        for (int i = 0; i < n; ++i)
            scale = std::max(scale, std::fabs(dx.data[i]));
        // The tolerance follows the largest component of the dense solution, because weak damping
        // can make the solution large.
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(x[size_t(i)], dx.data[i], 1e-8 * scale) << i;
    }
}

TEST(CSparseMatrix, SolveVariants)
{
    // Symmetric indefinite, upper triangle stored.
    CSparseMatrix S;
    S.Init(3, 3);
    S.symmetric = true;
    S.CoeffRef(0, 0) = 1;
    S.CoeffRef(0, 1) = 2;
    S.CoeffRef(1, 1) = -3;
    S.CoeffRef(1, 2) = 1;
    S.CoeffRef(2, 2) = 4;
    S.BuildCompressed();
    // x = (1, 1, 1): b = (3, 0, 5)
    std::vector<double> b = {3, 0, 5}, x(3, 0.0);
    ASSERT_EQ(CSparseMatrix::Solve(S, b.data(), x.data(), true, false), CSparseMatrix::SolveStatus::Success);
    for (double v : x)
        EXPECT_NEAR(v, 1.0, 1e-12);

    // Unsymmetric matrix with a zero leading diagonal: needs the pivoting fallback.
    const CSparseMatrix U = FromDense(3, 3, {0, 2, 1, 1, 0, 3, 4, 1, 0});
    b = {3, 4, 5};
    // With a null output pointer and the last flag set, the solution replaces the right-hand side.
    ASSERT_EQ(CSparseMatrix::Solve(U, b.data(), nullptr, false, true), CSparseMatrix::SolveStatus::Success);
    for (double v : b)
        EXPECT_NEAR(v, 1.0, 1e-12);   // solution written over b
}

TEST(CSparseMatrix, SolveFailuresAreReportedAndLeaveTheOutputAlone)
{
    // The matrix is held by value, so the cases also depend on a copy keeping the snapshot state
    // of its source.
    struct Case { const char* name; CSparseMatrix A; CSparseMatrix::SolveStatus expected; };
    CSparseMatrix stale;
    stale.Init(2, 2);
    stale.CoeffRef(0, 0) = 1;   // never snapshotted
    // The second row is twice the first, so elimination leaves 4 - 2 * 2 = 0 as the last pivot.
    // The pattern itself is fine, hence a failure in factorisation and not in analysis.
    CSparseMatrix singular = FromDense(2, 2, {1, 2, 2, 4});
    CSparseMatrix empty = FromDense(2, 2, {0, 0, 0, 0});
    CSparseMatrix notSquare = FromDense(2, 3, {1, 0, 0, 0, 1, 0});
    std::vector<Case> cases;
    cases.push_back({"stale snapshot", stale, CSparseMatrix::SolveStatus::AnalysisFailed});
    cases.push_back({"not square", notSquare, CSparseMatrix::SolveStatus::AnalysisFailed});
    cases.push_back({"singular", singular, CSparseMatrix::SolveStatus::FactorisationFailed});
    cases.push_back({"all zero", empty, CSparseMatrix::SolveStatus::FactorisationFailed});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Three elements cover the larger dimension of the 2 x 3 case. The sevens are markers that
        // show whether a failed solve wrote to the output.
        std::vector<double> b = {1, 1, 1}, x = {7, 7, 7};
        const auto status = CSparseMatrix::Solve(c.A, b.data(), x.data(), false, false);
        EXPECT_NE(status, CSparseMatrix::SolveStatus::Success);
        EXPECT_EQ(status, c.expected);
        EXPECT_EQ(x[0], 7.0);
        EXPECT_EQ(x[1], 7.0);
        EXPECT_EQ(b[0], 1.0);
    }
}
