// JPEG and TIFF load and save through the picture-file layer beside plain
// OpenImageIO on the same pixels, in the same run (both single-threaded).
#include <benchmark/benchmark.h>

#include <OpenImageIO/imageio.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ZImage/gfl/ZGfl.h"

namespace
{
constexpr int kWidth = 2048;
constexpr int kHeight = 1536;

// Holds what the benchmarks share: the picture in memory, the temporary folder and the two input
// files. The destructor body frees the bitmap first, and the folder goes afterwards as a member,
// taking all files written to it along.
struct Fixture
{
    QTemporaryDir dir;
    GflBitmap* bitmap = nullptr;

    Fixture()
    {
        // The library is initialised before the first call that uses it, here the bitmap
        // allocation.
        gflLibraryInitEx(nullptr, nullptr, nullptr, nullptr);
        bitmap = gflAllocBitmap(GFL_RGB, kWidth, kHeight, 4, false);
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* row = bitmap->Data + size_t(y) * bitmap->BytesPerLine;
            // Here x counts bytes, so x / 3 is the pixel and x % 3 the channel. A slow diagonal
            // ramp, an offset of 40 per channel and a small ripple of 0 to 15 are added, and the
            // sum wraps at 256. For y = 8 and x = 25 that is 16 / 8 + 40 + 15 = 57.
            for (int x = 0; x < kWidth * 3; ++x)
                row[x] = uint8_t((x / 3 + y) / 8 + (x % 3) * 40 + ((x * 7) & 15));
        }
        // The input files are written once through the layer, and both loaders then read the same
        // file, so they decode identical data.
        for (const char* f : {"jpeg", "tiff"})
            SaveLayer(Path(f, "in"), f);
    }
    ~Fixture() { gflFreeBitmap(bitmap); }

    // Joins the two parts into a name such as in.jpeg inside the temporary folder. The format name
    // serves as the extension too, and encodeName yields the bytes that the file system expects.
    std::string Path(const char* format, const char* what) const
    {
        return QFile::encodeName(dir.filePath(QStringLiteral("%1.%2").arg(QLatin1String(what), QLatin1String(format))))
            .toStdString();
    }

    bool SaveLayer(const std::string& path, const char* format) const
    {
        GflSaveParams p;
        // Fills in every field first, so the format index must be set after this call.
        gflGetDefaultSaveParams(&p);
        p.FormatIndex = gflGetFormatIndexByName(format);
        return gflSaveBitmapUTF8(path.c_str(), bitmap, &p) == GFL_NO_ERROR;
    }

    bool SaveOiio(const std::string& path, const char* format) const
    {
        auto out = OIIO::ImageOutput::create(format);
        if (!out)
            return false;
        // Keeps the writer to one thread, so that the comparison with the layer is between
        // single-threaded runs.
        out->threads(1);
        OIIO::ImageSpec spec(kWidth, kHeight, 3, OIIO::TypeDesc::UINT8);
        // JPEG is written at quality 75 and the other format without compression, which is set
        // here explicitly rather than left to the library's defaults.
        if (std::strcmp(format, "jpeg") == 0)
            spec.attribute("Compression", "jpeg:75");
        else
            spec.attribute("Compression", "none");
        // The bitmap's row length is passed as the line stride, since its rows may be padded. The
        // chain stops at the first failure, and close counts as well because data may only reach
        // the file at that point.
        return out->open(path, spec) && out->write_image(OIIO::TypeDesc::UINT8, bitmap->Data, OIIO::AutoStride,
                                                         OIIO::stride_t(bitmap->BytesPerLine))
               && out->close();
    }
};

// Constructed at the first call and kept until the program ends. Each benchmark calls it before
// its loop, so drawing the picture and writing the input files are never timed.
Fixture& Shared()
{
    static Fixture f;
    return f;
}

void LayerLoad(benchmark::State& state, const char* format)
{
    Fixture& f = Shared();
    const std::string path = f.Path(format, "in");
    GflLoadParams p;
    gflGetDefaultLoadParams(&p);
    p.Flags |= GFL_LOAD_ORIGINAL_DEPTH | GFL_LOAD_WHOLE_PICTURE;
    for (auto _ : state) {
        // Starts at null in every pass, receives the bitmap from the loader and is freed at the
        // end of the pass, so allocation and release are part of the time.
        GflBitmap* b = nullptr;
        if (gflLoadBitmapUTF8(path.c_str(), &b, &p, nullptr) != GFL_NO_ERROR) {
            // SkipWithError only marks the run as failed; the break is needed to leave the loop.
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(b->Data);
        gflFreeBitmap(b);
    }
    // Counts decoded pixels, 2048 x 1536 x 3 = 9437184 bytes per pass, not the size of the file.
    // JPEG and TIFF speeds are thus on the same scale.
    state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 3);
}

void OiioLoad(benchmark::State& state, const char* format)
{
    Fixture& f = Shared();
    const std::string path = f.Path(format, "in");
    // Allocated once and reused by all passes, unlike the layer's loader, which returns a new
    // bitmap each time. The rows are stored without gaps, as read_image is given no strides.
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 3 + 16);
    for (auto _ : state) {
        OIIO::ImageSpec config;
        // Asks for colour values that are not multiplied by alpha. The request goes in through the
        // configuration because it has to be known when the file is opened.
        config.attribute("oiio:UnassociatedAlpha", 1);
        auto in = OIIO::ImageInput::open(path, &config);
        // The null test comes first, so a failed open never reaches read_image. Channels 0 up to
        // but not including 3 are read.
        if (!in || !in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT8, pixels.data())) {
            state.SkipWithError("load failed");
            break;
        }
        in->close();
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 3);
}

void LayerSave(benchmark::State& state, const char* format)
{
    Fixture& f = Shared();
    // Writes under a name of its own, so the input files stay intact for the load benchmarks
    // whatever order they run in. Each pass overwrites the file of the one before.
    const std::string path = f.Path(format, "layer-out");
    for (auto _ : state)
        if (!f.SaveLayer(path, format)) {
            state.SkipWithError("save failed");
            break;
        }
    state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 3);
}

void OiioSave(benchmark::State& state, const char* format)
{
    Fixture& f = Shared();
    const std::string path = f.Path(format, "oiio-out");
    for (auto _ : state)
        if (!f.SaveOiio(path, format)) {
            state.SkipWithError("save failed");
            break;
        }
    state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 3);
}
} // namespace

// The first jpeg is only the label in the report; the quoted one is passed to the function and
// selects the file and the format.
BENCHMARK_CAPTURE(LayerLoad, jpeg, "jpeg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OiioLoad, jpeg, "jpeg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LayerLoad, tiff, "tiff")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OiioLoad, tiff, "tiff")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LayerSave, jpeg, "jpeg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OiioSave, jpeg, "jpeg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LayerSave, tiff, "tiff")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OiioSave, tiff, "tiff")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
