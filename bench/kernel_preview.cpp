// The preview renderer: the viewpoint adjustment (levelling, centring, projection,
// output size) of a 6-camera ring and of a 50-picture document, and a whole preview
// pass (viewpoint, pieces, colour equalisation, blending) of 6 x 1920 x 1080
// pictures at the default preview size, per thread count.
//
// Arguments: threads (pass only). PREVIEW_BENCH_REPORT=1 prints the timing table of
// the last pass of each run.
#include <benchmark/benchmark.h>

#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>

#include <cmath>
#include <cstdio>
#include <memory>

#include "DAzido/TempFileManager.h"
#include "DAzido/ToolkitModule.h"
#include "DAzido/ZException.h"
#include "kernel/document/ImageDef.h"
#include "kernel/document/PanoDef.h"
#include "kernel/preview/CRenderPreview.h"
#include "ZMath/CCamera.h"

namespace
{
// Owns what it points at: pano.images is filled from raw pointers into pictures, so the
// definitions must live as long as pano is used. Members are destroyed in reverse order, so pano
// goes first.
struct Document
{
    std::vector<std::unique_ptr<ImageDef>> pictures;
    PanoDef pano{0};
};

// n pictures of w x h with a rectilinear lens of fovDeg, at the given yaws and
// pitches (degrees), turned together by a small tilt.
std::unique_ptr<Document> Make(const std::vector<std::pair<double, double>>& views, int w, int h, double fovDeg,
                               const QStringList& paths = {})
{
    auto d = std::make_unique<Document>();
    PanoDef& pano = d->pano;
    pano.projection = -1;
    pano.projectionObject = ZProjection::Create(0);
    for (size_t i = 0; i < views.size(); ++i)
    {
        auto def = std::make_unique<ImageDef>();
        def->width = w;
        def->height = h;
        def->components = 3;
        def->bitsPerComponent = 8;
        // A list shorter than views is allowed: the remaining pictures get a made-up path, which
        // serves only runs that read no pixels.
        def->fullPath = int(i) < paths.size() ? paths[int(i)] : QStringLiteral("/bench/p%1.tif").arg(i);
        pano.images.emplace_back(def.get());
        d->pictures.push_back(std::move(def));
    }
    const int n = int(views.size());
    pano.AllocatePairTables(n);
    pano.cameras.clear();
    // The camera list was just emptied and is indexed below, so this call has to come after the
    // images are added and before that loop.
    pano.ResizeImageGeometry();
    pano.colorTrfs.resize(size_t(n));
    pano.FrameWidth = 2000;
    pano.FrameHeight = 1000;
    pano.layer_groupMode = 0;
    BlendedLayerDef layer;
    for (int i = 0; i < n; ++i)
    {
        CCamera& cam = pano.cameras[size_t(i)];
        // Half the width over the tangent of half the angle, in pixels: 1920 wide at 90 degrees
        // gives 960 / tan 45 = 960; at 40 degrees about 2638.
        cam.F = (w * 0.5) / std::tan(fovDeg * M_PI / 360.0);
        cam.R = CMatrix::RotationFromAngles(views[size_t(i)].first * M_PI / 180.0,
                                            views[size_t(i)].second * M_PI / 180.0, 0.0);
        cam.Update(0);
        layer.entries.push_back(ImageLayerRecord(i, 1, 1, 1));
    }
    pano.BlendedLayers = {layer};
    // Applied once all the cameras have their rotations; the angles are radians, about 2.9 and
    // -2.3 degrees.
    pano.PanoramaRotate(CMatrix::RotationFromAngles(0.0, 0.05, -0.04));
    return d;
}

// Yaws are the centres of n equal sectors, so none falls on the 180-degree edge: n = 6 gives -150,
// -90, -30, 30, 90 and 150.
std::vector<std::pair<double, double>> Ring(int n, double pitch = 0.0)
{
    std::vector<std::pair<double, double>> v;
    for (int i = 0; i < n; ++i)
        v.push_back({-180.0 + 360.0 * (i + 0.5) / n, pitch});
    return v;
}

// Any count other than 6 becomes five rows at pitches -40 to 40. The division is whole, so the
// count should be a multiple of 5: 50 gives ten views a row, 36 degrees apart under 40-degree
// lenses.
void BM_ComputePosition(benchmark::State& state, int pictures)
{
    std::vector<std::pair<double, double>> views;
    if (pictures == 6)
        views = Ring(6);
    else
        for (int row = 0; row < 5; ++row)
            for (const auto& v : Ring(pictures / 5, -40.0 + 20.0 * row))
                views.push_back(v);
    auto doc = Make(views, 1920, 1080, pictures == 6 ? 90.0 : 40.0);
    CRenderPreview preview(&doc->pano);
    preview.m_steps.AutoLevel = true;
    preview.m_steps.AutoTheta = true;
    for (auto _ : state)
    {
        // Puts back the value Make() set, so each iteration enters with the same projection field.
        doc->pano.projection = -1;
        preview.ComputePosition();
        benchmark::DoNotOptimize(doc->pano.NCols);
    }
}
BENCHMARK_CAPTURE(BM_ComputePosition, six_camera_ring, 6)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ComputePosition, fifty_pictures, 50)->Unit(benchmark::kMillisecond);

// Writes the pictures on the first call only; a filled list marks them as written. The static
// folder keeps the files until the process exits.
QStringList& PicturePaths()
{
    static QTemporaryDir dir;
    static QStringList paths;
    if (!paths.isEmpty())
        return paths;
    for (int i = 0; i < 6; ++i)
    {
        ZImage img(1920, 1080, ZImage::RGB, 8, true);
        for (int y = 0; y < 1080; ++y)
        {
            uint8_t* row = img.Line(y);
            for (int x = 0; x < 1920; ++x)
            {
                // The wave spans 28 to 228 and the next channel 20 to 219, so neither cast wraps.
                // For x = 100, y = 50, i = 2 the second is 330 % 200 + 20 = 150.
                row[3 * x] = uint8_t(128 + 100 * std::sin(x * 0.01 + i) * std::cos(y * 0.013));
                row[3 * x + 1] = uint8_t((x + 3 * y + 40 * i) % 200 + 20);
                row[3 * x + 2] = uint8_t((x ^ y) & 0xff);
            }
        }
        const QString path = dir.filePath(QStringLiteral("p%1.tif").arg(i));
        img.Save(path, QStringLiteral("tif"), -1, QString());
        paths << path;
    }
    return paths;
}

// One document for the whole process: the picture store keeps one entry per path,
// bound to the first picture definition that read it.
struct PassScene
{
    std::unique_ptr<Document> doc;
    std::unique_ptr<CRenderPreview> preview;
};

// Built on first use and then shared by the runs of every thread count.
PassScene& ThePassScene()
{
    static PassScene scene;
    if (!scene.doc)
    {
        scene.doc = Make(Ring(6), 1920, 1080, 90.0, PicturePaths());
        scene.doc->pano.colorEqMode = 1;
        scene.preview = std::make_unique<CRenderPreview>(&scene.doc->pano);
    }
    return scene;
}

void BM_PreviewPass(benchmark::State& state)
{
    // Process-wide setting, put back at the end; a ZException from rendering is caught below, so
    // that path restores it too.
    const int saved = ToolkitModule::threadCount;
    ToolkitModule::threadCount = int(state.range(0));
    PassScene& scene = ThePassScene();
    CRenderPreview& preview = *scene.preview;
    PanoUpdate u;
    u.AutoLevel = true;
    u.AutoTheta = true;
    u.RenderPieces = true;
    u.ColorEq = true;
    preview.SetRenderSteps(u);
    try
    {
        preview.Render(); // pictures into the store
        for (auto _ : state)
        {
            // Raised before each timed pass, so all start with the same flag whatever the previous
            // one did to it.
            scene.doc->pano.colorDirty = true;
            preview.Render();
            benchmark::DoNotOptimize(preview.PreviewImage().IsEmpty());
        }
    }
    catch (const ZException& e)
    {
        state.SkipWithError((e.Message() + QStringLiteral(" ") + e.Context()).toUtf8().constData());
    }
    state.counters["pieces"] = double(preview.Pieces().size());
    if (qEnvironmentVariableIsSet("PREVIEW_BENCH_REPORT"))
        std::fprintf(stderr, "%s\n", qPrintable(preview.Report()));
    ToolkitModule::threadCount = saved;
}
// Wall time is what counts here, since the main thread's processor time would leave out the work
// of other threads.
BENCHMARK(BM_PreviewPass)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    // Must precede the application object, which picks its platform plugin when constructed;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir spill;
    TempFileManager::instance()->SetFolders({spill.path()});
    // Removes the flags it recognises from argv, so whatever the next check finds is a mistake.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Empties the static scene while the application and the temporary file manager still exist;
    // otherwise it would be destroyed after main returns.
    ThePassScene() = PassScene();
    TempFileManager::ReleaseInstance();
    return 0;
}
