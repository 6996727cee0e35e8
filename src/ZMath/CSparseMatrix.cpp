/*
 * Keeps a sparse matrix in two forms: an editable table with one ordered map per row, and a
 * one-based compressed-row snapshot that BuildCompressed makes from it. Element access works on
 * the table through the accessor that Init selects, and ToDense reads the table too. Multiply,
 * MultiplyVector and Solve read only the snapshot, so BuildCompressed must run after the last edit
 * and before any of them. Multiply and Solve first turn the snapshot into zero-based Eigen
 * matrices, while MultiplyVector walks it directly.
 */
#include "ZMath/CSparseMatrix.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <Eigen/SparseLU>

namespace {

constexpr size_t kAlign = 128;

template <class T>
T* AlignedAlloc(size_t count)
{
    if (count == 0)
        return nullptr;
    // aligned_alloc wants a size that is a multiple of the alignment, so the byte count is rounded
    // up: 33 ints take 132 bytes and get 256. The block must be released with std::free.
    const size_t bytes = (count * sizeof(T) + kAlign - 1) / kAlign * kAlign;
    void* p = std::aligned_alloc(kAlign, bytes);
    if (!p)
        throw std::bad_alloc();
    return static_cast<T*>(p);
}

using RowMajorMatrix = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;
using ColMajorMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;

// Zero-based Eigen copy of a compressed-row snapshot; false when the snapshot is not a
// consistent rows x cols matrix (stale or never built).
bool SnapshotToEigen(int rows, int cols, int rowPtrLen, const int* rowPtr, const int* colIdx, const double* values,
                     int nnz, RowMajorMatrix& out)
{
    // The length test catches a table that gained rows after the last BuildCompressed. Values
    // edited since then go unnoticed, as only the structure is checked.
    if (rows < 0 || cols < 0 || rowPtrLen != rows + 1 || (rows > 0 && !rowPtr))
        return false;
    if (rows == 0)
        return nnz == 0;
    // In one-based form the first pointer is 1 and the last is nnz + 1. Rows with 2 and 1 entries
    // give 1, 3, 4, which become 0, 2, 3 for Eigen.
    if (rowPtr[0] != 1 || rowPtr[rows] != nnz + 1)
        return false;
    for (int i = 0; i < rows; ++i)
        if (rowPtr[i + 1] < rowPtr[i])
            return false;
    for (int k = 0; k < nnz; ++k)
        if (colIdx[k] < 1 || colIdx[k] > cols)
            return false;
    out.resize(rows, cols);
    out.resizeNonZeros(nnz);
    for (int i = 0; i <= rows; ++i)
        out.outerIndexPtr()[i] = rowPtr[i] - 1;
    for (int k = 0; k < nnz; ++k) {
        out.innerIndexPtr()[k] = colIdx[k] - 1;
        out.valuePtr()[k] = values[k];
    }
    return true;
}

double MaxAbs(const Eigen::VectorXd& v)
{
    // maxCoeff needs at least one element, hence the separate answer for an empty vector.
    return v.size() ? v.cwiseAbs().maxCoeff() : 0.0;
}

// Solution with up to two steps of iterative refinement against the full matrix A.
// Returns the relative residual |Ax - b| / (|A| |x| + |b|), or infinity when x is not finite.
template <class Solver>
double SolveRefined(const Solver& solver, const ColMajorMatrix& A, double normA, const Eigen::VectorXd& b,
                    Eigen::VectorXd& x)
{
    x = solver.solve(b);
    // Infinity can never be smaller than the caller's best residual, so such a solution is
    // dropped.
    if (!x.allFinite())
        return INFINITY;
    // The tiny constant keeps the divisor above zero when both x and b are zero; the residual is
    // then 0.
    auto relResidual = [&](const Eigen::VectorXd& r) { return MaxAbs(r) / (normA * MaxAbs(x) + MaxAbs(b) + 1e-300); };
    Eigen::VectorXd r = b - A * x;
    double rel = relResidual(r);
    for (int step = 0; step < 2 && rel > 0.0; ++step) {
        // The correction solves A * dx = r with the existing factors, so a refinement step costs
        // no new factorisation.
        const Eigen::VectorXd dx = solver.solve(r);
        if (!dx.allFinite())
            break;
        const Eigen::VectorXd candidate = x + dx;
        const Eigen::VectorXd rc = b - A * candidate;
        const double relc = MaxAbs(rc) / (normA * MaxAbs(candidate) + MaxAbs(b) + 1e-300);
        // Written as a negation so that a NaN residual also stops the refinement and the previous
        // x is kept.
        if (!(relc < rel))
            break;
        x = candidate;
        r = rc;
        rel = relc;
    }
    return rel;
}

// Accepted relative residual: a backward-stable solve lands near 1e-16.
constexpr double kResidualLimit = 1e-6;

} // namespace

CSparseMatrix::CSparseMatrix(const CSparseMatrix& other)
{
    CopyFrom(other);
}

CSparseMatrix::CSparseMatrix(CSparseMatrix&& other) noexcept
{
    *this = std::move(other);
}

CSparseMatrix& CSparseMatrix::operator=(const CSparseMatrix& other)
{
    if (this != &other) {
        // CopyFrom overwrites the array pointers without freeing them, so the old arrays must be
        // released first.
        Clear();
        CopyFrom(other);
    }
    return *this;
}

CSparseMatrix& CSparseMatrix::operator=(CSparseMatrix&& other) noexcept
{
    if (this != &other) {
        Clear();
        transposed = other.transposed;
        symmetric = other.symmetric;
        rows = other.rows;
        cols = other.cols;
        m_nnz = other.m_nnz;
        m_rowPtrLen = other.m_rowPtrLen;
        // The pointers have to be taken out and nulled before other.Clear() below, which frees
        // whatever the source still holds.
        m_rowPtr = std::exchange(other.m_rowPtr, nullptr);
        m_colIdx = std::exchange(other.m_colIdx, nullptr);
        m_values = std::exchange(other.m_values, nullptr);
        m_capacity = other.m_capacity;
        m_table = std::move(other.m_table);
        m_access = other.m_access;
        other.Clear();
    }
    return *this;
}

void CSparseMatrix::CopyFrom(const CSparseMatrix& other)
{
    transposed = other.transposed;
    symmetric = other.symmetric;
    rows = other.rows;
    cols = other.cols;
    m_capacity = other.m_capacity;
    m_table = other.m_table;
    m_access = other.m_access;
    m_rowPtrLen = other.m_rowPtrLen;
    m_nnz = other.m_nnz;
    m_rowPtr = AlignedAlloc<int>(static_cast<size_t>(m_rowPtrLen));
    m_colIdx = AlignedAlloc<int>(static_cast<size_t>(m_nnz));
    m_values = AlignedAlloc<double>(static_cast<size_t>(m_nnz));
    if (m_rowPtrLen)
        std::memcpy(m_rowPtr, other.m_rowPtr, sizeof(int) * static_cast<size_t>(m_rowPtrLen));
    if (m_nnz) {
        std::memcpy(m_colIdx, other.m_colIdx, sizeof(int) * static_cast<size_t>(m_nnz));
        std::memcpy(m_values, other.m_values, sizeof(double) * static_cast<size_t>(m_nnz));
    }
}

void CSparseMatrix::ReleaseCompressed()
{
    std::free(m_rowPtr);
    std::free(m_colIdx);
    std::free(m_values);
    m_rowPtr = nullptr;
    m_colIdx = nullptr;
    m_values = nullptr;
    // With a length of 0 the snapshot no longer matches rows + 1, so the products and Solve treat
    // it as not built.
    m_rowPtrLen = 0;
    m_nnz = 0;
}

void CSparseMatrix::Clear()
{
    ReleaseCompressed();
    m_table.clear();
    m_table.shrink_to_fit();
    m_capacity = 0;
    rows = 0;
    cols = 0;
    transposed = false;
    symmetric = false;
    m_access = &CSparseMatrix::CoeffRef;
}

void CSparseMatrix::Init(int r, int c)
{
    // Selects one of two modes. A positive r fixes the number of rows; otherwise the matrix starts
    // with no rows, has 8 row maps in reserve and grows on access. Growing raises rows but leaves
    // cols alone, and SnapshotToEigen turns down a column index beyond cols.
    ReleaseCompressed();
    transposed = false;
    symmetric = false;
    m_table.clear();
    if (r > 0) {
        rows = r;
        cols = c;
        m_capacity = 0;
        m_table.resize(static_cast<size_t>(r));
        m_access = &CSparseMatrix::CoeffRef;
    } else {
        rows = 0;
        cols = 0;
        m_capacity = 8;
        m_table.resize(8);
        m_access = &CSparseMatrix::CoeffRefGrow;
    }
}

double& CSparseMatrix::CoeffRef(int row, int col)
{
    // Symmetric storage keeps only the upper triangle, so (5, 2) and (2, 5) reach the same
    // element.
    if (symmetric && col < row)
        std::swap(row, col);
    // The map inserts 0.0 for a missing key, so even reading through this reference creates an
    // entry that BuildCompressed will store. The row must already exist in the table.
    return m_table[static_cast<size_t>(row)][col];
}

double& CSparseMatrix::CoeffRefGrow(int row, int col)
{
    if (row >= rows) {
        if (row >= m_capacity) {
            int cap = std::max(m_capacity, 1);
            // Doubling keeps resizes rare: with capacity 8, a request for row 20 goes through 16
            // to 32.
            while (cap <= row)
                cap *= 2;
            m_table.resize(static_cast<size_t>(cap));
            m_capacity = cap;
        }
        rows = row + 1;
    }
    // A symmetric swap can only lower the row index, so the row still lies inside the table.
    return CoeffRef(row, col);
}

int CSparseMatrix::BuildCompressed()
{
    // Arrays are reallocated only when their length changes. Their contents are rewritten below in
    // either case, so an edit that keeps the counts is still picked up.
    if (m_rowPtrLen != rows + 1) {
        std::free(m_rowPtr);
        m_rowPtr = nullptr;
        m_rowPtr = AlignedAlloc<int>(static_cast<size_t>(rows) + 1);
        m_rowPtrLen = rows + 1;
    }
    long total = 0;
    for (int i = 0; i < rows; ++i)
        total += m_table[static_cast<size_t>(i)].size();
    if (total != m_nnz) {
        std::free(m_colIdx);
        std::free(m_values);
        m_colIdx = nullptr;
        m_values = nullptr;
        // Reset before allocating, so that a bad_alloc does not leave a count without arrays
        // behind it.
        m_nnz = 0;
        m_colIdx = AlignedAlloc<int>(static_cast<size_t>(total));
        m_values = AlignedAlloc<double>(static_cast<size_t>(total));
        m_nnz = static_cast<int>(total);
    }
    int pos = 0;
    for (int i = 0; i < rows; ++i) {
        m_rowPtr[i] = pos + 1;
        const QMap<int, double>& row = m_table[static_cast<size_t>(i)];
        // QMap iterates in ascending key order, which gives the sorted column indices that Eigen
        // expects within a row. Row 0 with columns 0 and 2 and row 1 with column 1 give row
        // pointers 1, 3, 4 and column indices 1, 3, 2.
        for (auto it = row.cbegin(); it != row.cend(); ++it) {
            m_colIdx[pos] = it.key() + 1;
            m_values[pos] = it.value();
            ++pos;
        }
    }
    m_rowPtr[rows] = pos + 1;
    return m_rowPtr[rows];
}

void CSparseMatrix::Multiply(CSparseMatrix& C, const CSparseMatrix& A, const CSparseMatrix& B)
{
    // Computes A * B, or A^T * B when A is flagged as transposed; the flag of B is not consulted.
    // If either snapshot is unusable, C becomes a zero matrix of the result shape.
    RowMajorMatrix a, b;
    const bool okA = SnapshotToEigen(A.rows, A.cols, A.m_rowPtrLen, A.m_rowPtr, A.m_colIdx, A.m_values, A.m_nnz, a);
    const bool okB = SnapshotToEigen(B.rows, B.cols, B.m_rowPtrLen, B.m_rowPtr, B.m_colIdx, B.m_values, B.m_nnz, b);
    const int m = A.transposed ? A.cols : A.rows;
    const int n = B.cols;

    // Built aside first: C may be one of the operands.
    CSparseMatrix result;
    // Init with 0 rows would switch to the growing mode, so at least one row is requested, and an
    // empty result is cut back just below.
    result.Init(std::max(m, 1), n);
    result.rows = m;
    if (m == 0)
        result.m_table.clear();
    if (okA && okB) {
        RowMajorMatrix product;
        if (A.transposed)
            product = RowMajorMatrix(a.transpose()) * b;
        else
            product = a * b;
        for (int i = 0; i < product.outerSize() && i < m; ++i)
            for (RowMajorMatrix::InnerIterator it(product, i); it; ++it)
                result.m_table[static_cast<size_t>(i)].insert(static_cast<int>(it.col()), it.value());
    }
    // The result gets its snapshot here, so C can go straight into another product or a solve.
    result.BuildCompressed();
    C = std::move(result);
}

void CSparseMatrix::MultiplyVector(const CSparseMatrix& A, const CMatrix& x, CMatrix& y, double alpha, double beta)
{
    // Computes y = alpha * op(A) * x + beta * y, where op transposes when A is flagged. y is
    // cleared or scaled before x is read, so the two must not share storage.
    const int outRows = A.transposed ? A.cols : A.rows;
    if (!y.data || y.rows != outRows) {
        y.Resize(outRows, 1);
        // The old contents are gone after Resize, so there is nothing left for beta to scale.
        beta = 0.0;
    }
    if (outRows == 0)
        return;
    double* out = y.data;
    // Filling instead of multiplying by 0 keeps a NaN or infinity in the old y from surviving.
    if (beta == 0.0)
        std::fill_n(out, outRows, 0.0);
    else if (beta != 1.0)
        for (int i = 0; i < outRows; ++i)
            out[i] *= beta;
    // Without a matching snapshot A acts as a zero matrix, and y keeps just its scaled contents.
    if (A.m_rowPtrLen != A.rows + 1 || !A.m_rowPtr)
        return;
    const double* xv = x.data;
    for (int i = 0; i < A.rows; ++i) {
        const int begin = A.m_rowPtr[i] - 1;
        const int end = A.m_rowPtr[i + 1] - 1;
        if (!A.transposed) {
            double acc = 0.0;
            for (int k = begin; k < end; ++k)
                acc += A.m_values[k] * xv[A.m_colIdx[k] - 1];
            out[i] += alpha * acc;
        } else {
            // For the transpose, row i of A is a column of op(A), so its entries are scattered
            // over the output with weight x[i]. This needs no transposed copy.
            const double xi = alpha * xv[i];
            for (int k = begin; k < end; ++k)
                out[A.m_colIdx[k] - 1] += A.m_values[k] * xi;
        }
    }
}

CSparseMatrix::SolveStatus CSparseMatrix::Solve(const CSparseMatrix& A, double* b, double* x, bool symmetricSolve,
                                                bool solutionInB)
{
    const int n = A.rows;
    RowMajorMatrix stored;
    if (n <= 0 || A.cols != n ||
        !SnapshotToEigen(A.rows, A.cols, A.m_rowPtrLen, A.m_rowPtr, A.m_colIdx, A.m_values, A.m_nnz, stored))
        return SolveStatus::AnalysisFailed;

    // The full matrix the solution must satisfy: with the symmetric setting only the
    // upper triangle counts, mirrored.
    ColMajorMatrix full;
    if (symmetricSolve)
        full = ColMajorMatrix(stored).selfadjointView<Eigen::Upper>();
    else
        full = ColMajorMatrix(stored);
    full.makeCompressed();
    // The map covers the value array as one dense vector, which requires the compressed form made
    // just above.
    if (!Eigen::Map<const Eigen::VectorXd>(full.valuePtr(), full.nonZeros()).allFinite())
        return SolveStatus::FactorisationFailed;
    double normA = 0.0;
    for (int k = 0; k < full.outerSize(); ++k)
        for (ColMajorMatrix::InnerIterator it(full, k); it; ++it)
            normA = std::max(normA, std::fabs(it.value()));

    const Eigen::Map<const Eigen::VectorXd> rhsMap(b, n);
    const Eigen::VectorXd rhs = rhsMap;
    Eigen::VectorXd sol;
    bool factored = false;
    double best = INFINITY;
    Eigen::VectorXd bestSol;
    // The refined solution of a factored solver, kept when it beats the best so far.
    auto consider = [&](const auto& solver) {
        factored = true;
        const double rel = SolveRefined(solver, full, normA, rhs, sol);
        // The strict comparison with an initial infinity means that a non-finite solution is never
        // stored.
        if (rel < best) {
            best = rel;
            bestSol = sol;
        }
    };

    // The normal equations are symmetric: LDL^T with a fill-reducing minimum-degree
    // ordering first, LU with partial pivoting when that fails or misses the system
    // (an unsymmetric or badly indefinite matrix).
    {
        // This solver reads only the upper triangle. For an unsymmetric matrix it therefore solves
        // a different system, and the residual against the full matrix reveals that and leads to
        // LU.
        Eigen::SimplicialLDLT<ColMajorMatrix, Eigen::Upper, Eigen::AMDOrdering<int>> ldlt;
        ldlt.analyzePattern(full);
        if (ldlt.info() == Eigen::Success) {
            ldlt.factorize(full);
            if (ldlt.info() == Eigen::Success)
                consider(ldlt);
        }
    }
    // True as well when LDL^T did not factor, since best is then still infinite. After LU the
    // solution with the smaller residual wins, whichever solver produced it.
    if (!(best <= kResidualLimit)) {
        Eigen::SparseLU<ColMajorMatrix, Eigen::COLAMDOrdering<int>> lu;
        lu.analyzePattern(full);   // reports nothing; factorize does
        lu.factorize(full);
        if (lu.info() == Eigen::Success)
            consider(lu);
    }
    // Tells a matrix that neither solver could factor from one that was factored but gave no
    // solution within the residual limit.
    if (!factored)
        return SolveStatus::FactorisationFailed;
    if (!(best <= kResidualLimit))
        return SolveStatus::SolveFailed;
    // The only write to caller memory: on a failure status both b and x are unchanged.
    double* out = solutionInB ? b : x;
    std::copy_n(bestSol.data(), n, out);
    return SolveStatus::Success;
}

void CSparseMatrix::ToDense(const CSparseMatrix& A, CMatrix& M)
{
    // Reads the table, so no BuildCompressed is needed. Resize zeroes the elements that have no
    // entry, and a symmetric matrix yields just its stored triangle, without mirroring.
    if (A.transposed)
        M.Resize(A.cols, A.rows);
    else
        M.Resize(A.rows, A.cols);
    for (int r = 0; r < A.rows; ++r) {
        const QMap<int, double>& row = A.m_table[static_cast<size_t>(r)];
        for (auto it = row.cbegin(); it != row.cend(); ++it) {
            if (A.transposed)
                MatrixElementAt(M, it.key(), r) = it.value();
            else
                MatrixElementAt(M, r, it.key()) = it.value();
        }
    }
}
