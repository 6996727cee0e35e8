/*
 * Checks the general matrix class, its conversions between angles, rotation vectors and matrices,
 * and a few camera geometry helpers. Expected matrices are written as row-by-row literals and
 * compared by shape first and then element by element, where a tolerance of 0 demands equal
 * values. Several cases write to the raw data instead, to pin down that storage runs column by
 * column. Others fix the behaviour at the edges: empty shapes, singular systems, division by zero
 * and a pitch of ninety degrees.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "ZMath/CCamera.h"
#include "ZMath/CMatrix.h"
#include "ZMath/GeometryUtils.h"
#include "ZMath/Rotation.h"

namespace {

// Places value k at row k / cols and column k % cols, so a list reads like the matrix on paper: in
// a 2x3 matrix the fourth value goes to (1, 0). The list must not hold more than rows * cols
// values.
CMatrix FromRows(int rows, int cols, std::initializer_list<double> values)
{
    CMatrix m(rows, cols);
    int k = 0;
    for (double v : values) {
        MatrixElementAt(m, k / cols, k % cols) = v;
        ++k;
    }
    return m;
}

void ExpectMatrixNear(const CMatrix& a, const CMatrix& b, double tol)
{
    // A shape mismatch leaves the helper here, before the loops could read outside the smaller
    // matrix.
    ASSERT_EQ(a.rows, b.rows);
    ASSERT_EQ(a.cols, b.cols);
    for (int r = 0; r < a.rows; ++r)
        for (int c = 0; c < a.cols; ++c)
            EXPECT_NEAR(a.Get(r, c), b.Get(r, c), tol) << "(" << r << ", " << c << ")";
}

CMatrix Vec3(double a, double b, double c)
{
    return FromRows(3, 1, {a, b, c});
}

} // namespace

TEST(CMatrix, EmptyShapesCopyToTheEmptyMatrix)
{
    // An empty matrix keeps the 5 columns it was built with, but copying or assigning it yields 0
    // x 0.
    CMatrix wide(0, 5);
    EXPECT_EQ(wide.data, nullptr);
    EXPECT_EQ(wide.cols, 5);
    CMatrix copy(wide);
    EXPECT_EQ(copy.data, nullptr);
    EXPECT_EQ(copy.rows, 0);
    EXPECT_EQ(copy.cols, 0);
    CMatrix assigned(2, 2);
    // The target held a 2x2 matrix before, so the assignment also has to drop its old storage and
    // shape.
    assigned = wide;
    EXPECT_EQ(assigned.data, nullptr);
    EXPECT_EQ(assigned.rows, 0);
    EXPECT_EQ(assigned.cols, 0);
    EXPECT_TRUE(assigned.IsFinite());
    EXPECT_EQ(assigned.Sum(), 0.0);
    EXPECT_EQ(assigned.Negated().data, nullptr);
    EXPECT_EQ(assigned.Scaled(2).data, nullptr);
}

TEST(CMatrix, StorageAndShape)
{
    CMatrix m = FromRows(2, 2, {1, 1, 1, 1});
    // Resizing to the same shape still clears the elements, so old values cannot be carried over
    // through Resize.
    m.Resize(2, 2);
    EXPECT_EQ(m.Sum(), 0.0);

    CMatrix id(2, 3);
    // In a 2x3 matrix data[5] is element (1, 2), off the diagonal. SetIdentity has to clear it as
    // well as write the ones.
    id.data[5] = 7;
    id.SetIdentity();
    ExpectMatrixNear(id, FromRows(2, 3, {1, 0, 0, 0, 1, 0}), 0);

    CMatrix col = FromRows(2, 2, {1, 2, 3, 4});
    // The columns are stacked, so 1, 3 come before 2, 4.
    col.ToColumn();
    ExpectMatrixNear(col, FromRows(4, 1, {1, 3, 2, 4}), 0);

    CMatrix v = FromRows(1, 9, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    v.Reshape(3, 3);
    EXPECT_EQ(v.Get(0, 1), 4.0);   // read column by column

    CMatrix moved = std::move(v);
    EXPECT_EQ(moved.Get(2, 2), 9.0);
    // The class promises a null pointer after a move, so reading v here is intended.
    EXPECT_EQ(v.data, nullptr);
}

TEST(CMatrix, Blocks)
{
    CMatrix m(3, 4);
    // With three rows, element (r, c) holds 3 * c + r, so the expected blocks can be worked out by
    // hand.
    for (int k = 0; k < 12; ++k)
        m.data[k] = k;
    // The arguments are first row, last row, first column and last column, both ends included:
    // rows 0 to 1 of column 2 hold 6 and 7.
    ExpectMatrixNear(m.SubMatrix(0, 1, 2, 2), FromRows(2, 1, {6, 7}), 0);
    ExpectMatrixNear(m.Row(2), FromRows(1, 4, {2, 5, 8, 11}), 0);
    ExpectMatrixNear(MatrixColumn(m, 3), FromRows(3, 1, {9, 10, 11}), 0);
    m.SetSubMatrix(FromRows(1, 2, {-1, -2}), 2, 1);
    EXPECT_EQ(m.Get(2, 1), -1.0);
    EXPECT_EQ(m.Get(2, 2), -2.0);
    // The element just above the written block must keep its old value, 3 * 2 + 1 = 7.
    EXPECT_EQ(m.Get(1, 2), 7.0);
    MatrixElementAt(m, 0, 3) = 42;
    // Plain indexing follows storage order: element (0, 3) is 3 * 3 + 0 = 9.
    EXPECT_EQ(m[9], 42.0);
    m.ElementPtr(0) = 5;
    EXPECT_EQ(m.Get(0, 0), 5.0);
}

TEST(CMatrix, Arithmetic)
{
    const CMatrix a = FromRows(2, 2, {1, 2, 3, 4});
    // b is twice a, which makes the results easy to check: b - a gives a again, and the quotient
    // is 2 throughout.
    const CMatrix b = FromRows(2, 2, {2, 4, 6, 8});
    ExpectMatrixNear(a + b, FromRows(2, 2, {3, 6, 9, 12}), 0);
    ExpectMatrixNear(b - a, a, 0);
    ExpectMatrixNear(a.MulElements(b), FromRows(2, 2, {2, 8, 18, 32}), 0);
    ExpectMatrixNear(MatrixElementwiseProduct(a, b), FromRows(2, 2, {2, 8, 18, 32}), 0);
    ExpectMatrixNear(b.DivElements(a), FromRows(2, 2, {2, 2, 2, 2}), 0);
    ExpectMatrixNear(a.Negated(), FromRows(2, 2, {-1, -2, -3, -4}), 0);
    ExpectMatrixNear(a.Scaled(0.5), FromRows(2, 2, {0.5, 1, 1.5, 2}), 0);
    // The power applies to each element. The matrix product a * a would give 7, 10, 15, 22
    // instead.
    ExpectMatrixNear(a.PowElements(2), FromRows(2, 2, {1, 4, 9, 16}), 0);
    ExpectMatrixNear(a.Transpose(), FromRows(2, 2, {1, 3, 2, 4}), 0);
    ExpectMatrixNear(a.ColumnSums(), FromRows(1, 2, {4, 6}), 0);
    EXPECT_EQ(a.Sum(), 10.0);
    // Multiplies matching elements and adds them up: 2 + 8 + 18 + 32 = 60.
    EXPECT_EQ(a.Dot(b), 60.0);
}

TEST(CMatrix, BothProductRoutesAgree)
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-1, 1);
    // Three different dimensions, 7, 5 and 40, expose a mix-up of rows and columns that square
    // matrices would hide.
    CMatrix A(7, 5), B(5, 40);
    for (int k = 0; k < A.ElementCount(); ++k)
        A.data[k] = u(rng);
    for (int k = 0; k < B.ElementCount(); ++k)
        B.data[k] = u(rng);
    const CMatrix plain = A * B;
    const CMatrix blas = MatrixProduct(A, B);
    ASSERT_EQ(plain.rows, 7);
    ASSERT_EQ(plain.cols, 40);
    ExpectMatrixNear(plain, blas, 1e-13);
    ExpectMatrixNear(FromRows(2, 3, {1, 2, 3, 4, 5, 6}) * FromRows(3, 1, {1, 0, -1}), FromRows(2, 1, {-2, -2}), 0);
}

TEST(CMatrix, Homogeneous)
{
    const CMatrix p = FromRows(2, 3, {1, 2, 3, 4, 5, 6});
    const CMatrix h = p.ToHomogeneous();
    ExpectMatrixNear(h, FromRows(3, 3, {1, 2, 3, 4, 5, 6, 1, 1, 1}), 0);
    ExpectMatrixNear(h.FromHomogeneous(), p, 0);
    // Each column is divided by its last element, so (2, 4, 2) becomes (1, 2).
    ExpectMatrixNear(FromRows(3, 1, {2, 4, 2}).FromHomogeneous(), FromRows(2, 1, {1, 2}), 0);
    // A last element of 0 marks a point at infinity. The result must be non-finite, which the
    // caller can test for.
    EXPECT_FALSE(FromRows(3, 1, {2, 4, 0}).FromHomogeneous().IsFinite());
}

TEST(CMatrix, NormaliseLinesAndFiniteness)
{
    // The whole column is divided by the length of its first two elements, here 5, so the offset
    // 10 becomes 2.
    ExpectMatrixNear(MatrixNormaliseLines(FromRows(3, 1, {3, 4, 10})), FromRows(3, 1, {0.6, 0.8, 2}), 1e-15);
    CMatrix m(2, 2);
    EXPECT_TRUE(m.IsFinite());
    m.data[3] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(m.IsFinite());
    m.data[3] = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(m.IsFinite());
}

TEST(CMatrix, GaussianSolveTable)
{
    struct Case { const char* name; CMatrix A; CMatrix b; CMatrix x; };
    // The first system has a zero in the top left corner and cannot be solved without exchanging
    // rows.
    const Case cases[] = {
        {"row swap", FromRows(2, 2, {0, 1, 1, 0}), FromRows(2, 1, {2, 3}), FromRows(2, 1, {3, 2})},
        // Rows 1 and 2 tie for the first pivot: the upper one is kept.
        {"tie", FromRows(3, 3, {1, 1, 1, 2, 1, 0, -2, 3, 1}), FromRows(3, 1, {6, 4, 7}), FromRows(3, 1, {1, 2, 3})},
        {"3x3", FromRows(3, 3, {2, 1, -1, -3, -1, 2, -2, 1, 2}), FromRows(3, 1, {8, -11, -3}), FromRows(3, 1, {2, 3, -1})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Solve works in place on both arguments, so each case is copied first.
        CMatrix A = c.A, b = c.b;
        ExpectMatrixNear(CMatrix::Solve(A, b), c.x, 1e-12);
        for (int r = 1; r < A.rows; ++r)
            for (int col = 0; col < r; ++col)
                EXPECT_EQ(A.Get(r, col), 0.0);   // A left upper triangular
    }
    // Tie: the upper row stays as the first pivot row.
    CMatrix A = FromRows(2, 2, {1, 2, -1, 5});
    CMatrix b = FromRows(2, 1, {3, 4});
    CMatrix::Solve(A, b);
    // Had the rows been exchanged, these two values would be 5 and 4.
    EXPECT_EQ(A.Get(0, 1), 2.0);
    EXPECT_EQ(b[0], 3.0);

    // The second row is twice the first, but the right-hand sides are equal, so there is no
    // solution. It shows in the result as non-finite values.
    CMatrix S = FromRows(2, 2, {1, 2, 2, 4});
    CMatrix sb = FromRows(2, 1, {1, 1});
    EXPECT_FALSE(CMatrix::Solve(S, sb).IsFinite());
}

TEST(CMatrix, SvdShapesAndValues)
{
    CMatrix A(3, 9);
    for (int k = 0; k < 27; ++k)
        A.data[k] = std::sin(k * 1.7) * 10;
    // A copy taken beforehand proves that the decomposition leaves its input untouched.
    const CMatrix keep = A;
    CMatrix U, S, VT;
    ASSERT_TRUE(MatrixSvd(A, U, S, VT));
    ExpectMatrixNear(A, keep, 0);
    EXPECT_EQ(U.rows, 3);
    EXPECT_EQ(U.cols, 3);
    EXPECT_EQ(S.rows, 3);
    EXPECT_EQ(S.cols, 9);
    // VT is the full 9x9 matrix although A has only three rows. Its last six rows span the null
    // space of A.
    EXPECT_EQ(VT.rows, 9);
    EXPECT_EQ(VT.cols, 9);
    EXPECT_GE(S.Get(0, 0), S.Get(1, 1));
    EXPECT_GE(S.Get(1, 1), S.Get(2, 2));
    EXPECT_GT(S.Get(2, 2), 0.0);
    ExpectMatrixNear(MatrixProduct(MatrixProduct(U, S), VT), A, 1e-12);
}

TEST(Rotation, AnglesTable)
{
    const double hp = M_PI / 2;
    struct Case { double yaw, pitch, roll; double ey, ep, er; };
    // At a pitch of plus or minus a quarter turn, yaw and roll turn about the same axis and only
    // their combination is known. Yaw is then reported as 0 and roll takes the rest: -0.4 - 0.7 =
    // -1.1 for the positive pitch and -0.4 + 0.7 = 0.3 for the negative one.
    const Case cases[] = {
        {0.3, 0.2, 0.1, 0.3, 0.2, 0.1},
        {-2.5, 1.2, 3.0, -2.5, 1.2, 3.0},
        {0.7, hp, -0.4, 0.0, hp, -1.1},
        {0.7, -hp, -0.4, 0.0, -hp, 0.3},
        {0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        double y, p, r;
        CMatrix::ToAngles(CMatrix::RotationFromAngles(c.yaw, c.pitch, c.roll), y, p, r);
        EXPECT_NEAR(y, c.ey, 1e-9) << c.yaw << " " << c.pitch;
        // Pitch gets a looser tolerance because the arcsine is steep near 1: an error of 1e-16 in
        // the sine grows to about 1e-8 in the angle.
        EXPECT_NEAR(p, c.ep, 1e-7) << c.yaw << " " << c.pitch;
        EXPECT_NEAR(r, c.er, 1e-9) << c.yaw << " " << c.pitch;
    }
    double y, p, r;
    CMatrix::ToAngles(CMatrix::RotationFromAngles(0.7, hp, -0.4), y, p, r);
    // The yaw here is negative zero, which an ordinary comparison cannot tell from zero.
    EXPECT_TRUE(std::signbit(y));   // the whole vertical turn is reported in roll
}

TEST(Rotation, PitchAtNinetyDegreesStaysFinite)
{
    // Rounding can put R(2,0) just outside [-1, 1].
    for (double sign : {1.0, -1.0}) {
        CMatrix R = CMatrix::RotationFromAngles(0.2, sign * M_PI / 2, 0.5);
        // Pushes the element just beyond 1 in size, where a plain arcsine would return NaN.
        MatrixElementAt(R, 2, 0) = -sign * (1.0 + 4e-16);
        double y, p, r;
        R.ToAngles(y, p, r);
        EXPECT_TRUE(std::isfinite(y) && std::isfinite(p) && std::isfinite(r));
        EXPECT_NEAR(p, sign * M_PI / 2, 1e-12);
        // The returned angles differ from the ones put in, as yaw has moved into roll, so the
        // rotations are compared instead.
        ExpectMatrixNear(CMatrix::RotationFromAngles(y, p, r), CMatrix::RotationFromAngles(0.2, sign * M_PI / 2, 0.5), 1e-7);
    }
}

TEST(Rotation, RandomRoundTrip)
{
    std::mt19937 rng(2);
    // Pitch stays clear of the quarter turn, where yaw and roll could not be separated. Yaw and
    // roll start just above -pi, since -pi and pi describe the same turn.
    std::uniform_real_distribution<double> u(-M_PI + 1e-9, M_PI), half(-M_PI / 2 + 1e-3, M_PI / 2 - 1e-3);
    for (int i = 0; i < 1000; ++i) {
        const double yaw = u(rng), pitch = half(rng), roll = u(rng);
        const CMatrix R = CMatrix::RotationFromAngles(yaw, pitch, roll);
        double y, p, r;
        CMatrix::ToAngles(R, y, p, r);
        ASSERT_NEAR(y, yaw, 1e-9);
        ASSERT_NEAR(p, pitch, 1e-9);
        ASSERT_NEAR(r, roll, 1e-9);
        // Looks along the third row.
        ASSERT_NEAR(R.Get(2, 0), -std::sin(pitch), 1e-15);
        ASSERT_NEAR(R.Get(2, 1), std::sin(yaw) * std::cos(pitch), 1e-15);
    }
}

TEST(Rotation, RotationVectors)
{
    // The zero vector has no axis to normalise, yet must give the exact identity.
    ExpectMatrixNear(CMatrix::RotationFromComponents(0, 0, 0), FromRows(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}), 0);
    ExpectMatrixNear(CMatrix::RotationFromComponents(0, 0, M_PI / 2), CMatrix::RotationFromAngles(0, 0, M_PI / 2), 1e-15);
    ExpectMatrixNear(CMatrix::RotationFromAngles(0, 0, M_PI / 2) * Vec3(1, 0, 0), Vec3(0, 1, 0), 1e-15);
    ExpectMatrixNear(CMatrix::RotationFromVector(Vec3(0.1, -0.2, 0.3)), CMatrix::RotationFromComponents(0.1, -0.2, 0.3), 0);

    double x, y, z;
    const double angle = CMatrix::ToRotationVector(CMatrix::RotationFromComponents(0.1, -0.2, 0.3), x, y, z);
    EXPECT_NEAR(x, 0.1, 1e-14);
    EXPECT_NEAR(y, -0.2, 1e-14);
    EXPECT_NEAR(z, 0.3, 1e-14);
    // The angle is the length of the vector: 0.01 + 0.04 + 0.09 = 0.14 under the root.
    EXPECT_NEAR(angle, std::sqrt(0.14), 1e-14);

    // The identity has no antisymmetric part: the zero vector.
    CMatrix I(3, 3);
    I.SetIdentity();
    EXPECT_EQ(I.ToRotationVector(x, y, z), 0.0);
    EXPECT_EQ(x, 0.0);
}

TEST(Rotation, BetweenDirectionsAndInverse)
{
    const CMatrix R = CMatrix::RotationBetween(Vec3(1, 0, 0), Vec3(0, 1, 0));
    ExpectMatrixNear(R * Vec3(1, 0, 0), Vec3(0, 1, 0), 1e-15);

    // The sine of 120 degrees equals that of 60, so the length of the cross product alone would
    // give the wrong angle. This case needs the sign of the dot product too.
    const double c = std::cos(2 * M_PI / 3), s = std::sin(2 * M_PI / 3);
    const CMatrix R120 = CMatrix::RotationBetween(Vec3(1, 0, 0), Vec3(c, s, 0));
    double x, y, z;
    EXPECT_NEAR(CMatrix::ToRotationVector(R120, x, y, z), 2 * M_PI / 3, 1e-12);
    ExpectMatrixNear(R120 * Vec3(1, 0, 0), Vec3(c, s, 0), 1e-12);

    // Perpendicular unit vectors whose cross product rounds to a length just above 1
    // still give a quarter turn (asin near 1 limits the accuracy to about 1e-8).
    for (int i = 1; i < 200; ++i) {
        const double t = i * 0.0137, tilt = 0.3;
        const CMatrix a = Vec3(std::cos(t), std::sin(t), 0);
        const CMatrix b = Vec3(-std::sin(t) * std::cos(tilt), std::cos(t) * std::cos(tilt), std::sin(tilt));
        const CMatrix Q = CMatrix::RotationBetween(a, b);
        ASSERT_TRUE(Q.IsFinite()) << i;
        ExpectMatrixNear(Q * a, b, 1e-7);
    }

    // Reciprocals of powers of two are exact in binary, so a tolerance of 0 is possible here.
    ExpectMatrixNear(CMatrix::Inverse3x3(FromRows(3, 3, {2, 0, 0, 0, 4, 0, 0, 0, 8})),
                     FromRows(3, 3, {0.5, 0, 0, 0, 0.25, 0, 0, 0, 0.125}), 0);
    const CMatrix M = FromRows(3, 3, {2, 1, -1, -3, -1, 2, -2, 1, 2});
    ExpectMatrixNear(M * M.Inverse3x3(), FromRows(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}), 1e-14);
}

TEST(GeometryUtils, SmallHelpers)
{
    ExpectMatrixNear(MakeCameraMatrix(0), FromRows(3, 3, {0, 0, 0, 0, 0, 0, 0, 0, 1}), 0);
    ExpectMatrixNear(MakeCameraMatrix(700), FromRows(3, 3, {700, 0, 0, 0, 700, 0, 0, 0, 1}), 0);
    // A quarter turn rounded to float is off by about 4e-8, which explains the tolerance.
    ExpectMatrixNear(MakeRotationX(float(M_PI / 2)), FromRows(3, 3, {1, 0, 0, 0, 0, -1, 0, 1, 0}), 1e-7);
    // Exact equality holds only if the cosine is computed in single precision and then widened to
    // double.
    EXPECT_EQ(MakeRotationX(0.3f).Get(1, 1), double(std::cos(0.3f)));

    struct Case { float a, b, expected; };
    // Values up to the limit b pass unchanged and larger ones are compressed rather than cut off:
    // 8 with a limit of 4 gives about 6.93. The sign is kept.
    const Case cases[] = {
        {3, 4, 3}, {-4, 4, -4}, {8, 4, std::sqrt(48.0f)}, {-8, 4, -std::sqrt(48.0f)}, {0, 1, 0}, {-0.5f, 1, -0.5f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(SoftLimit(c.a, c.b), c.expected) << c.a << " " << c.b;
}

TEST(GeometryUtils, ImagePointsToSphere)
{
    CCamera cam;
    cam.cx = 500;
    cam.cy = 400;
    cam.F = 800;
    cam.Update(0);
    CMatrix pts(2, 3);
    // Row 0 holds y and row 1 holds x, the reverse of the argument order of PixelToDirection
    // below.
    MatrixElementAt(pts, 0, 0) = 400;   // y
    MatrixElementAt(pts, 1, 0) = 500;   // x: the optical centre
    MatrixElementAt(pts, 0, 1) = 123.25;
    MatrixElementAt(pts, 1, 1) = 1000.3;
    MatrixElementAt(pts, 0, 2) = 900;
    MatrixElementAt(pts, 1, 2) = -20;
    CMatrix out(3, 3);
    ImagePointsToSphere(pts, out, cam);
    EXPECT_NEAR(out.Get(0, 0), 0.0, 1e-12);
    EXPECT_NEAR(out.Get(1, 0), 0.0, 1e-12);
    // The optical centre looks straight along the z axis, so its point on the sphere of radius 100
    // is (0, 0, 100).
    EXPECT_NEAR(out.Get(2, 0), 100.0, 1e-12);
    for (int i = 0; i < 3; ++i) {
        const CMatrix c = MatrixColumn(out, i);
        EXPECT_NEAR(std::sqrt(c.Dot(c)), 100.0, 1e-10);
    }
    // The coordinates reach the camera in single precision.
    double d[3];
    // This is 1000.3 rounded to float and written out as a double; 123.25 is exact in float and
    // needs no change.
    cam.PixelToDirection(1000.2999877929688, 123.25, d[0], d[1], d[2]);
    // Dividing by length / 100 scales the direction to radius 100, so d[r] / len should match the
    // output to within a few units in the last place.
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) / 100.0;
    for (int r = 0; r < 3; ++r)
        EXPECT_DOUBLE_EQ(out.Get(r, 1), d[r] / len);
}
