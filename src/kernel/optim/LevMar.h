#pragma once
// Small single-precision Levenberg-Marquardt fit with a finite-difference Jacobian
// kept up to date by Broyden rank-one updates between full recomputations. It keeps
// the conventions of the levmar library's slevmar_dif: five options, a ten-entry
// information vector, the same stop reasons, and -1 for a problem it refuses.
//
// The cost fills hx (n values) for parameters p (m values); the fit minimises
// ||x - hx||^2 (x = 0 when no measurement vector is given).

#include <functional>

namespace LevMar
{
// Options, in this order; a null options pointer takes the defaults below.
enum Option
{
    InitialMu = 0,  // scale of the initial damping (times the largest diagonal of J^T J)
    StopGradient,   // stop when ||J^T e||_inf is at most this
    StopStep,       // stop when ||Dp||_2 is at most this times ||p||_2
    StopError,      // stop when ||e||_2^2 is at most this
    DiffDelta,      // finite-difference step; negative selects central differences
    OptionCount
};
inline constexpr float DefaultInitialMu = 1e-3f;
inline constexpr float DefaultStopThreshold = 1e-17f;
inline constexpr float DefaultDiffDelta = 1e-6f;

// Information vector entries.
enum Info
{
    InitialError = 0,  // ||e||_2^2 at the starting parameters
    FinalError,        // ||e||_2^2 at the result
    GradientNorm,      // ||J^T e||_inf
    StepNorm,          // ||Dp||_2^2 of the last step
    DampingRatio,      // mu / max diagonal of J^T J
    Iterations,
    StopReason,
    CostEvaluations,
    JacobianEvaluations,
    LinearSolves,
    InfoSize
};

enum Stop
{
    SmallGradient = 1,
    SmallStep = 2,
    IterationLimit = 3,
    SingularMatrix = 4,  // the damped system gave a useless step
    NoReduction = 5,     // the damping cannot grow any more
    SmallError = 6,
    InvalidValues = 7,   // the cost gave a value that is not finite
};

using Cost = std::function<void(const float* p, float* hx, int m, int n)>;
// Called after every iteration with the number of iterations made so far.
using Progress = std::function<void(int iteration)>;

// Fits p in place; returns the number of iterations, or -1 when the problem is refused
// (fewer measurements than unknowns, no unknown). info may be null.
int Dif(const Cost& cost, float* p, const float* x, int m, int n, int itmax, const float* opts, float* info,
        const Progress& progress = Progress());

// As Dif; a refused problem throws std::runtime_error with a text beginning "levmar - ".
int DifOrThrow(const Cost& cost, float* p, const float* x, int m, int n, int itmax, const float* opts,
               float* info, const Progress& progress = Progress());
} // namespace LevMar
