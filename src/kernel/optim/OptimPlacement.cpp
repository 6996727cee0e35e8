// Placement of the pictures one after the other: reference and link choice, the local
// solve of each link with its robust fallback, periodic global solves, and the purge
// of the pairs that diverged.

#include "kernel/document/PanoDef.h"
#include "kernel/optim/OptimizePanorama.h"

#include "ZMath/Svd3x3.h"

#include <algorithm>
#include <cmath>

namespace OptimPlacementDetail
{
constexpr double Pi = 3.14159265358979323846;

QString RmsText(double r)
{
    return QStringLiteral("%1").arg(r, 8, 'g', 6);
}

bool Contains(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// Detected points of one record; a record read from a project may carry 0 or -1
// there, and then its current point count stands in.
int DetectedPoints(const std::vector<std::vector<CMatch2D>>& matches, const std::vector<std::vector<int>>& counts,
                   int a, int b)
{
    const int initial = matches[size_t(a)][size_t(b)].initialNbPoints;
    if (initial > 0)
        return initial;
    return std::max(0, counts[size_t(a)][size_t(b)]);
}
// A new picture starts from its partner's orientation, and from its lens values when
// both use the same lens model (a focal in pixels means nothing to a fisheye, whose
// focal is its field of view).
void SeedFromPartner(const CCamera& partner, CCamera& next)
{
    next.R = partner.R;
    if (partner.Model != next.Model)
        return;
    next.F = partner.F;
    next.K1 = partner.K1;
}

// The points of a pair, the partner's and the new picture's, from whichever record
// holds them.
struct PairPoints
{
    PairPoints(const std::vector<std::vector<CMatch2D>>& matches, const std::vector<std::vector<int>>& counts,
               int partner, int next)
        : direct(counts[size_t(partner)][size_t(next)] >= 1),
          record(direct ? matches[size_t(partner)][size_t(next)] : matches[size_t(next)][size_t(partner)]),
          partner(direct ? record.points1 : record.points2), next(direct ? record.points2 : record.points1)
    {
    }
    bool direct;
    const CMatch2D& record;
    const CMatrix& partner;
    const CMatrix& next;
};
} // namespace OptimPlacementDetail

// ---------------------------------------------------------------------------
// Link choice

void OptimizePanorama::ChooseReferencePair(std::vector<int> list, int& first, int& second) const
{
    using OptimPlacementDetail::DetectedPoints;
    first = 0;
    second = 0;
    int best = 0;
    const size_t n = list.size();
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < i; ++j)
        {
            const int a = list[i], b = list[j];
            if (pairCounts[size_t(a)][size_t(b)] <= 0 && pairCounts[size_t(b)][size_t(a)] <= 0)
                continue;
            const int s = DetectedPoints(pairMatches, pairCounts, a, b) + DetectedPoints(pairMatches, pairCounts, b, a);
            if (s > best)
            {
                first = a;
                second = b;
                best = s;
            }
        }
}

void OptimizePanorama::ChooseNextLink(std::vector<int> list, int& partner, int& next, std::vector<int> placed) const
{
    using OptimPlacementDetail::DetectedPoints;
    std::vector<int> inPlaced, candidates;
    for (int p : list)
        (OptimPlacementDetail::Contains(placed, p) ? inPlaced : candidates).push_back(p);
    const auto linked = [&](int a, int b) {
        return pairCounts[size_t(a)][size_t(b)] > 0 || pairCounts[size_t(b)][size_t(a)] > 0;
    };
    std::vector<int> score(candidates.size(), 0);
    for (int p : inPlaced)
        for (size_t k = 0; k < candidates.size(); ++k)
        {
            const int c = candidates[k];
            if (!linked(p, c))
                continue;
            const double s = static_cast<double>(DetectedPoints(pairMatches, pairCounts, p, c))
                           + static_cast<double>(DetectedPoints(pairMatches, pairCounts, c, p)) + 1000000.0
                           + static_cast<double>(score[k]);
            score[k] = static_cast<int>(s);
        }
    partner = -1;
    next = -1;
    int bestScore = 0;
    for (size_t k = 0; k < candidates.size(); ++k)
        if (score[k] > bestScore)
        {
            bestScore = score[k];
            next = candidates[k];
        }
    if (next < 0)
        return;
    int bestSum = 0;
    for (int p : inPlaced)
    {
        if (!linked(p, next))
            continue;
        const int s = DetectedPoints(pairMatches, pairCounts, p, next) + DetectedPoints(pairMatches, pairCounts, next, p);
        if (s > bestSum)
        {
            bestSum = s;
            partner = p;
        }
    }
}

// ---------------------------------------------------------------------------
// Solves

double OptimizePanorama::SolvePair(bool analyticKernel, int partner, int next, OptimUnknowns* vars)
{
    savedCameras = cameras;
    if (analyticKernel)
        return static_cast<double>(DenseBundleAdjustLM({next}, {partner}, 0, 3.0f, 1, false, false));
    OptimUnknowns local;
    local.sharedFocal = false;
    local.sharedDistortion = vars ? vars->sharedDistortion : false;
    return static_cast<double>(LM_fisheye_Diff_Sparse({next}, {partner}, &local, 0, 3.0f, 1, true, false));
}

double OptimizePanorama::SolveGlobal(bool analyticKernel, std::vector<int> freeImages, std::vector<int> fixed,
                                     OptimUnknowns* vars, bool saveCameras)
{
    if (saveCameras)
        savedCameras = cameras;
    // The placed list starts with the fixed pictures: listed twice, a fixed picture
    // would be adjusted through its free copy.
    freeImages.erase(std::remove_if(freeImages.begin(), freeImages.end(),
                                    [&fixed](int p) { return OptimPlacementDetail::Contains(fixed, p); }),
                     freeImages.end());
    if (analyticKernel)
        return static_cast<double>(
            LM_Analytic_Sparse(std::move(freeImages), std::move(fixed), 0, 3.0f, 1, true, false));
    OptimUnknowns local;
    local.sharedFocal = vars ? vars->sharedFocal : false;
    local.sharedDistortion = vars ? vars->sharedDistortion : false;
    return static_cast<double>(
        LM_fisheye_Diff_Sparse(std::move(freeImages), std::move(fixed), &local, 0, 3.0f, 1, true, false));
}

void OptimizePanorama::EstimatePairRotation(int partner, int next)
{
    CCamera& cp = cameras[size_t(partner)];
    CCamera& cn = cameras[size_t(next)];
    cp.Update(0);
    cn.Update(0);
    const OptimPlacementDetail::PairPoints pair(pairMatches, pairCounts, partner, next);
    const CMatrix& P = pair.partner;
    const CMatrix& Q = pair.next;
    const int N = P.cols;
    // No point: no centroid to turn towards.
    if (N <= 0 || Q.cols < N)
        return;
    float xP = 0.0f, yP = 0.0f, xQ = 0.0f, yQ = 0.0f;
    for (int k = 0; k < N; ++k)
    {
        xP = static_cast<float>(static_cast<double>(xP) + P.Get(1, k));
        yP = static_cast<float>(static_cast<double>(yP) + P.Get(0, k));
        xQ = static_cast<float>(static_cast<double>(xQ) + Q.Get(1, k));
        yQ = static_cast<float>(static_cast<double>(yQ) + Q.Get(0, k));
    }
    const float fn = static_cast<float>(N);
    double lonA0, latA0, lonA, latA, lonB0, latB0, lonB, latB;
    cp.PixelToSphere(0.0, 0.0, lonA0, latA0);
    cp.PixelToSphere(static_cast<double>(xP / fn), static_cast<double>(yP / fn), lonA, latA);
    cn.PixelToSphere(0.0, 0.0, lonB0, latB0);
    cn.PixelToSphere(static_cast<double>(xQ / fn), static_cast<double>(yQ / fn), lonB, latB);
    const double d1 = (lonA - lonA0) + lonB0 - lonB;
    const double d2 = (latA - latA0) + latB0 - latB;
    cn.R = cn.R * CMatrix::RotationFromAngles(d1, d2, 0.0);
}

// Turns `next` so that the rays of its matched points best meet those of `partner`,
// both read with their current lens values. The centroid estimate above cannot turn
// a picture around: the shared points of two back-to-back fisheyes lie on a ring
// round both circles, whose centroid is each picture's centre.
bool OptimizePanorama::FitPairRotationToRays(int partner, int next)
{
    CCamera& cp = cameras[size_t(partner)];
    CCamera& cn = cameras[size_t(next)];
    cp.Update(0);
    cn.Update(0);
    const OptimPlacementDetail::PairPoints pair(pairMatches, pairCounts, partner, next);
    const CMatrix& P = pair.partner;
    const CMatrix& Q = pair.next;
    const int N = std::min(P.cols, Q.cols);
    if (N < 3)
        return false;
    // a: world rays of the partner's points; b: those of next's points as it stands.
    std::vector<double> a[3], b[3];
    for (int k = 0; k < N; ++k)
    {
        double u[3], v[3];
        cp.PixelToDirection(P.Get(1, k), P.Get(0, k), u[0], u[1], u[2]);
        cn.PixelToDirection(Q.Get(1, k), Q.Get(0, k), v[0], v[1], v[2]);
        const double nu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        const double nv = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (!(nu > 0.0 && nv > 0.0 && std::isfinite(nu) && std::isfinite(nv)))
            continue;
        for (int e = 0; e < 3; ++e)
        {
            a[e].push_back(u[e] / nu);
            b[e].push_back(v[e] / nv);
        }
    }
    const int n = static_cast<int>(a[0].size());
    if (n < 3)
        return false;
    // T b ~ a turns next's world rays onto the partner's: its pixels then see T R^T u.
    CMatrix T(3, 3);
    FitRotation3d(n, b[0].data(), b[1].data(), b[2].data(), a[0].data(), a[1].data(), a[2].data(), T);
    if (!T.IsFinite())
        return false;
    cn.R = cn.R * T.Transpose();
    cn.Update(0);
    return true;
}

void OptimizePanorama::PositionPairAcrossModels(int partner, int next)
{
    EstimatePairRotation(partner, next);
}

double OptimizePanorama::RobustLocalStep(bool analyticKernel, int partner, int next, OptimUnknowns* vars,
                                         double maxErr)
{
    using OptimPlacementDetail::RmsText;
    cameras = savedCameras;
    double r = SolvePair(analyticKernel, partner, next, vars);
    Log(QStringLiteral("    LO1 rms=%1").arg(RmsText(r)));
    if (r < maxErr)
        return r;

    cameras = savedCameras;
    if (cameras[size_t(partner)].Model == cameras[size_t(next)].Model)
        EstimatePairRotation(partner, next);
    else
        PositionPairAcrossModels(partner, next);
    const CMatrix m = cameras[size_t(next)].R;
    // The seeded state, to which every orientation trial returns.
    const std::vector<CCamera> seeded = cameras;

    double best = 1e10;
    CMatrix bestR;
    double bestNextF = 0.0, bestPartnerF = 0.0;
    // Fits the pair from the current start and keeps the best; true when it is good.
    const auto trial = [&](const QString& label) {
        r = SolvePair(analyticKernel, partner, next, vars);
        if (r < best)
        {
            best = r;
            bestR = cameras[size_t(next)].R;
            bestNextF = cameras[size_t(next)].F;
            bestPartnerF = cameras[size_t(partner)].F;
        }
        Log(QStringLiteral("    %1 rms=%2").arg(label, RmsText(r)));
        return r < maxErr;
    };
    for (int k = 0; k < 4; ++k)
    {
        cameras = seeded;
        CCamera& cn = cameras[size_t(next)];
        OptimPlacementDetail::SeedFromPartner(cameras[size_t(partner)], cn);
        cn.R = m * CMatrix::RotationFromAngles(0.0, 0.0, k * OptimPlacementDetail::Pi / 2.0);
        if (trial(QStringLiteral("LO2")))
            return r;
    }
    // Last orientation trial: the rotation that brings the matched rays together.
    cameras = seeded;
    OptimPlacementDetail::SeedFromPartner(cameras[size_t(partner)], cameras[size_t(next)]);
    if (FitPairRotationToRays(partner, next) && trial(QStringLiteral("LO2 rays")))
        return r;
    if (best < 1e10)
    {
        cameras[size_t(next)].R = bestR;
        cameras[size_t(next)].F = bestNextF;
        cameras[size_t(partner)].F = bestPartnerF;
    }
    else
        // No trial gave a usable RMS: go on from the seeded state.
        cameras = seeded;

    Log(QStringLiteral("  CleanKeypoints %1 %2").arg(partner).arg(next));
    CleanPairPoints(analyticKernel, partner, next, 0, 10.0, 0, 0);
    r = SolvePair(analyticKernel, partner, next, vars);
    Log(QStringLiteral("    LO3 rms=%1").arg(RmsText(r)));
    if (r < maxErr)
        return r;

    Log(QStringLiteral(" Internal divergence, removing pair\n"));
    pairCounts[size_t(partner)][size_t(next)] = -std::abs(pairCounts[size_t(partner)][size_t(next)]);
    pairCounts[size_t(next)][size_t(partner)] = -std::abs(pairCounts[size_t(next)][size_t(partner)]);
    return -1.0;
}

void OptimizePanorama::PurgeRemovedPairs(std::vector<int> list)
{
    savedCameras = cameras;
    for (int a : list)
        for (int b : list)
        {
            if (pairCounts[size_t(a)][size_t(b)] >= 0)
                continue;
            pairCounts[size_t(a)][size_t(b)] = 0;
            pairCounts[size_t(b)][size_t(a)] = 0;
            pairMatches[size_t(a)][size_t(b)].Clear();
            pairMatches[size_t(b)][size_t(a)].Clear();
        }
}

// ---------------------------------------------------------------------------
// Stages

// The pictures placed before the first link: the fixed ones, or else the reference
// picture of `candidates` (then one picture counts as placed in `h`).
std::vector<int> OptimizePanorama::StartPlacement(const std::vector<int>& candidates, const std::vector<int>& fixed,
                                                  int& h)
{
    h = 0;
    if (!fixed.empty())
        return fixed;
    int first, second;
    ChooseReferencePair(candidates, first, second);
    h = 1;
    Log(QStringLiteral("  Image %1 - reference image\n").arg(first, 3));
    return {first};
}

// Places `next` from its placed `partner`: seeded with the partner's camera, then the
// pair fitted, robustly when the plain fit stays above maxErr. False when the pair
// was given up.
bool OptimizePanorama::PlaceFromPartner(bool analytic, int partner, int next, int rank, int total,
                                        OptimUnknowns* vars, double maxErr)
{
    Log(QStringLiteral("  Image %1 - linked to %2 (%3/%4) \n").arg(next, 3).arg(partner).arg(rank).arg(total));
    OptimPlacementDetail::SeedFromPartner(cameras[size_t(partner)], cameras[size_t(next)]);
    if (Aborted())
        return true;
    double r = SolvePair(analytic, partner, next, vars);
    Log(QStringLiteral("    LO rms=%1\n").arg(OptimPlacementDetail::RmsText(r)));
    if (r > maxErr)
        r = RobustLocalStep(analytic, partner, next, vars, maxErr);
    return r >= 0.0;
}

std::vector<int> OptimizePanorama::LocalOptimize(std::vector<int> movable, std::vector<int> fixed,
                                                 OptimUnknowns* vars, double maxErr)
{
    using OptimPlacementDetail::RmsText;
    const int n = static_cast<int>(movable.size());
    // Nothing to place (and no picture 0 to take as reference in an empty document).
    if (n == 0 || pairCounts.empty())
        return movable;
    const int goStride = n <= 50 ? 1 : std::min(n / 10, 50);

    int h = 0;
    std::vector<int> placed = StartPlacement(movable, fixed, h);
    std::vector<int> placedAtLastGlobal = placed;
    std::vector<int> sinceLastGlobal;

    Q_EMIT ProgressNextStage(2, n, tr("Local optimizing"));
    Log(QStringLiteral("  Optimizing system\n"));
    bool linkedAll = true;
    while (h < n)
    {
        int partner, next;
        ChooseNextLink(movable, partner, next, placed);
        if (partner == -1)
        {
            DumpCameras(placed, 0);
            DumpRMS(true, placed, 0);
            linkedAll = false;
            break;
        }
        if (!PlaceFromPartner(true, partner, next, h + 1, n, vars, maxErr))
            continue;
        placed.push_back(next);
        sinceLastGlobal.push_back(next);
        if (!Aborted() && options.lgOption && h % goStride == 0)
        {
            if (goStride == 1)
            {
                const double g = SolveGlobal(true, placed, fixed, vars, true);
                Log(QStringLiteral("    GO rms=%1\n").arg(RmsText(g)));
                if (g > maxErr)
                    GlobalRelaxation(true, placed, fixed, next, vars, maxErr);
            }
            else
            {
                const double g = SolveGlobal(true, sinceLastGlobal, placedAtLastGlobal, vars, true);
                Log(QStringLiteral("    GO rms=%1\n").arg(RmsText(g)));
                if (g > maxErr)
                    GlobalRelaxation(true, placed, fixed, next, vars, maxErr);
                placedAtLastGlobal = placed;
                sinceLastGlobal.clear();
            }
        }
        ++h;
        Q_EMIT ProgressStep();
    }
    if (!linkedAll)
        placed = movable;
    DumpCameras(placed, 0);
    DumpRMS(true, placed, 0);
    PurgeRemovedPairs(placed);
    return placed;
}

std::vector<int> OptimizePanorama::StackRepresentatives(std::vector<int> list) const
{
    std::vector<int> out;
    for (const std::vector<qint32>& stack : pano->stacks)
        for (qint32 p : stack)
            if (OptimPlacementDetail::Contains(list, p))
            {
                out.push_back(p);
                break;
            }
    return out;
}

std::vector<int> OptimizePanorama::Positioning(std::vector<int> movable, std::vector<int> fixed,
                                               OptimUnknowns* vars, double maxErr)
{
    using OptimPlacementDetail::RmsText;
    const int n = static_cast<int>(movable.size());
    if (n == 0 || pairCounts.empty())
        return movable;
    const std::vector<int> representatives = StackRepresentatives(movable);
    const int model = vars ? vars->model : 0;
    int globalSolves = 0;

    int h = 0;
    std::vector<int> placed = StartPlacement(representatives, fixed, h);

    Q_EMIT ProgressNextStage(2, n, tr("Positioning"));
    Log(QStringLiteral("  Optimizing system\n"));
    bool linkedAll = true;
    while (h < n)
    {
        int partner, next;
        ChooseNextLink(representatives, partner, next, placed);
        if (partner == -1)
            ChooseNextLink(movable, partner, next, placed);
        if (partner == -1)
        {
            DumpCameras(placed, 0);
            DumpRMS(false, placed, model);
            linkedAll = false;
            break;
        }
        if (!PlaceFromPartner(false, partner, next, h + 1, n, vars, maxErr))
            continue;
        placed.push_back(next);
        DumpCameras(placed, 0);
        if (!Aborted() && options.lgOption && globalSolves < 5)
        {
            ++globalSolves;
            const double g = SolveGlobal(false, placed, fixed, vars, true);
            Log(QStringLiteral("    GO rms=%1\n").arg(RmsText(g)));
        }
        ++h;
        Q_EMIT ProgressStep();
    }
    if (!linkedAll)
        placed = movable;
    DumpCameras(placed, 0);
    DumpRMS(false, placed, model);
    PurgeRemovedPairs(placed);
    return placed;
}
