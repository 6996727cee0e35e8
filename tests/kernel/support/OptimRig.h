#pragma once
// Stills of a synthetic camera rig for the optimiser's tests: truth cameras of known
// lens, focal and orientation, and control points made by projecting through them
// (optionally with pixel noise), so that a fit can be checked against the truth.

#include "ZMath/CCamera.h"
#include "ZMath/CMatrix.h"
#include "kernel/optim/OptimEngine.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

struct RigCamera
{
    int width = 1200;
    int height = 900;
    int model = LensModel_standard;
    double F = 900.0; // pixels (standard) or field of view in radians (fisheye)
    double yawDeg = 0.0;
    double pitchDeg = 0.0;
    double rollDeg = 0.0;
    double K1 = 0.0, K2 = 0.0, K3 = 0.0;
    double offX = 0.0, offY = 0.0;
};

struct RigPair
{
    int a = 0;
    int b = 0;
    CMatrix pointsA; // 2 x N, row 0 y, row 1 x
    CMatrix pointsB;
};

class OptimRig
{
public:
    static constexpr double Deg = M_PI / 180.0;

    static CCamera MakeCamera(const RigCamera& r)
    {
        CCamera c;
        const double W = r.width, H = r.height;
        const double D = std::sqrt(W * W + H * H);
        c.Model = r.model;
        c.cx = W * 0.5;
        c.cy = H * 0.5;
        c.radius = D * 0.5;
        c.fisheye_radius = D * 0.5;
        c.pixelsPerMm = D / 43.266615305567875;
        c.F = r.F;
        c.R = CMatrix::RotationFromAngles(r.yawDeg * Deg, r.pitchDeg * Deg, r.rollDeg * Deg);
        c.K1 = r.K1;
        c.K2 = r.K2;
        c.K3 = r.K3;
        c.OFFSET_X = r.offX;
        c.OFFSET_Y = r.offY;
        c.useH = false;
        c.H.Resize(3, 3);
        c.H.SetIdentity();
        c.Update(0);
        return c;
    }

    int Add(const RigCamera& r)
    {
        specs.push_back(r);
        truth.push_back(MakeCamera(r));
        return static_cast<int>(truth.size()) - 1;
    }

    // Control points of pair (a, b): a grid over picture a, kept where picture b sees it.
    bool Link(int a, int b, int perPair, double noise = 0.0, unsigned seed = 1)
    {
        const CCamera& ca = truth[size_t(a)];
        const CCamera& cb = truth[size_t(b)];
        const RigCamera& sa = specs[size_t(a)];
        const RigCamera& sb = specs[size_t(b)];
        std::vector<double> xs, ys, xb, yb;
        const int grid = 40;
        for (int gy = 0; gy < grid; ++gy)
            for (int gx = 0; gx < grid; ++gx)
            {
                const double x = (gx + 0.5) * sa.width / grid;
                const double y = (gy + 0.5) * sa.height / grid;
                if (sa.model == LensModel_fisheye)
                {
                    const double ex = x - ca.cx, ey = y - ca.cy;
                    if (ex * ex + ey * ey > 0.8 * ca.fisheye_radius * ca.fisheye_radius)
                        continue;
                }
                double lon, lat, px, py;
                ca.PixelToSphere(x, y, lon, lat);
                cb.SphereToPixel(lon, lat, px, py, true);
                if (px <= 1.0 || py <= 1.0 || px >= sb.width - 1.0 || py >= sb.height - 1.0)
                    continue;
                if (sb.model == LensModel_fisheye)
                {
                    const double ex = px - cb.cx, ey = py - cb.cy;
                    if (ex * ex + ey * ey > 0.8 * cb.fisheye_radius * cb.fisheye_radius)
                        continue;
                }
                xs.push_back(x);
                ys.push_back(y);
                xb.push_back(px);
                yb.push_back(py);
            }
        const int found = static_cast<int>(xs.size());
        if (found == 0)
            return false;
        const int n = std::min(perPair, found);
        RigPair p;
        p.a = a;
        p.b = b;
        p.pointsA.Resize(2, n);
        p.pointsB.Resize(2, n);
        std::minstd_rand rng(seed + 7919u * unsigned(a) + 104729u * unsigned(b));
        std::normal_distribution<double> gauss(0.0, noise);
        for (int k = 0; k < n; ++k)
        {
            const size_t src = size_t((static_cast<long long>(k) * found) / n);
            MatrixElementAt(p.pointsA, 0, k) = ys[src];
            MatrixElementAt(p.pointsA, 1, k) = xs[src];
            MatrixElementAt(p.pointsB, 0, k) = yb[src] + (noise > 0.0 ? gauss(rng) : 0.0);
            MatrixElementAt(p.pointsB, 1, k) = xb[src] + (noise > 0.0 ? gauss(rng) : 0.0);
        }
        pairs.push_back(std::move(p));
        return true;
    }

    // Links every pair of pictures that see each other.
    int LinkAll(int perPair, double noise = 0.0, unsigned seed = 1)
    {
        int links = 0;
        for (int a = 0; a < static_cast<int>(truth.size()); ++a)
            for (int b = a + 1; b < static_cast<int>(truth.size()); ++b)
                links += Link(a, b, perPair, noise, seed) ? 1 : 0;
        return links;
    }

    // Truth cameras and control points into an optimiser's working state.
    void LoadInto(OptimEngine& e) const
    {
        e.cameras = truth;
        e.AllocateTables(static_cast<int>(truth.size()));
        for (const RigPair& p : pairs)
            e.SetPair(p.a, p.b, p.pointsA, p.pointsB);
    }

    // Turns each listed camera by +-deg about its three axes (signs alternating by
    // picture) and scales its focal by 1 +- focalFraction.
    static void Perturb(std::vector<CCamera>& cams, const std::vector<int>& which, double deg,
                        double focalFraction)
    {
        int k = 0;
        for (int i : which)
        {
            const double s = (k % 2 == 0) ? 1.0 : -1.0;
            CCamera& c = cams[size_t(i)];
            c.R = c.R * CMatrix::RotationFromAngles(s * deg * Deg, -s * deg * Deg, s * deg * Deg);
            c.F *= 1.0 + s * focalFraction;
            c.Update(0);
            ++k;
        }
    }

    // Angle in degrees of the rotation between two orientations.
    static double AngleBetween(const CMatrix& R1, const CMatrix& R2)
    {
        const CMatrix D = R1 * R2.Transpose();
        double x, y, z;
        return CMatrix::ToRotationVector(D, x, y, z) / Deg;
    }

    // Worst angle in degrees between an orientation relative to the first one and the
    // truth's; -1 when the counts differ.
    static double WorstRelativeAngle(const std::vector<CMatrix>& R, const std::vector<CCamera>& truth)
    {
        if (R.size() != truth.size())
            return -1.0;
        double worst = 0.0;
        for (size_t i = 1; i < R.size(); ++i)
            worst = std::max(worst, AngleBetween(R[i] * R[0].Transpose(), truth[i].R * truth[0].R.Transpose()));
        return worst;
    }
    static double WorstRelativeAngle(const std::vector<CCamera>& cameras, const std::vector<CCamera>& truth)
    {
        std::vector<CMatrix> R;
        for (const CCamera& c : cameras)
            R.push_back(c.R);
        return WorstRelativeAngle(R, truth);
    }

    std::vector<RigCamera> specs;
    std::vector<CCamera> truth;
    std::vector<RigPair> pairs;
};

// A ring of n standard cameras around the horizon, each seeing its neighbours (the
// default field of view overlaps neighbours by about a third).
inline OptimRig MakeRing(int n, double hfovDeg = 0.0, int width = 1200, int height = 900)
{
    OptimRig rig;
    if (hfovDeg <= 0.0)
        hfovDeg = std::min(115.0, 1.4 * 360.0 / n);
    const double F = (width * 0.5) / std::tan(hfovDeg * M_PI / 360.0);
    for (int i = 0; i < n; ++i)
    {
        RigCamera c;
        c.width = width;
        c.height = height;
        c.F = F;
        c.yawDeg = -180.0 + 360.0 * i / n;
        c.pitchDeg = (i % 2) ? 3.0 : -3.0;
        c.rollDeg = (i % 3) - 1.0;
        rig.Add(c);
    }
    return rig;
}
