// Saving cached images row by row as picture files and as layers of a
// multi-picture file, read back through the picture-file layer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include "DAzido/TempFileManager.h"
#include "DAzido/ZException.h"
#include "DAzido/ZPoolMemManager.h"
#include "ZImage/ImageMetadata.h"
#include "TestSupport.h"
#include "ZImage/cache/ZImageCached.h"
#include "ZImage/cache/ZImageVirtual.h"
#include "ZImage/cache/ZImageVirtualLayer.h"

namespace
{
// unique_ptr skips its deleter for a null pointer, so a load that yields no bitmap never reaches
// gflFreeBitmap.
struct BitmapDeleter
{
    void operator()(GflBitmap* b) const { gflFreeBitmap(b); }
};
using Bitmap = std::unique_ptr<GflBitmap, BitmapDeleter>;

// A failed load is recorded as a test failure but does not end the test, so callers check the
// returned pointer with ASSERT_TRUE before they dereference it. Pages count from 0.
Bitmap Load(const QString& path, int page = 0)
{
    GflLoadParams p;
    gflGetDefaultLoadParams(&p);
    // Pixels must arrive in the depth they were saved in, because MaxError compares them with
    // Pattern values of that depth. The metadata flag is needed for ExifRational to find anything.
    p.Flags |= GFL_LOAD_ORIGINAL_DEPTH | GFL_LOAD_METADATA;
    p.ImageWanted = page;
    GflBitmap* b = nullptr;
    const GflError e = gflLoadBitmapUTF8(QFile::encodeName(path).constData(), &b, &p, nullptr);
    EXPECT_EQ(e, GFL_NO_ERROR) << path.toStdString();
    return Bitmap(b);
}

// Component value of a pattern that stays exact in every depth.
double Pattern(int x, int y, int c, int bits)
{
    // Smooth over small pictures (JPEG keeps it), a saw over large ones.
    const int v = (x * 2 + y * 3 + c * 30) % 251;
    // For x = 10, y = 5, c = 1 the sum is 20 + 15 + 30 = 65. That gives 65 in 8 bits, 65 * 257 + 1
    // = 16706 in 16 bits and 65 / 256 = 0.25390625 in float.
    if (bits == 8)
        return v;
    // The largest value is 250 * 257 + 3 = 64253, which still fits 16 bits. Adding c makes the low
    // byte differ from the high one, so a trip through 8 bits would show up.
    if (bits == 16)
        return v * 257 + c;
    // Dividing by a power of two is exact in a float, so lossless formats can be compared with a
    // tolerance of 0.
    return v / 256.0;
}

// Writes the pattern that MaxError later expects, choosing the element type from the image's
// depth. The row handle ends with each pass of the outer loop, so images larger than the pool are
// filled one row at a time.
void Fill(ZImageCached& img)
{
    const int n = img.Components();
    for (int y = 0; y < img.Height(); ++y) {
        ZCachedLine row(img, y, true);
        for (int x = 0; x < img.Width(); ++x)
            for (int c = 0; c < n; ++c) {
                // Counts components, not bytes; As<> does the scaling for the wider types.
                const size_t i = size_t(x) * n + c;
                const double v = Pattern(x, y, c, img.BitsPerComponent());
                if (img.BitsPerComponent() == 8)
                    row.Data()[i] = uint8_t(v);
                else if (img.BitsPerComponent() == 16)
                    row.As<uint16_t>()[i] = uint16_t(v);
                else
                    row.As<float>()[i] = float(v);
            }
    }
}

// Reads one component in the bitmap's own depth without scaling it, so the result is comparable
// only with Pattern for the same depth.
double Read(const GflBitmap* b, int x, int y, int c)
{
    // The row start is a byte offset taken from BytesPerLine, since rows may be padded. The
    // component index is applied only after the cast to the element type.
    const uint8_t* row = b->Data + size_t(y) * b->BytesPerLine;
    const size_t i = size_t(x) * b->ComponentsPerPixel + c;
    if (b->BitsPerComponent == 8)
        return row[i];
    if (b->BitsPerComponent == 16)
        return reinterpret_cast<const uint16_t*>(row)[i];
    return reinterpret_cast<const float*>(row)[i];
}

// Largest difference over the first `channels` components of every pixel.
double MaxError(const GflBitmap* b, int bits, int channels)
{
    double worst = 0;
    for (int y = 0; y < b->Height; ++y)
        for (int x = 0; x < b->Width; ++x)
            for (int c = 0; c < channels; ++c)
                worst = std::max(worst, std::fabs(Read(b, x, y, c) - Pattern(x, y, c, bits)));
    return worst;
}

// Rational tag of the main directory in a loaded bitmap's EXIF, as num/den; -1 when absent.
double ExifRational(const GflBitmap* b, uint16_t tag)
{
    GflExifData* exif = gflBitmapGetEXIF2(b);
    double result = -1;
    // A bitmap without an EXIF block gives an empty walk and so the result -1. If a tag occurs
    // twice, the later entry wins.
    for (GflExifEntry* e = exif ? exif->Root : nullptr; e; e = e->Next) {
        // A rational is two 32-bit numbers, so an entry of another type or with fewer than 8 bytes
        // is passed over as if absent.
        if (e->Tag != tag || e->Format != GFL_EXIF_URATIONAL || e->DataLength < 8)
            continue;
        uint32_t num, den;
        // The data is a plain byte pointer with no promise of 4-byte alignment, hence memcpy
        // instead of a cast.
        std::memcpy(&num, e->Data, 4);
        std::memcpy(&den, e->Data + 4, 4);
        // The values are kept in the byte order of the block. Swapping big-endian ones gives the
        // right number on a little-endian host.
        if (exif->UseMsbf) {
            num = __builtin_bswap32(num);
            den = __builtin_bswap32(den);
        }
        // A zero denominator gives -2, which keeps a malformed tag apart from the -1 of a missing
        // one.
        result = den ? double(num) / den : -2;
    }
    gflFreeEXIF2(exif);
    return result;
}

// Builds a block with a single entry, enough for the savers to have EXIF data to extend. The entry
// and the block are locals, so the returned metadata relies on SetEXIF keeping no pointer to them.
ImageMetadata MetadataWithMake()
{
    static char make[] = "Quillis";
    // Zeroing the entry also leaves Next null, which ends the list after this one tag.
    GflExifEntry entry = {};
    entry.Flag = GFL_EXIF_MAIN_IFD;
    entry.Tag = 271;
    entry.Format = GFL_EXIF_STRING;
    // sizeof counts the terminating zero, as EXIF strings do: 7 letters and the zero make 8. This
    // works because make is an array and not a pointer.
    entry.NumberOfComponents = sizeof(make);
    entry.DataLength = sizeof(make);
    entry.Data = reinterpret_cast<uint8_t*>(make);
    GflExifData exif = {&entry, 0};
    ImageMetadata m;
    m.SetEXIF(&exif);
    return m;
}

// Gives each test a small block pool and its own scratch folder for spilled blocks. Both managers
// are shared by the whole process, so the previous folder list is stored in SetUp and put back in
// TearDown.
class CachedSave : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZPoolMemManager::instance()->Init(6, 1, 1);
        // The old list has to be read before it is replaced, or TearDown would restore the scratch
        // folder.
        m_folders = TempFileManager::instance()->Folders();
        TempFileManager::instance()->SetFolders({m_scratch.Path()});
    }
    void TearDown() override { TempFileManager::instance()->SetFolders(m_folders); }

    // Only the start of the message is compared, so text after it may vary. An exception of
    // another type is not caught here and fails the test through the framework.
    static void ExpectMessage(const std::function<void()>& f, const QString& start)
    {
        try {
            f();
            ADD_FAILURE() << "no exception, expected " << start.toStdString();
        } catch (const ZException& e) {
            EXPECT_TRUE(e.Message().startsWith(start)) << e.Message().toStdString();
        }
    }

    ScratchDir m_scratch;
    QStringList m_folders;
    ImageMetadata m_none;
};
}

TEST_F(CachedSave, FormatsRoundTripTheirPixels)
{
    struct Case
    {
        const char* format;
        const char* ext;
        int type, bits;
        double tolerance;
    };
    // The mixed spellings check that format names are matched without regard to case and that
    // "TIF" and "tiff" both work. JPEG is lossy and gets 12 levels. HDR shares one exponent per
    // pixel with 8-bit mantissas, so values between 0.5 and 1 have steps of about 0.004, inside
    // the 0.01 allowed.
    const Case cases[] = {
        {"tiff", "tif", GFL_RGBA, 8, 0},
        {"TIF", "tif", GFL_RGB, 16, 0},
        {"tiff", "tif", GFL_GREY, 32, 0},
        {"png", "png", GFL_RGBA, 16, 0},
        {"PNG", "png", GFL_GREY, 8, 0},
        {"jpg", "jpg", GFL_RGB, 8, 12},
        {"exr", "exr", GFL_RGBA, 32, 0},
        {"HDR", "hdr", GFL_RGB, 32, 0.01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << " type " << c.type << " bits " << c.bits);
        ZImageCached img(37, 23, c.type, c.bits);
        // At 37 x 23 the RGB pattern peaks at 72 + 66 + 60 = 198, below 251, so it never wraps and
        // JPEG sees a smooth ramp.
        Fill(img);
        const QString path = m_scratch.File(QStringLiteral("pic-%1-%2.%3").arg(c.type).arg(c.bits).arg(c.ext));
        img.Save(path, QString::fromLatin1(c.format), -1, false, 0, 0, 300, &m_none);
        Bitmap b = Load(path);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->Width, 37);
        EXPECT_EQ(b->Height, 23);
        EXPECT_EQ(b->ComponentsPerPixel, img.Components());
        EXPECT_LE(MaxError(b.get(), c.bits, img.Components()), c.tolerance);
        if (QLatin1String(c.ext) != QLatin1String("exr") && QLatin1String(c.ext) != QLatin1String("hdr")) {
            EXPECT_EQ(b->Xdpi, 300);
        }
    }
}

TEST_F(CachedSave, AnImageSeveralTimesThePoolIsStreamed)
{
    // 16-bit RGBA rows of 32 KiB: 32 rows per block, 30 blocks through a pool of 6.
    ZImageCached img(4096, 32 * 30, GFL_RGBA, 16);
    // Filling runs through all 960 rows before the save starts, so the first blocks have already
    // left the pool and Save must bring them back.
    Fill(img);
    const QString path = m_scratch.File("big.tif");
    img.Save(path, "tiff", 2, false, 0, 0, 72, &m_none);
    Bitmap b = Load(path);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Height, 32 * 30);
    // Rows one block apart differ by 32 * 3 = 96 modulo 251. Since 251 is prime, no two of the 30
    // blocks hold the same values, and a block in the wrong place would be noticed.
    EXPECT_EQ(MaxError(b.get(), 16, 4), 0);
}

TEST_F(CachedSave, DropAlphaPacksTheFirstThreeComponents)
{
    // Components of 1, 2 and 4 bytes each need their own packing step.
    for (int bits : {8, 16, 32}) {
        SCOPED_TRACE(bits);
        ZImageCached rgba(11, 5, GFL_RGBA, bits);
        Fill(rgba);
        const QString path = m_scratch.File(QStringLiteral("drop%1.tif").arg(bits));
        rgba.Save(path, "tiff", -1, true, 0, 0, 72, &m_none);
        Bitmap b = Load(path);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->Type, GFL_RGB);
        EXPECT_EQ(b->BitsPerComponent, bits);
        // After packing, red of pixel 1 directly follows blue of pixel 0. In the first row that
        // component is 2; an alpha value left in its place would read as 90.
        EXPECT_EQ(MaxError(b.get(), bits, 3), 0);
    }
    // Nothing to drop on grey or RGB images.
    ZImageCached grey(6, 4, GFL_GREY, 8);
    Fill(grey);
    grey.Save(m_scratch.File("grey.png"), "png", 6, true, 0, 0, 72, &m_none);
    Bitmap g = Load(m_scratch.File("grey.png"));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->ComponentsPerPixel, 1);
    EXPECT_EQ(MaxError(g.get(), 8, 1), 0);
}

TEST_F(CachedSave, PositionAndResolutionAreRecorded)
{
    ZImageCached img(8, 6, GFL_RGB, 8);
    Fill(img);
    const ImageMetadata withExif = MetadataWithMake();
    // 65608 is 65536 + 72, so only the low 16 bits can give the 72 expected below.
    img.Save(m_scratch.File("res.jpg"), "jpeg", 11, false, 0, 25, 65608, &withExif);
    Bitmap b = Load(m_scratch.File("res.jpg"));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Xdpi, 72) << "65608 keeps its low 16 bits";

    // Without an EXIF block: the offsets only (EXR keeps them in its data window).
    ZImageCached f(8, 6, GFL_RGBA, 32);
    Fill(f);
    f.Save(m_scratch.File("pos.exr"), "exr", -1, false, 12, 34, 72, &m_none);
    b = Load(m_scratch.File("pos.exr"));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->XOffset, 12);
    EXPECT_EQ(b->YOffset, 34);
    EXPECT_EQ(MaxError(b.get(), 32, 4), 0);
}

TEST_F(CachedSave, PositionTagsTravelInTheExifBlock)
{
    ZImageCached img(8, 6, GFL_RGB, 8);
    Fill(img);
    const ImageMetadata withExif = MetadataWithMake();
    // A JPEG has no position of its own; the offsets go into EXIF tags 286 (x) and 287 (y).
    img.Save(m_scratch.File("pos.jpg"), "jpeg", 11, false, 0, 25, 72, &withExif);
    Bitmap b = Load(m_scratch.File("pos.jpg"));
    ASSERT_TRUE(b);
    // 0.0 and not -1: the x tag is written although x is 0, because one non-zero coordinate is
    // enough for both tags.
    EXPECT_EQ(ExifRational(b.get(), 286), 0.0);
    EXPECT_EQ(ExifRational(b.get(), 287), 25.0);

    // Position (0, 0): no tags.
    img.Save(m_scratch.File("nopos.jpg"), "jpeg", -1, false, 0, 0, 72, &withExif);
    b = Load(m_scratch.File("nopos.jpg"));
    ASSERT_TRUE(b);
    EXPECT_EQ(ExifRational(b.get(), 287), -1.0);

    // A layer of a TIFF keeps its position in pixels.
    ZImageVirtualLayer file;
    file.Create(m_scratch.File("pos.tif"), "tiff", 1, -1);
    img.SaveLayer(&file, "piece", false, 40, 25, 300, &withExif);
    // The layer file has to be closed before it is loaded, and Close reports whether the writing
    // succeeded.
    ASSERT_TRUE(file.Close());
    b = Load(m_scratch.File("pos.tif"));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->XOffset, 40);
    EXPECT_EQ(b->YOffset, 25);
    // The EXIF block holds plain pixels even at 300 dpi. The TIFF's own position tag is in inches,
    // as TiffPositionsAreInResolutionUnits checks.
    EXPECT_EQ(ExifRational(b.get(), 286), 40.0);
    EXPECT_EQ(ExifRational(b.get(), 287), 25.0);
}

// Names as long as the file system takes (255 bytes): the temporary file beside each
// has a short name of its own, so these are written too, and nothing else is left.
TEST_F(CachedSave, NamesOfTheLongestLengthAreWritten)
{
    ZImageCached img(8, 6, GFL_RGB, 8);
    Fill(img);
    const struct
    {
        const char* format;
        const char* suffix;
        bool layers;
    } cases[] = {{"jpeg", ".jpg", false}, {"tiff", ".tif", false}, {"png", ".png", false},
                 {"tiff", ".tif", true},  {"psd", ".psd", true}};
    // The names get a folder of their own because the scratch folder also receives spilled blocks,
    // which would spoil the directory listing below.
    const QString folder = m_scratch.File("long");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const auto& c : cases) {
        // A temporary name made by adding eight characters to the target would still fit at 247
        // and no longer at 248; 255 leaves no room at all.
        for (const int length : {200, 247, 248, 255}) {
            SCOPED_TRACE(std::string(c.format) + (c.layers ? " layers, " : ", ") + std::to_string(length));
            // The padding makes the whole name, suffix included, exactly `length` characters: 251
            // letters and ".jpg" for 255. All are ASCII, so characters equal bytes.
            const QString name = QString(length - int(std::strlen(c.suffix)), QLatin1Char('n')) + QLatin1String(c.suffix);
            const QString path = folder + QLatin1Char('/') + name;
            if (c.layers) {
                ZImageVirtualLayer file;
                EXPECT_NO_THROW(file.Create(path, c.format, 1, -1));
                EXPECT_NO_THROW(img.SaveLayer(&file, "a", false, 0, 0, 72, &m_none));
                EXPECT_TRUE(file.Close());
            } else {
                EXPECT_NO_THROW(img.Save(path, c.format, -1, false, 0, 0, 72, &m_none));
            }
            EXPECT_TRUE(Load(path));
            // Hidden files are listed too, so a leftover temporary file with a leading dot would
            // be found. The file is removed afterwards to keep the next listing to one name.
            EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{name});
            QFile::remove(path);
        }
    }
}

namespace
{
// A little-endian 8 x 6 RGB TIFF with the given resolution (dots per inch) and
// position tags, as another program may write them.
QByteArray PositionedTiff(uint32_t dpi, uint32_t xNum, uint32_t xDen, uint32_t yNum, uint32_t yDen)
{
    const auto u16 = [](QByteArray& b, uint32_t v) { b.append(char(v & 0xff)).append(char(v >> 8 & 0xff)); };
    const auto u32 = [&u16](QByteArray& b, uint32_t v) { u16(b, v & 0xffff); u16(b, v >> 16); };
    // The layout is fixed: 8 header bytes, 144 pixel bytes from 8, four rationals of 8 bytes from
    // 152, and the directory at 184.
    const uint32_t pixels = 8 * 6 * 3, rationals = 8 + pixels, ifd = rationals + 32;
    // The length is given because the signature ends in a zero byte, which would otherwise cut the
    // string short.
    QByteArray f("II*\0", 4);
    u32(f, ifd);
    f.append(QByteArray(int(pixels), char(128)));
    // The order sets the offsets used in the directory: x resolution at 152, y resolution at 160,
    // x position at 168, y position at 176.
    for (const uint32_t v : {dpi, 1u, dpi, 1u, xNum, xDen, yNum, yDen})
        u32(f, v);
    // TIFF wants the entries in ascending tag order. Type 3 is a 16-bit value, 4 a 32-bit value
    // and 5 a rational, whose value field holds a file offset because 8 bytes do not fit in it.
    const struct
    {
        uint16_t tag, type;
        uint32_t value;
    } entries[] = {{256, 3, 8},   {257, 3, 6},          {258, 3, 8},         {259, 3, 1},
                   {262, 3, 2},   {273, 4, 8},          {277, 3, 3},         {278, 3, 6},
                   {279, 4, pixels}, {282, 5, rationals}, {283, 5, rationals + 8}, {284, 3, 1},
                   {286, 5, rationals + 16}, {287, 5, rationals + 24}, {296, 3, 2}};
    u16(f, uint32_t(std::size(entries)));
    for (const auto& e : entries) {
        u16(f, e.tag);
        u16(f, e.type);
        u32(f, 1);
        // In little-endian order a 16-bit value written as 32 bits lands in the first two bytes of
        // the field, so both sizes share this line.
        u32(f, e.value);
    }
    // A zero offset to the next directory marks the last page.
    u32(f, 0);
    return f;
}

// The XPosition rational of a little-endian TIFF's first directory, as num / den.
double XPositionTag(const QByteArray& f)
{
    // Going through uint8_t stops a signed char such as 0x90 from being sign-extended into the
    // upper bits.
    const auto u16 = [&f](qsizetype at) { return uint32_t(uint8_t(f[at])) | uint32_t(uint8_t(f[at + 1])) << 8; };
    const auto u32 = [&u16](qsizetype at) { return u16(at) | u16(at + 2) << 16; };
    if (f.size() < 8 || !f.startsWith("II"))
        return -1.0;
    const uint32_t ifd = u32(4);
    for (uint32_t i = 0, n = u16(ifd); i < n; ++i) {
        // A directory is a 2-byte count followed by 12-byte entries; the value field starts at
        // byte 8 of an entry.
        const qsizetype e = ifd + 2 + 12 * i;
        if (u16(e) == 286) {
            const uint32_t at = u32(e + 8);
            return double(u32(at)) / double(u32(at + 4));
        }
    }
    return -1.0;
}
} // namespace

// Positions in TIFF files are in resolution units, as the TIFF standard has them: a
// layer 40 pixels in at 300 dpi is written 40/300 and read back as 40. A file that
// holds the position in pixels (40/1) is read as 40 inches in, 40 x 300 pixels.
TEST_F(CachedSave, TiffPositionsAreInResolutionUnits)
{
    ZImageCached img(8, 6, GFL_RGB, 8);
    Fill(img);
    ZImageVirtualLayer file;
    const QString written = m_scratch.File("written.tif");
    file.Create(written, "tiff", 1, -1);
    img.SaveLayer(&file, "piece", false, 40, 25, 300, &m_none);
    ASSERT_TRUE(file.Close());
    const QString saved = m_scratch.File("saved.tif");
    img.Save(saved, "tiff", -1, false, 40, 25, 300, &m_none);
    // Both writing paths, layers and the plain save, must agree on the unit.
    for (const QString& path : {written, saved}) {
        QFile in(path);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        // The writer may choose any fraction near 0.13333, so the quotient is compared and not the
        // two numbers.
        EXPECT_NEAR(XPositionTag(in.readAll()), 40.0 / 300.0, 1e-6) << path.toStdString();
        Bitmap b = Load(path);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->XOffset, 40);
        EXPECT_EQ(b->YOffset, 25);
    }

    // Pixels are position times resolution: 40/300 * 300 = 40, but 40/1 * 300 = 12000 and 25/1 *
    // 300 = 7500. At 1 dpi an inch is one pixel, so both readings agree.
    const struct
    {
        const char* name;
        uint32_t dpi, xNum, xDen, yNum, yDen;
        int x, y;
    } cases[] = {
        {"resolution units, 300 dpi", 300, 40, 300, 25, 300, 40, 25},
        {"resolution units, 72 dpi", 72, 40, 72, 25, 72, 40, 25},
        {"pixels, 300 dpi", 300, 40, 1, 25, 1, 12000, 7500},
        {"pixels, 72 dpi", 72, 40, 1, 25, 1, 2880, 1800},
        {"pixels, 1 dpi", 1, 40, 1, 25, 1, 40, 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = m_scratch.File("other.tif");
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(PositionedTiff(c.dpi, c.xNum, c.xDen, c.yNum, c.yDen));
        // Closing flushes the bytes before the loader opens the file by name.
        out.close();
        Bitmap b = Load(path);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->XOffset, c.x);
        EXPECT_EQ(b->YOffset, c.y);
    }
}

TEST_F(CachedSave, LayersOfAMultiPageTiff)
{
    ZImageCached base(20, 10, GFL_RGBA, 8), piece(7, 4, GFL_RGBA, 8), tiny(1, 1, GFL_RGBA, 8);
    Fill(base);
    Fill(piece);
    Fill(tiny);
    const QString path = m_scratch.File("layers.tif");
    auto* file = new ZImageVirtualLayer;
    // The page count passed here matches the three SaveLayer calls that follow.
    file->Create(path, "TIFF", 3, -1);
    base.SaveLayer(file, "Blended", false, 0, 0, 150, &m_none);
    // This page drops its alpha while its neighbours keep theirs, so pages of one file may differ
    // in components as well as in size.
    piece.SaveLayer(file, "Picture 1", true, 3, 2, 150, &m_none);
    tiny.SaveLayer(file, "Empty", false, 0, 0, 150, &m_none);
    EXPECT_TRUE(file->Close());
    delete file;

    GflFileInformation info;
    ASSERT_EQ(gflGetFileInformationUTF8(QFile::encodeName(path).constData(), -1, &info), GFL_NO_ERROR);
    EXPECT_EQ(info.NumberOfImages, 3);
    gflFreeFileInformation(&info);
    const struct
    {
        const char* name;
        int w, h, channels;
    } pages[] = {{"Blended", 20, 10, 4}, {"Picture 1", 7, 4, 3}, {"Empty", 1, 1, 4}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Bitmap b = Load(path, i);
        ASSERT_TRUE(b);
        EXPECT_STREQ(b->Name ? b->Name : "", pages[i].name);
        EXPECT_EQ(b->Width, pages[i].w);
        EXPECT_EQ(b->Height, pages[i].h);
        EXPECT_EQ(b->ComponentsPerPixel, pages[i].channels);
        // The pattern starts at each layer's own corner, so the position of a page does not enter
        // the comparison.
        EXPECT_EQ(MaxError(b.get(), 8, pages[i].channels), 0);
        EXPECT_EQ(b->Xdpi, 150);
    }
}

TEST_F(CachedSave, LayersOfAPhotoshopFile)
{
    ZImageCached base(20, 10, GFL_RGBA, 8), piece(7, 4, GFL_RGBA, 8);
    Fill(base);
    Fill(piece);
    const QString path = m_scratch.File("layers.psd");
    ZImageVirtualLayer file;
    file.Create(path, "psd", 2, -1);
    base.SaveLayer(&file, "Blended", false, 0, 0, 150, &m_none);
    piece.SaveLayer(&file, "Picture 1", false, 3, 2, 150, &m_none);
    ASSERT_TRUE(file.Close());

    GflFileInformation info;
    ASSERT_EQ(gflGetFileInformationUTF8(QFile::encodeName(path).constData(), -1, &info), GFL_NO_ERROR);
    EXPECT_EQ(info.NumberOfImages, 3) << "the merged picture, then one per layer";
    gflFreeFileInformation(&info);
    const struct
    {
        const char* name;
        int w, h, x, y;
    } layers[] = {{"Blended", 20, 10, 0, 0}, {"Picture 1", 7, 4, 3, 2}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Page 0 is the merged picture, so layer i is page i + 1.
        Bitmap b = Load(path, i + 1);
        ASSERT_TRUE(b);
        EXPECT_STREQ(b->Name ? b->Name : "", layers[i].name);
        EXPECT_EQ(b->Width, layers[i].w);
        EXPECT_EQ(b->Height, layers[i].h);
        EXPECT_EQ(b->XOffset, layers[i].x);
        EXPECT_EQ(b->YOffset, layers[i].y);
        // The second layer comes back as 7 x 4 with its own pattern, not padded to the 20 x 10 of
        // the first.
        EXPECT_EQ(MaxError(b.get(), 8, 4), 0);
    }
}

TEST_F(CachedSave, ArgumentAndWriterErrors)
{
    ZImageCached img(4, 4, GFL_RGB, 8);
    Fill(img);
    ExpectMessage([&] { img.Save("", "tiff", -1, false, 0, 0, 72, &m_none); }, "Invalid Parameter");
    ExpectMessage([&] { img.Save(m_scratch.File("x.tif"), "", -1, false, 0, 0, 72, &m_none); }, "Invalid Parameter");
    // 24 bits per component is none of the depths the other tests save, and Save rejects it before
    // any file appears.
    ZImageCached odd(4, 4, GFL_GREY, 24);
    ExpectMessage([&] { odd.Save(m_scratch.File("odd.tif"), "tiff", -1, false, 0, 0, 72, &m_none); },
                  "Invalid Bitmap");
    ExpectMessage([&] { img.Save(m_scratch.File("x.gif"), "gif", -1, false, 0, 0, 72, &m_none); }, "Error GFL : ");
    ExpectMessage([&] { img.Save(m_scratch.File("missing/x.tif"), "tiff", -1, false, 0, 0, 72, &m_none); },
                  "Cannot write into file");
    EXPECT_FALSE(QFileInfo::exists(m_scratch.File("x.tif")));
    EXPECT_FALSE(QFileInfo::exists(m_scratch.File("odd.tif")));

    ZImageVirtualLayer layers;
    EXPECT_TRUE(layers.Close()); // never opened: nothing happens
    ZImageVirtual bitmap;
    bitmap.Create(4, 4, GFL_RGB, 8, 72);
    // Bitmap, callback and image are all valid here, so the error can come only from the file not
    // being open.
    ExpectMessage([&] { layers.AddPicture(&bitmap, &ZImageCached::VirtualWriterCB, &img); }, "VFW Error");
    ExpectMessage([&] { img.SaveLayer(&layers, "a", false, 0, 0, 72, &m_none); }, "VFW Error");
    layers.Create(m_scratch.File("two.tif"), "tiff", 2, -1);
    // A second Create is refused while a file is open, and it leaves the first one usable: both
    // layers are still written to it below.
    ExpectMessage([&] { layers.Create(m_scratch.File("three.tif"), "tiff", 2, -1); }, "VFW Error");
    EXPECT_TRUE(layers.IsOpen());
    ExpectMessage([&] { layers.AddPicture(nullptr, &ZImageCached::VirtualWriterCB, &img); }, "Invalid Parameter");
    ExpectMessage([&] { layers.AddPicture(&bitmap, nullptr, &img); }, "VFW Error");
    ExpectMessage([&] { layers.AddPicture(&bitmap, &ZImageCached::VirtualWriterCB, nullptr); }, "VFW Error");
    // The rejected AddPicture calls do not use up pages, so the two announced layers still fit and
    // Close succeeds.
    img.SaveLayer(&layers, "a", false, 0, 0, 72, &m_none);
    img.SaveLayer(&layers, "b", false, 0, 0, 72, &m_none);
    EXPECT_TRUE(layers.Close());
    EXPECT_TRUE(QFileInfo::exists(m_scratch.File("two.tif")));

    ZImageVirtual none;
    // Name and position can be set only after Create has made the bitmap.
    ExpectMessage([&] { none.SetName("x"); }, "Invalid Bitmap");
    ExpectMessage([&] { none.SetPosition(1, 1); }, "Invalid Bitmap");
    ExpectMessage([&] { none.Create(1, 1, 0, 8, 72); }, "Invalid Parameter");
}

TEST_F(CachedSave, ARowFailureReachesTheCallerAndLeavesNoFile)
{
    // Blocks 0-3 spilled, 4-9 resident and dirty; with the temporary folder gone, reading
    // row 0 back needs a victim that cannot be spilled.
    ZImageCached img(65536, 16 * 10, GFL_GREY, 8);
    Fill(img);
    // The folder is switched only after Fill, whose own spills need a working one. Nothing creates
    // "gone".
    TempFileManager::instance()->SetFolders({m_scratch.File("gone")});
    const QString path = m_scratch.File("failed.tif");
    // The error arises while rows are being fetched for the writer, and the caller must see that
    // original message, not a general writer error.
    ExpectMessage([&] { img.Save(path, "tiff", -1, false, 0, 0, 72, &m_none); }, "No more space in temporary folder");
    EXPECT_FALSE(QFileInfo::exists(path));

    ZImageVirtualLayer layers;
    layers.Create(m_scratch.File("failed-layers.tif"), "tiff", 1, -1);
    ExpectMessage([&] { img.SaveLayer(&layers, "x", false, 0, 0, 72, &m_none); },
                  "No more space in temporary folder");
    // A failed layer makes Close return false, and the incomplete file is not left under its final
    // name.
    EXPECT_FALSE(layers.Close());
    EXPECT_FALSE(QFileInfo::exists(m_scratch.File("failed-layers.tif")));
    // Locals are destroyed before TearDown runs, so a working folder is put back while the image
    // still exists.
    TempFileManager::instance()->SetFolders({m_scratch.Path()});
}
