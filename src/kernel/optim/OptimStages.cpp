// Whole-panorama fits, bad point cleaning, relaxation and the report lines.

#include "kernel/document/OptimOptions.h"
#include "kernel/optim/OptimEngine.h"

#include <QtCore/QLocale>

#include <algorithm>
#include <cmath>

namespace OptimStagesDetail
{
constexpr double Pi = 3.14159265358979323846;

// The 'g' format with FloatingPointShortest writes the fewest digits that read back as the same
// double. A float widened on the way in shows its binary tail: 0.1f prints as 0.10000000149011612.
QString Shortest(double v, int width = 0)
{
    return QStringLiteral("%1").arg(v, width, 'g', QLocale::FloatingPointShortest);
}

double Dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double Norm(const double* a) { return std::sqrt(Dot(a, a)); }
double SafeAcos(double c) { return std::acos(std::clamp(c, -1.0, 1.0)); }

// The fisheye kernel's damping only grows while its trials fail, and it stops on the
// first iteration that gains almost nothing: far from the solution (a whole rig of
// fisheyes placed pair by pair) it can stop at several times the final RMS. A fresh
// run starts from small damping again; runs go on while one still gains a hundredth.
template <typename Run>
float UntilSettled(Run run)
{
    // With the loop below this makes at most six runs. For errors 8.0, 7.0, 6.95 the second run
    // gains (7.0 < 7.92) and the third does not (6.95 is above 6.93), so 6.95 is returned. A NaN
    // from a later run counts as no gain and leaves rms as it was.
    float rms = run();
    for (int again = 0; again < 5; ++again)
    {
        const float next = run();
        const bool gained = next < 0.99f * rms;
        rms = std::min(rms, next);
        if (!gained)
            break;
    }
    return rms;
}
} // namespace OptimStagesDetail

// ---------------------------------------------------------------------------
// Final and lens stages

double OptimEngine::OptimiseFinal(bool analytic, std::vector<int> freeImages, std::vector<int> fixedImages,
                                  OptimUnknowns* unknowns, bool robust)
{
    // The fisheye kernel gets its own record with just the sharing flags copied, so model stays 0
    // and no lens bit is set, and layout values written while packing do not reach the caller's
    // record. The analytic branch takes no record at all.
    OptimUnknowns local;
    local.sharedFocal = unknowns->sharedFocal;
    local.sharedDistortion = unknowns->sharedDistortion;
    // Without the robust flag (no caller asks for it) the fit is plain least squares.
    const int robustMode = robust ? 2 : 0;
    const float threshold = 1.0f;
    float rms;
    if (analytic)
        rms = LM_Analytic_Sparse(std::move(freeImages), std::move(fixedImages), robustMode, threshold, 0, false, true);
    else
        rms = OptimStagesDetail::UntilSettled([&] {
            return LM_fisheye_Diff_Sparse(freeImages, fixedImages, &local, robustMode, threshold, 0, false, true);
        });
    return static_cast<double>(rms);
}

// Unlike OptimiseFinal, this hands the caller's own record to the kernel, so the bits in
// unknowns->model choose the lens terms. With analytic set the work goes to LM_Diff_Sparse,
// otherwise the fisheye kernel repeats until it settles.
double OptimEngine::OptimiseLensDistortion(bool analytic, std::vector<int> freeImages,
                                           std::vector<int> fixedImages, OptimUnknowns* unknowns, bool robust)
{
    const int robustMode = robust ? 2 : 0;
    const float threshold = 1.0f;
    float rms;
    if (analytic)
        rms = LM_Diff_Sparse(std::move(freeImages), std::move(fixedImages), unknowns, robustMode, threshold, 0, false,
                             true);
    else
        rms = OptimStagesDetail::UntilSettled([&] {
            return LM_fisheye_Diff_Sparse(freeImages, fixedImages, unknowns, robustMode, threshold, 0, false, true);
        });
    return static_cast<double>(rms);
}

// ---------------------------------------------------------------------------
// Bad point cleaning

void OptimEngine::EmptyRecord(int a, int b)
{
    pairMatches[size_t(a)][size_t(b)].Clear();
}

// Modes 0 and 1 drop single points through CleanPairPoints, by tolerance or by a goal count; mode
// 2 drops whole links. Any other mode writes its log line and changes nothing. Picture numbers are
// zero-based in these log lines, one-based in the Dump lines.
void OptimEngine::PostCleanPairsAndPoints(bool analytic, std::vector<int> pictures, int model,
                                          const OptimOptions* options)
{
    using OptimStagesDetail::Shortest;
    const int mode = options->cbpMode;
    if (mode == 1)
        LogLine(QStringLiteral("    Mode %1, Goal %2\n").arg(mode).arg(options->cbpLimit));
    else if (mode == 2)
        LogLine(QStringLiteral("    Mode %1, Link Tolerance %2\n").arg(mode).arg(Shortest(options->cbpLinkThreshold)));
    else
        LogLine(QStringLiteral("    Mode %1, Tolerance %2\n").arg(mode).arg(Shortest(options->cbpThreshold)));

    const int n = static_cast<int>(pictures.size());
    if (mode == 0 || mode == 1)
    {
        for (int j = 0; j < n; ++j)
            for (int k = j + 1; k < n; ++k)
            {
                const int a = pictures[size_t(j)], b = pictures[size_t(k)];
                if (pairCounts[size_t(a)][size_t(b)] > 0 || pairCounts[size_t(b)][size_t(a)] > 0)
                    CleanPairPoints(analytic, a, b, mode, static_cast<double>(options->cbpThreshold),
                                    options->cbpLimit, model);
            }
    }
    else if (mode == 2)
    {
        // The b < a test below lets one direction of a link through whatever order the list has,
        // so each link is measured once, smaller number first.
        for (int m = 0; m < n; ++m)
            for (int l = 0; l < n; ++l)
            {
                const int a = pictures[size_t(m)], b = pictures[size_t(l)];
                if (b < a || pairCounts[size_t(a)][size_t(b)] <= 0)
                    continue;
                const double rms = ComputeRMS(analytic, {a, b}, model, true, nullptr);
                if (rms > static_cast<double>(options->cbpLinkThreshold))
                {
                    LogLine(QStringLiteral("    Link cleaned ( %1, %2 ) = %3\n").arg(a).arg(b).arg(Shortest(rms)));
                    pairCounts[size_t(a)][size_t(b)] = 0;
                    pairCounts[size_t(b)][size_t(a)] = 0;
                    EmptyRecord(a, b);
                    EmptyRecord(b, a);
                }
            }
    }
}

void OptimEngine::CleanPairPoints(bool analytic, int row, int col, int mode, double threshold, int limit, int model)
{
    const int count = pairCounts[size_t(row)][size_t(col)];
    // A goal below one would keep nothing to rank by: keep at least the best point.
    if (mode == 1)
        limit = std::max(limit, 1);
    // In goal mode a pair with fewer points than the goal is left as it is. That also makes limit
    // - 1 a valid index into the sorted residuals below.
    if (count <= 0 || (mode == 1 && count < limit))
        return;
    const int lo = std::min(row, col), hi = std::max(row, col);
    const CMatch2D old = pairMatches[size_t(lo)][size_t(hi)];
    // Room for every link the pair's RMS walks, and at least the record's own points.
    size_t room = size_t(std::max(count, old.Count()));
    for (const MatchLink& l : LinksAmong({lo, hi}))
        room += size_t(l.count);
    // The first entries are read back as the residuals of the lo-to-hi record, in point order, so
    // the pair must be passed as {lo, hi}.
    std::vector<double> residuals(room, 0.0);
    ComputeRMS(analytic, {lo, hi}, model, true, residuals.data());
    double tolerance = threshold;
    if (mode == 1)
    {
        // The tolerance is the residual at the goal's rank plus a small margin, needed because the
        // keep test is strict. With goal 3 and residuals 0.5, 0.2, 0.9, 0.4 it becomes 0.5001 and
        // the 0.9 point goes. Ties within the margin stay, so more points than the goal can
        // remain.
        std::vector<double> sorted(residuals.begin(), residuals.begin() + count);
        std::sort(sorted.begin(), sorted.end());
        tolerance = sorted[size_t(limit - 1)] + static_cast<double>(0.0001f);
    }
    const int n = old.Count();
    std::vector<int> keep;
    for (int i = 0; i < n; ++i)
        if (residuals[size_t(i)] < tolerance)
            keep.push_back(i);
    const int kept = static_cast<int>(keep.size());
    CMatch2D fresh(kept);
    for (int k = 0; k < kept; ++k)
        for (int r = 0; r < 2; ++r)
        {
            MatrixElementAt(fresh.points1, r, k) = old.points1.Get(r, keep[size_t(k)]);
            MatrixElementAt(fresh.points2, r, k) = old.points2.Get(r, keep[size_t(k)]);
        }
    fresh.initialNbPoints = old.initialNbPoints;
    fresh.rms = 0.0;
    fresh.rmsOutdated = kept != count;
    fresh.temporaryLink = false;
    pairMatches[size_t(lo)][size_t(hi)] = fresh;
    pairCounts[size_t(lo)][size_t(hi)] = kept;
    pairCounts[size_t(hi)][size_t(lo)] = kept;
    CMatch2D& back = pairMatches[size_t(hi)][size_t(lo)];
    // Append adds to the points already there, so the reverse record is emptied first. The true
    // flag asks for the two sides swapped, as in LinkGridNeighbours.
    back.Clear();
    back.Append(fresh, true);
    back.rmsOutdated = kept != count;
}

// ---------------------------------------------------------------------------
// Relaxation

void OptimEngine::RelaxationShake(std::vector<int> pictures, int first, int p, int q)
{
    using namespace OptimStagesDetail;
    (void)first;
    double up[3], uq[3];
    cameras[size_t(p)].ViewDirection(up[0], up[1], up[2]);
    cameras[size_t(q)].ViewDirection(uq[0], uq[1], uq[2]);
    // L is the bisector of the two viewing directions when they have equal length; d below is then
    // half the angle between them.
    const double L[3] = {up[0] + uq[0], up[1] + uq[1], up[2] + uq[2]};
    const double nL = Norm(L);
    // Opposite reference cameras have no bisector: nothing sensible to stretch.
    if (!(nL > 0.0))
        return;
    double d;
    if (Norm(up) * nL != 0.0)
        d = SafeAcos(Dot(up, L) / (Norm(up) * nL));
    else
        d = SafeAcos(Dot(L, uq) / (Norm(uq) * nL));
    // A d of Pi would make the factor Pi / (Pi - d) infinite. The check stands ahead of both
    // loops, so a refused shake leaves the cameras untouched.
    if (!std::isfinite(d) || d >= Pi)
        return;
    // F is divided by the ratio that stretches the angles below: views 60 degrees apart give d =
    // 30 degrees and a ratio of 180 / 150 = 1.2.
    for (int k : pictures)
        cameras[size_t(k)].F /= Pi / (Pi - d);
    for (int k : pictures)
    {
        CCamera& cam = cameras[size_t(k)];
        double u[3];
        cam.ViewDirection(u[0], u[1], u[2]);
        const double nu = Norm(u);
        if (nu == 0.0)
            continue;
        const double a = SafeAcos(Dot(u, L) / (nL * nu));
        const double w[3] = {u[1] * L[2] - u[2] * L[1], u[2] * L[0] - u[0] * L[2], u[0] * L[1] - u[1] * L[0]};
        const double nw = Norm(w);
        if (nw == 0.0)
            continue;
        // t is the target angle from L minus the present angle a, the target being Pi * (a - d) /
        // (Pi - d). This maps d..Pi onto 0..Pi, so p and q go to 0 and the far side stays. With d
        // = 30 and a = 90 degrees the target is 72 and t is -18.
        const double t = a * Pi / (Pi - d) + Pi * d / (d - Pi) - a;
        cam.R = cam.R * CMatrix::RotationFromComponents(w[0] * t / nw, w[1] * t / nw, w[2] * t / nw);
    }
}

// Both orders of a pair are measured, and the strict comparison keeps the first on a tie. Links
// with negated counts are skipped like absent ones, which is how GlobalRelaxation gets a different
// pair on its next attempt.
float OptimEngine::FindWorstPair(bool analytic, std::vector<int> pictures, int& p, int& q)
{
    p = -1;
    q = -1;
    const int n = static_cast<int>(pictures.size());
    if (n == 0)
        return 0.0f;
    float best = 0.0f;
    int evaluated = 0;
    for (int k = 0; k < n; ++k)
        for (int l = 0; l < n; ++l)
        {
            const int a = pictures[size_t(k)], b = pictures[size_t(l)];
            if (pairCounts[size_t(a)][size_t(b)] <= 0 && pairCounts[size_t(b)][size_t(a)] <= 0)
                continue;
            const float rms = static_cast<float>(ComputeRMS(analytic, {a, b}, 0, false, nullptr));
            if (rms > best)
            {
                p = a;
                q = b;
                best = rms;
            }
            ++evaluated;
        }
    // One link yields two evaluations, one per order, so up to two means there is no second link
    // to compare with. The -1 then tells GlobalRelaxation to give up.
    if (evaluated <= 2)
        p = q = -1;
    return best;
}

// Each attempt shakes around the worst pair and refits; if the error is not under maxError, it
// starts over from savedCameras with that pair's link disabled. The caller must have filled
// savedCameras. Returns the RMS reached, or -1 when no pair can be chosen or eight attempts fail.
double OptimEngine::GlobalRelaxation(bool analytic, std::vector<int> freeImages, std::vector<int> fixedImages,
                                     int added, OptimUnknowns* unknowns, double maxError)
{
    (void)added;
    using OptimStagesDetail::Shortest;
    auto fit = [&]() -> double {
        if (analytic)
            return static_cast<double>(LM_Analytic_Sparse(freeImages, fixedImages, 0, 3.0f, 1, true, false));
        OptimUnknowns u;
        if (unknowns)
        {
            u.sharedFocal = unknowns->sharedFocal;
            u.sharedDistortion = unknowns->sharedDistortion;
        }
        return static_cast<double>(LM_fisheye_Diff_Sparse(freeImages, fixedImages, &u, 0, 3.0f, 1, true, false));
    };
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        cameras = savedCameras;
        int p, q;
        const float worst = FindWorstPair(analytic, freeImages, p, q);
        if (p == -1)
            return -1.0;
        RelaxationShake(freeImages, freeImages.empty() ? -1 : freeImages.front(), p, q);
        LogLine(QStringLiteral("    Relaxation shake (%1,%2)\n").arg(p).arg(q));
        double rms = fit();
        LogLine(QStringLiteral("    GO rms=%1\n").arg(Shortest(rms, 8)));
        if (rms < maxError)
            return rms;
        cameras = savedCameras;
        // Negating, say 12 to -12, hides the link from tests for a positive count but keeps its
        // size. The next attempt restores the cameras but not the counts, so each failed attempt
        // takes one more link out.
        pairCounts[size_t(p)][size_t(q)] = -pairCounts[size_t(p)][size_t(q)];
        pairCounts[size_t(q)][size_t(p)] = -pairCounts[size_t(q)][size_t(p)];
        LogLine(QStringLiteral("    RBGP %1, %2 (%3)\n").arg(p).arg(q).arg(Shortest(worst)));
        rms = fit();
        LogLine(QStringLiteral("    GO rms=%1").arg(Shortest(rms, 8)));
        if (rms < maxError)
            return rms;
    }
    return -1.0;
}

// ---------------------------------------------------------------------------
// Report lines

void OptimEngine::DumpCameras(std::vector<int> pictures, int model)
{
    (void)model;
    for (int d : pictures)
    {
        const CCamera& c = cameras[size_t(d)];
        double Y, P, R;
        CMatrix::ToAngles(c.R, Y, P, R);
        QString line = QStringLiteral(
            "      Image %1 - Y=%2 P=%3 R=%4 F=%5 K1=%6 K2=%7 K3=%8 OFFX=%9 OFFY=%10 H=%11 %12 %13 %14 %15 %16 %17 %18 %19\n");
        // Each arg call fills the lowest-numbered marker still open, so the calls must follow the
        // format string: 1 to 5 here, 6 to 10 below, then 11 to 19 from H row by row.
        line = line.arg(d + 1, 3).arg(Y, 8, 'f', 4).arg(P, 8, 'f', 4).arg(R, 8, 'f', 4).arg(c.F, 10, 'f', 5);
        line = line.arg(c.K1, 12, 'e', 5).arg(c.K2, 12, 'e', 5).arg(c.K3, 12, 'e', 5);
        line = line.arg(c.OFFSET_X, 12, 'e', 5).arg(c.OFFSET_Y, 12, 'e', 5);
        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 3; ++col)
                line = line.arg(c.H.rows == 3 && c.H.cols == 3 ? c.H.Get(r, col) : (r == col ? 1.0 : 0.0), 12, 'e', 5);
        LogLine(line);
    }
}

void OptimEngine::DumpRMS(bool analytic, std::vector<int> pictures, int model)
{
    using OptimStagesDetail::Shortest;
    for (int a : pictures)
        for (int b : pictures)
        {
            if (pairCounts[size_t(a)][size_t(b)] <= 0)
                continue;
            const double rms = ComputeRMS(analytic, {a, b}, model, true, nullptr);
            LogLine(QStringLiteral("      DumpRMS ( %1, %2 ) = %3\n").arg(a + 1, 3).arg(b + 1, 3).arg(Shortest(rms)));
        }
}
