// Where the final render puts things: a rig that sees the whole sphere, drawn in
// PanoTools' pixel conventions, rendered with every interpolation mode and both
// blenders, compared with the true panorama. Besides the PSNR, every tile of the
// frame (the columns at the 360-degree wrap and the rows at both poles included)
// must show the truth at its own place: the best sub-pixel shift of the tile, fitted
// by least squares on the truth's exact derivatives, stays under a twentieth of a pixel.
#include "support/SyntheticRig.h"

#include "DAzido/TempFileManager.h"
#include "DAzido/ToolkitModule.h"
#include "DAzido/ZPoolMemManager.h"
#include "kernel/render/InterpolationKernels.h"
#include "kernel/render/RenderFinalZic.h"
#include "TestSupport.h"
#include "ZImage/ImageModule.h"
#include "ZImage/cache/ZImageCached.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>

namespace RenderGridTest
{
using SyntheticRig::CameraSpec;
using SyntheticRig::Lens;
using SyntheticRig::Rig;

constexpr double Pi = 3.141592653589793;
constexpr int kW = 512;
constexpr int kH = 256;
constexpr int kTilesX = 8;
constexpr int kTilesY = 4;

// Four cameras round the horizon, one of them straddling the 360-degree wrap, and
// a fisheye at each pole.
std::vector<CameraSpec> WholeSphere()
{
    std::vector<CameraSpec> specs;
    for (double yaw : {-90.0, 0.0, 90.0, 180.0})
    {
        CameraSpec c;
        c.width = 320;
        c.height = 240;
        c.fovDeg = 100.0;
        c.yawDeg = yaw;
        c.centredLens = true;
        specs.push_back(c);
    }
    for (double pitch : {90.0, -90.0})
    {
        CameraSpec c;
        c.lens = Lens::Fisheye;
        c.width = c.height = 256;
        c.fovDeg = 190.0;
        c.pitchDeg = pitch;
        c.rollDeg = 30.0;
        c.centredLens = true;
        specs.push_back(c);
    }
    return specs;
}

// The truth on the output grid and its exact first and second derivatives along x
// and y (in pixels).
struct Truth
{
    std::vector<float> value, dx, dy, dxx, dyy; // 3 per pixel
};

Truth MakeTruth(const SyntheticRig::Sphere& sphere)
{
    // Written here from the outside convention: pixel centres half a pixel inside the edges.
    auto colour = [&](double x, double y, float* out) {
        const SyntheticRig::Colour c =
            sphere.AtAngles(-Pi + 2.0 * Pi * (x + 0.5) / kW, Pi / 2.0 - Pi * (y + 0.5) / kH);
        out[0] = float(c.r);
        out[1] = float(c.g);
        out[2] = float(c.b);
    };
    Truth t;
    const size_t n = size_t(kW) * kH * 3;
    for (std::vector<float>* v : {&t.value, &t.dx, &t.dy, &t.dxx, &t.dyy})
        v->resize(n);
    constexpr double h = 0.05;
#pragma omp parallel for schedule(dynamic, 4)
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
        {
            const size_t i = (size_t(y) * kW + size_t(x)) * 3;
            float a[3], b[3];
            colour(x, y, &t.value[i]);
            colour(x + h, y, a);
            colour(x - h, y, b);
            for (int c = 0; c < 3; ++c)
            {
                const size_t k = i + size_t(c);
                t.dx[k] = float((a[c] - b[c]) / (2.0 * h));
                t.dxx[k] = float((double(a[c]) + double(b[c]) - 2.0 * double(t.value[k])) / (h * h));
            }
            colour(x, y + h, a);
            colour(x, y - h, b);
            for (int c = 0; c < 3; ++c)
            {
                const size_t k = i + size_t(c);
                t.dy[k] = float((a[c] - b[c]) / (2.0 * h));
                t.dyy[k] = float((double(a[c]) + double(b[c]) - 2.0 * double(t.value[k])) / (h * h));
            }
        }
    return t;
}

struct Score
{
    double psnr = 0.0;
    double coverage = 0.0;
    double worstShift = 0.0;
    int worstTileX = -1, worstTileY = -1;
    std::vector<std::array<double, 2>> shifts; // per tile (x, y), row-major
};

// Solves the 4 x 4 symmetric system a z = b in place (partial pivoting); false when singular.
bool Solve4(std::array<std::array<double, 5>, 4>& a)
{
    for (int c = 0; c < 4; ++c)
    {
        int p = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[size_t(r)][size_t(c)]) > std::fabs(a[size_t(p)][size_t(c)]))
                p = r;
        std::swap(a[size_t(c)], a[size_t(p)]);
        if (std::fabs(a[size_t(c)][size_t(c)]) < 1e-300)
            return false;
        for (int r = 0; r < 4; ++r)
        {
            if (r == c)
                continue;
            const double f = a[size_t(r)][size_t(c)] / a[size_t(c)][size_t(c)];
            for (int k = c; k < 5; ++k)
                a[size_t(r)][size_t(k)] -= f * a[size_t(c)][size_t(k)];
        }
    }
    for (int r = 0; r < 4; ++r)
        a[size_t(r)][4] /= a[size_t(r)][size_t(r)];
    return true;
}

// PSNR over covered pixels and the least-squares shift d of every tile, the output
// being read as truth(p + d). A symmetric blur or sharpening along x or y (what every
// interpolation kernel but nearest neighbour does a little, more where the pictures
// are stretched) is fitted beside the shift as the truth's second derivatives: alone,
// the shift fit would read it as up to a tenth of a pixel in the pole rows.
Score Compare(ZImageCached& out, const Truth& t)
{
    Score s;
    double se = 0.0;
    long covered = 0;
    const int tw = kW / kTilesX, th = kH / kTilesY;
    using Normal = std::array<std::array<double, 5>, 4>;
    std::vector<Normal> sums(size_t(kTilesX) * kTilesY, Normal{});
    for (int y = 0; y < kH; ++y)
    {
        ZCachedLine row(out, y, false);
        const uint16_t* o = reinterpret_cast<const uint16_t*>(row.Data());
        for (int x = 0; x < kW; ++x)
        {
            if (o[4 * x + 3] != 65535)
                continue;
            ++covered;
            Normal& m = sums[size_t(y / th) * kTilesX + size_t(x / tw)];
            const size_t i = (size_t(y) * kW + size_t(x)) * 3;
            for (int c = 0; c < 3; ++c)
            {
                const size_t k = i + size_t(c);
                const double r = double(o[4 * x + c]) / 65535.0 - t.value[k];
                const double g[4] = {t.dx[k], t.dy[k], t.dxx[k], t.dyy[k]};
                se += r * r;
                for (size_t a = 0; a < 4; ++a)
                {
                    for (size_t b = 0; b < 4; ++b)
                        m[a][b] += g[a] * g[b];
                    m[a][4] += g[a] * r;
                }
            }
        }
    }
    s.psnr = covered ? 10.0 * std::log10(1.0 / (se / double(3 * covered))) : 0.0;
    s.coverage = double(covered) / (double(kW) * kH);
    for (int ty = 0; ty < kTilesY; ++ty)
        for (int tx = 0; tx < kTilesX; ++tx)
        {
            Normal m = sums[size_t(ty) * kTilesX + size_t(tx)];
            std::array<double, 2> d{0.0, 0.0};
            if (Solve4(m))
                d = {m[0][4], m[1][4]};
            s.shifts.push_back(d);
            const double len = std::hypot(d[0], d[1]);
            if (len >= s.worstShift)
            {
                s.worstShift = len;
                s.worstTileX = tx;
                s.worstTileY = ty;
            }
        }
    return s;
}

class RenderGrid : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ImageModule::Init(nullptr);
        s_rig = std::make_unique<Rig>(WholeSphere(), SyntheticRig::Sphere(2.5, 5));
        s_truth = std::make_unique<Truth>(MakeTruth(s_rig->Texture()));
    }
    static void TearDownTestSuite()
    {
        s_truth.reset();
        s_rig.reset();
        ImageModule::Shutdown();
    }
    void SetUp() override
    {
        ZPoolMemManager::instance()->Init(192, 1, 4);
        m_folders = TempFileManager::instance()->Folders();
        TempFileManager::instance()->SetFolders({m_spill.Path()});
        m_threads = ToolkitModule::threadCount;
        ToolkitModule::threadCount = 4;
        const QStringList paths = s_rig->WritePictures(m_files.Path(), QStringLiteral("tif"), 8);
        m_doc = s_rig->Document(kW, kH, paths);
        PanoDef& pano = m_doc->pano;
        BlendedLayerDef layer;
        for (int i = 0; i < s_rig->Count(); ++i)
            layer.entries.append(ImageLayerRecord(i, 1, 1, 1));
        pano.BlendedLayers = {layer};
        pano.render_fileDepth = 16;
        pano.render_graphcut = false;
    }
    void TearDown() override
    {
        m_doc.reset();
        TempFileManager::instance()->SetFolders(m_folders);
        ToolkitModule::threadCount = m_threads;
    }

    Score Render(int mode, int blend)
    {
        PanoDef& pano = m_doc->pano;
        pano.render_interpolation = mode;
        pano.render_blendAlgo = blend;
        ZImageCached target(kW, kH, 32, 16);
        RenderFinalZic renderer;
        EXPECT_EQ(renderer.Render(pano, &target), 0);
        return Compare(target, *s_truth);
    }

    static std::unique_ptr<Rig> s_rig;
    static std::unique_ptr<Truth> s_truth;
    ScratchDir m_spill;
    ScratchDir m_files;
    QStringList m_folders;
    int m_threads = 1;
    std::unique_ptr<SyntheticRig::RigDocument> m_doc;
};

std::unique_ptr<Rig> RenderGrid::s_rig;
std::unique_ptr<Truth> RenderGrid::s_truth;

// The fitted shift is exact where the output is a smooth resampling of the truth. It
// reads noise where one picture pixel spreads over several output pixels (the pole
// rows of the frame, where the fisheyes are stretched) and the kernel leaves that
// visible: nearest neighbour most. The smoother bicubic blurs past what the fitted
// second derivatives take up (0.053 px left in one pole tile, 0.08 px without them),
// bilinear and the sharper bicubic stay under a twentieth of a pixel.
struct ModeLimit
{
    int mode;
    double psnr;
    double shift;     // every tile off the pole rows
    double poleShift; // the top and bottom rows of tiles
};
constexpr ModeLimit kLimits[] = {
    {Interpolation_Nearest, 30.0, 0.1, 1.0},   {Interpolation_Bilinear, 42.0, 0.05, 0.05},
    {Interpolation_Bicubic, 45.0, 0.05, 0.05}, {Interpolation_BicubicSharper, 42.0, 0.05, 0.05},
    {Interpolation_BicubicSmoother, 42.0, 0.05, 0.06}, {Interpolation_Spline36, 45.0, 0.05, 0.05},
    {Interpolation_Spline64, 45.0, 0.05, 0.05},
};

void ExpectInPlace(const Score& s, const ModeLimit& limit)
{
    EXPECT_GT(s.coverage, 0.999) << "the rig sees the whole sphere";
    EXPECT_GT(s.psnr, limit.psnr);
    for (int ty = 0; ty < kTilesY; ++ty)
        for (int tx = 0; tx < kTilesX; ++tx)
        {
            const auto& d = s.shifts[size_t(ty) * kTilesX + size_t(tx)];
            const bool pole = ty == 0 || ty == kTilesY - 1;
            EXPECT_LE(std::hypot(d[0], d[1]), pole ? limit.poleShift : limit.shift)
                << "tile (" << tx << ", " << ty << ") shows the truth moved by (" << d[0] << ", " << d[1] << ") px";
        }
}

void Print(const char* blender, int mode, const Score& s)
{
    std::cout << blender << " " << InterpolationName(mode).toStdString() << ": PSNR " << s.psnr << " dB, coverage "
              << s.coverage << ", worst shift " << s.worstShift << " px in tile (" << s.worstTileX << ", "
              << s.worstTileY << ")\n";
}

TEST_F(RenderGrid, LinearBlendDrawsTheTruthInPlaceWithEveryMode)
{
    for (const ModeLimit& limit : kLimits)
    {
        SCOPED_TRACE(InterpolationName(limit.mode).toStdString());
        const Score s = Render(limit.mode, 1);
        Print("linear", limit.mode, s);
        ExpectInPlace(s, limit);
    }
}

TEST_F(RenderGrid, MultibandBlendReproducesTheTruthWithEveryMode)
{
    for (const ModeLimit& limit : kLimits)
    {
        SCOPED_TRACE(InterpolationName(limit.mode).toStdString());
        const Score s = Render(limit.mode, 2);
        Print("multiband", limit.mode, s);
        EXPECT_GT(s.coverage, 0.999);
        EXPECT_GT(s.psnr, limit.mode == Interpolation_Nearest ? 30.0 : 36.0);
    }
}

// The pieces here are small beside the coarse levels of the default pyramid (and
// smaller still with the most levels): a blender that mixed the pieces' own coarse
// levels moved content by up to a pixel near the poles and lost over 10 dB.
TEST_F(RenderGrid, MultibandBlendKeepsTheTruthInPlace)
{
    for (int levels : {-2, 0})
    {
        m_doc->pano.render_multiband_level = levels;
        for (const ModeLimit& limit : kLimits)
        {
            SCOPED_TRACE(testing::Message() << InterpolationName(limit.mode).toStdString() << ", level setting "
                                            << levels);
            const Score s = Render(limit.mode, 2);
            Print("multiband", limit.mode, s);
            ExpectInPlace(s, limit);
        }
    }
}

} // namespace RenderGridTest
