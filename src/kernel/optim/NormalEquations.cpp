/*
 * Solves A x = b directly, sparse or dense; both entry points size x themselves and hand the
 * sparse solver a private copy of the right-hand side.
 */
#include "kernel/optim/NormalEquations.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

CSparseMatrix::SolveStatus SolveNormalEquations(const CSparseMatrix& A, const CMatrix& b, CMatrix& x)
{
    const int n = A.transposed ? A.rows : A.cols;
    x.Resize(n, 1);
    if (n >= 20)
    {
        // A short b is padded with zeros and a long one cut to n, so the solver reads n valid
        // values.
        std::vector<double> rhs(b.data, b.data + std::min(n, b.ElementCount()));
        rhs.resize(static_cast<size_t>(n), 0.0);
        return CSparseMatrix::Solve(A, rhs.data(), x.data, false, false);
    }
    CMatrix dense;
    CSparseMatrix::ToDense(A, dense);
    CMatrix rhs = b;
    x = CMatrix::Solve(dense, rhs);
    return CSparseMatrix::SolveStatus::Success;
}

CSparseMatrix::SolveStatus SolveNormalEquationsKeepSeed(const CSparseMatrix& A, const CMatrix& b,
                                                        CMatrix& x)
{
    const int n = A.RowCount();
    x.Resize(n, 1);
    // Must be drawn before the solve, or the value could depend on it.
    const int seed = std::rand();
    std::vector<double> rhs(b.data, b.data + std::min(n, b.ElementCount()));
    rhs.resize(static_cast<size_t>(n), 0.0);
    const CSparseMatrix::SolveStatus status = CSparseMatrix::Solve(A, rhs.data(), x.data, false, false);
    std::srand(static_cast<unsigned>(seed));
    return status;
}
