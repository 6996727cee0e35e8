/*
 * Finds the bright image circle in an 8-bit grey picture and returns a score for the fit. The
 * picture is resampled into polar form around its centre, smoothed by a median and differentiated
 * along the radius; each ray then yields one edge point. FitCircleRansac draws triples of these
 * points through CircleFromThreeEdgePoints and keeps the circle that the points support best. Five
 * passes with rising edge thresholds share one CircleFitState, and the best-scoring pass sets the
 * results.
 */
#include "ZImage/ImageCircle.h"

#include "ZImage/ZImage.h"
#include "DAzido/ZException.h"
#include "ZMath/Solve3.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numbers>

namespace
{

// Cosines and sines of whole degrees to six significant digits.
struct TrigTables
{
    std::array<double, 360> cos;
    std::array<double, 360> sin;

    static double SixDigits(double v)
    {
        // Going through text gives the double nearest to the six-digit decimal: cos 45 degrees,
        // 0.70710678..., becomes 0.707107.
        char text[32];
        std::snprintf(text, sizeof text, "%.6g", v);
        return std::strtod(text, nullptr);
    }

    TrigTables()
    {
        for (int a = 0; a < 360; ++a) {
            double c = std::cos(a * std::numbers::pi / 180.0);
            double s = std::sin(a * std::numbers::pi / 180.0);
            if (a % 90 == 0) { // exact zeros and ones on the axes
                c = std::round(c);
                s = std::round(s);
            }
            cos[a] = SixDigits(c);
            sin[a] = SixDigits(s);
        }
    }
};

const TrigTables& Trig()
{
    static const TrigTables tables;
    return tables;
}

inline int Nearest(double v)
{
    return int(std::lround(v)); // halves away from zero
}

inline int16_t Saturate(int v)
{
    return int16_t(std::clamp(v, int(std::numeric_limits<int16_t>::min()),
                              int(std::numeric_limits<int16_t>::max())));
}

// A plane of 16-bit samples: rows are radii, columns angles with two wrap
// columns on each side (column a + 2 holds angle a).
struct PolarPlane
{
    int firstRadius = 0;
    int rows = 0;
    std::vector<int16_t> data;

    void Init(int first, int count)
    {
        firstRadius = first;
        rows = count;
        data.assign(std::size_t(rows) * 364, 0);
    }
    // The radius must lie in firstRadius .. firstRadius + rows - 1; nothing checks it.
    int16_t* Row(int radius) { return data.data() + std::size_t(radius - firstRadius) * 364; }
    const int16_t* Row(int radius) const { return data.data() + std::size_t(radius - firstRadius) * 364; }
    int16_t At(int radius, int angle) const { return Row(radius)[angle + 2]; }
    void Wrap()
    {
        for (int r = 0; r < rows; ++r) {
            // Columns 0 and 1 receive angles 358 and 359, columns 362 and 363 angles 0 and 1, so
            // filters can read two angles past either end without a modulo.
            int16_t* p = data.data() + std::size_t(r) * 364;
            p[0] = p[360];
            p[1] = p[361];
            p[362] = p[2];
            p[363] = p[3];
        }
    }
};

int CountNonBorder(const std::vector<CircleEdgePoint>& points)
{
    return int(std::count_if(points.begin(), points.end(), [](const CircleEdgePoint& p) { return !p.border; }));
}

int16_t Median9(int16_t* v)
{
    // Only the fifth smallest of the nine values is needed, so a partial sort is enough; it
    // reorders the caller's array.
    std::nth_element(v, v + 4, v + 9);
    return v[4];
}
}

CircleCandidate CircleFromThreeEdgePoints(CircleFitState& state)
{
    const auto& pts = state.points;
    const unsigned n = unsigned(pts.size());
    // Fewer than three usable points would make the draw below endless.
    if (CountNonBorder(pts) < 3)
        return {};
    int k[3];
    int held = 0;
    while (held < 3) {
        const int i = int(unsigned(state.random()) % n);
        if (pts[i].border)
            continue;
        // The same point twice would give two equal equations and no unique solution.
        bool repeated = false;
        for (int j = 0; j < held; ++j)
            repeated = repeated || k[j] == i;
        if (!repeated)
            k[held++] = i;
    }
    // rho = r + a cos + b sin through the three points.
    float m[3][3];
    float rhs[3];
    // For a centre offset (a, b) that is small against r, the circle's distance along a ray is
    // close to r + a cos + b sin, which makes the problem linear in r, a and b.
    for (int i = 0; i < 3; ++i) {
        m[i][0] = 1.0f;
        m[i][1] = float(pts[k[i]].cos);
        m[i][2] = float(pts[k[i]].sin);
        rhs[i] = float(pts[k[i]].radius);
    }
    float x[3];
    // A system without a solution yields a circle of radius 0, which gathers no inliers when
    // scored.
    if (!SolvePivoted3(m, rhs, x))
        return {};
    const double r = x[0], a = x[1], b = x[2];
    // A centre too far from the middle is rejected in favour of a centred circle through the first
    // drawn point.
    if (a * a + b * b < state.offsetLimit)
        return {a, b, r};
    return {0.0, 0.0, pts[k[0]].radius};
}

void FitCircleRansac(CircleFitState& state)
{
    // Only the score is reset. The best offsets and radius keep the values of an earlier run until
    // a candidate scores, so they mean something only when bestScore is above 0.
    state.bestScore = 0.0;
    const double m = double(int(std::min(state.halfWidth, state.halfHeight)));
    const double n = double(state.points.size());
    if (m <= 0 || CountNonBorder(state.points) < 3)
        return;
    for (int it = 0; it < state.iterations; ++it) {
        const CircleCandidate c = CircleFromThreeEdgePoints(state);
        int inliers = 0;
        int bonus = 0;
        for (const CircleEdgePoint& p : state.points) {
            const double dx = p.radius * p.cos - c.offsetX;
            const double dy = p.radius * p.sin - c.offsetY;
            // Signed distance from the candidate circle as a share of the shorter half side: with
            // a half side of 1000, the 0.005 below means 5 pixels.
            const double d = (std::sqrt(dx * dx + dy * dy) - c.radius) / m;
            if (p.border) {
                // The ray reached the picture's edge before any circle edge, which agrees with a
                // candidate lying farther out.
                if (d < 0.0)
                    ++bonus;
            } else if (std::fabs(d) < 0.005) {
                ++inliers;
            } else if (!(state.halfWidth > c.offsetX + p.cos * c.radius
                         && state.halfHeight > c.offsetY + p.sin * c.radius)) {
                --bonus;
            }
        }
        double ratio = double(inliers) / n;
        if (ratio > 0.05) {
            const double score = double(inliers + bonus) / n;
            if (score > state.bestScore) {
                state.bestScore = score;
                state.bestOffsetX = c.offsetX;
                state.bestOffsetY = c.offsetY;
                state.bestRadius = c.radius;
                ratio = score;
            }
        }
        // A share above 0.6 is good enough to end the search before all iterations are used.
        if (ratio > 0.6)
            break;
    }
}

double ZImage::FindImageCircle(double& radius, double& offsetX, double& offsetY) const
{
    if (IsEmpty() || Type() != Grey)
        ZTHROW_TR("ZException", "Invalid Bitmap");
    if (BitsPerComponent() != 8)
        ZTHROW_TR("ZException", "Invalid Bitmap");

    const TrigTables& trig = Trig();
    const int W = Width();
    const int H = Height();
    const int cx = W / 2;
    const int cy = H / 2;
    const int rmin = int(std::min(W, H) * 0.25);
    // Half the diagonal, the largest radius that can hold pixels: a 400 x 300 picture gives R =
    // 250 and rmin = 75.
    const int R = int(std::sqrt((float(W) * float(W) + float(H) * float(H)) * 0.25f));

    radius = R;
    offsetX = 0.0;
    offsetY = 0.0;
    // Both the score a pass must beat and the result when none does; radius then stays at R with
    // no offset.
    double best = 0.2;
    // Too small to hold rays and their edge filters.
    if (std::min(W, H) < 16)
        return best;

    // 1. Distance from the centre to the picture's edge along every ray.
    std::array<int, 360> len{};
    // Angle of the ray to the corner. For 400 x 300 it is 37, so rays 1 to 36 end at a vertical
    // side and 37 to 89 at a horizontal one; put() mirrors them into the other quadrants.
    const int diag = int(std::atan(double(H) / double(W)) * 180.0 / std::numbers::pi + 0.5);
    len[0] = len[180] = W / 2;
    auto put = [&len](int a, int v) {
        len[a] = v;
        len[180 - a] = v;
        len[180 + a] = v;
        len[360 - a] = v;
    };
    for (int a = 1; a <= diag - 1; ++a)
        put(a, Nearest(W / (2.0 * trig.cos[a])));
    for (int a = std::max(diag, 1); a <= 89; ++a)
        put(a, Nearest(H / (2.0 * trig.sin[a])));
    len[90] = len[270] = H / 2;
    // Rounding must not push a ray past R, the limit of the rows built below.
    for (int& l : len)
        l = std::min(l, R);

    // 2. Polar picture, radii rmin - 2 .. R + 1.
    PolarPlane P;
    // Two extra rows on each side let the median read rho - 2 and rho + 2 at both ends.
    P.Init(rmin - 2, R - rmin + 4);
    for (int rho = rmin - 2; rho <= R + 1; ++rho) {
        int16_t* row = P.Row(rho);
        for (int a = 0; a < 360; ++a) {
            const int x = Nearest(trig.cos[a] * rho + cx);
            const int y = Nearest(trig.sin[a] * rho + cy);
            row[a + 2] = (x >= 0 && x < W && y >= 0 && y < H) ? int16_t(Line(y)[x]) : int16_t(0);
        }
    }
    P.Wrap();

    // 3. Median over a 5 x 5 cross, radii rmin .. R - 1; one extra row on each side
    // repeats the edge so that the derivative can read its neighbours.
    PolarPlane M;
    M.Init(rmin - 1, R - rmin + 2);
    for (int rho = rmin; rho <= R - 1; ++rho) {
        int16_t* out = M.Row(rho);
        for (int a = 0; a < 360; ++a) {
            int16_t v[9];
            const int16_t* c = P.Row(rho) + a + 2;
            v[0] = c[-2]; v[1] = c[-1]; v[2] = c[0]; v[3] = c[1]; v[4] = c[2];
            v[5] = P.At(rho - 2, a);
            v[6] = P.At(rho - 1, a);
            v[7] = P.At(rho + 1, a);
            v[8] = P.At(rho + 2, a);
            out[a + 2] = Median9(v);
        }
    }
    // Copied before Wrap(), so that the repeated rows get their wrap columns too.
    std::copy_n(M.Row(rmin), 364, M.Row(rmin - 1));
    std::copy_n(M.Row(R - 1), 364, M.Row(R));
    M.Wrap();

    // 4. Radial derivative: positive where the picture brightens outward.
    PolarPlane D;
    D.Init(rmin, R - rmin);
    for (int rho = rmin; rho <= R - 1; ++rho) {
        const int16_t* up = M.Row(rho + 1) + 2;
        const int16_t* down = M.Row(rho - 1) + 2;
        int16_t* out = D.Row(rho) + 2;
        for (int a = 0; a < 360; ++a) {
            // Weights 1, 2, 1 across the angle damp noise. A fall from 100 to 20 gives 4 * 20 - 4
            // * 100 = -320, so a threshold of 20 answers to a step of 5 grey levels.
            const int v = (up[a - 1] + 2 * up[a] + up[a + 1]) - (down[a - 1] + 2 * down[a] + down[a + 1]);
            out[a] = Saturate(v);
        }
    }

    auto clampRadius = [rmin, R](int o) { return std::clamp(o, rmin, R - 1); };
    auto med = [&](int o, int a) { return int(M.At(clampRadius(o), a)); };
    auto der = [&](int o, int a) { return int(D.At(clampRadius(o), a)); };

    // 5. Passes with rising edge thresholds; the generator restarts for every call
    // so that equal pictures give equal results.
    CircleFitState fit;
    fit.random.seed(0);
    // The centre may move by up to 4 % of R: with R = 250 that is 10 pixels, compared as 100.
    fit.offsetLimit = (0.04 * R) * (0.04 * R);
    fit.halfWidth = cx;
    fit.halfHeight = cy;
    const int thresholds[5] = {10, 15, 20, 25, 30};
    for (int v : thresholds) {
        fit.points.clear();
        int nonBorder = 0;
        for (int a = 0; a < 360; ++a) {
            const int end = len[a] - 2;
            int o = end;
            bool found = false;
            // Only a ray that ends in the dark can have crossed the circle's edge; a bright end
            // leaves the point at the picture's edge. Without a strong enough fall the search
            // stops at rmin, and that point is still used.
            if (med(end, a) < 30) {
                while (o > rmin) {
                    if (der(o, a) <= -v) {
                        found = true;
                        break;
                    }
                    --o;
                }
            }
            if (found && v > 20) {
                // Skip narrow bright structures outside the real edge.
                for (;;) {
                    // The bright band inside the fall at e must be at least 10 wide. With e = 200
                    // and its inner rise at A = 195 it is only 5 wide, so the search resumes from
                    // 194 for the next fall. Without an inner rise A stays at rmin, and the band
                    // is taken to reach that far.
                    const int e = o;
                    int A = rmin;
                    for (int r = e - 1; r >= rmin + 1; --r)
                        if (der(r, a) >= v) { A = r; break; }
                    if (e - A >= 10) {
                        o = e;
                        break;
                    }
                    if (A <= rmin) {
                        o = A;
                        break;
                    }
                    int next = rmin;
                    for (int r = A - 1; r >= rmin + 1; --r)
                        if (der(r, a) <= -v) { next = r; break; }
                    o = next;
                    if (next <= rmin)
                        break;
                }
            }
            if (med(end, a) >= 30)
                o = end;
            CircleEdgePoint p;
            p.cos = trig.cos[a];
            p.sin = trig.sin[a];
            p.radius = o;
            p.border = !((cx - 6) > int(std::fabs(p.cos * o)) && (cy - 6) > int(std::fabs(p.sin * o)));
            if (!p.border)
                ++nonBorder;
            fit.points.push_back(p);
        }
        if (nonBorder > 2) {
            FitCircleRansac(fit);
            if (fit.bestRadius > rmin + 5 && fit.bestScore > best) {
                best = fit.bestScore;
                // The result is drawn inside the fitted edge, less so for the higher thresholds:
                // 200 becomes 191 at threshold 10 and 193 at 25.
                radius = fit.bestRadius * (v <= 15 ? 0.98 : 0.99) - 5.0;
                offsetX = fit.bestOffsetX;
                offsetY = fit.bestOffsetY;
            }
        }
    }
    // Each point adds at most one to the score, so 1 is reached only with full agreement; the
    // result is kept just below it.
    if (best >= 1.0)
        best = 0.9999;
    return best;
}
