#pragma once
// Sparse matrix of the optimiser: written through ordered row maps, read by products and
// the direct solve through a compressed-row snapshot with one-based indices.
//
// Life cycle: Init (or be the target of Multiply), write through the element access,
// BuildCompressed, use, Clear. The snapshot is not refreshed by writes.

#include <QtCore/QMap>

#include <vector>

#include "ZMath/CMatrix.h"

class CSparseMatrix
{
public:
    enum class SolveStatus {
        Success,               // x (or b) holds the solution
        AnalysisFailed,        // the snapshot is not a valid square compressed-row matrix
        FactorisationFailed,   // no factorisation could be computed (singular matrix)
        SolveFailed            // the solution was not finite or did not satisfy the system
    };

    CSparseMatrix() = default;
    // Same as Init(rows, cols) on a cleared matrix.
    CSparseMatrix(int rows, int cols) { Init(rows, cols); }
    CSparseMatrix(const CSparseMatrix& other);
    CSparseMatrix(CSparseMatrix&& other) noexcept;
    CSparseMatrix& operator=(const CSparseMatrix& other);
    CSparseMatrix& operator=(CSparseMatrix&& other) noexcept;
    ~CSparseMatrix() { Clear(); }

    // rows > 0: fixed rows x cols; rows == 0: growable (rows follow the highest row written).
    void Init(int rows, int cols);

    // Writable element (zero-based); an absent element is inserted as 0. With the
    // symmetric flag, (r, c) with c < r is stored as (c, r). Fixed mode needs row < rows.
    double& CoeffRef(int row, int col);
    // As CoeffRef, growing the row table as needed (row >= 0).
    double& CoeffRefGrow(int row, int col);
    // The element access chosen by Init.
    double& Element(int row, int col) { return (this->*m_access)(row, col); }

    // Refreshes the compressed-row snapshot from the row maps; returns the last row pointer.
    int BuildCompressed();
    // Releases everything; back to the cleared state.
    void Clear();
    // cols when transposed, else rows.
    int RowCount() const { return transposed ? cols : rows; }

    // C = op(A) * B (op(A) = A^T when A is transposed); C gets row maps and snapshot.
    static void Multiply(CSparseMatrix& C, const CSparseMatrix& A, const CSparseMatrix& B);
    // y = alpha * op(A) * x + beta * y; y is first made a zero column of the right length
    // when it has none.
    static void MultiplyVector(const CSparseMatrix& A, const CMatrix& x, CMatrix& y, double alpha, double beta);
    // Solves A * x = b (n = A.rows) by a sparse direct factorisation of the snapshot.
    // symmetric: only the upper triangle is read. solutionInB: the solution replaces b.
    // On any failure the output is left untouched and the status says why.
    static SolveStatus Solve(const CSparseMatrix& A, double* b, double* x, bool symmetric, bool solutionInB);
    // M = dense op(A), from the row maps (symmetric storage copied as stored).
    static void ToDense(const CSparseMatrix& A, CMatrix& M);

    // Snapshot access.
    int StoredCount() const { return m_nnz; }
    int RowPointerLength() const { return m_rowPtrLen; }
    const int* RowPointers() const { return m_rowPtr; }
    const int* ColumnIndices() const { return m_colIdx; }
    const double* Values() const { return m_values; }
    int Capacity() const { return m_capacity; }
    const QMap<int, double>& RowMap(int row) const { return m_table[static_cast<size_t>(row)]; }

    bool transposed = false;
    bool symmetric = false;
    int rows = 0;
    int cols = 0;

private:
    void ReleaseCompressed();
    void CopyFrom(const CSparseMatrix& other);

    int m_nnz = 0;
    int m_rowPtrLen = 0;
    int* m_rowPtr = nullptr;
    int* m_colIdx = nullptr;
    double* m_values = nullptr;
    int m_capacity = 0;
    std::vector<QMap<int, double>> m_table;
    double& (CSparseMatrix::*m_access)(int, int) = &CSparseMatrix::CoeffRef;
};
