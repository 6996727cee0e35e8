// Decoding + colour conversion of a 1920x1080 H.264 video (keyframe every 12 frames,
// B-frames) by 1 and by 6 readers at once, beside the ffmpeg program decoding the
// same file to raw RGB frames in the same run; and the sound synchronisation of
// 6 videos at the default windows (33 s of sound each, 15 s search span).
// Decoder threads follow ToolkitModule::threadCount (VideoDecoderThreads).
// Items are frames: items_per_second is frames per second (all readers together).

#include <benchmark/benchmark.h>

#include "DAzido/ToolkitModule.h"
#include "ZImage/ZImage.h"
#include "video/sync/AudioSyncReader.h"
#include "video/read/VideoReader.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <cmath>
#include <random>
#include <thread>

namespace VideoDecodeBench
{
// 3.84 s at 25 frames per second. BM_FfmpegProgramDecode takes its item count from this number,
// while the reader benchmarks count the frames they get.
constexpr int Frames = 96;

QTemporaryDir& Dir()
{
    static QTemporaryDir dir;
    return dir;
}

bool Ffmpeg(const QStringList& args)
{
    // True only if the program ends by itself with exit code 0 within ten minutes; a program that
    // cannot be started makes waitForFinished return false. The leading options overwrite existing
    // files and keep ffmpeg from reading standard input.
    QProcess p;
    p.start("ffmpeg", QStringList{"-y", "-nostdin", "-v", "error"} + args);
    return p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

const QString& HdVideo()
{
    // The initialiser of a static runs once, so the file is encoded on the first call and later
    // calls only return its path.
    static const QString path = [] {
        const QString file = Dir().filePath("hd.mp4");
        Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v", QString::number(Frames),
                "-c:v", "libx264", "-preset", "veryfast", "-g", "12", "-bf", "2", "-pix_fmt", "yuv420p", file});
        return file;
    }();
    return path;
}

// Sound videos: a tiny picture and 40 s of noise bursts, each file delayed differently.
const QStringList& SoundVideos()
{
    static const QStringList paths = [] {
        QStringList list;
        const int rate = 48000;
        const int seconds = 40;
        std::mt19937 common(5);
        std::normal_distribution<float> unit(0.0f, 1.0f);
        std::vector<float> event(size_t(rate) * seconds, 0.0f);
        for (int b = 0; b < 80; ++b)
        {
            // Bursts start within the first 39 s. The latest start is 1871999, and its 2400
            // samples end at 1874398, inside the 1920000 of the track.
            const size_t at = size_t(common() % uint32_t(rate * (seconds - 1)));
            // 2400 samples are 50 ms. Bursts that overlap add up.
            for (int i = 0; i < rate / 20; ++i)
                event[at + size_t(i)] += unit(common);
        }
        for (int v = 0; v < 6; ++v)
        {
            // In samples: file 1 lags by 4321, about 90 ms, and file 5 by 21605, about 450 ms.
            const size_t delay = size_t(v) * 4321;
            // The bursts are common to the six files, but each gets faint noise from a generator
            // of its own, so the tracks are not exact shifted copies.
            std::mt19937 own(100 + unsigned(v));
            std::vector<int16_t> pcm(event.size() * 2);
            for (size_t i = 0; i < event.size(); ++i)
            {
                // The test on i keeps the unsigned i - delay from wrapping round; before the delay
                // has passed only the noise is heard.
                const float s = (i >= delay ? event[i - delay] : 0.0f) * 0.3f + 0.01f * unit(own);
                // Clamped before the cast because a float outside the range of int16_t has no
                // defined conversion. An event value of 1.0 becomes about 6000, written to both
                // the left and right channel.
                pcm[2 * i] = pcm[2 * i + 1] = int16_t(std::clamp(s * 20000.0f, -32767.0f, 32767.0f));
            }
            const QString raw = Dir().filePath(QString("s%1.pcm").arg(v));
            QFile f(raw);
            f.open(QIODevice::WriteOnly);
            f.write(reinterpret_cast<const char*>(pcm.data()), qint64(pcm.size() * 2));
            // Closing flushes the samples to disk before ffmpeg opens the file.
            f.close();
            const QString file = Dir().filePath(QString("s%1.mov").arg(v));
            // Raw samples have no header, so their format, rate and channel count must stand
            // before their -i. The picture lasts 10 frames, the sound 40 s.
            Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=0.4", "-f", "s16le", "-ar", "48000", "-ac", "2", "-i",
                    raw, "-c:v", "libx264", "-c:a", "pcm_s16le", file});
            list << file;
        }
        return list;
    }();
    return paths;
}

void DecodeAll(const QString& path, int& frames)
{
    VideoReader reader;
    if (!reader.Open(path, 0))
        return;
    ZImage image;
    // Reads before it steps, so the first frame is counted without a NextFrame call; a result
    // other than 0 ends the loop.
    do
    {
        reader.ReadCurrentFrame(image);
        benchmark::DoNotOptimize(image.Data());
        ++frames;
    } while (reader.NextFrame(0) == 0);
}

// Arguments: readers, and the toolkit's thread count (decoder threads follow it).
void BM_Decode(benchmark::State& state)
{
    const int readers = int(state.range(0));
    // Set before the readers open, and put back to 1 at the end so that later benchmarks do not
    // inherit it.
    ToolkitModule::threadCount = int(state.range(1));
    const QString& path = HdVideo();
    int64_t total = 0;
    for (auto _ : state)
    {
        // Each thread counts into its own element, and the sums are taken after the joins, so no
        // lock is needed. Six readers of 96 frames give 576 items a pass.
        std::vector<int> frames(size_t(readers), 0);
        std::vector<std::thread> threads;
        // r is captured by value because the loop changes it while the threads run.
        for (int r = 0; r < readers; ++r)
            threads.emplace_back([&, r] { DecodeAll(path, frames[size_t(r)]); });
        for (std::thread& t : threads)
            t.join();
        for (int f : frames)
            total += f;
    }
    state.SetItemsProcessed(total);
    state.counters["decoder_threads"] = VideoDecoderThreads();
    ToolkitModule::threadCount = 1;
}
BENCHMARK(BM_Decode)->Args({1, 1})->Args({1, 8})->Args({6, 8})->Unit(benchmark::kMillisecond)->UseRealTime();

// Decoding alone, without the colour conversion, for comparison.
void BM_DecodeOnly(benchmark::State& state)
{
    ToolkitModule::threadCount = int(state.range(0));
    int64_t total = 0;
    for (auto _ : state)
    {
        VideoReader reader;
        if (!reader.Open(HdVideo(), 0))
            break;
        do
            ++total;
        while (reader.NextFrame(0) == 0);
    }
    state.SetItemsProcessed(total);
    ToolkitModule::threadCount = 1;
}
BENCHMARK(BM_DecodeOnly)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegProgramDecode(benchmark::State& state)
{
    const QString& path = HdVideo();
    // The time includes starting the program. Its output goes to the null device, so no disk
    // writing is measured.
    for (auto _ : state)
        Ffmpeg({"-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "/dev/null"});
    state.SetItemsProcessed(int64_t(state.iterations()) * Frames);
}
BENCHMARK(BM_FfmpegProgramDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

// The argument is the thread count of the transforms.
void BM_SyncSixVideos(benchmark::State& state)
{
    ToolkitModule::threadCount = int(state.range(0));
    const QStringList& paths = SoundVideos();
    // Opened once outside the timed loop and reused in each pass. sync holds plain pointers to
    // them, so they must outlive it.
    std::vector<std::unique_ptr<VideoReader>> readers;
    for (const QString& p : paths)
    {
        readers.push_back(std::make_unique<VideoReader>());
        readers.back()->Open(p, 0);
    }
    bool agree = false;
    for (auto _ : state)
    {
        AudioSyncReader sync{ZVideoAudioSyncDatas()};
        for (auto& r : readers)
            sync.readers.append(r.get());
        QList<int> offsets;
        agree = sync.ComputeOffsets(20000, offsets);
        benchmark::DoNotOptimize(offsets);
        // One offset per reader is expected; a different number marks the run as failed with the
        // reader's own message.
        if (size_t(offsets.size()) != readers.size())
            state.SkipWithError(("no offsets: " + sync.LastError()).toStdString().c_str());
    }
    state.counters["agree"] = agree ? 1 : 0;
    ToolkitModule::threadCount = 1;
}
BENCHMARK(BM_SyncSixVideos)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
}

BENCHMARK_MAIN();
