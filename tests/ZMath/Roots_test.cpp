/*
 * These tests pin down polynomial evaluation and differentiation, the search for real roots inside
 * an interval, and the numeric constant tables in double and float. Each search test turns a
 * coefficient list into a polynomial, passes it to FindInInterval, then reads m_iCount before it
 * asks GetRoot for values. The count must come first because GetRoot aborts on an index outside 0
 * to m_iCount - 1, as the death tests show.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ZMath/WM4/Wm4Math.h"
#include "ZMath/WM4/Wm4PolynomialRoots.h"

namespace {

Polynomial1 Poly(std::vector<double> coefficients)
{
    // The index is the power of x, so {1, -2, 0, 3} gives degree 3. The size is cast to int before
    // the subtraction, so an empty list would give -1 and not a huge unsigned value.
    Polynomial1 p(int(coefficients.size()) - 1);
    for (size_t k = 0; k < coefficients.size(); ++k)
        p[int(k)] = coefficients[k];
    return p;
}

} // namespace

TEST(Polynomial1, EvaluateAndDerive)
{
    const Polynomial1 p = Poly({1, -2, 0, 3});   // 1 - 2x + 3x^3
    EXPECT_DOUBLE_EQ(p(2.0), 1 - 4 + 24);
    const Polynomial1 d = p.GetDerivative();
    ASSERT_EQ(d.GetDegree(), 2);
    EXPECT_EQ(d[0], -2.0);
    EXPECT_EQ(d[1], 0.0);
    EXPECT_EQ(d[2], 9.0);
    // The derivative of a constant keeps degree 0 with a zero coefficient, so it can still be
    // evaluated.
    const Polynomial1 z = Poly({5}).GetDerivative();
    EXPECT_EQ(z.GetDegree(), 0);
    EXPECT_EQ(z(3.0), 0.0);
}

TEST(PolynomialRoots, RootTable)
{
    // A tol of 0 makes EXPECT_NEAR demand the exact value. The roots are listed in ascending order
    // because they are compared index by index.
    struct Case { const char* name; std::vector<double> p; double x0, x1; std::vector<double> roots; double tol; };
    const std::vector<Case> cases = {
        {"linear", {-0.25, 1}, 0, 1, {0.25}, 1e-5},
        {"square on [0,1]", {-0.25, 0, 1}, 0, 1, {0.5}, 1e-5},
        {"square on [-1,1]", {-0.25, 0, 1}, -1, 1, {-0.5, 0.5}, 1e-5},
        {"root at the end", {0, 1}, 0, 1, {0.0}, 0},
        {"no real root", {1, 0, 1}, 0, 1, {}, 0},
        {"double root", {0.25, -1, 1}, 0, 1, {0.5}, 0},
        // A quartic like the lens correction's inverse.
        {"quartic", {-0.6, 1.0, 0.0, 0.05, -0.02}, 0, 1, {0.59208}, 2e-5},
        {"cubic three roots", {-0.006, 0.11, -0.6, 1}, 0, 1, {0.1, 0.2, 0.3}, 2e-5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolynomialRoots roots(1e-6);
        const bool found = roots.FindInInterval(Poly(c.p), c.x0, c.x1, 5);
        EXPECT_EQ(found, !c.roots.empty());
        // A wrong count ends the whole test here, before GetRoot could be given an index that
        // aborts.
        ASSERT_EQ(roots.m_iCount, int(c.roots.size()));
        for (size_t i = 0; i < c.roots.size(); ++i)
            EXPECT_NEAR(roots.GetRoot(int(i)), c.roots[i], c.tol);
    }
}

TEST(PolynomialRoots, SeventeenStepsOnTheUnitInterval)
{
    // 17 halvings of [0, 1] leave a bracket of 2^-17: the root lands within it.
    PolynomialRoots roots(1e-6);
    ASSERT_TRUE(roots.FindInInterval(Poly({-1.0 / 3.0, 1}), 0, 1, 5));
    EXPECT_NEAR(roots.GetRoot(0), 1.0 / 3.0, std::ldexp(1.0, -17));
    // A midpoint k/2^18 misses 1/3 by at least 1/(3 * 2^18), about 1.3e-6, well above this bound.
    EXPECT_GT(std::fabs(roots.GetRoot(0) - 1.0 / 3.0), 1e-9);   // bisection, not exact
}

TEST(PolynomialRoots, ReusedObjectGrowsForHigherDegrees)
{
    PolynomialRoots roots(1e-6);
    // (x-0.1)(x-0.3)(x-0.5)(x-0.7)(x-0.9) has five roots: more than the initial capacity.
    std::vector<double> c = {1};
    // Each pass multiplies c by (x - r): the shifted copy is the x part, the scaled one the -r
    // part. {1} becomes {-0.1, 1}, then {0.03, -0.4, 1}.
    for (double r : {0.1, 0.3, 0.5, 0.7, 0.9}) {
        std::vector<double> n(c.size() + 1, 0.0);
        for (size_t k = 0; k < c.size(); ++k) {
            n[k + 1] += c[k];
            n[k] -= r * c[k];
        }
        c = n;
    }
    ASSERT_TRUE(roots.FindInInterval(Poly(c), 0, 1, 8));
    ASSERT_EQ(roots.m_iCount, 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(roots.GetRoot(i), 0.1 + 0.2 * i, 1e-7);
    // The second search must replace the five earlier roots, not add to them.
    ASSERT_TRUE(roots.FindInInterval(Poly({-0.25, 1}), 0, 1, 5));
    EXPECT_EQ(roots.m_iCount, 1);
}

TEST(NumericConstants, DefiningExpressions)
{
    using namespace Wm4;
    const double pi = 4.0 * std::atan(1.0);
    EXPECT_EQ(Mathd::PI, pi);
    EXPECT_EQ(Mathd::TWO_PI, pi + pi);
    EXPECT_EQ(Mathd::HALF_PI, 0.5 * pi);
    EXPECT_EQ(Mathd::INV_PI, 1.0 / pi);
    EXPECT_EQ(Mathd::INV_TWO_PI, 1.0 / (pi + pi));
    EXPECT_EQ(Mathd::DEG_TO_RAD, pi / 180.0);
    EXPECT_EQ(Mathd::RAD_TO_DEG, 180.0 / pi);
    EXPECT_EQ(Mathd::LN_2, std::log(2.0));
    EXPECT_EQ(Mathd::LN_10, std::log(10.0));
    EXPECT_EQ(Mathd::INV_LN_2, 1.0 / std::log(2.0));
    EXPECT_EQ(Mathd::INV_LN_10, 1.0 / std::log(10.0));
    EXPECT_EQ(Mathd::ZERO_TOLERANCE, 1e-8);

    // Pi is rounded to float first and the rest is float arithmetic, since rounding a double
    // result could differ in the last bit from these exact comparisons.
    const float pf = static_cast<float>(pi);
    EXPECT_EQ(Mathf::PI, pf);
    EXPECT_EQ(Mathf::TWO_PI, pf + pf);
    EXPECT_EQ(Mathf::HALF_PI, 0.5f * pf);
    EXPECT_EQ(Mathf::INV_PI, 1.0f / pf);
    EXPECT_EQ(Mathf::INV_TWO_PI, 1.0f / (pf + pf));
    EXPECT_EQ(Mathf::DEG_TO_RAD, pf / 180.0f);
    EXPECT_EQ(Mathf::RAD_TO_DEG, 180.0f / pf);
    EXPECT_EQ(Mathf::LN_2, static_cast<float>(std::log(2.0)));
    EXPECT_EQ(Mathf::INV_LN_10, 1.0f / static_cast<float>(std::log(10.0)));
}

TEST(PolynomialRootsDeathTest, PreconditionsAbortWithTheirText)
{
    // The threadsafe style runs the test binary again for each death statement instead of only
    // forking.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The expected text is a regular expression, so its parentheses and dot are escaped.
    EXPECT_DEATH({ PolynomialRoots r(-1.0); }, "fEpsilon >= \\(Real\\)0\\.0");
    EXPECT_DEATH({
        PolynomialRoots r(0.0);
        (void)r.GetRoot(0);
    }, "0 <= i && i < m_iCount");
    EXPECT_DEATH({
        Polynomial1 p;
        (void)p(1.0);
    }, "m_iDegree >= 0");
}
