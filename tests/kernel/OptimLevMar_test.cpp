// The small single-precision Levenberg-Marquardt fit: convergence, stop reasons,
// information vector and refused problems.

#include "kernel/optim/LevMar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace
{
const float kOptions[LevMar::OptionCount] = {1e-3f, 1e-8f, 1e-8f, 1e-7f, 1e-5f};

// y = a exp(-b t) + c sampled at 40 points.
struct Decay
{
    std::vector<float> t, y;
    Decay(float a, float b, float c)
    {
        for (int i = 0; i < 40; ++i)
        {
            t.push_back(0.1f * i);
            y.push_back(a * std::exp(-b * t.back()) + c);
        }
    }
    LevMar::Cost Cost() const
    {
        return [this](const float* p, float* hx, int, int n) {
            for (int i = 0; i < n; ++i)
                hx[i] = p[0] * std::exp(-p[1] * t[size_t(i)]) + p[2];
        };
    }
};
} // namespace

TEST(OptimLevMar, FitsAnExponentialDecayWithBothDifferenceSchemes)
{
    const Decay d(5.0f, 1.3f, 0.5f);
    for (float delta : {1e-5f, -1e-4f})
    {
        float options[LevMar::OptionCount] = {1e-3f, 1e-8f, 1e-8f, 1e-7f, delta};
        float p[3] = {1.0f, 0.5f, 0.0f};
        float info[LevMar::InfoSize] = {};
        int steps = 0;
        const int it = LevMar::Dif(d.Cost(), p, d.y.data(), 3, 40, 100, options, info,
                                   [&steps](int k) { steps = k; });
        EXPECT_GT(it, 0);
        EXPECT_LT(it, 100);
        EXPECT_EQ(steps, it);
        EXPECT_NEAR(p[0], 5.0f, 1e-3f) << delta;
        EXPECT_NEAR(p[1], 1.3f, 1e-3f) << delta;
        EXPECT_NEAR(p[2], 0.5f, 1e-3f) << delta;
        EXPECT_GT(info[LevMar::InitialError], 10.0f);
        EXPECT_LT(info[LevMar::FinalError], 1e-6f);
        EXPECT_EQ(info[LevMar::Iterations], float(it));
        const int reason = int(info[LevMar::StopReason]);
        EXPECT_TRUE(reason == LevMar::SmallGradient || reason == LevMar::SmallStep || reason == LevMar::SmallError)
            << reason;
        EXPECT_GE(info[LevMar::JacobianEvaluations], 1.0f);
        EXPECT_GE(info[LevMar::CostEvaluations], 1.0f + 3.0f * info[LevMar::JacobianEvaluations]);
        EXPECT_GE(info[LevMar::LinearSolves], float(it));
    }
}

TEST(OptimLevMar, RosenbrockValleyWithoutMeasurements)
{
    const LevMar::Cost rosenbrock = [](const float* p, float* hx, int, int) {
        hx[0] = 10.0f * (p[1] - p[0] * p[0]);
        hx[1] = 1.0f - p[0];
    };
    float p[2] = {-1.2f, 1.0f};
    float info[LevMar::InfoSize];
    LevMar::Dif(rosenbrock, p, nullptr, 2, 2, 200, kOptions, info);
    EXPECT_NEAR(p[0], 1.0f, 1e-3f);
    EXPECT_NEAR(p[1], 1.0f, 2e-3f);
}

TEST(OptimLevMar, StopReasons)
{
    const Decay d(5.0f, 1.3f, 0.5f);
    {
        float p[3] = {1.0f, 0.5f, 0.0f};
        float info[LevMar::InfoSize];
        EXPECT_EQ(LevMar::Dif(d.Cost(), p, d.y.data(), 3, 40, 2, kOptions, info), 2);
        EXPECT_EQ(int(info[LevMar::StopReason]), LevMar::IterationLimit);
    }
    {
        // Already exact: the error test fires before any step.
        float p[3] = {5.0f, 1.3f, 0.5f};
        float info[LevMar::InfoSize];
        EXPECT_EQ(LevMar::Dif(d.Cost(), p, d.y.data(), 3, 40, 100, kOptions, info), 0);
        EXPECT_EQ(int(info[LevMar::StopReason]), LevMar::SmallError);
    }
    {
        const LevMar::Cost broken = [](const float*, float* hx, int, int n) {
            for (int i = 0; i < n; ++i)
                hx[i] = NAN;
        };
        float p[2] = {1.0f, 2.0f};
        float info[LevMar::InfoSize];
        LevMar::Dif(broken, p, nullptr, 2, 4, 100, kOptions, info);
        EXPECT_EQ(int(info[LevMar::StopReason]), LevMar::InvalidValues);
        EXPECT_EQ(p[0], 1.0f);
    }
    {
        // At the bottom of a V the difference slope sends every step uphill; without
        // initial damping (mu stays 0) only the growth factor grows, until it cannot
        // double any more: 30 rejected steps, the parameter where it was.
        const LevMar::Cost v = [](const float* q, float* hx, int, int) { hx[0] = std::fabs(q[0] - 1.0f) + 0.5f; };
        const float options[LevMar::OptionCount] = {0.0f, 1e-12f, 0.0f, 0.0f, 1e-3f};
        float p[1] = {1.0f};
        float info[LevMar::InfoSize];
        EXPECT_EQ(LevMar::Dif(v, p, nullptr, 1, 1, 100, options, info), 30);
        EXPECT_EQ(int(info[LevMar::StopReason]), LevMar::NoReduction);
        EXPECT_EQ(p[0], 1.0f);
        EXPECT_EQ(info[LevMar::FinalError], 0.25f);
    }
}

TEST(OptimLevMar, RefusedProblemsThrowWithTheLibraryPrefix)
{
    const Decay d(5.0f, 1.3f, 0.5f);
    float p[3] = {1.0f, 0.5f, 0.0f};
    EXPECT_EQ(LevMar::Dif(d.Cost(), p, d.y.data(), 3, 2, 100, kOptions, nullptr), -1);
    try
    {
        LevMar::DifOrThrow(d.Cost(), p, d.y.data(), 3, 2, 100, kOptions, nullptr);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()).rfind("levmar - ", 0), 0u) << e.what();
    }
    EXPECT_GT(LevMar::DifOrThrow(d.Cost(), p, d.y.data(), 3, 40, 100, kOptions, nullptr), 0);
}

// On a linear model hx = A p the difference Jacobian is A itself, whichever scheme:
// the first gradient J^T e and the first (almost undamped) step are then known in
// closed form. A Jacobian off by a constant factor still converges over many
// iterations, so only the first one shows it.
TEST(OptimLevMar, DifferenceJacobianOfALinearModelIsItsMatrix)
{
    const float A[3][2] = {{1.0f, 2.0f}, {3.0f, -1.0f}, {0.5f, 4.0f}};
    const float x[3] = {4.0f, 5.0f, 6.5f}; // A (2, 1.5) + (-1, 0.5, -0.5)
    const LevMar::Cost linear = [&A](const float* p, float* hx, int, int n) {
        for (int i = 0; i < n; ++i)
            hx[i] = A[i][0] * p[0] + A[i][1] * p[1];
    };
    // Least squares solution of A p = x and the first gradient A^T x at p = 0.
    const double ata[2][2] = {{10.25, 1.0}, {1.0, 21.0}};
    const double atx[2] = {1.0 * 4 + 3.0 * 5 + 0.5 * 6.5, 2.0 * 4 - 1.0 * 5 + 4.0 * 6.5};
    const double det = ata[0][0] * ata[1][1] - ata[0][1] * ata[1][0];
    const double solution[2] = {(ata[1][1] * atx[0] - ata[0][1] * atx[1]) / det,
                                (ata[0][0] * atx[1] - ata[1][0] * atx[0]) / det};

    for (float delta : {1e-3f, -1e-3f}) // forward, central
    {
        SCOPED_TRACE(delta < 0.0f ? "central differences" : "forward differences");
        const float options[LevMar::OptionCount] = {1e-9f, 1e-12f, 1e-12f, 1e-12f, delta};
        float p[2] = {0.0f, 0.0f};
        float info[LevMar::InfoSize] = {};
        EXPECT_EQ(LevMar::Dif(linear, p, x, 2, 3, 1, options, info), 1);
        EXPECT_NEAR(info[LevMar::GradientNorm], std::max(std::fabs(atx[0]), std::fabs(atx[1])), 1e-2);
        EXPECT_NEAR(p[0], solution[0], 1e-3);
        EXPECT_NEAR(p[1], solution[1], 1e-3);
    }
}
