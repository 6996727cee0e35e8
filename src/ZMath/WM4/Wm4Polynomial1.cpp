/*
 * Sizes, evaluates and differentiates a polynomial; a negative degree stands for an empty one,
 * which cannot be evaluated.
 */
#include "ZMath/WM4/Wm4Polynomial1.h"

#include "ZMath/WM4/Wm4Assert.h"

Polynomial1::Polynomial1(int degree)
{
    SetDegree(degree);
}

void Polynomial1::SetDegree(int degree)
{
    m_iDegree = degree;
    m_coefficients.assign(degree >= 0 ? static_cast<size_t>(degree) + 1 : 0, 0.0);
}

double Polynomial1::operator()(double x) const
{
    WM4_ASSERT(m_iDegree >= 0);
    double v = m_coefficients[static_cast<size_t>(m_iDegree)];
    // For 2 + 3x + x^2 at x = 2, v goes 1, then 1 * 2 + 3 = 5, then 5 * 2 + 2 = 12.
    for (int k = m_iDegree - 1; k >= 0; --k)
        v = v * x + m_coefficients[static_cast<size_t>(k)];
    return v;
}

Polynomial1 Polynomial1::GetDerivative() const
{
    if (m_iDegree > 0) {
        Polynomial1 d(m_iDegree - 1);
        for (int k = 0; k < m_iDegree; ++k)
            d[k] = (k + 1) * (*this)[k + 1];
        return d;
    }
    Polynomial1 zero(0);
    return zero;
}
