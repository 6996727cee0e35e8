#include "kernel/detect/FisheyeCircle.h"

#include "ZImage/ZImage.h"
#include "ZMath/Solve3.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace FisheyeCircleDetail
{
struct Point
{
    double x, y;
};

// Bilinear grey value at (x, y); false outside the pixel centres.
bool Sample(const ZImage& grey, double x, double y, double& v)
{
    const int w = grey.Width(), h = grey.Height();
    if (!(x >= 0.0 && y >= 0.0 && x <= w - 1.0 && y <= h - 1.0))
        return false;
    const int i = std::min(int(x), w - 2), j = std::min(int(y), h - 2);
    const double fx = x - i, fy = y - j;
    const uint8_t* a = grey.Line(j) + i;
    const uint8_t* b = grey.Line(j + 1) + i;
    v = (1.0 - fy) * ((1.0 - fx) * a[0] + fx * a[1]) + fy * ((1.0 - fx) * b[0] + fx * b[1]);
    return true;
}

// Least-squares circle through the points from (cx, cy, r), in place: Gauss-Newton
// on the distances to the rim, the points more than `cut` from it left out.
// Returns the points kept.
int Fit(const std::vector<Point>& points, double& cx, double& cy, double& r, double cut)
{
    int kept = 0;
    for (int iteration = 0; iteration < 8; ++iteration)
    {
        // Normal equations in the increments of (cx, cy, r), scaled by r.
        double A[3][3] = {}, g[3] = {};
        kept = 0;
        for (const Point& p : points)
        {
            const double dx = p.x - cx, dy = p.y - cy;
            const double d = std::hypot(dx, dy);
            if (!(d > 0.0))
                continue;
            const double e = d - r;
            if (std::fabs(e) > cut)
                continue;
            const double j[3] = {-dx / d, -dy / d, -1.0};
            for (int a = 0; a < 3; ++a)
            {
                g[a] -= j[a] * e;
                for (int b = 0; b < 3; ++b)
                    A[a][b] += j[a] * j[b];
            }
            ++kept;
        }
        if (kept < 3)
            return kept;
        float H[3][3], rhs[3], step[3];
        for (int a = 0; a < 3; ++a)
        {
            rhs[a] = float(g[a]);
            for (int b = 0; b < 3; ++b)
                H[a][b] = float(A[a][b]);
        }
        if (!SolvePivoted3(H, rhs, step))
            return 0;
        cx += step[0];
        cy += step[1];
        r += step[2];
        if (std::fabs(step[0]) + std::fabs(step[1]) + std::fabs(step[2]) < 1e-4)
            break;
    }
    return kept;
}
} // namespace FisheyeCircleDetail

bool RefineImageCircle(const ZImage& grey, double& radius, double& offsetX, double& offsetY)
{
    using namespace FisheyeCircleDetail;
    if (grey.IsEmpty() || grey.Type() != ZImage::Grey || grey.BitsPerComponent() != 8)
        return false;
    const int w = grey.Width(), h = grey.Height();
    if (std::min(w, h) < 16 || !(radius > 0.0))
        return false;
    const double cx0 = w / 2 + offsetX, cy0 = h / 2 + offsetY;
    // The search's rim: its radius is 0.98 or 0.99 of it less 5 pixels.
    const double rim = (radius + 5.0) / 0.985;
    const double reach = 0.01 * rim + 4.0; // both factors and a pixel or two of centre
    const double step = 0.25;
    const int n = int(2.0 * reach / step) + 1;

    std::vector<Point> edges;
    std::vector<double> profile(size_t(n) + 8), slope(profile.size());
    constexpr int rays = 720;
    for (int k = 0; k < rays; ++k)
    {
        const double a = 2.0 * std::numbers::pi * k / rays;
        const double c = std::cos(a), s = std::sin(a);
        // Profile from inside to outside, one pixel beyond both ends for the slope.
        const double t0 = rim - reach - 1.0;
        const int samples = n + int(2.0 / step);
        bool inside = true;
        for (int i = 0; i < samples && inside; ++i)
        {
            const double t = t0 + i * step;
            inside = Sample(grey, cx0 + c * t, cy0 + s * t, profile[size_t(i)]);
        }
        // A rim that the frame cuts, or that leaves it, has no edge of its own here.
        if (!inside)
            continue;
        const int span = int(1.0 / step); // the slope over two pixels
        int best = -1;
        double fall = 0.0;
        std::fill(slope.begin(), slope.end(), 0.0);
        for (int i = span; i + span < samples; ++i)
        {
            slope[size_t(i)] = profile[size_t(i + span)] - profile[size_t(i - span)];
            if (slope[size_t(i)] < fall)
            {
                fall = slope[size_t(i)];
                best = i;
            }
        }
        // A rim is a fall of at least 16 grey levels over two pixels into the dark
        // frame, away from the window's ends.
        if (best <= span || best + span + 1 >= samples || fall > -16.0 || profile[size_t(best + span)] >= 32.0)
            continue;
        const double l = slope[size_t(best - 1)], m = slope[size_t(best)], rr = slope[size_t(best + 1)];
        const double denominator = l - 2.0 * m + rr;
        const double shift = denominator > 0.0 ? std::clamp(0.5 * (l - rr) / denominator, -0.5, 0.5) : 0.0;
        const double t = t0 + (best + shift) * step;
        edges.push_back({cx0 + c * t, cy0 + s * t});
    }
    if (int(edges.size()) < rays / 4)
        return false;

    double cx = cx0, cy = cy0, r = rim;
    if (Fit(edges, cx, cy, r, reach) < rays / 4)
        return false;
    // Then the points near the fitted rim only: texture edges inside it go.
    const int kept = Fit(edges, cx, cy, r, 1.5);
    if (kept < rays / 4 || !std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(r))
        return false;
    // Not the same circle: keep the search's.
    if (std::hypot(cx - cx0, cy - cy0) > reach || std::fabs(r - rim) > 2.0 * reach)
        return false;
    radius = 0.99 * r - 5.0;
    offsetX = cx - w / 2;
    offsetY = cy - h / 2;
    return true;
}
