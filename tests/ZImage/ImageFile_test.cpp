// Loading and saving ZImage, format options per level, and the messages of
// library and disk failures.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cstring>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include "DAzido/ZException.h"
#include "ZImage/GflHelpers.h"
#include "TestSupport.h"
#include "ZImage/ZImage.h"

namespace
{
// The value depends on both sample index and row, so shifted, swapped or dropped rows show up in a
// comparison. i counts samples, not pixels. Sample 5 of row 3 has v = 25 + 33 = 58, stored as 58
// in 8 bits, 58 * 257 + 1 = 14907 in 16 bits and 58 / 255 as float. The + 1 makes the low byte
// differ from the high byte, so a 16-bit value that went through 8 bits and was widened by 257 no
// longer matches.
void Fill(ZImage& image)
{
    for (int y = 0; y < image.Height(); ++y) {
        uint8_t* row = image.Line(y);
        for (int i = 0; i < image.Width() * image.Components(); ++i) {
            const int v = (i * 5 + y * 11) % 256;
            if (image.BitsPerComponent() == 8)
                row[i] = uint8_t(v);
            else if (image.BitsPerComponent() == 16)
                reinterpret_cast<uint16_t*>(row)[i] = uint16_t(v * 257 + 1);
            else
                reinterpret_cast<float*>(row)[i] = float(v) / 255.0f;
        }
    }
}

// A file that cannot be opened gives an empty array, the same as an empty file; callers that
// compare with known content fail in both cases.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns void because ASSERT_TRUE leaves the function with a plain return. That ends only this
// helper: the calling test is marked as failed but goes on. The bytes are flushed when f is
// destroyed, so the file is complete once the call returns.
void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Lets the library identify the file, so tests can check which format was really written. On
// failure the text "unreadable" equals no expected format name, and the comparison in the test
// fails with a clear value.
std::string FormatOf(const QString& path)
{
    GflFileInformation info;
    if (gflGetFileInformationUTF8(QFile::encodeName(path).constData(), -1, &info) != GFL_NO_ERROR)
        return "unreadable";
    return info.FormatName;
}

// Runs f and returns the ZException it throws (fails the test when none).
template <typename F>
ZException Thrown(F f)
{
    // Only ZException is caught. Another exception type passes through to the test framework and
    // ends the test.
    try {
        f();
    } catch (const ZException& e) {
        // Returned by value, since the caught object does not outlive the handler.
        return e;
    }
    // Reached only when f returned normally. ADD_FAILURE records the failure without leaving, so a
    // ZException with empty texts is returned and the caller can carry on.
    ADD_FAILURE() << "no ZException";
    return ZException(QString(), QString());
}

// Builds the full text expected for a library error. The path is made absolute here, so a test may
// pass a relative name such as "pic.tif" and still require the absolute one in the message. Both
// arguments go into one arg() call, which keeps a "%1" inside a path from being replaced in turn.
QString GflMessage(const char* name, const QString& path)
{
    return QStringLiteral("Error GFL : \"%1\"\nFile : \"%2\"").arg(QLatin1String(name), QFileInfo(path).absoluteFilePath());
}
} // namespace

// --------------------------------------------------------------------------
// Format options

TEST(ImageFile, FormatNamesAreNormalised)
{
    // Three short names change to the library's longer ones (jpg, tif, hdr); the rest are only
    // lower-cased, and a name already in its final form must stay as it is.
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {{"JPG", "jpeg"}, {"Jpg", "jpeg"}, {"jpeg", "jpeg"}, {"TIF", "tiff"}, {"tiff", "tiff"},
                 {"HDR", "hdri"}, {"PNG", "png"}, {"EXR", "exr"}, {"Bmp", "bmp"}};
    for (const auto& c : cases)
        EXPECT_EQ(NormaliseGflFormatName(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
}

TEST(ImageFile, SaveOptionsPerLevel)
{
    // The library's own defaults are the reference, so the "unchanged" cases hold whatever values
    // the library picks.
    GflSaveParams defaults;
    gflGetDefaultSaveParams(&defaults);
    // The jpeg rows lie on quality = 8 * level + 4: level 1 gives 12, 9 gives 76, 12 gives 100.
    // The exr rows with levels 1, 5 and 8 expect level - 1, while 0 and 9 expect 4. For tiff,
    // level 4 is back at 0, like level 1. The last row shows that "jpg" is not recognised here: a
    // name has to go through NormaliseGflFormatName first.
    const struct
    {
        const char* format;
        int level;
        int compression;  // -2: unchanged
        int quality;      // -2: unchanged
    } cases[] = {
        {"jpeg", 1, -2, 12},  {"jpeg", 12, -2, 100}, {"jpeg", 9, -2, 76},  {"png", 0, 0, -2},   {"png", 9, 9, -2},
        {"tiff", 1, 0, -2},   {"tiff", 2, GFL_LZW, -2}, {"tiff", 3, GFL_ZIP, -2}, {"tiff", 4, 0, -2},
        {"hdri", 1, 1, -2},   {"exr", 0, 4, -2},      {"exr", 1, 0, -2},    {"exr", 5, 4, -2},   {"exr", 8, 7, -2},
        {"exr", 9, 4, -2},    {"bmp", 3, -2, -2},     {"jpg", 3, -2, -2}};
    for (const auto& c : cases) {
        // A fresh copy for each case, so that a value set for one format cannot pass for an
        // unchanged one in the next.
        GflSaveParams p = defaults;
        SetFormatSaveParams(QString::fromLatin1(c.format), c.level, &p);
        EXPECT_EQ(p.Compression, c.compression == -2 ? defaults.Compression : c.compression) << c.format << c.level;
        EXPECT_EQ(p.Quality, c.quality == -2 ? defaults.Quality : c.quality) << c.format << c.level;
        EXPECT_EQ(p.Flags, defaults.Flags);
    }
    // Level -1 means "leave the library's defaults alone". The byte comparison covers the whole
    // structure, so a change to a field other than the three checked above is caught too.
    for (const char* format : {"jpeg", "png", "tiff", "hdri", "exr"}) {
        GflSaveParams p = defaults;
        SetFormatSaveParams(QString::fromLatin1(format), -1, &p);
        EXPECT_EQ(std::memcmp(&p, &defaults, sizeof(p)), 0) << format;
    }
}

// --------------------------------------------------------------------------
// Error helpers

TEST(ImageFile, LibraryCodesBecomeMessages)
{
    // Code 0 is success, so the helper can be called on a result without testing it first.
    EXPECT_NO_THROW(ThrowGflError(0, QStringLiteral("x.tif"), QStringLiteral("ctx")));
    // Codes 8 and -3 share one name: a code without a name of its own is reported as
    // GFL_UNKNOWN_ERROR rather than passed over.
    const struct
    {
        int code;
        const char* name;
    } cases[] = {{1, "GFL_ERROR_FILE_OPEN"},      {2, "GFL_ERROR_FILE_READ"},   {3, "GFL_ERROR_FILE_CREATE"},
                 {4, "GFL_ERROR_FILE_WRITE"},     {5, "GFL_ERROR_NO_MEMORY"},   {6, "GFL_ERROR_UNKNOWN_FORMAT"},
                 {7, "GFL_ERROR_BAD_BITMAP"},     {8, "GFL_UNKNOWN_ERROR"},     {10, "GFL_ERROR_BAD_FORMAT_INDEX"},
                 {50, "GFL_ERROR_BAD_PARAMETERS"}, {-3, "GFL_UNKNOWN_ERROR"}};
    for (const auto& c : cases) {
        ZException e = Thrown([&] { ThrowGflError(c.code, QStringLiteral("pic.tif"), QStringLiteral("Ctx::Op")); });
        EXPECT_EQ(e.Message(), GflMessage(c.name, QStringLiteral("pic.tif"))) << c.code;
        EXPECT_EQ(e.Context(), QStringLiteral("Ctx::Op"));
        // With an empty path the message must end after the first line, without an empty "File"
        // line.
        ZException single = Thrown([&] { ThrowGflError(c.code, QString(), QString()); });
        EXPECT_EQ(single.Message(), QStringLiteral("Error GFL : \"%1\"").arg(QLatin1String(c.name)));
    }
}

TEST(ImageFile, WriteDiagnosisNeverCreatesTheFile)
{
    ScratchDir dir;
    const QString path = dir.File("out.tif");
    // A writable folder with room: nothing to report, and no file appears.
    EXPECT_NO_THROW(ThrowWriteError(path, 1000, QStringLiteral("ctx")));
    EXPECT_FALSE(QFileInfo::exists(path));

    // More bytes than any disk has: the folder is named.
    ZException full = Thrown([&] { ThrowWriteError(path, std::numeric_limits<qint64>::max(), QStringLiteral("ctx")); });
    // This message names the folder, without the file name, because the space is missing there and
    // not in one file.
    EXPECT_EQ(full.Message(), QStringLiteral("Not enough free space on \"%1\" to finish operation")
                                  .arg(QFileInfo(path).absolutePath()));
    EXPECT_EQ(full.Context(), QStringLiteral("ctx"));

    // A folder that does not exist: free space unknown, the file cannot be written;
    // neither the folder nor the file is created.
    const QString missing = dir.File("no/such/folder/out.tif");
    // The size is the same impossible one as above, yet the other message is expected: free space
    // that cannot be determined must not be taken for too little space.
    ZException cannot = Thrown([&] { ThrowWriteError(missing, std::numeric_limits<qint64>::max(), QStringLiteral("c")); });
    EXPECT_EQ(cannot.Message(), QStringLiteral("Cannot write into file \"%1\"").arg(QFileInfo(missing).absoluteFilePath()));
    // "no" is the topmost missing folder. If it is absent, nothing below it can have been created
    // either.
    EXPECT_FALSE(QFileInfo::exists(dir.File("no")));

    // A folder in the file's place.
    QDir(dir.Path()).mkdir(QStringLiteral("taken.tif"));
    // Asking for a single byte keeps lack of space out of the picture, so the folder standing at
    // that path is what has to be noticed.
    ZException folder = Thrown([&] { ThrowWriteError(dir.File("taken.tif"), 1, QStringLiteral("c")); });
    EXPECT_TRUE(folder.Message().startsWith(QStringLiteral("Cannot write into file")));
}

TEST(ImageFile, WriteDiagnosisNeedsAWritableFolder)
{
    // The effective user decides what the mode bits forbid. For the super-user the 0555 below
    // would not stop a write and the expected exception would not come.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the super-user";
    ScratchDir dir;
    const QString folder = dir.File("locked");
    ASSERT_TRUE(QDir(dir.Path()).mkdir(QStringLiteral("locked")));
    const QString path = folder + QStringLiteral("/old.tif");
    // Has to happen before the folder is locked, as creating old.tif needs write access to the
    // folder.
    WriteAll(path, "old");
    // The file itself may be written, but a save needs a new file in its folder.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    // Thrown does not leave the test when the exception is missing, so the chmod below that
    // restores write access still runs. Without it, old.tif could not be removed from the folder
    // afterwards.
    ZException e = Thrown([&] { ThrowWriteError(path, 1, QStringLiteral("c")); });
    EXPECT_EQ(e.Message(), QStringLiteral("Cannot write into file \"%1\"").arg(QFileInfo(path).absoluteFilePath()));
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    // The diagnosis must not harm the file it asks about: a probe that opened it with truncation
    // would leave it empty.
    EXPECT_EQ(ReadAll(path), QByteArray("old"));
}

TEST(ImageFile, MissingFileMessage)
{
    ScratchDir dir;
    const QString path = dir.File("absent.jpg");
    // The same helper serves as a check before reading: it throws for an absent file and returns
    // quietly for an existing one, as the second half of the test shows.
    ZException e = Thrown([&] { ThrowFileNotFound(path); });
    EXPECT_EQ(e.Message(), QStringLiteral("\nFile \"%1\" is not found").arg(QFileInfo(path).absoluteFilePath()));
    EXPECT_TRUE(e.Context().isEmpty());
    // The content is no picture, but only existence counts here.
    WriteAll(path, "x");
    EXPECT_NO_THROW(ThrowFileNotFound(path));
}

// --------------------------------------------------------------------------
// Loading

TEST(ImageFile, ReadKeepsOrReducesTheDepth)
{
    ScratchDir dir;
    const QString path = dir.File("deep.tif");
    // Four 16-bit components make 8 bytes per pixel, so the row comparison below covers 21 * 8 =
    // 168 bytes of pixels and leaves out what may follow them in a row.
    ZImage image(21, 13, ZImage::RGBA, 16);
    Fill(image);
    image.Save(path, QStringLiteral("tif"), -1, QString());

    ZImage deep;
    // The second argument decides about depth: true keeps the 16 bits of the file, false asks for
    // 8 bits per component.
    deep.ID_Read(path, true);
    ASSERT_FALSE(deep.IsEmpty());
    EXPECT_TRUE(deep.OwnsPixels());
    EXPECT_EQ(deep.Type(), ZImage::RGBA);
    EXPECT_EQ(deep.BitsPerComponent(), 16);
    for (int y = 0; y < 13; ++y)
        EXPECT_EQ(std::memcmp(deep.Line(y), image.Line(y), size_t(21 * 8)), 0) << y;

    ZImage eight;
    eight.ID_Read(path, false);
    EXPECT_EQ(eight.BitsPerComponent(), 8);
    EXPECT_EQ(eight.Type(), ZImage::RGBA);
    // By the formula in Fill this sample is 14907, and 14907 / 257 is about 58.004. With the
    // tolerance of 1.0 the reduced value may be 58 or 59, which leaves room for different
    // rounding.
    const uint16_t v16 = reinterpret_cast<const uint16_t*>(image.Line(3))[5];
    EXPECT_NEAR(eight.Line(3)[5], v16 / 257.0, 1.0);

    ZImage small;
    // The target does not have the proportions of the 21 x 13 source, so the requested size must
    // be met exactly and not fitted to the source's shape.
    small.ReadResized(path, true, 10, 6);
    EXPECT_EQ(small.Width(), 10);
    EXPECT_EQ(small.Height(), 6);
    EXPECT_EQ(small.BitsPerComponent(), 16);
}

TEST(ImageFile, ReadChecksItsArgumentsFirst)
{
    ScratchDir dir;
    const QString path = dir.File("a.png");
    ZImage image(4, 4, ZImage::RGB, 8, true);
    image.Save(path, QStringLiteral("png"), -1, QString());

    // Reading is allowed only into an empty image. This one already holds pixels, so both ways of
    // reading must refuse it although the path is good.
    ZImage full(2, 2, ZImage::Grey, 8, true);
    // Comparing the pointer afterwards shows that the old bitmap was neither released nor
    // replaced, which equal dimensions alone would not prove.
    const GflBitmap* before = full.Bitmap();
    ZException busy = Thrown([&] { full.ID_Read(path, false); });
    EXPECT_EQ(busy.Message(), QStringLiteral("Invalid Bitmap"));
    EXPECT_EQ(full.Bitmap(), before);
    EXPECT_EQ(full.Width(), 2);
    EXPECT_EQ(Thrown([&] { full.ReadResized(path, false, 2, 2); }).Message(), QStringLiteral("Invalid Bitmap"));

    // An empty image is a proper target, so here the empty path is the only thing to complain
    // about.
    ZImage empty;
    EXPECT_EQ(Thrown([&] { empty.ID_Read(QString(), false); }).Message(), QStringLiteral("Invalid Parameter"));
    EXPECT_EQ(Thrown([&] { empty.ReadResized(QString(), false, 2, 2); }).Message(), QStringLiteral("Invalid Parameter"));
    EXPECT_TRUE(empty.IsEmpty());
}

TEST(ImageFile, BadFilesGiveTheMessagesAndLeaveTheImageEmpty)
{
    ScratchDir dir;
    // Missing: the not-found text, before the library is asked.
    {
        ZImage image;
        const QString path = dir.File("missing.tif");
        ZException e = Thrown([&] { image.ID_Read(path, false); });
        EXPECT_TRUE(e.Message().startsWith(QLatin1Char('\n')));
        EXPECT_EQ(e.Message(), QStringLiteral("\nFile \"%1\" is not found").arg(QFileInfo(path).absoluteFilePath()));
        EXPECT_TRUE(image.IsEmpty());
    }
    // Not a picture.
    {
        ZImage image;
        const QString path = dir.File("text.jpg");
        // The .jpg ending must not matter: the format is recognised from the content, and 2000
        // equal letters match none.
        WriteAll(path, QByteArray(2000, 'q'));
        ZException e = Thrown([&] { image.ID_Read(path, false); });
        EXPECT_EQ(e.Message(), GflMessage("GFL_ERROR_UNKNOWN_FORMAT", path));
        EXPECT_EQ(e.Context(), QStringLiteral("ZImage::ID_Read"));
        EXPECT_TRUE(image.IsEmpty());
    }
    // Truncated pictures of every format: an error, never a crash or a half picture.
    ZImage source(300, 200, ZImage::RGB, 8);
    // The pattern gives the encoders real data, so that half of each file ends inside the picture.
    Fill(source);
    for (const char* format : {"jpg", "tif", "png", "exr", "hdr"}) {
        const QString full = dir.File(QStringLiteral("full.") + format);
        source.Save(full, QString::fromLatin1(format), -1, QString());
        // The full file is read back and its first half stored under another name with the same
        // ending; the uncut file stays as it was.
        const QByteArray bytes = ReadAll(full);
        const QString cut = dir.File(QStringLiteral("cut.") + format);
        WriteAll(cut, bytes.left(bytes.size() / 2));
        ZImage image;
        ZException e = Thrown([&] { image.ID_Read(cut, true); });
        // The exact code may differ between decoders, so only the start is fixed. That still
        // excludes GFL_UNKNOWN_ERROR, which does not begin with GFL_ERROR_.
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Error GFL : \"GFL_ERROR_"))) << format << " " << e.Message().toStdString();
        EXPECT_TRUE(e.Message().endsWith(QStringLiteral("File : \"%1\"").arg(QFileInfo(cut).absoluteFilePath())));
        EXPECT_TRUE(image.IsEmpty()) << format;
    }
}

// --------------------------------------------------------------------------
// Saving

TEST(ImageFile, FormatNamesChooseTheFileFormat)
{
    ScratchDir dir;
    ZImage rgb(16, 8, ZImage::RGB, 8);
    Fill(rgb);
    ZImage hdr(16, 8, ZImage::RGB, 32);
    Fill(hdr);
    // Save gets the names in mixed spellings and must normalise them itself. The last column holds
    // the names the library reports, such as "hdri" for "hdr". The two high dynamic range formats
    // are fed the float image.
    const struct
    {
        const ZImage* image;
        const char* format;
        const char* file;
        const char* written;
    } cases[] = {{&rgb, "JPG", "a.jpg", "jpeg"}, {&rgb, "jpeg", "b.jpeg", "jpeg"}, {&rgb, "tif", "c.tif", "tiff"},
                 {&rgb, "TIFF", "d.tiff", "tiff"}, {&rgb, "PNG", "e.png", "png"}, {&hdr, "hdr", "f.hdr", "hdri"},
                 {&hdr, "EXR", "g.exr", "exr"}};
    for (const auto& c : cases) {
        // Each case saves a copy of its own, so nothing that a save leaves on an image reaches the
        // next case.
        ZImage copy(*c.image);
        const QString path = dir.File(QString::fromLatin1(c.file));
        ASSERT_NO_THROW(copy.Save(path, QString::fromLatin1(c.format), 5, QString())) << c.format;
        EXPECT_EQ(FormatOf(path), c.written) << c.format;
    }
    // Same content at every level stays readable.
    for (int level = -1; level <= 12; ++level) {
        ZImage copy(rgb);
        const QString path = dir.File(QStringLiteral("level.jpg"));
        // The path is the same for each level, so from the second round on the save also has to
        // replace an existing file.
        ASSERT_NO_THROW(copy.Save(path, QStringLiteral("jpg"), level, QString())) << level;
        ZImage back;
        back.ID_Read(path, false);
        // JPEG does not keep exact pixel values, so only the size is compared.
        EXPECT_EQ(back.Width(), 16);
    }
}

TEST(ImageFile, SaveChecksItsArgumentsFirst)
{
    ScratchDir dir;
    const QString path = dir.File("x.tif");
    ZImage empty;
    EXPECT_EQ(Thrown([&] { empty.Save(path, QStringLiteral("tif"), -1, QString()); }).Message(), QStringLiteral("Invalid Bitmap"));
    EXPECT_EQ(Thrown([&] { empty.ID_WriteToCache(path); }).Message(), QStringLiteral("Invalid Bitmap"));
    ZImage image(4, 4, ZImage::RGB, 8, true);
    EXPECT_EQ(Thrown([&] { image.Save(QString(), QStringLiteral("tif"), -1, QString()); }).Message(), QStringLiteral("Invalid Parameter"));
    EXPECT_EQ(Thrown([&] { image.Save(path, QString(), -1, QString()); }).Message(), QStringLiteral("Invalid Parameter"));
    EXPECT_EQ(Thrown([&] { image.ID_WriteToCache(QString()); }).Message(), QStringLiteral("Invalid Parameter"));
    // Changes the field behind the image's back to get a depth that Save must refuse. It is set
    // back right after, so that the bitmap describes its own memory correctly again.
    image.Bitmap()->BitsPerComponent = 12;
    EXPECT_EQ(Thrown([&] { image.Save(path, QStringLiteral("tif"), -1, QString()); }).Message(), QStringLiteral("Invalid Bitmap"));
    image.Bitmap()->BitsPerComponent = 8;
    // Hidden files are counted as well, so a temporary file left by a refused save would be
    // noticed.
    EXPECT_EQ(QDir(dir.Path()).entryList(QDir::Files | QDir::Hidden).size(), 0);
}

TEST(ImageFile, FailedSaveKeepsTheOldFileAndReportsTheLibraryCode)
{
    ScratchDir dir;
    const QString path = dir.File("keep.png");
    ZImage image(8, 8, ZImage::RGB, 8);
    Fill(image);
    image.Save(path, QStringLiteral("png"), -1, QString());
    const QByteArray before = ReadAll(path);

    // No writer for these names: the library refuses, the diagnosis finds the disk
    // fine, and the library's code is reported.
    for (const char* format : {"bmp", "raw"}) {
        // The path ends in .png, but the format argument decides, so the save must fail instead of
        // falling back on the ending.
        ZException e = Thrown([&] { image.Save(path, QString::fromLatin1(format), -1, QString()); });
        EXPECT_EQ(e.Message(), GflMessage("GFL_ERROR_BAD_FORMAT_INDEX", path)) << format;
        EXPECT_EQ(ReadAll(path), before) << format;
    }
    // A folder that does not exist: the diagnosis names the file.
    const QString lost = dir.File("gone/keep.png");
    ZException e = Thrown([&] { image.Save(lost, QStringLiteral("png"), -1, QString()); });
    EXPECT_EQ(e.Message(), QStringLiteral("Cannot write into file \"%1\"").arg(QFileInfo(lost).absoluteFilePath()));
    // Only keep.png may remain. Folders and hidden entries are counted, which would reveal a
    // created "gone" folder or a leftover temporary file.
    EXPECT_EQ(QDir(dir.Path()).entryList(QDir::Files | QDir::Hidden | QDir::AllDirs | QDir::NoDotAndDotDot).size(), 1);
}

TEST(ImageFile, CacheSpillFileIsATiffOfTheSamePixels)
{
    ScratchDir dir;
    const QString path = dir.File("spill.bin");
    ZImage image(33, 17, ZImage::RGB, 32);
    Fill(image);
    image.ID_WriteToCache(path);
    EXPECT_EQ(FormatOf(path), "tiff");
    ZImage back;
    back.ID_Read(path, true);
    // An assertion that stops the test, because the comparison below reads 33 * 12 bytes per row
    // (three floats per pixel) and would run past a row of smaller depth.
    ASSERT_EQ(back.BitsPerComponent(), 32);
    for (int y = 0; y < 17; ++y)
        EXPECT_EQ(std::memcmp(back.Line(y), image.Line(y), size_t(33 * 12)), 0);

    ZException e = Thrown([&] { image.ID_WriteToCache(dir.File("none/spill.bin")); });
    // The context must name the method that was called, so a failed spill can be told from a
    // failed ordinary save.
    EXPECT_EQ(e.Context(), QStringLiteral("ZImage::ID_WriteToCache"));
}

TEST(ImageFile, SourceMetadataTravelsIntoTheSavedFile)
{
    ScratchDir dir;
    // A source picture with EXIF, IPTC and an ICC profile.
    const QString source = dir.File("source.jpg");
    {
        ZImage src(8, 8, ZImage::RGB, 8, true);
        src.Save(source, QStringLiteral("jpg"), -1, QString());
        // The tags are written with Exiv2 directly, so the source does not depend on the code
        // under test. The block ends the life of both objects before the file is used as a source.
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(source).toStdString());
        // Existing metadata is loaded first; writeMetadata then stores it together with the
        // additions.
        image->readMetadata();
        image->exifData()["Exif.Image.Model"] = "Source Rig";
        // Kept as 28/10 and not reduced to 14/5: the check below asks for the numerator 28, so the
        // fraction must travel unchanged.
        image->exifData()["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
        image->iptcData()["Iptc.Application2.Headline"] = "Hill";
        image->writeMetadata();
    }
    // Size and depth differ from the source's, so only metadata can come from there. The same
    // image is saved three times, which means a later save meets the blocks the earlier one left
    // on it.
    ZImage image(16, 16, ZImage::RGB, 16);
    Fill(image);
    for (const char* format : {"tif", "jpg", "png"}) {
        const QString out = dir.File(QStringLiteral("out.") + format);
        image.Save(out, QString::fromLatin1(format), -1, source);
        auto written = Exiv2::ImageFactory::open(QFile::encodeName(out).toStdString());
        written->readMetadata();
        EXPECT_EQ(written->exifData()["Exif.Image.Model"].toString(), "Source Rig") << format;
        EXPECT_EQ(written->exifData()["Exif.Photo.FNumber"].toRational().first, 28) << format;
        EXPECT_EQ(written->iptcData()["Iptc.Application2.Headline"].toString(), "Hill") << format;
    }
    // The blocks stay on the image afterwards.
    EXPECT_TRUE(gflBitmapHasEXIF(image.Bitmap()));
    EXPECT_TRUE(gflBitmapHasIPTC(image.Bitmap()));

    // An unreadable source is reported with its own path; nothing is written.
    const QString bad = dir.File("bad.jpg");
    WriteAll(bad, "not a picture");
    ZImage other(4, 4, ZImage::RGB, 8, true);
    ZException e = Thrown([&] { other.Save(dir.File("never.tif"), QStringLiteral("tif"), -1, bad); });
    EXPECT_EQ(e.Message(), GflMessage("GFL_ERROR_UNKNOWN_FORMAT", bad));
    EXPECT_FALSE(QFileInfo::exists(dir.File("never.tif")));
}

TEST(ImageFile, UnicodePathsWork)
{
    ScratchDir dir;
    // Umlauts and Chinese characters in one name, plus a space: an encoding limited to Latin
    // letters could not carry it. The escapes keep the literal independent of this source file's
    // encoding.
    const QString path = dir.File(QStringLiteral("Bild \u00e4\u00f6\u00fc \u6f22\u5b57.tif"));
    ZImage image(5, 5, ZImage::Grey, 8);
    Fill(image);
    // Level 2 selects LZW for TIFF, which loses nothing, so the last row can be compared byte for
    // byte.
    image.Save(path, QStringLiteral("tif"), 2, QString());
    ZImage back;
    back.ID_Read(path, false);
    EXPECT_EQ(std::memcmp(back.Line(4), image.Line(4), 5), 0);
}
