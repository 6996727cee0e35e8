// Encoding of 3840x1920 frames through VideoWriter with every output preset (size
// left as asked), beside the ffmpeg program encoding the same raw frames with the
// same x264 settings in the same run. Items are frames: items_per_second is
// frames per second. Encoder threads: the argument (ToolkitModule::threadCount and
// ffmpeg's -threads). Beside them, the writer thread's RGB to YUV 4:2:0 conversion of
// one 4096x2048 panorama frame against swscale with the encoder's former flags (items:
// frames).

#include <benchmark/benchmark.h>

#include "DAzido/ToolkitModule.h"
#include "ZImage/ZImage.h"
#include "video/VideoLibav.h"
#include "video/VideoModule.h"
#include "video/write/VideoWriter.h"
#include "video/write/VideoYuvConvert.h"

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <cmath>
#include <cstring>

namespace VideoEncodeBench
{
constexpr int Width = 3840;
constexpr int Height = 1920;
// One raw frame is 3840 * 1920 * 3 = 22118400 bytes, so the twelve take about 265 MB on disk and
// as much again in memory.
constexpr int Frames = 12;

QTemporaryDir& Dir()
{
    static QTemporaryDir dir;
    return dir;
}

bool Ffmpeg(const QStringList& args)
{
    QProcess p;
    p.start("ffmpeg", QStringList{"-y", "-nostdin", "-v", "error"} + args);
    return p.waitForFinished(1200000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Raw RGB frames of a moving test pattern, on disk for ffmpeg and in memory for us.
const std::vector<ZImage>& Pictures()
{
    // Made once, on the first call. The raw file stays in the directory afterwards, because
    // BM_FfmpegProgram reads it as its input.
    static const std::vector<ZImage> pictures = [] {
        const QString raw = Dir().filePath("frames.rgb");
        Ffmpeg({"-f", "lavfi", "-i", QString("testsrc2=size=%1x%2:rate=25").arg(Width).arg(Height), "-frames:v",
                QString::number(Frames), "-f", "rawvideo", "-pix_fmt", "rgb24", raw});
        std::vector<ZImage> list(Frames);
        QFile f(raw);
        f.open(QIODevice::ReadOnly);
        for (ZImage& image : list)
        {
            // The file holds rows of 11520 bytes with nothing between them. Reading each one to
            // the address Line gives makes no assumption about how the image spaces its rows.
            image.Create(Width, Height, ZImage::RGB, 8, true);
            for (int y = 0; y < Height; ++y)
                f.read(reinterpret_cast<char*>(image.Line(y)), Width * 3);
        }
        return list;
    }();
    return pictures;
}

void BM_Writer(benchmark::State& state)
{
    // Comes before the preset table is used below.
    VideoModule::Init();
    const int preset = int(state.range(0));
    ToolkitModule::threadCount = int(state.range(1));
    const std::vector<ZImage>& pictures = Pictures();
    const OutputPresetTable& table = *VideoModule::PresetTable();
    state.SetLabel(table[preset].name.toStdString());
    for (auto _ : state)
    {
        VideoWriter writer;
        VideoRules rules;
        rules.presets = {preset};
        rules.aspectRatio = 3; // the size as asked
        // w, h and r are set afresh in each pass, so each writer is asked for the same size and
        // rate.
        int w = Width, h = Height;
        float r = 25.0f;
        // Presets 4 and 5 are written as m2ts and the lower ones as mp4. Each pass writes to the
        // same name.
        if (!writer.Open(Dir().filePath(preset >= 4 ? "out.m2ts" : "out.mp4"), w, h, r, 1, Frames, nullptr, rules))
        {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError(writer.LastError().toStdString().c_str());
            break;
        }
        for (const ZImage& picture : pictures)
            writer.WriteFrame(picture);
        // Closing inside the timed loop makes finishing the file part of the measurement.
        writer.Close();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * Frames);
    ToolkitModule::threadCount = 1;
}

void BM_FfmpegProgram(benchmark::State& state)
{
    VideoModule::Init();
    const int preset = int(state.range(0));
    const int threads = int(state.range(1));
    // Called only for its side effect: it writes frames.rgb, the input of the command below. Doing
    // it here keeps it out of the timing.
    Pictures();
    const VideoCodecPreset& c = VideoModule::CodecPresets()[preset];
    state.SetLabel(c.name.toStdString());
    const bool ts = c.container == VideoCodecPreset::Container::MpegTs;
    // ffmpeg applies options to the file that follows them. Those before -i describe the
    // headerless input, which must match Width and Height; those after it set up the encoder from
    // the preset.
    QStringList args{"-f", "rawvideo", "-pix_fmt", "rgb24", "-s", QString("%1x%2").arg(Width).arg(Height), "-r", "25",
                     "-i", Dir().filePath("frames.rgb"), "-c:v", "libx264", "-pix_fmt", "yuv420p", "-profile:v",
                     c.profile, "-level", c.level, "-g", QString::number(c.gop), "-bf", QString::number(c.bframes),
                     "-b:v", QString::number(c.videoBitrate), "-maxrate", QString::number(c.videoMaxBitrate),
                     "-bufsize", QString::number(c.vbvBuffer), "-threads", QString::number(threads)};
    // Turns on interlaced transform and motion estimation for presets with this setting.
    if (c.settings == 1)
        args << "-flags" << "+ildct+ilme";
    // The m2ts mode is an option of the mpegts muxer, so the two are given together.
    if (ts)
        args << "-f" << "mpegts" << "-mpegts_m2ts_mode" << "1";
    // The output name goes last so that the options added above still apply to it.
    args << Dir().filePath(ts ? "ref.m2ts" : "ref.mp4");
    for (auto _ : state)
        Ffmpeg(args);
    state.SetItemsProcessed(int64_t(state.iterations()) * Frames);
}

constexpr int PanoWidth = 4096;
constexpr int PanoHeight = 2048;

// A smoothly shaded 4096x2048 frame of 3 or 4 bytes a pixel.
const std::vector<uint8_t>& Panorama(int bpp)
{
    // One slot for 3 bytes a pixel and one for 4, picked by bpp - 3; no other bpp has a slot.
    static std::vector<uint8_t> frames[2];
    std::vector<uint8_t>& f = frames[bpp - 3];
    if (f.empty())
    {
        f.resize(size_t(PanoWidth) * PanoHeight * size_t(bpp));
        // The waves stay within 128 - 120 = 8 and 128 + 120 = 248, so the cast to a byte does not
        // wrap. The factor 0.001 * c gives each channel its own wavelength, and a fourth byte is
        // filled like the others.
        for (int y = 0; y < PanoHeight; ++y)
            for (int x = 0; x < PanoWidth; ++x)
                for (int c = 0; c < bpp; ++c)
                    f[(size_t(y) * PanoWidth + size_t(x)) * size_t(bpp) + size_t(c)] =
                        uint8_t(128 + 100 * std::sin(x * (0.003 + 0.001 * c) + y * 0.005) + 20 * std::cos(x * 0.07));
    }
    return f;
}

struct YuvFrame
{
    VideoLibav::FramePtr frame{av_frame_alloc()};
    YuvFrame()
    {
        // av_frame_get_buffer works out the plane sizes from format, width and height, so they
        // must be set first. The 0 lets the library choose the alignment.
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = PanoWidth;
        frame->height = PanoHeight;
        av_frame_get_buffer(frame.get(), 0);
    }
};

void BM_ConvertYuv(benchmark::State& state)
{
    const int bpp = int(state.range(0));
    const bool wide = state.range(1) != 0;
    const std::vector<uint8_t>& rgb = Panorama(bpp);
    YuvFrame out;
    state.SetLabel(wide ? "wide" : "plain");
    for (auto _ : state)
    {
        // The rows of Panorama are packed, so the stride is 12288 bytes for 3 bytes a pixel and
        // 16384 for 4.
        VideoYuvConvert::RgbToYuv420(rgb.data(), bpp, std::ptrdiff_t(PanoWidth) * bpp, PanoWidth, PanoHeight,
                                     VideoYuvMatrix::Bt709, out.frame->data, out.frame->linesize, wide);
        // Reading a byte of the result keeps the conversion from being dropped as unused work.
        benchmark::DoNotOptimize(out.frame->data[0][0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_SwscaleYuv(benchmark::State& state)
{
    const int bpp = int(state.range(0));
    const std::vector<uint8_t>& rgb = Panorama(bpp);
    YuvFrame out;
    // Source and target have the same size, so only the pixel format changes.
    VideoLibav::SwsPtr sws(sws_getContext(PanoWidth, PanoHeight, bpp == 3 ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_RGBA,
                                          PanoWidth, PanoHeight, AV_PIX_FMT_YUV420P, SWS_BILINEAR | SWS_ACCURATE_RND,
                                          nullptr, nullptr, nullptr));
    // Full-range RGB in, limited-range BT.709 out, the matrix BM_ConvertYuv also asks for.
    // Brightness 0 and 1 << 16, which is 1.0 in 16.16 fixed point, for contrast and saturation
    // leave the picture unadjusted.
    sws_setColorspaceDetails(sws.get(), sws_getCoefficients(SWS_CS_DEFAULT), 1, sws_getCoefficients(SWS_CS_ITU709),
                             0, 0, 1 << 16, 1 << 16);
    // Packed RGB uses a single plane; the other three entries stay empty.
    const uint8_t* source[4] = {rgb.data(), nullptr, nullptr, nullptr};
    const int stride[4] = {PanoWidth * bpp, 0, 0, 0};
    for (auto _ : state)
    {
        // The whole frame is passed as one slice, from row 0 to PanoHeight.
        sws_scale(sws.get(), source, stride, 0, PanoHeight, out.frame->data, out.frame->linesize);
        benchmark::DoNotOptimize(out.frame->data[0][0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void Presets(benchmark::internal::Benchmark* b)
{
    // Presets 0 to 5, each with 4 threads; both encoders use this list, so their results pair up.
    for (int p = 0; p < 6; ++p)
        b->Args({p, 4});
}
// A fixed single pass of 12 frames keeps the library from repeating a long encode to reach its
// minimum time.
BENCHMARK(BM_Writer)->Apply(Presets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FfmpegProgram)->Apply(Presets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SwscaleYuv)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);
// The first argument is bytes a pixel, the second picks wide or plain; plain is measured for 3
// bytes only.
BENCHMARK(BM_ConvertYuv)->Args({3, 1})->Args({4, 1})->Args({3, 0})->Unit(benchmark::kMillisecond);
}

BENCHMARK_MAIN();
