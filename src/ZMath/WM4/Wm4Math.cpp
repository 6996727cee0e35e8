/*
 * Fills in the constants of Math for double and float by calling atan and log and scaling the
 * results. Definitions in one source file initialise from top to bottom, so a constant must stand
 * below those its expression reads: PI before TWO_PI, TWO_PI before INV_TWO_PI. A static
 * initialiser in another source file has no such guarantee and may still read zero here.
 */
#include "ZMath/WM4/Wm4Math.h"

#include <cmath>

namespace Wm4 {

template <> const double Math<double>::PI = 4.0 * std::atan(1.0);
template <> const double Math<double>::TWO_PI = Math<double>::PI + Math<double>::PI;
template <> const double Math<double>::HALF_PI = 0.5 * Math<double>::PI;
template <> const double Math<double>::INV_PI = 1.0 / Math<double>::PI;
template <> const double Math<double>::INV_TWO_PI = 1.0 / Math<double>::TWO_PI;
template <> const double Math<double>::DEG_TO_RAD = Math<double>::PI / 180.0;
template <> const double Math<double>::RAD_TO_DEG = 180.0 / Math<double>::PI;
template <> const double Math<double>::LN_2 = std::log(2.0);
template <> const double Math<double>::LN_10 = std::log(10.0);
template <> const double Math<double>::INV_LN_2 = 1.0 / Math<double>::LN_2;
template <> const double Math<double>::INV_LN_10 = 1.0 / Math<double>::LN_10;
template <> const double Math<double>::ZERO_TOLERANCE = 1e-8;

// Evaluated in double and rounded once; the float angle constants below are then derived from this
// rounded value, not from the double one.
template <> const float Math<float>::PI = static_cast<float>(4.0 * std::atan(1.0));
template <> const float Math<float>::TWO_PI = Math<float>::PI + Math<float>::PI;
template <> const float Math<float>::HALF_PI = 0.5f * Math<float>::PI;
template <> const float Math<float>::INV_PI = 1.0f / Math<float>::PI;
template <> const float Math<float>::INV_TWO_PI = 1.0f / Math<float>::TWO_PI;
template <> const float Math<float>::DEG_TO_RAD = Math<float>::PI / 180.0f;
template <> const float Math<float>::RAD_TO_DEG = 180.0f / Math<float>::PI;
template <> const float Math<float>::LN_2 = static_cast<float>(std::log(2.0));
template <> const float Math<float>::LN_10 = static_cast<float>(std::log(10.0));
template <> const float Math<float>::INV_LN_2 = 1.0f / Math<float>::LN_2;
template <> const float Math<float>::INV_LN_10 = 1.0f / Math<float>::LN_10;

} // namespace Wm4
