#pragma once
// How the pixel operations of the cached image store a float result into a component.

#include <limits>
#include <type_traits>

namespace CacheStore
{
// Integer components: truncated toward zero and held inside the component's range (not
// above 0, NaN included, gives 0). Float components: the value unchanged.
template <typename T>
inline T Component(float v)
{
    if constexpr (std::is_same_v<T, float>) {
        return v;
    } else {
        constexpr float top = float(std::numeric_limits<T>::max());
        if (!(v > 0.0f))
            return T(0);
        if (v >= top)
            return std::numeric_limits<T>::max();
        return T(v);
    }
}
}
