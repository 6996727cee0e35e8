// Pyramid steps and the bilinear resize over the image cache on an 8192 x 4096 RGBA
// picture, per level, depth, thread count and pool size, beside OpenCV's pyrDown / pyrUp
// on the same picture in ordinary memory. Mpix/s counts source pixels of the step.
//
// Arguments: depth (8, 16, 32), level (0 = 8192 x 4096, 1 = 4096 x 2048, ...), threads,
// pool MB (large: the working set fits; small: blocks spill to the temporary folder).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <memory>

#include "DAzido/TempFileManager.h"
#include "DAzido/ToolkitModule.h"
#include "DAzido/ZPoolMemManager.h"
#include "ZImage/cache/ZImageCached.h"
#include "ZImage/pyramid/ZImageFilters.h"

namespace
{
// Both are powers of two, so shifting by the level halves them exactly: level 2 is 2048 x 1024.
constexpr int kWidth = 8192, kHeight = 4096;
constexpr int kLargePoolMB = 2048, kSmallPoolMB = 256;
// The size of the last Init, with 0 meaning none yet. No benchmark asks for 0, so the first call
// of UsePool sets the pool up.
int g_poolMB = 0;

// Sets the pool up again only when the size differs from the last one. The benchmarks call it
// before they create an image, and their images end with the inner scope, so no cached image is
// alive when the pool changes.
void UsePool(int mb)
{
    if (mb == g_poolMB)
        return;
    ZPoolMemManager::instance()->Init(mb, 8, 0);
    g_poolMB = mb;
}

// A smooth picture with a soft alpha edge (compresses like real pictures when spilled).
template <typename T>
void FillRow(T* p, int w, int y, float full)
{
    for (int x = 0; x < w; ++x, p += 4) {
        // The vertical position is always divided by 4096, whatever the height of the picture. At
        // level 1, with 2048 rows, fy therefore stops just below 0.5.
        const float fx = float(x) / float(w), fy = float(y) / 4096.0f;
        p[0] = T(full * (0.2f + 0.6f * fx));
        p[1] = T(full * (0.3f + 0.5f * fy));
        p[2] = T(full * 0.5f);
        // Alpha rises from 0 over the first sixteenth of the width: 512 columns at w = 8192, where
        // column 256 has half of full, stored as 127 in 8 bits. For widths below 16, w / 16 is 0
        // and the first branch is never taken, so nothing is divided by zero.
        p[3] = T(x < w / 16 ? full * float(x) / float(w / 16) : full);
    }
}

// Fills with eight threads whatever count the benchmark measures, as this part is not timed. Each
// thread holds a row object of its own, and the depth picks both the type and the value that
// stands for full.
void Fill(ZImageCached& img)
{
    const int bits = img.BitsPerComponent();
#pragma omp parallel for schedule(static) num_threads(8)
    for (int y = 0; y < img.Height(); ++y) {
        ZCachedLine row(img, y, true);
        if (bits == 8)
            FillRow(row.As<uint8_t>(), img.Width(), y, 255.0f);
        else if (bits == 16)
            FillRow(row.As<uint16_t>(), img.Width(), y, 65535.0f);
        else
            FillRow(row.As<float>(), img.Width(), y, 1.0f);
    }
}

// Bytes spilled to and loaded from the temporary folder since the last call, per iteration.
void Spill(benchmark::State& state, uint64_t written0, uint64_t read0)
{
    // At least one iteration is assumed, so the division is always defined. With 10 iterations,
    // 104857600 bytes come out as 10 MB each.
    const double n = double(std::max<int64_t>(1, state.iterations())) * 1048576.0;
    state.counters["spillWrMB"] = double(BlocWriteBytes.load() - written0) / n;
    state.counters["spillRdMB"] = double(BlocReadBytes.load() - read0) / n;
}

// Takes the pixels of a single iteration, because this kind of counter multiplies by the iteration
// count itself. At level 0, 33.55 million pixels in 0.1 s give about 335.5 Mpix/s.
void Rate(benchmark::State& state, double pixels)
{
    state.counters["Mpix/s"] =
        benchmark::Counter(pixels * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CachedHalf(benchmark::State& state)
{
    const int bits = int(state.range(0)), level = int(state.range(1));
    ToolkitModule::threadCount = int(state.range(2));
    // Must come before the first image below, which takes its blocks from the pool as it is then
    // set up.
    UsePool(int(state.range(3)));
    {
        ZImageCached src(kWidth >> level, kHeight >> level, GFL_RGBA, bits);
        Fill(src);
        {
            // Once untimed: the pool's blocks are touched for the first time.
            ZImageCached warm;
            ZICExpand::CreateHalf55(src, &warm, true);
        }
        // Read after the fill and the warm-up, so that what those two spilled is not charged to
        // the measured passes.
        const uint64_t w0 = BlocWriteBytes.load(), r0 = BlocReadBytes.load();
        for (auto _ : state) {
            // A new destination for each pass, so the time includes creating the half-size image
            // and giving it back.
            ZImageCached dest;
            ZICExpand::CreateHalf55(src, &dest, true);
            benchmark::DoNotOptimize(dest.Width());
        }
        Spill(state, w0, r0);
        Rate(state, double(src.Width()) * src.Height());
    }
}

void BM_CachedDoubleSubtract(benchmark::State& state)
{
    const int bits = int(state.range(0)), level = int(state.range(1));
    ToolkitModule::threadCount = int(state.range(2));
    UsePool(int(state.range(3)));
    {
        ZImageCached fine(kWidth >> level, kHeight >> level, GFL_RGBA, bits);
        Fill(fine);
        ZImageCached coarse;
        ZICExpand::CreateHalf55(fine, &coarse, true);
        // One untimed call first, as a warm-up. From here on fine is the destination, and it is
        // never refilled, so each pass works on the values that the previous one left.
        ZICExpand::CreateDouble55(coarse, &fine, StoreSubtract, true);
        const uint64_t w0 = BlocWriteBytes.load(), r0 = BlocReadBytes.load();
        for (auto _ : state)
            ZICExpand::CreateDouble55(coarse, &fine, StoreSubtract, true);
        Spill(state, w0, r0);
        // The source of this step is the coarse picture, so its pixels are counted and not the
        // larger number written to fine.
        Rate(state, double(coarse.Width()) * coarse.Height());
    }
}

// Bilinear resize to 0.8 of the size with a fractional offset, stored with StoreSet.
// Mpix/s counts destination pixels.
void BM_CachedResizeSet(benchmark::State& state)
{
    const int bits = int(state.range(0)), level = int(state.range(1));
    ToolkitModule::threadCount = int(state.range(2));
    UsePool(int(state.range(3)));
    {
        ZImageCached src(kWidth >> level, kHeight >> level, GFL_RGBA, bits);
        Fill(src);
        // Integer arithmetic drops the fraction: 8192 x 4 / 5 gives 6553 and 4096 x 4 / 5 gives
        // 3276.
        ZImageCached dest(src.Width() * 4 / 5, src.Height() * 4 / 5, GFL_RGBA, bits);
        // Untimed, so the blocks of the destination have been written once before the measurement
        // starts.
        ZICExpand::ResizeBiliOp(src, &dest, StoreSet, true, 0.3f, 0.3f);
        for (auto _ : state)
            ZICExpand::ResizeBiliOp(src, &dest, StoreSet, true, 0.3f, 0.3f);
        Rate(state, double(dest.Width()) * dest.Height());
    }
}

int CvType(int bits) { return bits == 8 ? CV_8UC4 : bits == 16 ? CV_16UC4 : CV_32FC4; }

// Uses the same FillRow and the same full values as Fill, so OpenCV works on an identical picture.
// The Mat constructor takes rows before columns, hence the height first.
cv::Mat MakeMat(int bits, int level)
{
    cv::Mat m(kHeight >> level, kWidth >> level, CvType(bits));
    for (int y = 0; y < m.rows; ++y) {
        if (bits == 8)
            FillRow(m.ptr<uint8_t>(y), m.cols, y, 255.0f);
        else if (bits == 16)
            FillRow(m.ptr<uint16_t>(y), m.cols, y, 65535.0f);
        else
            FillRow(m.ptr<float>(y), m.cols, y, 1.0f);
    }
    return m;
}

void BM_OpenCVPyrDown(benchmark::State& state)
{
    const int bits = int(state.range(0)), level = int(state.range(1));
    cv::setNumThreads(int(state.range(2)));
    const cv::Mat src = MakeMat(bits, level);
    // The first pyrDown allocates it; later passes find the size and type unchanged and reuse the
    // memory.
    cv::Mat dst;
    for (auto _ : state) {
        cv::pyrDown(src, dst);
        benchmark::DoNotOptimize(dst.data);
    }
    Rate(state, double(src.cols) * src.rows);
}

void BM_OpenCVPyrUp(benchmark::State& state)
{
    const int bits = int(state.range(0)), level = int(state.range(1));
    cv::setNumThreads(int(state.range(2)));
    const cv::Mat fine = MakeMat(bits, level);
    cv::Mat coarse, dst;
    // Made once outside the loop, since only the step up is measured here.
    cv::pyrDown(fine, coarse);
    for (auto _ : state) {
        // The size of the fine picture is given explicitly, so the result matches it exactly.
        cv::pyrUp(coarse, dst, fine.size());
        benchmark::DoNotOptimize(dst.data);
    }
    Rate(state, double(coarse.cols) * coarse.rows);
}

// The values are listed in the order in which the benchmarks read range(0) to range(3). This makes
// 27 runs with the large pool and then 6 with the small one, so the pool changes size only once
// within a benchmark.
void CachedArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"bits", "level", "threads", "poolMB"});
    for (int bits : {8, 16, 32})
        for (int level : {0, 1, 2})
            for (int threads : {1, 4, 8})
                b->Args({bits, level, threads, kLargePoolMB});
    // The working set of level 0 is 0.2 to 0.9 GB: a small pool spills.
    for (int bits : {8, 16, 32})
        for (int threads : {1, 8})
            b->Args({bits, 0, threads, kSmallPoolMB});
}

// There is no pool size here, since these pictures are plain Mats. Thread count 4 is left out,
// which makes 18 runs.
void CvArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"bits", "level", "threads"});
    for (int bits : {8, 16, 32})
        for (int level : {0, 1, 2})
            for (int threads : {1, 8})
                b->Args({bits, level, threads});
}
} // namespace

// Each case is measured for at least 0.3 s, which keeps the many combinations affordable. Real
// time is needed because helper threads share the work.
BENCHMARK(BM_CachedHalf)->Apply(CachedArgs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
BENCHMARK(BM_OpenCVPyrDown)->Apply(CvArgs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
BENCHMARK(BM_CachedDoubleSubtract)->Apply(CachedArgs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
BENCHMARK(BM_CachedResizeSet)->Apply(CachedArgs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
BENCHMARK(BM_OpenCVPyrUp)->Apply(CvArgs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);

// The pool is not set up here, as each cached benchmark does that through UsePool. The folder must
// be known before the first run, because the small pool spills to it.
int main(int argc, char** argv)
{
    QTemporaryDir spill;
    TempFileManager::instance()->SetFolders({spill.path()});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // All cached images are local to their benchmarks and gone by now. The folder itself is
    // removed after this, when spill goes out of scope.
    TempFileManager::ReleaseInstance();
    return 0;
}
