/*
 * Measures how far matched points miss each other when one picture's points are carried into
 * another picture through the current cameras. A list of pictures becomes a list of links with
 * points, each link gives a sum of costs, and the sums become one RMS in pixels. A link can be
 * computed through the sphere or through a product of matrices; both read the same match records
 * and cameras. The square tables of records and counts must be allocated before pairs are stored
 * or measured.
 */
#include "kernel/optim/OptimEngine.h"

#include "ZMath/GeometryUtils.h"

#include <cmath>

// Squared distance below c, linear growth beyond, so a bad match weighs less. The two branches
// meet at d = c, where both give c * c. With c = 1, a distance of 3 costs 5 instead of 9.
double HuberCost(double dx, double dy, double c)
{
    const double d = std::sqrt(dx * dx + dy * dy);
    if (d < c)
        return d * d;
    return 2.0 * c * d - c * c;
}

// Both tables are indexed directly by picture number, so n must exceed the highest one in use.
// Earlier contents are discarded.
void OptimEngine::AllocateTables(int n)
{
    pairMatches.assign(static_cast<size_t>(n), std::vector<CMatch2D>(static_cast<size_t>(n)));
    pairCounts.assign(static_cast<size_t>(n), std::vector<int>(static_cast<size_t>(n), 0));
}

void OptimEngine::ReleaseTables()
{
    pairMatches.clear();
    pairCounts.clear();
}

// Stores the pair in both directions with the point sets swapped, so either picture can come first
// in a lookup. Both matrices must have the same number of columns, because the counts come from
// pointsA alone.
void OptimEngine::SetPair(int a, int b, const CMatrix& pointsA, const CMatrix& pointsB)
{
    CMatch2D& ab = pairMatches[size_t(a)][size_t(b)];
    CMatch2D& ba = pairMatches[size_t(b)][size_t(a)];
    ab = CMatch2D(pointsA.cols);
    ab.points1 = pointsA;
    ab.points2 = pointsB;
    ba = CMatch2D(pointsA.cols);
    ba.points1 = pointsB;
    ba.points2 = pointsA;
    pairCounts[size_t(a)][size_t(b)] = pointsA.cols;
    pairCounts[size_t(b)][size_t(a)] = pointsA.cols;
}

// Carries each point of the first picture to a direction on the sphere and from there to a pixel
// of the second. Returns the sum of costs, not a mean; `out`, when given, needs one slot per
// recorded point.
double OptimEngine::PairResiduals(const MatchLink& link, int model, bool robust, double* out) const
{
    (void)model;
    const CMatch2D& m = pairMatches[size_t(link.first)][size_t(link.second)];
    const CCamera& ci = cameras[size_t(link.first)];
    const CCamera& cj = cameras[size_t(link.second)];
    const int n = m.points1.cols;
    double sum = 0.0;
    for (int k = 0; k < n; ++k)
    {
        double lon, lat, xp, yp;
        // Row 1 of a point matrix holds x and row 0 holds y, hence the order of the arguments.
        ci.PixelToSphere(m.points1.Get(1, k), m.points1.Get(0, k), lon, lat);
        cj.SphereToPixel(lon, lat, xp, yp, false);
        const double dx = xp - m.points2.Get(1, k);
        const double dy = yp - m.points2.Get(0, k);
        double cost = robust ? HuberCost(dx, dy, 1.0) : dx * dx + dy * dy;
        // One NaN would turn the whole sum into NaN. The fixed cost keeps the sum usable and puts
        // 1000 in `out` for that point.
        if (std::isnan(cost))
            cost = 1000000.0;
        sum += cost;
        if (out)
            out[k] = std::sqrt(cost);
    }
    return sum;
}

// Does the same transfer with one matrix for all points: out of the first camera, through both
// rotations, into the second. The product applies from right to left.
double OptimEngine::PairResidualsByMatches(const MatchLink& link, int model, bool robust, double* out)
{
    const CMatch2D& m = pairMatches[size_t(link.first)][size_t(link.second)];
    CCamera& ci = cameras[size_t(link.first)];
    CCamera& cj = cameras[size_t(link.second)];
    const int n = m.points1.cols;
    if (n == 0)
        return 0.0;
    CMatrix P = m.points1.ToHomogeneous();
    // The reciprocal focal takes the place of an inverted camera matrix.
    const CMatrix Kinv = MakeCameraMatrix(1.0 / ci.F);
    const CMatrix Kj = MakeCameraMatrix(cj.F);
    const CMatrix Rit = ci.R.Transpose();
    CMatrix Q;
    if (model != 0)
    {
        // Distortion is not linear, so it is removed before the matrix product and put back for
        // the second picture afterwards.
        ci.UndistortPoints(P);
        CMatrix M;
        // With this bit set, the first picture's H is undone before the rotations and the second's
        // is applied after them.
        if (model & OptimUnknowns::MatrixH)
            M = Kj * cj.H * cj.R * Rit * CMatrix::Inverse3x3(ci.H) * Kinv;
        else
            M = Kj * cj.R * Rit * Kinv;
        Q = (M * P).FromHomogeneous();
        cj.DistortPoints(Q);
    }
    else
    {
        // Model 0 leaves distortion out and only shifts the points by each picture's centre.
        ci.SubtractCenter(P);
        const CMatrix M = Kj * cj.R * Rit * Kinv;
        Q = (M * P).FromHomogeneous();
        cj.AddCenter(Q);
    }
    double sum = 0.0;
    for (int k = 0; k < n; ++k)
    {
        const double dy = m.points2.Get(0, k) - Q.Get(0, k);
        const double dx = m.points2.Get(1, k) - Q.Get(1, k);
        const double cost = robust ? HuberCost(dy, dx, 1.0) : dy * dy + dx * dx;
        sum += cost;
        if (out)
            out[k] = std::sqrt(cost);
    }
    return sum;
}

double OptimEngine::LinkResiduals(bool fisheye, const MatchLink& link, int model, bool robust, double* out)
{
    return fisheye ? PairResiduals(link, model, robust, out)
                   : PairResidualsByMatches(link, model, robust, out);
}

// Returns the root of total cost over total points: two links of 10 points with a total of 80 give
// 2. `out` receives the links one after another, l.count values each, so it needs room for the sum
// of the counts.
double OptimEngine::LinksResiduals(bool fisheye, const std::vector<MatchLink>& links, int model,
                                   bool robust, double* out)
{
    double total = 0.0;
    long long points = 0;
    size_t offset = 0;
    std::vector<double> tmp;
    for (const MatchLink& l : links)
    {
        points += l.count;
        // The record's own point count bounds what the model writes.
        const int n = pairMatches[size_t(l.first)][size_t(l.second)].points1.cols;
        // Sized for the larger count: with 12 recorded points and a link count of 10, the model
        // writes 12 values and 10 are copied on.
        tmp.assign(static_cast<size_t>(std::max(n, l.count)), 0.0);
        total += LinkResiduals(fisheye, l, model, robust, tmp.data());
        if (out)
        {
            for (int k = 0; k < l.count; ++k)
                out[offset + size_t(k)] = tmp[size_t(k)];
            offset += size_t(l.count);
        }
    }
    if (points == 0)
        return 0.0;
    return std::sqrt(total / static_cast<double>(points));
}

double OptimEngine::LinksRms(const std::vector<MatchLink>& links, int model, bool robust, double* out) const
{
    // The sphere form reads the cameras only.
    return const_cast<OptimEngine*>(this)->LinksResiduals(true, links, model, robust, out);
}

double OptimEngine::LinksRmsByMatches(const std::vector<MatchLink>& links, int model, bool robust, double* out)
{
    return LinksResiduals(false, links, model, robust, out);
}

// Both orders of a pair are tested, so a pair stored by SetPair yields two links, one per
// direction. Zero and negative counts are left out; RobustLocalStep negates the count of a pair it
// gives up.
std::vector<MatchLink> OptimEngine::LinksAmong(const std::vector<int>& images) const
{
    std::vector<MatchLink> links;
    for (int a : images)
        for (int b : images)
        {
            const int c = pairCounts[size_t(a)][size_t(b)];
            if (c >= 1)
                links.push_back({a, b, c});
        }
    return links;
}

// A result of 0 can also mean that no link joins these pictures, not only a perfect fit.
double OptimEngine::ImagesRms(const std::vector<int>& images, int model, bool robust, double* out) const
{
    const std::vector<MatchLink> links = LinksAmong(images);
    if (links.empty())
        return 0.0;
    return LinksRms(links, model, robust, out);
}

double OptimEngine::ImagesRmsByMatches(const std::vector<int>& images, int model, bool robust, double* out)
{
    const std::vector<MatchLink> links = LinksAmong(images);
    if (links.empty())
        return 0.0;
    return LinksRmsByMatches(links, model, robust, out);
}

// `analytic` selects the matrix form, the reverse of the `fisheye` flag in LinkResiduals, where
// true selects the sphere.
double OptimEngine::ComputeRMS(bool analytic, const std::vector<int>& images, int model, bool robust, double* out)
{
    return analytic ? ImagesRmsByMatches(images, model, robust, out)
                    : ImagesRms(images, model, robust, out);
}
