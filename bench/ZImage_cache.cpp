// Cached image: row take/release cost, streaming through a small pool with spill,
// LZO speed, and the row-parallel pixel operations with thread scaling.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include <QtCore/QTemporaryDir>

#include "DAzido/TempFileManager.h"
#include "DAzido/ToolkitModule.h"
#include "DAzido/ZPoolMemManager.h"
#include "ZImage/cache/ZImageCached.h"
#include "ZImage/cache/ZImageCachedSpill.h"

namespace
{
// 32 blocks of 4 MiB.
constexpr int kPoolMB = 128;
constexpr int kBlockMB = 4;

// Both images live in the block pool, so they can only be built after main has called Init. Main
// resets them after the run and before it releases the temporary file manager; left to static
// destruction they would be destroyed after it.
std::unique_ptr<ZImageCached> g_rows;
std::unique_ptr<ZImageCached> g_picture;

// The shift-and-multiply steps map 0 to 0, so the constant is added first to give a zero input a
// scattered result as well. Each step can be undone, so different inputs give different outputs.
uint64_t Mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Writes whole 8-byte words only: with n = 20 the loop runs for i = 0 and 8 and leaves the last 4
// bytes as they were. Each word depends on seed + i, so two rows stay unrelated only if their
// seeds lie at least a row's length apart. The streaming benchmark passes y << 20, far more than
// its 32768 bytes of pixels per row.
void FillNoise(uint8_t* p, size_t n, uint64_t seed)
{
    for (size_t i = 0; i + 8 <= n; i += 8) {
        const uint64_t v = Mix(seed + i);
        std::memcpy(p + i, &v, 8);
    }
}

// Gives runs of 64 equal bytes that rise by one from run to run and wrap at 256, which is easy to
// compress. With seed 1, byte 130 becomes 130 / 64 + 1 = 3.
void FillSmooth(uint8_t* p, size_t n, uint64_t seed)
{
    for (size_t i = 0; i < n; ++i)
        p[i] = uint8_t((i / 64 + seed) & 0xFF);
}

// Both values are global and outlast the benchmark that sets them, so each benchmark that depends
// on the thread count calls this first.
void SetThreads(int n)
{
    ToolkitModule::threadCount = n;
    ToolkitModule::coreCount = n;
}

// Built at the first call and shared by all later callers, which only read from it. The test for
// an empty pointer has no lock, so call it from single-threaded benchmarks and before the timed
// loop, as filling the picture would otherwise be measured. Its pixels take 2048 x 2048 x 4 bytes
// = 16 MiB, an eighth of the pool.
ZImageCached& PictureRGBA8()
{
    std::unique_ptr<ZImageCached>& img = g_picture;
    if (!img) {
        img = std::make_unique<ZImageCached>(2048, 2048, GFL_RGBA, 8);
        for (int y = 0; y < img->Height(); ++y) {
            ZCachedLine row(*img, y, true);
            FillSmooth(row.Data(), size_t(img->BytesPerLine()), uint64_t(y));
        }
    }
    return *img;
}
}

// One take and release of a resident row. Arg 0: every thread in block 0; 1: each thread
// in a block of its own.
static void BM_RowTakeRelease(benchmark::State& state)
{
    ZImageCached& img = *g_rows;
    const int t = state.thread_index();
    // With distinct = 0 the threads take rows 0 to 7, which share block 0 because a block holds 16
    // rows. With distinct = 1 thread 3 takes row 3 x 16 = 48, the first row of block 3. Main
    // creates eight blocks, so more than eight threads would run past the last row.
    const int y = state.range(0) ? t * img.LinesPerBlock() : t;
    for (auto _ : state) {
        uint8_t* p = img.LockLineConst(y);
        benchmark::DoNotOptimize(p);
        img.ReleaseLine(y);
    }
}
BENCHMARK(BM_RowTakeRelease)->ArgName("distinct")->Arg(0)->Arg(1)->ThreadRange(1, 8)->UseRealTime();

// Write then read back an image four times the pool: every block is spilled and reloaded.
static void BM_StreamFourTimesThePool(benchmark::State& state)
{
    ZPoolMemManager* pool = ZPoolMemManager::instance();
    // Widened to 64 bits before the product, since a pool of 2 GiB or more would overflow an int.
    const int64_t poolBytes = int64_t(pool->BlockSize()) * pool->BlockCount();
    const int width = 8192;
    // A row has 8192 x 4 = 32768 bytes, so a pool of 128 MiB gives 4 x 128 MiB / 32768 = 16384
    // rows.
    const int rows = int(4 * poolBytes / (int64_t(width) * 4));
    const bool noisy = state.range(0) != 0;
    uint64_t spilled = 0, reloaded = 0;
    for (auto _ : state) {
        ZImageCached img(width, rows, GFL_RGBA, 8);
        const size_t n = size_t(img.BytesPerLine());
        // The two counters are running totals for the whole process, so each pass takes its own
        // starting values and adds only the differences.
        const uint64_t w0 = BlocWriteBytes.load(), r0 = BlocReadBytes.load();
        for (int y = 0; y < rows; ++y) {
            ZCachedLine row(img, y, true);
            if (noisy)
                FillNoise(row.Data(), n, uint64_t(y) << 20);
            else
                FillSmooth(row.Data(), n, uint64_t(y));
        }
        // One byte per row is enough, since taking the row is what brings its block back. The
        // column moves with y, and y % n keeps it inside the row. The sum is handed to
        // DoNotOptimize so that the reads are not removed.
        uint64_t sum = 0;
        for (int y = 0; y < rows; ++y) {
            ZCachedLine row(img, y, false);
            sum += row.Data()[y % n];
        }
        benchmark::DoNotOptimize(sum);
        spilled += BlocWriteBytes.load() - w0;
        reloaded += BlocReadBytes.load() - r0;
    }
    // Bytes of pixels in one image. The processed total counts them twice, as every pass writes
    // the image and reads it back: 512 MiB of pixels count as 1024 MiB per pass.
    const double image = double(rows) * width * 4;
    state.SetBytesProcessed(int64_t(2 * image * double(state.iterations())));
    state.counters["imageMB"] = image / 1048576.0;
    state.counters["spilledMB"] = double(spilled) / 1048576.0 / double(state.iterations());
    state.counters["reloadedMB"] = double(reloaded) / 1048576.0 / double(state.iterations());
}
// The number of passes is fixed at two, so the library does not repeat this long run to find a
// count of its own.
BENCHMARK(BM_StreamFourTimesThePool)->ArgName("noisy")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)
    ->Iterations(2)->UseRealTime();

static void BM_LzoBlock(benchmark::State& state)
{
    const size_t n = size_t(kBlockMB) * 1048576;
    std::vector<uint8_t> block(n), back(n);
    const bool noisy = state.range(0) != 0;
    const bool decompress = state.range(1) != 0;
    if (noisy)
        FillNoise(block.data(), n, 1);
    else
        FillSmooth(block.data(), n, 1);
    // Set by the untimed compression below, so the ratio is also known in the decompress runs,
    // which never write it.
    size_t size = 0;
    std::vector<uint8_t> packed;
    {
        // The packed bytes are copied into a vector of their own, so the decompress runs do not
        // depend on the buffer that Compress returned.
        const uint8_t* p = CacheSpill::Compress(block.data(), n, &size);
        packed.assign(p, p + size);
    }
    for (auto _ : state) {
        if (decompress) {
            benchmark::DoNotOptimize(CacheSpill::Decompress(packed.data(), size, back.data(), n));
        } else {
            benchmark::DoNotOptimize(CacheSpill::Compress(block.data(), n, &size));
        }
    }
    // Both directions count the n unpacked bytes, which makes their speeds comparable. The ratio
    // is packed size over unpacked size, so 1 MiB left of 4 MiB reads 0.25.
    state.SetBytesProcessed(int64_t(n) * state.iterations());
    state.counters["ratio"] = double(size) / double(n);
}
BENCHMARK(BM_LzoBlock)->ArgNames({"noisy", "decompress"})->ArgsProduct({{0, 1}, {0, 1}});

// Takes the pixels of one pass and must be called after the loop, when iterations() is the number
// of passes done. kIsRate then divides by the elapsed time: 2048 x 2048 pixels, 100 passes and 2
// seconds give about 209.7 Mpix/s.
static void PixelRate(benchmark::State& state, double pixels)
{
    state.counters["Mpix/s"] = benchmark::Counter(pixels * double(state.iterations()) / 1e6,
                                                  benchmark::Counter::kIsRate);
}

static void BM_Copy(benchmark::State& state)
{
    SetThreads(int(state.range(0)));
    ZImageCached& src = PictureRGBA8();
    for (auto _ : state) {
        // The copy is destroyed at the end of each pass, so the time covers giving back its
        // storage as well as making it.
        ZImageCached copy(src);
        benchmark::DoNotOptimize(copy.Width());
    }
    PixelRate(state, double(src.Width()) * src.Height());
}
BENCHMARK(BM_Copy)->ArgName("threads")->RangeMultiplier(2)->Range(1, 8)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_CropCopyToRGBA16(benchmark::State& state)
{
    SetThreads(int(state.range(0)));
    ZImageCached& src = PictureRGBA8();
    // Twice the depth of the source, so the call has to widen each component as well as move it.
    // The destination is built once and overwritten by every pass, which keeps its creation out of
    // the time.
    ZImageCached dst(src.Width(), src.Height(), GFL_RGBA, 16);
    for (auto _ : state)
        src.CropCopyTo(0, 0, src.Width(), src.Height(), &dst, 0, 0);
    PixelRate(state, double(src.Width()) * src.Height());
}
BENCHMARK(BM_CropCopyToRGBA16)->ArgName("threads")->RangeMultiplier(2)->Range(1, 8)->Unit(benchmark::kMillisecond)
    ->UseRealTime();

static void BM_ResizeBili(benchmark::State& state)
{
    SetThreads(int(state.range(0)));
    ZImageCached& src = PictureRGBA8();
    ZImageCached dst(1536, 1536, GFL_RGBA, 8);
    for (auto _ : state)
        src.ResizeBili(&dst, true, 0.25f, 0.5f);
    // Counts destination pixels, 1536 x 1536, whereas the copy and crop figures count source
    // pixels. The rates are not directly comparable.
    PixelRate(state, double(dst.Width()) * dst.Height());
}
BENCHMARK(BM_ResizeBili)->ArgName("threads")->RangeMultiplier(2)->Range(1, 8)->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The blender's case: a grey weight mask.
static void BM_ResizeBiliGrey8(benchmark::State& state)
{
    SetThreads(int(state.range(0)));
    ZImageCached src(2048, 2048, GFL_GREY, 8);
    for (int y = 0; y < src.Height(); ++y) {
        ZCachedLine row(src, y, true);
        FillSmooth(row.Data(), size_t(src.BytesPerLine()), uint64_t(y));
    }
    ZImageCached dst(1536, 1536, GFL_GREY, 8);
    for (auto _ : state)
        src.ResizeBili(&dst, true, 0.25f, 0.5f);
    PixelRate(state, double(dst.Width()) * dst.Height());
}
BENCHMARK(BM_ResizeBiliGrey8)->ArgName("threads")->RangeMultiplier(2)->Range(1, 8)->Unit(benchmark::kMillisecond)
    ->UseRealTime();

static void BM_CreatePreview(benchmark::State& state)
{
    SetThreads(int(state.range(0)));
    ZImageCached& src = PictureRGBA8();
    for (auto _ : state) {
        // A new empty image for each pass, so no pass can reuse what the one before it left in the
        // destination.
        ZImageCached dst;
        src.CreatePreview(&dst, 2, 1, 0);
        benchmark::DoNotOptimize(dst.Width());
    }
    PixelRate(state, double(src.Width()) * src.Height());
}
BENCHMARK(BM_CreatePreview)->ArgName("threads")->RangeMultiplier(2)->Range(1, 8)->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The temporary folder is declared first and so removed last, after the images and the file
// manager that may still use it. The folder list and the pool must both be set before the first
// cached image is made.
int main(int argc, char** argv)
{
    QTemporaryDir spill;
    TempFileManager::instance()->SetFolders({spill.path()});
    ZPoolMemManager::instance()->Init(kPoolMB, 8, kBlockMB);
    // Eight blocks of 16 rows each, resident.
    const int width = kBlockMB * 1048576 / 16;
    g_rows = std::make_unique<ZImageCached>(width, 16 * 8, GFL_GREY, 8);
    // Steps by the 16 rows of a block, so rows 0, 16, ... 112 touch each of the eight blocks once.
    // Opening a row for writing is enough to make its block resident; the content does not matter
    // to the row benchmark.
    for (int y = 0; y < g_rows->Height(); y += 16) {
        ZCachedLine row(*g_rows, y, true);
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_rows.reset();
    g_picture.reset();
    TempFileManager::ReleaseInstance();
    return 0;
}
