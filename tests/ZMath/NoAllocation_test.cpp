// The per-pixel mappings of cameras and projections run for every output pixel of
// every frame: they must not touch the heap. This executable counts the calls of the
// global allocation functions made by the test thread while a counting scope is open.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "ZMath/CCamera.h"
#include "ZMath/ZProjection.h"

namespace
{
// Kept per thread, so an allocation on another thread is not counted. Both start from constants,
// which matters because operator new reads them and can run before main, while other globals are
// being set up.
thread_local bool g_counting = false;
thread_local long g_allocations = 0;

// Opening a scope resets the count and closing it stops the counting, so scopes must not nest: an
// inner one would wipe the outer count and leave the rest of the outer scope uncounted.
struct CountingScope
{
    CountingScope()
    {
        g_allocations = 0;
        g_counting = true;
    }
    ~CountingScope() { g_counting = false; }
    long Count() const { return g_allocations; }
};
} // namespace

// Replaces the global form for the whole executable. The library's default array and nothrow forms
// forward here, so they are counted too.
void* operator new(std::size_t size)
{
    if (g_counting)
        ++g_allocations;
    // malloc(0) may return null, which would be taken for a failure and throw, so an empty request
    // asks for one byte.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace
{
constexpr double Pi = std::numbers::pi;
constexpr int N = 257;

// Directions over the whole sphere and pixels over and around a 2000 x 1500 picture.
struct Samples
{
    std::vector<double> lon, lat, x, y, out0, out1, out2;
    Samples() : lon(N), lat(N), x(N), y(N), out0(N), out1(N), out2(N)
    {
        for (int i = 0; i < N; ++i)
        {
            lon[i] = -Pi + 2 * Pi * i / (N - 1);
            // 257 is prime, so i * 37 modulo 257 takes each value from 0 to 256 once, in scattered
            // order: i = 7 gives 259 % 257 = 2. Latitude thus reaches both poles without simply
            // rising with longitude.
            lat[i] = -Pi / 2 + Pi * ((i * 37) % N) / (N - 1);
            x[i] = -100 + 2200.0 * i / (N - 1);
            y[i] = -80 + 1660.0 * ((i * 53) % N) / (N - 1);
        }
    }
};

std::vector<CCamera> Cameras()
{
    std::vector<CCamera> cams(4);
    for (CCamera& c : cams)
    {
        c.cx = 1000;
        c.cy = 750;
        c.R = CMatrix::RotationFromAngles(0.2, -0.1, 0.05);
    }
    cams[0].F = 1200; // standard, K form
    cams[0].radius = 1250;
    cams[0].K1 = -0.05;
    cams[0].K2 = 0.01;
    cams[1].F = 1200; // standard, polynomial form
    cams[1].radius = 1250;
    cams[1].polynomialForm = true;
    cams[1].K1 = 0.01;
    cams[1].K2 = -0.02;
    cams[2].Model = LensModel_fisheye; // solves a root per pixel
    cams[2].F = 3.3;
    cams[2].fisheye_radius = 900;
    cams[2].K1 = 0.02;
    cams[2].K3 = -0.01;
    cams[3].Model = LensModel_equirectangular;
    // Update runs after the settings are written and before a counting scope opens, so anything it
    // allocates stays out of the count.
    for (CCamera& c : cams)
        c.Update(1);
    return cams;
}
} // namespace

TEST(NoAllocation, CameraMappings)
{
    const std::vector<CCamera> cams = Cameras();
    Samples s;
    for (size_t k = 0; k < cams.size(); ++k)
    {
        const CCamera& c = cams[k];
        // Declared outside the block so that the checks run after counting has stopped; gtest may
        // allocate when it builds a message.
        long count;
        int visible = 0;
        {
            CountingScope scope;
            for (int i = 0; i < N; ++i)
            {
                c.SphereToPixelFast(s.lon[i], s.lat[i], s.out0[i], s.out1[i]);
                c.SphereToPixel(s.lon[i], s.lat[i], s.out0[i], s.out1[i], true);
                c.SphereToPixel(s.lon[i], s.lat[i], s.out0[i], s.out1[i], false);
                c.PixelToSphere(s.x[i], s.y[i], s.out0[i], s.out1[i]);
                c.PixelToDirection(s.x[i], s.y[i], s.out0[i], s.out1[i], s.out2[i]);
                c.PixelToCameraRay(s.x[i], s.y[i], s.out0[i], s.out1[i], s.out2[i]);
                // At least one sample must be visible, or the mappings might have run only on
                // directions the camera does not show.
                visible += c.IsVisible(s.lon[i], s.lat[i]);
            }
            c.SphereToPixelFastBatch(s.lon.data(), s.lat.data(), N, s.out0.data(), s.out1.data());
            c.PixelToSphereBatch(s.x.data(), s.y.data(), N, s.out0.data(), s.out1.data());
            c.PixelToSphereRow(s.x.data(), 700.0, N, s.out0.data(), s.out1.data());
            count = scope.Count();
        }
        EXPECT_EQ(count, 0) << "camera " << k;
        EXPECT_GT(visible, 0) << "camera " << k;
    }
}

TEST(NoAllocation, ProjectionMappings)
{
    Samples s;
    for (int type = 0; type < ProjectionType_Count; ++type)
    {
        const std::unique_ptr<ZProjection> p = ZProjection::Create(type);
        long count;
        {
            CountingScope scope;
            for (int i = 0; i < N; ++i)
            {
                p->SphereToImage(s.lon[i], s.lat[i], s.out0[i], s.out1[i]);
                // x runs from -100 / 2000 = -0.05 to 1.05, so points just outside the image are
                // mapped as well.
                p->ImageToSphere(s.x[i] / 2000, s.y[i] / 1500, s.out0[i], s.out1[i]);
            }
            p->SphereToImageBatch(s.lon.data(), s.lat.data(), N, s.out0.data(), s.out1.data());
            p->ImageToSphereBatch(s.lon.data(), s.lat.data(), N, s.out0.data(), s.out1.data());
            p->ImageToSphereRow(s.lon.data(), 0.25, N, s.out0.data(), s.out1.data());
            double a, b, c, d;
            p->GetExtent(a, b);
            p->GetBounds(a, b, c, d);
            p->ClampBounds(a, b, c, d);
            count = scope.Count();
        }
        EXPECT_EQ(count, 0) << "projection type " << type;
    }
}

// The counting itself works: a vector allocates.
TEST(NoAllocation, CounterSeesAnAllocation)
{
    long count;
    {
        CountingScope scope;
        // This asks for the vector object and for its ten doubles, but the language lets a
        // compiler merge or drop allocations, hence the bound of 1 below. The volatile write keeps
        // the buffer in use.
        auto v = std::make_unique<std::vector<double>>(10);
        volatile double* keep = v->data();
        keep[3] = 1;
        count = scope.Count();
    }
    EXPECT_GE(count, 1);
}
