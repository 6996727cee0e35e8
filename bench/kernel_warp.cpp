// Warping one 1920 x 1080 picture (90-degree rectilinear lens) into a 3840 x 1920
// equirectangular panorama, per interpolation mode, depth pair and thread count: the
// first frame (projection and camera per pixel) and later frames (source positions
// read back from the warp map). Beside them OpenCV's remap over the same positions
// with the matching interpolation (nearest, bilinear, bicubic), over float maps and,
// for bicubic, over maps converted once to fixed point (cv::convertMaps to CV_16SC2).
// Mpix/s counts the output pixels of the picture's pieces. Later frames also as the
// renderer batches them: the pieces of six pictures in one shared loop.
//
// Arguments: mode, source bits, output bits, threads, later frames; for OpenCV mode,
// bits, threads, fixed-point maps.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <QtCore/QTemporaryDir>

#include <cmath>
#include <memory>
#include <vector>

#include "DAzido/TempFileManager.h"
#include "DAzido/ToolkitModule.h"
#include "DAzido/ZPoolMemManager.h"
#include "kernel/document/ImageDef.h"
#include "kernel/document/PanoDef.h"
#include "kernel/render/FixedWarpMap.h"
#include "kernel/render/ImagePieces.h"
#include "kernel/render/InterpolatorZic.h"
#include "ZImage/cache/ZImageCached.h"
#include "ZMath/CCamera.h"

namespace
{
constexpr int kSrcW = 1920, kSrcH = 1080, kPanoW = 3840, kPanoH = 1920;

struct Scene
{
    ImageDef picture;
    PanoDef pano{0};
    ImagePieces pieces;
    long pixels = 0;
};

Scene& TheScene()
{
    static std::unique_ptr<Scene> scene;
    if (scene)
        return *scene;
    ZPoolMemManager::instance()->Init(2048, 8, 0);
    scene = std::make_unique<Scene>();
    Scene& s = *scene;
    s.picture.width = kSrcW;
    s.picture.height = kSrcH;
    s.picture.components = 3;
    s.picture.bitsPerComponent = 8;
    s.pano.projection = 0;
    s.pano.projectionObject = ZProjection::Create(0);
    s.pano.images.emplace_back(&s.picture);
    s.pano.AllocatePairTables(1);
    s.pano.cameras.clear();
    s.pano.ResizeImageGeometry();
    s.pano.colorTrfs.resize(1);
    s.pano.FrameWidth = kPanoW;
    s.pano.FrameHeight = kPanoH;
    CCamera& cam = s.pano.cameras[0];
    cam.F = (kSrcW * 0.5) / std::tan(M_PI / 4);
    cam.R = CMatrix::RotationFromAngles(0.4, 0.2, 0.05);
    cam.Update(0);
    ImagePieces found;
    ComputeImagePieces(found, cam, s.picture, s.pano);
    s.pieces = ClipImagePieces(found, 0, kPanoW - 1, 0, kPanoH - 1);
    for (const RenderPiece& p : s.pieces.pieces)
        if (p.valid)
            s.pixels += long(p.x1 - p.x0 + 1) * (p.y1 - p.y0 + 1);
    return s;
}

// A detailed RGB picture at the given depth.
ZImage Picture(int bits)
{
    ZImage img(kSrcW, kSrcH, ZImage::RGB, bits, true);
    for (int y = 0; y < kSrcH; ++y)
        for (int x = 0; x < kSrcW; ++x)
        {
            const double v[3] = {0.5 + 0.4 * std::sin(x * 0.05) * std::cos(y * 0.031), (x ^ y) % 256 / 255.0,
                                 (x * 7 + y * 3) % 200 / 255.0};
            for (int c = 0; c < 3; ++c)
            {
                uint8_t* row = img.Line(y);
                if (bits == 8)
                    row[3 * x + c] = uint8_t(v[c] * 255);
                else if (bits == 16)
                    reinterpret_cast<uint16_t*>(row)[3 * x + c] = uint16_t(v[c] * 65535);
                else
                    reinterpret_cast<float*>(row)[3 * x + c] = float(v[c]);
            }
        }
    return img;
}

void WarpAll(Scene& s, const ZImage& src, ZImageCached& out, ZImageCached* map, bool reuse, const WarpSettings& w)
{
    for (RenderPiece piece : s.pieces.pieces)
        if (piece.valid)
        {
            piece.id_image = 0;
            InterpolatePiece(s.pano, src, piece, &out, nullptr, piece.x0, piece.y0, map, reuse, w);
        }
}

void Rate(benchmark::State& state, long pixels)
{
    state.counters["Mpix/s"] =
        benchmark::Counter(double(pixels) * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Warp(benchmark::State& state)
{
    Scene& s = TheScene();
    const int mode = int(state.range(0)), inBits = int(state.range(1)), outBits = int(state.range(2));
    const bool later = state.range(4) != 0;
    ToolkitModule::threadCount = int(state.range(3));
    s.pano.render_fileDepth = outBits;
    const ZImage src = Picture(inBits);
    WarpSettings w;
    w.mode = mode;
    ZImageCached out(kPanoW, kPanoH, 32, outBits);
    ZImageCached map(kPanoW, kPanoH, 32, 16);
    // Later frames read the map in integer form where the renderer keeps one.
    FixedWarpMap fixed;
    if (later)
    {
        WarpAll(s, src, out, &map, false, w);
        if (FixedWarpMap::Serves(src, mode, outBits))
        {
            fixed.Prepare(map, src, 0);
            w.fixedMap = &fixed;
        }
    }
    for (auto _ : state)
        WarpAll(s, src, out, later ? &map : nullptr, later, w);
    Rate(state, s.pixels);
}

// Later frames as the renderer warps them: the pieces of several pictures (copies of the
// one scene, each with a picture of its own) in one batch, each piece into a record and a
// warp map of its own size with the map's integer form.
void BM_WarpBatch(benchmark::State& state)
{
    Scene& s = TheScene();
    ToolkitModule::threadCount = int(state.range(0));
    const int pictures = int(state.range(1));
    s.pano.render_fileDepth = 8;
    struct Warp
    {
        RenderPiece piece;
        std::unique_ptr<ZImageCached> record, map;
        FixedWarpMap fixed;
        int picture = 0;
    };
    std::vector<ZImage> sources;
    std::vector<std::unique_ptr<Warp>> warps;
    WarpSettings w;
    w.mode = 2;
    w.soleWriter = true;
    for (int k = 0; k < pictures; ++k)
    {
        sources.push_back(Picture(8));
        for (RenderPiece piece : s.pieces.pieces)
            if (piece.valid)
            {
                piece.id_image = 0;
                auto warp = std::make_unique<Warp>();
                warp->piece = piece;
                warp->picture = k;
                const int pw = piece.x1 - piece.x0 + 1, ph = piece.y1 - piece.y0 + 1;
                warp->record = std::make_unique<ZImageCached>(pw, ph, 32, 8);
                warp->map = std::make_unique<ZImageCached>(pw, ph, 32, 16);
                InterpolatePiece(s.pano, sources.back(), piece, warp->record.get(), nullptr, 0, 0, warp->map.get(),
                                 false, w);
                warp->fixed.Prepare(*warp->map, sources.back(), 0);
                warps.push_back(std::move(warp));
            }
    }
    for (auto _ : state)
    {
        WarpBatch batch;
        for (const auto& warp : warps)
        {
            WarpSettings settings = w;
            settings.fixedMap = &warp->fixed;
            batch.Add(s.pano, sources[size_t(warp->picture)], warp->piece, warp->record.get(), nullptr, 0, 0,
                      warp->map.get(), true, settings);
        }
        batch.Run();
    }
    Rate(state, s.pixels * pictures);
}

int CvDepth(int bits) { return bits == 8 ? CV_8U : bits == 16 ? CV_16U : CV_32F; }

void BM_OpenCVRemap(benchmark::State& state)
{
    Scene& s = TheScene();
    const int mode = int(state.range(0)), bits = int(state.range(1));
    cv::setNumThreads(int(state.range(2)));
    s.pano.render_fileDepth = bits;
    const ZImage src = Picture(bits);
    const cv::Mat srcMat(kSrcH, kSrcW, CV_MAKETYPE(CvDepth(bits), 3), src.Data(), size_t(src.BytesPerLine()));
    // The same source positions, read from a warp map.
    ZImageCached map(kPanoW, kPanoH, 32, 16), out(kPanoW, kPanoH, 32, bits);
    WarpSettings w;
    w.mode = 1;
    WarpAll(s, src, out, &map, false, w);
    std::vector<cv::Mat> maps;
    std::vector<cv::Rect> rects;
    for (const RenderPiece& p : s.pieces.pieces)
    {
        if (!p.valid)
            continue;
        cv::Mat m(p.y1 - p.y0 + 1, p.x1 - p.x0 + 1, CV_32FC2);
        for (int y = 0; y < m.rows; ++y)
        {
            ZCachedLine row(map, p.y0 + y, false);
            const float* cells = row.As<float>() + 2 * p.x0;
            for (int x = 0; x < m.cols; ++x)
                m.at<cv::Vec2f>(y, x) = cv::Vec2f(cells[2 * x] * kSrcW, cells[2 * x + 1] * kSrcH);
        }
        maps.push_back(m);
        rects.emplace_back(p.x0, p.y0, m.cols, m.rows);
    }
    // Converted once to OpenCV's fixed-point form (integer positions and quantised
    // fractions), as the maps of every later frame would be.
    std::vector<cv::Mat> fixedMaps, fractions;
    if (state.range(3) != 0)
        for (const cv::Mat& m : maps)
        {
            cv::Mat xy, f;
            cv::convertMaps(m, cv::noArray(), xy, f, CV_16SC2);
            fixedMaps.push_back(xy);
            fractions.push_back(f);
        }
    const int interp = mode == 0 ? cv::INTER_NEAREST : mode == 1 ? cv::INTER_LINEAR : cv::INTER_CUBIC;
    cv::Mat dst(kPanoH, kPanoW, CV_MAKETYPE(CvDepth(bits), 3));
    for (auto _ : state)
        for (size_t i = 0; i < maps.size(); ++i)
        {
            cv::Mat roi = dst(rects[i]);
            if (fixedMaps.empty())
                cv::remap(srcMat, roi, maps[i], cv::noArray(), interp, cv::BORDER_CONSTANT);
            else
                cv::remap(srcMat, roi, fixedMaps[i], fractions[i], interp, cv::BORDER_CONSTANT);
        }
    Rate(state, s.pixels);
}

void WarpArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"mode", "in", "out", "threads", "later"});
    for (int later : {0, 1})
        for (int mode : {0, 1, 2, 5, 6})
            for (int threads : {1, 8})
                b->Args({mode, 8, 8, threads, later});
    for (int in : {8, 16, 32})
        for (int out : {8, 16, 32})
            for (int threads : {1, 4, 8})
                b->Args({2, in, out, threads, 1});
}

void RemapArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"mode", "bits", "threads", "fixed"});
    for (int mode : {0, 1})
        for (int threads : {1, 8})
            b->Args({mode, 8, threads, 0});
    for (int fixed : {0, 1})
        for (int threads : {1, 4, 8})
            b->Args({2, 8, threads, fixed});
    for (int bits : {16, 32})
        for (int threads : {1, 4, 8})
            b->Args({2, bits, threads, 0});
}
} // namespace

BENCHMARK(BM_Warp)->Apply(WarpArgs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
BENCHMARK(BM_WarpBatch)
    ->ArgNames({"threads", "pictures"})
    ->Args({1, 6})
    ->Args({4, 6})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.3);
BENCHMARK(BM_OpenCVRemap)->Apply(RemapArgs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);

int main(int argc, char** argv)
{
    QTemporaryDir spill;
    TempFileManager::instance()->SetFolders({spill.path()});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    TempFileManager::ReleaseInstance();
    return 0;
}
