// Throughput of the main pixel conversions and of resize on a 12 MP picture, beside
// OpenCV doing the same work on the same pixels in the same run.
// Items are source pixels: the reported items_per_second is pixels per second.
// The argument is the thread count given to both (ToolkitModule::threadCount and
// cv::setNumThreads).
// The Frame cases reduce one decoded 1920 x 1080 video frame to source sizes that the
// workflow benchmark's render asks for (its six cameras between 1552 x 873 and
// 1905 x 1071); cpu_ms is the processor time per call over all threads. The Decoders
// cases run that reduction from six threads at once, as the six decode-ahead threads of
// a render do, each with its own team of the argument's size. For cpu_ms of teams run
// with OMP_WAIT_POLICY=passive, as the program runs: otherwise the waiting threads'
// spinning is counted.

#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <random>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "DAzido/ToolkitModule.h"
#include "ZImage/ZImage.h"

namespace
{
// Both sides divide evenly by 2 and by 4, so the reduced sizes below are exact: a quarter is 1000
// x 750.
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// The generator restarts from the same seed at each call, so a given format and size has the same
// pixels in every run. Rows are reached through Line, and n counts components rather than bytes,
// so any padding at the end of a row is left alone.
void Fill(ZImage& image)
{
    std::mt19937 rng(7);
    for (int y = 0; y < image.Height(); ++y) {
        uint8_t* row = image.Line(y);
        const int n = image.Width() * image.Components();
        for (int i = 0; i < n; ++i) {
            // The integer depths keep the low 8 or 16 bits of the random number and so use their
            // full range. Float values lie in 0 to 1, which the scale factor of 255 in
            // ConvertOpenCV relies on.
            switch (image.BitsPerComponent()) {
            case 8: row[i] = uint8_t(rng()); break;
            case 16: reinterpret_cast<uint16_t*>(row)[i] = uint16_t(rng()); break;
            default: reinterpret_cast<float*>(row)[i] = float(rng() % 1000) / 999.0f; break;
            }
        }
    }
}

// Keeps one picture per pixel type and depth, made at first use and then shared, so both libraries
// read the same pixels. RGB with 16 bits is images[1][1]; a type other than Grey or RGB falls into
// the last row, a depth other than 8 or 16 into the last column. Call it before the timed loop,
// since the first call fills 12 million pixels.
const ZImage& Source(int type, int bits)
{
    static ZImage images[3][3];
    const int t = type == ZImage::Grey ? 0 : type == ZImage::RGB ? 1 : 2;
    const int b = bits == 8 ? 0 : bits == 16 ? 1 : 2;
    ZImage& image = images[t][b];
    if (image.IsEmpty()) {
        image.Create(kWidth, kHeight, type, bits);
        Fill(image);
    }
    return image;
}

// Wraps the image's own memory without copying, so the image must outlive the Mat, and what OpenCV
// writes through it lands in the image. The row length in bytes is passed on because rows may be
// padded. RGBA with 16 bits becomes CV_16UC4.
cv::Mat View(const ZImage& image)
{
    const int depth = image.BitsPerComponent() == 8 ? CV_8U : image.BitsPerComponent() == 16 ? CV_16U : CV_32F;
    return cv::Mat(image.Height(), image.Width(), CV_MAKETYPE(depth, image.Components()), image.Data(),
                   size_t(image.BytesPerLine()));
}

// Both settings are global and would carry over from the previous benchmark, so every case sets
// them before doing any work.
void Threads(benchmark::State& state)
{
    ToolkitModule::threadCount = int(state.range(0));
    cv::setNumThreads(int(state.range(0)));
}

void Convert(benchmark::State& state, int fromType, int fromBits, int toType, int toBits)
{
    Threads(state);
    const ZImage& src = Source(fromType, fromBits);
    // Allocated once, before the loop, so the time is that of the conversion and not of getting
    // memory.
    ZImage dst(kWidth, kHeight, toType, toBits, true);
    for (auto _ : state) {
        src.ConvertTo(dst, toType, toBits);
        benchmark::DoNotOptimize(dst.Data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

void ConvertOpenCV(benchmark::State& state, int fromType, int fromBits, int toType, int toBits)
{
    Threads(state);
    const ZImage& src = Source(fromType, fromBits);
    ZImage dst(kWidth, kHeight, toType, toBits, true);
    cv::Mat in = View(src);
    // OpenCV writes into a given Mat when its size and type already fit the result and allocates a
    // new one otherwise. This view has the target's size and type, so the output goes to dst in
    // every pass.
    cv::Mat out = View(dst);
    for (auto _ : state) {
        // The cases are told apart in this order, so a grey target is recognised before the depth
        // is looked at. For 16 bits, 1 / 257 maps 65535 to exactly 255. The last branch presumes
        // float input in 0 to 1 and 8-bit output, so a new pair of formats needs a branch of its
        // own.
        if (fromType == ZImage::RGB && toType == ZImage::RGBA)
            cv::cvtColor(in, out, cv::COLOR_RGB2RGBA);
        else if (toType == ZImage::Grey)
            cv::cvtColor(in, out, cv::COLOR_RGB2GRAY);
        else if (fromBits == 16)
            in.convertTo(out, CV_8U, 1.0 / 257.0);
        else
            in.convertTo(out, CV_8U, 255.0);
        benchmark::DoNotOptimize(out.data);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

void Resize(benchmark::State& state, int type, int bits, int w, int h, int interpolation)
{
    Threads(state);
    const ZImage& src = Source(type, bits);
    ZImage dst(w, h, type, bits, true); // reused by every call, as OpenCV's output
    for (auto _ : state) {
        src.Resize(dst, w, h, interpolation);
        benchmark::DoNotOptimize(dst.Data());
    }
    // Counts source pixels whatever the output size. Doubling writes 48 million pixels per call
    // but is counted as 12 million, so rates compare between the two libraries, not between
    // scales.
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

void ResizeOpenCV(benchmark::State& state, int type, int bits, int w, int h, int interpolation)
{
    Threads(state);
    const ZImage& src = Source(type, bits);
    ZImage dst(w, h, type, bits, true);
    cv::Mat in = View(src);
    cv::Mat out = View(dst);
    // Only the linear mode maps to INTER_LINEAR; any other value is compared with area averaging.
    const int method = interpolation == ZImage::InterpolationLinear ? cv::INTER_LINEAR : cv::INTER_AREA;
    for (auto _ : state) {
        cv::resize(in, out, cv::Size(w, h), 0, 0, method);
        benchmark::DoNotOptimize(out.data);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

// The decoded frames of the workflow benchmark's rig.
constexpr int kFrameWidth = 1920;
constexpr int kFrameHeight = 1080;

// Filled at the first call, which the benchmarks make before they start timing or start threads.
// From then on it is only read, so the decoder threads can share it without a lock.
const ZImage& Frame()
{
    static ZImage image;
    if (image.IsEmpty()) {
        image.Create(kFrameWidth, kFrameHeight, ZImage::RGB, 8);
        Fill(image);
    }
    return image;
}

// Processor time of all threads in the process added up, in seconds. A difference of two readings
// can therefore exceed the elapsed time: four threads busy for 2 ms add 8 ms.
double ProcessSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Takes processor seconds for the whole run and the number of resize calls in it: 0.6 s over 60
// calls gives 10 ms. Zero calls yield 0 instead of a division by zero.
void FrameCounters(benchmark::State& state, double cpu, int64_t calls)
{
    state.counters["cpu_ms"] = calls > 0 ? 1000.0 * cpu / double(calls) : 0.0;
    state.SetItemsProcessed(calls * int64_t(kFrameWidth) * kFrameHeight);
}

void ResizeFrame(benchmark::State& state, int width, int height)
{
    Threads(state);
    const ZImage& src = Frame();
    ZImage dst(width, height, ZImage::RGB, 8, true);
    // One call before the clock is read, so that first-use costs, such as touching the pages of
    // dst, stay out of cpu_ms.
    src.Resize(dst, width, height, ZImage::InterpolationAuto);
    const double cpu0 = ProcessSeconds();
    for (auto _ : state) {
        src.Resize(dst, width, height, ZImage::InterpolationAuto);
        benchmark::DoNotOptimize(dst.Data());
    }
    FrameCounters(state, ProcessSeconds() - cpu0, int64_t(state.iterations()));
}

void ResizeFrameOpenCV(benchmark::State& state, int width, int height)
{
    Threads(state);
    const ZImage& src = Frame();
    ZImage dst(width, height, ZImage::RGB, 8, true);
    // The header and the target buffer are prepared outside the loop, so only cv::resize is timed.
    cv::Mat in = View(src);
    cv::Mat out = View(dst);
    const double cpu0 = ProcessSeconds();
    for (auto _ : state) {
        cv::resize(in, out, cv::Size(width, height), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(out.data);
    }
    FrameCounters(state, ProcessSeconds() - cpu0, int64_t(state.iterations()));
}

// Every iteration: six threads reduce ten frames each.
void ResizeFrameDecoders(benchmark::State& state, int width, int height)
{
    Threads(state);
    constexpr int kDecoders = 6;
    constexpr int kFrames = 10;
    const ZImage& src = Frame();
    std::vector<ZImage> dst(kDecoders);
    // Each thread gets a destination of its own, since they all write at the same time. They are
    // created here so that the threads do not allocate them while being timed.
    for (ZImage& d : dst)
        d.Create(width, height, ZImage::RGB, 8, true);
    const double cpu0 = ProcessSeconds();
    for (auto _ : state) {
        std::vector<std::thread> decoders;
        // The index is captured by value because the loop changes d while earlier threads are
        // already running; by reference, two threads could end up writing the same image.
        for (int d = 0; d < kDecoders; ++d)
            decoders.emplace_back([&, d] {
                for (int f = 0; f < kFrames; ++f)
                    src.Resize(dst[size_t(d)], width, height, ZImage::InterpolationAuto);
            });
        // All six are joined inside the pass, so its time runs until the slowest one is done and
        // includes starting the threads. It also means that dst and the lambda's other references
        // are still alive while they are used.
        for (std::thread& t : decoders)
            t.join();
        benchmark::DoNotOptimize(dst[0].Data());
    }
    // One pass makes 6 x 10 = 60 calls, so cpu_ms stays a figure per frame and can be set beside
    // the ResizeFrame cases.
    FrameCounters(state, ProcessSeconds() - cpu0, int64_t(state.iterations()) * kDecoders * kFrames);
}

// Real time is used because the work is spread over helper threads, which the benchmark thread's
// own processor time would not show.
void ThreadArgs(benchmark::internal::Benchmark* b)
{
    b->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
}
} // namespace

// Each pair carries the same case name and the same arguments, so the two lines can be matched in
// the report. Change both together.
BENCHMARK_CAPTURE(Convert, RGB8_to_RGBA8, ZImage::RGB, 8, ZImage::RGBA, 8)->Apply(ThreadArgs);
BENCHMARK_CAPTURE(ConvertOpenCV, RGB8_to_RGBA8, ZImage::RGB, 8, ZImage::RGBA, 8)->Apply(ThreadArgs);
BENCHMARK_CAPTURE(Convert, RGB16_to_RGB8, ZImage::RGB, 16, ZImage::RGB, 8)->Apply(ThreadArgs);
BENCHMARK_CAPTURE(ConvertOpenCV, RGB16_to_RGB8, ZImage::RGB, 16, ZImage::RGB, 8)->Apply(ThreadArgs);
BENCHMARK_CAPTURE(Convert, RGBF_to_RGB8, ZImage::RGB, 32, ZImage::RGB, 8)->Apply(ThreadArgs);
BENCHMARK_CAPTURE(ConvertOpenCV, RGBF_to_RGB8, ZImage::RGB, 32, ZImage::RGB, 8)->Apply(ThreadArgs);
BENCHMARK_CAPTURE(Convert, RGB8_to_Grey8, ZImage::RGB, 8, ZImage::Grey, 8)->Apply(ThreadArgs);
BENCHMARK_CAPTURE(ConvertOpenCV, RGB8_to_Grey8, ZImage::RGB, 8, ZImage::Grey, 8)->Apply(ThreadArgs);
// Has no OpenCV partner: ConvertOpenCV has no branch for going from 8 bits to float.
BENCHMARK_CAPTURE(Convert, RGBA8_to_RGBAF, ZImage::RGBA, 8, ZImage::RGBA, 32)->Apply(ThreadArgs);

// From 4000 x 3000 to 1000 x 750, so each output pixel covers a 4 x 4 square of the source.
BENCHMARK_CAPTURE(Resize, RGB8_quarter_area, ZImage::RGB, 8, kWidth / 4, kHeight / 4,
                  ZImage::InterpolationSuper)->Apply(ThreadArgs);
BENCHMARK_CAPTURE(ResizeOpenCV, RGB8_quarter_area, ZImage::RGB, 8, kWidth / 4, kHeight / 4,
                  ZImage::InterpolationSuper)->Apply(ThreadArgs);
BENCHMARK_CAPTURE(Resize, RGB8_half_area, ZImage::RGB, 8, kWidth / 2, kHeight / 2,
                  ZImage::InterpolationSuper)->Apply(ThreadArgs);
BENCHMARK_CAPTURE(ResizeOpenCV, RGB8_half_area, ZImage::RGB, 8, kWidth / 2, kHeight / 2,
                  ZImage::InterpolationSuper)->Apply(ThreadArgs);
// The output is 8000 x 6000 with three bytes per pixel, about 144 MB, so memory traffic weighs
// heavily here.
BENCHMARK_CAPTURE(Resize, RGB8_double_linear, ZImage::RGB, 8, kWidth * 2, kHeight * 2,
                  ZImage::InterpolationLinear)->Apply(ThreadArgs);
BENCHMARK_CAPTURE(ResizeOpenCV, RGB8_double_linear, ZImage::RGB, 8, kWidth * 2, kHeight * 2,
                  ZImage::InterpolationLinear)->Apply(ThreadArgs);
BENCHMARK_CAPTURE(Resize, RGBAF_quarter_area, ZImage::RGBA, 32, kWidth / 4, kHeight / 4,
                  ZImage::InterpolationSuper)->Apply(ThreadArgs);
BENCHMARK_CAPTURE(ResizeOpenCV, RGBAF_quarter_area, ZImage::RGBA, 32, kWidth / 4, kHeight / 4,
                  ZImage::InterpolationSuper)->Apply(ThreadArgs);
BENCHMARK_CAPTURE(Resize, RGBAF_double_linear, ZImage::RGBA, 32, kWidth * 2, kHeight * 2,
                  ZImage::InterpolationLinear)->Apply(ThreadArgs);
BENCHMARK_CAPTURE(ResizeOpenCV, RGBAF_double_linear, ZImage::RGBA, 32, kWidth * 2, kHeight * 2,
                  ZImage::InterpolationLinear)->Apply(ThreadArgs);

// The two sizes are about 0.82 and 0.99 of the frame's width, so neither is a whole-number
// reduction like the area cases above.
BENCHMARK_CAPTURE(ResizeFrame, RGB8_1582x889, 1582, 889)->Apply(ThreadArgs);
BENCHMARK_CAPTURE(ResizeFrameOpenCV, RGB8_1582x889, 1582, 889)->Apply(ThreadArgs);
BENCHMARK_CAPTURE(ResizeFrame, RGB8_1893x1065, 1893, 1065)->Apply(ThreadArgs);
BENCHMARK_CAPTURE(ResizeFrameOpenCV, RGB8_1893x1065, 1893, 1065)->Apply(ThreadArgs);
// Lists its own thread counts instead of using ThreadArgs. With six callers, a count of 8 asks for
// up to 48 threads at once.
BENCHMARK_CAPTURE(ResizeFrameDecoders, RGB8_1582x889, 1582, 889)
    ->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
