#pragma once
// Sample types of the three depths and the value rules between them, shared by
// the conversion and resize loops. Internal to the image core.

#include <bit>
#include <cstdint>
#include <type_traits>

namespace ZImagePixel
{
template <typename T> struct Depth;
template <> struct Depth<uint8_t>
{
    static constexpr int rank = 0;
    static constexpr uint8_t full = 255;
};
template <> struct Depth<uint16_t>
{
    static constexpr int rank = 1;
    static constexpr uint16_t full = 65535;
};
template <> struct Depth<float>
{
    static constexpr int rank = 2;
    static constexpr float full = 1.0f;
};

// Nearest integer, halves to even, for 0 <= x < 2^22: adding 2^23 leaves a float
// whose unit in the last place is 1, so the addition itself rounds (default mode).
inline int32_t RoundEvenSmall(float x)
{
    return std::bit_cast<int32_t>(x + 8388608.0f) - 0x4B000000;
}

// One sample from depth S to depth D.
template <typename S, typename D>
inline D Convert(S v)
{
    if constexpr (std::is_same_v<S, D>) {
        return v;
    } else if constexpr (std::is_same_v<S, uint8_t> && std::is_same_v<D, uint16_t>) {
        return uint16_t(v * 257u);
    } else if constexpr (std::is_same_v<S, uint8_t> && std::is_same_v<D, float>) {
        return float(v) * (1.0f / 255.0f);
    } else if constexpr (std::is_same_v<S, uint16_t> && std::is_same_v<D, uint8_t>) {
        const uint32_t u = v;
        return uint8_t((u - (u >> 8) + 128u) >> 8);
    } else if constexpr (std::is_same_v<S, uint16_t> && std::is_same_v<D, float>) {
        return float(v) * (1.0f / 65535.0f);
    } else if constexpr (std::is_same_v<S, float> && std::is_same_v<D, uint8_t>) {
        // Clamp first; a NaN fails both tests and becomes 0.
        const float t = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
        return uint8_t(RoundEvenSmall(t * 255.0f));
    } else {
        static_assert(std::is_same_v<S, float> && std::is_same_v<D, uint16_t>);
        const float s = v * 65535.0f;
        const float t = s > 0.0f ? (s < 65535.0f ? s : 65535.0f) : 0.0f;
        return uint16_t(RoundEvenSmall(t));
    }
}

// Luminance at one depth.
template <typename T>
inline T Luminance(T r, T g, T b)
{
    if constexpr (std::is_same_v<T, uint8_t>) {
        return uint8_t((9798u * r + 19235u * g + 3736u * b + 16384u) >> 15);
    } else if constexpr (std::is_same_v<T, uint16_t>) {
        const float l = 0.299f * float(r) + 0.587f * float(g) + 0.114f * float(b);
        return uint16_t(l < 65535.0f ? l : 65535.0f);
    } else {
        return 0.299f * r + 0.587f * g + 0.114f * b;
    }
}

// Luminance of an S pixel as a D value, computed at the deeper of the two depths.
template <typename S, typename D>
inline D LuminanceTo(S r, S g, S b)
{
    if constexpr (Depth<D>::rank > Depth<S>::rank)
        return Luminance<D>(Convert<S, D>(r), Convert<S, D>(g), Convert<S, D>(b));
    else
        return Convert<S, D>(Luminance<S>(r, g, b));
}
} // namespace ZImagePixel
