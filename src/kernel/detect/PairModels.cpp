/*
 * Finds the matches between two pictures that agree with one geometric model, by repeated random
 * sampling. RansacPairModel chooses the model and returns the indices of the agreeing matches.
 * Each model function ranks the matches by distance, draws small samples from pools that widen
 * from the best-ranked matches to the whole list, fits a model to each sample and keeps the
 * largest set of inliers. The draws come from DetectRandom, which each model function reseeds
 * before its first draw. The planar models see fisheye points remapped first, while the two camera
 * models compare rays on the sphere.
 */
#include "kernel/detect/PairModels.h"

#include "kernel/document/ImageDef.h"
#include "kernel/detect/DetectRandom.h"
#include "ZMath/CCamera.h"
#include "ZMath/CMatrix3.h"
#include "ZMath/GeometryUtils.h"
#include "ZMath/Svd3x3.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

namespace PairModelsDetail
{
constexpr double PiD = 3.141592653589793;

// n, or fewer when the record holds fewer matches.
int UsableCount(const CMatch2D& m, int n)
{
    // The smallest of the sizes wins, so a loop up to the result stays inside both point arrays
    // and the distances. A negative n gives 0.
    return std::max(0, std::min({n, m.points1.cols, m.points2.cols, m.distances.ElementCount()}));
}

std::vector<RankedMatch> Rank(const CMatch2D& matches, int n)
{
    // Each entry keeps its index in the record, so inliers found in rank order can still be
    // reported in the caller's numbering. The stable sort leaves equal distances in record order.
    std::vector<RankedMatch> ranked(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        ranked[i] = {i, matches.distances[i]};
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const RankedMatch& a, const RankedMatch& b) { return a.distance < b.distance; });
    return ranked;
}

// The growing sampling pools: the best-ranked 5 %, then 25 %, then all matches.
struct SamplePools
{
    int first;
    int second;
};

SamplePools MakePools(int n)
{
    // For n = 1000 the pools are 50 and 250. For n = 20 the 5 % is 1 and is raised to 2, with 5
    // for the second pool. For n = 4 the 25 % is 1, below the first pool's 2, so the second
    // becomes 2 + 2 = 4.
    const float g = std::max(2.0f, 0.05f * static_cast<float>(n));
    float t = 0.25f * static_cast<float>(n);
    if (g > t)
        t = g + 2.0f;
    SamplePools p{static_cast<int>(g), static_cast<int>(std::min(static_cast<float>(n), t))};
    // Never draw beyond the list, however short.
    p.first = std::clamp(p.first, 1, std::max(1, n));
    p.second = std::clamp(p.second, 1, std::max(1, n));
    return p;
}

int PoolFor(int iteration, int total, const SamplePools& pools, int n)
{
    // Of 800 iterations, those below 200 draw from the first pool, those below 400 from the
    // second, and the remaining half from the whole list. Good distances are tried early, yet a
    // pair whose best-ranked matches are wrong still gets half of the run.
    if (iteration < total / 4)
        return pools.first;
    if (iteration < 2 * total / 4)
        return pools.second;
    return n;
}

QVector<qint32> FlaggedIndices(const std::vector<qint32>& mask)
{
    // The indices come out in ascending order; RansacPairModel has to turn them round before it
    // merges lists.
    QVector<qint32> out;
    for (size_t i = 0; i < mask.size(); ++i)
        if (mask[i])
            out.push_back(static_cast<qint32>(i));
    return out;
}

// Three points (ya, xa), ... on one line, or two of them on the same spot.
bool Collinear(double y0, double x0, double y1, double x1, double y2, double x2)
{
    const double ay = y1 - y0, ax = x1 - x0, by = y2 - y0, bx = x2 - x0;
    // The cross product is the product of both lengths and the sine of the angle between them, so
    // the test holds when that sine is below about 0.001, whatever the size of the triangle. A
    // repeated point makes the cross product 0 and is caught as well.
    const double cross = ay * bx - ax * by;
    return std::fabs(cross) <= 1e-3 * std::sqrt((ay * ay + ax * ax) * (by * by + bx * bx)) + 1e-12;
}

bool DegenerateQuad(const CMatrix& P)
{
    // Goes through the four triples of the four columns. One collinear triple is enough to reject
    // the sample, and two equal columns are caught by a triple that holds both.
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            for (int k = j + 1; k < 4; ++k)
                if (Collinear(P.Get(0, i), P.Get(1, i), P.Get(0, j), P.Get(1, j), P.Get(0, k), P.Get(1, k)))
                    return true;
    return false;
}

bool Finite(const CMatrix3& m)
{
    for (double v : m.m)
        if (!std::isfinite(v))
            return false;
    return true;
}

// Two rays that are (anti)parallel leave a rotation about their common line free.
bool RaysDegenerate(const double a[3], const double b[3])
{
    const double cx = a[1] * b[2] - a[2] * b[1];
    const double cy = a[2] * b[0] - a[0] * b[2];
    const double cz = a[0] * b[1] - a[1] * b[0];
    const double na = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
    const double nb = b[0] * b[0] + b[1] * b[1] + b[2] * b[2];
    const double c2 = cx * cx + cy * cy + cz * cz;
    // The squared cross product is the squared lengths times the squared sine, so rays whose angle
    // has a sine up to 1e-6 count as degenerate. The negated comparison also returns true for a
    // zero ray and for values that are not numbers.
    return !(c2 > 1e-12 * na * nb);
}

float FitTwoRays(const double a1[3], const double b1[3], const double a2[3], const double b2[3], CMatrix& R)
{
    // FitRotation3d wants one array per coordinate, with the first ray pair at position 0 and the
    // second at position 1. a1 and b1 belong to picture 1, a2 and b2 to picture 2, and the
    // resulting R is used to turn picture 1's rays onto picture 2's.
    const double ax[2] = {a1[0], b1[0]}, ay[2] = {a1[1], b1[1]}, az[2] = {a1[2], b1[2]};
    const double bx[2] = {a2[0], b2[0]}, by[2] = {a2[1], b2[1]}, bz[2] = {a2[2], b2[2]};
    return FitRotation3d(2, ax, ay, az, bx, by, bz, R);
}

void ScaleTo100(double v[3])
{
    // Length 100 is the length of the PointRays rays as well, so residuals and tolerances share
    // one scale. A zero vector would divide by zero; SolveCommonFieldOfView rules that out with
    // RaysDegenerate before it calls this.
    const double s = 100.0 / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    v[0] *= s;
    v[1] *= s;
    v[2] *= s;
}

// The rays (3 x n, length 100) ImagePointsToSphere gives for a picture's points,
// with the work that does not depend on the field of view done once: the
// camera-pair model tries a new field at every sample, the rest of the camera
// stays as it is. Same operations in the same order, so the same numbers.
class PointRays
{
public:
    PointRays(const CMatrix& points, const CCamera& c) : m_model(c.Model), m_count(points.cols)
    {
        // A model that is neither fisheye nor equirectangular is treated as a rectilinear lens.
        m_mapping = c.Model == LensModel_fisheye || c.Model == LensModel_equirectangular ? c.Model
                                                                                           : LensModel_standard;
        // Nothing is stored for equirectangular points: Cached then returns false and Fill goes
        // through ImagePointsToSphere.
        if (m_mapping == LensModel_equirectangular)
            return;
        m_a.resize(size_t(m_count));
        m_b.resize(size_t(m_count));
        if (m_mapping == LensModel_fisheye) {
            m_r.resize(size_t(m_count));
            m_w.resize(size_t(m_count));
        }
        for (int i = 0; i < m_count; ++i) {
            const double y = static_cast<float>(points.Get(0, i));
            const double x = static_cast<float>(points.Get(1, i));
            double xp = x - c.cx - c.OFFSET_X, yp = y - c.cy - c.OFFSET_Y;
            if (m_mapping == LensModel_standard) {
                if (c.doKX) {
                    const double rho = std::sqrt(xp * xp + yp * yp) / c.radius;
                    if (rho != 0.0) {
                        double s;
                        if (c.polynomialForm) {
                            // d makes the factor exactly 1 at rho = 1, so points at the
                            // normalising radius do not move. With K2 = 0.1 and the other two 0, d
                            // is 0.9, and a point at rho = 0.5 is scaled by 0.1 * 0.25 + 0.9 =
                            // 0.925.
                            const double d = 1.0 - c.K1 - c.K2 - c.K3;
                            s = ((c.K1 * rho + c.K2) * rho + c.K3) * rho + d;
                        } else {
                            s = c.TableLookup(rho) / rho;
                        }
                        xp *= s;
                        yp *= s;
                    }
                }
            } else {
                const double r = std::sqrt(xp * xp + yp * yp);
                m_r[size_t(i)] = r;
                // Not-a-number marks a point without a corrected radius. What is stored below
                // depends on the lens coefficients and the radius but not on F, which is why it
                // can be computed once and multiplied by the field of view in Ray.
                m_w[size_t(i)] = std::numeric_limits<double>::quiet_NaN();
                if (r != 0.0 && c.doKX)
                    m_w[size_t(i)] = c.K3 != 0.0
                                         ? InvertRadialK1K2K3((1.0 + c.K1 + c.K2 + c.K3) * r / c.fisheye_radius,
                                                              c.K1, c.K2, c.K3)
                                         : InvertRadialK1K2((1.0 + c.K1 + c.K2) * r / c.fisheye_radius, c.K1, c.K2);
            }
            // The first array holds the vertical offset and the second the horizontal one, the
            // same (y, x) order as in the point matrices; Ray multiplies the matrix columns in
            // that order.
            m_a[size_t(i)] = yp;
            m_b[size_t(i)] = xp;
        }
        m_doKX = c.doKX;
        m_fisheyeRadius = c.fisheye_radius;
    }

    // Whether Ray can be used for the camera as it is now (only its F and
    // orientation may differ from the camera given above); otherwise Fill maps
    // every point afresh.
    bool Cached(const CCamera& c) const { return m_mapping != LensModel_equirectangular && c.Model == m_model; }

    // The rotation and lens part of the camera as Ray reads it.
    static void Inverse(const CCamera& c, double m[9])
    {
        // Copied out row by row once per sample, so that Ray need not go through the matrix for
        // each point. This array is row-major, unlike the column-major rotation used in the inlier
        // counts.
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                m[r * 3 + k] = c.cPInverse.Get(r, k);
    }

    // Ray i of Fill (the camera Cached, m from Inverse).
    void Ray(int i, const CCamera& c, const double m[9], double col[3]) const
    {
        const double yp = m_a[size_t(i)], xp = m_b[size_t(i)];
        double z = 1.0;
        if (m_mapping == LensModel_fisheye) {
            const double r = m_r[size_t(i)];
            if (r != 0.0) {
                // F is the field of view across the whole image circle, so a point on the rim, r
                // equal to the radius, lies at F / 2 from the axis: 90 degrees when F is 180.
                const double linear = c.F * r / (2.0 * m_fisheyeRadius);
                double theta = linear;
                if (m_doKX) {
                    theta = c.F * m_w[size_t(i)] / 2.0;
                    // The negated test also catches a corrected radius that is not a number, so
                    // the angle falls back to the uncorrected one instead of spoiling the ray.
                    if (!(theta >= 0.0))
                        theta = linear;
                }
                // z is the depth at which a point r away from the axis is seen at the angle theta.
                // Past 90 degrees the tangent is negative and the ray points backwards, as a wide
                // fisheye needs. An angle of 0 would divide by zero, so it keeps a depth of 1.
                z = theta == 0.0 ? 1.0 : r / std::tan(theta);
            }
        }
        col[0] = m[0] * yp + m[1] * xp + m[2] * z;
        col[1] = m[3] * yp + m[4] * xp + m[5] * z;
        col[2] = m[6] * yp + m[7] * xp + m[8] * z;
        const double scale = std::sqrt(col[0] * col[0] + col[1] * col[1] + col[2] * col[2]) / 100.0;
        col[0] /= scale;
        col[1] /= scale;
        col[2] /= scale;
    }

    // The rays for the camera as it is now.
    void Fill(const CMatrix& points, const CCamera& c, CMatrix& out) const
    {
        if (!Cached(c)) {
            ImagePointsToSphere(points, out, c);
            return;
        }
        double m[9];
        Inverse(c, m);
        // Rays are written as consecutive triples, so out must already have 3 rows and one column
        // per point.
        for (int i = 0; i < m_count; ++i)
            Ray(i, c, m, out.data + 3L * i);
    }

private:
    int m_model;
    int m_mapping;
    int m_count;
    bool m_doKX = false;
    double m_fisheyeRadius = 0.0;
    std::vector<double> m_a, m_b, m_r, m_w;
};

// CountRayInliers over the rays Fill gives, point by point without storing them,
// with the same arithmetic. Gives up, with an unfinished mask, as soon as the count
// can no longer exceed toBeat: such a sample is never kept.
int CountAgreeingRays(const PointRays& rays1, const CCamera& c1, const PointRays& rays2, const CCamera& c2, int n,
                      const CMatrix& rotation, float tolerance, std::vector<qint32>& mask, int toBeat)
{
    mask.assign(static_cast<size_t>(n), 0);
    // Squared in float before widening, exactly as CountRayInliers does, so both functions accept
    // the same matches.
    const double t2 = static_cast<double>(tolerance * tolerance);
    double r[9], m1[9], m2[9];
    for (int i = 0; i < 9; ++i)
        r[i] = rotation[i]; // column-major
    PointRays::Inverse(c1, m1);
    PointRays::Inverse(c2, m2);
    int count = 0;
    for (int i = 0; i < n; ++i) {
        // Stops when even a full run of hits from here on could not beat the best count. With n =
        // 100, toBeat = 60 and 10 hits after 50 matches, 10 + 50 is not more than 60. The count
        // returned is then no larger than toBeat, so the caller does not take over the unfinished
        // mask.
        if (count + (n - i) <= toBeat)
            return count;
        double p[3], q[3];
        rays1.Ray(i, c1, m1, p);
        rays2.Ray(i, c2, m2, q);
        const double d0 = q[0] - (r[0] * p[0] + r[3] * p[1] + r[6] * p[2]);
        const double d1 = q[1] - (r[1] * p[0] + r[4] * p[1] + r[7] * p[2]);
        const double d2 = q[2] - (r[2] * p[0] + r[5] * p[1] + r[8] * p[2]);
        // The distance is a chord between rays of length 100: a tolerance of 1 is about 0.01
        // radian, or 0.57 degrees. A residual that is not a number fails the comparison and is not
        // counted.
        if (t2 > d0 * d0 + d1 * d1 + d2 * d2) {
            mask[size_t(i)] = 1;
            ++count;
        }
    }
    return count;
}

// Descending merge of descending lists, without repeats.
QVector<qint32> MergeDescending(const QVector<qint32>& a, const QVector<qint32>& b)
{
    // Both inputs must already be in descending order. An index held by both lists comes out twice
    // in a row; the caller drops such neighbours with std::unique after the last merge.
    QVector<qint32> out;
    out.reserve(a.size() + b.size());
    std::merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out), std::greater<qint32>());
    return out;
}

// Camera-and-lens model: polar data of each match and per-candidate ray products.
struct PolarMatch
{
    // phi is the direction of the point around the optical centre and halfRho half its normalised
    // radius, so that halfRho times the field of view is the angle from the axis for the angular
    // lens models.
    double phi1, halfRho1, phi2, halfRho2;
};

void Polar(const CCamera& c, double x, double y, double& phi, double& halfRho)
{
    const double dx = x - c.OFFSET_X - c.cx, dy = y - c.OFFSET_Y - c.cy;
    const double r = std::sqrt(dx * dx + dy * dy);
    double rho;
    if (c.Model == LensModel_equirectangular) {
        // phi runs from -pi to pi over the width. rho reduces to (1 - dy / cy) / 2, which is 0 at
        // dy = cy and 1 at dy = -cy. With a field of 2 pi, halfRho times the field is then an
        // angle from 0 to pi measured from the bottom pole.
        phi = PiD * dx / c.cx;
        rho = (PiD / 2 - (dy / c.cy) * PiD / 2) / PiD;
    } else {
        // acos covers only half a turn, so the sign of dy chooses the other half.
        phi = dy > 0 ? std::acos(dx / r) : -std::acos(dx / r);
        // The normaliser decides what the field of view means: the image circle's diameter for a
        // fisheye, the picture's width (twice cx) for a rectilinear lens.
        rho = c.Model == LensModel_fisheye ? r / c.fisheye_radius : r / c.cx;
    }
    halfRho = rho / 2;
}

void RayAngle(int lensModel, double halfRho, double F, double& s, double& k)
{
    // Gives the sine and cosine of the angle between the ray and the axis. In the rectilinear
    // branch h is the tangent of that angle: at a field of 90 degrees a point at rho = 1 has h =
    // 1, and both results are 0.707.
    if (lensModel == LensModel_fisheye || lensModel == LensModel_equirectangular) {
        const double theta = halfRho * F;
        s = std::sin(theta);
        k = std::cos(theta);
    } else {
        const double h = 2.0 * halfRho * std::tan(F / 2);
        const double q = std::sqrt(h * h + 1.0);
        s = h / q;
        k = 1.0 / q;
    }
}

// Cosine of the angle between the rays of two points of one picture.
double CosBetween(int lensModel, double halfRhoA, double halfRhoB, double c, double F)
{
    // This is cos a cos b + c sin a sin b, the spherical law of cosines, written with the
    // difference and the sum of the two angles from the axis; c is the cosine of the angle between
    // the points' directions around the centre. For c = 1 it is simply the cosine of the
    // difference.
    if (lensModel == LensModel_fisheye || lensModel == LensModel_equirectangular)
        return (1 + c) / 2 * std::cos((halfRhoA - halfRhoB) * F) + (1 - c) / 2 * std::cos((halfRhoA + halfRhoB) * F);
    // The same law for a rectilinear lens, where the tangents are rho * tan(F / 2); numerator and
    // denominator are both divided by the product of the two tangents.
    const double tf = std::tan(F / 2);
    const double t = tf * tf;
    const double ra = 2 * halfRhoA, rb = 2 * halfRhoB;
    return (1 / (t * ra * rb) + c) / std::sqrt((1 / (ra * ra * t) + 1) * (1 / (rb * rb * t) + 1));
}

// Tables that keep scoring cheap. The trigonometry of picture 1 is done once for each candidate
// field, and Score adds the part that depends on picture 2's field. Entries are stored in rank
// order, not record order, with nine products per match and candidate: 1000 matches and 5
// candidates take 45000 numbers.
struct CameraLensWorkspace
{
    std::vector<PolarMatch> polar;
    std::vector<double> products;
    int count = 0;
    int lensModel1 = 0, lensModel2 = 0;
    std::vector<double> fieldsOfView;
    int fieldOfViewCount = 0;

    CameraLensWorkspace(const CMatch2D& m, int n, const CCamera& c1, const CCamera& c2,
                        const std::vector<RankedMatch>& ranked, const std::vector<double>& candidates)
        : polar(static_cast<size_t>(n)), products(static_cast<size_t>(n) * candidates.size() * 9), count(n),
          lensModel1(c1.Model), lensModel2(c2.Model), fieldsOfView(candidates),
          fieldOfViewCount(static_cast<int>(candidates.size()))
    {
        for (int v = 0; v < n; ++v) {
            const int i = ranked[v].index;
            PolarMatch& p = polar[v];
            Polar(c1, m.points1.Get(1, i), m.points1.Get(0, i), p.phi1, p.halfRho1);
            Polar(c2, m.points2.Get(1, i), m.points2.Get(0, i), p.phi2, p.halfRho2);
        }
        for (int j = 0; j < fieldOfViewCount; ++j)
            for (int v = 0; v < n; ++v) {
                const PolarMatch& p = polar[v];
                double s, k;
                RayAngle(lensModel1, p.halfRho1, fieldsOfView[j], s, k);
                const double c1v = std::cos(p.phi1), s1v = std::sin(p.phi1);
                const double c2v = std::cos(p.phi2), s2v = std::sin(p.phi2);
                double* q = &products[(static_cast<size_t>(j) * n + v) * 9];
                // The first six products are picture 1's ray (c1v * s, s1v * s, k) times the
                // cosine and then the sine of picture 2's direction; the last three are the ray
                // alone. Score needs just these to form the dot product with W, so their order
                // must match the order in which it reads them.
                q[0] = c1v * c2v * s;
                q[1] = s1v * c2v * s;
                q[2] = c2v * k;
                q[3] = c1v * s2v * s;
                q[4] = s1v * s2v * s;
                q[5] = s2v * k;
                q[6] = c1v * s;
                q[7] = s1v * s;
                q[8] = k;
            }
    }

    int Score(const CMatrix& W, double F2, double cosThreshold, QVector<qint32>* list, int earlyReject,
              const std::vector<RankedMatch>& ranked, int j, int best) const
    {
        // Counts the matches whose ray in picture 1, turned by W, lies within the threshold angle
        // of the ray in picture 2. j must be the candidate field that W was fitted with, because
        // it selects the block of products.
        if (list)
            list->clear();
        const double w00 = W.Get(0, 0), w01 = W.Get(0, 1), w02 = W.Get(0, 2);
        const double w10 = W.Get(1, 0), w11 = W.Get(1, 1), w12 = W.Get(1, 2);
        const double w20 = W.Get(2, 0), w21 = W.Get(2, 1), w22 = W.Get(2, 2);
        int score = 0;
        const int n = count;
        const bool angular = lensModel2 == LensModel_fisheye || lensModel2 == LensModel_equirectangular;
        const double tanHalf = std::tan(F2 / 2); // standard lens: one tangent per model
        for (int v = 0; v < n; ++v) {
            double s2, k2;
            if (angular) {
                s2 = std::sin(polar[v].halfRho2 * F2);
                k2 = std::cos(polar[v].halfRho2 * F2);
            } else {
                const double h = 2.0 * polar[v].halfRho2 * tanHalf;
                const double q = std::sqrt(h * h + 1.0);
                s2 = h / q;
                k2 = 1.0 / q;
            }
            const double* p = &products[(static_cast<size_t>(j) * n + v) * 9];
            // The dot product of picture 2's unit ray with W times picture 1's unit ray, which is
            // the cosine of the angle between them. The rows of W go with picture 2 and the
            // columns with picture 1.
            const double dot = s2 * (p[0] * w00 + p[1] * w01 + p[2] * w02 + p[3] * w10 + p[4] * w11 + p[5] * w12) +
                               k2 * (p[6] * w20 + p[7] * w21 + p[8] * w22);
            if (dot > cosThreshold) {
                ++score;
                if (list)
                    list->push_back(ranked[v].index);
            }
            // After the best-ranked tenth, a sample far behind the best one is given up. With n =
            // 200 and best = 100, fewer than 10 hits in the first 21 matches end it. The score
            // returned is below best, so the unfinished list is never kept.
            if (earlyReject > 0 && v == n / 10 && score < best / 10)
                return score;
        }
        return score;
    }
};
} // namespace PairModelsDetail

RansacCameraLensOptions& RansacCameraLensOptions::Global()
{
    // One instance for the whole program, created on first use. RansacCameraLensModel loads each
    // value separately and with relaxed ordering, so a change to several options is not seen as
    // one step.
    static RansacCameraLensOptions options;
    return options;
}

// ---------------------------------------------------------------------------
// Fisheye remap

FisheyeFrame FisheyeFrame::Of(int width, int height, double coffX, double coffY, double radius)
{
    FisheyeFrame f;
    f.cx = static_cast<float>(width * 0.5f + coffX);
    f.cy = static_cast<float>(height * 0.5f + coffY);
    f.scale = std::min(width, height) * 0.5f;
    // k turns a distance in pixels into an angle from the axis. At the circle's radius that angle
    // is pi / 2, so the remap treats the circle as a field of 180 degrees whatever the lens.
    f.k = static_cast<float>(PairModelsDetail::PiD / (2.0 * radius));
    return f;
}

FisheyeFrame FisheyeFrame::Of(const ImageDef& p)
{
    return Of(p.GetWidth(), p.GetHeight(), p.fisheyeCoffX, p.fisheyeCoffY, p.fisheyeRadius);
}

void RemapFisheyeMatchPoints(CMatch2D& matches, const ImageDef& a, const ImageDef& b, float angle)
{
    RemapFisheyeMatchPoints(matches, FisheyeFrame::Of(a), FisheyeFrame::Of(b), angle);
}

void RemapFisheyeMatchPoints(CMatch2D& matches, const FisheyeFrame& a, const FisheyeFrame& b, float angle)
{
    constexpr float pi = 3.14159265f;
    // Both point matrices are overwritten, so a caller that still needs the original points must
    // pass a copy. The angle turns the points of both pictures about their own centres before the
    // projection.
    const float s = std::sin(angle), c = std::cos(angle);
    const int n = matches.points2.cols;
    for (int i = 0; i < n; ++i)
        for (int side = 0; side < 2; ++side) {
            CMatrix& P = side == 0 ? matches.points1 : matches.points2;
            const FisheyeFrame& f = side == 0 ? a : b;
            const float dx = static_cast<float>(P.Get(1, i) - f.cx);
            const float dy = static_cast<float>(P.Get(0, i) - f.cy);
            const float u = dx * c - dy * s;
            const float v = dy * c + dx * s;
            const float rho = std::sqrt(u * u + v * v);
            // The division by tan(0) below would fail on the axis, so this point goes straight to
            // the centre.
            if (rho == 0.0f) {
                MatrixElementAt(P, 1, i) = f.cx;
                MatrixElementAt(P, 0, i) = f.cy;
                continue;
            }
            // The depth at which the point is seen at f.k * rho from the axis; it turns negative
            // beyond 90 degrees.
            const float z = rho / std::tan(f.k * rho);
            const float nrm = std::sqrt(u * u + v * v + z * z);
            const float un = u / nrm, vn = v / nrm, zn = z / nrm;
            const float m = std::sqrt(un * un + zn * zn);
            // lambda is the angle within the horizontal plane and phi the angle above or below it.
            // Rounding can push a quotient just past 1, where acos has no value, hence the limits;
            // m is never negative and needs only the upper one.
            const float lambda = std::acos(std::clamp(zn / m, -1.0f, 1.0f));
            const float phi = std::acos(std::min(m, 1.0f));
            const float sx = un < 0.0f ? -1.0f : 1.0f;
            const float sy = vn < 0.0f ? -1.0f : 1.0f;
            // Angles are laid out evenly, with pi as long as f.scale. A point on the horizontal
            // axis at the circle's radius has lambda = pi / 2 and phi = 0, so with a scale of 1000
            // it lands 500 pixels from the centre.
            const float px = sx * lambda * f.scale / pi;
            const float py = sy * phi * f.scale / pi;
            MatrixElementAt(P, 1, i) = static_cast<double>(f.cx) + px;
            // py is subtracted, so a point below the centre lands above it, in both pictures
            // alike.
            MatrixElementAt(P, 0, i) = static_cast<double>(f.cy) - py;
        }
}

// ---------------------------------------------------------------------------
// Dispatcher

QVector<qint32> FindAlgorithms::RansacPairModel(int modelId, QVector<qint32> indices, int minInliers,
                                                const CMatch2D& matches, int matchCount, CMatrix& modelMatrix,
                                                int qualityLevel, int lensModel, const ImageDef& pictureA,
                                                const ImageDef& pictureB)
{
    matchCount = PairModelsDetail::UsableCount(matches, matchCount);
    // Without usable matches, and for the model numbers that fit nothing, the given indices go
    // back unchanged. The fitted models do not read them: they look at the matches from scratch.
    if (matchCount <= 0)
        return indices;
    const auto model = static_cast<RansacModel>(modelId);
    if (modelId < 0 || modelId > 5 || model == RansacModel::KeepMatches)
        return indices;

    if (model == RansacModel::CameraPair || model == RansacModel::CameraLens) {
        CCamera a, b;
        // The pair model gives both cameras the lens model passed in, as it looks for one common
        // field of view. The other model lets each picture keep its own lens.
        if (model == RansacModel::CameraPair) {
            a.InitFromImage(pictureA, lensModel);
            b.InitFromImage(pictureB, lensModel);
        } else {
            a.InitFromImage(pictureA, pictureA.lensModel);
            b.InitFromImage(pictureB, pictureB.lensModel);
        }
        QVector<qint32> result =
            model == RansacModel::CameraPair
                ? RansacCameraPairModel(matches, matchCount, modelMatrix, qualityLevel, lensModel, a, b)
                : RansacCameraLensModel(matches, matchCount, modelMatrix, a, b, nullptr, true);
        // Too few inliers count as no result. modelMatrix may still hold the rotation of the
        // discarded model.
        if (result.size() < minInliers)
            result.clear();
        return result;
    }

    const auto run = [&](const CMatch2D& m) {
        // The camera models have returned by now, so the default branch is left with the two-view
        // model.
        switch (model) {
        case RansacModel::Similarity:
            return RansacSimilarityModel(m, matchCount, qualityLevel);
        case RansacModel::Homography:
            return RansacHomographyModel(m, matchCount, modelMatrix, qualityLevel, lensModel, pictureA.GetWidth(),
                                         pictureA.GetHeight(), pictureB.GetWidth(), pictureB.GetHeight());
        default: {
            double rms = 0.0;
            return RansacTwoViewModel(m, matchCount, modelMatrix, qualityLevel, lensModel, &rms);
        }
        }
    };
    if (lensModel != LensModel_fisheye)
        return run(matches);

    // The remap treats the horizontal and vertical directions differently, so how well a planar
    // model fits depends on how the pictures are turned. Three orientations are tried: 0, 90 and
    // 45 degrees.
    const float angles[3] = {0.0f, static_cast<float>(PairModelsDetail::PiD / 2),
                             static_cast<float>(PairModelsDetail::PiD / 4)};
    QVector<qint32> tries[3];
    for (int t = 0; t < 3; ++t) {
        // A fresh copy for each try, because the remap works in place and would otherwise be
        // applied on top of the previous one.
        CMatch2D copy(matches);
        RemapFisheyeMatchPoints(copy, pictureA, pictureB, angles[t]);
        tries[t] = run(copy);
        // Descending order is what MergeDescending requires. A try below minInliers is emptied
        // first, so it adds nothing to the union and cannot win the choice by size.
        std::sort(tries[t].begin(), tries[t].end(), std::greater<qint32>());
        if (tries[t].size() < minInliers)
            tries[t].clear();
    }
    // Two-view results are united: tries of {9, 4}, {9, 2} and {} give {9, 4, 2}. The other models
    // keep the largest try, and the earlier one on a tie.
    if (model == RansacModel::TwoView) {
        QVector<qint32> u = PairModelsDetail::MergeDescending(tries[0], tries[1]);
        u = PairModelsDetail::MergeDescending(u, tries[2]);
        u.erase(std::unique(u.begin(), u.end()), u.end());
        return u;
    }
    int best = 0;
    for (int t = 1; t < 3; ++t)
        if (tries[t].size() > tries[best].size())
            best = t;
    return tries[best];
}

// ---------------------------------------------------------------------------
// Similarity

QVector<qint32> FindAlgorithms::RansacSimilarityModel(const CMatch2D& matches, int n, int qualityLevel)
{
    using namespace PairModelsDetail;
    n = UsableCount(matches, n);
    // Fewer matches than a sample holds fix no model.
    if (n < 2)
        return {};
    const std::vector<RankedMatch> ranked = Rank(matches, n);
    std::vector<double> y1(n), x1(n), y2(n), x2(n);
    for (int i = 0; i < n; ++i) {
        y1[i] = matches.points1.Get(0, i);
        x1[i] = matches.points1.Get(1, i);
        y2[i] = matches.points2.Get(0, i);
        x2[i] = matches.points2.Get(1, i);
    }
    std::vector<qint32> current(n, 0), best(n, 0);
    int bestCount = 0;
    const SamplePools pools = MakePools(n);
    const int iterations = qualityLevel == 1 ? 2000 : qualityLevel == 2 ? 4000 : 800;
    // The search ends early once more matches than this agree: more than 500 for n = 5000, more
    // than 200 below 2000 matches. With 200 matches or fewer it runs through its full number of
    // iterations.
    const int stopCount = n >= 2000 ? n / 10 : 200;
    DetectRandom::Reseed();
    for (int it = 1; it <= iterations; ++it) {
        const int h = PoolFor(it, iterations, pools, n);
        const int J = ranked[DetectRandom::Draw(h)].index;
        const int K = ranked[DetectRandom::Draw(h)].index;
        const double dy = y1[J] - y1[K], dx = x1[J] - x1[K];
        const double dy2 = y2[J] - y2[K], dx2 = x2[J] - x2[K];
        const double Q = dy * dy + dx * dx;
        double b = 1, d = 0, ty = 0, tx = 0;
        double ib = 1, id = 0, ity = 0, itx = 0; // inverse: (ib, -id, ity), (id, ib, itx)
        // If the two sample points are less than a pixel apart in either picture, which includes
        // drawing the same match twice, no scale can be derived. The identity set above then stays
        // and is scored like any other model.
        if (!(Q < 1.0 || dy2 * dy2 + dx2 * dx2 < 1.0)) {
            // Solves y2 = b * y1 + d * x1 + ty and x2 = -d * y1 + b * x1 + tx. For a sample 10
            // pixels wide in picture 1 and 20 in picture 2, both level, b = 10 * 20 / 100 = 2 and
            // d = 0, a plain doubling.
            b = (dy * dy2 + dx * dx2) / Q;
            d = (dx * dy2 - dy * dx2) / Q;
            ty = y2[J] - b * y1[J] - d * x1[J];
            tx = x2[J] + d * y1[J] - b * x1[J];
            const double s = b * b + d * d;
            ib = b / s;
            id = d / s;
            ity = (d * tx - b * ty) / s;
            itx = -(d * ty + b * tx) / s;
        }
        const double s2 = b * b + d * d;
        // s2 is the square of the scale, so scales between 1/32 and 32 pass. Values that are not
        // numbers are skipped as well.
        if (!(s2 > 1.0 / 1024 && s2 < 1024.0))
            continue;
        int count = 0;
        for (int j = 0; j < n; ++j) {
            // The error is measured in both pictures, with a limit of 10 pixels in each. One
            // direction would not do: at a scale of 1/20 an error of 100 pixels in picture 1
            // shrinks to 5 in picture 2 and would pass.
            const double fy = b * y1[j] + d * x1[j] + ty - y2[j];
            const double fx = -d * y1[j] + b * x1[j] + tx - x2[j];
            const double by = ib * y2[j] - id * x2[j] + ity - y1[j];
            const double bx = id * y2[j] + ib * x2[j] + itx - x1[j];
            // Written so that a residual that is not a number never passes.
            const bool in = fy * fy + fx * fx <= 100.0 && by * by + bx * bx <= 100.0;
            current[j] = in;
            count += in;
        }
        // Only a larger count replaces the best model, so the first of equals stays. The swap
        // leaves an old mask in current, which does no harm because the next model overwrites each
        // of its flags.
        if (count > bestCount) {
            bestCount = count;
            current.swap(best);
            if (count > stopCount)
                break;
        }
    }
    return FlaggedIndices(best);
}

// ---------------------------------------------------------------------------
// Homography

QVector<qint32> FindAlgorithms::RansacHomographyModel(const CMatch2D& matches, int n, CMatrix& /*modelMatrix*/,
                                                      int qualityLevel, int /*lensModel*/, int widthA,
                                                      int heightA, int widthB, int heightB)
{
    using namespace PairModelsDetail;
    n = UsableCount(matches, n);
    if (n < 4)
        return {};
    const std::vector<RankedMatch> ranked = Rank(matches, n);
    // Radial weights: 1 at the picture centre, 2 at the corners.
    const auto weight = [](double x, double y, int w, int h) {
        // For a picture of 4000 x 3000 the half diagonal hd is 2500 pixels, so a point 1250 pixels
        // from the centre weighs 1.5.
        const float hw = w * 0.5f, hh = h * 0.5f;
        const float hd = std::sqrt(static_cast<float>(w) * w + static_cast<float>(h) * h) / 2.0f;
        return 1.0 + std::sqrt((x - hw) * (x - hw) + (y - hh) * (y - hh)) / hd;
    };
    std::vector<double> wA(n), wB(n);
    for (int j = 0; j < n; ++j) {
        wA[j] = weight(matches.points1.Get(1, j), matches.points1.Get(0, j), widthA, heightA);
        wB[j] = weight(matches.points2.Get(1, j), matches.points2.Get(0, j), widthB, heightB);
    }
    // Read directly as pairs, so match i sits at 2 * i and 2 * i + 1; this relies on the matrices
    // having exactly two rows stored column by column.
    const double* pa = matches.points1.data; // (y, x) per column
    const double* pb = matches.points2.data;

    CMatrix sampleA(3, 4), sampleB(3, 4);
    std::vector<qint32> current(n, 0), best(n, 0);
    int bestCount = 0;
    const SamplePools pools = MakePools(n);
    const int samples = qualityLevel == 1 ? 4000 : qualityLevel == 2 ? 8000 : 1600;
    const int stopCount = n >= 2000 ? n / 10 : 200;
    DetectRandom::Reseed();
    for (int k = 1; k <= samples; ++k) {
        const int h = PoolFor(k, samples, pools, n);
        for (int s = 0; s < 4; ++s) {
            const int i = ranked[DetectRandom::Draw(h)].index;
            MatrixElementAt(sampleA, 0, s) = pa[2 * i];
            MatrixElementAt(sampleA, 1, s) = pa[2 * i + 1];
            MatrixElementAt(sampleA, 2, s) = 1.0;
            MatrixElementAt(sampleB, 0, s) = pb[2 * i];
            MatrixElementAt(sampleB, 1, s) = pb[2 * i + 1];
            MatrixElementAt(sampleB, 2, s) = 1.0;
        }
        // Repeated or collinear points fix no homography.
        if (DegenerateQuad(sampleA) || DegenerateQuad(sampleB))
            continue;
        const CMatrix3 H = EstimateHomographyNormalised(sampleA, sampleB);
        if (!Finite(H))
            continue;
        // H carries picture A's points to picture B and its inverse carries them back, so that the
        // loop can measure the error in both pictures.
        const CMatrix3 Hi = Matrix3Invert(H);
        const double* m = H.m; // column-major
        const double* q = Hi.m;
        int count = 0;
        for (int j = 0; j < n; ++j) {
            const double a0 = pa[2 * j], a1 = pa[2 * j + 1];
            const double b0 = pb[2 * j], b1 = pb[2 * j + 1];
            const double h0 = m[0] * a0 + m[3] * a1 + m[6];
            const double h1 = m[1] * a0 + m[4] * a1 + m[7];
            const double h2 = m[2] * a0 + m[5] * a1 + m[8];
            const double g0 = q[0] * b0 + q[3] * b1 + q[6];
            const double g1 = q[1] * b0 + q[4] * b1 + q[7];
            const double g2 = q[2] * b0 + q[5] * b1 + q[8];
            const double eB = (h0 / h2 - b0) * (h0 / h2 - b0) + (h1 / h2 - b1) * (h1 / h2 - b1);
            const double eA = (g0 / g2 - a0) * (g0 / g2 - a0) + (g1 / g2 - a1) * (g1 / g2 - a1);
            // One limit for the weighted sum of both squared errors. Errors of 80 in each picture
            // add up to 160 and fail at the centre, but with weights of 2 near the corners they
            // give 80 and pass. A division by zero that leaves no number also fails.
            const bool in = eB / wA[j] + eA / wB[j] < 100.0;
            current[j] = in;
            count += in;
        }
        if (count > bestCount) {
            bestCount = count;
            current.swap(best);
            if (count > stopCount)
                break;
        }
    }
    return FlaggedIndices(best);
}

// ---------------------------------------------------------------------------
// Two-view

QVector<qint32> FindAlgorithms::RansacTwoViewModel(const CMatch2D& matches, int n, CMatrix& /*modelMatrix*/,
                                                   int qualityLevel, int /*lensModel*/, double* /*rms*/)
{
    using namespace PairModelsDetail;
    n = UsableCount(matches, n);
    // The linear estimate of a fundamental matrix needs eight matches.
    if (n < 8)
        return {};
    // 18 distinct matches per sample, or all of them when fewer are given.
    const int m = std::min(18, n);
    const std::vector<RankedMatch> ranked = Rank(matches, n);
    std::vector<double> ax(n), ay(n), bx(n), by(n);
    for (int j = 0; j < n; ++j) {
        ay[j] = matches.points1.Get(0, j);
        ax[j] = matches.points1.Get(1, j);
        by[j] = matches.points2.Get(0, j);
        bx[j] = matches.points2.Get(1, j);
    }
    CMatrix sampleA(3, m), sampleB(3, m);
    std::vector<int> positions(m);
    std::vector<qint32> current(n, 0), best(n, 0);
    int bestCount = 0;
    const SamplePools pools = MakePools(n);
    const int samples = qualityLevel == 1 ? 2000 : qualityLevel == 2 ? 4000 : 800;
    DetectRandom::Reseed();
    for (int k = 1; k <= samples; ++k) {
        // A pool smaller than the sample is widened so that the draw ends.
        const int h = std::min(n, std::max(m, PoolFor(k, samples, pools, n)));
        // s moves on only when a new position was drawn, so a sample holds no match twice. For n =
        // 40 the first pool has 2 entries and is widened to 18; without that this loop would never
        // end.
        for (int s = 0; s < m;) {
            const int p = DetectRandom::Draw(h);
            if (std::find(positions.begin(), positions.begin() + s, p) != positions.begin() + s)
                continue;
            positions[s] = p;
            const int i = ranked[p].index;
            // Columns are (x, y, 1) here, while the homography samples are (y, x, 1). The products
            // with F below depend on this order.
            MatrixElementAt(sampleA, 0, s) = ax[i];
            MatrixElementAt(sampleA, 1, s) = ay[i];
            MatrixElementAt(sampleA, 2, s) = 1.0;
            MatrixElementAt(sampleB, 0, s) = bx[i];
            MatrixElementAt(sampleB, 1, s) = by[i];
            MatrixElementAt(sampleB, 2, s) = 1.0;
            ++s;
        }
        const CMatrix3 F = EstimateFundamentalNormalised(sampleA, sampleB);
        if (!Finite(F))
            continue;
        const double* f = F.m; // column-major: f[c * 3 + r]
        int count = 0;
        for (int j = 0; j < n; ++j) {
            // Line of the picture-B point: F * a; of the picture-A point: F^T * b.
            const double l0 = f[0] * ax[j] + f[3] * ay[j] + f[6];
            const double l1 = f[1] * ax[j] + f[4] * ay[j] + f[7];
            const double l2 = f[2] * ax[j] + f[5] * ay[j] + f[8];
            const double k0 = f[0] * bx[j] + f[1] * by[j] + f[2];
            const double k1 = f[3] * bx[j] + f[4] * by[j] + f[5];
            const double k2 = f[6] * bx[j] + f[7] * by[j] + f[8];
            // Dividing by the length of the line's normal turns the products below into distances
            // in pixels.
            const double nl = static_cast<float>(std::sqrt(l0 * l0 + l1 * l1));
            const double nk = static_cast<float>(std::sqrt(k0 * k0 + k1 * k1));
            const double dB = (bx[j] * l0 + by[j] * l1 + l2) / nl;
            const double dA = (ax[j] * k0 + ay[j] * k1 + k2) / nk;
            // The point must lie within 10 pixels of its line in both pictures. A line without a
            // direction gives an infinite value or none at all and fails.
            const bool in = std::fabs(dA) < 10.0 && std::fabs(dB) < 10.0;
            current[j] = in;
            count += in;
        }
        // There is no early stop here: each sample is drawn whatever the count.
        if (count > bestCount) {
            bestCount = count;
            current.swap(best);
        }
    }
    return FlaggedIndices(best);
}

// ---------------------------------------------------------------------------
// Two cameras of one field of view

float FindAlgorithms::SolveCommonFieldOfView(const CMatch2D& matches, int a, int b, CCamera& camera1,
                                             CCamera& camera2, CMatrix& rotation, int lensFlag,
                                             double& rayTolerance)
{
    using namespace PairModelsDetail;
    // A pure rotation leaves the angle between two rays unchanged, so the field of view is sought
    // at which matches a and b are equally far apart in both pictures. The roots are then compared
    // by how well a rotation fits the two ray pairs. On success the cameras hold the chosen field,
    // and rotation and rayTolerance are set.
    const bool fish = lensFlag == 1;
    const double R1 = fish ? camera1.fisheye_radius : camera1.radius;
    const double R2 = fish ? camera2.fisheye_radius : camera2.radius;

    const auto geometry = [](const CMatrix& P, const CCamera& c, int a, int b, double R, double& rhoA,
                             double& rhoB, double& cosAB) {
        const double ya = P.Get(0, a) - c.cy, xa = P.Get(1, a) - c.cx;
        const double yb = P.Get(0, b) - c.cy, xb = P.Get(1, b) - c.cx;
        const double la = std::sqrt(xa * xa + ya * ya), lb = std::sqrt(xb * xb + yb * yb);
        rhoA = la / R;
        rhoB = lb / R;
        // A point exactly on the centre makes this 0 / 0. The sign test of the sweep then never
        // holds, no root is found and the function reports failure.
        cosAB = (xa * xb + ya * yb) / (la * lb);
    };
    double r1a, r1b, c1, r2a, r2b, c2;
    geometry(matches.points1, camera1, a, b, R1, r1a, r1b, c1);
    geometry(matches.points2, camera2, a, b, R2, r2a, r2b, c2);
    // theta is the field of view across the normaliser's diameter. A point at
    // normalised radius rho is seen at rho theta / 2 from the axis through a fisheye
    // and at atan(rho tan(theta / 2)) through a rectilinear lens: the equidistant law
    // on a wide rectilinear picture puts the roots far from its field of view, worst
    // in the stretched borders where neighbouring pictures overlap.
    const auto cosBetween = [fish](double ra, double rb, double c, double t) {
        if (fish)
            return std::cos(ra * t / 2) * std::cos(rb * t / 2) + c * std::sin(ra * t / 2) * std::sin(rb * t / 2);
        const double k = std::tan(t / 2);
        const double ua = ra * k, ub = rb * k;
        return (1.0 + c * ua * ub) / std::sqrt((1.0 + ua * ua) * (1.0 + ub * ub));
    };
    const auto f = [&](double t) { return cosBetween(r1a, r1b, c1, t) - cosBetween(r2a, r2b, c2, t); };

    const double deg = PiD / 180.0;
    const bool fishSweep = camera1.Model == LensModel_fisheye;
    double roots[64];
    int rootCount = 0;
    // Rectilinear diagonal fields from 15 to 175 degrees, fisheye fields from 95 to 235.
    double prev = (fishSweep ? 90.0 : 10.0) * deg;
    const double end = (fishSweep ? 230.0 : 170.0) * deg;
    do {
        const double theta = prev + 5.0 * deg;
        // A change of sign, or a 0 at either end, shows a root within the 5 degree interval.
        // Halving goes on until the interval is at most 0.1 degree wide, which takes six steps (5
        // / 64 = 0.078), and its middle is taken.
        if (f(prev) * f(theta) <= 0.0 && rootCount < 64) {
            double lo = prev, hi = theta;
            while (hi - lo > PiD / 1800) {
                const double mid = lo + (hi - lo) / 2;
                if (f(lo) * f(mid) <= 0.0)
                    hi = mid;
                else
                    lo = mid;
            }
            roots[rootCount++] = lo + (hi - lo) / 2;
        }
        prev = theta;
    } while (prev < end);

    // theta spans the normaliser's diameter, so a rectilinear lens sees the
    // half diagonal at theta / 2: its focal length is R / tan(theta / 2).
    const auto setField = [&](double theta) {
        // F means different things here: the field of view itself for a fisheye, the focal length
        // for a rectilinear lens. Update follows each change so that the cameras match the new F
        // before directions are taken from them.
        if (fish) {
            camera1.F = theta;
            camera2.F = theta;
        } else {
            camera1.F = camera1.radius / std::tan(theta / 2);
            camera2.F = camera2.radius / std::tan(theta / 2);
        }
        camera1.Update(0);
        camera2.Update(0);
    };
    float bestResidual = FLT_MAX;
    double bestTheta = 0.0;
    CMatrix fit(3, 3);
    for (int r = 0; r < rootCount; ++r) {
        setField(roots[r]);
        double d1a[3], d1b[3], d2a[3], d2b[3];
        camera1.PixelToDirection(matches.points1.Get(1, a), matches.points1.Get(0, a), d1a[0], d1a[1], d1a[2]);
        camera1.PixelToDirection(matches.points1.Get(1, b), matches.points1.Get(0, b), d1b[0], d1b[1], d1b[2]);
        camera2.PixelToDirection(matches.points2.Get(1, a), matches.points2.Get(0, a), d2a[0], d2a[1], d2a[2]);
        camera2.PixelToDirection(matches.points2.Get(1, b), matches.points2.Get(0, b), d2b[0], d2b[1], d2b[2]);
        // When a and b are the same match, the angle is 0 in both pictures at any field, and the
        // sweep can report many false roots. They are dropped here, because two equal rays fix no
        // rotation.
        if (RaysDegenerate(d1a, d1b) || RaysDegenerate(d2a, d2b))
            continue;
        ScaleTo100(d1a);
        ScaleTo100(d1b);
        ScaleTo100(d2a);
        ScaleTo100(d2b);
        const float residual = FitTwoRays(d1a, d1b, d2a, d2b, fit);
        // Several fields can satisfy the angle condition; the one with the smallest residual wins,
        // and its rotation is kept with it.
        if (std::isfinite(residual) && residual < bestResidual) {
            bestResidual = residual;
            bestTheta = roots[r];
            rotation = fit;
        }
    }
    if (!(bestResidual < FLT_MAX)) {
        // With a tolerance of 0 the caller's residual test cannot pass, so this sample is skipped.
        // rotation has not been touched.
        rayTolerance = 0.0;
        return FLT_MAX;
    }
    // A rectilinear lens's tolerance follows its half field (the angle of the half
    // diagonal), a fisheye's its whole field.
    rayTolerance = fish ? 1000.0 * bestTheta / R1 : 500.0 * (bestTheta / 2) / R1;
    // The loop left the cameras at the last root it tried, while the caller maps the remaining
    // points with them, so the best field is set again. The tolerance for a fisheye of 180 degrees
    // and radius 1000 is 3.14 on rays of length 100, about 1.8 degrees or 20 pixels.
    setField(bestTheta);
    return bestResidual;
}

int FindAlgorithms::CountRayInliers(const CMatrix& rays1, const CMatrix& rays2, int n, const CMatrix& rotation,
                                    float tolerance, std::vector<qint32>& mask)
{
    // Expects both ray matrices to hold at least n consecutive triples of the same length, and a
    // rotation that carries rays1 onto rays2. The tolerance is a distance between ray ends, not an
    // angle.
    mask.assign(static_cast<size_t>(n), 0);
    const double t2 = static_cast<double>(tolerance * tolerance);
    double r[9];
    for (int i = 0; i < 9; ++i)
        r[i] = rotation[i]; // column-major
    int count = 0;
    for (int i = 0; i < n; ++i) {
        const double* p = rays1.data + 3 * i;
        const double* q = rays2.data + 3 * i;
        const double d0 = q[0] - (r[0] * p[0] + r[3] * p[1] + r[6] * p[2]);
        const double d1 = q[1] - (r[1] * p[0] + r[4] * p[1] + r[7] * p[2]);
        const double d2 = q[2] - (r[2] * p[0] + r[5] * p[1] + r[8] * p[2]);
        if (t2 > d0 * d0 + d1 * d1 + d2 * d2) {
            mask[i] = 1;
            ++count;
        }
    }
    return count;
}

QVector<qint32> FindAlgorithms::RansacCameraPairModel(const CMatch2D& matches, int n, CMatrix& rotation,
                                                      int qualityLevel, int lensFlag, const CCamera& camera1,
                                                      const CCamera& camera2)
{
    using namespace PairModelsDetail;
    n = UsableCount(matches, n);
    DetectRandom::Reseed();
    // Sized before the early return, so the caller gets a 3 x 3 matrix even when no model is
    // found.
    rotation.Resize(3, 3);
    if (n < 2)
        return {};
    const std::vector<RankedMatch> ranked = Rank(matches, n);
    std::vector<qint32> current(n, 0), best(n, 0);
    int bestCount = 0;
    const SamplePools pools = MakePools(n);
    const int iterations = qualityLevel == 1 ? 2000 : qualityLevel == 2 ? 4000 : (lensFlag == 1 ? 1000 : 500);

    // The copies' field of view is set afresh by every sample before it is used.
    CCamera c1(camera1), c2(camera2);
    CMatrix rays1(3, matches.points1.cols), rays2(3, matches.points2.cols);
    CMatrix sampleRotation(3, 3);
    // Built once, before the samples change F. Distortion, centre and radius are taken over here,
    // so these must stay fixed during the loop.
    const PointRays cached1(matches.points1, c1), cached2(matches.points2, c2);
    for (int it = 1; it <= iterations; ++it) {
        const int h = PoolFor(it, iterations, pools, n);
        // Both draws may give the same match; SolveCommonFieldOfView then finds no usable rays and
        // the sample is skipped.
        const int a = ranked[DetectRandom::Draw(h)].index;
        const int b = ranked[DetectRandom::Draw(h)].index;
        double tolerance = 0.0;
        const float residual = SolveCommonFieldOfView(matches, a, b, c1, c2, sampleRotation, lensFlag, tolerance);
        // The limit grows with the square of the tolerance: 20 for a tolerance of 1, 80 for 2. The
        // negated form also skips a residual that is not a number.
        if (!(residual <= 20.0 * tolerance * tolerance))
            continue;
        int count = 0;
        // The cached way computes rays one at a time and may stop early. The other maps the whole
        // point set for each sample and counts to the end. Either way only a count above bestCount
        // is used.
        if (cached1.Cached(c1) && cached2.Cached(c2)) {
            count = CountAgreeingRays(cached1, c1, cached2, c2, n, sampleRotation, static_cast<float>(tolerance),
                                      current, bestCount);
        } else {
            cached1.Fill(matches.points1, c1, rays1);
            cached2.Fill(matches.points2, c2, rays2);
            count = CountRayInliers(rays1, rays2, n, sampleRotation, static_cast<float>(tolerance), current);
        }
        if (count > bestCount) {
            bestCount = count;
            current.swap(best);
            // Kept together with the mask, so the returned rotation belongs to the returned
            // inliers.
            rotation = sampleRotation;
            if (count > 10000)
                break;
        }
    }
    return FlaggedIndices(best);
}

// ---------------------------------------------------------------------------
// Two cameras, each with its own field of view

QVector<qint32> FindAlgorithms::RansacCameraLensModel(const CMatch2D& matches, int n, CMatrix& rotation,
                                                      const CCamera& camera1, const CCamera& camera2,
                                                      qint32* score, bool collect)
{
    using namespace PairModelsDetail;
    n = UsableCount(matches, n);
    DetectRandom::Reseed();
    rotation.Resize(3, 3);
    if (n < 2) {
        if (score)
            *score = 0;
        return {};
    }
    CCamera c1(camera1), c2(camera2);
    const std::vector<RankedMatch> ranked = Rank(matches, n);

    const RansacCameraLensOptions& options = RansacCameraLensOptions::Global();
    // A value of 0 or more replaces the list of candidate fields with that single one, in degrees;
    // a negative value leaves the choice to the lens model.
    const double fixed = options.fixedFovDegrees.load(std::memory_order_relaxed);
    double start, end, step;
    if (fixed >= 0.0) {
        start = end = fixed;
        step = 1;
    } else if (c1.Model == LensModel_fisheye) {
        // Gives five candidates for picture 1: 100, 125, 150, 175 and 200 degrees. The rectilinear
        // branch gives four, from 25 to 100, and a full panorama needs just 360. Picture 2's field
        // is solved for and not taken from a list.
        start = 100, end = 200, step = 25;
    } else if (c1.Model == LensModel_equirectangular) {
        start = end = 360, step = 1;
    } else {
        start = 25, end = 100, step = 25;
    }
    std::vector<double> candidates;
    // The small margin keeps the last candidate in the list if the sums of step are rounded up.
    for (double v = start; v <= end + 1e-5; v += step)
        candidates.push_back(v / 180.0 * PiD);

    const CameraLensWorkspace ws(matches, n, c1, c2, ranked, candidates);
    const int earlyReject = options.earlyReject.load(std::memory_order_relaxed);
    // The list is gathered on the caller's request or through the global option; without either,
    // just the score is of use.
    const bool gather = collect || options.collectInliers.load(std::memory_order_relaxed);
    QVector<qint32> currentList, bestList;
    int best = 0;

    const int h0 = MakePools(n).first, h1 = MakePools(n).second;
    // Half the width of the difference quotient below, 0.036 degrees.
    const double d = 2 * PiD / 10000;
    CMatrix W(3, 3);
    bool done = false;
    for (int k = 0; k < 4000 && !done; ++k) {
        // 1000 pairs from the best-ranked pool, 1000 from the second, then 2000 from the whole
        // list. A pair that is skipped still uses up its turn.
        const int h = k < 1000 ? h0 : k < 2000 ? h1 : n;
        const int p = DetectRandom::Draw(h);
        const int q = DetectRandom::Draw(h);
        if (p == q)
            continue;
        // The workspace is in rank order and takes p and q directly, but the point matrices are in
        // record order and need the indices i and j.
        const PolarMatch& A = ws.polar[p];
        const PolarMatch& B = ws.polar[q];
        const int i = ranked[p].index, j = ranked[q].index;
        const double c1ab = std::cos(A.phi1 - B.phi1), c2ab = std::cos(A.phi2 - B.phi2);
        for (int cand = 0; cand < ws.fieldOfViewCount && !done; ++cand) {
            const double F1 = candidates[cand];
            // A full panorama as picture 2 always spans 360 degrees, so there is nothing to solve.
            double F2 = 2 * PiD;
            if (c2.Model != LensModel_equirectangular) {
                const double g1 = CosBetween(c1.Model, A.halfRho1, B.halfRho1, c1ab, F1);
                // Starts at 100 degrees and looks for the field at which the two points are as far
                // apart in picture 2 as F1 makes them in picture 1.
                F2 = 5 * PiD / 9;
                for (int s = 0; s < 20; ++s) {
                    const double fm = g1 - CosBetween(c2.Model, A.halfRho2, B.halfRho2, c2ab, F2 - d);
                    const double fp = g1 - CosBetween(c2.Model, A.halfRho2, B.halfRho2, c2ab, F2 + d);
                    // A Newton step with the slope taken from the values at F2 - d and F2 + d:
                    // their mean is the function's value, their difference over 2 * d its slope.
                    // The loop ends when a step is below 0.09 degrees, or after 20 steps.
                    const double stepF = -d * (fm + fp) / (fp - fm);
                    F2 += stepF;
                    if (std::fabs(stepF) < PiD / 2000)
                        break;
                }
                // A flat or undefined equation gives no usable field of view; a
                // rectilinear lens cannot see half the sphere (past pi its rays
                // come out mirrored and the rotation turned half a turn).
                if (!std::isfinite(F2) || F2 < PiD / 18 || F2 > 2 * PiD)
                    continue;
                if (c2.Model != LensModel_fisheye && !(F2 < PiD))
                    continue;
            }
            // In this model F is the field of view as an angle for the rectilinear lens too,
            // unlike the focal length that SolveCommonFieldOfView sets.
            c1.F = F1;
            c2.F = F2;
            double r1i[3], r1j[3], r2i[3], r2j[3];
            c1.PixelToCameraRay(matches.points1.Get(1, i), matches.points1.Get(0, i), r1i[0], r1i[1], r1i[2]);
            c1.PixelToCameraRay(matches.points1.Get(1, j), matches.points1.Get(0, j), r1j[0], r1j[1], r1j[2]);
            c2.PixelToCameraRay(matches.points2.Get(1, i), matches.points2.Get(0, i), r2i[0], r2i[1], r2i[2]);
            c2.PixelToCameraRay(matches.points2.Get(1, j), matches.points2.Get(0, j), r2j[0], r2j[1], r2j[2]);
            if (RaysDegenerate(r1i, r1j) || RaysDegenerate(r2i, r2j))
                continue;
            // Brings the rays to the scale on which the residual limit of 10 below is applied.
            for (double* r : {r1i, r1j, r2i, r2j})
                for (int e = 0; e < 3; ++e)
                    r[e] *= 100.0;
            const float residual = FitTwoRays(r1i, r1j, r2i, r2j, W);
            if (!(residual <= 10.0f))
                continue;
            // The angle allowed is one hundredth of picture 2's field: 1 degree for a field of 100
            // degrees. cand must be the index of F1, as it selects the products prepared for that
            // field.
            const int s = ws.Score(W, F2, std::cos(0.01 * F2), gather ? &currentList : nullptr, earlyReject,
                                   ranked, cand, best);
            if (s > best) {
                best = s;
                rotation = W;
                // The list goes with the new best score. The old one that comes back in exchange
                // is cleared by the next call of Score.
                currentList.swap(bestList);
                if (s > 1000000)
                    done = true;
            }
        }
    }
    // Written before the return below, so the caller learns the score even when no list was
    // gathered.
    if (score)
        *score = best;
    if (!gather || best == 0)
        return {};
    // These indices are in rank order, best distance first, whereas the other models return
    // ascending ones.
    return bestList;
}

// ---------------------------------------------------------------------------
// Subset of a match record

void FindAlgorithms::KeepSelectedMatches(CMatch2D& matches, QVector<qint32> indices)
{
    const int k = indices.size();
    // The indices are checked before anything is changed, so the exception leaves the record as it
    // was.
    for (qint32 g : indices)
        if (g < 0 || g >= matches.points1.cols || g >= matches.points2.cols)
            throw std::out_of_range("KeepSelectedMatches: match index out of range");
    // With no indices these stay empty, and the record ends up without matches.
    CMatrix p1, p2, dist, err;
    if (k > 0) {
        p1.Resize(2, k);
        p2.Resize(2, k);
        dist.Resize(k, 1);
        err.Resize(2 * k, 1);
    }
    // Distances and errors may be shorter than the point arrays; a match without an entry gets 0.
    const int errCount = matches.errors.ElementCount();
    const int distCount = matches.distances.ElementCount();
    // The new order is that of indices, and an index given twice is copied twice. Writing to
    // separate matrices keeps the old positions readable until the last match has been copied.
    for (int i = 0; i < k; ++i) {
        const int g = indices[i];
        for (int r = 0; r < 2; ++r) {
            MatrixElementAt(p1, r, i) = matches.points1.Get(r, g);
            MatrixElementAt(p2, r, i) = matches.points2.Get(r, g);
        }
        dist.ElementPtr(i) = g < distCount ? matches.distances[g] : 0.0;
        err.ElementPtr(i) = g < errCount ? matches.errors[g] : 0.0;
    }
    matches.points1 = std::move(p1);
    matches.points2 = std::move(p2);
    matches.distances = std::move(dist);
    matches.errors = std::move(err);
    // The set of matches has changed, so a figure computed from the previous set no longer
    // describes this record.
    matches.rmsOutdated = true;
    matches.temporaryLink = false;
}
