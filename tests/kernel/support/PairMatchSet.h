#pragma once
// Matches between two synthetic cameras of known lens and orientation, with a
// chosen share of outliers and pixel noise, for the pair-model tests.
//
// Camera frame: (x right, y down, forward). Camera 2 sees a point P of camera 1's
// frame at rotation x (P - baseline). Standard lenses take F as the full
// horizontal field of view; fisheye lenses map the angle from the axis linearly
// to the radius, F across the circle's diameter.

#include "kernel/document/CMatch2D.h"
#include "ZMath/CMatrix.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

struct SynthLens
{
    int model = 0; // 0 standard, 1 fisheye, 2 equirectangular (the whole sphere)
    int width = 1200;
    int height = 800;
    double fov = 1.0;           // radians
    double circleRadius = 0.0;  // fisheye: pixels
    double coffX = 0.0, coffY = 0.0;

    double Cx() const { return width / 2; }
    double Cy() const { return height / 2; }

    // Pixel of a camera-frame direction; false when not seen.
    bool Project(const double d[3], double& x, double& y) const
    {
        const double n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (model == 2) {
            // Longitude about the forward axis, colatitude from it (forward at the bottom row).
            const double colat = std::acos(std::clamp(d[2] / n, -1.0, 1.0));
            const double lon = std::atan2(d[1], d[0]);
            x = Cx() + lon * Cx() / M_PI;
            y = Cy() + (M_PI / 2 - colat) * 2.0 * Cy() / M_PI;
            return x >= 1 && y >= 1 && x < width - 1 && y < height - 1;
        }
        if (model == 0) {
            if (d[2] <= 0.05 * n)
                return false;
            const double f = Cx() / std::tan(fov / 2);
            x = Cx() + f * d[0] / d[2];
            y = Cy() + f * d[1] / d[2];
        } else {
            const double theta = std::acos(std::clamp(d[2] / n, -1.0, 1.0));
            const double r = theta * 2.0 * circleRadius / fov;
            if (r >= circleRadius * 0.98)
                return false;
            const double s = std::hypot(d[0], d[1]);
            x = Cx() + coffX + (s > 0 ? r * d[0] / s : 0.0);
            y = Cy() + coffY + (s > 0 ? r * d[1] / s : 0.0);
        }
        return x >= 1 && y >= 1 && x < width - 1 && y < height - 1;
    }
};

struct PairMatchSet
{
    CMatch2D matches;
    std::set<int> truth; // indices of the true matches
    int n = 0;
};

// Rotation from angles about the y (down) axis, the x axis and the forward axis.
inline CMatrix SynthRotation(double yaw, double pitch, double roll)
{
    const double cy = std::cos(yaw), sy = std::sin(yaw);
    const double cp = std::cos(pitch), sp = std::sin(pitch);
    const double cr = std::cos(roll), sr = std::sin(roll);
    const double Ry[9] = {cy, 0, sy, 0, 1, 0, -sy, 0, cy};  // row-major
    const double Rx[9] = {1, 0, 0, 0, cp, -sp, 0, sp, cp};
    const double Rz[9] = {cr, -sr, 0, sr, cr, 0, 0, 0, 1};
    double t[9], r[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            t[3 * i + j] = 0;
            for (int k = 0; k < 3; ++k)
                t[3 * i + j] += Rx[3 * i + k] * Ry[3 * k + j];
        }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            r[3 * i + j] = 0;
            for (int k = 0; k < 3; ++k)
                r[3 * i + j] += Rz[3 * i + k] * t[3 * k + j];
        }
    CMatrix R(3, 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            MatrixElementAt(R, i, j) = r[3 * i + j];
    return R;
}

// n matches, a share `outliers` of them with a random second point; true matches
// get Gaussian pixel noise of `noise` and smaller descriptor distances on average.
inline PairMatchSet MakePairMatches(const SynthLens& a, const SynthLens& b, const CMatrix& R, int n,
                                    double outliers, double noise, unsigned seed,
                                    const double baseline[3] = nullptr, double minDepth = 1e6,
                                    double maxDepth = 1e6)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> ux(0.0, a.width - 1.0), uy(0.0, a.height - 1.0);
    std::uniform_real_distribution<double> vx(0.0, b.width - 1.0), vy(0.0, b.height - 1.0);
    std::uniform_real_distribution<double> depth(minDepth, maxDepth), unit(0.0, 1.0);
    std::normal_distribution<double> jitter(0.0, noise);
    PairMatchSet out;
    out.matches.Allocate(n);
    const int nOut = static_cast<int>(std::lround(outliers * n));
    std::vector<int> order(n);
    for (int i = 0; i < n; ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<bool> isOutlier(n, false);
    for (int i = 0; i < nOut; ++i)
        isOutlier[order[i]] = true;

    // Inverse of a's projection by search: draw pixels of a until one is seen by b.
    const double f = a.Cx() / std::tan(a.fov / 2);
    for (int i = 0; i < n;) {
        const double x = ux(rng), y = uy(rng);
        double d[3];
        if (a.model == 2) {
            const double lon = (x - a.Cx()) * M_PI / a.Cx();
            const double colat = M_PI / 2 - (y - a.Cy()) * (M_PI / 2) / a.Cy();
            d[0] = std::cos(lon) * std::sin(colat);
            d[1] = std::sin(lon) * std::sin(colat);
            d[2] = std::cos(colat);
        } else if (a.model == 0) {
            d[0] = (x - a.Cx()) / f;
            d[1] = (y - a.Cy()) / f;
            d[2] = 1.0;
        } else {
            const double dx = x - a.Cx() - a.coffX, dy = y - a.Cy() - a.coffY;
            const double r = std::hypot(dx, dy);
            if (r >= a.circleRadius * 0.98 || r == 0.0)
                continue;
            const double theta = r / a.circleRadius * a.fov / 2;
            d[0] = std::sin(theta) * dx / r;
            d[1] = std::sin(theta) * dy / r;
            d[2] = std::cos(theta);
        }
        const double nd = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        const double z = depth(rng);
        double P[3] = {d[0] / nd * z, d[1] / nd * z, d[2] / nd * z};
        if (baseline)
            for (int k = 0; k < 3; ++k)
                P[k] -= baseline[k];
        double Q[3];
        for (int r = 0; r < 3; ++r)
            Q[r] = R.Get(r, 0) * P[0] + R.Get(r, 1) * P[1] + R.Get(r, 2) * P[2];
        double x2, y2;
        if (!b.Project(Q, x2, y2))
            continue;
        double xa = x, ya = y;
        if (isOutlier[i]) {
            x2 = vx(rng);
            y2 = vy(rng);
            MatrixElementAt(out.matches.distances, i, 0) = 0.3 + unit(rng);
        } else {
            xa += jitter(rng);
            ya += jitter(rng);
            x2 += jitter(rng);
            y2 += jitter(rng);
            MatrixElementAt(out.matches.distances, i, 0) = unit(rng);
            out.truth.insert(i);
        }
        MatrixElementAt(out.matches.points1, 0, i) = ya;
        MatrixElementAt(out.matches.points1, 1, i) = xa;
        MatrixElementAt(out.matches.points2, 0, i) = y2;
        MatrixElementAt(out.matches.points2, 1, i) = x2;
        ++i;
    }
    out.n = n;
    return out;
}

// Share of true matches found, and share of found matches that are true.
template <class List>
void InlierRates(const PairMatchSet& s, const List& found, double& recall, double& precision)
{
    int hit = 0;
    for (int i : found)
        hit += s.truth.count(i) ? 1 : 0;
    recall = s.truth.empty() ? 1.0 : double(hit) / s.truth.size();
    precision = found.empty() ? 0.0 : double(hit) / found.size();
}

// The same rotation with the first two axes exchanged.
inline CMatrix SwapFirstAxes(const CMatrix& R)
{
    const int p[3] = {1, 0, 2};
    CMatrix out(3, 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            MatrixElementAt(out, i, j) = R.Get(p[i], p[j]);
    return out;
}

// Angle in radians of the rotation A^T B.
inline double RotationDistance(const CMatrix& A, const CMatrix& B)
{
    double tr = 0;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            tr += A.Get(k, i) * B.Get(k, i);
    return std::acos(std::clamp((tr - 1) / 2, -1.0, 1.0));
}
