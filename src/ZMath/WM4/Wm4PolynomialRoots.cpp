/*
 * Finds roots by recursion on the degree: the derivative is solved first, its roots cut the
 * interval, and each piece is bisected for a sign change. Every level of the recursion leaves its
 * result in the same root buffer and count, so they are to be read after the outermost call and
 * before the next search. For x^2 - 1 on [-2, 2] the derivative 2x gives the cut 0, and the pieces
 * [-2, 0] and [0, 2] give -1 and 1.
 */
#include "ZMath/WM4/Wm4PolynomialRoots.h"

#include <cmath>

#include "ZMath/WM4/Wm4Assert.h"
#include "ZMath/WM4/Wm4Math.h"

namespace {
using Real = double;   // spelled as in the precondition's text
}

PolynomialRoots::PolynomialRoots(double fEpsilon)
    : m_epsilon(fEpsilon), m_roots(4, 0.0)
{
    WM4_ASSERT(fEpsilon >= (Real)0.0);
    (void)m_maxIterations;
}

double PolynomialRoots::GetRoot(int i) const
{
    WM4_ASSERT(0 <= i && i < m_iCount);
    return m_roots[static_cast<size_t>(i)];
}

bool PolynomialRoots::Bisect(const Polynomial1& p, double a, double b, int digits, double& root) const
{
    const double tol = Wm4::Mathd::ZERO_TOLERANCE;
    double pa = p(a);
    // The ends are tested before the signs, so a root that only touches zero, such as that of x^2
    // at the cut 0, is still found.
    if (std::fabs(pa) <= tol) {
        root = a;
        return true;
    }
    const double pb = p(b);
    if (std::fabs(pb) <= tol) {
        root = b;
        return true;
    }
    if (pa * pb > 0.0)
        return false;
    // Halvings that shrink b - a to about 10^-digits, rounded: length 1 and 6 digits give 19.93 +
    // 0.5, hence 20.
    const int steps = static_cast<int>((std::log(b - a) + digits * Wm4::Mathd::LN_10) / Wm4::Mathd::LN_2 + 0.5);
    // A sub-interval narrower than the requested precision: its midpoint is as good as any.
    double m = 0.5 * (a + b);
    for (int i = 0; i < steps; ++i) {
        m = 0.5 * (a + b);
        const double pm = p(m);
        const double prod = pa * pm;
        if (prod < 0.0) {
            b = m;
        } else if (prod > 0.0) {
            a = m;
            pa = pm;
        } else {
            break;
        }
    }
    root = m;
    return true;
}

bool PolynomialRoots::FindInInterval(const Polynomial1& p, double x0, double x1, int digits)
{
    const int degree = p.GetDegree();
    if (m_maxRoots < degree) {
        m_roots.assign(static_cast<size_t>(degree), 0.0);
        m_maxRoots = degree;
    }

    if (degree < 1) {
        // A constant has no isolated roots.
        m_iCount = 0;
        return false;
    }

    double root;
    if (degree == 1) {
        m_iCount = 0;
        if (Bisect(p, x0, x1, digits, root)) {
            m_roots[0] = root;
            m_iCount = 1;
        }
        return m_iCount > 0;
    }

    // Split [x0, x1] at the derivative's roots; p is monotone between them.
    const Polynomial1 deriv = p.GetDerivative();
    std::vector<double> split;
    if (FindInInterval(deriv, x0, x1, digits)) {
        split.assign(m_roots.begin(), m_roots.begin() + m_iCount);
    }

    std::vector<double> candidates;
    candidates.reserve(split.size() + 1);
    double a = x0;
    for (double r : split) {
        if (Bisect(p, a, r, digits, root))
            candidates.push_back(root);
        a = r;
    }
    if (Bisect(p, a, x1, digits, root))
        candidates.push_back(root);

    if (m_maxRoots < static_cast<int>(candidates.size())) {
        m_roots.assign(candidates.size(), 0.0);
        m_maxRoots = static_cast<int>(candidates.size());
    }
    m_iCount = 0;
    if (candidates.empty())
        return false;
    m_roots[0] = candidates[0];
    m_iCount = 1;
    // A root lying on a cut is reported by both neighbouring pieces: x^2 on [-1, 1] yields 0
    // twice, and one is kept.
    for (size_t i = 1; i < candidates.size(); ++i)
        if (std::fabs(candidates[i] - candidates[i - 1]) > m_epsilon)
            m_roots[static_cast<size_t>(m_iCount++)] = candidates[i];
    return true;
}
