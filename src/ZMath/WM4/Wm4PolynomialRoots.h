#pragma once
// Bounded real-root search: the distinct real roots of a polynomial inside an interval,
// found by splitting it at the roots of the derivative and bisecting each monotone sub-interval.

#include <vector>

#include "ZMath/WM4/Wm4Polynomial1.h"

class PolynomialRoots
{
public:
    // Two roots closer than epsilon count as one; epsilon >= 0.
    explicit PolynomialRoots(double epsilon);
    ~PolynomialRoots() = default;

    // Distinct real roots of p in [x0, x1] (x0 < x1), to about 10^-digits; true when at
    // least one was found. Roots come in increasing order.
    bool FindInInterval(const Polynomial1& p, double x0, double x1, int digits);

    int GetCount() const { return m_iCount; }
    double GetRoot(int i) const;

    int m_iCount = 0;

private:
    bool Bisect(const Polynomial1& p, double a, double b, int digits, double& root) const;

    double m_epsilon;
    int m_maxRoots = 4;
    std::vector<double> m_roots;
    int m_maxIterations = 128;
};
