#pragma once
// Polynomial of one variable with double coefficients c0 .. cd (c[k] belongs to x^k).

#include <cstddef>
#include <vector>

class Polynomial1
{
public:
    explicit Polynomial1(int degree = -1);

    void SetDegree(int degree);          // coefficients reset to 0
    int GetDegree() const { return m_iDegree; }

    double& operator[](int k) { return m_coefficients[static_cast<size_t>(k)]; }
    double operator[](int k) const { return m_coefficients[static_cast<size_t>(k)]; }

    // Horner's rule from the top coefficient.
    double operator()(double x) const;

    // Degree d - 1 with coefficients (k + 1) * c[k + 1]; the derivative of a constant is
    // the zero constant.
    Polynomial1 GetDerivative() const;

    int m_iDegree = -1;

private:
    std::vector<double> m_coefficients;
};
