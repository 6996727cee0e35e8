// Rendering a rig of 6 cameras of 1920 x 1080 with 120-degree lenses into a 3840 x 1920
// equirectangular panorama held in memory (the video path): the first frame (warp,
// seam cut, blend, warp cache filled) and a later frame (warp maps and seams from the
// cache), linear and multiband, per thread count. The renderer's own timing table is
// printed once per configuration.
//
// Arguments: blend (1 linear, 2 multiband), threads, later frame (0 or 1).
#include <benchmark/benchmark.h>

#include <QtCore/QTemporaryDir>

#include <cmath>
#include <iostream>
#include <memory>

#include "DAzido/ToolkitModule.h"
#include "DAzido/ZPoolMemManager.h"
#include "kernel/ImageDef.h"
#include "kernel/PanoDef.h"
#include "kernel/render/RenderFinalZic.h"
#include "kernel/render/WarpCache.h"
#include "ZImage/ImageModule.h"
#include "ZImage/cache/ZImageCached.h"
#include "ZMath/CCamera.h"

namespace
{
constexpr int kCameras = 6, kSrcW = 1920, kSrcH = 1080, kPanoW = 3840, kPanoH = 1920;

struct Rig
{
    QTemporaryDir folder;
    std::vector<std::unique_ptr<ImageDef>> pictures;
    PanoDef pano{0};
};

// A detailed picture that differs per camera.
void WritePicture(const QString& path, int k)
{
    ZImage img(kSrcW, kSrcH, ZImage::RGB, 8, true);
    for (int y = 0; y < kSrcH; ++y)
    {
        uint8_t* row = img.Line(y);
        for (int x = 0; x < kSrcW; ++x)
        {
            row[3 * x] = uint8_t(127 + 100 * std::sin(x * 0.05 + k) * std::cos(y * 0.031));
            row[3 * x + 1] = uint8_t((x ^ y) % 256);
            row[3 * x + 2] = uint8_t((x * 7 + y * 3 + 40 * k) % 200);
        }
    }
    img.Save(path, QStringLiteral("tiff"), -1, QString());
}

Rig& TheRig()
{
    static std::unique_ptr<Rig> rig;
    if (rig)
        return *rig;
    ImageModule::Init(nullptr);
    ZPoolMemManager::instance()->Init(1536, 8, 0);
    rig = std::make_unique<Rig>();
    PanoDef& pano = rig->pano;
    pano.projection = 0;
    pano.projectionObject = ZProjection::Create(0);
    BlendedLayerDef layer;
    for (int k = 0; k < kCameras; ++k)
    {
        auto def = std::make_unique<ImageDef>();
        def->width = kSrcW;
        def->height = kSrcH;
        def->components = 3;
        def->bitsPerComponent = 8;
        def->fullPath = rig->folder.filePath(QStringLiteral("cam%1.tif").arg(k));
        WritePicture(def->fullPath, k);
        pano.images.emplace_back(def.get());
        rig->pictures.push_back(std::move(def));
        layer.entries.append(ImageLayerRecord(k, 1, 1, 1));
    }
    pano.BlendedLayers = {layer};
    pano.AllocatePairTables(kCameras);
    pano.cameras.clear();
    pano.ResizeImageGeometry();
    pano.colorTrfs.resize(kCameras);
    pano.FrameWidth = kPanoW;
    pano.FrameHeight = kPanoH;
    for (int k = 0; k < kCameras; ++k)
    {
        CCamera& cam = pano.cameras[size_t(k)];
        cam.F = (kSrcW * 0.5) / std::tan(M_PI / 3);
        cam.R = CMatrix::RotationFromAngles(-M_PI + (k + 0.5) * 2 * M_PI / kCameras, 0.0, 0.0);
        cam.Update(0);
    }
    pano.render_fileDepth = 8;
    pano.render_graphcut = true;
    return *rig;
}

void BM_Render(benchmark::State& state)
{
    Rig& rig = TheRig();
    const int blend = int(state.range(0));
    ToolkitModule::threadCount = int(state.range(1));
    ToolkitModule::coreCount = int(state.range(1));
    const bool later = state.range(2) != 0;
    rig.pano.render_blendAlgo = blend;
    ZImageCached target(kPanoW, kPanoH, 32, 8);
    RenderFinalZic renderer(true);
    bool printed = false;
    QObject::connect(renderer.Connector(), &ZMessageConnector::logMessage, [&](const QString& t, const QVariant&) {
        if (!printed && t.startsWith(QStringLiteral("  ")) && !t.startsWith(QStringLiteral("   ")))
            std::cerr << t.toStdString();
    });
    auto cache = std::make_unique<WarpCache>();
    renderer.SetWarpCache(cache.get());
    if (later && renderer.Render(rig.pano, &target) != 0)
        state.SkipWithError("first frame failed");
    for (auto _ : state)
    {
        if (!later)
            cache = std::make_unique<WarpCache>();
        renderer.SetWarpCache(cache.get());
        if (renderer.Render(rig.pano, &target) != 0)
            state.SkipWithError("render failed");
        printed = true;
    }
}
} // namespace

BENCHMARK(BM_Render)
    ->ArgNames({"blend", "threads", "later"})
    ->ArgsProduct({{1, 2}, {1, 4, 8}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
