/*
 * Fits parameters by damped least squares, using nothing but values of the cost function. Dif
 * keeps a working copy P with its prediction hx, residual e and squared error eL2, and replaces
 * these four together when a step lowers the error. A pass takes the Jacobian first, then the
 * damped system, the trial evaluation, the Broyden update and the verdict, which sets the damping
 * for the next pass. The caller's p is written once, after the loop.
 */
#include "kernel/optim/LevMar.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>

namespace LevMarDetail
{
using Vector = Eigen::VectorXf;
using Matrix = Eigen::MatrixXf;

struct Problem
{
    const LevMar::Cost& cost;
    int m, n;
    int evaluations = 0;

    void Evaluate(const Vector& p, Vector& hx)
    {
        hx.resize(n);
        cost(p.data(), hx.data(), m, n);
        ++evaluations;
    }

    // Forward (or central) differences around p, hx = cost(p).
    void Jacobian(const Vector& p, const Vector& hx, float delta, bool central, Matrix& J)
    {
        J.resize(n, m);
        Vector q = p, a, b;
        for (int j = 0; j < m; ++j)
        {
            // The step is the larger of 1e-4 |p[j]| and delta: p[j] = 50 gives 0.005, while p[j] =
            // 0 falls back to delta and avoids a division by zero.
            float d = std::fabs(1e-4f * p[j]);
            if (d < delta)
                d = delta;
            q[j] = p[j] + d;
            Evaluate(q, a);
            if (central)
            {
                q[j] = p[j] - d;
                Evaluate(q, b);
                J.col(j) = (a - b) / (2.0f * d);
            }
            else
                J.col(j) = (a - hx) / d;
            // Restored from p, not by subtracting d, so no rounding error leaks into the next
            // column.
            q[j] = p[j];
        }
    }
};

bool Finite(const Vector& v) { return v.allFinite(); }
} // namespace LevMarDetail

namespace LevMar
{
int Dif(const Cost& cost, float* p, const float* x, int m, int n, int itmax, const float* opts, float* info,
        const Progress& progress)
{
    using namespace LevMarDetail;
    if (m <= 0 || n < m || !cost || !p)
        return -1;
    const float tau = opts ? opts[InitialMu] : DefaultInitialMu;
    const float eps1 = opts ? opts[StopGradient] : DefaultStopThreshold;
    const float eps2 = opts ? opts[StopStep] : DefaultStopThreshold;
    const float eps3 = opts ? opts[StopError] : DefaultStopThreshold;
    float delta = opts ? opts[DiffDelta] : DefaultDiffDelta;
    const bool central = delta < 0.0f;
    delta = std::fabs(delta);
    if (delta == 0.0f)
        delta = DefaultDiffDelta;

    Problem problem{cost, m, n};
    Vector P = Eigen::Map<const Vector>(p, m);
    const Vector X = x ? Vector(Eigen::Map<const Vector>(x, n)) : Vector(Vector::Zero(n));
    Vector hx, hxDp;
    problem.Evaluate(P, hx);
    Vector e = X - hx;
    float eL2 = e.squaredNorm();
    const float initialL2 = eL2;

    // Full recomputation of the Jacobian at the start, every K accepted steps, and
    // after a rejected step made from a Broyden-updated Jacobian.
    const int K = std::max(m, 10);
    Matrix J, JtJ;
    Vector Jte;
    bool updateJacobian = true, newJacobian = false, updatedP = true;
    int sinceFull = 0, jacobians = 0, solves = 0;
    float mu = 0.0f, gradientInf = 0.0f, DpL2 = FLT_MAX;
    int nu = 2;
    // A start with a non-finite error skips the loop, so p comes back unchanged and the result is
    // 0 iterations.
    int stop = std::isfinite(eL2) ? 0 : InvalidValues;
    int k = 0;
    for (; k < itmax && !stop; ++k)
    {
        if (eL2 <= eps3)
        {
            stop = SmallError;
            break;
        }
        if (updateJacobian)
        {
            problem.Jacobian(P, hx, delta, central, J);
            ++jacobians;
            nu = 2;
            updateJacobian = false;
            updatedP = false;
            newJacobian = true;
            sinceFull = 0;
        }
        if (newJacobian)
        {
            JtJ = J.transpose() * J;
            Jte = J.transpose() * e;
            newJacobian = false;
        }
        gradientInf = Jte.cwiseAbs().maxCoeff();
        const float pL2 = P.squaredNorm();
        // Written as a negation so that a NaN gradient also lands here and is reported as
        // InvalidValues.
        if (!(gradientInf > eps1))
        {
            DpL2 = 0.0f;
            stop = std::isfinite(gradientInf) ? SmallGradient : InvalidValues;
            break;
        }
        // With tau = 1e-3 and a largest diagonal of 2000, mu starts at 2; later passes scale this
        // value and do not derive it again.
        if (k == 0)
            mu = tau * JtJ.diagonal().maxCoeff();

        Matrix A = JtJ;
        A.diagonal().array() += mu;
        ++solves;
        Eigen::LDLT<Matrix> ldlt(A);
        Vector Dp;
        bool solved = ldlt.info() == Eigen::Success;
        if (solved)
        {
            Dp = ldlt.solve(Jte);
            solved = Finite(Dp);
        }
        // LU with full pivoting takes over when LDLT fails or yields non-finite values; if it
        // fails too, the step counts as rejected and mu grows.
        if (!solved)
        {
            Eigen::FullPivLU<Matrix> lu(A);
            Dp = lu.solve(Jte);
            solved = lu.isInvertible() && Finite(Dp);
        }
        if (solved)
        {
            DpL2 = Dp.squaredNorm();
            const Vector pDp = P + Dp;
            if (DpL2 <= eps2 * eps2 * pL2)
            {
                stop = SmallStep;
                break;
            }
            // With eps2 negligible, this means a step about 8.4 million (1 / FLT_EPSILON) times as
            // long as P.
            if (DpL2 >= (pL2 + eps2) / (FLT_EPSILON * FLT_EPSILON))
            {
                stop = SingularMatrix;
                break;
            }
            problem.Evaluate(pDp, hxDp);
            const Vector eDp = X - hxDp;
            const float pDpL2 = eDp.squaredNorm();
            if (!std::isfinite(pDpL2))
            {
                stop = InvalidValues;
                break;
            }
            const float dF = eL2 - pDpL2;
            // A Jacobian computed in full at this P is kept when the error does not fall; once P
            // has moved since, each trial refines it, even a rejected one.
            if (updatedP || dF > 0.0f)
            {
                // Broyden rank-one update: J Dp matches the change of hx along the step.
                J += ((hxDp - hx) - J * Dp) * (Dp.transpose() / DpL2);
                newJacobian = true;
            }
            const float dL = Dp.dot(mu * Dp + Jte);
            if (dL > 0.0f && dF > 0.0f)
            {
                // dF / dL compares the real with the predicted gain. A ratio of 1 shrinks mu to a
                // third, 0.5 leaves it alone, and 0.1 gives 2 * 0.1 - 1 = -0.8, so mu grows by
                // 1.512.
                float t = 2.0f * dF / dL - 1.0f;
                t = 1.0f - t * t * t;
                mu *= std::max(t, 1.0f / 3.0f);
                nu = 2;
                P = pDp;
                hx = hxDp;
                e = eDp;
                eL2 = pDpL2;
                updatedP = true;
                if (++sinceFull >= K)
                    updateJacobian = true;
                if (progress)
                    progress(k + 1);
                continue;
            }
        }
        // Rejected: more damping, and a fresh Jacobian if this one was only updated.
        mu *= static_cast<float>(nu);
        // nu doubles on each rejection, so mu grows by 2, 8, 64 and so on. nu reaches 2^30 on the
        // thirtieth rejection in a row without a reset, and doubling it again would overflow int.
        if (nu > INT_MAX / 2)
        {
            stop = NoReduction;
            if (progress)
                progress(k + 1);
            // The break skips the loop's own increment, and this pass did run in full.
            ++k;
            break;
        }
        nu *= 2;
        if (sinceFull > 0 || newJacobian)
            updateJacobian = true;
        if (progress)
            progress(k + 1);
    }
    if (!stop)
        stop = IterationLimit;
    std::copy_n(P.data(), m, p);
    if (info)
    {
        info[InitialError] = initialL2;
        info[FinalError] = eL2;
        info[GradientNorm] = gradientInf;
        info[StepNorm] = DpL2;
        const float maxDiag = JtJ.size() ? JtJ.diagonal().maxCoeff() : 0.0f;
        info[DampingRatio] = maxDiag > 0.0f ? mu / maxDiag : 0.0f;
        info[Iterations] = static_cast<float>(k);
        info[StopReason] = static_cast<float>(stop);
        info[CostEvaluations] = static_cast<float>(problem.evaluations);
        info[JacobianEvaluations] = static_cast<float>(jacobians);
        info[LinearSolves] = static_cast<float>(solves);
    }
    return k;
}

int DifOrThrow(const Cost& cost, float* p, const float* x, int m, int n, int itmax, const float* opts, float* info,
               const Progress& progress)
{
    // The refusals of Dif are tested here first to give a specific text. Other endings,
    // InvalidValues included, do not throw and show up in info.
    if (!cost || !p || m <= 0)
        throw std::runtime_error("levmar - invalid arguments");
    if (n < m)
        throw std::runtime_error("levmar - cannot solve a problem with fewer measurements (" + std::to_string(n)
                                 + ") than unknowns (" + std::to_string(m) + ")");
    const int r = Dif(cost, p, x, m, n, itmax, opts, info, progress);
    if (r < 0)
        throw std::runtime_error("levmar - fit failed");
    return r;
}
} // namespace LevMar
