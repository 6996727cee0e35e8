/*
 * Edits a set of matches stored as parallel arrays, where column i of both point sets and entry i
 * of distances and errors belong to the same match. Append and RemovePoints build complete new
 * matrices and move them in at the end, which keeps these indexes in step. Both then mark the RMS
 * as outdated and the link as no longer temporary.
 */
#include "kernel/document/CMatch2D.h"

#include <algorithm>
#include <utility>

namespace CMatch2DDetail
{
// Element i of a vector that callers may have left shorter than its points.
double At(const CMatrix& m, int i) { return i < m.ElementCount() ? m[i] : 0.0; }
} // namespace CMatch2DDetail

CMatch2D::CMatch2D(int n)
{
    if (n > 0)
        Allocate(n);
}

CMatch2D& CMatch2D::operator=(const CMatch2D& o)
{
    if (this == &o)
        return *this;
    initialNbPoints = o.initialNbPoints;
    distances = o.distances;
    rmsOutdated = o.rmsOutdated;
    temporaryLink = o.temporaryLink;
    points1 = o.points1;
    points2 = o.points2;
    errors = o.errors;
    rms = o.rms;
    return *this;
}

void CMatch2D::Allocate(int n)
{
    if (n <= 0)
        return;
    points1.Resize(2, n);
    points2.Resize(2, n);
    distances.Resize(n, 1);
    // Two entries per match, whereas Append and RemovePoints carry over just the entry at the
    // match's own index.
    errors.Resize(2 * n, 1);
    initialNbPoints = 0;
    rms = 0.0;
    rmsOutdated = true;
    temporaryLink = false;
}

void CMatch2D::Clear()
{
    points1.Free();
    points2.Free();
    distances.Free();
    errors.Free();
    initialNbPoints = 0;
    rms = 0.0;
    rmsOutdated = true;
    temporaryLink = false;
}

void CMatch2D::Append(const CMatch2D& other, bool exchange)
{
    // Nothing to add leaves even the RMS and the temporary flag untouched.
    const int m = other.Count();
    if (m == 0)
        return;
    const int n = Count();
    // Built apart from our own matrices, so the points being read stay intact even when other is
    // this object.
    CMatch2D r(n + m);
    for (int i = 0; i < n; ++i)
    {
        for (int row = 0; row < 2; ++row)
        {
            MatrixElementAt(r.points1, row, i) = points1.Get(row, i);
            MatrixElementAt(r.points2, row, i) = points2.Get(row, i);
        }
        r.distances.ElementPtr(i) = CMatch2DDetail::At(distances, i);
        r.errors.ElementPtr(i) = CMatch2DDetail::At(errors, i);
    }
    const CMatrix& src1 = exchange ? other.points2 : other.points1;
    const CMatrix& src2 = exchange ? other.points1 : other.points2;
    for (int j = 0; j < m; ++j)
    {
        for (int row = 0; row < 2; ++row)
        {
            MatrixElementAt(r.points1, row, n + j) = src1.Get(row, j);
            MatrixElementAt(r.points2, row, n + j) = src2.Get(row, j);
        }
        r.distances.ElementPtr(n + j) = CMatch2DDetail::At(other.distances, j);
        r.errors.ElementPtr(n + j) = CMatch2DDetail::At(other.errors, j);
    }
    // An initial count of 0 in other means it was not set, so its present size is used: 10 here
    // plus 4 such points gives 14.
    r.initialNbPoints = initialNbPoints + (other.initialNbPoints != 0 ? other.initialNbPoints : m);
    r.rms = 0.0;
    r.rmsOutdated = true;
    r.temporaryLink = false;

    points1 = std::move(r.points1);
    points2 = std::move(r.points2);
    distances = std::move(r.distances);
    errors = std::move(r.errors);
    initialNbPoints = r.initialNbPoints;
    rms = 0.0;
    rmsOutdated = true;
    temporaryLink = false;
}

void CMatch2D::RemovePoints(std::vector<int> columns)
{
    const int n = Count();
    // One flag per column makes repeats harmless: for 5 points and the list 1, 1, 7 only column 1
    // is dropped and 4 are kept.
    std::vector<char> drop(static_cast<size_t>(n), 0);
    for (int c : columns)
        if (c >= 0 && c < n)
            drop[static_cast<size_t>(c)] = 1;
    const int kept = n - static_cast<int>(std::count(drop.begin(), drop.end(), 1));
    CMatrix p1(2, kept), p2(2, kept), d(kept, 1), e(2 * kept, 1);
    // k is the next free column of the result; it falls behind i by one for each dropped point.
    int k = 0;
    for (int i = 0; i < n; ++i)
    {
        if (drop[static_cast<size_t>(i)])
            continue;
        for (int row = 0; row < 2; ++row)
        {
            MatrixElementAt(p1, row, k) = points1.Get(row, i);
            MatrixElementAt(p2, row, k) = points2.Get(row, i);
        }
        // The value vectors follow their points into the leading entries.
        d.ElementPtr(k) = CMatch2DDetail::At(distances, i);
        e.ElementPtr(k) = CMatch2DDetail::At(errors, i);
        ++k;
    }
    points1 = std::move(p1);
    points2 = std::move(p2);
    distances = std::move(d);
    errors = std::move(e);
    rmsOutdated = true;
    temporaryLink = false;
}
