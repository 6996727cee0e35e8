// The picture-file layer: every writable format at every depth and layout, read
// back through the layer; metadata blocks through exiv2; multi-page TIFF; failed
// saves; damaged and missing files.
#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cmath>
#include <cstring>
#include <map>
#include <thread>
#include <atomic>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <OpenImageIO/imageio.h>

#include "TestSupport.h"
#include "ZImage/gfl/ZGfl.h"

namespace
{
// Lets a unique_ptr release a bitmap through gflFreeBitmap instead of delete, so a failed ASSERT
// that returns early from a test still frees the pixels and metadata. The deleter is not called
// for a null pointer.
struct BitmapFree
{
    void operator()(GflBitmap* b) const { gflFreeBitmap(b); }
};
using Bitmap = std::unique_ptr<GflBitmap, BitmapFree>;

// Returns the file-system encoding of the name as an owned std::string. In calls such as
// U8(x).c_str() the temporary lives until the end of the full expression, which is long enough for
// the call but not for keeping the pointer.
std::string U8(const QString& s)
{
    return QFile::encodeName(s).toStdString();
}

// Reference sample of pixel (x, y), component c, on the scale of the depth.
double Sample(int x, int y, int c, int bits)
{
    // The weights differ for x, y and c, so a shifted row or a swapped channel changes the value.
    // Pixel (5, 3) gives 35 + 39 = 74 in component 0 and 174 in component 2.
    if (bits == 8)
        return (x * 7 + y * 13 + c * 50) % 256;
    // Uses the full 16-bit range, so a path that drops to 8 bits on the way is noticed. Pixel (39,
    // 29), component 2: 38883 + 9599 + 24690 = 73172, which wraps to 7636.
    if (bits == 16)
        return (x * 997 + y * 331 + c * 12345) % 65536;
    // Float samples are the 8-bit pattern scaled to 0..1, so a float picture reduced to 8 bits
    // must give back the integers of the pattern: 74 / 255 becomes 74 again.
    return ((x * 7 + y * 13 + c * 50) % 256) / 255.0;
}

// Fills in the structure by hand because a depth must be chosen; bits is 8, 16 or 32, where 32
// means float. Both the structure and its pixels come from gflMemoryAlloc, so that gflFreeBitmap
// can release the result through the Bitmap wrapper.
Bitmap MakeBitmap(int type, int width, int height, int bits)
{
    const int comps = gflComponentsOfType(type);
    auto* b = static_cast<GflBitmap*>(gflMemoryAlloc(sizeof(GflBitmap)));
    // Clears every pointer and offset that is not set below. Name, MetaData and ColorMap must be
    // null here, since other code tests them and gflFreeBitmap gets the same structure later.
    std::memset(b, 0, sizeof(*b));
    b->Type = uint16_t(type);
    b->Width = width;
    b->Height = height;
    b->BitsPerComponent = uint16_t(bits);
    b->ComponentsPerPixel = uint16_t(comps);
    b->BytesPerPixel = uint16_t(comps * bits / 8);
    // Rounds the row up to a multiple of four bytes. A row of 37 RGB pixels at 8 bits takes 111
    // bytes and is stored in 112, so readers have to step by BytesPerLine and not by width times
    // pixel size.
    b->BytesPerLine = (uint32_t(width) * b->BytesPerPixel + 3) / 4 * 4;
    b->LinePadding = 4;
    b->TransparentIndex = -1;
    b->Data = static_cast<uint8_t*>(gflMemoryAlloc(size_t(b->BytesPerLine) * height));
    for (int y = 0; y < height; ++y) {
        // The row start is counted in bytes. The index x * comps + c below counts samples, which
        // is why the pointer is cast to the sample type before it is indexed.
        uint8_t* row = b->Data + size_t(y) * b->BytesPerLine;
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < comps; ++c) {
                double v = Sample(x, y, c, bits);
                if (bits == 8)
                    row[x * comps + c] = uint8_t(v);
                else if (bits == 16)
                    reinterpret_cast<uint16_t*>(row)[x * comps + c] = uint16_t(v);
                else
                    reinterpret_cast<float*>(row)[x * comps + c] = float(v);
            }
    }
    return Bitmap(b);
}

// Reads one sample on the scale of the bitmap's own depth: 0..255, 0..65535 or the plain float.
// Any depth other than 8 or 16 is taken as float. A double holds all these values exactly, so
// tests may compare with EXPECT_EQ. Coordinates are not checked against the size.
double Get(const GflBitmap* b, int x, int y, int c)
{
    const uint8_t* row = b->Data + size_t(y) * b->BytesPerLine;
    const int i = x * b->ComponentsPerPixel + c;
    if (b->BitsPerComponent == 8)
        return row[i];
    if (b->BitsPerComponent == 16)
        return reinterpret_cast<const uint16_t*>(row)[i];
    return reinterpret_cast<const float*>(row)[i];
}

// Value of a written sample as it should read back at the given depth.
double Expected(double written, int writtenBits, int readBits)
{
    // Goes through a common 0..1 scale, so each written depth can be paired with each read depth.
    // An 8-bit 74 read at 16 bits is 74 / 255 * 65535 = 19018; a 16-bit 18000 read at 8 bits is
    // 70.04, rounded to 70.
    double unit = writtenBits == 8 ? written / 255.0 : writtenBits == 16 ? written / 65535.0 : written;
    if (readBits == 8)
        return std::round(std::clamp(unit, 0.0, 1.0) * 255.0);
    if (readBits == 16)
        return std::round(std::clamp(unit, 0.0, 1.0) * 65535.0);
    // A float result is neither clamped nor rounded. It is computed in double while the file holds
    // float, so comparisons at 32 bits need a small tolerance.
    return unit;
}

// Starts from the layer's defaults and changes only the format. The index is not checked here: an
// unknown name passes through, and the failure tests rely on the save call then refusing it.
GflSaveParams SaveParams(const char* format)
{
    GflSaveParams p;
    gflGetDefaultSaveParams(&p);
    p.FormatIndex = gflGetFormatIndexByName(format);
    return p;
}

// Adds the given flags to the default ones. Leaving flags out asks for the file's own depth, while
// passing 0 or only GFL_LOAD_METADATA gives 8 bits per component.
GflError Load(const std::string& path, Bitmap& out, uint32_t flags = GFL_LOAD_ORIGINAL_DEPTH,
              GflFileInformation* info = nullptr)
{
    GflLoadParams p;
    gflGetDefaultLoadParams(&p);
    p.Flags |= flags;
    GflBitmap* b = nullptr;
    GflError e = gflLoadBitmapUTF8(path.c_str(), &b, &p, info);
    // Runs on failure too: the bitmap from an earlier load is freed and out becomes null if the
    // layer returned none. Tests that check for an empty result after an error depend on this.
    out.reset(b);
    return e;
}

// A file that cannot be opened looks the same as an empty one. A test that compares contents
// before and after must first make sure that the first reading was not empty.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// The ASSERT returns from this helper only, so the calling test carries on after a failed open.
// Truncate matters where one name is written again with shorter content. The file is closed when f
// goes out of scope, before anyone reads it.
void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Hidden files are counted as well, so a temporary file with a leading dot that was left behind
// shows up in the number. Folders are not counted.
int FilesIn(const QString& folder)
{
    return int(QDir(folder).entryList(QDir::Files | QDir::Hidden).size());
}
} // namespace

// --------------------------------------------------------------------------
// Round trips

struct RoundTrip
{
    // The layer's name for the format. It also serves as the file extension and as the expected
    // FormatName after loading.
    const char* format;
    int type;
    // Depth of the source bitmap: 8, 16, or 32 for float.
    int bits;
    int fileType;  // type read back
    int fileBits;  // depth read back with the file's own depth
    double tolerance;  // on the scale of fileBits (float: absolute)
};

// Holds no state of its own; it only carries the parameter. Each case makes its own scratch
// folder, so cases do not see each other's files.
class GflRoundTrip : public ::testing::TestWithParam<RoundTrip>
{
};

// Saves the pattern, loads it at the file's own depth and checks the description, the layout and
// each component of each pixel. It then loads the same file again without the depth flag to check
// the reduction to 8 bits.
TEST_P(GflRoundTrip, KnownPixelsComeBack)
{
    const RoundTrip& t = GetParam();
    ScratchDir dir;
    const std::string path = U8(dir.File(QStringLiteral("picture.") + t.format));
    // An odd width makes rows end in padding for grey and RGB at 8 bits (37 bytes in 40, 111 in
    // 112). Code that takes rows as tightly packed would shift the picture from the second row on.
    const int w = 37, h = 23;
    Bitmap src = MakeBitmap(t.type, w, h, t.bits);
    GflSaveParams sp = SaveParams(t.format);
    if (std::string(t.format) == "jpeg")
        sp.Quality = 100;
    ASSERT_EQ(gflSaveBitmapUTF8(path.c_str(), src.get(), &sp), GFL_NO_ERROR);

    Bitmap back;
    GflFileInformation info;
    ASSERT_EQ(Load(path, back, GFL_LOAD_ORIGINAL_DEPTH, &info), GFL_NO_ERROR);
    ASSERT_TRUE(back);
    EXPECT_EQ(info.Width, w);
    EXPECT_EQ(info.Height, h);
    EXPECT_STREQ(info.FormatName, t.format);
    EXPECT_EQ(back->Width, w);
    EXPECT_EQ(back->Height, h);
    EXPECT_EQ(back->Type, t.fileType);
    EXPECT_EQ(back->BitsPerComponent, t.fileBits);
    EXPECT_EQ(back->ComponentsPerPixel, gflComponentsOfType(t.fileType));
    EXPECT_EQ(back->BytesPerPixel, back->ComponentsPerPixel * t.fileBits / 8);
    // Only a lower bound, because the layer may pad its rows.
    EXPECT_GE(back->BytesPerLine, uint32_t(w) * back->BytesPerPixel);

    const int srcComps = gflComponentsOfType(t.type);
    const bool jpeg = std::string(t.format) == "jpeg";
    double worst = 0, sum = 0;
    // Loops over the components that were read back, not those written. Where a format drops
    // alpha, as jpeg and hdri do with an RGBA source, the lost channel is therefore not compared.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < back->ComponentsPerPixel; ++c) {
                int sc = srcComps == 1 ? 0 : c;  // grey written as RGB repeats its one channel
                double want = Expected(Sample(x, y, sc, t.bits), t.bits, t.fileBits);
                double got = Get(back.get(), x, y, c);
                worst = std::max(worst, std::abs(got - want));
                sum += std::abs(got - want);
            }
    // For JPEG the mean error replaces the largest one, since single pixels at sharp edges can be
    // far off. All other formats are held to their worst sample.
    if (jpeg)
        worst = sum / (double(w) * h * back->ComponentsPerPixel);
    EXPECT_LE(worst, t.tolerance) << t.format << " type " << t.type << " bits " << t.bits;

    // Without the own-depth flag every picture comes as 8 bits per component.
    Bitmap eight;
    ASSERT_EQ(Load(path, eight, 0), GFL_NO_ERROR);
    EXPECT_EQ(eight->BitsPerComponent, 8);
    EXPECT_EQ(eight->Type, t.fileType);
    // For pixel (5, 3) the 8-bit and float patterns give 74. The 16-bit pattern gives 5978 out of
    // 65535, which is 23 at 8 bits.
    const double want8 = Expected(Sample(5, 3, 0, t.bits), t.bits, 8);
    EXPECT_NEAR(Get(eight.get(), 5, 3, 0), want8, jpeg ? 24.0 : t.format == std::string("hdri") ? 3.0 : 1.0);
}

// Each row reads: format, type and depth written, type and depth read back, tolerance. For
// example, PNG with RGB 32 expects RGB 16 with tolerance 1: float goes in, 16-bit integers come
// out, and one step of 65535 is allowed.
INSTANTIATE_TEST_SUITE_P(
    Formats, GflRoundTrip,
    ::testing::Values(
        // TIFF keeps everything exactly.
        RoundTrip{"tiff", GFL_GREY, 8, GFL_GREY, 8, 0}, RoundTrip{"tiff", GFL_RGB, 8, GFL_RGB, 8, 0},
        RoundTrip{"tiff", GFL_RGBA, 8, GFL_RGBA, 8, 0}, RoundTrip{"tiff", GFL_GREY, 16, GFL_GREY, 16, 0},
        RoundTrip{"tiff", GFL_RGB, 16, GFL_RGB, 16, 0}, RoundTrip{"tiff", GFL_RGBA, 16, GFL_RGBA, 16, 0},
        RoundTrip{"tiff", GFL_GREY, 32, GFL_GREY, 32, 1e-7}, RoundTrip{"tiff", GFL_RGB, 32, GFL_RGB, 32, 1e-7},
        RoundTrip{"tiff", GFL_RGBA, 32, GFL_RGBA, 32, 1e-7},
        // PNG: 8 and 16 bits exactly, float stored as 16 bits.
        RoundTrip{"png", GFL_GREY, 8, GFL_GREY, 8, 0}, RoundTrip{"png", GFL_RGB, 8, GFL_RGB, 8, 0},
        RoundTrip{"png", GFL_RGBA, 8, GFL_RGBA, 8, 0}, RoundTrip{"png", GFL_GREY, 16, GFL_GREY, 16, 0},
        RoundTrip{"png", GFL_RGB, 16, GFL_RGB, 16, 0}, RoundTrip{"png", GFL_RGBA, 16, GFL_RGBA, 16, 0},
        RoundTrip{"png", GFL_RGB, 32, GFL_RGB, 16, 1}, RoundTrip{"png", GFL_RGBA, 32, GFL_RGBA, 16, 1},
        // JPEG: 8 bits, lossy (mean error; the pattern's sharp colour edges suffer
        // from chroma subsampling, a swapped channel would be off by about 100); alpha is dropped.
        RoundTrip{"jpeg", GFL_GREY, 8, GFL_GREY, 8, 4}, RoundTrip{"jpeg", GFL_RGB, 8, GFL_RGB, 8, 20},
        RoundTrip{"jpeg", GFL_RGBA, 8, GFL_RGB, 8, 20}, RoundTrip{"jpeg", GFL_RGB, 16, GFL_RGB, 8, 20},
        RoundTrip{"jpeg", GFL_RGB, 32, GFL_RGB, 8, 20},
        // OpenEXR: float for every depth.
        RoundTrip{"exr", GFL_GREY, 8, GFL_GREY, 32, 1e-6}, RoundTrip{"exr", GFL_RGB, 16, GFL_RGB, 32, 1e-6},
        RoundTrip{"exr", GFL_RGBA, 32, GFL_RGBA, 32, 1e-6}, RoundTrip{"exr", GFL_RGB, 32, GFL_RGB, 32, 1e-6},
        // Radiance: RGB float, one shared exponent and 8-bit mantissas.
        RoundTrip{"hdri", GFL_RGB, 32, GFL_RGB, 32, 0.01}, RoundTrip{"hdri", GFL_RGBA, 32, GFL_RGB, 32, 0.01},
        RoundTrip{"hdri", GFL_GREY, 32, GFL_RGB, 32, 0.01}, RoundTrip{"hdri", GFL_RGB, 8, GFL_RGB, 32, 0.01}));

// Saves a bitmap that has a description but no pixels, so each row must be fetched through
// GetLine, and then checks that a provider reporting failure makes the whole save fail.
TEST(GflLayer, StreamedRowsAreWrittenThroughTheCallback)
{
    ScratchDir dir;
    const std::string path = U8(dir.File("streamed.tif"));
    Bitmap src = MakeBitmap(GFL_RGB, 40, 30, 16);
    // A shallow copy on the stack that takes over the size and layout. Its pointers are cleared so
    // it refers to nothing owned by src, and it must not be passed to gflFreeBitmap.
    GflBitmap streamed = *src;
    streamed.Data = nullptr;
    streamed.MetaData = nullptr;
    // What the callback needs between calls: where the rows come from, and a log of the rows asked
    // for.
    struct Rows
    {
        const GflBitmap* source;
        std::vector<int> asked;
    } rows{src.get(), {}};
    GflSaveParams sp = SaveParams("tiff");
    // A lambda without captures converts to a plain function pointer, so its state has to arrive
    // through the user argument. It hands out a pointer into src instead of a copy, so src must
    // outlive the save. Returning 0 means go on.
    sp.GetLine = [](uint8_t** line, int32_t row, int32_t, void* user) -> int32_t {
        auto* r = static_cast<Rows*>(user);
        r->asked.push_back(row);
        *line = r->source->Data + size_t(row) * r->source->BytesPerLine;
        return 0;
    };
    sp.GetLineParams = &rows;
    ASSERT_EQ(gflSaveBitmapUTF8(path.c_str(), &streamed, &sp), GFL_NO_ERROR);
    EXPECT_EQ(rows.asked.size(), 30u);
    Bitmap back;
    ASSERT_EQ(Load(path, back), GFL_NO_ERROR);
    // The last component of the last pixel, 7636. It is right only if rows, pixels and channels
    // all kept their places.
    EXPECT_EQ(Get(back.get(), 39, 29, 2), Sample(39, 29, 2, 16));

    // A provider that gives up fails the save and leaves no file.
    const std::string failed = U8(dir.File("failed.tif"));
    sp.GetLine = [](uint8_t**, int32_t row, int32_t, void*) -> int32_t { return row == 10 ? 1 : 0; };
    EXPECT_EQ(gflSaveBitmapUTF8(failed.c_str(), &streamed, &sp), GFL_ERROR_FILE_WRITE);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(failed)));
    // The one file is streamed.tif from the first half, so neither failed.tif nor a temporary file
    // is left.
    EXPECT_EQ(FilesIn(dir.Path()), 1);
}

TEST(GflLayer, ColourMappedBitmapIsWrittenAsRgb)
{
    ScratchDir dir;
    const std::string path = U8(dir.File("mapped.png"));
    // The last argument asks for cleared memory. The test depends on it: only one pixel and one
    // colour entry are set, and everything else has to be zero.
    Bitmap b(gflAllocBitmap(GFL_COLORS, 4, 2, 4, true));
    ASSERT_TRUE(b && b->ColorMap);
    b->ColorMap->Red[1] = 200;
    b->ColorMap->Green[1] = 100;
    b->ColorMap->Blue[1] = 50;
    // Pixel (2, 0) points to entry 1 and must come back as 200, 100, 50. Its neighbour (1, 0)
    // keeps index 0, whose colour is black.
    b->Data[2] = 1;
    GflSaveParams sp = SaveParams("png");
    ASSERT_EQ(gflSaveBitmapUTF8(path.c_str(), b.get(), &sp), GFL_NO_ERROR);
    Bitmap back;
    ASSERT_EQ(Load(path, back), GFL_NO_ERROR);
    EXPECT_EQ(back->Type, GFL_RGB);
    EXPECT_EQ(Get(back.get(), 2, 0, 0), 200);
    EXPECT_EQ(Get(back.get(), 2, 0, 2), 50);
    EXPECT_EQ(Get(back.get(), 1, 0, 0), 0);
}

TEST(GflLayer, ForcedRgbaModelAddsTheDefaultAlpha)
{
    ScratchDir dir;
    const std::string path = U8(dir.File("grey.tif"));
    Bitmap src = MakeBitmap(GFL_GREY, 8, 8, 16);
    GflSaveParams sp = SaveParams("tiff");
    ASSERT_EQ(gflSaveBitmapUTF8(path.c_str(), src.get(), &sp), GFL_NO_ERROR);
    GflLoadParams lp;
    gflGetDefaultLoadParams(&lp);
    lp.Flags |= GFL_LOAD_FORCE_COLOR_MODEL | GFL_LOAD_ORIGINAL_DEPTH;
    lp.ColorModel = GFL_RGBA;
    // Alpha is given on the 8-bit scale whatever the depth of the picture. Loaded at 16 bits, 255
    // has to become 255 * 257 = 65535, as the last check expects.
    lp.DefaultAlpha = 255;
    GflBitmap* raw = nullptr;
    ASSERT_EQ(gflLoadBitmapUTF8(path.c_str(), &raw, &lp, nullptr), GFL_NO_ERROR);
    Bitmap back(raw);
    EXPECT_EQ(back->Type, GFL_RGBA);
    // Grey is repeated into the colour channels: components 0 and 2 both hold 2991 + 1324 = 4315.
    EXPECT_EQ(Get(back.get(), 3, 4, 0), Sample(3, 4, 0, 16));
    EXPECT_EQ(Get(back.get(), 3, 4, 2), Sample(3, 4, 0, 16));
    EXPECT_EQ(Get(back.get(), 3, 4, 3), 65535);
}

TEST(GflLayer, GreyWithAlphaComesAsRgba)
{
    ScratchDir dir;
    const std::string path = U8(dir.File("ga.png"));
    {
        // The file is written with OpenImageIO directly, because the layer's own bitmaps here have
        // one, three or four components and cannot describe grey with alpha.
        auto out = OIIO::ImageOutput::create("png");
        OIIO::ImageSpec spec(6, 4, 2, OIIO::TypeDesc::UINT16);
        spec.alpha_channel = 1;
        // Marks the samples as not premultiplied. Without it the writer would treat grey as
        // already multiplied by alpha and change the stored values.
        spec.attribute("oiio:UnassociatedAlpha", 1);
        std::vector<uint16_t> px(6 * 4 * 2);
        for (size_t i = 0; i < px.size(); ++i)
            px[i] = uint16_t(i * 1000);
        ASSERT_TRUE(out->open(path, spec));
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT16, px.data()));
        // Closing finishes the file; it has to happen before the layer opens the same path.
        out->close();
    }
    Bitmap back;
    ASSERT_EQ(Load(path, back), GFL_NO_ERROR);
    EXPECT_EQ(back->Type, GFL_RGBA);
    EXPECT_EQ(back->BitsPerComponent, 16);
    // Pixel 3 of row 1: grey (1 * 6 + 3) * 2 = 18, alpha 19.
    EXPECT_EQ(Get(back.get(), 3, 1, 0), 18000);
    EXPECT_EQ(Get(back.get(), 3, 1, 2), 18000);
    EXPECT_EQ(Get(back.get(), 3, 1, 3), 19000);

    GflLoadParams lp;
    gflGetDefaultLoadParams(&lp);
    lp.Flags |= GFL_LOAD_FORCE_COLOR_MODEL;
    lp.ColorModel = GFL_GREY;
    GflBitmap* raw = nullptr;
    ASSERT_EQ(gflLoadBitmapUTF8(path.c_str(), &raw, &lp, nullptr), GFL_NO_ERROR);
    Bitmap grey(raw);
    EXPECT_EQ(grey->Type, GFL_GREY);
    EXPECT_EQ(grey->BitsPerComponent, 8);
    // Grey is taken as it is, without blending by alpha: 18000 / 257 is about 70. Multiplying by
    // the alpha of 19000 / 65535 would give about 20 and fail.
    EXPECT_NEAR(Get(grey.get(), 3, 1, 0), 18000 / 257.0, 1.0);
}

TEST(GflLayer, CompressionOptionsGiveReadableFiles)
{
    ScratchDir dir;
    Bitmap src = MakeBitmap(GFL_RGB, 64, 64, 8);
    struct Case
    {
        const char* format;
        // The meaning depends on the format: TIFF takes the GFL constants, while PNG and OpenEXR
        // take plain numbers.
        int compression;
    } cases[] = {{"tiff", GFL_NO_COMPRESSION}, {"tiff", GFL_LZW}, {"tiff", GFL_ZIP}, {"png", 0}, {"png", 9},
                 {"exr", 0}, {"exr", 3}, {"exr", 7}, {"hdri", 0}};
    for (const Case& c : cases) {
        // The number and the format together keep names apart, as in c9.png and c0.png, so no case
        // reads the file of another.
        const std::string path = U8(dir.File(QStringLiteral("c%1.%2").arg(c.compression).arg(c.format)));
        GflSaveParams sp = SaveParams(c.format);
        sp.Compression = int16_t(c.compression);
        ASSERT_EQ(gflSaveBitmapUTF8(path.c_str(), src.get(), &sp), GFL_NO_ERROR) << c.format << c.compression;
        Bitmap back;
        ASSERT_EQ(Load(path, back, 0), GFL_NO_ERROR) << c.format << c.compression;
        // One sample is enough to show that the file decodes: 70 + 260 + 50 = 380, which wraps to
        // 124. The margin of 2 leaves room for formats that store floats or shared exponents.
        EXPECT_NEAR(Get(back.get(), 10, 20, 1), Sample(10, 20, 1, 8), 2.0) << c.format << c.compression;
    }
    // JPEG quality changes the size of the file.
    const std::string low = U8(dir.File("low.jpg")), high = U8(dir.File("high.jpg"));
    GflSaveParams sp = SaveParams("jpeg");
    sp.Quality = 12;
    ASSERT_EQ(gflSaveBitmapUTF8(low.c_str(), src.get(), &sp), GFL_NO_ERROR);
    sp.Quality = 100;
    ASSERT_EQ(gflSaveBitmapUTF8(high.c_str(), src.get(), &sp), GFL_NO_ERROR);
    EXPECT_LT(QFileInfo(QString::fromStdString(low)).size(), QFileInfo(QString::fromStdString(high)).size());
}

// --------------------------------------------------------------------------
// Metadata

namespace
{
// Builds a block with entries in the main, EXIF and GPS directories, covering text, short and
// rational values. The metadata tests look for exactly these values, so a change here has to be
// matched there. The caller frees the block with gflFreeEXIF2.
GflExifData* SampleExif()
{
    auto* exif = static_cast<GflExifData*>(gflMemoryAlloc(sizeof(GflExifData)));
    std::memset(exif, 0, sizeof(*exif));
    gflBitmapSetEXIFValueString2(exif, GFL_EXIF_MAIN_IFD, 271, "Quillis Test Camera");
    gflBitmapSetEXIFValueString2(exif, GFL_EXIF_MAIN_IFD, 272, "Rig 6");
    gflBitmapSetEXIFValueInt2(exif, GFL_EXIF_MAIN_IFD, 274, GFL_EXIF_USHORT, 1);
    // Focal length 45/10. The fraction is not reduced, so the raw check sees 45 and 10 while the
    // formatted text is 4.5.
    gflBitmapSetEXIFValueRational2(exif, GFL_EXIF_EXIF_IFD, 37386, 45, 10);
    gflBitmapSetEXIFValueRational2(exif, GFL_EXIF_EXIF_IFD, 33434, 1, 250);
    gflBitmapSetEXIFValueInt2(exif, GFL_EXIF_EXIF_IFD, 34855, GFL_EXIF_USHORT, 400);
    gflBitmapSetEXIFValueString2(exif, GFL_EXIF_EXIF_IFD, 36867, "2024:05:06 07:08:09");
    gflBitmapSetEXIFValueString2(exif, GFL_EXIF_GPS_IFD, 1, "N");
    return exif;
}

// Builds a block with a single caption. The list, the name and the value are separate allocations
// from gflMemoryAlloc, so that gflFreeIPTC can release each of them.
GflIptcData* SampleIptc()
{
    auto* iptc = static_cast<GflIptcData*>(gflMemoryAlloc(sizeof(GflIptcData)));
    iptc->NumberOfItems = 1;
    iptc->ItemsList = static_cast<GflIptcItem*>(gflMemoryAlloc(sizeof(GflIptcItem)));
    // Record number in the high byte, dataset in the low byte: record 2, dataset 120, which exiv2
    // calls Iptc.Application2.Caption.
    iptc->ItemsList[0].Id = 2 * 256 + 120;
    const char name[] = "Caption", value[] = "A rig on a hill";
    // sizeof on the local array counts the terminating zero, so the copied text is a complete C
    // string.
    iptc->ItemsList[0].Name = static_cast<char*>(gflMemoryAlloc(sizeof(name)));
    std::memcpy(iptc->ItemsList[0].Name, name, sizeof(name));
    iptc->ItemsList[0].Value = static_cast<char*>(gflMemoryAlloc(sizeof(value)));
    std::memcpy(iptc->ItemsList[0].Value, value, sizeof(value));
    return iptc;
}

// A complete XMP packet with one property. Tests search for its text, quillis-test, because the
// packet around it may be written differently by the time it is read back.
const char kXmp[] =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
    "<dc:source>quillis-test</dc:source></rdf:Description></rdf:RDF></x:xmpmeta>"
    "<?xpacket end=\"w\"?>";

// A minimal but well-formed ICC header (display class, RGB, XYZ), as lcms writes it.
QByteArray SampleIcc()
{
    // 128 bytes of header and a 4-byte tag count. Everything not set below stays zero.
    QByteArray icc(132, '\0');
    auto put32 = [&](int at, uint32_t v) {
        // ICC numbers are stored with the high byte first, so 132 becomes 00 00 00 84 in
        // hexadecimal.
        for (int i = 0; i < 4; ++i)
            icc[at + i] = char(v >> (24 - 8 * i));
    };
    // The header carries the length of the whole profile, so this number has to match the size of
    // the array.
    put32(0, 132);
    std::memcpy(icc.data() + 4, "lcms", 4);
    put32(8, 0x02100000);
    std::memcpy(icc.data() + 12, "mntr", 4);
    std::memcpy(icc.data() + 16, "RGB ", 4);
    std::memcpy(icc.data() + 20, "XYZ ", 4);
    std::memcpy(icc.data() + 36, "acsp", 4);
    put32(68, 0x0000F6D6);
    put32(72, 0x00010000);
    put32(76, 0x0000D32D);
    put32(128, 0);
    return icc;
}

// Gives a bitmap all four kinds of metadata. It uses ASSERT, which is why it returns void, and a
// failure inside ends only this helper and not the test that called it.
void AttachAll(GflBitmap* b)
{
    GflExifData* exif = SampleExif();
    ASSERT_EQ(gflBitmapSetEXIF2(b, exif), GFL_NO_ERROR);
    // The block is freed right after it was set, and IPTC is handled the same way. Later saves
    // from b therefore show that the bitmap does not depend on the caller's block.
    gflFreeEXIF2(exif);
    GflIptcData* iptc = SampleIptc();
    ASSERT_EQ(gflBitmapSetIPTC(b, iptc), GFL_NO_ERROR);
    gflFreeIPTC(iptc);
    // The length leaves out the terminating zero of the literal, which is not part of the packet.
    // The cast is needed only because the structure has a non-const pointer.
    GflXmpData xmp{reinterpret_cast<uint8_t*>(const_cast<char*>(kXmp)), uint32_t(sizeof(kXmp) - 1)};
    ASSERT_EQ(gflBitmapSetXMP(b, &xmp), GFL_NO_ERROR);
    QByteArray icc = SampleIcc();
    // The profile is copied into memory from gflMemoryAlloc because the QByteArray is gone when
    // this function returns.
    GflIccProfile rec{static_cast<uint8_t*>(gflMemoryAlloc(size_t(icc.size()))), uint32_t(icc.size())};
    std::memcpy(rec.Data, icc.constData(), size_t(icc.size()));
    ASSERT_EQ(gflBitmapSetICCProfile(b, &rec), GFL_NO_ERROR);
}
} // namespace

class GflMetadataFormats : public ::testing::TestWithParam<const char*>
{
};

// Checks the metadata twice: first with exiv2 on the file itself, then through the layer's own
// reading. An error that the layer makes in the same way when writing and reading would pass the
// second check but not the first.
TEST_P(GflMetadataFormats, BlocksSurviveASave)
{
    const char* format = GetParam();
    ScratchDir dir;
    const std::string path = U8(dir.File(QStringLiteral("meta.") + format));
    Bitmap b = MakeBitmap(GFL_RGB, 32, 16, 8);
    AttachAll(b.get());
    GflSaveParams sp = SaveParams(format);
    // The profile is saved only on request, unlike the other blocks, so the ICC checks below need
    // this flag.
    sp.Flags |= GFL_SAVE_ICC_PROFILE;
    ASSERT_EQ(gflSaveBitmapUTF8(path.c_str(), b.get(), &sp), GFL_NO_ERROR);

    // exiv2 reads the written blocks straight from the file.
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    // findKey comes first because the index operator of ExifData adds an empty entry for a key
    // that is not there, which would hide that it was missing.
    ASSERT_NE(exif.findKey(Exiv2::ExifKey("Exif.Image.Make")), exif.end());
    EXPECT_EQ(exif["Exif.Image.Make"].toString(), "Quillis Test Camera");
    EXPECT_EQ(exif["Exif.Photo.FocalLength"].toRational().first, 45);
    EXPECT_EQ(exif["Exif.Photo.FocalLength"].toRational().second, 10);
    EXPECT_EQ(exif["Exif.Photo.ISOSpeedRatings"].toLong(), 400);
    EXPECT_EQ(exif["Exif.GPSInfo.GPSLatitudeRef"].toString(), "N");
    Exiv2::IptcData& iptc = image->iptcData();
    ASSERT_NE(iptc.findKey(Exiv2::IptcKey("Iptc.Application2.Caption")), iptc.end());
    EXPECT_EQ(iptc["Iptc.Application2.Caption"].toString(), "A rig on a hill");
    EXPECT_NE(image->xmpPacket().find("quillis-test"), std::string::npos);

    // And the layer hands them back on loading with metadata.
    Bitmap back;
    ASSERT_EQ(Load(path, back, GFL_LOAD_METADATA), GFL_NO_ERROR);
    ASSERT_TRUE(gflBitmapHasEXIF(back.get()));
    ASSERT_TRUE(gflBitmapHasIPTC(back.get()));
    ASSERT_TRUE(gflBitmapHasXMP(back.get()));
    ASSERT_TRUE(gflBitmapHasICCProfile(back.get()));
    GflIccProfile* icc = gflBitmapGetICCProfileEx(back.get());
    ASSERT_TRUE(icc);
    const QByteArray want = SampleIcc();
    // The profile has to come back byte for byte; the other blocks are compared by their values.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(icc->Data), int(icc->Length)), want);
    gflFreeICCProfile(icc);

    GflExifList* texts = gflBitmapGetEXIF(back.get(), GFL_EXIF_WANT_MAKERNOTES);
    ASSERT_TRUE(texts);
    // Texts are collected by tag number alone, which is enough for the tags looked up below. A
    // missing tag gives an empty string and so a plain mismatch.
    std::map<uint32_t, std::string> byTag;
    for (uint32_t i = 0; i < texts->NumberOfItems; ++i)
        byTag[texts->ItemsList[i].Tag] = texts->ItemsList[i].Value;
    EXPECT_EQ(byTag[271], "Quillis Test Camera");
    // These are the layer's display forms, not the raw values: orientation 1 gets its name, 45/10
    // is divided out to 4.5, and the exposure time stays a fraction.
    EXPECT_EQ(byTag[274], "Top-left (1)");
    EXPECT_EQ(byTag[33434], "1/250");
    EXPECT_EQ(byTag[37386], "4.5");
    EXPECT_EQ(byTag[34855], "400");
    EXPECT_EQ(byTag[36867], "2024:05:06 07:08:09");
    gflFreeEXIF(texts);
}

INSTANTIATE_TEST_SUITE_P(Formats, GflMetadataFormats, ::testing::Values("jpeg", "tiff", "png"));

// Saves the same bitmap twice with only the flag changed, so the profile's presence in one file
// and absence in the other can come only from the flag.
TEST(GflLayer, IccProfileIsWrittenOnlyWhenAsked)
{
    ScratchDir dir;
    const std::string with = U8(dir.File("with.tif")), without = U8(dir.File("without.tif"));
    Bitmap b = MakeBitmap(GFL_RGB, 8, 8, 8);
    AttachAll(b.get());
    GflSaveParams sp = SaveParams("tiff");
    ASSERT_EQ(gflSaveBitmapUTF8(without.c_str(), b.get(), &sp), GFL_NO_ERROR);
    sp.Flags |= GFL_SAVE_ICC_PROFILE;
    ASSERT_EQ(gflSaveBitmapUTF8(with.c_str(), b.get(), &sp), GFL_NO_ERROR);
    Bitmap a, c;
    ASSERT_EQ(Load(with, a, GFL_LOAD_METADATA), GFL_NO_ERROR);
    ASSERT_EQ(Load(without, c, GFL_LOAD_METADATA), GFL_NO_ERROR);
    EXPECT_TRUE(gflBitmapHasICCProfile(a.get()));
    EXPECT_FALSE(gflBitmapHasICCProfile(c.get()));
}

TEST(GflLayer, ExifEditingReplacesAndAppends)
{
    GflExifData* exif = gflBitmapGetEXIF2(nullptr);
    ASSERT_TRUE(exif);  // an empty block, never null
    EXPECT_EQ(exif->Root, nullptr);
    gflBitmapSetEXIFValueRational2(exif, 1, 286, 0, 1);
    gflBitmapSetEXIFValueRational2(exif, 1, 287, 25, 1);
    // Setting tag 287 again has to replace the value 25 and not add an entry: three calls, two
    // entries in the list.
    gflBitmapSetEXIFValueRational2(exif, 1, 287, 30, 1);
    int count = 0;
    for (GflExifEntry* e = exif->Root; e; e = e->Next)
        ++count;
    EXPECT_EQ(count, 2);
    ASSERT_TRUE(exif->Root->Next);
    // A new entry goes to the end of the list, and the replaced one keeps its place there.
    EXPECT_EQ(exif->Root->Next->Tag, 287);
    EXPECT_EQ(exif->Root->Next->Format, GFL_EXIF_URATIONAL);
    // A rational is two 32-bit numbers, numerator first, so one value takes 8 bytes.
    ASSERT_EQ(exif->Root->Next->DataLength, 8u);
    EXPECT_EQ(exif->Root->Next->Data[0], 30);  // little-endian numerator
    gflFreeEXIF2(exif);
}

// --------------------------------------------------------------------------
// Multi-page TIFF

// The first page carries every metadata block; past four pages the file must not
// lose any (a whole-file rewrite of the metadata kept only four).
TEST(GflLayer, MultiPageTiffKeepsPagesNamesAndPositions)
{
    for (int count : {3, 6}) {
        SCOPED_TRACE(count);
        // A new folder for each count. With a shared one, the check that nothing exists before
        // closing would find the file of the previous pass.
        ScratchDir dir;
        const std::string path = U8(dir.File("layers.tif"));
        GflSaveParams sp = SaveParams("tiff");
        GflFileHandle file = nullptr;
        ASSERT_EQ(gflFileCreateUTF8(&file, path.c_str(), uint32_t(count), &sp), GFL_NO_ERROR);
        ASSERT_TRUE(file);
        const int types[] = {GFL_RGBA, GFL_RGB, GFL_GREY};
        // Page 0 differs from the rest in name, depth and metadata. Type and size change from page
        // to page too, so pages stored in the wrong order cannot pass: page 5, for instance, is an
        // 8-bit grey picture of 25 x 15.
        auto name = [](int i) { return i == 0 ? std::string("Panorama") : "Layer " + std::to_string(i); };
        auto bits = [](int i) { return i == 0 ? 16 : 8; };
        for (int i = 0; i < count; ++i) {
            Bitmap b = MakeBitmap(types[i % 3], 20 + i, 10 + i, bits(i));
            gflBitmapSetName(b.get(), name(i).c_str());
            if (i == 0)
                AttachAll(b.get());
            b->XOffset = i * 5;
            b->YOffset = i * 7;
            // The bitmap is destroyed at the end of this pass, long before gflFileClose, so the
            // open file cannot count on its pixels later.
            ASSERT_EQ(gflFileAddPicture(file, b.get()), GFL_NO_ERROR);
        }
        // Nothing appears under the name before the file is closed.
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path)));
        ASSERT_EQ(gflFileClose(file), GFL_NO_ERROR);

        GflFileInformation info;
        ASSERT_EQ(gflGetFileInformationUTF8(path.c_str(), -1, &info), GFL_NO_ERROR);
        EXPECT_EQ(info.NumberOfImages, count);
        gflFreeFileInformation(&info);
        auto image = Exiv2::ImageFactory::open(path);
        image->readMetadata();
        EXPECT_EQ(image->exifData()["Exif.Image.Make"].toString(), "Quillis Test Camera");
        EXPECT_EQ(image->exifData()["Exif.Photo.ISOSpeedRatings"].toLong(), 400);
        EXPECT_EQ(image->exifData()["Exif.GPSInfo.GPSLatitudeRef"].toString(), "N");
        EXPECT_EQ(image->iptcData()["Iptc.Application2.Caption"].toString(), "A rig on a hill");
        EXPECT_NE(image->xmpPacket().find("quillis-test"), std::string::npos);
        for (int i = 0; i < count; ++i) {
            GflLoadParams lp;
            gflGetDefaultLoadParams(&lp);
            lp.Flags |= GFL_LOAD_ORIGINAL_DEPTH | GFL_LOAD_METADATA;
            // Pages are counted from zero.
            lp.ImageWanted = i;
            GflBitmap* raw = nullptr;
            ASSERT_EQ(gflLoadBitmapUTF8(path.c_str(), &raw, &lp, nullptr), GFL_NO_ERROR);
            Bitmap page(raw);
            EXPECT_EQ(page->Width, 20 + i);
            EXPECT_EQ(page->Height, 10 + i);
            EXPECT_EQ(page->Type, types[i % 3]);
            ASSERT_TRUE(page->Name);
            EXPECT_EQ(std::string(page->Name), name(i));
            EXPECT_EQ(page->XOffset, i * 5);
            EXPECT_EQ(page->YOffset, i * 7);
            EXPECT_EQ(Get(page.get(), 4, 3, 0), Sample(4, 3, 0, bits(i)));
            // (19, 9) is the last pixel of page 0, the smallest page, so the same position exists
            // on every page.
            EXPECT_EQ(Get(page.get(), 19, 9, 0), Sample(19, 9, 0, bits(i)));
            if (i == 0) {
                EXPECT_TRUE(gflBitmapHasEXIF(page.get()));
                EXPECT_TRUE(gflBitmapHasIPTC(page.get()));
                EXPECT_TRUE(gflBitmapHasXMP(page.get()));
            }
        }
    }
}

// One refused page spoils the whole file: although a good page was added first, closing reports an
// error and the earlier content stays under the name.
TEST(GflLayer, MultiPageFileWithAFailedPageLeavesTheOldFile)
{
    ScratchDir dir;
    const QString qpath = dir.File("layers.tif");
    WriteAll(qpath, "previous content");
    const std::string path = U8(qpath);
    GflSaveParams sp = SaveParams("tiff");
    GflFileHandle file = nullptr;
    ASSERT_EQ(gflFileCreateUTF8(&file, path.c_str(), 2, &sp), GFL_NO_ERROR);
    Bitmap good = MakeBitmap(GFL_RGB, 8, 8, 8);
    ASSERT_EQ(gflFileAddPicture(file, good.get()), GFL_NO_ERROR);
    Bitmap bad = MakeBitmap(GFL_RGB, 8, 8, 8);
    // No path of the layer accepts 12 bits per component, so this makes a bitmap that is refused
    // for its description while its memory is still sound.
    bad->BitsPerComponent = 12;
    EXPECT_EQ(gflFileAddPicture(file, bad.get()), GFL_ERROR_BAD_BITMAP);
    EXPECT_NE(gflFileClose(file), GFL_NO_ERROR);
    EXPECT_EQ(ReadAll(qpath), QByteArray("previous content"));
    // Only the old file remains, so the unfinished one was removed.
    EXPECT_EQ(FilesIn(dir.Path()), 1);
}

TEST(GflLayer, MultiPageNeedsAMultiPageFormat)
{
    ScratchDir dir;
    GflSaveParams sp = SaveParams("jpeg");
    // Starts from a handle that is not null, to show that a failed create sets it to null and does
    // not leave it alone.
    GflFileHandle file = reinterpret_cast<GflFileHandle>(1);
    EXPECT_EQ(gflFileCreateUTF8(&file, U8(dir.File("x.jpg")).c_str(), 2, &sp), GFL_ERROR_BAD_FORMAT_INDEX);
    EXPECT_EQ(file, nullptr);
    // The name raw is known to the layer, but the format cannot be written. It is refused even for
    // a single page.
    sp = SaveParams("raw");
    EXPECT_EQ(gflFileCreateUTF8(&file, U8(dir.File("x.dng")).c_str(), 1, &sp), GFL_ERROR_BAD_FORMAT_INDEX);
    EXPECT_EQ(FilesIn(dir.Path()), 0);
}

// --------------------------------------------------------------------------
// Failures

TEST(GflLayer, FailedSaveLeavesTheOldFileIntact)
{
    ScratchDir dir;
    const QString qpath = dir.File("keep.tif");
    Bitmap good = MakeBitmap(GFL_RGB, 16, 16, 8);
    GflSaveParams sp = SaveParams("tiff");
    ASSERT_EQ(gflSaveBitmapUTF8(U8(qpath).c_str(), good.get(), &sp), GFL_NO_ERROR);
    const QByteArray before = ReadAll(qpath);
    // ReadAll returns nothing for a file it cannot open, and two such results would be equal. This
    // makes the comparison at the end mean something.
    ASSERT_FALSE(before.isEmpty());

    // A bitmap the layer refuses, an unwritable format, and rows that fail.
    Bitmap bad = MakeBitmap(GFL_RGB, 16, 16, 8);
    bad->BitsPerComponent = 12;
    EXPECT_EQ(gflSaveBitmapUTF8(U8(qpath).c_str(), bad.get(), &sp), GFL_ERROR_BAD_BITMAP);
    GflSaveParams raw = SaveParams("raw");
    EXPECT_EQ(gflSaveBitmapUTF8(U8(qpath).c_str(), good.get(), &raw), GFL_ERROR_BAD_FORMAT_INDEX);
    GflSaveParams unknown = SaveParams("no-such-format");
    EXPECT_EQ(gflSaveBitmapUTF8(U8(qpath).c_str(), good.get(), &unknown), GFL_ERROR_BAD_FORMAT_INDEX);
    // Same description, no pixels: the save has to ask the callback, which fails at the first row
    // it is asked for. The copy shares nothing with good once both pointers are cleared.
    GflBitmap streamed = *good;
    streamed.Data = nullptr;
    streamed.MetaData = nullptr;
    GflSaveParams cb = SaveParams("tiff");
    cb.GetLine = [](uint8_t**, int32_t, int32_t, void*) -> int32_t { return 1; };
    EXPECT_EQ(gflSaveBitmapUTF8(U8(qpath).c_str(), &streamed, &cb), GFL_ERROR_FILE_WRITE);

    EXPECT_EQ(ReadAll(qpath), before);
    EXPECT_EQ(FilesIn(dir.Path()), 1);  // no temporary file left behind
}

TEST(GflLayer, SaveIntoAMissingFolderFailsToCreate)
{
    ScratchDir dir;
    Bitmap good = MakeBitmap(GFL_RGB, 4, 4, 8);
    GflSaveParams sp = SaveParams("png");
    // A missing folder is not created by the save, and the code says that the file could not be
    // created, as distinct from the write error a failing row gives.
    EXPECT_EQ(gflSaveBitmapUTF8(U8(dir.File("missing/x.png")).c_str(), good.get(), &sp), GFL_ERROR_FILE_CREATE);
}

TEST(GflLayer, WrittenFileGetsTheUsualMode)
{
    ScratchDir dir;
    const std::string path = U8(dir.File("mode.png"));
    Bitmap good = MakeBitmap(GFL_RGB, 4, 4, 8);
    GflSaveParams sp = SaveParams("png");
    ASSERT_EQ(gflSaveBitmapUTF8(path.c_str(), good.get(), &sp), GFL_NO_ERROR);
    // The mask can be read only by setting it, so it is replaced and put back at once. It belongs
    // to the whole process, so no other thread should be creating files at this moment.
    mode_t mask = ::umask(022);
    ::umask(mask);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mode of an ordinarily created file: with a mask of 022 it is 0644. A file made as a
    // private temporary and then renamed would keep tighter rights unless they are adjusted.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(GflLayer, DamagedAndMissingFilesGiveCodes)
{
    ScratchDir dir;
    Bitmap b = MakeBitmap(GFL_RGB, 64, 64, 8);
    Bitmap back;
    // Missing file and a folder.
    EXPECT_EQ(Load(U8(dir.File("nothing.jpg")), back), GFL_ERROR_FILE_OPEN);
    EXPECT_EQ(Load(U8(dir.Path()), back), GFL_ERROR_FILE_OPEN);
    EXPECT_FALSE(back);
    // Empty and garbage files.
    WriteAll(dir.File("empty.jpg"), QByteArray());
    EXPECT_NE(Load(U8(dir.File("empty.jpg")), back), GFL_NO_ERROR);
    WriteAll(dir.File("garbage.png"), QByteArray(4096, 'x'));
    // The extension says PNG but the content is only the letter x, and the answer is an unknown
    // format. So the name alone does not decide what a file is.
    EXPECT_EQ(Load(U8(dir.File("garbage.png")), back), GFL_ERROR_UNKNOWN_FORMAT);
    EXPECT_FALSE(back);

    // Truncated files of every format: an error code, never a crash or a picture.
    for (const char* format : {"jpeg", "tiff", "png", "exr", "hdri"}) {
        const QString full = dir.File(QStringLiteral("full.") + format);
        GflSaveParams sp = SaveParams(format);
        ASSERT_EQ(gflSaveBitmapUTF8(U8(full).c_str(), b.get(), &sp), GFL_NO_ERROR);
        const QByteArray bytes = ReadAll(full);
        // Cutting at 5 percent leaves little more than the beginning of the file, while 50 and 90
        // percent leave a readable start with data missing further on.
        for (double keep : {0.05, 0.5, 0.9}) {
            const QString cut = dir.File(QStringLiteral("cut.") + format);
            WriteAll(cut, bytes.left(int(bytes.size() * keep)));
            GflError e = Load(U8(cut), back);
            EXPECT_NE(e, GFL_NO_ERROR) << format << " " << keep;
            // No partly decoded picture may be handed out along with the error. Load has already
            // replaced the earlier bitmap with whatever this call returned.
            EXPECT_FALSE(back) << format << " " << keep;
        }
    }
}

// Eight threads each write and read their own file five times, half JPEG and half TIFF with EXIF.
// They share only the folder and the counter, so a failure points to state shared inside the
// layer.
TEST(GflLayer, ManyThreadsSaveAndLoadAtOnce)
{
    ScratchDir dir;
    // Threads only count their failures; the single check is made after all of them have ended.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            const char* format = t % 2 ? "tiff" : "jpeg";
            // The width depends on the thread, so a picture mixed up with that of another thread
            // is seen by its size.
            Bitmap b = MakeBitmap(GFL_RGB, 64 + t, 48, 8);
            GflExifData* exif = SampleExif();
            gflBitmapSetEXIF2(b.get(), exif);
            gflFreeEXIF2(exif);
            const std::string path = U8(dir.File(QStringLiteral("t%1.%2").arg(t).arg(format)));
            for (int i = 0; i < 5; ++i) {
                GflSaveParams sp = SaveParams(format);
                Bitmap back;
                // The order matters: back is looked into only after the load has succeeded.
                if (gflSaveBitmapUTF8(path.c_str(), b.get(), &sp) != GFL_NO_ERROR
                    || Load(path, back, GFL_LOAD_METADATA) != GFL_NO_ERROR || back->Width != 64 + t
                    || !gflBitmapHasEXIF(back.get()))
                    ++failures;
            }
        });
    // Joining has to come before the end of the test, because the threads use dir and failures by
    // reference.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(GflLayer, ArgumentsAreChecked)
{
    // A pointer that is not null on entry, to show that the refused load clears it. It must never
    // be followed or freed.
    GflBitmap* raw = reinterpret_cast<GflBitmap*>(1);
    EXPECT_EQ(gflLoadBitmapUTF8(nullptr, &raw, nullptr, nullptr), GFL_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(raw, nullptr);
    // Bitmap and parameters are both null, and the answer is about the parameters. With valid
    // parameters the same null bitmap gives GFL_ERROR_BAD_BITMAP, as the next call shows.
    EXPECT_EQ(gflSaveBitmapUTF8("x.tif", nullptr, nullptr), GFL_ERROR_BAD_PARAMETERS);
    GflSaveParams sp = SaveParams("tiff");
    EXPECT_EQ(gflSaveBitmapUTF8("x.tif", nullptr, &sp), GFL_ERROR_BAD_BITMAP);
    EXPECT_EQ(gflGetFormatIndexByName("jpg"), -1);  // callers normalise the name
    EXPECT_GE(gflGetFormatIndexByName("hdri"), 0);
    EXPECT_TRUE(gflFormatIsReadable(gflGetFormatIndexByName("psd")));
    EXPECT_TRUE(gflFormatIsWritable(gflGetFormatIndexByName("psb")));
    EXPECT_FALSE(gflFormatIsWritable(gflGetFormatIndexByName("raw")));
}

// A flat, uncompressed RGB Photoshop file (version 1 PSD, version 2 PSB).
QByteArray MakePsd(int version, int width, int height)
{
    QByteArray f;
    // Photoshop files store numbers with the high byte first: 9 is written as 00 09.
    auto u16 = [&](int v) { f.append(char(v >> 8)).append(char(v)); };
    auto u32 = [&](uint32_t v) { u16(int(v >> 16)); u16(int(v & 0xFFFF)); };
    f.append("8BPS");
    u16(version);
    // Reserved bytes, which have to be zero. The channel count follows, and then the height before
    // the width.
    f.append(QByteArray(6, '\0'));
    u16(3);
    u32(uint32_t(height));
    u32(uint32_t(width));
    u16(8);
    u16(3);       // RGB
    u32(0);       // colour mode data
    u32(0);       // image resources
    if (version == 2)
        u32(0);   // layer and mask information: 8 bytes in PSB
    u32(0);
    u16(0);       // raw image data, one plane per channel
    // Planes follow one another, all red, then all green, then all blue. For 9 x 5 that is 3 * 45
    // = 135 bytes after 40 bytes of header and sections, or 44 in a PSB.
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                f.append(char(Sample(x, y, c, 8)));
    return f;
}

TEST(GflLayer, PhotoshopFilesAreRead)
{
    ScratchDir dir;
    for (int version : {1, 2}) {
        const QString path = dir.File(version == 1 ? "flat.psd" : "flat.psb");
        WriteAll(path, MakePsd(version, 9, 5));
        Bitmap back;
        GflFileInformation info;
        ASSERT_EQ(Load(U8(path), back, GFL_LOAD_ORIGINAL_DEPTH, &info), GFL_NO_ERROR) << version;
        // Both variants report psd; there is no separate name for the large one when reading.
        EXPECT_STREQ(info.FormatName, "psd");
        EXPECT_EQ(back->Type, GFL_RGB);
        EXPECT_EQ(back->Width, 9);
        EXPECT_EQ(back->Height, 5);
        // The last pixel of each plane. A section length read with the wrong size would shift the
        // data and show here.
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(Get(back.get(), 8, 4, c), Sample(8, 4, c, 8)) << version;
    }
}

TEST(GflLayer, TiledTiffIsReadInEveryLayout)
{
    ScratchDir dir;
    const std::string path = U8(dir.File("tiled.tif"));
    Bitmap src = MakeBitmap(GFL_RGB, 64, 48, 8);
    {
        auto out = OIIO::ImageOutput::create("tiff");
        OIIO::ImageSpec spec(64, 48, 3, OIIO::TypeDesc::UINT8);
        // 64 x 48 in tiles of 16 gives 4 x 3 = 12 tiles. The pixel checked below, (50, 40), lies
        // in the last column and row of tiles.
        spec.tile_width = spec.tile_height = 16;
        ASSERT_TRUE(out->open(path, spec));
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, src->Data, OIIO::AutoStride, src->BytesPerLine));
        out->close();
    }
    GflFileInformation info;
    ASSERT_EQ(gflGetFileInformationUTF8(path.c_str(), -1, &info), GFL_NO_ERROR);
    EXPECT_STREQ(info.Description, "TIFF tiled");
    // 0 stands for no forced model, so the file's own RGB is expected.
    for (int model : {0, int(GFL_RGBA), int(GFL_GREY)}) {
        GflLoadParams lp;
        gflGetDefaultLoadParams(&lp);
        if (model) {
            lp.Flags |= GFL_LOAD_FORCE_COLOR_MODEL;
            lp.ColorModel = uint16_t(model);
        }
        GflBitmap* raw = nullptr;
        ASSERT_EQ(gflLoadBitmapUTF8(path.c_str(), &raw, &lp, nullptr), GFL_NO_ERROR) << model;
        Bitmap back(raw);
        EXPECT_EQ(back->Type, model ? model : GFL_RGB);
        // Grey is a mix of the three channels and has no single sample to compare with, so only
        // its type is checked.
        if (model != GFL_GREY) {
            EXPECT_EQ(Get(back.get(), 50, 40, 1), Sample(50, 40, 1, 8)) << model;
        }
        // The bitmap now belongs to back. The pointer is cleared so that the thumbnail call does
        // not start from an address owned elsewhere.
        raw = nullptr;
        ASSERT_EQ(gflLoadThumbnailUTF8(path.c_str(), 16, 16, &raw, &lp, nullptr), GFL_NO_ERROR) << model;
        gflFreeBitmap(raw);
    }
}

TEST(GflLayer, EmbeddedThumbnailIsTakenAndTurnedUpright)
{
    ScratchDir dir;
    const std::string small = U8(dir.File("small.jpg")), path = U8(dir.File("camera.jpg"));
    // The file's own thumbnail is plain red; the picture itself is the pattern.
    Bitmap red(gflAllocBitmap(GFL_RGB, 32, 16, 4, true));
    // Only the red byte is set; green and blue stay zero from the cleared allocation.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
            red->Data[y * red->BytesPerLine + x * 3] = 255;
    GflSaveParams sp = SaveParams("jpeg");
    sp.Quality = 95;
    ASSERT_EQ(gflSaveBitmapUTF8(small.c_str(), red.get(), &sp), GFL_NO_ERROR);
    Bitmap big = MakeBitmap(GFL_RGB, 400, 200, 8);
    ASSERT_EQ(gflSaveBitmapUTF8(path.c_str(), big.get(), &sp), GFL_NO_ERROR);
    {
        auto image = Exiv2::ImageFactory::open(path);
        image->readMetadata();
        // Orientation 6 means that the stored picture must be turned a quarter clockwise to stand
        // upright.
        image->exifData()["Exif.Image.Orientation"] = uint16_t(6);
        // The thumbnail is read from the file small, which therefore has to be saved before this
        // step.
        Exiv2::ExifThumb(image->exifData()).setJpegThumbnail(small);
        image->writeMetadata();
    }
    GflLoadParams lp;
    gflGetDefaultLoadParams(&lp);
    lp.Flags |= GFL_LOAD_EMBEDDED_THUMBNAIL | GFL_LOAD_ORIENT_THUMBNAIL;
    GflFileInformation info;
    GflBitmap* raw = nullptr;
    ASSERT_EQ(gflLoadThumbnailUTF8(path.c_str(), 128, 128, &raw, &lp, &info), GFL_NO_ERROR);
    Bitmap thumb(raw);
    // The information describes the main picture as it is stored, not turned, and not the
    // thumbnail that was returned.
    EXPECT_EQ(info.Width, 400);
    EXPECT_EQ(info.Height, 200);
    // 32 x 16 turned a quarter clockwise.
    EXPECT_EQ(thumb->Width, 16);
    EXPECT_EQ(thumb->Height, 32);
    // The centre of the thumbnail is red with little green, which shows that the embedded picture
    // was used. The limits leave room for two things: JPEG loss and the colour conversion.
    EXPECT_GT(Get(thumb.get(), 8, 16, 0), 200);
    EXPECT_LT(Get(thumb.get(), 8, 16, 1), 60);

    // Without the flag the picture itself is decoded (and fitted, upright: 64 x 128).
    lp.Flags &= ~GFL_LOAD_EMBEDDED_THUMBNAIL;
    ASSERT_EQ(gflLoadThumbnailUTF8(path.c_str(), 128, 128, &raw, &lp, nullptr), GFL_NO_ERROR);
    Bitmap decoded(raw);
    EXPECT_EQ(decoded->Width, 64);
    EXPECT_EQ(decoded->Height, 128);
    // A box that is not square: the upright 200 x 400 picture fits 128 x 64 as 32 x 64.
    ASSERT_EQ(gflLoadThumbnailUTF8(path.c_str(), 128, 64, &raw, &lp, nullptr), GFL_NO_ERROR);
    Bitmap wide(raw);
    EXPECT_EQ(wide->Width, 32);
    EXPECT_EQ(wide->Height, 64);
}

TEST(GflLayer, PositionTagsTravelInPixels)
{
    ScratchDir dir;
    for (const char* format : {"jpeg", "tiff", "png"}) {
        const std::string path = U8(dir.File(QStringLiteral("placed.") + format));
        Bitmap b = MakeBitmap(GFL_RGB, 16, 16, 8);
        // The resolution is set so that a mix-up of units becomes visible: 40 pixels at 300 dpi
        // would be 0.133 inches, and a position passed on in inches would not read as 40.
        b->Xdpi = b->Ydpi = 300;
        b->XOffset = 40;
        b->YOffset = 25;
        GflExifData* exif = SampleExif();
        gflBitmapSetEXIFValueRational2(exif, GFL_EXIF_MAIN_IFD, 286, 40, 1);
        gflBitmapSetEXIFValueRational2(exif, GFL_EXIF_MAIN_IFD, 287, 25, 1);
        gflBitmapSetEXIF2(b.get(), exif);
        gflFreeEXIF2(exif);
        GflSaveParams sp = SaveParams(format);
        ASSERT_EQ(gflSaveBitmapUTF8(path.c_str(), b.get(), &sp), GFL_NO_ERROR) << format;
        Bitmap back;
        ASSERT_EQ(Load(path, back, GFL_LOAD_METADATA), GFL_NO_ERROR) << format;
        GflExifData* read = gflBitmapGetEXIF2(back.get());
        // Numerator and denominator each: a byte-swapped pair keeps the ratio.
        uint32_t found[2][2] = {{0, 0}, {0, 0}};
        for (GflExifEntry* e = read->Root; e; e = e->Next)
            if (e->Flag == GFL_EXIF_MAIN_IFD && (e->Tag == 286 || e->Tag == 287) && e->DataLength == 8) {
                // Puts the number together from its low byte upwards. Each byte is widened to
                // uint32_t first, because shifting a promoted int by 24 could reach the sign bit.
                uint32_t num = uint32_t(e->Data[0]) | uint32_t(e->Data[1]) << 8 | uint32_t(e->Data[2]) << 16 | uint32_t(e->Data[3]) << 24;
                uint32_t den = uint32_t(e->Data[4]) | uint32_t(e->Data[5]) << 8 | uint32_t(e->Data[6]) << 16 | uint32_t(e->Data[7]) << 24;
                // Tag 286 goes to row 0 and tag 287 to row 1.
                found[e->Tag - 286][0] = num;
                found[e->Tag - 286][1] = den;
            }
        gflFreeEXIF2(read);
        EXPECT_EQ(found[0][0], 40u) << format;
        EXPECT_EQ(found[0][1], 1u) << format;
        EXPECT_EQ(found[1][0], 25u) << format;
        EXPECT_EQ(found[1][1], 1u) << format;
        // Only for TIFF is the position also expected in the bitmap's own offset fields; in the
        // other formats it is checked as EXIF alone.
        if (std::string(format) == "tiff") {
            EXPECT_EQ(back->XOffset, 40);
            EXPECT_EQ(back->YOffset, 25);
        }
    }
}

TEST(GflLayer, ThumbnailFitsTheBoxAndDescribesTheFile)
{
    ScratchDir dir;
    const std::string path = U8(dir.File("big.png"));
    Bitmap b = MakeBitmap(GFL_RGB, 400, 100, 8);
    GflSaveParams sp = SaveParams("png");
    ASSERT_EQ(gflSaveBitmapUTF8(path.c_str(), b.get(), &sp), GFL_NO_ERROR);
    GflLoadParams lp;
    gflGetDefaultLoadParams(&lp);
    lp.Flags |= GFL_LOAD_FORCE_COLOR_MODEL | GFL_LOAD_PREVIEW_NO_CANVAS_RESIZE | GFL_LOAD_METADATA;
    lp.ColorModel = GFL_RGBA;
    GflFileInformation info;
    GflBitmap* raw = nullptr;
    ASSERT_EQ(gflLoadThumbnailUTF8(path.c_str(), 128, 128, &raw, &lp, &info), GFL_NO_ERROR);
    Bitmap thumb(raw);
    // The long side sets the scale: 400 to 128 is 0.32, which makes 100 rows into 32. The result
    // keeps this size and is not filled up to the 128 x 128 box.
    EXPECT_EQ(thumb->Width, 128);
    EXPECT_EQ(thumb->Height, 32);
    EXPECT_EQ(thumb->Type, GFL_RGBA);
    EXPECT_EQ(info.Width, 400);
    EXPECT_EQ(info.Height, 100);
    // Three components although the thumbnail is RGBA: the information tells what is in the file,
    // not what the forced model made of it.
    EXPECT_EQ(info.ComponentsPerPixel, 3);
    EXPECT_EQ(info.ColorModel, GFL_CM_RGB);
}

// --------------------------------------------------------------------------
// Photoshop output

TEST(GflLayer, PhotoshopSingleSaveReadsBackExactly)
{
    ScratchDir dir;
    const struct
    {
        const char* format;
        int type;
        int bits;
        // Differs from the written depth in one case: float is stored as 16 bits.
        int readBits;
    } cases[] = {{"psd", GFL_RGB, 8, 8}, {"psd", GFL_RGBA, 16, 16}, {"psb", GFL_GREY, 8, 8}, {"psd", GFL_RGB, 32, 16}};
    for (const auto& c : cases) {
        const std::string path = U8(dir.File(QStringLiteral("one.%1").arg(c.format)));
        Bitmap b = MakeBitmap(c.type, 33, 17, c.bits);
        b->Xdpi = b->Ydpi = 150;
        GflSaveParams sp = SaveParams(c.format);
        ASSERT_EQ(gflSaveBitmapUTF8(path.c_str(), b.get(), &sp), GFL_NO_ERROR) << c.format << c.type;
        Bitmap back;
        GflFileInformation info;
        ASSERT_EQ(Load(path, back, GFL_LOAD_ORIGINAL_DEPTH, &info), GFL_NO_ERROR) << c.format << c.type;
        EXPECT_STREQ(info.FormatName, "psd");
        EXPECT_EQ(back->Width, 33);
        EXPECT_EQ(back->Height, 17);
        EXPECT_EQ(back->BitsPerComponent, c.readBits);
        EXPECT_EQ(back->Xdpi, 150);
        const int comps = gflComponentsOfType(c.type);
        double worst = 0;
        // Compares the three colour channels only. A grey source is expected back with its one
        // channel repeated, and the alpha of the RGBA case is not looked at.
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 33; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    double want = Expected(Sample(x, y, comps == 1 ? 0 : ch, c.bits), c.bits, c.readBits);
                    worst = std::max(worst, std::abs(Get(back.get(), x, y, ch) - want));
                }
        // Exact even for the float case, because Expected rounds to the nearest 16-bit value: 74 /
        // 255 has to come back as 19018.
        EXPECT_EQ(worst, 0) << c.format << " " << c.type << " " << c.bits;
    }
}

TEST(GflLayer, PhotoshopLayersKeepNamesPlacesAndMetadata)
{
    ScratchDir dir;
    for (const char* format : {"psd", "psb"}) {
        const std::string path = U8(dir.File(QStringLiteral("layers.%1").arg(format)));
        GflSaveParams sp = SaveParams(format);
        // Rows of a bitmap without pixels come from the callback kept at creation.
        const GflBitmap* rowSource = nullptr;
        sp.GetLine = [](uint8_t** line, int32_t row, int32_t, void* user) -> int32_t {
            // The user argument is the address of the rowSource variable and not of a bitmap. The
            // callback fixed at creation can therefore serve a different bitmap each time
            // rowSource is changed.
            const GflBitmap* b = *static_cast<const GflBitmap**>(user);
            *line = b->Data + size_t(row) * b->BytesPerLine;
            return 0;
        };
        sp.GetLineParams = &rowSource;
        GflFileHandle file = nullptr;
        ASSERT_EQ(gflFileCreateUTF8(&file, path.c_str(), 3, &sp), GFL_NO_ERROR);
        const char* names[] = {"Panorama", "Picture 1", "Picture 2"};
        for (int i = 0; i < 3; ++i) {
            // The sizes are 40 x 30, 30 x 20 and 20 x 10, so each layer can be told by its width.
            // Only the last has alpha.
            Bitmap b = MakeBitmap(i == 2 ? GFL_RGBA : GFL_RGB, 40 - 10 * i, 30 - 10 * i, 8);
            gflBitmapSetName(b.get(), names[i]);
            if (i == 0)
                AttachAll(b.get());
            b->XOffset = i * 3;
            b->YOffset = i * 2;
            if (i == 1) {
                // Streamed rows, as the image cache writes them.
                GflBitmap streamed = *b;
                // Without pixels the rows must come from the callback, so rowSource is set before
                // the picture is added. The name is still shared with b, which stays the owner;
                // streamed is never freed.
                streamed.Data = nullptr;
                rowSource = b.get();
                ASSERT_EQ(gflFileAddPicture(file, &streamed), GFL_NO_ERROR) << format << i;
            } else {
                ASSERT_EQ(gflFileAddPicture(file, b.get()), GFL_NO_ERROR) << format << i;
            }
        }
        ASSERT_EQ(gflFileClose(file), GFL_NO_ERROR) << format;

        GflFileInformation info;
        ASSERT_EQ(gflGetFileInformationUTF8(path.c_str(), -1, &info), GFL_NO_ERROR);
        EXPECT_GE(info.NumberOfImages, 1);
        // The merged image is the first picture.
        Bitmap merged;
        ASSERT_EQ(Load(path, merged), GFL_NO_ERROR);
        EXPECT_EQ(merged->Width, 40);
        EXPECT_EQ(Get(merged.get(), 39, 29, 2), Sample(39, 29, 2, 8));
        if (std::string(format) == "psd") {
            auto image = Exiv2::ImageFactory::open(path);
            image->readMetadata();
            EXPECT_EQ(image->exifData()["Exif.Image.Make"].toString(), "Quillis Test Camera");
        }
        // Layers as OpenImageIO sees them.
        OIIO::ImageSpec config;
        // Asks for colours that are not multiplied by alpha. Otherwise the samples of the RGBA
        // layer would be changed before the comparison.
        config.attribute("oiio:UnassociatedAlpha", 1);
        auto in = OIIO::ImageInput::open(path, &config);
        ASSERT_TRUE(in);
        int layers = 0;
        // Subimage 0 is the merged picture, so layers start at 1 and layer s belongs to names[s -
        // 1]. The loop ends at the first number that cannot be reached.
        for (int s = 1; in->seek_subimage(s, 0); ++s) {
            const OIIO::ImageSpec& spec = in->spec();
            EXPECT_EQ(spec.get_string_attribute("oiio:subimagename"), names[s - 1]) << format << s;
            EXPECT_EQ(spec.width, 40 - 10 * (s - 1));
            EXPECT_EQ(spec.x, (s - 1) * 3);
            EXPECT_EQ(spec.y, (s - 1) * 2);
            std::vector<uint8_t> px(size_t(spec.width) * spec.height * spec.nchannels);
            ASSERT_TRUE(in->read_image(s, 0, 0, spec.nchannels, OIIO::TypeDesc::UINT8, px.data()));
            // Green of pixel (7, 5), a place that exists even in the 20 x 10 layer: 49 + 65 + 50 =
            // 164. The buffer is packed, so the step is the width times the channels, without
            // padding.
            EXPECT_EQ(px[size_t(5 * spec.width + 7) * spec.nchannels + 1], Sample(7, 5, 1, 8)) << format << s;
            ++layers;
        }
        EXPECT_EQ(layers, 3) << format;
    }
}

TEST(GflLayer, ExifTextsHaveTheParsedForms)
{
    ScratchDir dir;
    const std::string path = U8(dir.File("gps.jpg"));
    Bitmap b = MakeBitmap(GFL_RGB, 8, 8, 8);
    GflSaveParams sp = SaveParams("jpeg");
    ASSERT_EQ(gflSaveBitmapUTF8(path.c_str(), b.get(), &sp), GFL_NO_ERROR);
    {
        auto image = Exiv2::ImageFactory::open(path);
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        // The trailing blanks are there to be cut off: the text is expected as Canon alone.
        exif["Exif.Image.Make"] = "Canon  ";
        exif["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
        // Shutter speed is stored as a power of two: 7 stands for 1 / 2^7, shown as 1/128.
        exif["Exif.Photo.ShutterSpeedValue"] = Exiv2::Rational(7, 1);
        exif["Exif.Photo.ExposureBiasValue"] = Exiv2::Rational(-2, 3);
        exif["Exif.Photo.FocalPlaneResolutionUnit"] = uint16_t(2);
        exif["Exif.Photo.PixelXDimension"] = uint32_t(6000);
        exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
        Exiv2::URationalValue lat;
        // Degrees, minutes and seconds as three fractions; 295/10 has to be shown as 29.5 seconds.
        lat.read("48/1 51/1 295/10");
        exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"), &lat);
        // Decimal degrees with zero minutes, as some cameras store them.
        Exiv2::URationalValue lon;
        lon.read("22945/10000 0/1 0/1");
        exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLongitude"), &lon);
        exif["Exif.GPSInfo.GPSImgDirection"] = Exiv2::URational(12345, 100);
        image->writeMetadata();
    }
    Bitmap back;
    ASSERT_EQ(Load(path, back, GFL_LOAD_METADATA), GFL_NO_ERROR);
    GflExifList* texts = gflBitmapGetEXIF(back.get(), GFL_EXIF_WANT_MAKERNOTES);
    ASSERT_TRUE(texts);
    // The key is directory and tag together, because GPS tags have small numbers of their own and
    // the tag alone need not be unique.
    std::map<std::pair<uint32_t, uint32_t>, std::string> v;
    for (uint32_t i = 0; i < texts->NumberOfItems; ++i)
        v[{texts->ItemsList[i].Flag, texts->ItemsList[i].Tag}] = texts->ItemsList[i].Value;
    // The texts were copied into the map, so the list can go before the checks.
    gflFreeEXIF(texts);
    // The extra brackets keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ((v[{GFL_EXIF_MAIN_IFD, 271}]), "Canon");
    EXPECT_EQ((v[{GFL_EXIF_EXIF_IFD, 33437}]), "2.8");
    EXPECT_EQ((v[{GFL_EXIF_EXIF_IFD, 37377}]), "1/128");
    EXPECT_EQ((v[{GFL_EXIF_EXIF_IFD, 37380}]), "-2/3");
    EXPECT_EQ((v[{GFL_EXIF_EXIF_IFD, 41488}]), "Inch");
    EXPECT_EQ((v[{GFL_EXIF_EXIF_IFD, 40962}]), "6000");
    EXPECT_EQ((v[{GFL_EXIF_GPS_IFD, 1}]), "N");
    EXPECT_EQ((v[{GFL_EXIF_GPS_IFD, 2}]), "48\xC2\xB0 51' 29.5\"");
    // 2.2945° reads as whole degrees and minutes: 2° 17' 40.2".
    EXPECT_EQ((v[{GFL_EXIF_GPS_IFD, 4}]), "2\xC2\xB0 17' 40.2\"");
    EXPECT_EQ((v[{GFL_EXIF_GPS_IFD, 17}]), "12345/100");
}
