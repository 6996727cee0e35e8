// The optimiser's normal equations: the analytic assembly against a numeric
// Jacobian built densely, the forward-difference Jacobian's sparsity, and the solves.

#include "kernel/optim/CameraParameters.h"
#include "kernel/optim/NormalEquations.h"
#include "kernel/optim/OptimEngine.h"
#include "support/OptimRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace
{
// Residual components (observed minus predicted, y then x per point) of every link among
// the pictures, pinhole model in double precision.
std::vector<double> Components(const OptimEngine& e, const std::vector<int>& pictures)
{
    std::vector<double> out;
    for (const MatchLink& l : e.LinksAmong(pictures))
    {
        const CMatch2D& m = e.pairMatches[size_t(l.first)][size_t(l.second)];
        const CCamera& ci = e.cameras[size_t(l.first)];
        const CCamera& cj = e.cameras[size_t(l.second)];
        for (int k = 0; k < m.Count(); ++k)
        {
            // Row 0 of the point matrices holds y and row 1 holds x, so the first coordinate pairs
            // with cy and the second with cx. Dividing by the focal gives a ray with third
            // component 1.
            const double v[3] = {(m.points1.Get(0, k) - ci.cy) / ci.F, (m.points1.Get(1, k) - ci.cx) / ci.F, 1.0};
            double w[3] = {0, 0, 0}, u[3] = {0, 0, 0};
            // Get(c, r) reads R transposed, which for a rotation is its inverse: the ray leaves
            // the first picture's frame here, and the next loop turns it into the second picture's
            // frame with R as stored.
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    w[r] += ci.R.Get(c, r) * v[c];
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    u[r] += cj.R.Get(r, c) * w[c];
            out.push_back(m.points2.Get(0, k) - (cj.F * u[0] / u[2] + cj.cy));
            out.push_back(m.points2.Get(1, k) - (cj.F * u[1] / u[2] + cj.cx));
        }
    }
    return out;
}

// Shifts one unknown of one camera: 0 to 2 are rotation components, 3 is the focal. The small
// rotation is multiplied onto R from the right, so the numeric columns agree with the analytic
// ones only while the assembly uses the same order of factors.
void Nudge(OptimEngine& e, int picture, int unknown, double eps)
{
    CCamera& c = e.cameras[size_t(picture)];
    if (unknown == 3)
        c.F += eps;
    else
    {
        double v[3] = {0, 0, 0};
        v[unknown] = eps;
        c.R = c.R * CMatrix::RotationFromComponents(v[0], v[1], v[2]);
    }
}
} // namespace

TEST(OptimNormalEquations, AnalyticAssemblyEqualsDenseJtJOfTheResiduals)
{
    OptimRig rig = MakeRing(4);
    ASSERT_EQ(rig.LinkAll(12, 0.7), 4);
    OptimEngine e;
    rig.LoadInto(e);
    // Together with the noise in the links this keeps the residuals away from zero; on an exact
    // rig the gradient check would only compare values near zero.
    OptimRig::Perturb(e.cameras, {1, 2}, 1.0, 0.02);
    const std::vector<int> pictures = {0, 1, 2};

    CSparseMatrix A;
    CMatrix g;
    const double E = e.AnalyticNormalEquations(pictures, {}, 0, 3.0f, A, g);
    const std::vector<double> r0 = Components(e, pictures);
    double sq = 0.0;
    for (double v : r0)
        sq += v * v;
    // E is the plain sum of squares over both components of every point, neither a mean nor a
    // root.
    EXPECT_NEAR(E, sq, 1e-9 * sq);

    // Dense Jacobian of the prediction (minus the residual) by central differences.
    const int P = 12;
    const size_t M = r0.size();
    // Stored column by column, J[unknown][residual], so an entry of J^T J is the dot product of
    // two inner vectors.
    std::vector<std::vector<double>> J(static_cast<size_t>(P), std::vector<double>(M));
    for (int col = 0; col < P; ++col)
    {
        // Four unknowns per picture in list order: column 6 is unknown 2 of picture 1. Using the
        // block number as the picture index works because the list is 0, 1, 2.
        const int picture = col / 4, unknown = col % 4;
        // The focal is a length in pixels and takes a larger step than the rotation components,
        // which are in radians.
        const double h = unknown == 3 ? 1e-3 : 1e-7;
        // The cameras are put back from a copy, because nudging by -h after +h would leave
        // rounding errors that build up over the columns.
        const std::vector<CCamera> saved = e.cameras;
        Nudge(e, picture, unknown, h);
        const std::vector<double> rp = Components(e, pictures);
        e.cameras = saved;
        Nudge(e, picture, unknown, -h);
        const std::vector<double> rm = Components(e, pictures);
        e.cameras = saved;
        for (size_t k = 0; k < M; ++k)
            J[size_t(col)][k] = -(rp[k] - rm[k]) / (2.0 * h);
    }
    CMatrix dense;
    CSparseMatrix::ToDense(A, dense);
    for (int a = 0; a < P; ++a)
    {
        double ga = 0.0;
        for (size_t k = 0; k < M; ++k)
            ga += J[size_t(a)][k] * r0[k];
        // The tolerance is absolute near zero and relative for large values: an entry of 2000 may
        // differ by about 0.02.
        EXPECT_NEAR(g.data[a], ga, 1e-5 * (1.0 + std::fabs(ga))) << a;
        for (int b = 0; b < P; ++b)
        {
            double s = 0.0;
            for (size_t k = 0; k < M; ++k)
                s += J[size_t(a)][k] * J[size_t(b)][k];
            // All 144 entries are compared, so the assembled matrix must hold both triangles and
            // not just one of them.
            EXPECT_NEAR(dense.Get(a, b), s, 1e-5 * (1.0 + std::fabs(s))) << a << "," << b;
        }
    }
}

TEST(OptimNormalEquations, HeldRotationsOfFixedPicturesHaveNoEntries)
{
    OptimRig rig = MakeRing(4);
    ASSERT_EQ(rig.LinkAll(10), 4);
    OptimEngine e;
    rig.LoadInto(e);
    CSparseMatrix A;
    CMatrix g;
    // Combined list: fixed picture 2 first (unknowns 0..3), then 0 and 1.
    e.AnalyticNormalEquations({0, 1}, {2}, 0, 3.0f, A, g);
    CMatrix dense;
    CSparseMatrix::ToDense(A, dense);
    // Running over all twelve columns also covers the coupling of the fixed rotation with the free
    // pictures, not just its own 3 x 3 block.
    for (int c = 0; c < 12; ++c)
        for (int r = 0; r < 3; ++r)
            EXPECT_EQ(dense.Get(r, c), 0.0);
    EXPECT_GT(dense.Get(3, 3), 0.0); // the fixed picture's focal is still an unknown
}

TEST(OptimNormalEquations, DifferenceJacobianFillsOnlyTheBlocksOfFreePictures)
{
    OptimRig rig = MakeRing(4);
    rig.LinkAll(8);
    OptimEngine e;
    rig.LoadInto(e);
    const std::vector<int> freeImages = {1, 2};
    const std::vector<int> fixedImages = {0};
    OptimUnknowns u;
    // With K1 each free picture has five unknowns, so two of them make P = 10. The fixed picture
    // gets no columns at all here, unlike in the analytic assembly, where it keeps a block.
    u.model = OptimUnknowns::K1;
    int P;
    std::vector<double> x;
    PackCameraParameters(e.cameras, freeImages, fixedImages, P, x, u);
    ASSERT_EQ(P, 10);
    const std::vector<MatchLink> links = {{1, 2, 8}, {2, 1, 8}, {1, 0, 8}};
    // The same count as in the hand-made links. With one row per point, three links of 8 points
    // fill the 24 rows, and the third link starts at row 16.
    e.maxLinkCount = 8;
    CSparseMatrix J;
    e.DiffJacobian(links, freeImages, fixedImages, x.data(), P, 24, u, true, J);
    // Rows of link (1, 0): only picture 1's block (columns 0..4).
    for (int row = 16; row < 24; ++row)
    {
        // QMap keeps its keys sorted, so the last key is the highest column of the row. The row
        // must not be empty before lastKey is asked for.
        const QMap<int, double>& m = J.RowMap(row);
        ASSERT_FALSE(m.isEmpty());
        EXPECT_LT(m.lastKey(), 5);
    }
    // A free-free link fills both blocks, zero differences included.
    EXPECT_EQ(J.RowMap(0).size(), 10);

    // J^T J through the sparse product equals the dense product.
    J.BuildCompressed();
    // While the flag is set, Multiply(A, J, J) yields J^T J although J is passed twice. It is
    // cleared again so that the dense reference starts from J as it was built.
    J.transposed = true;
    CSparseMatrix A;
    CSparseMatrix::Multiply(A, J, J);
    J.transposed = false;
    CMatrix Jd, Ad;
    CSparseMatrix::ToDense(J, Jd);
    CSparseMatrix::ToDense(A, Ad);
    const CMatrix ref = Jd.Transpose() * Jd;
    for (int a = 0; a < P; ++a)
        for (int b = 0; b < P; ++b)
            EXPECT_NEAR(Ad.Get(a, b), ref.Get(a, b), 1e-9 * (1.0 + std::fabs(ref.Get(a, b))));
    // The builder leaves the cameras at x.
    std::vector<CCamera> atX = e.cameras;
    // Had a difference step been left in a camera, writing x into the copy would change that value
    // and the exact comparisons would fail.
    UnpackCameraParameters(atX, freeImages, u, x.data());
    EXPECT_EQ(atX[1].F, e.cameras[1].F);
    EXPECT_EQ(atX[2].K1, e.cameras[2].K1);
}

TEST(OptimNormalEquations, SharedColumnsCoverEveryRow)
{
    OptimRig rig = MakeRing(4);
    ASSERT_EQ(rig.LinkAll(6), 4);
    OptimEngine e;
    rig.LoadInto(e);
    OptimUnknowns u;
    u.sharedFocal = true;
    u.sharedDistortion = true;
    u.model = OptimUnknowns::K1;
    int P;
    std::vector<double> x;
    // Three pictures with three rotation unknowns each take columns 0 to 8; the two shared
    // unknowns follow as 9 and 10.
    PackCameraParameters(e.cameras, {0, 1, 2}, {}, P, x, u);
    const std::vector<MatchLink> links = e.LinksAmong({0, 1, 2});
    ASSERT_EQ(links.size(), 4u);
    e.maxLinkCount = 6;
    CSparseMatrix J;
    e.FisheyeDiffJacobian(links, {0, 1, 2}, {}, x.data(), P, 6 * int(links.size()), u, true, J);
    ASSERT_EQ(J.rows, 24);
    for (int row = 0; row < J.rows; ++row)
    {
        // The entry itself is asked for, not a nonzero value: a derivative that happens to be zero
        // must still be stored.
        EXPECT_TRUE(J.RowMap(row).contains(9));
        EXPECT_TRUE(J.RowMap(row).contains(10));
    }
}

TEST(OptimNormalEquations, SmallSystemsUseEliminationLargeOnesTheSparseSolver)
{
    // The two sizes lie on either side of the point where the solver changes.
    for (int n : {19, 20})
    {
        CSparseMatrix A(n, n);
        CMatrix b(n, 1);
        for (int i = 0; i < n; ++i)
        {
            A.Element(i, i) = 2.0 + i;
            b.data[i] = 1.0;
        }
        A.BuildCompressed();
        CMatrix x;
        EXPECT_EQ(SolveNormalEquations(A, b, x), CSparseMatrix::SolveStatus::Success);
        // The last diagonal element is 2 + (n - 1), so for n = 19 the last unknown is 1 / 20.
        EXPECT_NEAR(x.data[n - 1], 1.0 / (1.0 + n), 1e-12);
        // A singular matrix: elimination yields non-finite values, the sparse solver a status.
        A.Element(n - 1, n - 1) = 0.0;
        A.BuildCompressed();
        const CSparseMatrix::SolveStatus status = SolveNormalEquations(A, b, x);
        if (n == 19)
        {
            // For small systems Success does not mean a usable solution: the last row divides 1 by
            // 0. A caller has to test the result with IsFinite as well.
            EXPECT_EQ(status, CSparseMatrix::SolveStatus::Success);
            EXPECT_FALSE(x.IsFinite());
        }
        else
            EXPECT_NE(status, CSparseMatrix::SolveStatus::Success);
    }
}

TEST(OptimNormalEquations, KeepSeedReseedsWithTheValueDrawnBeforeTheSolve)
{
    CSparseMatrix A(3, 2);
    A.Element(0, 0) = 1.0;
    A.Element(1, 1) = 1.0;
    A.Element(2, 0) = 1.0;
    A.BuildCompressed();
    A.transposed = true;
    CSparseMatrix AtA;
    CSparseMatrix::Multiply(AtA, A, A);
    AtA.transposed = false;
    CMatrix b(2, 1);
    b.data[0] = 4.0;
    b.data[1] = 1.0;
    CMatrix x;
    std::srand(77);
    // The expected state is built by hand: draw one value from seed 77, seed with it, draw again.
    // The solve has to end in the same state, however many random numbers it uses in between.
    const int s = std::rand();
    std::srand(static_cast<unsigned>(s));
    const int expected = std::rand();
    std::srand(77);
    EXPECT_EQ(SolveNormalEquationsKeepSeed(AtA, b, x), CSparseMatrix::SolveStatus::Success);
    EXPECT_EQ(std::rand(), expected);
    // A^T A is the diagonal matrix (2, 1), so the right-hand side (4, 1) gives (2, 1).
    EXPECT_NEAR(x.data[0], 2.0, 1e-12);
    EXPECT_NEAR(x.data[1], 1.0, 1e-12);
    // A transposed matrix sizes the solution by its column count.
    CMatrix y;
    // A still carries its transposed flag and is 3 x 2; only the size of y is of interest here.
    SolveNormalEquationsKeepSeed(A, b, y);
    EXPECT_EQ(y.rows, 2);
}
