// Levenberg-Marquardt over the full conditioned camera parameter vector with
// forward-difference Jacobians, for every lens model.

#include "DAzido/Profiler.h"
#include "kernel/optim/CameraParameters.h"
#include "kernel/optim/NormalEquations.h"
#include "kernel/optim/OptimEngine.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace OptimDiffDetail
{
// Fits the free cameras by Levenberg-Marquardt on a packed parameter vector x, finding derivatives
// by shifting one unknown at a time and measuring the residuals again. DiffKernel gathers the
// links, packs the cameras into x, then in each iteration takes a Jacobian from BuildDiffJacobian
// and tries damped steps until one lowers the RMS. The residual functions read the cameras member
// and never see x, so a changed x counts only once it is unpacked into cameras. BuildDiffJacobian
// also relies on maxLinkCount, which DiffKernel sets from its link list. The fisheye flag selects
// the residual form and, in DiffKernel, the solver too.
constexpr double Step = 1e-5;
// Turns a residual change into a slope: a residual that goes from 0.5000 to 0.5002 gives 0.0002 *
// 100000 = 20.
const double InvStep = 1.0 / Step;

// Keeps whole copies of the listed cameras so that DiffKernel can undo its work when an unexpected
// exception passes through. Entry k of saved belongs to index k of pictures, and Restore writes by
// those indexes, so the camera vector must not shrink or be reordered in between.
struct CameraSnapshot
{
    std::vector<int> pictures;
    std::vector<CCamera> saved;
    void Take(const std::vector<CCamera>& cams, const std::vector<int>& a, const std::vector<int>& b)
    {
        pictures = a;
        pictures.insert(pictures.end(), b.begin(), b.end());
        saved.clear();
        for (int p : pictures)
            saved.push_back(cams[size_t(p)]);
    }
    void Restore(std::vector<CCamera>& cams) const
    {
        for (size_t k = 0; k < pictures.size(); ++k)
            cams[size_t(pictures[k])] = saved[k];
    }
};
} // namespace OptimDiffDetail

// Rows follow the links in list order, l.count rows each. Columns hold m unknowns per free
// picture, then the shared ones: with m = 3, unknown 1 of free picture 2 is column 7. C must equal
// the sum of the link counts and maxLinkCount must cover the largest one, since buffer is sized by
// it. The cameras are overwritten during the work and hold x again on return.
void OptimEngine::BuildDiffJacobian(bool fisheye, const std::vector<MatchLink>& links,
                                    const std::vector<int>& freeImages, const std::vector<int>& fixedImages,
                                    const double* x, int P, int C, const OptimUnknowns& u, bool robust,
                                    CSparseMatrix& J)
{
    (void)fixedImages;
    const int m = u.perCamera;
    const int nFree = static_cast<int>(freeImages.size());
    const int nShared = u.sharedCount;
    std::vector<double> buffer(size_t(std::max(maxLinkCount, 1)));
    std::vector<double> r0(size_t(std::max(C, 1)));
    std::vector<double> xp(x, x + P);
    J.Clear();
    J.Init(C, P);

    UnpackCameraParameters(cameras, freeImages, u, x);
    // The baseline for every difference below. It has to use the same model and robust flag as the
    // shifted measurements, or the quotient would mix two residual definitions.
    LinksResiduals(fisheye, links, u.model, robust, r0.data());

    int o = 0;
    for (const MatchLink& l : links)
    {
        for (int t = 0; t < nFree; ++t)
        {
            const int img = freeImages[size_t(t)];
            // A picture's own unknowns cannot move a link it has no part in, so those derivatives
            // are zero and are left unset. This keeps J sparse and saves the residual call: a link
            // fills at most 2 * m of these columns.
            if (img != l.first && img != l.second)
                continue;
            for (int k = 0; k < m; ++k)
            {
                const int c = t * m + k;
                xp[size_t(c)] = x[c] + OptimDiffDetail::Step;
                UnpackOneCameraParameters(cameras, t, freeImages, u, xp.data());
                LinkResiduals(fisheye, l, u.model, robust, buffer.data());
                for (int i = 0; i < l.count; ++i)
                    J.Element(o + i, c) = (buffer[size_t(i)] - r0[size_t(o + i)]) * OptimDiffDetail::InvStep;
                // Both the vector and the camera go back to x before the next column; otherwise
                // the shifts would add up and each column would mix several unknowns.
                xp[size_t(c)] = x[c];
                UnpackOneCameraParameters(cameras, t, freeImages, u, xp.data());
            }
        }
        o += l.count;
    }
    // A shared unknown can move every free camera, so all of them are unpacked and all C residuals
    // measured for each one, giving full columns. They start after the per-picture blocks: with 4
    // free pictures and m = 3, the first is column 12.
    if (u.sharedFocal || u.sharedDistortion)
    {
        std::vector<double> buffer2(size_t(std::max(C, 1)));
        for (int g = 0; g < nShared; ++g)
        {
            const int c = nFree * m + g;
            xp[size_t(c)] = x[c] + OptimDiffDetail::Step;
            UnpackCameraParameters(cameras, freeImages, u, xp.data());
            LinksResiduals(fisheye, links, u.model, robust, buffer2.data());
            for (int i = 0; i < C; ++i)
                J.Element(i, c) = (buffer2[size_t(i)] - r0[size_t(i)]) * OptimDiffDetail::InvStep;
            xp[size_t(c)] = x[c];
        }
        // The loop puts xp back but leaves the cameras at the last shifted value, so they are
        // unpacked from x once more.
        UnpackCameraParameters(cameras, freeImages, u, x);
    }
}

// Unlike DiffKernel, this entry does not set maxLinkCount; the caller must have done so for these
// links.
void OptimEngine::DiffJacobian(const std::vector<MatchLink>& links, const std::vector<int>& freeImages,
                               const std::vector<int>& fixedImages, const double* x, int P, int C,
                               const OptimUnknowns& u, bool robust, CSparseMatrix& J)
{
    BuildDiffJacobian(false, links, freeImages, fixedImages, x, P, C, u, robust, J);
}

void OptimEngine::FisheyeDiffJacobian(const std::vector<MatchLink>& links, const std::vector<int>& freeImages,
                                      const std::vector<int>& fixedImages, const double* x, int P, int C,
                                      const OptimUnknowns& u, bool robust, CSparseMatrix& J)
{
    BuildDiffJacobian(true, links, freeImages, fixedImages, x, P, C, u, robust, J);
}

float OptimEngine::LM_Diff_Sparse(std::vector<int> freeImages, std::vector<int> fixedImages, OptimUnknowns* vars,
                                  int robustMode, float robustThreshold, int relativeThreshold, bool fast,
                                  bool reportProgress)
{
    (void)relativeThreshold;
    (void)fast;
    return DiffKernel(false, std::move(freeImages), std::move(fixedImages), vars, robustMode, robustThreshold,
                      reportProgress);
}

float OptimEngine::LM_fisheye_Diff_Sparse(std::vector<int> freeImages, std::vector<int> fixedImages,
                                          OptimUnknowns* vars, int robustMode, float robustThreshold,
                                          int relativeThreshold, bool fast, bool reportProgress)
{
    (void)relativeThreshold;
    (void)fast;
    return DiffKernel(true, std::move(freeImages), std::move(fixedImages), vars, robustMode, robustThreshold,
                      reportProgress);
}

// Returns the RMS of the last accepted step, or the starting RMS when none was accepted, and
// leaves the fitted values in cameras. vars must not be null. 10000 is returned when there is
// nothing to fit or too few residuals.
float OptimEngine::DiffKernel(bool fisheye, std::vector<int> freeImages, std::vector<int> fixedImages,
                              OptimUnknowns* vars, int robustMode, float robustThreshold, bool reportProgress)
{
    const QString timer = fisheye ? QStringLiteral("OptimizePanorama::LM_fisheye_Diff_Sparse")
                                  : QStringLiteral("OptimizePanorama::LM_Diff_Sparse");
    const QString prefix = fisheye ? QStringLiteral("LM_fisheye_diff_sparse") : QStringLiteral("LM_Diff_Sparse");
    const QString rmsTimer = fisheye ? QStringLiteral("LMSparse::RMS") : QStringLiteral("LMSparse::RMS_byMatches");
    const QString unpackTimer = QStringLiteral("LMSparse::Levmar2Cameras");
    const QString totalTimer = QStringLiteral("LMSparse::Total");

    // Later unpacking takes only the free list, so the fixed cameras get their Update here, once.
    for (int c : fixedImages)
        cameras[size_t(c)].Update(0);

    LinkSet set;
    set.freeImages = freeImages;
    set.fixedImages = fixedImages;
    long long C = 0;
    maxLinkCount = 0;
    // Two free pictures are linked in both orders, a free and a fixed one only once, and two fixed
    // ones not at all, as no unknown can change their residuals. With free 0 and 1, fixed 2, 10
    // points on 0-1 and 5 on 0-2, C is 10 + 5 + 10 = 25.
    for (int a : freeImages)
    {
        for (int b : freeImages)
            if (pairCounts[size_t(a)][size_t(b)] > 0)
                set.links.push_back({a, b, pairCounts[size_t(a)][size_t(b)]});
        for (int c : fixedImages)
            if (pairCounts[size_t(a)][size_t(c)] > 0)
                set.links.push_back({a, c, pairCounts[size_t(a)][size_t(c)]});
    }
    for (const MatchLink& l : set.links)
    {
        C += l.count;
        maxLinkCount = std::max(maxLinkCount, l.count);
    }
    LogLine(QStringLiteral("      %1 : vMatches %2 - totalNMatches %3 | Huber %4, dst %5 | model : %6\n")
                .arg(prefix)
                .arg(set.links.size())
                .arg(C)
                .arg(robustMode == 2 ? 1 : 0)
                .arg(static_cast<double>(robustThreshold))
                .arg(vars->model));
    LogLine(QStringLiteral("      COND F=%1, K=%2, FF=%3, OFF=%4, 3D=%5\n")
                .arg(CameraConditioning::Focal)
                .arg(CameraConditioning::Distortion)
                .arg(CameraConditioning::FisheyeFocal)
                .arg(CameraConditioning::Offset)
                .arg(CameraConditioning::MatrixH));
    if (freeImages.empty())
        return 10000.0f;

    OptimDiffDetail::CameraSnapshot before;
    before.Take(cameras, freeImages, fixedImages);

    int P = 0;
    std::vector<double> x;
    PackCameraParameters(cameras, freeImages, fixedImages, P, x, *vars);
    // Fewer residuals than unknowns, say 10 against 12, cannot determine x. Leaving before
    // Profiler::Start means no timer is left running.
    if (C < P)
        return 10000.0f;
    Profiler::Start(timer);
    const int Ci = static_cast<int>(C);
    std::vector<double> xt(size_t(P), 0.0);
    int iteration = 0;
    double initRms = -1.0, finalRms = -1.0;
    int code = LmSchedule::None;
    Profiler::Start(totalTimer);
    LmSchedule schedule(100, 0.001f, 0.0001f, 0.02f);
    double lastG = 1e12;
    // True while the cameras are known to hold x. A trial unpacks xt over them, and only an
    // accepted one makes xt the new x.
    bool camerasAtX = false;
    try
    {
        Profiler::Start(unpackTimer);
        UnpackCameraParameters(cameras, freeImages, *vars, x.data());
        Profiler::Stop(unpackTimer);
        camerasAtX = true;
        while (code < 0)
        {
            ++iteration;
            CMatrix r(Ci, 1);
            Profiler::Start(rmsTimer);
            const double w = LinksResiduals(fisheye, set.links, vars->model, true, r.data);
            Profiler::Stop(rmsTimer);
            // Setting finalRms too gives a valid result when no trial is ever accepted.
            if (iteration == 1)
                initRms = finalRms = w;

            CSparseMatrix J;
            Profiler::Start(QStringLiteral("LMSparse::Jacobian"));
            BuildDiffJacobian(fisheye, set.links, freeImages, fixedImages, x.data(), P, Ci, *vars, true, J);
            J.BuildCompressed();
            Profiler::Stop(QStringLiteral("LMSparse::Jacobian"));
            camerasAtX = true;

            CSparseMatrix A;
            Profiler::Start(QStringLiteral("LMSparse::ComputeJtJ"));
            J.transposed = true;
            CSparseMatrix::Multiply(A, J, J);
            Profiler::Stop(QStringLiteral("LMSparse::ComputeJtJ"));
            CMatrix g;
            Profiler::Start(QStringLiteral("LMSparse::ComputeJtR"));
            // The factor -1 gives g = -JtR, which suits a step d that is added to x. J is still
            // flagged as transposed from the product above.
            CSparseMatrix::MultiplyVector(J, r, g, -1.0, 0.0);
            Profiler::Stop(QStringLiteral("LMSparse::ComputeJtR"));

            int trials = 0;
            bool accepted = false;
            bool solveFailed = false;
            double Kprev = 0.0;
            // With a NaN start RMS the test G < w can never hold, so no trial is run.
            while (trials < LmSchedule::MaxTrials && !accepted && !std::isnan(w))
            {
                if (Aborted())
                    break;
                const double K = schedule.Damping();
                // Only the change in damping is added, so A need not be rebuilt for each trial.
                // Lambda starts at 1, adding 1 to the diagonal; after a rejection lambda is 5, the
                // damping 25, and 24 more is added.
                for (int d = 0; d < P; ++d)
                    A.Element(d, d) += K - Kprev;
                Kprev = K;
                A.BuildCompressed();
                CMatrix d;
                Profiler::Start(QStringLiteral("LMSparse::SparseSolve"));
                CSparseMatrix::SolveStatus status;
                if (fisheye)
                    status = SolveNormalEquations(A, g, d);
                else
                {
                    d.Resize(P, 1);
                    // The solver gets a copy, so g stays intact for the next trial.
                    std::vector<double> rhs(g.data, g.data + P);
                    status = CSparseMatrix::Solve(A, rhs.data(), d.data, false, false);
                }
                Profiler::Stop(QStringLiteral("LMSparse::SparseSolve"));
                if (status != CSparseMatrix::SolveStatus::Success)
                {
                    // No trial is counted here. The flag later overrides the code from
                    // EndIteration, which ends the outer loop as well.
                    lastSolveStatus = status;
                    solveFailed = true;
                    break;
                }
                // A step that is not finite never reaches the cameras. The RMS is then measured on
                // them as they stand and the trial still counts, so MaxTrials bounds this case
                // too.
                if (d.IsFinite())
                {
                    for (int k = 0; k < P; ++k)
                        xt[size_t(k)] = x[size_t(k)] + d.data[k];
                    Profiler::Start(unpackTimer);
                    UnpackCameraParameters(cameras, freeImages, *vars, xt.data());
                    Profiler::Stop(unpackTimer);
                    camerasAtX = false;
                }
                else
                    LogLine(QStringLiteral(">>>>>>>>>>>>>>> NOT FINITE\n"));
                Profiler::Start(rmsTimer);
                const double G = LinksResiduals(fisheye, set.links, vars->model, true, nullptr);
                Profiler::Stop(rmsTimer);
                lastG = G;
                ++trials;
                // An equal or NaN RMS counts as a rejection and raises the damping.
                accepted = G < w;
                schedule.Judge(accepted);
                if (accepted)
                {
                    x = xt;
                    finalRms = G;
                    camerasAtX = true;
                }
            }
            LogLine(QStringLiteral("      iteration %1 (LM %2) : Init %3 => %4\n").arg(iteration).arg(trials).arg(w).arg(lastG));
            if (reportProgress)
                StepProgress();
            code = schedule.EndIteration(iteration, w, lastG, Aborted());
            if (solveFailed)
                code = LmSchedule::SolveFailed;
        }
    }
    catch (const std::runtime_error& e)
    {
        ErrorLine(QStringLiteral("%1").arg(QString::fromLocal8Bit(e.what())));
        // The exception may have come while an unknown was shifted or a trial was unpacked, so the
        // cameras are rebuilt from the last accepted x below.
        camerasAtX = false;
    }
    catch (...)
    {
        before.Restore(cameras);
        Profiler::Stop(totalTimer);
        Profiler::Stop(timer);
        throw;
    }
    // After a rejected last trial the cameras still hold xt, which must not be left as the result.
    if (!camerasAtX)
    {
        Profiler::Start(unpackTimer);
        UnpackCameraParameters(cameras, freeImages, *vars, x.data());
        Profiler::Stop(unpackTimer);
    }
    Profiler::Stop(totalTimer);
    LogLine(QStringLiteral("      %1 : Init_RMS %2 - Final_RMS %3 - iterations %4 - stop %5\n")
                .arg(prefix)
                .arg(initRms)
                .arg(finalRms)
                .arg(iteration)
                .arg(code));
    Profiler::Stop(timer);
    return static_cast<float>(finalRms);
}
