// Per-pixel cost of the camera mappings and the projections, as the renderers
// call them. The "per_call" counter is the time per mapped point.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "ZMath/CCamera.h"
#include "ZMath/Rotation.h"
#include "ZMath/ZProjection.h"

namespace
{
// The sample builders lay the points out as a 64 x 64 grid through i % 64 and i / 64, so N must
// stay 64 * 64. A larger N would push the second grid coordinate past 1 and outside the intended
// window.
constexpr int N = 4096;
constexpr double Pi = 3.141592653589793;

// The values double as the benchmark argument and as the index into kCameraNames, so the order
// here, the order of the names and the range 0 to 5 at registration must change together.
enum CameraKind
{
    StandardPlain,
    StandardK,
    StandardPolynomial,
    Fisheye,
    FisheyeK3,
    Equirectangular
};

const char* const kCameraNames[] = {"standard", "standard_K1K2K3", "standard_polynomial",
                                    "fisheye_K1", "fisheye_K1K2K3", "equirectangular"};

// Builds the camera for one benchmark argument. The centre and the rotation are common to all
// kinds; the switch adds only what differs, and fields it leaves alone keep the values CCamera was
// constructed with.
CCamera MakeCamera(int kind)
{
    CCamera c;
    c.cx = 2000;
    c.cy = 1500;
    c.R = CMatrix::RotationFromAngles(0.3, -0.1, 0.05);
    switch (kind)
    {
    case StandardPlain:
        c.F = 2200;
        c.doKX = false;
        break;
    case StandardK:
        c.F = 2200;
        c.radius = 2500;
        c.K1 = -0.05;
        c.K2 = 0.01;
        c.K3 = -0.003;
        break;
    case StandardPolynomial:
        c.F = 2200;
        c.radius = 2500;
        c.polynomialForm = true;
        c.K1 = 0.01;
        c.K2 = -0.03;
        c.K3 = 0.02;
        break;
    case Fisheye:
    case FisheyeK3:
        c.Model = LensModel_fisheye;
        // For the fisheye kinds F is an angle in radians, 190 * Pi / 180 = 3.316, whereas the
        // standard kinds set it to 2200.
        c.F = 190 * Pi / 180;
        c.fisheye_radius = 1450;
        c.K1 = 0.04;
        // Both fisheye kinds share the lens and K1; only the second adds the two higher terms, so
        // their difference in time comes from K2 and K3 alone.
        if (kind == FisheyeK3)
        {
            c.K2 = -0.02;
            c.K3 = 0.01;
        }
        break;
    case Equirectangular:
        c.Model = LensModel_equirectangular;
        break;
    }
    // Called after the switch, so that it works from the final parameters of the chosen kind.
    c.Update(1);
    return c;
}

// Directions around the camera's view, most of them visible, and pixels inside it.
struct Samples
{
    std::vector<double> lon, lat, x, y, outA, outB;
    Samples() : lon(N), lat(N), x(N), y(N), outA(N), outB(N)
    {
        for (int i = 0; i < N; ++i)
        {
            // The integer division picks the grid row and the remainder the column, both scaled to
            // 0..1 with the ends included: i = 64 gives u = 0, v = 1/63, and i = 4095 gives u = v
            // = 1.
            const double u = (i % 64) / 63.0, v = (i / 64) / 63.0;
            // Longitudes run from -0.4 to 1.0 and latitudes from -0.4 to 0.6.
            lon[i] = 0.3 + (u - 0.5) * 1.4;
            lat[i] = 0.1 + (v - 0.5) * 1.0;
            // Pixels run from 50 to 3950 across and from 50 to 2950 down, symmetric about the
            // centre (2000, 1500) set in MakeCamera.
            x[i] = 50 + u * 3900;
            y[i] = 50 + v * 2900;
        }
    }
};

// The rate flag multiplies N by the iterations and divides by the time; the invert flag turns that
// into seconds per point. 1000 iterations in 0.04096 s give 1e8 points per second, reported as 10
// ns.
void SetPerCall(benchmark::State& state)
{
    state.counters["per_call"] = benchmark::Counter(
        N, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Every case: mapAll() maps the N samples into out once per iteration.
template <typename MapAll>
void TimeMapping(benchmark::State& state, const char* label, std::vector<double>& out, MapAll mapAll)
{
    for (auto _ : state)
    {
        mapAll();
        // Letting the pointer escape and then clobbering memory makes the compiler treat the
        // stores into out as observed, so the mapping loop cannot be dropped as dead code.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel(label);
    SetPerCall(state);
}

// One call per point. The camera and the samples are built before TimeMapping starts its loop, so
// their cost stays out of the result.
void BM_SphereToPixelFast(benchmark::State& state)
{
    const CCamera cam = MakeCamera(static_cast<int>(state.range(0)));
    Samples s;
    TimeMapping(state, kCameraNames[state.range(0)], s.outA, [&] {
        for (int i = 0; i < N; ++i)
            cam.SphereToPixelFast(s.lon[i], s.lat[i], s.outA[i], s.outB[i]);
    });
}

// The same camera and directions as the per-point case, handed over in one call. Both divide by N,
// so the two per_call figures can be compared directly.
void BM_SphereToPixelFastBatch(benchmark::State& state)
{
    const CCamera cam = MakeCamera(static_cast<int>(state.range(0)));
    Samples s;
    TimeMapping(state, kCameraNames[state.range(0)], s.outA, [&] {
        cam.SphereToPixelFastBatch(s.lon.data(), s.lat.data(), N, s.outA.data(), s.outB.data());
    });
}

// The opposite direction, fed from the pixel grid x, y instead of the directions.
void BM_PixelToSphere(benchmark::State& state)
{
    const CCamera cam = MakeCamera(static_cast<int>(state.range(0)));
    Samples s;
    TimeMapping(state, kCameraNames[state.range(0)], s.outA, [&] {
        for (int i = 0; i < N; ++i)
            cam.PixelToSphere(s.x[i], s.y[i], s.outA[i], s.outB[i]);
    });
}

void BM_PixelToSphereBatch(benchmark::State& state)
{
    const CCamera cam = MakeCamera(static_cast<int>(state.range(0)));
    Samples s;
    TimeMapping(state, kCameraNames[state.range(0)], s.outA, [&] {
        cam.PixelToSphereBatch(s.x.data(), s.y.data(), N, s.outA.data(), s.outB.data());
    });
}

// Indexed by the same number that ZProjection::Create receives, so the order must follow its
// numbering; a mismatch would only mislabel the results.
const char* const kProjectionNames[] = {"Equirect", "Cylindrical", "Planar",
                                        "Mercator", "Panini",      "Hammer",
                                        "MirrorBall", "Orthographic", "Stereographic"};

// Normalised image points and the directions of the projection's window.
struct ProjectionSamples
{
    std::vector<double> lon, lat, x, y, outA, outB;
    explicit ProjectionSamples(const ZProjection& p)
        : lon(N), lat(N), x(N), y(N), outA(N), outB(N)
    {
        double lonMin, lonMax, latMin, latMax;
        // The directions are spread over the bounds the projection itself reports, so each
        // projection is timed over its own window.
        p.GetBounds(lonMin, lonMax, latMin, latMax);
        for (int i = 0; i < N; ++i)
        {
            // Half-cell offsets put the points at cell centres, from 0.5/64 = 0.0078 to 63.5/64 =
            // 0.9922, so that unlike in Samples none lies on the window's edge.
            const double u = (i % 64 + 0.5) / 64.0, v = (i / 64 + 0.5) / 64.0;
            lon[i] = lonMin + u * (lonMax - lonMin);
            lat[i] = latMin + v * (latMax - latMin);
            x[i] = u;
            y[i] = v;
        }
    }
};

// The projection is created once and also supplies the sample window, so it has to exist before
// the samples.
void BM_ProjectionSphereToImage(benchmark::State& state)
{
    const auto p = ZProjection::Create(static_cast<int>(state.range(0)));
    ProjectionSamples s(*p);
    TimeMapping(state, kProjectionNames[state.range(0)], s.outA, [&] {
        for (int i = 0; i < N; ++i)
            p->SphereToImage(s.lon[i], s.lat[i], s.outA[i], s.outB[i]);
    });
}

void BM_ProjectionImageToSphere(benchmark::State& state)
{
    const auto p = ZProjection::Create(static_cast<int>(state.range(0)));
    ProjectionSamples s(*p);
    TimeMapping(state, kProjectionNames[state.range(0)], s.outA, [&] {
        for (int i = 0; i < N; ++i)
            p->ImageToSphere(s.x[i], s.y[i], s.outA[i], s.outB[i]);
    });
}

void BM_ProjectionSphereToImageBatch(benchmark::State& state)
{
    const auto p = ZProjection::Create(static_cast<int>(state.range(0)));
    ProjectionSamples s(*p);
    TimeMapping(state, kProjectionNames[state.range(0)], s.outA, [&] {
        p->SphereToImageBatch(s.lon.data(), s.lat.data(), N, s.outA.data(), s.outB.data());
    });
}

void BM_ProjectionImageToSphereBatch(benchmark::State& state)
{
    const auto p = ZProjection::Create(static_cast<int>(state.range(0)));
    ProjectionSamples s(*p);
    TimeMapping(state, kProjectionNames[state.range(0)], s.outA, [&] {
        p->ImageToSphereBatch(s.x.data(), s.y.data(), N, s.outA.data(), s.outB.data());
    });
}
} // namespace

// DenseRange includes both ends: 0 to 5 covers the six camera kinds, and 0 to 8 below the nine
// projections.
BENCHMARK(BM_SphereToPixelFast)->DenseRange(0, 5);
BENCHMARK(BM_SphereToPixelFastBatch)->DenseRange(0, 5);
BENCHMARK(BM_PixelToSphere)->DenseRange(0, 5);
BENCHMARK(BM_PixelToSphereBatch)->DenseRange(0, 5);
BENCHMARK(BM_ProjectionSphereToImage)->DenseRange(0, 8);
BENCHMARK(BM_ProjectionImageToSphere)->DenseRange(0, 8);
BENCHMARK(BM_ProjectionSphereToImageBatch)->DenseRange(0, 8);
BENCHMARK(BM_ProjectionImageToSphereBatch)->DenseRange(0, 8);

BENCHMARK_MAIN();
