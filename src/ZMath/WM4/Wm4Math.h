/*
 * Declares one set of constants per precision as static members of a template that has no generic
 * definition. Each precision gets its values from explicit specialisations defined in a source
 * file, and the aliases Mathf and Mathd give short access to them. No values are visible here, so
 * the constants cannot serve as array sizes or template arguments.
 */
#pragma once
// Numeric constants in single and double precision, computed once at static initialisation.

namespace Wm4 {

template <class Real>
struct Math
{
    static const Real PI;
    static const Real TWO_PI;
    static const Real HALF_PI;
    static const Real INV_PI;
    static const Real INV_TWO_PI;
    static const Real DEG_TO_RAD;
    static const Real RAD_TO_DEG;
    static const Real LN_2;
    static const Real LN_10;
    static const Real INV_LN_2;
    static const Real INV_LN_10;
    // Zero tolerance of the bounded root search (double only).
    static const Real ZERO_TOLERANCE;
};

// Without an initialiser these are declarations only. They must be seen before the first use, so
// that the compiler refers to the specialised definition and not to the generic member.
template <> const float Math<float>::PI;
template <> const float Math<float>::TWO_PI;
template <> const float Math<float>::HALF_PI;
template <> const float Math<float>::INV_PI;
template <> const float Math<float>::INV_TWO_PI;
template <> const float Math<float>::DEG_TO_RAD;
template <> const float Math<float>::RAD_TO_DEG;
template <> const float Math<float>::LN_2;
template <> const float Math<float>::LN_10;
template <> const float Math<float>::INV_LN_2;
template <> const float Math<float>::INV_LN_10;

template <> const double Math<double>::PI;
template <> const double Math<double>::TWO_PI;
template <> const double Math<double>::HALF_PI;
template <> const double Math<double>::INV_PI;
template <> const double Math<double>::INV_TWO_PI;
template <> const double Math<double>::DEG_TO_RAD;
template <> const double Math<double>::RAD_TO_DEG;
template <> const double Math<double>::LN_2;
template <> const double Math<double>::LN_10;
template <> const double Math<double>::INV_LN_2;
template <> const double Math<double>::INV_LN_10;
template <> const double Math<double>::ZERO_TOLERANCE;

using Mathf = Math<float>;
using Mathd = Math<double>;

} // namespace Wm4
