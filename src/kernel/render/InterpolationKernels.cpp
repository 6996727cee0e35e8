/*
 * Answers questions about an interpolation mode from tables indexed by its number: window size,
 * weight function, short code and display name. The tables share the order of InterpolationMode,
 * so a new mode needs an entry at the same position in each.
 */
#include "kernel/render/InterpolationKernels.h"

#include "DAzido/ZException.h"

// Plain functions around the inline kernels, giving each an address that InterpolationWeights can
// return and SampleWithKernel can compare to tell the three 4-tap cubics apart.
void BilinearWeights(float* w, float f) { InterpolationKernels::Bilinear(w, f); }
void BicubicWeights(float* w, float f) { InterpolationKernels::Bicubic(w, f); }
void BicubicSharperWeights(float* w, float f) { InterpolationKernels::BicubicSharper(w, f); }
void BicubicSmootherWeights(float* w, float f) { InterpolationKernels::BicubicSmoother(w, f); }
void Spline36Weights(float* w, float f) { InterpolationKernels::Spline36(w, f); }
void Spline64Weights(float* w, float f) { InterpolationKernels::Spline64(w, f); }

int InterpolationTapCount(int mode)
{
    // Must match the number of weights the mode's function writes: mode 5 gives 6, covering source
    // pixels i - 2 to i + 3.
    static const int taps[Interpolation_Count] = {0, 2, 4, 4, 4, 6, 8};
    return mode >= 0 && mode < Interpolation_Count ? taps[mode] : 0;
}

KernelWeightsFn InterpolationWeights(int mode)
{
    static const KernelWeightsFn fns[Interpolation_Count] = {nullptr,        BilinearWeights,
                                                             BicubicWeights, BicubicSharperWeights,
                                                             BicubicSmootherWeights, Spline36Weights,
                                                             Spline64Weights};
    // Null for nearest as well as for an unknown mode, so test it before calling.
    return mode >= 0 && mode < Interpolation_Count ? fns[mode] : nullptr;
}

QString InterpolationCode(int mode)
{
    static const char* codes[Interpolation_Count] = {"NN", "LI", "CU", "CA", "CO", "S3", "S6"};
    return mode >= 0 && mode < Interpolation_Count ? QString::fromLatin1(codes[mode]) : QString();
}

QString InterpolationName(int mode)
{
    static const char* names[Interpolation_Count] = {"Nearest neighbour", "Bilinear",     "Bicubic",
                                                     "Bicubic sharper",   "Bicubic smoother", "Spline 36",
                                                     "Spline 64"};
    // The table holds the untranslated text; ZTr is applied on each call.
    return mode >= 0 && mode < Interpolation_Count ? ZTr("Interpolation", names[mode]) : QString();
}
