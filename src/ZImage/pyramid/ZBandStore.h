#pragma once
// How a pyramid step or a resize writes its computed value into an RGBA pixel:
// replace it (set), add the value to it or subtract it (the two halves of a band
// pyramid). 8-bit and 16-bit bands sit around the zero levels 127 and 32767 and are
// clamped; float images hold natural logarithms, and a pixel without coverage gets
// the floor of that domain (ln 0.00001).
//
// The value is four floats (colour, alpha) on the image's own scale. Alpha decides
// coverage. Operations pick one store per call as a template argument (BandStore),
// so the pixel loops carry no per-pixel dispatch.

#include <cstdint>

#include "ZImage/ZImagePixel.h"

enum StoreMode
{
    StoreSet = 0,
    StoreAdd = 1,
    StoreSubtract = 2
};

namespace ZBand
{
constexpr int Zero8 = 127;
constexpr int Zero16 = 32767;
// ln(0.00001) to four decimals: the blender's logarithm floor.
constexpr float EmptyLog = -11.5129f;
// A float alpha is covered when, widened to double, it is above 0.001. 0.001f is the
// first float above 0.001 (the one below it is under), so the test stays in float.
constexpr float CoverMin = 0.001f;

inline bool Covered(float a) { return a >= CoverMin; }

// Nearest integer component, clamped to 0..max; NaN gives 0.
template <typename T, int Max>
inline T ToComponent(double t)
{
    t = t > 0.0 ? t : 0.0;
    t = t < double(Max) ? t : double(Max);
    return T(int(t + 0.5));
}
inline uint8_t To8(double t) { return ToComponent<uint8_t, 255>(t); }
inline uint16_t To16(double t) { return ToComponent<uint16_t, 65535>(t); }

// Four lanes at once, for the colour of add and subtract.
typedef int32_t I4 __attribute__((vector_size(16)));

// The four floats at v, and the four components at d widened to float. Lanes that a
// store does not write are computed and dropped.
using ZImagePixel::F4;
using ZImagePixel::Load4;
using ZImagePixel::Widen4;

// The same rounding as ToComponent on each lane, without leaving single precision:
// for 0 <= t <= max, floor(t + 0.5) is trunc(t) plus one when the exact fraction
// t - trunc(t) is at least one half.
template <int Max>
inline I4 ToComponents(F4 t)
{
    const F4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
    const F4 top = {float(Max), float(Max), float(Max), float(Max)};
    t = t > zero ? t : zero;
    t = t < top ? t : top;
    const I4 r = __builtin_convertvector(t, I4);
    const F4 fraction = t - __builtin_convertvector(r, F4);
    const F4 half = {0.5f, 0.5f, 0.5f, 0.5f};
    return r - (fraction >= half); // a true lane is -1
}
} // namespace ZBand

// ---- The nine store functions: destination pixel (four components), value (four floats).

inline void StorePixelSet8(uint8_t* d, const float* v)
{
    if (v[3] == 0.0f) {
        d[0] = d[1] = d[2] = d[3] = 0;
        return;
    }
    const ZBand::I4 r = ZBand::ToComponents<255>(ZBand::Load4(v));
    for (int c = 0; c < 4; ++c)
        d[c] = uint8_t(r[c]);
}

inline void StorePixelSet16(uint16_t* d, const float* v)
{
    if (v[3] == 0.0f) {
        d[0] = d[1] = d[2] = d[3] = 0;
        return;
    }
    const ZBand::I4 r = ZBand::ToComponents<65535>(ZBand::Load4(v));
    for (int c = 0; c < 4; ++c)
        d[c] = uint16_t(r[c]);
}

inline void StorePixelAdd8(uint8_t* d, const float* v)
{
    if (v[3] == 0.0f || d[3] == 0) {
        d[0] = d[1] = d[2] = d[3] = 0;
        return;
    }
    // d - 127 is exact in float, as the integer difference converted would be.
    const ZBand::I4 r = ZBand::ToComponents<255>((ZBand::Widen4(d) - float(ZBand::Zero8)) + ZBand::Load4(v));
    for (int c = 0; c < 3; ++c)
        d[c] = uint8_t(r[c]);
}

inline void StorePixelSubtract8(uint8_t* d, const float* v)
{
    if (v[3] == 0.0f || d[3] == 0) {
        d[0] = d[1] = d[2] = ZBand::Zero8;
        d[3] = 0;
        return;
    }
    const ZBand::I4 r = ZBand::ToComponents<255>((float(ZBand::Zero8) - ZBand::Load4(v)) + ZBand::Widen4(d));
    for (int c = 0; c < 3; ++c)
        d[c] = uint8_t(r[c]);
}

inline void StorePixelAdd16(uint16_t* d, const float* v)
{
    if (v[3] == 0.0f || d[3] == 0) {
        d[0] = d[1] = d[2] = d[3] = 0;
        return;
    }
    const ZBand::I4 r = ZBand::ToComponents<65535>((ZBand::Load4(v) - float(ZBand::Zero16)) + ZBand::Widen4(d));
    for (int c = 0; c < 3; ++c)
        d[c] = uint16_t(r[c]);
}

inline void StorePixelSubtract16(uint16_t* d, const float* v)
{
    if (v[3] == 0.0f || d[3] == 0) {
        d[0] = d[1] = d[2] = ZBand::Zero16;
        d[3] = 0;
        return;
    }
    const ZBand::I4 r = ZBand::ToComponents<65535>((float(ZBand::Zero16) - ZBand::Load4(v)) + ZBand::Widen4(d));
    for (int c = 0; c < 3; ++c)
        d[c] = uint16_t(r[c]);
}

inline void StorePixelSetFloat(float* d, const float* v)
{
    if (ZBand::Covered(v[3])) {
        d[0] = v[0];
        d[1] = v[1];
        d[2] = v[2];
        d[3] = v[3];
    } else {
        d[0] = d[1] = d[2] = ZBand::EmptyLog;
        d[3] = 0.0f;
    }
}

inline void StorePixelAddFloat(float* d, const float* v)
{
    if (ZBand::Covered(v[3]) && ZBand::Covered(d[3])) {
        d[0] += v[0];
        d[1] += v[1];
        d[2] += v[2];
    } else {
        d[0] = d[1] = d[2] = ZBand::EmptyLog;
        d[3] = 0.0f;
    }
}

inline void StorePixelSubtractFloat(float* d, const float* v)
{
    if (ZBand::Covered(v[3]) && ZBand::Covered(d[3])) {
        d[0] -= v[0];
        d[1] -= v[1];
        d[2] -= v[2];
    } else {
        d[0] = d[1] = d[2] = d[3] = 0.0f;
    }
}

// The store of a component type and mode, as a type for the pixel loops' templates.
template <typename T, int Mode> struct BandStore;
template <> struct BandStore<uint8_t, StoreSet> { static void Store(uint8_t* d, const float* v) { StorePixelSet8(d, v); } };
template <> struct BandStore<uint8_t, StoreAdd> { static void Store(uint8_t* d, const float* v) { StorePixelAdd8(d, v); } };
template <> struct BandStore<uint8_t, StoreSubtract> { static void Store(uint8_t* d, const float* v) { StorePixelSubtract8(d, v); } };
template <> struct BandStore<uint16_t, StoreSet> { static void Store(uint16_t* d, const float* v) { StorePixelSet16(d, v); } };
template <> struct BandStore<uint16_t, StoreAdd> { static void Store(uint16_t* d, const float* v) { StorePixelAdd16(d, v); } };
template <> struct BandStore<uint16_t, StoreSubtract> { static void Store(uint16_t* d, const float* v) { StorePixelSubtract16(d, v); } };
template <> struct BandStore<float, StoreSet> { static void Store(float* d, const float* v) { StorePixelSetFloat(d, v); } };
template <> struct BandStore<float, StoreAdd> { static void Store(float* d, const float* v) { StorePixelAddFloat(d, v); } };
template <> struct BandStore<float, StoreSubtract> { static void Store(float* d, const float* v) { StorePixelSubtractFloat(d, v); } };
