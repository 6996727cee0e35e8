/*
 * Owns a heap buffer of doubles addressed column by column and provides copying, block access,
 * element-wise arithmetic, products, an in-place linear solver and an SVD on it. Storage and shape
 * change together through Resize and Free, while most operations fill a fresh zeroed matrix and
 * return it by value. Plain loops do most of the work; MatrixProduct hands over to BLAS and
 * MatrixSvd to LAPACK, both told that the layout is column-major. Loop bounds mostly come from the
 * left operand, so a second operand must have a fitting shape.
 */
#include "ZMath/CMatrix.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include <cblas.h>
#include <lapacke.h>

namespace {

// Zero-filled array of n doubles (null for n == 0).
double* AllocZero(long n)
{
    // The trailing () zeroes the array. MatrixSvd relies on this for the off-diagonal part of S.
    return n > 0 ? new double[static_cast<size_t>(n)]() : nullptr;
}

} // namespace

CMatrix::CMatrix(int r, int c)
{
    Resize(r, c);
}

CMatrix::CMatrix(const CMatrix& other)
{
    // A source without elements, such as 2 x 0, copies as 0 x 0, whereas a move keeps its shape.
    if (other.rows > 0 && other.cols > 0) {
        data = AllocZero(static_cast<long>(other.rows) * other.cols);
        rows = other.rows;
        cols = other.cols;
        std::memcpy(data, other.data, sizeof(double) * static_cast<size_t>(ElementCount()));
    }
}

// The source is left as an empty 0 x 0 matrix, so its destructor deletes a null pointer and the
// buffer has one owner.
CMatrix::CMatrix(CMatrix&& other) noexcept
    : data(std::exchange(other.data, nullptr)),
      rows(std::exchange(other.rows, 0)),
      cols(std::exchange(other.cols, 0))
{
}

CMatrix& CMatrix::operator=(const CMatrix& other)
{
    // Must come before Free, which would otherwise delete the buffer that is about to be copied.
    if (this == &other)
        return *this;
    Free();
    if (other.rows > 0 && other.cols > 0) {
        data = AllocZero(static_cast<long>(other.rows) * other.cols);
        rows = other.rows;
        cols = other.cols;
        std::memcpy(data, other.data, sizeof(double) * static_cast<size_t>(ElementCount()));
    }
    return *this;
}

CMatrix& CMatrix::operator=(CMatrix&& other) noexcept
{
    if (this != &other) {
        Free();
        data = std::exchange(other.data, nullptr);
        rows = std::exchange(other.rows, 0);
        cols = std::exchange(other.cols, 0);
    }
    return *this;
}

void CMatrix::Resize(int r, int c)
{
    // The shape arrives by value, so m.Resize(m.rows, m.cols) still works after Free has zeroed
    // the members.
    Free();
    // A shape with no elements (say 2 x 0 points) keeps its shape without storage.
    if (r > 0 && c > 0)
        data = AllocZero(static_cast<long>(r) * c);
    rows = std::max(r, 0);
    cols = std::max(c, 0);
}

void CMatrix::Free()
{
    delete[] data;
    data = nullptr;
    rows = 0;
    cols = 0;
}

void CMatrix::Reshape(int r, int c)
{
    rows = r;
    cols = c;
}

void CMatrix::ToColumn()
{
    // The product needs the old cols, so rows is updated first: 3 x 4 becomes 12 x 1, and an empty
    // matrix ends as 0 x 0.
    rows = rows * cols;
    cols = rows > 0 ? 1 : 0;
}

void CMatrix::SetZero()
{
    std::fill_n(data, ElementCount(), 0.0);
}

void CMatrix::SetIdentity()
{
    SetZero();
    // On a non-square matrix the ones stop at the shorter side.
    const int n = std::min(rows, cols);
    for (int i = 0; i < n; ++i)
        data[i + i * rows] = 1.0;
}

CMatrix CMatrix::SubMatrix(int r0, int r1, int c0, int c1) const
{
    // Both bounds are inclusive, hence the + 1: rows 0 to 1 and columns 2 to 4 give a 2 x 3 block.
    CMatrix out(r1 - r0 + 1, c1 - c0 + 1);
    for (int c = 0; c < out.cols; ++c)
        for (int r = 0; r < out.rows; ++r)
            out.data[r + c * out.rows] = data[(r0 + r) + (c0 + c) * rows];
    return out;
}

CMatrix CMatrix::Row(int row) const
{
    CMatrix out(1, cols);
    for (int c = 0; c < cols; ++c)
        out.data[c] = data[row + c * rows];
    return out;
}

CMatrix MatrixColumn(const CMatrix& m, int col)
{
    CMatrix out(m.rows, 1);
    // A column is contiguous, so one block copy is enough; Row has to step by rows instead.
    std::copy_n(m.data + static_cast<long>(col) * m.rows, m.rows, out.data);
    return out;
}

void CMatrix::SetSubMatrix(const CMatrix& src, int row, int col)
{
    // The block must fit at (row, col). A row index past the end would land in the next column
    // rather than fail.
    for (int c = 0; c < src.cols; ++c)
        for (int r = 0; r < src.rows; ++r)
            data[(row + r) + (col + c) * rows] = src.data[r + c * src.rows];
}

namespace {

// The functor receives the linear index, not the value, so a caller's lambda can read the same
// position in two matrices.
template <class Op>
CMatrix ElementWise(const CMatrix& a, Op op)
{
    CMatrix out(a.rows, a.cols);
    const int n = out.ElementCount();
    for (int i = 0; i < n; ++i)
        out.data[i] = op(i);
    return out;
}

} // namespace

CMatrix CMatrix::operator+(const CMatrix& b) const
{
    return ElementWise(*this, [&](int i) { return data[i] + b.data[i]; });
}

CMatrix CMatrix::operator-(const CMatrix& b) const
{
    return ElementWise(*this, [&](int i) { return data[i] - b.data[i]; });
}

CMatrix CMatrix::MulElements(const CMatrix& b) const
{
    return ElementWise(*this, [&](int i) { return data[i] * b.data[i]; });
}

CMatrix MatrixElementwiseProduct(const CMatrix& A, const CMatrix& B)
{
    CMatrix out(A.rows, A.cols);
    const int n = out.ElementCount();
    // __restrict promises that writes through o never change a or b. That holds because out is
    // freshly allocated; A and B may be the same matrix, since both are only read.
    const double* __restrict a = A.data;
    const double* __restrict b = B.data;
    double* __restrict o = out.data;
#pragma omp simd
    for (int i = 0; i < n; ++i)
        o[i] = a[i] * b[i];
    return out;
}

CMatrix CMatrix::DivElements(const CMatrix& b) const
{
    return ElementWise(*this, [&](int i) { return data[i] / b.data[i]; });
}

CMatrix CMatrix::Negated() const
{
    // Subtracting from 0.0 turns a zero element into +0.0, where a unary minus would give -0.0.
    return ElementWise(*this, [&](int i) { return 0.0 - data[i]; });
}

CMatrix CMatrix::Scaled(double s) const
{
    return ElementWise(*this, [&](int i) { return data[i] * s; });
}

CMatrix CMatrix::PowElements(double s) const
{
    // A negative element with a non-integer exponent becomes NaN.
    return ElementWise(*this, [&](int i) { return std::pow(data[i], s); });
}

CMatrix CMatrix::operator*(const CMatrix& b) const
{
    CMatrix out(rows, b.cols);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < b.cols; ++j) {
            double acc = 0.0;
            for (int t = 0; t < cols; ++t)
                acc += b.data[t + j * b.rows] * data[i + t * rows];
            out.data[i + j * rows] = acc;
        }
    return out;
}

CMatrix MatrixProduct(const CMatrix& A, const CMatrix& B)
{
    CMatrix out(A.rows, B.cols);
    // With A.cols == 0 each element is an empty sum, so the zero-filled result is already the
    // answer. Returning here also keeps zero leading dimensions away from BLAS.
    if (out.ElementCount() == 0 || A.cols == 0)
        return out;
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, A.rows, B.cols, A.cols, 1.0, A.data,
                A.rows, B.data, B.rows, 0.0, out.data, A.rows);
    return out;
}

CMatrix CMatrix::Transpose() const
{
    CMatrix out(cols, rows);
    for (int c = 0; c < cols; ++c)
        for (int r = 0; r < rows; ++r)
            out.data[c + r * cols] = data[r + c * rows];
    return out;
}

CMatrix CMatrix::ColumnSums() const
{
    CMatrix out(1, cols);
    for (int c = 0; c < cols; ++c) {
        const double* col = data + static_cast<long>(c) * rows;
        double acc = 0.0;
#pragma omp simd reduction(+ : acc)
        for (int r = 0; r < rows; ++r)
            acc += col[r];
        out.data[c] = acc;
    }
    return out;
}

double CMatrix::Sum() const
{
    const int n = ElementCount();
    double acc = 0.0;
#pragma omp simd reduction(+ : acc)
    for (int i = 0; i < n; ++i)
        acc += data[i];
    return acc;
}

double CMatrix::Dot(const CMatrix& b) const
{
    // Only the element count of *this is used, so a 1 x n and an n x 1 vector can be combined.
    const int n = ElementCount();
    double acc = 0.0;
#pragma omp simd reduction(+ : acc)
    for (int i = 0; i < n; ++i)
        acc += data[i] * b.data[i];
    return acc;
}

CMatrix CMatrix::ToHomogeneous() const
{
    CMatrix out(rows + 1, cols);
    for (int c = 0; c < cols; ++c) {
        std::copy_n(data + static_cast<long>(c) * rows, rows, out.data + static_cast<long>(c) * out.rows);
        out.data[rows + c * out.rows] = 1.0;
    }
    return out;
}

CMatrix CMatrix::FromHomogeneous() const
{
    CMatrix out(rows - 1, cols);
    for (int c = 0; c < cols; ++c) {
        // The last row is the divisor: (4, 6, 2) becomes (2, 3). A zero there gives infinite or
        // NaN coordinates.
        const double w = data[(rows - 1) + c * rows];
        for (int r = 0; r < rows - 1; ++r)
            out.data[r + c * out.rows] = data[r + c * rows] / w;
    }
    return out;
}

CMatrix MatrixNormaliseLines(const CMatrix& L)
{
    CMatrix out(L.rows, L.cols);
    for (int c = 0; c < L.cols; ++c) {
        // The stride is fixed at 3, so L must have exactly three rows. A column (3, 4, 10) has
        // norm 5 and becomes (0.6, 0.8, 2).
        const double* in = L.data + 3L * c;
        const double norm = static_cast<float>(std::sqrt(in[0] * in[0] + in[1] * in[1]));
        for (int r = 0; r < 3; ++r)
            out.data[r + 3 * c] = in[r] / norm;
    }
    return out;
}

bool CMatrix::IsFinite() const
{
    // An empty matrix counts as finite.
    const int n = ElementCount();
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(data[i]))
            return false;
    return true;
}

CMatrix CMatrix::Solve(CMatrix& A, CMatrix& b)
{
    // The system size comes from b, while A.rows is only the column stride. For rows (0, 2), (1,
    // 1) and b = (4, 3), the pivot search swaps the rows, back substitution gives x1 = 4 / 2 = 2,
    // then x0 = (3 - 2) / 1 = 1.
    const int n = b.rows;
    CMatrix x(n, 1);
    const int s = A.rows;
    double* a = A.data;
    double* v = b.data;
    for (int i = 0; i < n; ++i) {
        int p = i;
        double best = std::fabs(a[i + i * s]);
        for (int r = i + 1; r < n; ++r) {
            const double m = std::fabs(a[r + i * s]);
            if (m > best) {
                best = m;
                p = r;
            }
        }
        if (p != i) {
            // Columns left of i are already zero in both rows, so the swap can start at i. The
            // right-hand side must be swapped along with them.
            for (int c = i; c < n; ++c)
                std::swap(a[i + c * s], a[p + c * s]);
            std::swap(v[i], v[p]);
        }
        for (int r = i + 1; r < n; ++r) {
            const double f = a[r + i * s] / a[i + i * s];
            a[r + i * s] = 0.0;
            for (int c = i + 1; c < n; ++c)
                a[r + c * s] -= a[i + c * s] * f;
            v[r] -= f * v[i];
        }
    }
    // Runs from the last row up, because row r needs the components of x below it.
    for (int r = n - 1; r >= 0; --r) {
        double acc = v[r];
        for (int c = r + 1; c < n; ++c)
            acc -= a[r + c * s] * x.data[c];
        x.data[r] = acc / a[r + r * s];
    }
    return x;
}

bool MatrixSvd(const CMatrix& A, CMatrix& U, CMatrix& S, CMatrix& VT)
{
    const int m = A.rows;
    const int n = A.cols;
    const int k = std::min(m, n);
    // LAPACK overwrites its input, hence the copy. Taking it before the Resize calls also lets an
    // output be the same object as A.
    CMatrix work(A);
    U.Resize(m, m);
    S.Resize(m, n);
    VT.Resize(n, n);
    if (k <= 0)
        return true;
    std::vector<double> sv(static_cast<size_t>(k));
    // Ten times the minimum workspace that dgesvd documents, which leaves room for blocked steps.
    // A 3 x 9 matrix gives 10 * max(9 + 9, 15) = 180.
    const long lwork = 10L * std::max(3L * k + std::max(m, n), 5L * k);
    std::vector<double> wk(static_cast<size_t>(lwork));
    const lapack_int info = LAPACKE_dgesvd_work(LAPACK_COL_MAJOR, 'A', 'A', m, n, work.data, m, sv.data(),
                                                U.data, m, VT.data, n, wk.data(), static_cast<lapack_int>(lwork));
    for (int i = 0; i < k; ++i)
        S.data[i + i * m] = sv[static_cast<size_t>(i)];
    return info == 0;
}
