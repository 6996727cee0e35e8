/*
 * Checks the record of matched points between two pictures: its allocation, copying, clearing and
 * appending. MakePair fills every array with values that follow from the match index, so a swapped
 * row, a lost column or a wrong offset shows up as a wrong number. The tests also follow the
 * bookkeeping beside the arrays, namely the rms with its outdated flag, the temporary mark and the
 * initial count, because Allocate, Clear and Append change these together with the points.
 */
#include "kernel/document/CMatch2D.h"

#include <gtest/gtest.h>

namespace
{
// A pair with n matches: point k of picture 1 at (x, y) = (k, 10 + k),
// of picture 2 at (100 + k, 200 + k); distance k / 10.
CMatch2D MakePair(int n, int first = 0)
{
    CMatch2D m(n);
    for (int k = 0; k < n; ++k)
    {
        const int v = first + k;
        // Row 0 holds y and row 1 holds x, so match k of picture 1 is stored as (10 + k, k).
        MatrixElementAt(m.points1, 0, k) = 10 + v;
        MatrixElementAt(m.points1, 1, k) = v;
        MatrixElementAt(m.points2, 0, k) = 200 + v;
        MatrixElementAt(m.points2, 1, k) = 100 + v;
        m.distances.ElementPtr(k) = v / 10.0;
        m.errors.ElementPtr(k) = v;
    }
    return m;
}

// Compares shape first, so that the element loop never reads past the smaller matrix. The
// comparison is exact, which suits values that are only copied.
bool SameMatrix(const CMatrix& a, const CMatrix& b)
{
    if (a.rows != b.rows || a.cols != b.cols)
        return false;
    for (int i = 0; i < a.ElementCount(); ++i)
        if (a[i] != b[i])
            return false;
    return true;
}
} // namespace

TEST(CMatch2D, ConstructionAndAllocation)
{
    const CMatch2D d;
    const CMatch2D zero(0);
    for (const CMatch2D* m : {&d, &zero})
    {
        EXPECT_EQ(m->Count(), 0);
        EXPECT_EQ(m->points1.data, nullptr);
        EXPECT_FALSE(m->rmsOutdated);
        EXPECT_FALSE(m->temporaryLink);
        EXPECT_EQ(m->initialNbPoints, 0);
    }
    const CMatch2D three(3);
    EXPECT_EQ(three.points1.rows, 2);
    EXPECT_EQ(three.points2.cols, 3);
    EXPECT_EQ(three.distances.rows, 3);
    // There are two errors per match, so three matches give six rows, while distances has one row
    // each.
    EXPECT_EQ(three.errors.rows, 6);
    EXPECT_TRUE(three.rmsOutdated);

    CMatch2D m = MakePair(4);
    m.rms = 2.5;
    m.rmsOutdated = false;
    m.temporaryLink = true;
    m.initialNbPoints = 9;
    // Allocating 0 is a no-op, not a way to empty the record: points, rms and all flags stay.
    // Clear is what empties it.
    m.Allocate(0);
    EXPECT_EQ(m.Count(), 4);
    EXPECT_EQ(m.rms, 2.5);
    EXPECT_FALSE(m.rmsOutdated);
    EXPECT_TRUE(m.temporaryLink);
    EXPECT_EQ(m.initialNbPoints, 9);
    m.Allocate(2);
    EXPECT_EQ(m.Count(), 2);
    // The new points are zeroed rather than kept from the four old matches, where this element was
    // 11.
    EXPECT_EQ(m.points1.Get(0, 1), 0.0);
    EXPECT_EQ(m.rms, 0.0);
    EXPECT_TRUE(m.rmsOutdated);
    EXPECT_FALSE(m.temporaryLink);
    EXPECT_EQ(m.initialNbPoints, 0);

    m.temporaryLink = true;
    m.Clear();
    EXPECT_EQ(m.Count(), 0);
    EXPECT_EQ(m.errors.rows, 0);
    EXPECT_TRUE(m.rmsOutdated);
    EXPECT_FALSE(m.temporaryLink);
}

TEST(CMatch2D, CopiesAreDeep)
{
    CMatch2D a = MakePair(3);
    a.rms = 1.25;
    a.initialNbPoints = 7;
    CMatch2D b(a);
    CMatch2D c;
    c = a;
    // One element is changed in each copy, one made by the constructor and one by assignment. If
    // either shared its data with a, the old values below would be lost.
    MatrixElementAt(b.points1, 0, 0) = -1;
    MatrixElementAt(c.points2, 1, 2) = -1;
    EXPECT_EQ(a.points1.Get(0, 0), 10.0);
    EXPECT_EQ(a.points2.Get(1, 2), 102.0);
    EXPECT_EQ(c.rms, 1.25);
    EXPECT_EQ(c.initialNbPoints, 7);
    CMatch2D& same = a;
    // Self-assignment through a reference must not free the data before copying it.
    a = same;
    EXPECT_EQ(a.Count(), 3);
    EXPECT_EQ(a.points1.Get(0, 2), 12.0);
}

TEST(CMatch2D, AppendingNothingChangesNothing)
{
    CMatch2D a = MakePair(2);
    a.rms = 3.0;
    a.rmsOutdated = false;
    a.temporaryLink = true;
    // An empty source returns before any bookkeeping, even with the mirror flag set, so a valid
    // rms is not marked outdated.
    a.Append(CMatch2D(), true);
    EXPECT_EQ(a.Count(), 2);
    EXPECT_EQ(a.rms, 3.0);
    EXPECT_FALSE(a.rmsOutdated);
    EXPECT_TRUE(a.temporaryLink);
}

TEST(CMatch2D, MirroringAPair)
{
    for (int initial : {0, 12})
    {
        SCOPED_TRACE(initial);
        CMatch2D ij = MakePair(3);
        ij.initialNbPoints = initial;
        CMatch2D ji = MakePair(5, 40);
        // Clearing first makes the append a pure mirror; the old values starting at 40 must leave
        // no trace.
        ji.Clear();
        ji.Append(ij, true);
        EXPECT_TRUE(SameMatrix(ji.points1, ij.points2));
        EXPECT_TRUE(SameMatrix(ji.points2, ij.points1));
        EXPECT_TRUE(SameMatrix(ji.distances, ij.distances));
        // A source without an initial count contributes its number of matches, here 3.
        EXPECT_EQ(ji.initialNbPoints, initial != 0 ? initial : 3);
        EXPECT_TRUE(ji.rmsOutdated);
        EXPECT_EQ(ji.errors.rows, 6);
        EXPECT_EQ(ji.errors[5], 0.0);
    }
}

TEST(CMatch2D, AppendKeepsOwnPointsFirst)
{
    CMatch2D a = MakePair(2);
    a.initialNbPoints = 0;
    CMatch2D b = MakePair(3, 10);
    b.initialNbPoints = 30;
    a.Append(b, false);
    ASSERT_EQ(a.Count(), 5);
    EXPECT_EQ(a.points1.Get(1, 1), 1.0);
    EXPECT_EQ(a.points1.Get(1, 2), 10.0);
    EXPECT_EQ(a.points2.Get(0, 4), 212.0);
    // Index 3 is the second match of b, whose value is 11, so its distance is 1.1. Errors likewise
    // hold the two of a, then 10, 11 and 12, then zeros up to index 9.
    EXPECT_EQ(a.distances[3], 1.1);
    EXPECT_EQ(a.errors[4], 12.0);
    EXPECT_EQ(a.errors[9], 0.0);
    // Own count 0: only the other's count is added.
    EXPECT_EQ(a.initialNbPoints, 30);
    EXPECT_EQ(a.rms, 0.0);
    EXPECT_FALSE(a.temporaryLink);

    // A record whose vectors were left short (read from elsewhere) does not crash.
    CMatch2D thin;
    // Only the point matrices get two columns; distances and errors stay empty, so the append has
    // to fill in zeros for them.
    thin.points1.Resize(2, 2);
    thin.points2.Resize(2, 2);
    CMatch2D c = MakePair(1);
    c.Append(thin, false);
    EXPECT_EQ(c.Count(), 3);
    EXPECT_EQ(c.distances[2], 0.0);
}
