// Automatic levelling and line straightening: small fits of one rotation of the
// whole panorama.
#include "kernel/preview/CRenderPreview.h"

#include "kernel/document/PanoDef.h"
#include "kernel/optim/LevMar.h"
#include "ZMath/GeometryUtils.h"

#include <cmath>

namespace RenderPreviewLevelDetail
{
const float Options[LevMar::OptionCount] = {1e-3f, 1e-8f, 1e-8f, 1e-7f, 1e-5f};
constexpr int IterationLimit = 100;

double Roll(const CMatrix& R)
{
    double y, p, r;
    CMatrix::ToAngles(R, y, p, r);
    return r;
}

// Fills one residual per rotation for a trial turn with no yaw, p[0] as pitch and p[1] as roll.
// The turn is multiplied on the right of each rotation, and just the roll of the product is
// judged.
template <class Residual>
void RollCost(const float* p, float* hx, int n, const LevelingData& data, float limit, Residual residual)
{
    const CMatrix C = CMatrix::RotationFromAngles(0.0, double(p[0]), double(p[1]));
    for (int i = 0; i < n && i < data.count; ++i)
        hx[i] = SoftLimit(residual(Roll(data.rotations[size_t(i)] * C)), limit);
}

// Holds the error before and after a fit and the turn it found, which the caller still has to
// apply or reject.
struct FitResult
{
    float init = 0.0f;
    float opt = 0.0f;
    CMatrix rotation;
};

// The rms the log reports: the square root of a squared norm over the count.
float Rms(float squaredNorm, int count) { return std::sqrt(squaredNorm) / float(count); }

// The unknowns start at 0, so the initial error describes the panorama as it stands, and the
// target x is all zeros, so the fit drives the residuals towards 0. data.count must be at least 2,
// one residual for each unknown; both callers see to that.
template <class Cost>
FitResult FitRoll(const Cost& cost, const LevelingData& data)
{
    float p[2] = {0.0f, 0.0f};
    std::vector<float> x(size_t(data.count), 0.0f);
    float info[LevMar::InfoSize] = {};
    LevMar::DifOrThrow([&](const float* q, float* hx, int m, int n) { cost(q, hx, m, n, data); }, p, x.data(),
                       2, data.count, IterationLimit, Options, info);
    FitResult r;
    r.init = Rms(info[LevMar::InitialError], data.count);
    r.opt = Rms(info[LevMar::FinalError], data.count);
    r.rotation = CMatrix::RotationFromAngles(0.0, double(p[0]), double(p[1]));
    return r;
}
} // namespace RenderPreviewLevelDetail

// The residual is the signed distance from the roll to the nearest quarter turn, so upright,
// sideways and upside-down pictures are all accepted. A roll of 100 degrees is folded to -80, c is
// then 10 degrees and is returned; a roll of 30 passes both tests and stays 30.
void LevelCostQuarterTurn(const float* p, float* hx, int /*m*/, int n, const LevelingData& data)
{
    RenderPreviewLevelDetail::RollCost(p, hx, n, data, 0.4f, [](double r) {
        if (r < -M_PI / 2)
            r += M_PI;
        if (r > M_PI / 2)
            r -= M_PI;
        const float a = float(r - M_PI / 2);
        const float c = float(r + M_PI / 2);
        if (std::fabs(c) < float(M_PI / 4))
            return c;
        if (std::fabs(a) < float(M_PI / 4))
            return a;
        return float(r);
    });
}

// Not folded, unlike the quarter-turn cost: an upside-down picture counts as half a turn off. The
// limit is also much tighter, 0.01 against 0.4.
void LevelCostRoll0(const float* p, float* hx, int /*m*/, int n, const LevelingData& data)
{
    RenderPreviewLevelDetail::RollCost(p, hx, n, data, 0.01f, [](double r) { return float(r); });
}

// Zero when the pictures have a roll of -90 degrees; Autoleveling reports this fit as angle 90,
// and the one for +90 as 270.
void LevelCostRollMinus90(const float* p, float* hx, int /*m*/, int n, const LevelingData& data)
{
    RenderPreviewLevelDetail::RollCost(p, hx, n, data, 0.01f, [](double r) { return float(r + M_PI / 2); });
}

void LevelCostRollPlus90(const float* p, float* hx, int /*m*/, int n, const LevelingData& data)
{
    RenderPreviewLevelDetail::RollCost(p, hx, n, data, 0.01f, [](double r) { return float(r - M_PI / 2); });
}

// Works on the flat image, where a direction lies at x = tan(yaw) and y = tan(pitch) / cos(yaw). A
// vertical line needs equal x at its ends, a horizontal one equal y: yaws of 0.10 and 0.12 give
// 0.1003 and 0.1206, a difference of 0.0203 before the soft limit. p[0] turns the horizontals
// alone, since a yaw cannot be judged from the vertical terms here. Residuals are stored verticals
// first.
void VerticalesPlanarCost(const float* p, float* hx, int /*m*/, int /*n*/, const VerticalesData& data)
{
    const CMatrix L = CMatrix::RotationFromAngles(0.0, double(p[1]), double(p[2]));
    const auto yawPitch = [&L](float theta, float phi, double& y, double& q) {
        double r;
        CMatrix::ToAngles(CMatrix::RotationFromAngles(double(theta), double(phi), 0.0) * L, y, q, r);
    };
    for (int k = 0; k < data.verticalCount; ++k)
    {
        const float* v = &data.verticals[size_t(4 * k)];
        double y1, q1, y2, q2;
        yawPitch(v[0], v[1], y1, q1);
        yawPitch(v[2], v[3], y2, q2);
        hx[k] = SoftLimit(float(std::fabs(std::tan(y1) - std::tan(y2))), 0.4f);
    }
    for (int k = 0; k < data.horizontalCount; ++k)
    {
        const float* v = &data.horizontals[size_t(4 * k)];
        double y1, q1, y2, q2;
        yawPitch(v[0], v[1], y1, q1);
        yawPitch(v[2], v[3], y2, q2);
        const double d = std::tan(q1) / std::cos(double(p[0]) + y1) - std::tan(q2) / std::cos(double(p[0]) + y2);
        hx[data.verticalCount + k] = SoftLimit(float(std::fabs(d)), 0.4f);
    }
}

void CRenderPreview::Autoleveling(bool autoTheta)
{
    using namespace RenderPreviewLevelDetail;
    PanoDef& pano = *m_pano;
    const int n = int(pano.cameras.size());
    if (n == 0)
        return;
    // A rotation's transpose is its inverse, so this undoes the orientation of the first camera.
    // It comes before the early return, so a single camera gets it too, and before F0, which is
    // measured on the turned panorama.
    if (autoTheta)
        Rotate(pano.cameras[0].R.Transpose());
    const double F0 = Footprint();
    if (n <= 1)
        return;

    LevelingData data;
    data.count = n;
    for (const CCamera& c : pano.cameras)
        data.rotations.push_back(c.R);
    CMatrix best(3, 3);
    best.SetIdentity();
    // A turn may enlarge the footprint by a tenth at most: with F0 = 2.0, one that gives 2.3 is
    // rejected.
    const double limit = double(1.1f) * F0;

    float init = 0.0f, error = 0.0f;
    int angle = -1;
    if (!autoTheta)
    {
        const FitResult fit = FitRoll(LevelCostQuarterTurn, data);
        init = fit.init;
        error = fit.opt;
        Rotate(fit.rotation);
        if (Footprint() > limit)
            Rotate(fit.rotation.Transpose());
    }
    else
    {
        const FitResult a = FitRoll(LevelCostRoll0, data);
        init = a.init;
        bool good = a.opt < 0.01f;
        float e;
        Rotate(a.rotation);
        if (Footprint() > limit)
        {
            // When the turn is rejected, best stays the identity and e is doubled unless the
            // panorama was already level, which makes a quarter turn easier to accept. With init
            // 0.03 and opt 0.004, e is 0.008, so a fit of 0.006 is tried.
            good = good && a.init < 0.01f;
            e = a.init < 0.01f ? a.opt : 2.0f * a.opt;
        }
        else
        {
            best = a.rotation;
            e = a.opt;
        }
        // Trials are undone so that the next footprint starts from the same pose and data still
        // matches the cameras.
        Rotate(a.rotation.Transpose());
        angle = 0;

        // A quarter-turn fit is taken when the panorama it turns stays within the limit.
        auto tryTurn = [&](const FitResult& fit, int turn) {
            Rotate(fit.rotation);
            if (Footprint() <= limit)
            {
                best = fit.rotation;
                e = fit.opt;
                angle = turn;
            }
            Rotate(fit.rotation.Transpose());
        };
        const FitResult b = FitRoll(LevelCostRollMinus90, data);
        if (e > b.opt && !good)
            tryTurn(b, 90);

        const FitResult c = FitRoll(LevelCostRollPlus90, data);
        // The opposite turn is tried just when the first one was taken, and must beat it by more
        // than a tenth: against e = 0.010 it needs less than 0.009.
        if (e * 0.9f > c.opt && angle == 90 && !good)
            tryTurn(c, 270);
        Rotate(best);
        error = e;
    }
    Log(QStringLiteral("  Autoleveling : rms init %1, rms optim %2, angle %3\n").arg(init).arg(error).arg(angle));
}

// The type is read from the projection object, which must exist. ComputePosition calls this before
// it settles the projection, so the object of the earlier state decides. Horizontal lines are used
// in the planar case alone.
void CRenderPreview::ApplyVerticales(std::vector<float> vertVertexes, std::vector<float> horiVertexes)
{
    if (m_pano->projectionObject->GetType() == ProjectionType_Planar)
        VerticalesPlanar(std::move(vertVertexes), std::move(horiVertexes));
    else
        VerticalesByAngles(std::move(vertVertexes));
}

void CRenderPreview::VerticalesByAngles(std::vector<float> vertVertexes)
{
    using namespace RenderPreviewLevelDetail;
    PanoDef& pano = *m_pano;
    const int n = int(vertVertexes.size() / 4);
    CMatrix R(3, 3);
    R.SetIdentity();
    // The end points go in as (y, -x), a quarter turn of the coordinates: a vertical line from
    // (100, 50) to (100, 250) becomes (50, -100) to (250, -100), which is horizontal.
    const auto tilt = [&pano](const float* v) {
        return pano.DragAngle(double(v[1]), -double(v[0]), double(v[3]), -double(v[2]));
    };
    if (n == 1)
    {
        const double a = tilt(vertVertexes.data());
        R = CMatrix::RotationFromAngles(0.0, 0.0, double(float(-a)));
    }
    else if (n >= 2)
    {
        // Treats each line as a camera that looks at the line's middle and is rolled by its tilt,
        // so the levelling fit can straighten lines as it does pictures.
        LevelingData data;
        data.count = n;
        for (int k = 0; k < n; ++k)
        {
            const float* v = &vertVertexes[size_t(4 * k)];
            const double a = tilt(v);
            const float mx = (v[0] + v[2]) * 0.5f;
            const float my = (v[1] + v[3]) * 0.5f;
            double theta, phi;
            pano.PanoXYtoThetaPhi(double(mx), double(my), theta, phi);
            data.rotations.push_back(CMatrix::RotationFromAngles(theta, phi, a));
        }
        const FitResult fit = FitRoll(LevelCostQuarterTurn, data);
        R = fit.rotation;
    }
    // The transpose reverses R, so a single line ends in a roll by +a. Without lines R is the
    // identity.
    Rotate(R.Transpose());
}

void CRenderPreview::VerticalesPlanar(std::vector<float> vertVertexes, std::vector<float> horiVertexes)
{
    using namespace RenderPreviewLevelDetail;
    const int nV = int(vertVertexes.size() / 4);
    const int nH = int(horiVertexes.size() / 4);
    // Without any line there is nothing to straighten (and nothing to collect).
    if (nV == 0 && nH == 0)
        return;
    VerticalesData data;
    const auto collect = [this](const float* v, std::vector<float>& out) {
        double t1, p1, t2, p2;
        m_pano->PanoXYtoThetaPhi(double(v[0]), double(v[1]), t1, p1);
        m_pano->PanoXYtoThetaPhi(double(v[2]), double(v[3]), t2, p2);
        out.insert(out.end(), {float(t1), float(p1), float(t2), float(p2)});
    };
    // The fit has three unknowns and needs at least as many residuals, so the lines are repeated
    // until there are three: one line is stored three times, two lines twice, giving four. The
    // counters advance with the stored data, which the cost relies on for its layout.
    while (data.verticalCount + data.horizontalCount < 3)
    {
        for (int k = 0; k < nV; ++k, ++data.verticalCount)
            collect(&vertVertexes[size_t(4 * k)], data.verticals);
        for (int k = 0; k < nH; ++k, ++data.horizontalCount)
            collect(&horiVertexes[size_t(4 * k)], data.horizontals);
    }
    const int count = data.verticalCount + data.horizontalCount;
    float p[3] = {0.0f, 0.0f, 0.0f};
    std::vector<float> x(size_t(count), 0.0f);
    LevMar::DifOrThrow([&data](const float* q, float* hx, int m, int n) { VerticalesPlanarCost(q, hx, m, n, data); },
                       p, x.data(), 3, count, IterationLimit, Options, nullptr);
    Rotate(CMatrix::RotationFromAngles(double(p[0]), double(p[1]), double(p[2])));
}
