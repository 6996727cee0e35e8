// The picture-file layer against what a hostile user or a failing disk hands it:
// saves onto a full disk, files that are not regular files, tiny files claiming
// huge pictures, nonsense sizes in headers.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <map>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <OpenImageIO/imageio.h>

#include "DAzido/ZException.h"
#include "SmallDisk.h"
#include "TestSupport.h"
#include "ZImage/ZImage.h"
#include "ZImage/gfl/ZGfl.h"

namespace GflHostileTest
{
struct BitmapFree
{
    void operator()(GflBitmap* b) const { gflFreeBitmap(b); }
};
using Bitmap = std::unique_ptr<GflBitmap, BitmapFree>;

std::string U8(const QString& s)
{
    return QFile::encodeName(s).toStdString();
}

// Noise compresses badly: the encoded file is about as large as the pixels.
Bitmap Noise(int type, int size)
{
    Bitmap b(gflAllocBitmap(uint16_t(type), size, size, 4, false));
    uint32_t state = 12345;
    for (size_t i = 0; i < size_t(b->BytesPerLine) * size_t(size); ++i) {
        state = state * 1664525u + 1013904223u;
        b->Data[i] = uint8_t(state >> 24);
    }
    return b;
}

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace GflHostileTest

// A save that does not fit reports an error and leaves the old file as it was
// and no temporary file, for every writable format; the one-picture save and
// the multi-page file alike.
TEST(GflHostile, SaveOntoAFullDiskKeepsTheOldFile)
{
    using namespace GflHostileTest;
    ScratchDir dir;
    const QString folder = dir.File(QStringLiteral("disk"));
    ASSERT_TRUE(QDir().mkpath(folder));
    SmallDisk disk(folder);
    if (!disk.Mounted())
        GTEST_SKIP() << "no private mount namespace here";
    const QString target = folder + QStringLiteral("/picture");
    const QByteArray old(1000, 'o');
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(old), old.size());
    }
    ASSERT_TRUE(disk.Fill(16 * 1024));
    const Bitmap rgb = Noise(GFL_RGB, 200);  // 120 kB of pixels

    for (const char* format : {"jpeg", "png", "tiff", "exr", "hdri", "psd", "psb"}) {
        SCOPED_TRACE(format);
        GflSaveParams p;
        gflGetDefaultSaveParams(&p);
        p.FormatIndex = gflGetFormatIndexByName(format);
        p.Quality = 100;
        p.Compression = GFL_NO_COMPRESSION;
        EXPECT_NE(gflSaveBitmapUTF8(U8(target).c_str(), rgb.get(), &p), GFL_NO_ERROR);
        EXPECT_EQ(ReadFile(target), old);
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System),
                  QStringList({QStringLiteral("filler"), QStringLiteral("picture")}));

        GflFileHandle file = nullptr;
        ASSERT_EQ(gflFileCreateUTF8(&file, U8(target).c_str(), 1, &p), GFL_NO_ERROR);
        const GflError added = gflFileAddPicture(file, rgb.get());
        const GflError closed = gflFileClose(file);
        EXPECT_TRUE(added != GFL_NO_ERROR || closed != GFL_NO_ERROR);
        EXPECT_EQ(ReadFile(target), old);
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2);
    }
}

namespace GflHostileTest
{
uint32_t Crc32(const QByteArray& bytes)
{
    uint32_t c = 0xFFFFFFFFu;
    for (char ch : bytes) {
        c ^= uint8_t(ch);
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

void Be32(QByteArray& out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out.append(char(uint8_t(v >> s)));
}

void Chunk(QByteArray& png, const char* type, const QByteArray& data)
{
    Be32(png, uint32_t(data.size()));
    const QByteArray body = QByteArray(type, 4) + data;
    png += body;
    Be32(png, Crc32(body));
}

// A valid-looking RGB PNG header claiming width x height, with a few bytes of pixels.
QByteArray ClaimingPng(uint32_t width, uint32_t height, bool interlaced)
{
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr;
    Be32(ihdr, width);
    Be32(ihdr, height);
    ihdr.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(interlaced ? 1 : 0));
    Chunk(png, "IHDR", ihdr);
    Chunk(png, "IDAT", qCompress(QByteArray(64, '\0')).mid(4));  // zlib stream without Qt's length
    Chunk(png, "IEND", QByteArray());
    return png;
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

GflError LoadWithInfo(const std::string& path, Bitmap& out, GflFileInformation* info)
{
    GflLoadParams p;
    gflGetDefaultLoadParams(&p);
    GflBitmap* b = nullptr;
    const GflError e = gflLoadBitmapUTF8(path.c_str(), &b, &p, info);
    out.reset(b);
    return e;
}
} // namespace GflHostileTest

// Opening a FIFO for reading waits for a writer: every load entry point refuses
// what is not a regular file without opening it.
TEST(GflHostile, NonRegularFilesAreRefusedWithoutBlocking)
{
    using namespace GflHostileTest;
    ScratchDir dir;
    const std::string fifo = U8(dir.File(QStringLiteral("pipe.jpg")));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = U8(dir.Path());

    for (const std::string& path : {fifo, folder, std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        auto attempt = std::async(std::launch::async, [path] {
            GflLoadParams p;
            gflGetDefaultLoadParams(&p);
            GflBitmap* b = nullptr;
            GflFileInformation info;
            std::vector<GflError> codes;
            codes.push_back(gflLoadBitmapUTF8(path.c_str(), &b, &p, nullptr));
            codes.push_back(gflLoadBitmapUTF8(path.c_str(), &b, &p, &info));
            codes.push_back(gflGetFileInformationUTF8(path.c_str(), -1, &info));
            codes.push_back(gflLoadThumbnailUTF8(path.c_str(), 32, 32, &b, &p, nullptr));
            p.Flags |= GFL_LOAD_EMBEDDED_THUMBNAIL | GFL_LOAD_ORIENT_THUMBNAIL | GFL_LOAD_METADATA;
            codes.push_back(gflLoadThumbnailUTF8(path.c_str(), 32, 32, &b, &p, &info));
            codes.push_back(gflLoadBitmapUTF8(path.c_str(), &b, &p, nullptr));
            return codes;
        });
        if (attempt.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Let a blocked open go before failing.
            int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            attempt.wait();
            if (w >= 0)
                ::close(w);
            FAIL() << "a load blocked";
        }
        for (GflError code : attempt.get())
            EXPECT_EQ(code, GFL_ERROR_FILE_OPEN);
    }
}

// A tiny file claiming a huge picture is refused before memory is taken, under
// the layer's limit; within the limit the same kind of file still loads.
TEST(GflHostile, HugeClaimsAreRefusedBeforeAllocating)
{
    using namespace GflHostileTest;
    ScratchDir dir;
    const QString huge = dir.File(QStringLiteral("huge.png"));
    ASSERT_TRUE(WriteFile(huge, ClaimingPng(30000, 30000, true)));
    const QString small = dir.File(QStringLiteral("small.png"));
    {
        const Bitmap b = Noise(GFL_RGB, 64);
        GflSaveParams p;
        gflGetDefaultSaveParams(&p);
        p.FormatIndex = gflGetFormatIndexByName("png");
        ASSERT_EQ(gflSaveBitmapUTF8(U8(small).c_str(), b.get(), &p), GFL_NO_ERROR);
    }

    gflSetDecodeMemoryLimit(64u << 20);
    Bitmap b;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(LoadWithInfo(U8(huge), b, nullptr), GFL_ERROR_NO_MEMORY);
    EXPECT_EQ(b, nullptr);
    GflLoadParams p;
    gflGetDefaultLoadParams(&p);
    GflBitmap* raw = nullptr;
    EXPECT_EQ(gflLoadThumbnailUTF8(U8(huge).c_str(), 64, 64, &raw, &p, nullptr), GFL_ERROR_NO_MEMORY);
    EXPECT_EQ(raw, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(LoadWithInfo(U8(small), b, nullptr), GFL_NO_ERROR);
    gflSetDecodeMemoryLimit(0);

    // Through the image core: the failure says what it is.
    gflSetDecodeMemoryLimit(64u << 20);
    ZImage image;
    try {
        image.ID_Read(huge, false);
        ADD_FAILURE() << "no exception";
    } catch (const ZException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Not enough memory"));
    }
    gflSetDecodeMemoryLimit(0);
}

// Headers with sizes that are no sizes, and damaged pixel data behind a sound
// header, are failures whether or not the file information is asked for.
TEST(GflHostile, NonsenseHeadersAndDamagedDataAreErrors)
{
    using namespace GflHostileTest;
    ScratchDir dir;
    const QString hdr = dir.File(QStringLiteral("negative.hdr"));
    ASSERT_TRUE(WriteFile(hdr, QByteArray("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y -5 +X -5\n") + QByteArray(100, '\x80')));
    GflFileInformation info;
    const GflError e = gflGetFileInformationUTF8(U8(hdr).c_str(), -1, &info);
    if (e == GFL_NO_ERROR) {
        EXPECT_GT(info.Width, 0);
        EXPECT_GT(info.Height, 0);
    }

    // A progressive JPEG cut short.
    const QString whole = dir.File(QStringLiteral("whole.jpg"));
    {
        std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create("jpeg");
        ASSERT_TRUE(out);
        OIIO::ImageSpec spec(128, 128, 3, OIIO::TypeDesc::UINT8);
        spec.attribute("jpeg:progressive", 1);
        const Bitmap b = Noise(GFL_RGB, 128);
        ASSERT_TRUE(out->open(U8(whole), spec));
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, b->Data, OIIO::AutoStride, b->BytesPerLine));
        ASSERT_TRUE(out->close());
    }
    QByteArray bytes;
    {
        QFile f(whole);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        bytes = f.readAll();
    }
    Bitmap b;
    for (int tenths : {1, 3, 5, 7, 9}) {
        SCOPED_TRACE(tenths);
        const QString cut = dir.File(QStringLiteral("cut%1.jpg").arg(tenths));
        ASSERT_TRUE(WriteFile(cut, bytes.left(bytes.size() * tenths / 10)));
        EXPECT_NE(LoadWithInfo(U8(cut), b, nullptr), GFL_NO_ERROR);
        EXPECT_NE(LoadWithInfo(U8(cut), b, &info), GFL_NO_ERROR);
    }
    EXPECT_EQ(LoadWithInfo(U8(whole), b, &info), GFL_NO_ERROR);
}

// EXIF values of unusual but legal types are formatted as their values: unsigned
// rationals over 2^31 stay positive, numbers stored as text are read as numbers.
TEST(GflHostile, ExifValuesOfUnusualTypes)
{
    using namespace GflHostileTest;
    ScratchDir dir;
    const std::string path = U8(dir.File(QStringLiteral("exif.jpg")));
    {
        const Bitmap b = Noise(GFL_RGB, 16);
        GflSaveParams p;
        gflGetDefaultSaveParams(&p);
        p.FormatIndex = gflGetFormatIndexByName("jpeg");
        ASSERT_EQ(gflSaveBitmapUTF8(path.c_str(), b.get(), &p), GFL_NO_ERROR);
    }
    {
        auto image = Exiv2::ImageFactory::open(path);
        ASSERT_TRUE(image.get());
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        Exiv2::URationalValue time;
        time.value_.push_back({3000000000u, 1u});
        exif.add(Exiv2::ExifKey("Exif.Photo.ExposureTime"), &time);
        Exiv2::AsciiValue iso("400");
        exif.add(Exiv2::ExifKey("Exif.Photo.ISOSpeedRatings"), &iso);
        Exiv2::AsciiValue fnumber("5.6");
        exif.add(Exiv2::ExifKey("Exif.Photo.FNumber"), &fnumber);
        Exiv2::AsciiValue width("x");
        exif.add(Exiv2::ExifKey("Exif.Photo.PixelXDimension"), &width);
        image->writeMetadata();
    }
    GflLoadParams p;
    gflGetDefaultLoadParams(&p);
    p.Flags |= GFL_LOAD_METADATA;
    GflBitmap* raw = nullptr;
    ASSERT_EQ(gflLoadBitmapUTF8(path.c_str(), &raw, &p, nullptr), GFL_NO_ERROR);
    const Bitmap b(raw);
    GflExifList* list = gflBitmapGetEXIF(b.get(), 0);
    ASSERT_TRUE(list);
    std::map<uint32_t, std::string> values;
    for (uint32_t i = 0; i < list->NumberOfItems; ++i)
        values[list->ItemsList[i].Tag] = list->ItemsList[i].Value ? list->ItemsList[i].Value : "";
    gflFreeEXIF(list);
    EXPECT_EQ(values[33434], "3000000000/1");
    EXPECT_EQ(values[34855], "400");
    EXPECT_EQ(values[33437], "5.6");
    EXPECT_EQ(values[40962], "0");
}

namespace GflHostileTest
{
void Le16(QByteArray& out, uint16_t v)
{
    out.append(char(v & 0xFF)).append(char(v >> 8));
}

void Le32(QByteArray& out, uint32_t v)
{
    for (int s = 0; s < 32; s += 8)
        out.append(char(uint8_t(v >> s)));
}

// An uncompressed one-strip TIFF of photometric 3 (palette, 8 bits) or 8 (CIE Lab,
// 3 x 8 bits), width x height: header, directory, tables, then the pixels, so that
// cutting the file short cuts the pixels only.
QByteArray HandMadeTiff(int photometric, uint32_t width, uint32_t height)
{
    const uint16_t spp = photometric == 3 ? 1 : 3;
    const uint32_t dataBytes = width * height * spp;
    const uint16_t tagCount = photometric == 3 ? 10 : 9;
    const uint32_t ifdAt = 8;
    const uint32_t bitsAt = ifdAt + 2 + 12u * tagCount + 4;
    QByteArray extra;
    if (spp == 3)
        for (int i = 0; i < 3; ++i)
            Le16(extra, 8);
    const uint32_t mapAt = bitsAt + uint32_t(extra.size());
    if (photometric == 3)
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 256; ++i)
                Le16(extra, uint16_t(i * 257 * (c + 1) / 3));
    const uint32_t dataAt = bitsAt + uint32_t(extra.size());
    struct Tag { uint16_t tag, type; uint32_t count, value; };
    std::vector<Tag> tags = {{256, 4, 1, width}, {257, 4, 1, height},
                             {258, 3, spp, spp == 1 ? 8u : bitsAt}, {259, 3, 1, 1},
                             {262, 3, 1, uint32_t(photometric)}, {273, 4, 1, dataAt},
                             {277, 3, 1, spp}, {278, 4, 1, height}, {279, 4, 1, dataBytes}};
    if (photometric == 3)
        tags.push_back({320, 3, 768, mapAt});
    QByteArray t("II*\0", 4);
    Le32(t, ifdAt);
    Le16(t, uint16_t(tags.size()));
    for (const Tag& g : tags) {
        Le16(t, g.tag);
        Le16(t, g.type);
        Le32(t, g.count);
        Le32(t, g.value);
    }
    Le32(t, 0);
    t += extra;
    for (uint32_t i = 0; i < dataBytes; ++i)
        t.append(char(i * 37 % 251));
    return t;
}
} // namespace GflHostileTest

// Palette and Lab TIFFs whose pixel data was cut short are read errors.
TEST(GflHostile, TruncatedPaletteAndLabTiffs)
{
    using namespace GflHostileTest;
    ScratchDir dir;
    for (int photometric : {3, 8}) {
        SCOPED_TRACE(photometric);
        const QByteArray whole = HandMadeTiff(photometric, 64, 64);
        const QString good = dir.File(QStringLiteral("good%1.tif").arg(photometric));
        ASSERT_TRUE(WriteFile(good, whole));
        Bitmap b;
        ASSERT_EQ(LoadWithInfo(U8(good), b, nullptr), GFL_NO_ERROR);
        // A download cut short: the second half of the pixels is missing.
        const int pixels = 64 * 64 * (photometric == 3 ? 1 : 3);
        const QByteArray cut = whole.left(whole.size() - pixels / 2);
        const QString bad = dir.File(QStringLiteral("cut%1.tif").arg(photometric));
        ASSERT_TRUE(WriteFile(bad, cut));
        EXPECT_NE(LoadWithInfo(U8(bad), b, nullptr), GFL_NO_ERROR);
        GflFileInformation info;
        EXPECT_NE(LoadWithInfo(U8(bad), b, &info), GFL_NO_ERROR);
    }
}
