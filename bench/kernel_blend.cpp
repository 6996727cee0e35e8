// Blending one 3840 x 1920 frame from 6 overlapping masked pieces of 1300 x 900
// around the full turn: linear, strongest-weight and multiband (with and without the
// 360-degree pre-scale: 3840 is a multiple of 2^6 but 3800 is not; a first frame, and a
// later one with the masks kept; a later one with seam masks, each output pixel weighted
// for one piece only, as a seam finder leaves them), 8-bit and float, per thread count. OpenCV's stitching
// blenders run beside them when the library is installed (it is an optional package; the
// comparison is skipped otherwise).
//
// Arguments: bits (8, 32), threads, and for multiband the output width.
#include <benchmark/benchmark.h>

#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#ifdef QUILLIS_BENCH_CV_STITCHING
#include <opencv2/stitching/detail/blenders.hpp>
#endif

#include "DAzido/TempFileManager.h"
#include "DAzido/ToolkitModule.h"
#include "DAzido/ZPoolMemManager.h"
#include "kernel/compositing/ZICRenderLinear.h"
#include "kernel/compositing/ZICRenderMultiband.h"
#include "kernel/compositing/ZICRenderPoisson.h"
#include "ZImage/cache/ZImageCached.h"

namespace
{
constexpr int kPieces = 6, kPieceW = 1300, kPieceH = 900, kHeight = 1920;

// The pool's memory is touched once here: a block's first use costs the system's page
// faults and zeroing, which a video render pays on its first frames only and which
// would otherwise be most of the time of the first runs.
void UsePool()
{
    static bool done = false;
    if (done)
        return;
    ZPoolMemManager* pool = ZPoolMemManager::instance();
    pool->Init(3072, 8, 0);
    for (int i = 0; i < pool->BlockCount(); ++i)
        std::memset(pool->Block(i)->buffer, 0, size_t(pool->BlockSize()));
    done = true;
}

template <typename T>
void FillPiece(ZImageCached& img, ZImageCached& mask, int i, float full)
{
#pragma omp parallel for schedule(static) num_threads(8)
    for (int y = 0; y < img.Height(); ++y)
    {
        ZCachedLine row(img, y, true), m(mask, y, true);
        T* p = row.As<T>();
        for (int x = 0; x < img.Width(); ++x, p += 4)
        {
            const float fx = float(x) / float(kPieceW), fy = float(y) / float(kPieceH);
            p[0] = T(full * (0.2f + 0.6f * fx));
            p[1] = T(full * (0.3f + 0.5f * fy));
            p[2] = T(full * (0.1f + 0.1f * float(i)));
            p[3] = T(full);
            m.Data()[x] = uint8_t(std::min(255, 2 * std::min(std::min(x, kPieceW - 1 - x), std::min(y, kPieceH - 1 - y))));
        }
    }
}

struct Frame
{
    std::vector<std::unique_ptr<BlendPiece>> owned;
    BlendPieces pieces;
};

// The master pieces, made once per depth, width and kind of mask; blenders that change
// their pieces get copies.
std::vector<std::pair<std::pair<int, int>, std::unique_ptr<Frame>>> g_frames;

// Each piece's mask 255 where its middle is the nearest, around the turn, of those of
// the pieces covering the pixel, else 0.
void SeamMasks(Frame& frame, int width)
{
    const auto covers = [&](const BlendPiece* p, int X, int Y) {
        return Y >= p->y && Y < p->y + kPieceH && ((X - p->x + width) % width) < kPieceW;
    };
    const auto distance = [&](const BlendPiece* p, int X) {
        const int d = std::abs(X - (p->x + kPieceW / 2)) % width;
        return std::min(d, width - d);
    };
    for (int i = 0; i < frame.pieces.size(); ++i)
    {
        BlendPiece* p = frame.pieces[i];
#pragma omp parallel for schedule(static) num_threads(8)
        for (int y = 0; y < kPieceH; ++y)
        {
            ZCachedLine m(*p->weightMask, y, true);
            for (int x = 0; x < kPieceW; ++x)
            {
                const int X = (p->x + x) % width, Y = p->y + y;
                int owner = i;
                for (int k = 0; k < frame.pieces.size(); ++k)
                    if (covers(frame.pieces[k], X, Y) && distance(frame.pieces[k], X) < distance(frame.pieces[owner], X))
                        owner = k;
                m.Data()[x] = owner == i ? 255 : 0;
            }
        }
    }
}

Frame& Master(int bits, int width, bool seams = false)
{
    auto& frames = g_frames;
    const int key = seams ? -width : width;
    for (auto& f : frames)
        if (f.first == std::make_pair(bits, key))
            return *f.second;
    UsePool();
    auto frame = std::make_unique<Frame>();
    for (int i = 0; i < kPieces; ++i)
    {
        auto p = std::make_unique<BlendPiece>();
        p->x = i * width / kPieces;
        p->y = 400 + 60 * (i % 3);
        p->label = quint16(i + 1);
        p->image = new ZImageCached(kPieceW, kPieceH, 32, bits);
        p->weightMask = new ZImageCached(kPieceW, kPieceH, 2, 8);
        if (bits == 8)
            FillPiece<uint8_t>(*p->image, *p->weightMask, i, 255.0f);
        else
            FillPiece<float>(*p->image, *p->weightMask, i, 1.0f);
        frame->pieces.append(p.get());
        frame->owned.push_back(std::move(p));
    }
    if (seams)
        SeamMasks(*frame, width);
    frames.emplace_back(std::make_pair(bits, key), std::move(frame));
    return *frames.back().second;
}

void Copy(const Frame& from, Frame& to)
{
    to.owned.clear();
    to.pieces.clear();
    for (const BlendPiece* s : from.pieces)
    {
        auto p = std::make_unique<BlendPiece>();
        p->x = s->x;
        p->y = s->y;
        p->label = s->label;
        p->image = new ZImageCached(*s->image);
        p->weightMask = new ZImageCached(*s->weightMask);
        to.pieces.append(p.get());
        to.owned.push_back(std::move(p));
    }
}

void Rate(benchmark::State& state, int width)
{
    state.counters["Mpix/s"] = benchmark::Counter(double(width) * kHeight * 1e-6 * double(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}

// A single-pass blend of the master frame into a fresh output, timed whole.
template <class Blend>
void RunBlend(benchmark::State& state)
{
    const int bits = int(state.range(0)), width = 3840;
    ToolkitModule::threadCount = int(state.range(1));
    Frame& f = Master(bits, width);
    std::atomic<bool> abort{false};
    ZICPauseGate pause;
    for (auto _ : state)
    {
        ZImageCached out(width, kHeight, 32, bits);
        Blend(&f.pieces, &out, &abort, &pause).run();
    }
    Rate(state, width);
}

void BM_Linear(benchmark::State& state)
{
    RunBlend<ZICRenderLinear>(state);
}

void BM_Strongest(benchmark::State& state)
{
    RunBlend<ZICRenderPoisson>(state);
}

void BM_Multiband(benchmark::State& state)
{
    const int bits = int(state.range(0)), width = int(state.range(2));
    ToolkitModule::threadCount = ToolkitModule::coreCount = int(state.range(1));
    Frame& master = Master(bits, width);
    std::atomic<bool> abort{false};
    ZICPauseGate pause;
    Frame work;
    for (auto _ : state)
    {
        state.PauseTiming();
        Copy(master, work);
        state.ResumeTiming();
        ZImageCached out(width, kHeight, 32, bits);
        ZICRenderMultiband(&work.pieces, &out, 7, true, &abort, &pause).run();
    }
    Rate(state, width);
}

// The later frames of a video: the masks made by an untimed first frame are kept.
void RunMultibandKept(benchmark::State& state, bool seams)
{
    const int bits = int(state.range(0)), width = int(state.range(2));
    ToolkitModule::threadCount = ToolkitModule::coreCount = int(state.range(1));
    Frame& master = Master(bits, width, seams);
    std::atomic<bool> abort{false};
    ZICPauseGate pause;
    Frame work;
    MultibandMasks kept;
    const auto blend = [&] {
        ZImageCached out(width, kHeight, 32, bits);
        ZICRenderMultiband multiband(&work.pieces, &out, 7, true, &abort, &pause);
        multiband.KeepMasks(&kept);
        multiband.run();
    };
    Copy(master, work);
    blend();
    for (auto _ : state)
    {
        state.PauseTiming();
        Copy(master, work);
        state.ResumeTiming();
        blend();
    }
    Rate(state, width);
}

void BM_MultibandKept(benchmark::State& state)
{
    RunMultibandKept(state, false);
}

// Seam masks: most of every piece has all the weight or none, where its bands hold nothing.
void BM_MultibandSeams(benchmark::State& state)
{
    RunMultibandKept(state, true);
}

#ifdef QUILLIS_BENCH_CV_STITCHING
// The same pieces in ordinary memory (colour 16-bit signed as the blenders want, mask 8-bit).
struct CvPieces
{
    std::vector<cv::Mat> images, masks;
    std::vector<cv::Point> corners;
};

CvPieces CvFrame(int bits, int width)
{
    Frame& f = Master(bits, width);
    CvPieces cv;
    for (const BlendPiece* p : f.pieces)
    {
        cv::Mat img(kPieceH, kPieceW, CV_16SC3), mask(kPieceH, kPieceW, CV_8U);
        for (int y = 0; y < kPieceH; ++y)
        {
            ZCachedLine row(*p->image, y, false), m(*p->weightMask, y, false);
            for (int x = 0; x < kPieceW; ++x)
            {
                const double s = bits == 8 ? 1.0 : 255.0;
                for (int c = 0; c < 3; ++c)
                    img.at<cv::Vec3s>(y, x)[c] = short(bits == 8 ? row.Data()[4 * x + c] : row.As<float>()[4 * x + c] * s);
                mask.at<uint8_t>(y, x) = m.Data()[x];
            }
        }
        cv.images.push_back(img);
        cv.masks.push_back(mask);
        cv.corners.emplace_back(p->x, p->y);
    }
    return cv;
}

void RunCvBlender(benchmark::State& state, cv::detail::Blender& blender, const CvPieces& cv, int width)
{
    for (auto _ : state)
    {
        blender.prepare(cv::Rect(0, 0, width + kPieceW, kHeight));
        for (size_t i = 0; i < cv.images.size(); ++i)
            blender.feed(cv.images[i], cv.masks[i], cv.corners[i]);
        cv::Mat result, resultMask;
        blender.blend(result, resultMask);
        benchmark::DoNotOptimize(result.data);
    }
    Rate(state, width);
}

void BM_OpenCVFeather(benchmark::State& state)
{
    cv::setNumThreads(int(state.range(1)));
    const CvPieces cv = CvFrame(int(state.range(0)), 3840);
    cv::detail::FeatherBlender blender;
    RunCvBlender(state, blender, cv, 3840);
}

void BM_OpenCVMultiBand(benchmark::State& state)
{
    cv::setNumThreads(int(state.range(1)));
    const CvPieces cv = CvFrame(int(state.range(0)), 3840);
    cv::detail::MultiBandBlender blender(false, 7);
    RunCvBlender(state, blender, cv, 3840);
}
#endif

void RowArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"bits", "threads"});
    for (int bits : {8, 32})
        for (int threads : {1, 2, 4, 8})
            b->Args({bits, threads});
}

void MultibandArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"bits", "threads", "width"});
    for (int bits : {8, 32})
        for (int threads : {1, 2, 4, 8})
            for (int width : {3840, 3800})
                b->Args({bits, threads, width});
}
void SeamArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"bits", "threads", "width"});
    for (int threads : {1, 8})
        b->Args({8, threads, 3840});
}
} // namespace

BENCHMARK(BM_Linear)->Apply(RowArgs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_Strongest)->Apply(RowArgs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_Multiband)->Apply(MultibandArgs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_MultibandKept)->Apply(MultibandArgs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_MultibandSeams)->Apply(SeamArgs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
#ifdef QUILLIS_BENCH_CV_STITCHING
BENCHMARK(BM_OpenCVFeather)->Apply(RowArgs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_OpenCVMultiBand)->Apply(RowArgs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
#endif

int main(int argc, char** argv)
{
    QTemporaryDir spill;
    TempFileManager::instance()->SetFolders({spill.path()});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_frames.clear();
    TempFileManager::ReleaseInstance();
    return 0;
}
