#pragma once
// The interpolation modes of the warp and the one-dimensional weights of the
// modes that filter over a window of source pixels. Weight k of an n-tap kernel
// belongs to source index i - n/2 + 1 + k, i the position truncated toward zero
// and f = position - i.

#include <QtCore/QString>

enum InterpolationMode
{
    Interpolation_Nearest = 0,
    Interpolation_Bilinear = 1,
    Interpolation_Bicubic = 2,
    Interpolation_BicubicSharper = 3,
    Interpolation_BicubicSmoother = 4,
    Interpolation_Spline36 = 5,
    Interpolation_Spline64 = 6,
    Interpolation_Count = 7
};

using KernelWeightsFn = void (*)(float* w, float f);

void BilinearWeights(float* w, float f);
void BicubicWeights(float* w, float f);
void BicubicSharperWeights(float* w, float f);
void BicubicSmootherWeights(float* w, float f);
void Spline36Weights(float* w, float f);
void Spline64Weights(float* w, float f);

// Taps of a mode (0 for nearest and for a mode outside 0..6) and its weight
// function (null for nearest).
int InterpolationTapCount(int mode);
KernelWeightsFn InterpolationWeights(int mode);
// "NN", "LI", ... and the translated long name; empty for an unknown mode.
QString InterpolationCode(int mode);
QString InterpolationName(int mode);

// The weight functions as inline templates for the warp's pixel loops.
namespace InterpolationKernels
{
inline void Bilinear(float* w, float f)
{
    w[0] = 1.0f - f;
    w[1] = f;
}

// Cubic convolution with the coefficients (a + 2, a + 3) and (a, 5a, 8a, 4a).
struct CubicCoefficients
{
    float i2, i3, o1, o5, o8, o4;
};
inline constexpr CubicCoefficients BicubicA{1.5f, 2.5f, -0.5f, -2.5f, -4.0f, -2.0f};
inline constexpr CubicCoefficients BicubicSharperA{1.15f, 2.15f, -0.85f, -4.25f, -6.8f, -3.4f};
inline constexpr CubicCoefficients BicubicSmootherA{1.85f, 2.85f, -0.15f, -0.75f, -1.2f, -0.6f};

inline void Cubic(float* w, float f, const CubicCoefficients& k)
{
    auto inner = [=](float t) { return (k.i2 * t - k.i3) * t * t + 1.0f; };
    auto outer = [=](float t) { return ((k.o1 * t - k.o5) * t + k.o8) * t - k.o4; };
    w[0] = outer(1.0f + f);
    w[1] = inner(f);
    w[2] = inner(1.0f - f);
    w[3] = outer(2.0f - f);
}

inline void Bicubic(float* w, float f) { Cubic(w, f, BicubicA); }
inline void BicubicSharper(float* w, float f) { Cubic(w, f, BicubicSharperA); }
inline void BicubicSmoother(float* w, float f) { Cubic(w, f, BicubicSmootherA); }

inline void Spline36(float* w, float fs)
{
    const double f = fs;
    w[0] = float(((1.0 / 11.0 * f - 45.0 / 209.0) * f + 26.0 / 209.0) * f);
    w[1] = float(((-6.0 / 11.0 * f + 270.0 / 209.0) * f - 156.0 / 209.0) * f);
    w[2] = float(((13.0 / 11.0 * f - 453.0 / 209.0) * f - 3.0 / 209.0) * f + 1.0);
    w[3] = float(((-13.0 / 11.0 * f + 288.0 / 209.0) * f + 168.0 / 209.0) * f);
    w[4] = float(((6.0 / 11.0 * f - 72.0 / 209.0) * f - 42.0 / 209.0) * f);
    w[5] = float(((-1.0 / 11.0 * f + 12.0 / 209.0) * f + 7.0 / 209.0) * f);
}

inline void Spline64(float* w, float fs)
{
    const double f = fs;
    w[0] = float(((-1.0 / 41.0 * f + 168.0 / 2911.0) * f - 97.0 / 2911.0) * f);
    w[1] = float(((6.0 / 41.0 * f - 1008.0 / 2911.0) * f + 582.0 / 2911.0) * f);
    w[2] = float(((-24.0 / 41.0 * f + 4032.0 / 2911.0) * f - 2328.0 / 2911.0) * f);
    w[3] = float(((49.0 / 41.0 * f - 6387.0 / 2911.0) * f - 3.0 / 2911.0) * f + 1.0);
    w[4] = float(((-49.0 / 41.0 * f + 4050.0 / 2911.0) * f + 2340.0 / 2911.0) * f);
    w[5] = float(((24.0 / 41.0 * f - 1080.0 / 2911.0) * f - 624.0 / 2911.0) * f);
    w[6] = float(((-6.0 / 41.0 * f + 270.0 / 2911.0) * f + 156.0 / 2911.0) * f);
    w[7] = float(((1.0 / 41.0 * f - 45.0 / 2911.0) * f - 26.0 / 2911.0) * f);
}
} // namespace InterpolationKernels
